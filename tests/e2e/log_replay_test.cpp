// A customer's MBUS.LOG at home: the console writes it during a Slave Search
// and a Data Request on the demo bus; mbus-decode accounts for every
// exchange in it as the simulator's trace saw them; mbus-sim replays the bus
// it saw, and mbus-read reads each slave of the replay as it read the demo
// bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "support/shell_command.h"
#include "support/tmux_session.h"

namespace mbus {
namespace {

namespace fs = std::filesystem;
using testing::shellQuote;

std::string readFile(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Per request address: the frames the simulator heard, and the answers it
// sent to them.
struct Heard {
  int frames = 0;
  int answers = 0;
};
std::map<int, Heard> heardOnTrace(const std::string &trace) {
  std::map<int, Heard> heard;
  std::istringstream in(trace);
  std::string line;
  int last = -1;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string time, dir, baud;
    words >> time >> dir >> baud;
    std::vector<int> b;
    std::string w;
    while (words >> w && w.size() == 2 && std::isxdigit(static_cast<unsigned char>(w[0])))
      b.push_back(std::stoi(w, nullptr, 16));
    if (dir == "rx" && b.size() >= 5) {
      last = b[0] == 0x10 ? b[2] : b[5];
      ++heard[last].frames;
    } else if (dir == "tx" && last >= 0) {
      ++heard[last].answers;
    }
  }
  return heard;
}

class LogReplay : public ::testing::Test {
protected:
  void SetUp() override {
    if (!testing::haveTmux())
      GTEST_SKIP() << "tmux is not installed";
    for (const char *p : {"mbus-console", "mbus-sim", "mbus-decode", "mbus-read"})
      if (!fs::exists(fs::path(MBUS_PROGRAM_DIR) / p))
        GTEST_SKIP() << "programs not built";
    dir_ = fs::temp_directory_path() / ("mbus-replay-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "demo");
    fs::create_directories(dir_ / "replay");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string program(const char *name) const {
    return shellQuote((fs::path(MBUS_PROGRAM_DIR) / name).string());
  }
  // mbus-read of one slave in JSON, with the access number (which counts
  // the reads a meter has answered) left out.
  std::string readSlave(const fs::path &link, const std::string &address, int baud) {
    const auto r = testing::runShell("cd " + shellQuote(dir_.string()) + " && " +
                                     program("mbus-read") + " COM1=" + shellQuote(link.string()) +
                                     " Protokoll=0 Baudrate=" + std::to_string(baud) + " --json " +
                                     address + " 2>/dev/null");
    return std::regex_replace(r.out, std::regex("\"accessNumber\":\"[0-9]+\""), "");
  }
  fs::path dir_;
};

TEST_F(LogReplay, LogOfSearchAndDataRequestDecodedWholeAndReplayed) {
  const fs::path demo = dir_ / "demo";
  std::ofstream(demo / "MBUS.INI") << "COM1=" << (demo / "ttyMBUS").string()
                                   << "\r\nCOMNr=1\r\nBaudrate=2400\r\nSearchBaud=2400,9600\r\n"
                                      "SearchBegin=1\r\nSearchEnd=9\r\nSelMode1=1\r\n"
                                      "SelMode2=0\r\nSelDylfinE=0\r\nProtokoll=1\r\n";
  {
    testing::SimProcess sim(std::string(MBUS_SOURCE_DIR) + "/examples/demo.bus", demo.string());
    ASSERT_TRUE(sim.started()) << readFile(demo / "sim.out");
    testing::TmuxSession term(std::string(MBUS_PROGRAM_DIR) + "/mbus-console", demo.string());
    ASSERT_TRUE(term.waitFor("Quit: <ESC>")) << term.captureText();
    term.sendKeys({"Enter"}); // Slave Search
    ASSERT_TRUE(term.waitFor("Slaves found (secondary)", std::chrono::seconds(180)))
        << term.captureText();
    for (int i = 0; i < 400 && !fs::exists(demo / "Slaves.dat"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // Slave 7 answers in two telegrams: REQ_UD2 twice brings both into the
    // log, as a technician reads a meter whose readout says more follow.
    term.sendKeys({"Down", "Down", "Down", "Enter"}); // REQ_UD2
    ASSERT_TRUE(term.waitFor("Address <")) << term.captureText();
    term.sendText("7");
    term.sendKeys({"Enter"});
    ASSERT_TRUE(term.waitFor("MORE RECORDS FOLLOW IN NEXT TELEGRAM")) << term.captureText();
    term.sendKeys({"Enter"});
    ASSERT_TRUE(term.waitFor("Address <7>:")) << term.captureText();
    term.sendKeys({"Enter"});
    ASSERT_TRUE(term.waitFor("energy = 800 kWh")) << term.captureText();
    term.sendKeys({"Up", "Up", "Enter"}); // Data Request
    // A key ends the readout at the end of its cycle (one that arrives
    // while it waits for an answer is dropped): Esc until the question.
    bool asked = false;
    for (int i = 0; i < 60 && !asked; ++i) {
      term.sendKeys({"Escape"});
      asked = term.waitFor("Terminate Program (Y/n) ?", std::chrono::milliseconds(1500));
    }
    ASSERT_TRUE(asked) << term.captureText();
    term.sendKeys({"y"});
    ASSERT_EQ(term.exitStatus(std::chrono::seconds(20)), 0);
    fs::copy_file(demo / "sim.trace", dir_ / "demo.trace");
  }
  const std::string log = (demo / "MBUS.LOG").string();

  // Decoded whole, found by its content: every exchange numbered in turn.
  const auto text = testing::runShell(program("mbus-decode") + " " + shellQuote(log));
  ASSERT_EQ(text.status, 0) << text.out.substr(0, 2000);
  const std::regex summaryHead("Summary: ([0-9]+) of ([0-9]+) exchanges shown; the log holds "
                               "([0-9]+) tries");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text.out, m, summaryHead)) << text.out.substr(0, 2000);
  const int exchanges = std::stoi(m[2]);
  EXPECT_EQ(std::stoi(m[1]), exchanges);
  for (int k = 1; k <= exchanges; ++k)
    ASSERT_NE(("\n" + text.out).find("\n#" + std::to_string(k) + "  "), std::string::npos)
        << "exchange " << k;
  EXPECT_NE(text.out.find("SND_UD to 255, FCB 1, CI BBh: baud rate 2400 Bd"), std::string::npos);
  EXPECT_NE(text.out.find("CI 52h: selection, least significant byte first"), std::string::npos);
  EXPECT_NE(text.out.find("     energy = 12345 kWh"), std::string::npos);

  // The summary's counts against what the simulator heard and answered.
  const auto json = testing::runShell(program("mbus-decode") + " --json --log " + shellQuote(log));
  ASSERT_EQ(json.status, 0);
  // Every line is JSON, and every answer in it an answer object of the
  // readout's schema.
  const std::string schema = std::string(MBUS_SOURCE_DIR) + "/docs/readout.schema.json";
  const std::string check = std::string(MBUS_SOURCE_DIR) + "/tests/support/validate_json.py";
  const auto valid = testing::runShell(
      program("mbus-decode") + " --json --log " + shellQuote(log) +
      " | python3 -c 'import json,sys\nfor l in sys.stdin:\n for t in json.loads(l).get(\"tries\", "
      "[]): print(json.dumps(t[\"answer\"]))' | python3 " +
      shellQuote(check) + " " + shellQuote(schema) + " 2>&1");
  EXPECT_EQ(valid.status, 0) << valid.out.substr(0, 2000);
  const std::map<int, Heard> heard = heardOnTrace(readFile(dir_ / "demo.trace"));
  const std::regex row("\\{\"address\":([0-9]+),\"requests\":[0-9]+,\"tries\":([0-9]+),"
                       "\"frameErrors\":[0-9]+,\"answers\":\\{([^}]*)\\}\\}");
  std::map<int, Heard> logged;
  for (auto it = std::sregex_iterator(json.out.begin(), json.out.end(), row);
       it != std::sregex_iterator(); ++it) {
    Heard &h = logged[std::stoi((*it)[1])];
    h.frames = std::stoi((*it)[2]);
    const std::string answers = (*it)[3];
    const std::regex count("\"([^\"]+)\":([0-9]+)");
    for (auto c = std::sregex_iterator(answers.begin(), answers.end(), count);
         c != std::sregex_iterator(); ++c)
      if ((*c)[1] != "TimeOut")
        h.answers += std::stoi((*c)[2]);
  }
  ASSERT_FALSE(logged.empty()) << json.out.substr(json.out.size() > 3000 ? json.out.size() - 3000
                                                                         : 0);
  for (const auto &[address, h] : heard) {
    EXPECT_EQ(logged[address].frames, h.frames) << "requests to " << address;
    EXPECT_EQ(logged[address].answers, h.answers) << "answers from " << address;
  }
  EXPECT_EQ(logged.size(), heard.size());

  // Only the errors: the collisions of the wildcard search, each exchange
  // with a garbled try.
  const auto errors =
      testing::runShell(program("mbus-decode") + " --kind errors --no-summary " + shellQuote(log));
  std::istringstream blocks(errors.out);
  std::string block, lineText;
  int shown = 0;
  while (std::getline(blocks, lineText)) {
    if (!lineText.empty()) {
      block += lineText + "\n";
      continue;
    }
    if (block.empty())
      continue;
    ++shown;
    EXPECT_TRUE(block.find("Wrong ") != std::string::npos ||
                block.find("Invalid") != std::string::npos)
        << block;
    block.clear();
  }
  EXPECT_GT(shown, 0);
  EXPECT_LT(shown, exchanges);

  // The bus the log saw, written and served.
  const fs::path bus = dir_ / "replay.bus";
  const auto write =
      testing::runShell(program("mbus-sim") + " --from-log " + shellQuote(log) +
                        " --rates 2400,9600 --write-bus " + shellQuote(bus.string()));
  ASSERT_EQ(write.status, 0);
  const std::string busText = readFile(bus);
  EXPECT_NE(busText.find("primary = 8\nbaud = 9600\n"), std::string::npos) << busText;
  EXPECT_NE(busText.find("data2 ="), std::string::npos) << "slave 7's second telegram";
  EXPECT_NE(busText.find("# Secondary address 12345678 10AD 01 04"), std::string::npos);

  testing::SimProcess original(std::string(MBUS_SOURCE_DIR) + "/examples/demo.bus",
                               (dir_ / "demo").string());
  testing::SimProcess replay("", (dir_ / "replay").string(),
                             {"--from-log", log, "--rates", "2400,9600"});
  ASSERT_TRUE(original.started() && replay.started()) << readFile(dir_ / "replay" / "sim.out");
  // Every slave, and a selection by secondary address, read from both.
  const std::string at2400 = "1 2 3 4 5 6 7 9 12345678FFFFFFFF";
  const std::string fromDemo = readSlave(original.link(), at2400, 2400);
  EXPECT_EQ(std::count(fromDemo.begin(), fromDemo.end(), '\n'), 9) << fromDemo;
  EXPECT_EQ(fromDemo.find("\"kind\":\"TimeOut\""), std::string::npos) << fromDemo;
  EXPECT_EQ(readSlave(replay.link(), at2400, 2400), fromDemo);
  // A scan finds the same addresses at the same rates.
  auto scan = [&](const fs::path &link) {
    return testing::runShell("cd " + shellQuote(dir_.string()) + " && " + program("mbus-read") +
                             " COM1=" + shellQuote(link.string()) +
                             " Protokoll=0 SearchBaud=2400,9600 SearchEnd=9 --scan 2>/dev/null")
        .out;
  };
  const std::string scanned = scan(original.link());
  EXPECT_NE(scanned.find("9"), std::string::npos) << scanned;
  EXPECT_EQ(scan(replay.link()), scanned);
  const std::string eight = readSlave(original.link(), "8", 9600);
  EXPECT_NE(eight.find("\"kind\":\"RSP_UD\""), std::string::npos) << eight;
  EXPECT_EQ(readSlave(replay.link(), "8", 9600), eight);
}

} // namespace
} // namespace mbus
