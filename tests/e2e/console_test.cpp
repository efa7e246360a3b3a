// mbus-console in a real terminal against mbus-sim, as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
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

// Unknown options end the program before the screen starts, with a line on
// standard error and exit code 2; --help and --version go to standard output.
TEST_F(ConsoleOnSimulatedBus, OptionsBeforeTheScreenStarts) {
  struct Case {
    std::string args;
    int status;
    std::string out, err; // the start of each
  } cases[] = {
      {"--frobnicate", 2, "", "mbus-console: unknown option --frobnicate"},
      {"-v", 2, "", "mbus-console: unknown option -v"},
      {"COM1=/dev/null --frobnicate", 2, "", "mbus-console: unknown option --frobnicate"},
      {"--version", 0, "mbus-console " MBUS_VERSION "\n", ""},
      {"--help", 0, "usage: mbus-console", ""},
  };
  for (const auto &c : cases) {
    const std::string command =
        "cd " + dir_.string() + " && " + console_ + " " + c.args + " </dev/null >out.txt 2>err.txt";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << c.args;
    EXPECT_EQ(WEXITSTATUS(raw), c.status) << c.args;
    const std::string out = readFile("out.txt"), err = readFile("err.txt");
    EXPECT_EQ(out.substr(0, c.out.size()), c.out) << c.args << ": " << out;
    EXPECT_EQ(err.substr(0, c.err.size()), c.err) << c.args << ": " << err;
    if (c.err.empty())
      EXPECT_EQ(err, "") << c.args;
    else
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// A settings file that cannot be opened: the message is written before the
// title screen clears it, and repeated on standard error at the end.
TEST_F(ConsoleOnSimulatedBus, MissingSettingsFileIsRepeatedOnStandardErrorAtExit) {
  writeIni();
  testing::SimProcess sim(std::string(MBUS_SOURCE_DIR) + "/examples/demo.bus", dir_.string());
  ASSERT_TRUE(sim.started());
  testing::TmuxSession term(console_ + " FILE=gone.ini 2>err.txt", dir_.string(), 80, 25);
  ASSERT_TRUE(term.waitFor("Quit: <ESC>")) << term.captureText();
  term.sendKeys({"Escape"});
  ASSERT_TRUE(term.waitFor("Terminate Program (Y/n) ?"));
  term.sendKeys({"y"});
  EXPECT_EQ(term.exitStatus(), 0);
  EXPECT_EQ(readFile("err.txt"), "mbus-console: Datei gone.ini nicht gefunden\n");
}

// A setting out of its range: one line on the screen, the default, and the
// line again on standard error at the end.
TEST_F(ConsoleOnSimulatedBus, SettingOutOfRangeIsSaidOnTheScreenAndOnStandardError) {
  writeIni("LineLatency=70000\r\n");
  testing::SimProcess sim(std::string(MBUS_SOURCE_DIR) + "/examples/demo.bus", dir_.string());
  ASSERT_TRUE(sim.started());
  testing::TmuxSession term(console_ + " 2>err.txt", dir_.string(), 80, 25);
  ASSERT_TRUE(term.waitFor("Quit: <ESC>")) << term.captureText();
  EXPECT_TRUE(term.waitFor("LineLatency 70000 invalid (0 to 1000 ms). Using 0."))
      << term.captureText();
  term.sendKeys({"Escape"});
  ASSERT_TRUE(term.waitFor("Terminate Program (Y/n) ?"));
  term.sendKeys({"y"});
  EXPECT_EQ(term.exitStatus(), 0);
  EXPECT_EQ(readFile("err.txt"),
            "mbus-console: LineLatency 70000 invalid (0 to 1000 ms). Using 0.\n");
}

// The console reads MBUS.INI after the command line; where that overrides a
// key the user typed, the start-up screen says so, and standard error again
// at the end.
TEST_F(ConsoleOnSimulatedBus, SaysWhereMbusIniOverridesTheCommandLine) {
  writeIni();
  testing::SimProcess sim(std::string(MBUS_SOURCE_DIR) + "/examples/demo.bus", dir_.string());
  ASSERT_TRUE(sim.started());
  const std::string line = "MBUS.INI overrides command line BAUDRATE=9600 with 2400";
  testing::TmuxSession term(console_ + " Baudrate=9600 COMNr=1 2>err.txt", dir_.string(), 80, 25);
  ASSERT_TRUE(term.waitFor("Quit: <ESC>")) << term.captureText();
  ASSERT_TRUE(term.waitFor(line)) << term.captureText();
  term.sendKeys({"Escape"});
  ASSERT_TRUE(term.waitFor("Terminate Program (Y/n) ?"));
  term.sendKeys({"y"});
  EXPECT_EQ(term.exitStatus(), 0);
  EXPECT_EQ(readFile("err.txt"), "mbus-console: " + line + "\n");
}

// The machine's own system console (often /dev/ttyS0, the default COM1) is
// refused as the bus port, also through a link, and the start-up screen says
// why. Runs where /sys names a console that is a device here.
TEST_F(ConsoleOnSimulatedBus, RefusesTheSystemConsoleAsItsPort) {
  std::ifstream active("/sys/class/tty/console/active");
  std::string name;
  for (std::string word; active >> word;)
    if (word != "tty0" && fs::exists("/dev/" + word))
      name = word;
  if (name.empty())
    GTEST_SKIP() << "no system console device here";
  fs::create_symlink("/dev/" + name, dir_ / "port");
  std::ofstream(dir_ / "MBUS.INI") << "COM1=" << (dir_ / "port").string() << "\r\n";
  testing::TmuxSession term(console_, dir_.string(), 80, 25);
  ASSERT_TRUE(term.waitFor("Quit: <ESC>")) << term.captureText();
  // The output window's rows joined, without blanks, across the wrap.
  std::string window;
  for (const std::string &row : term.capture()) {
    const auto bar = row.find("\u2502");
    if (bar != std::string::npos)
      window += row.substr(bar + std::string("\u2502").size());
  }
  window.erase(std::remove(window.begin(), window.end(), ' '), window.end());
  EXPECT_NE(window.find("COM1invalid.NowusingCOM1."), std::string::npos) << term.captureText();
  EXPECT_NE(window.find("/port:thesystemconsole(" + name + "),notusedforthebus"), std::string::npos)
      << term.captureText();
  term.sendKeys({"Escape"});
  ASSERT_TRUE(term.waitFor("Terminate Program (Y/n) ?"));
  term.sendKeys({"y"});
  EXPECT_EQ(term.exitStatus(), 0);
}

// The alarm poll runs until Space, and the menu column says so while it runs.
TEST_F(ConsoleOnSimulatedBus, AlarmPollShowsSpaceBreakUntilSpace) {
  writeIni("MaxAlarmAdr=3\r\n");
  testing::SimProcess sim(std::string(MBUS_SOURCE_DIR) + "/examples/demo.bus", dir_.string());
  ASSERT_TRUE(sim.started());
  testing::TmuxSession term(console_, dir_.string(), 80, 25);
  ASSERT_TRUE(term.waitFor("Quit: <ESC>")) << term.captureText();
  term.sendKeys({"End", "Enter"}); // the last item, Alarmprotocol
  ASSERT_TRUE(term.waitFor("<Space>: Break")) << term.captureText();
  EXPECT_NE(term.capture()[23].find("<Space>: Break"), std::string::npos) << term.captureText();
  term.sendKeys({"Space"});
  ASSERT_TRUE(term.waitFor("User Break")) << term.captureText();
  EXPECT_EQ(term.captureText().find("<Space>: Break"), std::string::npos) << term.captureText();
  term.sendKeys({"Escape"});
  ASSERT_TRUE(term.waitFor("Terminate Program (Y/n) ?"));
  term.sendKeys({"y"});
  EXPECT_EQ(term.exitStatus(), 0);
}

// Device and log paths of 70 characters reach the serial port and the log
// whole (they were once cut at 60).
TEST_F(ConsoleOnSimulatedBus, SeventyCharacterDeviceAndLogPaths) {
  const size_t base = dir_.string().size() + 1;
  ASSERT_LT(base + 20, 70u);
  const fs::path deep = dir_ / std::string(70 - base - std::string("/ttyMBUS").size(), 'd');
  fs::create_directories(deep);
  const fs::path device = deep / "ttyMBUS";
  const fs::path log = deep / std::string(70 - deep.string().size() - 1, 'L');
  ASSERT_EQ(device.string().size(), 70u);
  ASSERT_EQ(log.string().size(), 70u);
  std::ofstream(dir_ / "MBUS.INI")
      << "COM1=" << device.string() << "\r\nProtDatei=" << log.string() << "\r\n";
  testing::SimProcess sim(std::string(MBUS_SOURCE_DIR) + "/examples/demo.bus", deep.string());
  ASSERT_TRUE(sim.started());
  testing::TmuxSession term(console_, dir_.string(), 80, 25);
  ASSERT_TRUE(term.waitFor("Quit: <ESC>")) << term.captureText();
  EXPECT_NE(sim.trace().find("10 40 FF 3F 16"), std::string::npos) << term.captureText();
  term.sendKeys({"Escape"});
  ASSERT_TRUE(term.waitFor("Terminate Program (Y/n) ?"));
  term.sendKeys({"y"});
  EXPECT_EQ(term.exitStatus(), 0);
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind("Transmit-Buffer (9 Byte):", 0), 0u) << text;
}

// A log on a full disk: the program ends with the system's error number, the
// log holds whole entries only, and what the Slave Search had found when the
// disk filled is in Slaves.dat. Needs a small file system of its own: a
// 64 KiB tmpfs with one free page, which only root may mount.
TEST_F(ConsoleOnSimulatedBus, FullDiskEndsWithWholeLogEntriesAndKeepsTheFoundSlaves) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "mounting a small tmpfs needs root; the full-disk test is skipped";
  const fs::path small = dir_ / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs (" << std::strerror(errno)
                 << "); the full-disk test is skipped";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  std::ofstream(small / "filler", std::ios::binary) << std::string(15 * 4096, 'x');
  writeIni("ProtDatei=" + (small / "MBUS.LOG").string() +
           "\r\nSearchBaud=2400\r\nSearchBegin=1\r\nSearchEnd=250\r\n");
  testing::SimProcess sim(std::string(MBUS_SOURCE_DIR) + "/examples/demo.bus", dir_.string());
  ASSERT_TRUE(sim.started()) << readFile("sim.out");
  testing::TmuxSession term(console_, dir_.string(), 80, 25);
  ASSERT_TRUE(term.waitFor("Quit: <ESC>")) << term.captureText();
  term.sendKeys({"Enter"}); // Slave Search
  EXPECT_EQ(term.exitStatus(std::chrono::seconds(60)), ENOSPC) << term.captureText();
  EXPECT_NE(term.captureText().find("(No space left on device)"), std::string::npos)
      << term.captureText();

  std::ifstream in(small / "MBUS.LOG", std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(log.size(), 1000u);
  EXPECT_EQ(log.rfind("Transmit-Buffer", 0), 0u);
  EXPECT_EQ(log.substr(log.size() - 4), "\r\n\r\n") << log.substr(log.size() - 200);
  const std::string slaves = readFile("Slaves.dat");
  EXPECT_EQ(slaves.rfind("Primary: ", 0), 0u) << slaves;
  EXPECT_NE(slaves.find("\r\n1\r\n"), std::string::npos) << slaves;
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
  ASSERT_TRUE(term.waitFor("  1 78563412 Heat          12.34 MWh        56.78 MWh",
                           std::chrono::seconds(30)))
      << term.captureText();
  // The variable page: both meters of the shared address, read by selection.
  ASSERT_TRUE(term.waitFor("  2 22222222 Water", std::chrono::seconds(30))) << term.captureText();
  EXPECT_NE(term.captureText().find("  2 11111111 Water"), std::string::npos) << term.captureText();
}

// A typed primary address that no slave can take is refused on the screen
// and never reaches the bus; the corrected one does, and the meter takes it.
TEST_F(ConsoleOnSimulatedBus, ARefusedAddressIsNotSentTheCorrectedOneIs) {
  writeIni();
  testing::SimProcess sim(std::string(MBUS_SOURCE_DIR) + "/examples/one-meter.bus", dir_.string());
  ASSERT_TRUE(sim.started()) << readFile("sim.out");
  testing::TmuxSession term(console_, dir_.string(), 80, 25);
  ASSERT_TRUE(term.waitFor("Quit: <ESC>")) << term.captureText();
  // RAM Write, Structured, Primary Adr.
  term.sendKeys({"Down", "Down", "Down", "Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(term.waitFor("Unstructured")) << term.captureText();
  term.sendKeys({"Down", "Enter"});
  ASSERT_TRUE(term.waitFor("Primary Adr.")) << term.captureText();
  term.sendKeys({"Down", "Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(term.waitFor("A: PAdr =  1", std::chrono::seconds(10))) << term.captureText();

  term.sendKeys({"BSpace"});
  term.sendText("300");
  term.sendKeys({"Enter"});
  ASSERT_TRUE(term.waitFor("Allowed: 0 to 250")) << term.captureText();
  EXPECT_NE(term.captureText().find("A: PAdr =  300"), std::string::npos) << term.captureText();
  // Nothing written: the trace holds the dialog's REQ_UD2 and no SND_UD.
  EXPECT_NE(sim.trace().find("10 7B FE 79 16"), std::string::npos) << sim.trace();
  EXPECT_EQ(sim.trace().find("68 06 06 68"), std::string::npos) << sim.trace();

  term.sendKeys({"BSpace", "BSpace", "BSpace"});
  term.sendText("17");
  term.sendKeys({"Enter"});
  ASSERT_TRUE(term.waitFor("254:SND_UD (CI=51h)", std::chrono::seconds(10))) << term.captureText();
  EXPECT_EQ(term.captureText().find("Allowed: 0 to 250"), std::string::npos) << term.captureText();
  const std::string trace = sim.trace();
  const size_t write = trace.find("68 06 06 68");
  ASSERT_NE(write, std::string::npos) << trace;
  EXPECT_NE(trace.substr(write, 40).find(" FE 51 01 7A 11 "), std::string::npos) << trace;

  // The meter took it: its acknowledgement is on the screen.
  EXPECT_TRUE(term.waitFor("254:SND_UD (CI=51h)     E5")) << term.captureText();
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
