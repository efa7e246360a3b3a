// mbus-sim as a user runs it: started on a bus file, driven through the
// pseudo-terminal behind its link by a test that plays the master.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/telegram.h"
#include "link/frames.h"

extern char **environ;

namespace {

using Bytes = std::vector<uint8_t>;

int64_t nowMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

Bytes shortFrame(uint8_t c, uint8_t a) { return {0x10, c, a, uint8_t(c + a), 0x16}; }

// A running mbus-sim with its standard output and error on pipes.
struct Sim {
  pid_t pid = -1;
  int out = -1;
  int err = -1;

  bool start(const std::vector<std::string> &args) {
    int o[2], e[2];
    if (pipe(o) || pipe(e))
      return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, o[1], 1);
    posix_spawn_file_actions_adddup2(&fa, e[1], 2);
    posix_spawn_file_actions_addclose(&fa, o[0]);
    posix_spawn_file_actions_addclose(&fa, e[0]);
    const std::string prog = std::string(MBUS_PROGRAM_DIR) + "/mbus-sim";
    std::vector<char *> argv{const_cast<char *>(prog.c_str())};
    for (auto &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(o[1]);
    close(e[1]);
    out = o[0];
    err = e[0];
    return rc == 0;
  }
  // Text of a pipe up to the first newline, or all of it when the program
  // ends first; empty after timeoutMs.
  static std::string readLine(int fd, int timeoutMs) {
    std::string s;
    const int64_t end = nowMicros() + int64_t(timeoutMs) * 1000;
    while (nowMicros() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0)
        continue;
      char c;
      if (read(fd, &c, 1) != 1)
        break;
      if (c == '\n')
        break;
      s += c;
    }
    return s;
  }
  // Everything up to the end of the pipe.
  static std::string readAll(int fd, int timeoutMs) {
    std::string s;
    const int64_t end = nowMicros() + int64_t(timeoutMs) * 1000;
    while (nowMicros() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0)
        continue;
      char buf[4096];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0)
        break;
      s.append(buf, size_t(n));
    }
    return s;
  }
  // Exit status after SIGTERM (or after it ended by itself); -1 on a hang.
  int stop(int signal = SIGTERM) {
    if (pid <= 0)
      return -1;
    kill(pid, signal);
    return wait();
  }
  int wait() {
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10'000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
    return -1;
  }
  ~Sim() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0)
      close(out);
    if (err >= 0)
      close(err);
  }
};

// The master's side of the line: the device opened through the link as a
// serial port would be (exclusive, raw, at a rate).
struct Port {
  int fd = -1;
  bool open(const std::string &path, speed_t speed) {
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      ADD_FAILURE() << path << ": " << std::strerror(errno);
      return false;
    }
    ioctl(fd, TIOCEXCL);
    return setSpeed(speed);
  }
  bool setSpeed(speed_t speed) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
      ADD_FAILURE() << "tcgetattr: " << std::strerror(errno);
      return false;
    }
    cfmakeraw(&t);
    // No parity: a pseudo-terminal does not carry it, and some kernels
    // refuse a second tcsetattr that asks for it again.
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
      ADD_FAILURE() << "tcsetattr: " << std::strerror(errno);
      return false;
    }
    return true;
  }
  void close() {
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }
  ~Port() { close(); }

  struct Answer {
    Bytes bytes;
    int64_t firstMicros = -1; // after the request was written
    int64_t lastMicros = -1;
  };
  // Writes the request, then collects bytes until quietMs pass without one
  // (or maxMs after the request).
  Answer exchange(const Bytes &request, int quietMs = 60, int maxMs = 1500) {
    tcflush(fd, TCIFLUSH);
    Answer a;
    const int64_t t0 = nowMicros();
    if (write(fd, request.data(), request.size()) != ssize_t(request.size()))
      return a;
    int64_t last = t0;
    for (;;) {
      const int64_t now = nowMicros();
      const int64_t quietEnd = a.bytes.empty() ? t0 + maxMs * 1000 : last + quietMs * 1000;
      if (now >= quietEnd || now >= t0 + int64_t(maxMs) * 1000)
        break;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, int((quietEnd - now) / 1000) + 1) <= 0)
        continue;
      uint8_t buf[300];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0)
        continue;
      last = nowMicros();
      if (a.bytes.empty())
        a.firstMicros = last - t0;
      a.lastMicros = last - t0;
      a.bytes.insert(a.bytes.end(), buf, buf + n);
    }
    return a;
  }
};

mbus::AnswerKind kindOf(const Bytes &b, uint8_t &fe) {
  mbus::Telegram t;
  for (auto x : b)
    t.append(x);
  fe = 0;
  return mbus::checkAnswer(t, false, fe);
}

class SimProgram : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mbus-sim-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    link = dir + "/ttyMBUS";
    traceFile = dir + "/trace.txt";
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string writeBus(const std::string &text) {
    const std::string path = dir + "/test.bus";
    std::ofstream(path) << text;
    return path;
  }
  std::string dir, link, traceFile;
};

const char *const kBus = R"(
[slave]
name = heat
primary = 1
data = 78 56 34 12 AD 10 01 04 01 00 00 00 04 06 39 30 00 00 04 6D 1E 0A 0F 33
[slave]
name = water
primary = 2
data = 99 56 34 12 AD 10 01 07 01 00 00 00 04 13 40 E2 01 00
[slave]
name = fast
primary = 3
baud = 9600
data = 11 11 11 11 AD 10 01 02 01 00 00 00 04 03 01 00 00 00
)";

TEST_F(SimProgram, ServesTheBusThroughItsLinkAcrossReopens) {
  Sim sim;
  ASSERT_TRUE(sim.start({"--link", link, "--trace", traceFile, writeBus(kBus)}));
  const std::string banner = Sim::readLine(sim.out, 5000);
  EXPECT_NE(banner.find("3 slaves"), std::string::npos) << banner;
  EXPECT_NE(banner.find("/dev/pts/"), std::string::npos) << banner;
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  Port port;
  ASSERT_TRUE(port.open(link, B2400));
  // REQ_UD2 at 2400 Bd: a RSP_UD of 33 bytes, the first byte after about
  // 20 + 11 bit times (13 ms), well inside the master's 138 ms; the answer
  // comes in one piece (the pieces are tested in line_delivery_test).
  auto a = port.exchange(shortFrame(0x7B, 1));
  uint8_t fe = 0;
  ASSERT_EQ(kindOf(a.bytes, fe), mbus::AnswerKind::RSP_UD);
  EXPECT_EQ(fe, 0);
  ASSERT_EQ(a.bytes.size(), 33u);
  EXPECT_EQ(a.bytes[5], 1);
  EXPECT_GE(a.firstMicros, 10'000);
  // The upper bound allows for a busy machine; the timing itself is tested on
  // the virtual clock.
  EXPECT_LE(a.firstMicros, 1'000'000);

  // The master closes and reopens the device, as a resynchronisation does.
  port.close();
  ASSERT_TRUE(port.open(link, B2400));
  EXPECT_EQ(port.exchange(shortFrame(0x40, 1)).bytes, Bytes{0xE5});
  // 254: both 2400 Bd slaves answer; their frames collide into garbage.
  a = port.exchange(shortFrame(0x7B, 254));
  kindOf(a.bytes, fe);
  EXPECT_NE(fe, 0);
  // Two E5h still read as E5h.
  EXPECT_EQ(port.exchange(shortFrame(0x40, 254)).bytes, Bytes{0xE5});
  // The 9600 Bd slave does not hear 2400 Bd, and answers at 9600 Bd.
  EXPECT_TRUE(port.exchange(shortFrame(0x40, 3), 60, 300).bytes.empty());
  ASSERT_TRUE(port.setSpeed(B9600));
  a = port.exchange(shortFrame(0x7B, 3));
  ASSERT_EQ(kindOf(a.bytes, fe), mbus::AnswerKind::RSP_UD);
  EXPECT_EQ(a.bytes[5], 3);
  EXPECT_LE(a.firstMicros, 1'000'000);
  port.close();

  EXPECT_EQ(sim.stop(), 0);
  EXPECT_NE(lstat(link.c_str(), &st), 0) << "link removed";
  std::ifstream in(traceFile);
  std::stringstream trace;
  trace << in.rdbuf();
  EXPECT_NE(trace.str().find(" rx 2400 10 7B 01 7C 16\n"), std::string::npos) << trace.str();
  EXPECT_NE(trace.str().find(" tx 2400 E5 from 1 (heat), 2 (water) collision\n"), std::string::npos)
      << trace.str();
  EXPECT_NE(trace.str().find(" tx 9600 68 "), std::string::npos) << trace.str();
}

// A master that opens the port exclusively (TIOCEXCL), as a serial driver
// should, must find it free again after it closed it: a pseudo-terminal
// keeps that mark while mbus-sim holds it. Root ignores the mark, so the
// master runs as an ordinary user.
int exclusiveOpens(const std::string &device) {
  for (int i = 0; i < 3; ++i) {
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
      return 10 + i;
    ioctl(fd, TIOCEXCL);
    const Bytes nke = shortFrame(0x40, 1);
    if (write(fd, nke.data(), nke.size()) != 5)
      return 20 + i;
    pollfd p{fd, POLLIN, 0};
    uint8_t b = 0;
    if (poll(&p, 1, 1000) != 1 || read(fd, &b, 1) != 1 || b != 0xE5)
      return 30 + i;
    close(fd);
    usleep(100'000);
  }
  return 0;
}

TEST_F(SimProgram, AnExclusiveOpenDoesNotLockTheNextMasterOut) {
  Sim sim;
  ASSERT_TRUE(sim.start({"--link", link, writeBus(kBus)}));
  ASSERT_NE(Sim::readLine(sim.out, 5000), "");
  char device[256] = {};
  ASSERT_GT(readlink(link.c_str(), device, sizeof device - 1), 0);
  if (geteuid() != 0) {
    EXPECT_EQ(exclusiveOpens(device), 0);
  } else {
    ASSERT_EQ(chmod(device, 0666), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0)
        _exit(99);
      _exit(exclusiveOpens(device));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10+i: open failed, 30+i: no answer, in round i";
  }
  EXPECT_EQ(sim.stop(), 0);
}

TEST_F(SimProgram, BadBusFileIsNamedWithItsLineAndNothingIsServed) {
  const std::string bus = writeBus("[slave]\nprimary = 1\nbaud = 1234\n");
  Sim sim;
  ASSERT_TRUE(sim.start({"--link", link, bus}));
  EXPECT_EQ(sim.wait(), 2);
  EXPECT_EQ(Sim::readLine(sim.err, 2000).rfind(bus + ":3: baud:", 0), 0u);
  struct stat st {};
  EXPECT_NE(lstat(link.c_str(), &st), 0);
}

TEST_F(SimProgram, HelpDocumentsTheOptionsAndTheBusFile) {
  Sim sim;
  ASSERT_TRUE(sim.start({"--help"}));
  const std::string text = Sim::readAll(sim.out, 5000);
  EXPECT_EQ(sim.wait(), 0);
  for (const char *word : {"--link", "--trace", "ttyMBUS", "SIGINT", "[slave]", "primary", "data2",
                           "fab", "alarm", "silent", "delay", "garble", "pause", "echo"})
    EXPECT_NE(text.find(word), std::string::npos) << word;
}

} // namespace
