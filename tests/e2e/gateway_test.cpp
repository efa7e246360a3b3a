// mbus-console in a real terminal against mbus-sim on the demo bus, reached
// through a real ser2net gateway on 127.0.0.1: Telnet with RFC 2217, which
// sets the pseudo-terminal's rate, and a raw TCP port at a fixed rate.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "support/ser2net_process.h"
#include "support/tmux_session.h"

namespace mbus {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Matches may overlap, because the search resumes one character after the last hit: "aa" is found
// twice in "aaa".
size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// Each test gets its own directory and bus. The chain is built from the bus upwards: SetUp starts
// the simulator, startGateway attaches ser2net to the simulator's link, and startConsole comes
// last because it needs the gateway's URL. A failed ASSERT in a helper leaves only that helper;
// the test body goes on.
class ConsoleThroughSer2net : public ::testing::Test {
protected:
  void SetUp() override {
    if (!testing::haveTmux())
      GTEST_SKIP() << "tmux is not installed";
    if (testing::ser2netProgram().empty())
      GTEST_SKIP() << "ser2net is not installed (scripts/ensure-deps.sh installs it)";
    console_ = std::string(MBUS_PROGRAM_DIR) + "/mbus-console";
    if (!fs::exists(console_) || !fs::exists(std::string(MBUS_PROGRAM_DIR) + "/mbus-sim"))
      GTEST_SKIP() << "programs not built";
    // googletest builds a new fixture object for each test, so the counter has to be static to
    // keep directories apart within one process; the process id separates test programs running at
    // the same time.
    static int serial = 0;
    dir_ = fs::temp_directory_path() /
           ("mbus-gw-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    fs::create_directories(dir_);
    for (const char *f : {"TEST.DAT", "TEST.SND", "KAVORINT.VAR", "ZORBE.VAR"})
      std::ofstream(dir_ / f) << "\n";
    sim_ = std::make_unique<testing::SimProcess>(
        std::string(MBUS_SOURCE_DIR) + "/examples/demo.bus", dir_.string());
    ASSERT_TRUE(sim_->started()) << readFile("sim.out");
  }
  // Runs after a skipped SetUp too, when the pointers are still null and dir_ may be empty; reset
  // and remove_all accept both. Otherwise the order is the reverse of the start, so that each
  // process goes before the one it talks to.
  void TearDown() override {
    term_.reset();
    gateway_.reset();
    sim_.reset();
    std::error_code ec;
    // After a failure the directory stays, with MBUS.INI, sim.out and Slaves.dat, for a look at
    // what happened.
    if (!HasFailure())
      fs::remove_all(dir_, ec);
  }
  // ser2net on the simulator's pseudo-terminal.
  void startGateway(bool rfc2217, const std::string &line = "2400e81") {
    gateway_ =
        std::make_unique<testing::Ser2netProcess>(sim_->link(), dir_.string(), rfc2217, line);
    ASSERT_TRUE(gateway_->running()) << gateway_->output();
  }
  // The console on port COM1=value with the further settings.
  void startConsole(const std::string &value, const std::string &extra = "") {
    // The temporary stream is closed at the end of this statement, so the settings are on disk
    // before the console starts. A second call in the same test replaces the whole file. PAdr=1
    // goes with the "Address <1>:" prompt that the tests wait for.
    std::ofstream(dir_ / "MBUS.INI")
        << "COM1=" << value << "\r\nCOMNr=1\r\nBaudrate=2400\r\nPAdr=1\r\n"
        << extra;
    term_ = std::make_unique<testing::TmuxSession>(console_, dir_.string(), 80, 25);
    ASSERT_TRUE(term_->waitFor("Quit: <ESC>", seconds(20))) << term_->captureText();
  }
  // Needs the console at the main menu, where Escape asks for confirmation. The exit status is
  // checked with EXPECT, so the session is released even when the status is wrong and a test can
  // start another console.
  void stopConsole() {
    term_->sendKeys({"Escape"});
    ASSERT_TRUE(term_->waitFor("Terminate Program (Y/n) ?")) << term_->captureText();
    term_->sendKeys({"y"});
    EXPECT_EQ(term_->exitStatus(seconds(20)), 0);
    term_.reset();
  }
  // Main-menu item n (1..11) from the first item.
  void choose(int item) {
    // Item 4 gives three Downs and Enter, item 1 gives Enter alone. The menu stays on the item
    // last run, so this counts correctly only after a start or while item 1 is selected; elsewhere
    // the tests send relative Up and Down keys.
    std::vector<std::string> keys(static_cast<size_t>(item - 1), "Down");
    keys.push_back("Enter");
    term_->sendKeys(keys);
  }
  // The output window's rows run together, so that a long message wrapped
  // over two rows reads as one.
  std::string outputText() const { return term_->windowText(22); }
  bool waitForOutput(const std::string &text, int limitSeconds = 10) const {
    // Twenty looks a second, 50 ms apart: the default of 10 seconds makes 200 looks.
    for (int i = 0; i < limitSeconds * 20; ++i) {
      if (outputText().find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // A file that cannot be opened reads as an empty string.
  std::string readFile(const std::string &name) {
    std::ifstream in(dir_ / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A small bus, one meter at 2400 Bd and one at 9600 Bd, so that a Slave
  // Search stays short.
  void useTwoMeterBus() {
    // The old simulator must go first, since both work in the same directory. Call this before
    // startGateway, which opens the link of the simulator running at that moment.
    sim_.reset();
    std::ofstream(dir_ / "two.bus")
        << "[slave]\nname = heat meter\nprimary = 1\n"
        << "data = 78 56 34 12 AD 10 01 04 01 00 00 00 04 06 39 30 00 00\n"
        << "[slave]\nname = pulse counter\nprimary = 2\nbaud = 9600\n"
        << "data = 21 43 65 87 AD 10 01 00 01 00 00 00 04 FD 3A 67 12 00 00\n";
    sim_ = std::make_unique<testing::SimProcess>((dir_ / "two.bus").string(), dir_.string());
    ASSERT_TRUE(sim_->started()) << readFile("sim.out");
  }
  // Slaves.dat must not exist beforehand, or the wait below ends at once on the old file. The wait
  // lasts up to 20 seconds (400 times 50 ms).
  void slaveSearch() {
    choose(1);
    ASSERT_TRUE(term_->waitFor("Slaves found (secondary)", seconds(120))) << term_->captureText();
    // Slaves.dat is written last.
    for (int i = 0; i < 400 && !fs::exists(dir_ / "Slaves.dat"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(dir_ / "Slaves.dat")) << term_->captureText();
  }

  std::string console_;
  fs::path dir_;
  // Declared in starting order, so that plain destruction also ends the console first and the
  // simulator last.
  std::unique_ptr<testing::SimProcess> sim_;
  std::unique_ptr<testing::Ser2netProcess> gateway_;
  std::unique_ptr<testing::TmuxSession> term_;
};

TEST_F(ConsoleThroughSer2net, Rfc2217SetsTheRemoteRateForStartUpAndReadsAMeter) {
  startGateway(true);
  startConsole(gateway_->url());
  // The start-up broadcast went out at 300 Bd: ser2net set the
  // pseudo-terminal's rate on the console's SET-BAUDRATE.
  const std::string trace = sim_->trace();
  EXPECT_NE(trace.find("rx 300 68 03 03 68 73 FF BB 2D 16"), std::string::npos)
      << trace << term_->captureText();
  // The second rate shows that the gateway followed the console from 300 Bd up to 2400 Bd, not
  // just to its first request.
  EXPECT_NE(trace.find("rx 2400 10 40 FF 3F 16"), std::string::npos) << trace;

  choose(4); // REQ_UD2
  ASSERT_TRUE(term_->waitFor("Address <1>:")) << term_->captureText();
  term_->sendKeys({"Enter"});
  ASSERT_TRUE(term_->waitFor("Any Key: More", seconds(20))) << term_->captureText();
  const std::string page = term_->captureText();
  EXPECT_NE(page.find("ID: 12345678  Man: DEM  Gen:1"), std::string::npos) << page;
  EXPECT_NE(page.find("     energy = 12345 kWh"), std::string::npos) << page;
  // Neither a lost nor a restored connection may be reported during an undisturbed readout.
  EXPECT_EQ(page.find("Serial line"), std::string::npos) << page;
  // The page has to be left before stopConsole, which expects the main menu.
  term_->sendKeys({"x"});
  ASSERT_TRUE(term_->waitFor("Quit: <ESC>")) << term_->captureText();
  stopConsole();
}

TEST_F(ConsoleThroughSer2net, Rfc2217SlaveSearchOnTwoRatesWritesTheSameSlavesDat) {
  useTwoMeterBus();
  const std::string search = "SearchBaud=2400,9600\r\nSearchBegin=1\r\nSearchEnd=2\r\n";
  // The first run works directly on the simulator's pseudo-terminal and supplies the reference for
  // the run through the gateway.
  startConsole((dir_ / "ttyMBUS").string(), search);
  slaveSearch();
  stopConsole();
  const std::string local = readFile("Slaves.dat");
  // Without these two checks, two equally empty results would pass as the same. 87654321 is the
  // meter at 9600 Bd, so its presence proves that the second rate was searched.
  ASSERT_NE(local.find("Primary:   2 Slaves"), std::string::npos) << local;
  ASSERT_NE(local.find("87654321"), std::string::npos) << local;
  // Otherwise the second search would be compared with the file left by the first.
  fs::remove(dir_ / "Slaves.dat");

  startGateway(true);
  startConsole(gateway_->url(), search);
  slaveSearch();
  EXPECT_EQ(readFile("Slaves.dat"), local);
  stopConsole();
}

TEST_F(ConsoleThroughSer2net, Rfc2217BaudrateMasterAndSlavesTo9600AndAReadoutThere) {
  startGateway(true);
  startConsole(gateway_->url());
  choose(6); // Baudrate
  ASSERT_TRUE(term_->waitFor("Master&Slaves")) << term_->captureText();
  term_->sendKeys({"Down", "Enter"});
  ASSERT_TRUE(term_->waitFor("38400 Bd")) << term_->captureText();
  term_->sendKeys({"Down", "Down", "Enter"}); // from 2400 Bd to 9600 Bd
  ASSERT_TRUE(term_->waitFor("255:SND_UD (CI=$BD)", seconds(20))) << term_->captureText();
  // One Escape for the rate list and one for the Baudrate submenu.
  term_->sendKeys({"Escape"});
  term_->sendKeys({"Escape"});
  ASSERT_TRUE(term_->waitFor("Quit: <ESC>")) << term_->captureText();
  // The menu still stands on Baudrate, item 6, so two steps up reach item 4.
  term_->sendKeys({"Up", "Up", "Enter"}); // REQ_UD2
  ASSERT_TRUE(term_->waitFor("Address <1>:")) << term_->captureText();
  term_->sendText("3");
  term_->sendKeys({"Enter"});
  ASSERT_TRUE(term_->waitFor("error flags = $0000", seconds(20))) << term_->captureText();
  const std::string trace = sim_->trace();
  // The broadcast must go out at the old rate, where the slaves still listen; only the request
  // after it is at 9600 Bd. Its checksum is the low byte of 73 + FF + BD = 22F, hence 2F.
  EXPECT_NE(trace.find("rx 2400 68 03 03 68 73 FF BD 2F 16"), std::string::npos) << trace;
  EXPECT_NE(trace.find("rx 9600 10 7B 03 7E 16"), std::string::npos) << trace;
  EXPECT_NE(trace.find("tx 9600 68"), std::string::npos) << trace;
  stopConsole();
}

TEST_F(ConsoleThroughSer2net, GatewayStoppedAndStartedDuringDataRequestIsRecovered) {
  useTwoMeterBus();
  startGateway(true);
  startConsole(gateway_->url(), "SearchBaud=2400\r\nSearchBegin=1\r\nSearchEnd=2\r\n");
  slaveSearch();
  choose(2); // Data Request, cycle after cycle until Space
  ASSERT_TRUE(term_->waitFor("12345678", seconds(20))) << term_->captureText();
  gateway_->stop();
  // The text ends before the reason for the loss, which is left open.
  const std::string lost = "Serial line lost: " + gateway_->url() + ": ";
  ASSERT_TRUE(waitForOutput(lost, 20)) << term_->captureText();
  ASSERT_TRUE(gateway_->start()) << gateway_->output();
  ASSERT_TRUE(waitForOutput("Serial line back: " + gateway_->url(), 30)) << term_->captureText();
  // Readouts go on after the return, without a restart.
  const std::string readout = "rx 2400 10 7B 01 7C 16";
  // The trace already holds readouts from before the stop, so only a count higher than this one
  // proves that polling resumed.
  const size_t heard = count(sim_->trace(), readout);
  for (int i = 0; i < 200 && count(sim_->trace(), readout) <= heard; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GT(count(sim_->trace(), readout), heard) << sim_->trace();
  term_->sendKeys({"Space"});
  ASSERT_TRUE(term_->waitFor("Quit: <ESC>", seconds(20))) << term_->captureText();
  stopConsole();
}

TEST_F(ConsoleThroughSer2net, RawTcpAtTheGatewaysFixedRateReadsAndSaysSoOnceAtARateChange) {
  startGateway(false, "2400n81");
  startConsole(gateway_->url());
  const std::string fixed = "the gateway's line settings are fixed on it";
  // The start-up broadcast at 300 Bd is the first rate change.
  ASSERT_TRUE(waitForOutput(fixed)) << term_->captureText();
  // The console meant 300 Bd, but the frame arrives at 2400 Bd because a raw connection cannot
  // change the gateway's rate.
  EXPECT_NE(sim_->trace().find("rx 2400 68 03 03 68 73 FF BB 2D 16"), std::string::npos)
      << sim_->trace();

  choose(4); // REQ_UD2 at the gateway's 2400 Bd
  ASSERT_TRUE(term_->waitFor("Address <1>:")) << term_->captureText();
  term_->sendKeys({"Enter"});
  ASSERT_TRUE(term_->waitFor("Any Key: More", seconds(20))) << term_->captureText();
  EXPECT_NE(term_->captureText().find("     energy = 12345 kWh"), std::string::npos);
  term_->sendKeys({"x"});
  ASSERT_TRUE(term_->waitFor("Quit: <ESC>")) << term_->captureText();
  // The menu stays on REQ_UD2: down to Clear Screen, then up to Baudrate.
  term_->sendKeys({"Down", "Down", "Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(term_->waitFor("Quit: <ESC>")) << term_->captureText();
  // A further change (Master only to 9600 Bd) gives no second message.
  term_->sendKeys({"Up", "Up", "Up", "Enter"});
  ASSERT_TRUE(term_->waitFor("Master&Slaves")) << term_->captureText();
  // Enter takes the first entry, which changes the console's own rate and leaves the slaves alone.
  term_->sendKeys({"Enter"});
  ASSERT_TRUE(term_->waitFor("38400 Bd")) << term_->captureText();
  term_->sendKeys({"Down", "Down", "Enter"});
  term_->sendKeys({"Escape"});
  term_->sendKeys({"Escape"});
  ASSERT_TRUE(term_->waitFor("Quit: <ESC>")) << term_->captureText();
  // SND_NKE: the meter still answers, at the gateway's 2400 Bd.
  term_->sendKeys({"Up", "Up", "Up", "Enter"});
  ASSERT_TRUE(term_->waitFor("Address <1>:")) << term_->captureText();
  term_->sendKeys({"Enter"});
  ASSERT_TRUE(term_->waitFor("SND_NKE", seconds(20))) << term_->captureText();
  // Waiting for the acknowledgement puts the check below after traffic that followed the rate
  // change, when a second message would already be on the screen.
  ASSERT_TRUE(waitForOutput("E5", 20)) << term_->captureText();
  EXPECT_EQ(outputText().find(fixed), std::string::npos) << term_->captureText();
  stopConsole();
}

TEST_F(ConsoleThroughSer2net, UnknownHostAndRefusedConnectionAreNamedAtStart) {
  // No gateway is started in this test, so nothing listens on the free port and the system refuses
  // the connection. The menu must still appear, since startConsole waits for it.
  const int port = testing::freeLoopbackPort();
  startConsole("rfc2217://127.0.0.1:" + std::to_string(port));
  EXPECT_TRUE(
      term_->waitFor("rfc2217://127.0.0.1:" + std::to_string(port) + ": Connection refused"))
      << term_->captureText();
  stopConsole();
  // The top-level domain .invalid is reserved and never resolves. The expected text stops at the
  // bracket because the resolver's wording differs between systems.
  startConsole("tcp://nohost.invalid:2000");
  EXPECT_TRUE(waitForOutput("tcp://nohost.invalid:2000: unknown host nohost.invalid ("))
      << term_->captureText();
  stopConsole();
}

} // namespace
} // namespace mbus
