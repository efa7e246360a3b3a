// mbus-read and the console against gateways on 127.0.0.1 that misbehave
// (tests/support/hostile_gateway.py): a stream without end, fast or slow,
// raw or as Telnet data, a Telnet subnegotiation that never closes, a storm
// of Telnet commands cut across segments, and a connection closed as soon as
// it is accepted. Each run ends within its time, with a status that says
// something went wrong, and in little memory; in the console Space still
// breaks off.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ser2net_process.h"
#include "support/shell_command.h"
#include "support/tmux_session.h"

namespace mbus {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// The programs need a few MB; the sanitizers' shadow and quarantine take
// more. What a peer used to make of them was gigabytes.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kMemoryBoundKb = 768 * 1024;
#else
constexpr long kMemoryBoundKb = 64 * 1024;
#endif

class HostileGateway {
public:
  HostileGateway(const std::string &mode, const std::string &dir) {
    port_ = testing::freeLoopbackPort();
    if (port_ == 0)
      return;
    const std::string script = std::string(MBUS_SOURCE_DIR) + "/tests/support/hostile_gateway.py";
    pid_ = ::fork();
    if (pid_ == 0) {
      std::freopen((dir + "/gateway.out").c_str(), "w", stdout);
      std::freopen((dir + "/gateway.out").c_str(), "a", stderr);
      ::execlp("python3", "python3", script.c_str(), mode.c_str(), std::to_string(port_).c_str(),
               static_cast<char *>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !testing::listensOnLoopback(port_); ++i)
      std::this_thread::sleep_for(milliseconds(25));
  }
  ~HostileGateway() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  HostileGateway(const HostileGateway &) = delete;
  HostileGateway &operator=(const HostileGateway &) = delete;
  bool listening() const { return pid_ > 0 && testing::listensOnLoopback(port_); }
  std::string url(bool rfc2217) const {
    return std::string(rfc2217 ? "rfc2217" : "tcp") + "://127.0.0.1:" + std::to_string(port_);
  }

private:
  int port_ = 0;
  pid_t pid_ = -1;
};

// How a program run ended: its exit status (-1: killed at the time limit),
// how long it took and its peak resident memory.
struct Measured {
  int status = -1;
  double seconds = 0;
  long maxRssKb = 0;
};

Measured runMeasured(const std::vector<std::string> &argv, const std::string &dir,
                     Clock::duration limit) {
  Measured m;
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0)
      ::_exit(127);
    std::freopen("stdout.txt", "w", stdout);
    std::freopen("stderr.txt", "w", stderr);
    std::vector<char *> args;
    for (const auto &a : argv)
      args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  pid_t done = 0;
  while ((done = ::wait4(pid, &status, WNOHANG, &usage)) == 0 && Clock::now() - start < limit)
    std::this_thread::sleep_for(milliseconds(20));
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::wait4(pid, &status, 0, &usage);
  } else if (WIFEXITED(status)) {
    m.status = WEXITSTATUS(status);
  }
  m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  m.maxRssKb = usage.ru_maxrss;
  return m;
}

// The peak resident memory of a running process, from /proc.
long peakRssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stol(line.substr(6));
  return -1;
}

// The child of parent whose program is name, or -1.
pid_t childNamed(pid_t parent, const std::string &name) {
  for (const auto &entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // pid (comm) state ppid ...
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
      continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == name)
      return static_cast<pid_t>(std::stol(pid));
  }
  return -1;
}

struct Peer {
  const char *mode;
  bool rfc2217;
  bool tooLong; // the answer is cut off as too long (else nothing comes)
};

const Peer kPeers[] = {
    {"fast", false, true},     {"slow", false, true}, {"flood", true, true},
    {"unclosed", true, false}, {"storm", true, true}, {"close", false, false},
};

class HostilePeer : public ::testing::Test {
protected:
  void SetUp() override {
    program_ = std::string(MBUS_PROGRAM_DIR);
    if (!fs::exists(program_ + "/mbus-read") || !fs::exists(program_ + "/mbus-console"))
      GTEST_SKIP() << "programs not built";
    if (testing::runShell("command -v python3").status != 0)
      GTEST_SKIP() << "python3 is not installed";
  }
  void start(const Peer &peer) {
    static int serial = 0;
    dir_ = fs::temp_directory_path() /
           ("mbus-hostile-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    fs::create_directories(dir_);
    gateway_ = std::make_unique<HostileGateway>(peer.mode, dir_.string());
    ASSERT_TRUE(gateway_->listening()) << read("gateway.out");
    std::ofstream(dir_ / "MBUS.INI")
        << "COM1=" << gateway_->url(peer.rfc2217) << "\r\nCOMNr=1\r\nBaudrate=2400\r\nPAdr=5\r\n";
  }
  void TearDown() override {
    gateway_.reset();
    std::error_code ec;
    if (!dir_.empty() && !HasFailure())
      fs::remove_all(dir_, ec);
  }
  std::string read(const std::string &name) const {
    std::ifstream in(dir_ / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string program_;
  fs::path dir_;
  std::unique_ptr<HostileGateway> gateway_;
};

TEST_F(HostilePeer, MbusReadEndsInTimeWithAFailureStatusAndLittleMemory) {
  // Three tries of at most the longest answer each (1.4 s at 2400 Bd over
  // the network) and the connections; the bound leaves room for a busy
  // machine.
  for (const Peer &peer : kPeers) {
    SCOPED_TRACE(peer.mode);
    start(peer);
    const Measured m = runMeasured({program_ + "/mbus-read", "5"}, dir_.string(), seconds(40));
    EXPECT_TRUE(m.status == 1 || m.status == 2)
        << "status " << m.status << " after " << m.seconds << " s\n"
        << read("stderr.txt");
    EXPECT_LT(m.seconds, 30.0);
    EXPECT_LT(m.maxRssKb, kMemoryBoundKb);
    EXPECT_EQ(read("stdout.txt").find("answer too long") != std::string::npos, peer.tooLong)
        << read("stdout.txt");
    // Whatever the peer does, one line on standard error names the port.
    EXPECT_NE(read("stderr.txt").find(gateway_->url(peer.rfc2217)), std::string::npos)
        << read("stderr.txt");
    TearDown();
  }
}

TEST_F(HostilePeer, ConsoleStartsReadsAndEndsWithSpaceStillBreakingOff) {
  if (!testing::haveTmux())
    GTEST_SKIP() << "tmux is not installed";
  for (const Peer &peer : kPeers) {
    SCOPED_TRACE(peer.mode);
    start(peer);
    testing::TmuxSession term(program_ + "/mbus-console 2>stderr.txt", dir_.string(), 80, 25);
    // The start-up broadcasts at 300 Bd and 2400 Bd take at most the
    // longest answer each: 10 s for a slow stream at 300 Bd.
    ASSERT_TRUE(term.waitFor("Quit: <ESC>", seconds(60))) << term.captureText();
    const pid_t shell = static_cast<pid_t>(std::stol(term.paneFormat("#{pane_pid}")));
    const pid_t console = childNamed(shell, "mbus-console");
    ASSERT_GT(console, 0);

    term.sendKeys({"Down", "Down", "Down", "Enter"}); // REQ_UD2
    ASSERT_TRUE(term.waitFor("Address <5>:")) << term.captureText();
    term.sendKeys({"Enter"});
    // A slow stream keeps each try busy for more than a second: Space ends
    // the wait as the user's break. The others end their tries sooner.
    if (std::string(peer.mode) == "slow") {
      ASSERT_TRUE(term.waitFor(":REQ_UD2")) << term.captureText();
      term.sendKeys({"Space"});
      EXPECT_TRUE(term.waitFor("User Break", seconds(5))) << term.captureText();
    }
    const auto until = Clock::now() + seconds(30);
    std::string screen;
    bool answered = false;
    while (!answered && Clock::now() < until) {
      screen = term.captureText();
      // The answer's kind beside the request, or the error report's
      // received bytes (which may have scrolled the request away).
      const size_t request = screen.find(":REQ_UD2");
      answered = screen.find("Receive-Buffer (") != std::string::npos;
      for (const char *kind : {"User Break", "Invalid", "TimeOut", "RSP_UD", "E5"})
        answered = answered || (request != std::string::npos &&
                                screen.find(kind, request) != std::string::npos);
      if (!answered)
        std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_TRUE(answered) << screen;
    // Unless Space came first, as it does for the slow stream.
    EXPECT_EQ(screen.find("answer too long") != std::string::npos,
              peer.tooLong && std::string(peer.mode) != "slow")
        << screen;
    EXPECT_LT(peakRssKb(console), kMemoryBoundKb);
    if (std::string(peer.mode) == "unclosed") {
      EXPECT_NE(term.windowText(22).find("subnegotiation longer than 256 bytes; it was dropped"),
                std::string::npos)
          << screen;
    }

    term.sendKeys({"Escape"});
    ASSERT_TRUE(term.waitFor("Terminate Program (Y/n) ?", seconds(30))) << term.captureText();
    term.sendKeys({"y"});
    EXPECT_EQ(term.exitStatus(seconds(30)), 0) << read("stderr.txt");
    TearDown();
  }
}

} // namespace
} // namespace mbus
