/*
 * Feeds terminal bytes to the key decoder and compares the key codes that come out. A code holds
 * the scan code in its high byte and the character in its low byte: Enter is 0x1C0D, and cursor
 * keys have a zero low byte. Since an Esc byte may be a key or the start of a sequence, the
 * decoder holds it until more bytes or a timeout decide.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/key_decoder.h"

namespace mbus {
namespace {

// Feeds all bytes first and collects the keys afterwards, so the result shows their order but not
// when each became ready.
std::vector<uint16_t> decode(const std::string &bytes, bool thenTimeout = true) {
  KeyDecoder d;
  for (char c : bytes)
    d.feed(static_cast<uint8_t>(c));
  // Stands for the pause after the last byte: a lone Esc becomes a key, an unfinished sequence
  // goes away.
  if (thenTimeout && d.holding())
    d.timeout();
  std::vector<uint16_t> keys;
  while (d.hasKey())
    keys.push_back(d.popKey());
  return keys;
}

// Different sequences may give one key: both \x1b[A and \x1bOA are Up, 0x4800.
TEST(KeyDecoder, SequencesAndControlKeys) {
  struct Case {
    const char *bytes;
    std::vector<uint16_t> keys;
  } cases[] = {
      {"\x1b[A\x1b[B\x1bOA\x1bOB", {0x4800, 0x5000, 0x4800, 0x5000}},
      {"\x1b[5~\x1b[6~\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH\x1bOF\x1b[7~\x1b[8~",
       {0x4900, 0x5100, 0x4700, 0x4F00, 0x4700, 0x4F00, 0x4700, 0x4F00, 0x4700, 0x4F00}},
      {"\x1b[C\x1b[D\x1b[2~\x1b[3~\x1b[Z", {0x4D00, 0x4B00, 0x5200, 0x5300, 0x0F00}},
      {"\x1b[1;5A\x1b[5;3~", {0x4800, 0x4900}}, // modifiers ignored
      {"\x1bOP\x1b[15~\x1b[21~\x1b[[A", {0x3B00, 0x3F00, 0x4400, 0x3B00}},
      // Application keypad: Enter, and the digits as with Num Lock on.
      {"\x1bOM\x1bOx\x1bOr\x1bOy\x1bOs\x1bOw\x1bOq",
       {0x1C0D, 0x4838, 0x5032, 0x4939, 0x5133, 0x4737, 0x4F31}},
      {"\r\n\x7f\b\t", {0x1C0D, 0x1C0D, 0x0E08, 0x0E08, 0x0F09}},
      {"\x03\x13", {0x2E03, 0x1F13}},
      {" aZ5", {0x3920, 0x1E61, 0x2C5A, 0x0635}},
      {"\x1b", {0x011B}}, // lone Esc after the delay
      {"\x1b\x1b[A", {0x011B, 0x4800}},
      {"\x1bx", {0x011B, 0x2D78}},     // Esc followed by a key
      {"\x1b[<0;12;5M\x1b[?1;2c", {}}, // mouse and reports are no keys
      {"\x1b[1234567890123456789A", {}},
      {"\x1b[", {}}, // an unfinished sequence is dropped
  };
  for (auto &c : cases)
    EXPECT_EQ(decode(c.bytes), c.keys) << ::testing::PrintToString(std::string(c.bytes));
}

TEST(KeyDecoder, Utf8BecomesCodePage437) {
  // These keys have no scan code: ä is 0x84 with a zero high byte.
  EXPECT_EQ(decode("äöüÄÖÜß°"),
            (std::vector<uint16_t>{0x84, 0x94, 0x81, 0x8E, 0x99, 0x9A, 0xE1, 0xF8}));
  EXPECT_EQ(decode("€x"), (std::vector<uint16_t>{0x2D78})); // no CP437 form: dropped
  // The lead byte C3 lacks its continuation byte and is dropped, but the x after it still counts;
  // the stray 80 and FF give nothing.
  EXPECT_EQ(decode("\xC3x\x80\xFF"), (std::vector<uint16_t>{0x2D78}));
}

TEST(KeyDecoder, EscWaitsForTheRestOfASequence) {
  KeyDecoder d;
  d.feed(0x1B);
  // Holding without a key ready is the state in which a caller has to run the Esc delay.
  EXPECT_TRUE(d.holding());
  EXPECT_FALSE(d.hasKey());
  d.feed('[');
  d.feed('B');
  EXPECT_FALSE(d.holding());
  ASSERT_TRUE(d.hasKey());
  EXPECT_EQ(d.popKey(), 0x5000);
  // The same byte with no successor: only the timeout turns it into the Esc key.
  d.feed(0x1B);
  d.timeout();
  EXPECT_EQ(d.popKey(), 0x011B);
  EXPECT_FALSE(d.hasKey());
}

TEST(KeyDecoder, AsciiKeysCarryUsScanCodes) {
  EXPECT_EQ(asciiKey(' '), 0x3920);
  EXPECT_EQ(asciiKey('q'), 0x1071);
  EXPECT_EQ(asciiKey('?'), 0x353F);
  EXPECT_EQ(asciiKey('1'), 0x0231);
  EXPECT_EQ(asciiKey('~'), 0x297E);
  // Space to tilde, the 95 printable ASCII characters: each needs a nonzero scan code.
  for (int c = 0x20; c < 0x7F; ++c)
    EXPECT_NE(asciiKey(static_cast<uint8_t>(c)) >> 8, 0) << c;
}

} // namespace
} // namespace mbus
