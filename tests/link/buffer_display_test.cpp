/*
 * Compares the text that showErrorReport, showBuffers and writeHex write with the exact lines
 * expected, trailing blanks included. Each test fills a LinkState by hand, without any serial
 * line, and passes it with a StringOutput that collects the lines. The expected layouts fix how
 * UART and frame errors share a row and how telegram bytes are broken into rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/serial_device.h"
#include "common/text_output.h"
#include "link/buffer_display.h"
#include "link/frames.h"

namespace mbus {
namespace {

using Lines = std::vector<std::string>;

LinkState stateWith(uint8_t lineErrors, uint8_t frameErrors, std::vector<uint8_t> rx) {
  LinkState s;
  s.lineErrors = lineErrors;
  s.frameErrors = frameErrors;
  for (auto b : rx)
    s.rxTelegram.append(b);
  return s;
}

// An answer cut off as too long carries the WrongLength flag as well as answerTooLong. The number
// of discarded bytes appears in the report only when it is not 0.
LinkState tooLong(uint64_t discarded) {
  LinkState s = stateWith(0, frameerr::WrongLength, {0xE5});
  s.answerTooLong = true;
  s.bytesDiscarded = discarded;
  return s;
}

const std::string kHead1 = "    UART-Errors                  Frame-Errors";
const std::string kHead2 = " -------------------------------------------------------";
// Fills the UART column, after the indent of four, in rows that have a frame error but no UART
// error.
const std::string k24(24, ' ');

TEST(ErrorReport, Layouts) {
  using namespace frameerr;
  // The two columns are filled independently from the top: with two UART errors and three frame
  // errors, the third row has only its right half. UartFirstByte has no text of its own, so alone
  // it leaves the table empty.
  struct Case {
    const char *what;
    LinkState state;
    Lines table;
  } cases[] = {
      {"checksum only", stateWith(0, WrongChecksum, {0xE5}), {"    " + k24 + "Wrong Checksum"}},
      {"two UART errors beside three frame errors",
       stateWith(lineerr::Overrun | lineerr::Framing, UnequalLength | WrongLength | WrongChecksum,
                 {0xE5}),
       {"    Overrun Error           Unequal Length-Fields",
        "    Framing Error           Wrong Telegram-Length", "    " + k24 + "Wrong Checksum"}},
      {"bit 7 alone", stateWith(0, UartFirstByte, {0xE5}), {}},
      {"UART error alone",
       stateWith(lineerr::Break, UartFirstByte, {0xE5}),
       {"    Break Interrupt         "}},
      {"too long, bytes discarded",
       tooLong(12345),
       {"    " + k24 + "Wrong Telegram-Length", "    answer too long, 12345 byte(s) discarded"}},
      {"too long in time",
       tooLong(0),
       {"    " + k24 + "Wrong Telegram-Length", "    answer too long"}},
  };
  for (const auto &c : cases) {
    StringOutput out;
    showErrorReport(c.state, out);
    Lines expected = {"", kHead1, kHead2};
    expected.insert(expected.end(), c.table.begin(), c.table.end());
    expected.insert(expected.end(), {"", "Receive-Buffer (1 Byte):", "E5 ", ""});
    EXPECT_EQ(out.lines(), expected) << c.what;
  }
}

TEST(ErrorReport, FullTelegramTwentyBytesToARow) {
  // 261 = 13 * 20 + 1, which gives 13 full rows and one of a single byte. The count line is at
  // index 5, the full rows at 6 to 18 and the last at 19.
  std::vector<uint8_t> bytes(261, 0x2F);
  StringOutput out;
  showErrorReport(stateWith(0, frameerr::WrongLength, bytes), out);
  auto lines = out.lines();
  // header, table, empty, count, 13 full rows, the last row of one byte, empty
  ASSERT_EQ(lines.size(), 3u + 1 + 1 + 1 + 13 + 1 + 1);
  EXPECT_EQ(lines[5], "Receive-Buffer (261 Byte):");
  std::string full;
  // A full row ends without a space, whereas a row that is not full keeps the one after its last
  // byte.
  for (int i = 0; i < 20; ++i)
    full += i < 19 ? "2F " : "2F";
  for (int r = 0; r < 13; ++r)
    EXPECT_EQ(lines[6 + static_cast<size_t>(r)], full);
  EXPECT_EQ(lines[19], "2F ");
}

TEST(ShowBuffers, EmptyTransmitTelegramAndAnAnswer) {
  LinkState s = stateWith(0, 0, {0xE5});
  StringOutput out;
  showBuffers(s, out);
  EXPECT_EQ(out.lines(),
            (Lines{"", "Transmit-Buffer (0 Byte):", "", "", "Receive-Buffer (1 Byte):", "E5 "}));
  // The checksum is 5B + 01 = 5C.
  buildShortFrame(s.txTelegram, 0x5B, 1);
  out.clear();
  showBuffers(s, out);
  EXPECT_EQ(out.lines()[2], "10 5B 01 5C 16 ");
}

TEST(WriteHex, Digits) {
  StringOutput out;
  // The last argument is the number of digits: 5 with two digits gives "05". No separator is added
  // between calls.
  writeHex(out, 0x1234ABCD, 8);
  writeHex(out, 0x5, 2);
  writeHex(out, 0xBD, 2);
  EXPECT_EQ(out.text(), "1234ABCD05BD");
}

} // namespace
} // namespace mbus
