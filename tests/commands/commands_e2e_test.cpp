// mbus-console in a real terminal against mbus-sim on the demo bus: reading
// a heat meter page by page, and switching the bus to 9600 Bd.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "support/tmux_session.h"

namespace mbus {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory, simulator and 80 by 25 terminal. SetUp ends once the main
// menu is on screen, so a test can send keys at once.
class CommandsOnDemoBus : public ::testing::Test {
protected:
  void SetUp() override {
    if (!testing::haveTmux())
      GTEST_SKIP() << "tmux is not installed";
    console_ = std::string(MBUS_PROGRAM_DIR) + "/mbus-console";
    if (!fs::exists(console_) || !fs::exists(std::string(MBUS_PROGRAM_DIR) + "/mbus-sim"))
      GTEST_SKIP() << "programs not built";
    // The process number tells parallel runs apart, the counter the tests within one run, so no
    // two share a directory.
    static int serial = 0;
    dir_ = fs::temp_directory_path() /
           ("mbus-cmd-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    fs::create_directories(dir_);
    for (const char *f : {"TEST.DAT", "TEST.SND", "KAVORINT.VAR", "ZORBE.VAR"})
      std::ofstream(dir_ / f) << "\n";
    // The port is a name in the directory that the simulator is given too. PAdr=1 becomes the
    // address offered in the prompt, and 2400 Bd is the rate the Baudrate test starts from.
    std::ofstream(dir_ / "MBUS.INI")
        << "COM1=" << (dir_ / "ttyMBUS").string() << "\r\nCOMNr=1\r\nBaudrate=2400\r\nPAdr=1\r\n";
    sim_ = std::make_unique<testing::SimProcess>(
        std::string(MBUS_SOURCE_DIR) + "/examples/demo.bus", dir_.string());
    ASSERT_TRUE(sim_->started());
    term_ = std::make_unique<testing::TmuxSession>(console_, dir_.string(), 80, 25);
    ASSERT_TRUE(term_->waitFor("Quit: <ESC>")) << term_->captureText();
  }
  void TearDown() override {
    // The programs end before their directory goes. This runs after a skipped SetUp as well: the
    // pointers are then null and dir_ may be empty, which reset and the non-throwing remove_all
    // accept.
    term_.reset();
    sim_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Main-menu item n (1..11) from the first item.
  void choose(int item) {
    // Item 4 is three times Down, then Enter. The count holds only while the highlight stands on
    // the first item, as after the start; item must be at least 1.
    std::vector<std::string> keys(static_cast<size_t>(item - 1), "Down");
    keys.push_back("Enter");
    term_->sendKeys(keys);
  }
  bool rowShows(int row, const std::string &text) const {
    const auto rows = term_->capture();
    return row <= static_cast<int>(rows.size()) && rows[row - 1].find(text) != std::string::npos;
  }

  std::string console_;
  fs::path dir_;
  std::unique_ptr<testing::SimProcess> sim_;
  std::unique_ptr<testing::TmuxSession> term_;
};

TEST_F(CommandsOnDemoBus, ReqUd2OfTheHeatMeterPageByPage) {
  choose(4);
  ASSERT_TRUE(term_->waitFor("Address <1>:")) << term_->captureText();
  // Enter alone takes the offered address 1.
  term_->sendKeys({"Enter"});
  ASSERT_TRUE(term_->waitFor("Any Key: More")) << term_->captureText();
  const std::string page = term_->captureText();
  EXPECT_NE(page.find("ID: 12345678  Man: DEM  Gen:1     TC: 1"), std::string::npos) << page;
  EXPECT_NE(page.find("Medium: Heat(out)"), std::string::npos) << page;
  EXPECT_NE(page.find("  1: instant. Unit   0  Tariff   0  Storage-No.   0"), std::string::npos);
  EXPECT_NE(page.find("     energy = 12345 kWh"), std::string::npos) << page;
  EXPECT_NE(page.find("     flow temperature = 75.3 °C"), std::string::npos) << page;
  // The page stops after ten records, so the eleventh must not be there yet.
  EXPECT_EQ(page.find(" 11: "), std::string::npos) << page;

  term_->sendKeys({"x"});
  ASSERT_TRUE(term_->waitFor(" 13: instant. Unit   0  Tariff   2  Storage-No.   0"))
      << term_->captureText();
  EXPECT_NE(term_->captureText().find("     energy = 4345 kWh"), std::string::npos);
  // The last page ends without a pause, and the old prompt is gone.
  EXPECT_EQ(term_->captureText().find("Any Key: More"), std::string::npos);
}

TEST_F(CommandsOnDemoBus, SlavesSwitchedTo9600AreReadThere) {
  choose(6); // Baudrate
  ASSERT_TRUE(term_->waitFor("Master&Slaves")) << term_->captureText();
  term_->sendKeys({"Down", "Enter"});
  ASSERT_TRUE(term_->waitFor("38400 Bd")) << term_->captureText();
  term_->sendKeys({"Down", "Down", "Enter"}); // from 2400 Bd to 9600 Bd
  // No slave answers the broadcast address 255, so the time-out is the expected result here.
  ASSERT_TRUE(term_->waitFor("255:SND_UD (CI=$BD)              TimeOut [1 trie(s)]"))
      << term_->captureText();
  // One Esc leaves the rate list, the next the target menu.
  term_->sendKeys({"Escape"});
  term_->sendKeys({"Escape"});
  ASSERT_TRUE(term_->waitFor("Quit: <ESC>")) << term_->captureText();
  // The main menu is back on "Baudrate": up two to "REQ_UD2".
  term_->sendKeys({"Up", "Up", "Enter"});
  ASSERT_TRUE(term_->waitFor("Address <1>:")) << term_->captureText();
  term_->sendText("3");
  term_->sendKeys({"Enter"});
  ASSERT_TRUE(term_->waitFor("error flags = $0000")) << term_->captureText();
  EXPECT_NE(term_->captureText().find("  3:REQ_UD2                      RSP_UD         State: 00h"),
            std::string::npos)
      << term_->captureText();
  // The simulator's trace proves the order on the bus: the change request still went out at 2400
  // Bd, the readout of address 3 at 9600 Bd.
  const std::string trace = sim_->trace();
  EXPECT_NE(trace.find("rx 2400 68 03 03 68 73 FF BD 2F 16"), std::string::npos) << trace;
  EXPECT_NE(trace.find("rx 9600 10 7B 03 7E 16"), std::string::npos) << trace;
}

} // namespace
} // namespace mbus
