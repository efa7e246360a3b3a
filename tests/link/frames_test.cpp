/*
 * Pins down how telegrams are built and judged: checkAnswer sorts received bytes into an answer
 * kind plus error flags, and the two build functions lay out frames with length and checksum. The
 * frame count bit tables and the error texts are tested as well. Telegrams are made byte by byte
 * in memory, so no line or clock is involved. Kind and flags are separate results, and an answer
 * may keep its kind while a flag marks it as damaged.
 */
#include <gtest/gtest.h>

#include <vector>

#include "link/frames.h"
#include "link/link_state.h"

namespace mbus {
namespace {

Telegram telegramOf(const std::vector<uint8_t> &bytes) {
  Telegram t;
  for (auto b : bytes)
    t.append(b);
  return t;
}

// One answer with the kind and the exact set of flags expected for it; an additional flag fails
// the case as well.
struct CheckCase {
  const char *what;
  std::vector<uint8_t> bytes;
  AnswerKind kind;
  uint8_t flags;
};

TEST(CheckAnswer, ClassifiesEveryPath) {
  using namespace frameerr;
  // The rows fix which test comes first. A refused C-field ends the check of a short frame: the
  // 21h row also has a wrong stop byte, yet only InvalidCField is set. In long frames the first
  // length is held against the size, 9 - 6 = 3, so lengths 3,4 are merely unequal while 4,3 are
  // also wrong. With lengths 0,0 the fifth byte serves as both C-field and checksum: 00 matches
  // the empty sum but is refused as C-field, 08 is the reverse.
  const CheckCase cases[] = {
      {"nothing", {}, AnswerKind::TimeOut, 0},
      {"single E5", {0xE5}, AnswerKind::E5, 0},
      {"single other", {0xE6}, AnswerKind::Invalid, InvalidStart},
      {"two bytes", {0x10, 0x40}, AnswerKind::Invalid, WrongLength},
      {"no stop", {0x10, 0x40, 0x05, 0x45}, AnswerKind::Invalid, WrongLength},
      {"bad start", {0x11, 0, 5, 5, 0x16}, AnswerKind::Invalid, InvalidStart},
      {"short 6 bytes", {0x10, 0, 5, 5, 0x16, 0}, AnswerKind::Invalid, WrongLength},
      {"CON_ACK", {0x10, 0x00, 0x05, 0x05, 0x16}, AnswerKind::CON_ACK, 0},
      {"01h refused, no checksum test",
       {0x10, 0x01, 0x05, 0x06, 0x16},
       AnswerKind::Invalid,
       InvalidCField},
      {"0Bh refused", {0x10, 0x0B, 0x05, 0x10, 0x16}, AnswerKind::Invalid, InvalidCField},
      {"21h refused", {0x10, 0x21, 0x05, 0x26, 0x00}, AnswerKind::Invalid, InvalidCField},
      {"RSP_SKE", {0x10, 0x3A, 0x01, 0x3B, 0x16}, AnswerKind::RSP_SKE, 0},
      {"CON_NAK", {0x10, 0x11, 0x01, 0x12, 0x16}, AnswerKind::CON_NAK, 0},
      {"RSP_NAK", {0x10, 0x29, 0x01, 0x2A, 0x16}, AnswerKind::RSP_NAK, 0},
      {"RSP_AD2", {0x10, 0x1F, 0x01, 0x20, 0x16}, AnswerKind::RSP_AD2, 0},
      {"short bad checksum keeps kind",
       {0x10, 0x00, 0x05, 0x06, 0x16},
       AnswerKind::CON_ACK,
       WrongChecksum},
      {"short bad stop keeps kind", {0x10, 0x00, 0x05, 0x05, 0x17}, AnswerKind::CON_ACK, WrongStop},
      {"long RSP_UD", {0x68, 3, 3, 0x68, 0x08, 0x01, 0x72, 0x7B, 0x16}, AnswerKind::RSP_UD, 0},
      {"long bad C, sums fine",
       {0x68, 3, 3, 0x68, 0x48, 0x01, 0x72, 0xBB, 0x16},
       AnswerKind::Invalid,
       InvalidCField},
      {"long bad checksum",
       {0x68, 3, 3, 0x68, 0x08, 0x01, 0x72, 0x7C, 0x16},
       AnswerKind::RSP_UD,
       WrongChecksum},
      {"unequal lengths",
       {0x68, 3, 4, 0x68, 0x08, 0x01, 0x72, 0x7B, 0x16},
       AnswerKind::RSP_UD,
       UnequalLength},
      {"unequal, first wrong",
       {0x68, 4, 3, 0x68, 0x08, 0x01, 0x72, 0x7B, 0x16},
       AnswerKind::RSP_UD,
       UnequalLength | WrongLength},
      {"second start",
       {0x68, 3, 3, 0x69, 0x08, 0x01, 0x72, 0x7B, 0x16},
       AnswerKind::RSP_UD,
       InvalidSecondStart},
      {"six-byte long frame, empty sum",
       {0x68, 0, 0, 0x68, 0x00, 0x16},
       AnswerKind::Invalid,
       InvalidCField},
      {"six-byte long frame, sum not 0",
       {0x68, 0, 0, 0x68, 0x08, 0x16},
       AnswerKind::RSP_UD,
       WrongChecksum},
  };
  for (const auto &c : cases) {
    // Must start at 0 for each case, because checkAnswer only adds flags.
    uint8_t flags = 0;
    EXPECT_EQ(checkAnswer(telegramOf(c.bytes), false, flags), c.kind) << c.what;
    EXPECT_EQ(flags, c.flags) << c.what;
  }
}

TEST(CheckAnswer, UserBreakWinsAndSetsNoFlag) {
  uint8_t flags = 0;
  // Without the break, a lone 11h would be Invalid with InvalidStart.
  EXPECT_EQ(checkAnswer(telegramOf({0x11}), true, flags), AnswerKind::UserBreak);
  EXPECT_EQ(flags, 0);
}

TEST(CheckAnswer, NeverClearsFlags) {
  // A flag set during reception has to survive the check, even when the answer itself is a valid
  // E5h.
  uint8_t flags = frameerr::UartFirstByte;
  checkAnswer(telegramOf({0xE5}), false, flags);
  EXPECT_EQ(flags, frameerr::UartFirstByte);
}

TEST(Frames, BuildsShortAndLongFrames) {
  Telegram t;
  buildShortFrame(t, 0x7B, 0x01);
  EXPECT_EQ(t.length, 5);
  EXPECT_EQ(std::vector<uint8_t>(t.bytes.begin(), t.bytes.begin() + 5),
            (std::vector<uint8_t>{0x10, 0x7B, 0x01, 0x7C, 0x16}));
  // Positions passed to put count from 1, so position 8 is bytes[7], the first byte after the
  // three header fields. The data must be in place before buildLongFrame, which includes it in the
  // checksum.
  t.put(8, 0x01);
  t.put(9, 0x7A);
  t.put(10, 0x11);
  buildLongFrame(t, 0x53, 0xFE, 0x51, 3);
  // Three data bytes and three header fields make the length field 6; start bytes, lengths,
  // checksum and stop add another 6.
  EXPECT_EQ(t.length, 12);
  EXPECT_EQ(
      std::vector<uint8_t>(t.bytes.begin(), t.bytes.begin() + 12),
      (std::vector<uint8_t>{0x68, 6, 6, 0x68, 0x53, 0xFE, 0x51, 0x01, 0x7A, 0x11,
                            static_cast<uint8_t>(0x53 + 0xFE + 0x51 + 0x01 + 0x7A + 0x11), 0x16}));
  // Without data the sum is 73 + FF + BD = 22F, of which the low byte 2F is kept.
  buildLongFrame(t, 0x73, 0xFF, 0xBD, 0);
  EXPECT_EQ(std::vector<uint8_t>(t.bytes.begin(), t.bytes.begin() + 9),
            (std::vector<uint8_t>{0x68, 3, 3, 0x68, 0x73, 0xFF, 0xBD, 0x2F, 0x16}));
}

TEST(Fcb, SndNkeBroadcastResetsOneToTwoFifty) {
  FcbTables fcb;
  // Clears both tables first, so that a 1 found later can only come from resetFcb.
  for (int a = 0; a < 256; ++a) {
    fcb.fcbRequest[a] = 0;
    fcb.fcbSend[a] = 0;
  }
  // Address 255 resets 1 to 250 and its own entry; 0 and 251 to 254 keep their value.
  resetFcb(fcb, 255);
  EXPECT_EQ(fcb.fcbRequest[255], 1);
  EXPECT_EQ(fcb.fcbSend[1], 1);
  EXPECT_EQ(fcb.fcbRequest[250], 1);
  for (int a = 251; a <= 254; ++a)
    EXPECT_EQ(fcb.fcbRequest[a], 0) << a;
  EXPECT_EQ(fcb.fcbRequest[0], 0);
  resetFcb(fcb, 7);
  // Only the table passed in is toggled: the request bit of address 7 goes from 1 to 0, its send
  // bit stays 1.
  toggleFcb(fcb.fcbRequest, 7);
  EXPECT_EQ(fcb.fcbRequest[7], 0);
  EXPECT_EQ(fcb.fcbSend[7], 1);
}

TEST(Frames, ErrorTexts) {
  // The argument is a bit number, not a mask. Bit 7 has no text, which is why the report prints no
  // row for it.
  EXPECT_EQ(frameErrorText(0), "Invalid Startsign ");
  EXPECT_EQ(frameErrorText(7), "");
  EXPECT_EQ(lineErrorText(2), "Parity  Error           ");
  // The padding to 24 characters is what lines up the frame errors beside it in the report.
  EXPECT_EQ(lineErrorText(2).size(), 24u);
  EXPECT_EQ(lineErrorText(0), "");
}

} // namespace
} // namespace mbus
