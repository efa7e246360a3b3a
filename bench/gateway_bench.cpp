// The answer-time overhead of a network gateway: the same slave (a thread on
// the master side of a pseudo-terminal that answers each 5-byte request
// after 5 ms) reached over the local pty and through ser2net with RFC 2217 on
// 127.0.0.1. Figures: the time from the end of the request to the first
// byte of the answer (LinkState::answerDelayMicros), and one whole exchange
// (which over the network includes the end-of-telegram wait of the 50 ms
// network latency + 2 ms). Needs /usr/sbin/ser2net. Run:
//   build/bench/gateway_bench [rounds]     (default 50 per figure)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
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

namespace {

using namespace mbus;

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
      const uint8_t reply[] = {0x68, 0x03, 0x03, 0x68, 0x08};
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      (void)!write(master, reply, sizeof reply);
    }
  }
}

void measure(const char *what, const std::string &device, int rounds) {
  Config config;
  config.comDevice[1] = device;
  LinkState state;
  StringOutput out;
  NoKeys keys;
  SystemClock clock;
  SerialPort port(posixSerialDevices(config), config);
  LineTiming timing(config, state, port, clock, keys, out);
  if (!port.openPort(1, 2400, 'E', 8, 1)) {
    std::fprintf(stderr, "%s: %s\n", what, port.lastError().c_str());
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
      if (state.rxTelegram.length != 5 || state.answerDelayMicros < 0) {
        std::fprintf(stderr, "%s: answer not collected (%d bytes)\n", what,
                     state.rxTelegram.length);
        continue;
      }
      first.push_back(state.answerDelayMicros / 1000.0);
      whole.push_back((t1 - t0) / 1000.0);
    }
    std::printf("%-22s %6u %10.2f %10.2f %12.2f %10.2f\n", what, baud, percentile(first, 0.5),
                percentile(first, 0.9), percentile(whole, 0.5), percentile(whole, 0.9));
  }
  port.closePort();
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
  std::printf("%-22s %6s %10s %10s %12s %10s\n", "port", "baud", "1st byte", "p90", "exchange",
              "p90");
  measure("local pty", name, rounds);
  std::fflush(stdout); // ser2net is started by a fork
  char dir[] = "/tmp/mbus-gwbench-XXXXXX";
  if (!mkdtemp(dir) || mbus::testing::ser2netProgram().empty()) {
    std::fprintf(stderr, "ser2net is not installed\n");
  } else {
    mbus::testing::Ser2netProcess gateway(name, dir, true);
    if (!gateway.running())
      std::fprintf(stderr, "ser2net did not start: %s\n", gateway.output().c_str());
    else
      measure("ser2net rfc2217", gateway.url(), rounds);
    gateway.stop();
    std::string cleanup = std::string("rm -rf ") + dir;
    (void)!std::system(cleanup.c_str());
  }
  stop = true;
  slave.join();
  close(slaveFd);
  close(master);
  return 0;
}
