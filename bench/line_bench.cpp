// Line timing on a pseudo-terminal, against the real monotonic clock:
//  - the answer time-out (no slave) at 2400 and 38400 Bd against the table,
//  - the end-of-telegram delay (45 quiet bit times and one character after
//    the last byte),
//  - the CPU time the process spends over 50 time-outs in a row.
// A thread on the master side of the pty plays the slave. Run:
//   build/bench/line_bench [rounds]     (default 20 rounds per figure)
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/clock.h"
#include "common/text_output.h"
#include "link/frames.h"
#include "link/line_timing.h"
#include "link/posix_serial_device.h"

namespace {

using namespace mbus;

class NoKeys : public KeySource {
public:
  bool keyPressed() override { return false; }
  uint16_t readKey() override { return 0; }
};

int64_t cpuMicros() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000LL + ru.ru_utime.tv_usec +
         ru.ru_stime.tv_usec;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double maxAbs(const std::vector<double> &v) {
  double m = 0;
  for (double x : v)
    m = std::max(m, x < 0 ? -x : x);
  return m;
}

// The slave side: answers each 5-byte request after a pause with 5 bytes
// and records when it wrote them.
struct Slave {
  int master = -1;
  std::atomic<bool> answer{false};
  std::atomic<int64_t> delayMicros{10000};
  std::atomic<bool> stop{false};
  std::atomic<int64_t> lastWrite{0};
  std::thread thread;
  SystemClock clock;

  void start() {
    thread = std::thread([this] {
      std::vector<uint8_t> pending;
      while (!stop) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
          continue;
        uint8_t buf[256];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
          continue;
        pending.insert(pending.end(), buf, buf + n);
        while (pending.size() >= 5) {
          pending.erase(pending.begin(), pending.begin() + 5);
          if (!answer)
            continue;
          clock.sleepFor(delayMicros);
          const uint8_t reply[] = {0x68, 0x03, 0x03, 0x68, 0x08};
          if (write(master, reply, sizeof reply) == static_cast<ssize_t>(sizeof reply))
            lastWrite = clock.nowMicros();
        }
      }
    });
  }
  void finish() {
    stop = true;
    thread.join();
  }
};

} // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  int master = -1, slaveFd = -1;
  char name[256] = {};
  if (openpty(&master, &slaveFd, name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  close(slaveFd);

  Config config;
  config.comDevice[1] = name;
  LinkState state;
  StringOutput out;
  NoKeys keys;
  SystemClock clock;
  SerialPort port(posixSerialDevices(config), config);
  LineTiming timing(config, state, port, clock, keys, out);
  if (!port.openPort(1, 2400, 'E', 8, 1)) {
    std::fprintf(stderr, "%s\n", port.lastError().c_str());
    return 1;
  }
  buildShortFrame(state.txTelegram, 0x7B, 5);

  Slave slave;
  slave.master = master;
  slave.start();
  bool userBreak = false;

  std::printf("Line timing on %s, %d rounds per figure\n\n", name, rounds);
  std::printf("%-28s %6s %12s %12s %12s\n", "figure", "baud", "expected ms", "median err",
              "max err");
  for (uint32_t baud : {2400u, 38400u}) {
    timing.setBaudRate(baud);
    // Answer time-out: from the start of the request to the return, less
    // the request's time on the wire (the pty takes it at once, so the
    // receiver counts it) and the 3 bit times of turnaround.
    slave.answer = false;
    std::vector<double> err;
    double expected = receiveTiming(baud).answerMs;
    double turnaround = ticksToMicros(timing.turnaroundTicks() + 1) / 1000.0;
    double wire = timing.wireMicros(state.txTelegram.length) / 1000.0;
    for (int i = 0; i < rounds; ++i) {
      int64_t t0 = clock.nowMicros();
      timing.exchange(userBreak);
      double ms = (clock.nowMicros() - t0) / 1000.0 - turnaround - wire;
      err.push_back(ms - expected);
    }
    std::printf("%-28s %6u %12.3f %9.3f ms %9.3f ms\n", "answer time-out", baud, expected,
                median(err), maxAbs(err));

    // End of telegram: from the slave's last byte to the return. The slave
    // answers after half the answer time.
    slave.answer = true;
    slave.delayMicros = receiveTiming(baud).answerMs * 500;
    err.clear();
    double eot = timing.telegramEndMicros() / 1000.0;
    for (int i = 0; i < rounds; ++i) {
      timing.exchange(userBreak);
      int64_t end = clock.nowMicros();
      if (state.rxTelegram.length != 5) {
        std::fprintf(stderr, "answer not collected (%d bytes)\n", state.rxTelegram.length);
        continue;
      }
      err.push_back((end - slave.lastWrite) / 1000.0 - eot);
      clock.sleepFor(20000);
    }
    std::printf("%-28s %6u %12.3f %9.3f ms %9.3f ms\n", "end of telegram (45+11 bits)", baud, eot,
                median(err), maxAbs(err));
  }

  // CPU time over 50 time-outs in a row: the waits must sleep. The slave
  // thread is stopped first, so that only the master is measured.
  slave.finish();
  for (uint32_t baud : {2400u, 38400u}) {
    timing.setBaudRate(baud);
    int64_t c0 = cpuMicros(), t0 = clock.nowMicros();
    for (int i = 0; i < 50; ++i)
      timing.exchange(userBreak);
    int64_t cpu = cpuMicros() - c0, wall = clock.nowMicros() - t0;
    std::printf("%-28s %6u %9.1f ms elapsed, %7.1f ms CPU = %.3f %%\n", "CPU over 50 time-outs",
                baud, wall / 1000.0, cpu / 1000.0, 100.0 * cpu / wall);
  }
  port.closePort();
  close(master);
  return 0;
}
