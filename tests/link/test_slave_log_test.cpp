/*
 * Follows test telegrams from text to log: hex pairs in a text become bytes, a file of such pairs
 * supplies the answer that lands in the receive telegram of LinkState, and both telegrams of a try
 * are laid out as a log entry. The tests that touch files share a fixture with a scratch directory
 * as the current directory, so the bare file names in Config resolve there.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/text_output.h"
#include "link/link_state.h"
#include "link/telegram_log.h"
#include "link/test_slave.h"
#include "support/virtual_clock.h"

namespace mbus {
namespace {

std::vector<uint8_t> pairsOf(const std::string &text) {
  std::istringstream in(text);
  return readHexPairs(in);
}

// Digits are taken in pairs, and a lower-case letter, a tab or a star inside a pair counts as 0:
// "1*" gives 10h. Where a pair would begin, a star starts a comment instead. A digit left over at
// the end of a line is dropped, so "E51" gives E5h.
TEST(TestFileSyntax, Cases) {
  struct Case {
    const char *what;
    const char *text;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"comment line then E5", "* answer of a test slave\nE5\n", {0xE5}},
      {"frame over three lines",
       "68 03 03\n68 08 FC\n72 76 16\n",
       {0x68, 0x03, 0x03, 0x68, 0x08, 0xFC, 0x72, 0x76, 0x16}},
      {"trailing comment",
       "68 03 03 68 08 FC 72 76 16 * RSP_UD without data\n",
       {0x68, 0x03, 0x03, 0x68, 0x08, 0xFC, 0x72, 0x76, 0x16}},
      {"lower case counts as 0", "e5\n", {0x05}},
      {"odd digit dropped", "E51\n", {0xE5}},
      {"empty file", "", {}},
      {"blank lines skipped, CR LF",
       "  \r\n10 5B\r\n\r\nFE 59 16\r\n",
       {0x10, 0x5B, 0xFE, 0x59, 0x16}},
      {"star inside a pair is a digit 0", "1* 22\n", {0x10, 0x22}},
      {"tab stays and counts as 0", "\tE\n", {0x0E}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(pairsOf(c.text), c.bytes) << c.what;
}

// The process ID and the test name in the path keep parallel runs apart. The current directory
// belongs to the whole process, so it is put back after the test, and before the scratch directory
// is removed.
class TempDir : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("mbus-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  static void writeFile(const std::string &name, const std::string &text) {
    std::ofstream(name, std::ios::binary) << text;
  }
  static std::string readFile(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path dir_, old_;
};

using TestSlave = TempDir;

TEST_F(TestSlave, AnswersFromFileFoundInAnyCase) {
  writeFile("test.dat", "68 03 03 68 08 FC 72 76 16\n");
  Config config; // TestDatei "TEST.DAT"
  LinkState state;
  state.frameErrors = 0x21;
  state.lineErrors = 0x04;
  StringOutput out;
  // Starts as true, and the error flags as non-zero, so that the checks show the call clears them.
  bool userBreak = true;
  answerFromTestFile(config, state, out, userBreak);
  EXPECT_FALSE(userBreak);
  EXPECT_EQ(state.frameErrors, 0);
  EXPECT_EQ(state.lineErrors, 0);
  EXPECT_EQ(state.rxTelegram.length, 9);
  EXPECT_EQ(state.rxTelegram.at(9), 0x16);
  EXPECT_EQ(out.text(), "");
}

TEST_F(TestSlave, MissingFileGivesMessageAndE5) {
  Config config;
  config.TestDatei = "NOPE.DAT";
  LinkState state;
  StringOutput out;
  bool userBreak = false;
  answerFromTestFile(config, state, out, userBreak);
  EXPECT_EQ(state.rxTelegram.length, 1);
  EXPECT_EQ(state.rxTelegram.at(1), 0xE5);
  // 94h is ö in the DOS code page. The literal is split there because a hex escape takes in all
  // hex digits that follow, and would swallow the two f.
  EXPECT_EQ(out.lines(), (std::vector<std::string>{"", "Kann Datei NOPE.DAT nicht \x94"
                                                       "ffnen!"}));
}

TEST_F(TestSlave, LongFileStopsAt261Bytes) {
  std::string line;
  for (int i = 0; i < 300; ++i)
    line += "AB ";
  writeFile("TEST.DAT", line + "\n");
  Config config;
  LinkState state;
  // Zeroed so that the ABh at position 261 must come from the file. Positions count from 1; 261 is
  // the longest M-Bus frame, 255 counted bytes and 6 around them.
  state.rxTelegram.bytes.fill(0);
  StringOutput out;
  bool userBreak = false;
  answerFromTestFile(config, state, out, userBreak);
  EXPECT_EQ(state.rxTelegram.length, 261);
  EXPECT_EQ(state.rxTelegram.at(261), 0xAB);
}

Telegram telegramOf(std::initializer_list<uint8_t> bytes) {
  Telegram t;
  for (auto b : bytes)
    t.append(b);
  return t;
}

TEST(TelegramLog, EntryLayout) {
  DateTime when{1998, 3, 7, 14, 22, 9}; // the seconds are held to an even number
  EXPECT_EQ(formatLogEntry(telegramOf({0x10, 0x7B, 0x01, 0x7C, 0x16}), telegramOf({0xE5}), when),
            "Transmit-Buffer (5 Byte):    07.03.1998 14:22:08\r\n"
            "10 7B 01 7C 16 \r\n"
            "Receive-Buffer (1 Byte):\r\n"
            "E5 \r\n"
            "\r\n");
  // Exactly one full row: the 26th pair is followed by a line break instead of a blank, so the
  // break that closes the block leaves an empty line.
  Telegram tx;
  for (int i = 0; i < 26; ++i)
    tx.append(static_cast<uint8_t>(i));
  std::string entry = formatLogEntry(tx, Telegram{}, {2026, 12, 1, 9, 5, 0});
  EXPECT_EQ(entry,
            "Transmit-Buffer (26 Byte):    01.12.2026 09:05:00\r\n"
            "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19\r\n"
            "\r\n"
            "Receive-Buffer (0 Byte):\r\n"
            "\r\n"
            "\r\n");
}

using TelegramLogFile = TempDir;

TEST_F(TelegramLogFile, AppendsAndHonoursProtokoll) {
  Config config;
  config.ProtDatei = "MY.LOG";
  LinkState state;
  state.txTelegram = telegramOf({0x10, 0x40, 0x01, 0x41, 0x16});
  testing::VirtualClock clock;
  config.Protokoll = false;
  logTry(config, state, clock);
  EXPECT_FALSE(std::filesystem::exists("MY.LOG"));
  config.Protokoll = true;
  logTry(config, state, clock);
  logTry(config, state, clock);
  std::string text = readFile("MY.LOG");
  EXPECT_EQ(text.size(),
            2 * formatLogEntry(state.txTelegram, state.rxTelegram, clock.localDateTime()).size());
}

TEST_F(TelegramLogFile, UnwritableLogEndsTheProgramWithTheErrorNumber) {
  Config config;
  config.ProtDatei = "no-such-dir/MBUS.LOG";
  LinkState state;
  testing::VirtualClock clock;
  // The call ends the process, so it runs in a child of its own, whose exit code and error output
  // are checked. Protokoll is not set here: the test relies on logging being on by default.
  EXPECT_EXIT(logTry(config, state, clock), ::testing::ExitedWithCode(ENOENT),
              "cannot open log file no-such-dir/MBUS.LOG: I/O error 2");
}

} // namespace
} // namespace mbus
