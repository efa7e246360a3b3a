// mbus-read against mbus-sim on a pseudo-terminal, as a script runs it:
// readouts by primary and secondary address, a silent slave, the scan and
// the search, the JSON checked against its schema, and the readout text
// compared with the console's REQ_UD2 screen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/shell_command.h"
#include "support/tmux_session.h"

namespace mbus {
namespace {

namespace fs = std::filesystem;

const std::string kRead = std::string(MBUS_PROGRAM_DIR) + "/mbus-read";

using ReadRun = testing::ShellResult;

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    v.push_back(l);
  return v;
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ')
    s.pop_back();
  return s;
}

// One simulator for the tests of a group, with the bus file given; mbus-read
// runs in its directory, where it finds the simulator's link as COM1.
class MbusReadOnSim : public ::testing::Test {
protected:
  void startSim(const std::string &busFile) {
    if (!fs::exists(kRead) || !fs::exists(std::string(MBUS_PROGRAM_DIR) + "/mbus-sim"))
      GTEST_SKIP() << "programs not built";
    static int serial = 0;
    dir_ = fs::temp_directory_path() /
           ("mbus-read-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "MBUS.INI")
        << "COM1=" << (dir_ / "ttyMBUS").string() << "\r\nCOMNr=1\r\nBaudrate=2400\r\nPAdr=2\r\n";
    sim_ = std::make_unique<testing::SimProcess>(busFile, dir_.string());
    ASSERT_TRUE(sim_->started());
  }
  void TearDown() override {
    sim_.reset();
    std::error_code ec;
    if (!dir_.empty())
      fs::remove_all(dir_, ec);
  }
  ReadRun read(const std::string &args, const std::string &pipeTo = "") {
    std::string cmd = testing::shellQuote(kRead) + " " + args + " 2>stderr.txt";
    if (!pipeTo.empty())
      cmd = "(" + cmd + "; echo $? > status.txt) | " + pipeTo + " 2>&1";
    cmd = "cd " + testing::shellQuote(dir_.string()) + " && " + cmd;
    return testing::runShell(cmd);
  }
  std::string file(const std::string &name) const {
    std::ifstream in(dir_ / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The JSON of mbus-read, checked against the schema; mbus-read's status.
  ReadRun readJsonChecked(const std::string &args) {
    const std::string check = std::string(MBUS_SOURCE_DIR) + "/tests/support/validate_json.py";
    const std::string schema = std::string(MBUS_SOURCE_DIR) + "/docs/readout.schema.json";
    ReadRun json =
        read("--json " + args, "tee json.txt | python3 '" + check + "' '" + schema + "'");
    EXPECT_EQ(json.status, 0) << json.out << file("json.txt");
    return {file("json.txt"), std::stoi("0" + file("status.txt"))};
  }

  fs::path dir_;
  std::unique_ptr<testing::SimProcess> sim_;
};

class MbusReadOnDemoBus : public MbusReadOnSim {
protected:
  void SetUp() override { startSim(std::string(MBUS_SOURCE_DIR) + "/examples/demo.bus"); }
};

TEST_F(MbusReadOnDemoBus, PrimarySecondaryWildcardSilentScanAndJson) {
  // Primary and secondary addresses; a wildcard that only one slave matches.
  ReadRun r = read("1 12345678FFFFFFFF 2233FFFFFFFFFFFF");
  EXPECT_EQ(r.status, 0) << r.out << file("stderr.txt");
  const auto out = lines(r.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], "  1:REQ_UD2                      RSP_UD         State: 00h");
  EXPECT_EQ(out[1], "ID: 12345678  Man: DEM  Gen:1     TC: 1");
  EXPECT_NE(r.out.find("     energy = 12345 kWh\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("253:REQ_UD2                      RSP_UD         State: 00h\n"
                       "ID: 12345678"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("253:REQ_UD2                      RSP_UD         State: 00h\n"
                       "ID: 22334455"),
            std::string::npos)
      << r.out;
  // The telegram log as the console writes it.
  EXPECT_NE(file("MBUS.LOG").find("Receive-Buffer"), std::string::npos);

  // A silent primary address and a secondary address nobody has.
  r = read("2 30 99999999FFFFFFFF");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(" 30:REQ_UD2                      TimeOut"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("253:Select 99999999,FFFFh,FFh,FFh   TimeOut"), std::string::npos) << r.out;

  // JSON: one object per slave, valid against the schema, with numbers.
  ReadRun j = readJsonChecked("1 30 12345678FFFFFFFF");
  EXPECT_EQ(j.status, 1);
  const auto objects = lines(j.out);
  ASSERT_EQ(objects.size(), 3u) << j.out;
  EXPECT_NE(objects[0].find("{\"address\":\"1\",\"kind\":\"RSP_UD\""), std::string::npos);
  EXPECT_NE(objects[0].find("\"value\":\"12345\",\"unit\":\"kWh\",\"number\":12345000,"
                            "\"exponent\":3,\"siUnit\":\"Wh\""),
            std::string::npos)
      << objects[0];
  EXPECT_NE(objects[0].find("\"iso8601\":\"2024-03-15T10:30\",\"valid\":true"), std::string::npos);
  EXPECT_NE(objects[1].find("{\"address\":\"30\",\"kind\":\"TimeOut\""), std::string::npos);
  EXPECT_NE(objects[2].find("{\"address\":\"12345678FFFFFFFF\",\"kind\":\"RSP_UD\""),
            std::string::npos);

  // The primary scan of a small range.
  r = read("SearchBegin=1 SearchEnd=3 --scan");
  EXPECT_EQ(r.status, 0) << file("stderr.txt");
  EXPECT_EQ(r.out, "1\n2\n3\n");
  // No terminal on standard error: no progress line there.
  EXPECT_EQ(file("stderr.txt"), "");

  // Bad arguments and an unusable port.
  EXPECT_EQ(read("300").status, 2);
  EXPECT_EQ(read("--scan 1").status, 2);
  // Without MBUS.INI the command line names the ports; when none of them
  // opens, nothing can be read.
  fs::rename(dir_ / "MBUS.INI", dir_ / "MBUS.OFF");
  std::string noPorts;
  for (int n = 1; n <= 4; ++n)
    noPorts += "COM" + std::to_string(n) + "=" + (dir_ / "missing").string() + " ";
  EXPECT_EQ(read(noPorts + "1").status, 2) << file("stderr.txt");
  fs::rename(dir_ / "MBUS.OFF", dir_ / "MBUS.INI");
}

TEST_F(MbusReadOnDemoBus, LineLatencyOutOfRangeIsSaidAndTheDefaultUsed) {
  // Taken modulo 65536, -1 would hold every readout 65.5 s and 70000 4.5 s
  // at the end of each telegram.
  for (const char *value : {"-1", "70000"}) {
    const auto start = std::chrono::steady_clock::now();
    ReadRun r = read(std::string("LineLatency=") + value + " 1");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(file("stderr.txt"), std::string("mbus-read: LineLatency ") + value +
                                      " invalid (0 to 1000 ms). Using 0.\n");
    EXPECT_LT(seconds, 4.0) << value;
  }
}

TEST_F(MbusReadOnDemoBus, ReadoutTextIsTheConsolesReqUd2Screen) {
  if (!testing::haveTmux())
    GTEST_SKIP() << "tmux is not installed";
  std::vector<std::string> rows;
  {
    testing::TmuxSession term(std::string(MBUS_PROGRAM_DIR) + "/mbus-console", dir_.string(), 80,
                              25);
    ASSERT_TRUE(term.waitFor("Quit: <ESC>")) << term.captureText();
    term.sendKeys({"Down", "Down", "Down", "Enter"}); // REQ_UD2
    ASSERT_TRUE(term.waitFor("Address <2>:")) << term.captureText();
    term.sendKeys({"Enter"});
    ASSERT_TRUE(term.waitFor("fabrication # =")) << term.captureText();
    rows = term.capture();
    term.sendKeys({"Escape"});
    ASSERT_TRUE(term.waitFor("Terminate Program (Y/n) ?"));
    term.sendKeys({"y"});
    EXPECT_EQ(term.exitStatus(), 0);
  }
  const ReadRun r = read("2");
  EXPECT_EQ(r.status, 0) << file("stderr.txt");
  const auto out = lines(r.out);
  size_t first = 0;
  while (first < rows.size() && rows[first].find("  2:REQ_UD2") == std::string::npos)
    ++first;
  ASSERT_LT(first, rows.size()) << r.out;
  ASSERT_GE(out.size(), 10u) << r.out;
  // Every line up to the last record stands on the screen's rows in order,
  // right of the menu column.
  for (size_t k = 0; k + 1 < out.size() && first + k < rows.size(); ++k) {
    const std::string row = rtrim(rows[first + k]);
    const std::string line = rtrim(out[k]);
    ASSERT_GE(row.size(), line.size()) << "row " << first + k << ": " << row;
    EXPECT_EQ(row.substr(row.size() - line.size()), line) << "row " << first + k;
    if (!line.empty()) {
      // What stands left of the line is the menu column and its rule.
      EXPECT_NE(row.substr(0, row.size() - line.size()).find("\xE2\x94\x82"), std::string::npos)
          << row;
    }
  }
}

// What the user types wins over MBUS.INI (which names the simulator as COM1
// and 2400 Bd), what is not used is said, and a port error is said once.
TEST_F(MbusReadOnDemoBus, ArgumentsWinAndWhatIsNotUsedIsSaid) {
  struct Case {
    std::string args;
    int status;
    std::string err;
  } cases[] = {
      {"COM1=/dev/nonexistent 1", 2,
       "mbus-read: cannot open COM1: /dev/nonexistent: No such file or directory\n"},
      {"COM1=/tmp 1", 2, "mbus-read: cannot open COM1: /tmp: Is a directory\n"},
      {"Baudrate=9600 8", 0, ""}, // the pulse counter answers at 9600 Bd only
      {"Buadrate=9600 NoSuchKey=3 Tries=x 1", 0,
       "mbus-read: BUADRATE=9600: no such setting, not used\n"
       "mbus-read: NOSUCHKEY=3: no such setting, not used\n"
       "mbus-read: TRIES=x: not a number, not used\n"},
      {"COM1= 1", 2, "mbus-read: COM1= gives no value (COM1=VALUE)\n"},
  };
  for (const auto &c : cases) {
    const ReadRun r = read(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_EQ(file("stderr.txt"), c.err) << c.args;
  }
  // Without MBUS.INI: not a word of it, and the arguments alone.
  fs::rename(dir_ / "MBUS.INI", dir_ / "MBUS.OFF");
  const ReadRun r = read("COM1=" + (dir_ / "ttyMBUS").string() + " 1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(file("stderr.txt"), "");
  fs::rename(dir_ / "MBUS.OFF", dir_ / "MBUS.INI");
}

// Each find is printed as it is found: a scan interrupted with SIGINT after
// its first find has that find on standard output.
TEST_F(MbusReadOnDemoBus, InterruptedScanKeepsWhatItFound) {
  const std::string out = (dir_ / "scan.txt").string();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(dir_.c_str()) != 0)
      ::_exit(127);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_WRONLY);
    if (fd < 0 || null < 0)
      ::_exit(127);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::signal(SIGINT, SIG_DFL);
    // Addresses 1..250: about 45 s, far longer than the wait for the first.
    ::execl(kRead.c_str(), "mbus-read", "SearchEnd=250", "--scan", static_cast<char *>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (file("scan.txt").empty() && std::chrono::steady_clock::now() < deadline)
    ::usleep(20000);
  ::kill(pid, SIGINT);
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT) << "the scan ended before the signal";
  const std::string found = file("scan.txt");
  EXPECT_EQ(found.substr(0, 2), "1\n") << found;
}

// Scan and search run at every rate of SearchBaud; a slave at another rate
// than Baudrate is printed with "@RATE", and that form reads it.
TEST_F(MbusReadOnDemoBus, FindsAtEveryRateInTheFormReadTakes) {
  ReadRun r = read("SearchBaud=2400,9600 SearchBegin=6 SearchEnd=9 --scan");
  EXPECT_EQ(r.status, 0) << file("stderr.txt");
  EXPECT_EQ(r.out, "6\n7\n9\n8@9600\n");
  ReadRun j = readJsonChecked("SearchBaud=2400,9600 SearchBegin=7 SearchEnd=8 --scan");
  EXPECT_EQ(j.out, "{\"address\":\"7\",\"rate\":2400}\n{\"address\":\"8@9600\",\"rate\":9600}\n");

  // The search at 9600 Bd alone: the pulse counter and nothing else.
  r = read("SearchBaud=9600 --search");
  EXPECT_EQ(r.status, 0) << file("stderr.txt");
  EXPECT_EQ(r.out, "8765432110AD0100@9600\n");
  j = readJsonChecked("SearchBaud=9600 --search");
  EXPECT_EQ(j.out, "{\"address\":\"8765432110AD0100@9600\",\"rate\":9600,"
                   "\"manufacturer\":\"DEM\",\"version\":\"1\",\"medium\":\"Other\"}\n");

  // Read back by primary and by secondary address at 9600 Bd, then a slave at
  // Baudrate again.
  r = read("8@9600 8765432110AD0100@9600 1");
  EXPECT_EQ(r.status, 0) << r.out << file("stderr.txt");
  EXPECT_NE(r.out.find("  8:REQ_UD2                      RSP_UD"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("253:REQ_UD2                      RSP_UD         State: 00h\n"
                       "ID: 87654321"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  1:REQ_UD2                      RSP_UD"), std::string::npos) << r.out;
  j = readJsonChecked("8@9600");
  EXPECT_EQ(j.status, 0);
  EXPECT_NE(j.out.find("{\"address\":\"8@9600\",\"kind\":\"RSP_UD\""), std::string::npos) << j.out;
  EXPECT_EQ(read("8@9601").status, 2);
}

class MbusReadOnSmallBus : public MbusReadOnSim {
protected:
  void SetUp() override {
    const fs::path bus =
        fs::temp_directory_path() / ("mbus-read-" + std::to_string(::getpid()) + ".bus");
    std::ofstream(bus) << "[slave]\nname = a\nprimary = 1\n"
                          "data = 78 56 34 12 AD 10 01 04 01 00 00 00 04 06 39 30 00 00\n"
                          "[slave]\nname = b\nprimary = 2\n"
                          "data = 55 44 33 22 AD 10 02 07 01 00 00 00 04 14 47 94 03 00\n"
                          "[slave]\nname = c\nprimary = 3\nbaud = 9600\n"
                          "data = 21 43 65 87 AD 10 01 00 01 00 00 00 04 FD 3A 67 12 00 00\n";
    startSim(bus.string());
    fs::remove(bus);
  }
};

TEST_F(MbusReadOnSmallBus, SearchFindsEverySlaveInTheFormReadTakes) {
  ReadRun r = read("SelMode2=0 SelDylfinE=0 SearchBaud=2400,9600 --search");
  EXPECT_EQ(r.status, 0) << file("stderr.txt");
  EXPECT_EQ(r.out, "1234567810AD0104\n2233445510AD0207\n8765432110AD0100@9600\n");
  // What the search prints reads back.
  r = read("1234567810AD0104 2233445510AD0207 8765432110AD0100@9600");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("ID: 22334455"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ID: 87654321"), std::string::npos) << r.out;
}

// A meter that encrypts its records (security mode 5): mbus-read and the
// console read it with the key file, and say so plainly without one.
constexpr const char *kMeterKey = "000102030405060708090A0B0C0D0E0F";

class MbusReadOnEncryptedBus : public MbusReadOnSim {
protected:
  void SetUp() override {
    const fs::path bus =
        fs::temp_directory_path() / ("mbus-read-enc-" + std::to_string(::getpid()) + ".bus");
    std::ofstream(bus) << "[slave]\nname = secret\nprimary = 3\nkey = " << kMeterKey
                       << "\ndata = 78 56 34 12 2D 2C 01 04 01 00 00 00 04 06 39 30 00 00"
                          " 02 FD 17 00 00\n";
    startSim(bus.string());
    fs::remove(bus);
    std::ofstream(dir_ / "keys") << "# the meters of this bus\n12345678 " << kMeterKey << "\n";
    fs::permissions(dir_ / "keys", fs::perms::owner_read | fs::perms::owner_write);
  }
};

TEST_F(MbusReadOnEncryptedBus, ReadsWithTheKeyFileAndSaysSoWithout) {
  ReadRun r = read("3");
  EXPECT_NE(r.out.find("encrypted (mode 5), no key for this meter"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("energy"), std::string::npos) << r.out;

  r = read("KeyFile=keys 3");
  EXPECT_NE(r.out.find("     energy = 12345 kWh\n"), std::string::npos) << r.out;
  EXPECT_EQ(file("stderr.txt"), "");
  ReadRun j = readJsonChecked("KeyFile=keys 3");
  EXPECT_NE(j.out.find("\"number\":12345000"), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"errors\":[]"), std::string::npos) << j.out;

  // A key file that others may read is used, with a warning.
  fs::permissions(dir_ / "keys", fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::add);
  r = read("KeyFile=keys 3");
  EXPECT_NE(file("stderr.txt").find("keys: readable by others"), std::string::npos)
      << file("stderr.txt");
  EXPECT_NE(r.out.find("energy = 12345 kWh"), std::string::npos) << r.out;

  // The log holds the telegrams as sent, never the key.
  const std::string log = file("MBUS.LOG");
  EXPECT_NE(log.find("Receive-Buffer"), std::string::npos);
  EXPECT_EQ(log.find(kMeterKey), std::string::npos);
}

TEST_F(MbusReadOnEncryptedBus, ConsoleReadsTheMeterWithItsKey) {
  if (!testing::haveTmux())
    GTEST_SKIP() << "tmux is not installed";
  std::ofstream(dir_ / "MBUS.INI", std::ios::app) << "KeyFile=keys\r\nLay7Prot=1\r\n";
  testing::TmuxSession term(std::string(MBUS_PROGRAM_DIR) + "/mbus-console", dir_.string(), 80, 25);
  ASSERT_TRUE(term.waitFor("Quit: <ESC>")) << term.captureText();
  term.sendKeys({"Down", "Down", "Down", "Enter"}); // REQ_UD2
  ASSERT_TRUE(term.waitFor("Address <2>:")) << term.captureText();
  term.sendKeys({"3", "Enter"});
  ASSERT_TRUE(term.waitFor("energy = 12345 kWh")) << term.captureText();
  EXPECT_NE(term.captureText().find("error flags = $0000"), std::string::npos);
  term.sendKeys({"Escape"});
  ASSERT_TRUE(term.waitFor("Terminate Program (Y/n) ?"));
  term.sendKeys({"y"});
  EXPECT_EQ(term.exitStatus(), 0);
  // The decoded lines reach the log; the key does not.
  const std::string log = file("MBUS.LOG");
  EXPECT_NE(log.find("energy = 12345 kWh"), std::string::npos);
  EXPECT_EQ(log.find(kMeterKey), std::string::npos);
}

} // namespace
} // namespace mbus
