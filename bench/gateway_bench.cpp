// The answer-time overhead of a network gateway, in two parts.
// 1. The same slave (a thread on the master side of a pseudo-terminal that
//    answers each 5-byte request after 5 ms with a complete 9-byte frame, or
//    with 5 bytes that are no whole frame) reached over the local pty and
//    through ser2net with RFC 2217 and raw TCP on 127.0.0.1. Figures: the
//    time from the end of the request to the first byte of the answer
//    (LinkState::answerDelayMicros), and one whole exchange (an answer that
//    is no whole frame waits for the end of telegram with the 50 ms network
//    latency + 2 ms; a complete frame only for the wire's own).
// 2. One mbus-read process per read of a meter of mbus-sim (SND_NKE, REQ_UD2,
//    a 35-byte answer at 2400 Bd), on the pty and through ser2net raw TCP:
//    the wall time of each process, start to exit.
// Needs /usr/sbin/ser2net. Run:
//   build/bench/gateway_bench [rounds]     (default 50 per figure)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/clock.h"
#include "common/text_output.h"
#include "link/frames.h"
#include "link/line_timing.h"
#include "link/posix_serial_device.h"
#include "support/ser2net_process.h"

extern char **environ;

namespace {

using namespace mbus;

// What the slave thread answers: a whole frame, or 5 bytes that are none.
std::atomic<bool> completeReply{true};

class NoKeys : public KeySource {
public:
  bool keyPressed() override { return false; }
  uint16_t readKey() override { return 0; }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * (v.size() - 1) + 0.5)];
}

// Answers every 5 bytes heard with 5 bytes, 5 ms later (a slave answers
// after 11 to 330 bit times; an answer at once would meet the flush of the
// echo).
void slaveLoop(int master, std::atomic<bool> &stop) {
  size_t heard = 0;
  while (!stop) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
      continue;
    uint8_t buf[256];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0)
      continue;
    for (heard += static_cast<size_t>(n); heard >= 5; heard -= 5) {
      const uint8_t reply[] = {0x68, 0x03, 0x03, 0x68, 0x08, 0x05, 0x72, 0x7F, 0x16};
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      (void)!write(master, reply, completeReply ? sizeof reply : 5);
    }
  }
}

void measure(const std::string &what, const std::string &device, int rounds) {
  Config config;
  config.comDevice[1] = device;
  LinkState state;
  StringOutput out;
  NoKeys keys;
  SystemClock clock;
  SerialPort port(posixSerialDevices(config), config);
  LineTiming timing(config, state, port, clock, keys, out);
  if (!port.openPort(1, 2400, 'E', 8, 1)) {
    std::fprintf(stderr, "%s: %s\n", what.c_str(), port.lastError().c_str());
    return;
  }
  buildShortFrame(state.txTelegram, 0x7B, 5);
  bool userBreak = false;
  for (uint32_t baud : {2400u, 9600u}) {
    timing.setBaudRate(baud);
    std::vector<double> first, whole;
    for (int i = 0; i < rounds; ++i) {
      int64_t t0 = clock.nowMicros();
      timing.exchange(userBreak);
      int64_t t1 = clock.nowMicros();
      if (state.rxTelegram.length != (completeReply ? 9 : 5) || state.answerDelayMicros < 0) {
        std::fprintf(stderr, "%s: answer not collected (%d bytes)\n", what.c_str(),
                     state.rxTelegram.length);
        continue;
      }
      first.push_back(state.answerDelayMicros / 1000.0);
      whole.push_back((t1 - t0) / 1000.0);
    }
    std::printf("%-30s %6u %10.2f %10.2f %12.2f %10.2f\n", what.c_str(), baud,
                percentile(first, 0.5), percentile(first, 0.9), percentile(whole, 0.5),
                percentile(whole, 0.9));
  }
  port.closePort();
}

// Both replies, on the pty and through the gateway of each kind.
void measureReplies(const char *pty, int rounds) {
  char dir[] = "/tmp/mbus-gwbench-XXXXXX";
  const bool haveGateway = mkdtemp(dir) && !mbus::testing::ser2netProgram().empty();
  if (!haveGateway)
    std::fprintf(stderr, "ser2net is not installed\n");
  for (bool complete : {true, false}) {
    completeReply = complete;
    const std::string reply = complete ? ", frame" : ", 5 bytes";
    measure("local pty" + reply, pty, rounds);
    std::fflush(stdout); // ser2net is started by a fork
    for (bool rfc2217 : {true, false}) {
      if (!haveGateway)
        break;
      mbus::testing::Ser2netProcess gateway(pty, dir, rfc2217);
      if (!gateway.running())
        std::fprintf(stderr, "ser2net did not start: %s\n", gateway.output().c_str());
      else
        measure(std::string(rfc2217 ? "ser2net rfc2217" : "ser2net raw") + reply, gateway.url(),
                rounds);
      gateway.stop();
      std::fflush(stdout);
    }
  }
  std::filesystem::remove_all(dir);
}

// Runs argv to its end in dir; the wall time in ms, negative when it failed.
double runTimed(const std::vector<std::string> &args, const std::string &dir) {
  std::vector<char *> argv;
  for (const auto &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, (dir + "/read.out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, (dir + "/read.err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const bool started = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  if (!started || waitpid(pid, &status, 0) != pid)
    return -1;
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

void measureProcesses(int rounds) {
  const std::string sim = MBUS_PROGRAM_DIR "/mbus-sim", read = MBUS_PROGRAM_DIR "/mbus-read";
  if (access(sim.c_str(), X_OK) != 0 || access(read.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "mbus-sim or mbus-read not built\n");
    return;
  }
  char dirBuf[] = "/tmp/mbus-gwread-XXXXXX";
  if (!mkdtemp(dirBuf))
    return;
  const std::string dir = dirBuf, link = dir + "/ttyMBUS";
  std::ofstream(dir + "/meter.bus") << "[slave]\nprimary = 1\n"
                                       "data = 78 56 34 12 A7 32 01 04 2A 00 00 00\n"
                                       "       04 06 10 27 00 00   02 5B 4B 00   01 FD 17 00\n";
  const std::string busFile = dir + "/meter.bus";
  std::vector<char *> argv = {const_cast<char *>(sim.c_str()), const_cast<char *>("--link"),
                              const_cast<char *>(link.c_str()), const_cast<char *>(busFile.c_str()),
                              nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t simPid = 0;
  if (posix_spawn(&simPid, sim.c_str(), &fa, nullptr, argv.data(), environ) != 0)
    return;
  posix_spawn_file_actions_destroy(&fa);
  for (int i = 0; i < 200 && !std::filesystem::exists(link); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  auto series = [&](const std::string &what, const std::string &com) {
    std::vector<double> ms;
    int failed = 0;
    for (int i = 0; i < rounds; ++i) {
      const double t = runTimed({read, "COM1=" + com, "Protokoll=0", "Tries=1", "1"}, dir);
      if (t < 0)
        ++failed;
      else
        ms.push_back(t);
    }
    std::printf("%-30s %10.2f %10.2f %10.2f %8d\n", what.c_str(), percentile(ms, 0.5),
                percentile(ms, 0.1), percentile(ms, 0.9), failed);
    std::fflush(stdout);
    return percentile(ms, 0.5);
  };
  std::printf("\nOne mbus-read process per read (ms)\n\n%-30s %10s %10s %10s %8s\n", "port",
              "median", "p10", "p90", "failed");
  const double local = series("mbus-sim pty", link);
  if (!mbus::testing::ser2netProgram().empty()) {
    char real[4096] = {};
    const ssize_t n = readlink(link.c_str(), real, sizeof real - 1);
    mbus::testing::Ser2netProcess gateway(n > 0 ? std::string(real, size_t(n)) : link, dir, false);
    if (gateway.running()) {
      const double net = series("mbus-sim via ser2net raw", gateway.url());
      std::printf("%-30s %10.2f\n", "difference of the medians", net - local);
    }
    gateway.stop();
  }
  kill(simPid, SIGTERM);
  waitpid(simPid, nullptr, 0);
  std::filesystem::remove_all(dir);
}

} // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  int master = -1, slaveFd = -1;
  char name[256] = {};
  if (openpty(&master, &slaveFd, name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  std::atomic<bool> stop{false};
  std::thread slave(slaveLoop, master, std::ref(stop));

  std::printf("Answer time through ser2net, %d rounds per figure (ms)\n\n", rounds);
  std::printf("%-30s %6s %10s %10s %12s %10s\n", "port", "baud", "1st byte", "p90", "exchange",
              "p90");
  measureReplies(name, rounds);
  stop = true;
  slave.join();
  close(slaveFd);
  close(master);
  measureProcesses(rounds);
  return 0;
}
