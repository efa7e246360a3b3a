// mbus-console in a real terminal against mbus-sim, as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "support/tmux_session.h"

namespace mbus {
namespace {

namespace fs = std::filesystem;

class ConsoleOnSimulatedBus : public ::testing::Test {
protected:
  void SetUp() override {
    if (!testing::haveTmux())
      GTEST_SKIP() << "tmux is not installed";
    console_ = std::string(MBUS_PROGRAM_DIR) + "/mbus-console";
    if (!fs::exists(console_) || !fs::exists(std::string(MBUS_PROGRAM_DIR) + "/mbus-sim"))
      GTEST_SKIP() << "programs not built";
    // Short: a setting value (COM1=...) keeps at most 60 characters.
    static int serial = 0;
    dir_ = fs::temp_directory_path() /
           ("mbus-con-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    fs::create_directories(dir_);
    for (const char *f : {"TEST.DAT", "TEST.SND", "KAVORINT.VAR", "ZORBE.VAR"}) {
      fs::path from = fs::path(MBUS_SOURCE_DIR) / "examples" / f;
      if (fs::exists(from))
        fs::copy_file(from, dir_ / f, fs::copy_options::overwrite_existing);
      else
        std::ofstream(dir_ / f) << "\n";
    }
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void writeIni(const std::string &extra = "") {
    std::ofstream(dir_ / "MBUS.INI")
        << "COM1=" << (dir_ / "ttyMBUS").string() << "\r\nCOMNr=1\r\nBaudrate=2400\r\n"
        << extra;
  }
  std::string readFile(const std::string &name) {
    std::ifstream in(dir_ / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string console_;
  fs::path dir_;
};

TEST_F(ConsoleOnSimulatedBus, StartsWithBroadcastsShowsMenuAndQuits) {
  writeIni();
  testing::SimProcess sim(std::string(MBUS_SOURCE_DIR) + "/examples/demo.bus", dir_.string());
  ASSERT_TRUE(sim.started()) << readFile("sim.out");
  testing::TmuxSession term(console_, dir_.string(), 80, 25);
  ASSERT_TRUE(term.waitFor("Quit: <ESC>")) << term.captureText();
  auto rows = term.capture();
  ASSERT_GE(rows.size(), 17u);
  EXPECT_NE(rows[0].find("mbus-console"), std::string::npos);
  EXPECT_NE(rows[3].find("Main-Menu"), std::string::npos);
  EXPECT_NE(rows[5].find("Slave Search"), std::string::npos);
  EXPECT_NE(rows[16].find("Quit: <ESC>"), std::string::npos);

  // The start-up broadcasts reached the bus: all slaves to 2400 Bd at 300 Bd,
  // then SND_NKE to 255 at 2400 Bd.
  std::string trace = sim.trace();
  EXPECT_NE(trace.find("68 03 03 68 73 FF BB 2D 16"), std::string::npos)
      << trace << term.captureText();
  EXPECT_NE(trace.find("10 40 FF 3F 16"), std::string::npos) << trace;

  // Esc then n keeps the program; Esc then y ends it with exit code 0.
  term.sendKeys({"Escape"});
  ASSERT_TRUE(term.waitFor("Terminate Program (Y/n) ?")) << term.captureText();
  term.sendKeys({"n"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(term.captureText().find("Terminate Program"), std::string::npos);
  term.sendKeys({"Escape"});
  ASSERT_TRUE(term.waitFor("Terminate Program (Y/n) ?"));
  term.sendKeys({"y"});
  EXPECT_EQ(term.exitStatus(), 0);
  EXPECT_EQ(term.captureText().find("Main-Menu"), std::string::npos) << "terminal not restored";
}

// Slave Search and Data Request as the user runs them, on a bus with a
// fixed-structure slave sending most significant byte first and two meters
// sharing one primary address.
TEST_F(ConsoleOnSimulatedBus, SearchAndDataRequestOnAFixedSlaveAndASharedAddress) {
  writeIni("SearchBaud=2400\r\nSearchBegin=1\r\nSearchEnd=3\r\nSelMode1=1\r\nSelMode2=0\r\n"
           "SelDylfinE=0\r\n");
  std::ofstream(dir_ / "search.bus")
      << "[slave]\nprimary = 1\nci = 73\n"
         "data = 12 34 56 78 01 00 C6 86 00 00 12 34 00 00 56 78\n"
         "[slave]\nprimary = 2\ndata = 11 11 11 11 AD 10 01 07 01 00 00 00 0C 13 78 56 34 12\n"
         "[slave]\nprimary = 2\ndata = 22 22 22 22 AD 10 01 07 01 00 00 00 0C 13 78 56 34 12\n";
  testing::SimProcess sim((dir_ / "search.bus").string(), dir_.string());
  ASSERT_TRUE(sim.started()) << readFile("sim.out");
  testing::TmuxSession term(console_, dir_.string(), 80, 25);
  ASSERT_TRUE(term.waitFor("Quit: <ESC>")) << term.captureText();
  term.sendKeys({"Enter"}); // Slave Search
  ASSERT_TRUE(term.waitFor("Slaves found (secondary)", std::chrono::seconds(60)))
      << term.captureText();
  const std::string search = term.captureText();
  for (const char *line :
       {"  1      78563412     Heat", "  2      several slaves answer", "2 Slaves found (primary)",
        "1 address where several slaves answer", "         78563412     Heat", "    11111111 Water",
        "    22222222 Water", "3 Slaves found (secondary)"})
    EXPECT_NE(search.find(line), std::string::npos) << line << "\n" << search;

  // The search ends with a broadcast and the report; keys sent while it
  // still talks to the bus would be discarded.
  for (int i = 0; i < 200 && !fs::exists(dir_ / "Slaves.dat"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(readFile("Slaves.dat"),
            "Primary:   1 Slaves\r\n2\r\n\r\nSecondary:   2 Slaves\r\n11111111\r\n22222222\r\n");
  term.sendKeys({"Down", "Enter"}); // Data Request
  // The fixed page: the slave read again by its selection, with both counters.
  ASSERT_TRUE(term.waitFor("  1 78563412 Heat            12.34 MWh          56.78 MWh",
                           std::chrono::seconds(30)))
      << term.captureText();
  // The variable page: both meters of the shared address, read by selection.
  ASSERT_TRUE(term.waitFor("  2 22222222 Water", std::chrono::seconds(30))) << term.captureText();
  EXPECT_NE(term.captureText().find("  2 11111111 Water"), std::string::npos) << term.captureText();
}

// With Num Lock on, the keypad sends digits unless the terminal is in
// application keypad mode; the program turns that mode on and off again.
TEST_F(ConsoleOnSimulatedBus, KeypadMovesThroughTheMenuAndItsModeIsPutBack) {
  writeIni();
  testing::SimProcess sim(std::string(MBUS_SOURCE_DIR) + "/examples/demo.bus", dir_.string());
  ASSERT_TRUE(sim.started()) << readFile("sim.out");
  testing::TmuxSession term(console_, dir_.string(), 80, 25);
  ASSERT_TRUE(term.waitFor("Quit: <ESC>")) << term.captureText();
  EXPECT_EQ(term.paneFormat("#{keypad_flag}"), "1");
  // Keypad 2 moves from "Slave Search" to "Data Request", which Enter runs.
  term.sendKeys({"KP2", "Enter"});
  ASSERT_TRUE(term.waitFor("No slaves known! Choose first Slave Search.")) << term.captureText();
  term.sendKeys({"Escape"});
  ASSERT_TRUE(term.waitFor("Terminate Program (Y/n) ?"));
  term.sendKeys({"y"});
  EXPECT_EQ(term.exitStatus(), 0);
  EXPECT_EQ(term.paneFormat("#{keypad_flag}"), "0");
}

// vt100 has no alternate screen to leave: the program clears the screen, so
// that its menu does not stay behind the shell prompt.
TEST_F(ConsoleOnSimulatedBus, TerminalWithoutAlternateScreenIsClearedAtExit) {
  writeIni();
  testing::SimProcess sim(std::string(MBUS_SOURCE_DIR) + "/examples/demo.bus", dir_.string());
  ASSERT_TRUE(sim.started()) << readFile("sim.out");
  testing::TmuxSession term("TERM=vt100 " + console_, dir_.string(), 80, 25);
  ASSERT_TRUE(term.waitFor("Quit: <ESC>")) << term.captureText();
  EXPECT_EQ(term.paneFormat("#{alternate_on}"), "0");
  term.sendKeys({"Escape"});
  ASSERT_TRUE(term.waitFor("Terminate Program (Y/n) ?"));
  term.sendKeys({"y"});
  EXPECT_EQ(term.exitStatus(), 0);
  std::string left;
  for (const auto &row : term.capture())
    left += row.find_first_not_of(' ') == std::string::npos ? "" : row + "\n";
  EXPECT_EQ(left, "");
  EXPECT_EQ(term.paneFormat("#{cursor_x},#{cursor_y}"), "0,0");
}

TEST_F(ConsoleOnSimulatedBus, TerminalTypeThatCannotBeDrivenIsRefused) {
  writeIni();
  const struct {
    const char *term, *message;
  } cases[] = {
      {"dumb", "mbus-console: cannot use the terminal type dumb: it cannot move the cursor"},
      {"no-such-terminal", "mbus-console: cannot use the terminal type no-such-terminal"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.term);
    testing::TmuxSession term(std::string("TERM=") + c.term + " " + console_, dir_.string(), 80,
                              25);
    EXPECT_EQ(term.exitStatus(), 1);
    const auto rows = term.capture();
    ASSERT_FALSE(rows.empty());
    std::string first = rows[0];
    while (!first.empty() && first.back() == ' ')
      first.pop_back();
    EXPECT_EQ(first, c.message) << term.captureText();
  }
}

} // namespace
} // namespace mbus
