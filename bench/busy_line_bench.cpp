// Whole answers on a busy machine: the program's link layer reads a meter of
// mbus-sim over and over with one try per readout, while twice as many busy
// loops as the machine has cores compete for the processors. It prints, for
// each kind of line, how many answers arrived whole. Run:
//   build/bench/busy_line_bench [readouts] [busy loops]
// (defaults: 100 readouts, 2 x cores loops; MBUS_BENCH_VERBOSE=1 names every
// readout that failed). Not a test: the figures go into docs/benchmarks.md.
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/config.h"
#include "common/keys.h"
#include "common/text_output.h"
#include "link/line_timing.h"
#include "link/link_state.h"
#include "link/posix_serial_device.h"
#include "link/serial_port.h"
#include "link/transactions.h"

using namespace mbus;

namespace {

// LineTiming takes a key source; this one never reports a key, so nobody has to sit at the
// keyboard during a run.
struct NoKeys : KeySource {
  bool keyPressed() override { return false; }
  uint16_t readKey() override { return 0; }
};

// The baud rate serves both ends, the simulated meter and the port. busOptions goes only into the
// simulator's bus file, lineLatencyMs and lineFifo only into the reader's Config.
struct Line {
  const char *name;
  const char *busOptions;
  uint32_t baud;
  uint16_t lineLatencyMs;
  uint8_t lineFifo = 0;
};

// A heat meter's answer of 41 bytes.
const char kMeter[] = "\n[slave]\nprimary = 1\nbaud = %u\n"
                      "data = 78 56 34 12 A7 32 01 04 2A 00 00 00\n"
                      "       04 06 10 27 00 00  04 13 A0 86 01 00  02 5B 4B 00  02 5F 2D 00\n";
// The data lines of kMeter hold 12 + 20 = 32 bytes; C, A and CI make 35, and the four start bytes,
// checksum and stop byte make 41. Change it together with kMeter, or no readout counts as whole.
constexpr int kAnswerBytes = 41;

pid_t spawn(const std::vector<std::string> &args) {
  // Text still buffered at the fork would be in the child's copy too, and its freopen would write
  // it out a second time.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char *> argv;
    for (const auto &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    freopen("/dev/null", "w", stdout);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit skips the exit handlers and stream flushes inherited
    // from the parent.
    _exit(127);
  }
  return pid;
}

int wholeReadouts(const Line &l, const std::string &dir, int readouts) {
  char bus[512];
  std::snprintf(bus, sizeof bus, kMeter, l.baud);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // simulator starts.
  std::ofstream(dir + "/line.bus") << l.busOptions << bus;
  const std::string link = dir + "/ttyMBUS";
  // A link left by the previous line would end the wait below before the new simulator is ready.
  std::filesystem::remove(link);
  pid_t sim = spawn({MBUS_PROGRAM_DIR "/mbus-sim", "--link", link, dir + "/line.bus"});
  // Waits at most 200 x 10 ms = 2 s for the link to appear.
  for (int i = 0; i < 200 && !std::filesystem::exists(link); ++i)
    usleep(10000);

  Config config;
  config.comDevice[1] = link;
  // With a single try, a spoilt answer shows up in the count instead of being hidden by a repeat.
  config.Tries = 1;
  config.LineLatency = l.lineLatencyMs;
  config.LineFifo = l.lineFifo;
  LinkState state;
  state.triesInForce = 1;
  SystemClock clock;
  NoKeys keys;
  StringOutput out;
  SerialPort port(posixSerialDevices(config), config);
  int whole = 0;
  if (port.openPort(1, l.baud, 'E', 8, 1)) {
    LineTiming line(config, state, port, clock, keys, out);
    line.setBaudRate(l.baud);
    Link lk{config, state, line, clock, out};
    for (int i = 0; i < readouts; ++i) {
      const AnswerKind kind = requestUd2(lk, 1);
      // Whole means the right kind of answer, no frame errors and the exact length, all three
      // together.
      if (kind == AnswerKind::RSP_UD && state.frameErrors == 0 &&
          state.rxTelegram.length == kAnswerBytes)
        ++whole;
      else if (std::getenv("MBUS_BENCH_VERBOSE"))
        std::fprintf(stderr, "  readout %d: %s, %d bytes\n", i, answerText(state, kind).c_str(),
                     state.rxTelegram.length);
    }
    port.closePort();
  } else {
    std::fprintf(stderr, "%s\n", port.lastError().c_str());
  }
  kill(sim, SIGTERM);
  // Waiting for the exit keeps two simulators from sharing the same link path.
  waitpid(sim, nullptr, 0);
  return whole;
}

} // namespace

int main(int argc, char **argv) {
  const int readouts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // Counts the cores this process may run on, which can be fewer than the machine has. The
  // fallback may report 0, hence the minimum of 1.
  const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                        ? std::max(1, CPU_COUNT(&allowed))
                        : int(std::max(1u, std::thread::hardware_concurrency()));
  // With 4 cores the default is 8 loops; an argument of 0 measures without added load.
  const int loops = argc > 2 ? std::max(0, std::atoi(argv[2])) : 2 * cores;
  char tmpl[] = "/tmp/mbus-busy-line-XXXXXX";
  if (!mkdtemp(tmpl))
    return 1;
  const std::string dir = tmpl;

  std::vector<pid_t> busy;
  std::fflush(stdout);
  for (int i = 0; i < loops; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      // volatile keeps the compiler from dropping the endless loop.
      volatile unsigned long n = 0;
      for (;;)
        n = n + 1;
    }
    busy.push_back(pid);
  }
  std::printf("%d readouts with one try each, %d busy loops on %d cores\n\n", readouts, loops,
              cores);
  std::printf("%-40s %6s %8s\n", "line", "baud", "whole");
  const Line lines[] = {
      {"plain line", "", 9600, 0},
      {"echoing converter", "echo = yes\n", 38400, 0},
      {"USB adapter, 16 ms latency timer", "latency = 16\n", 2400, 0},
      {"the same, LineLatency=16", "latency = 16\n", 9600, 16},
      {"adapter that drains early", "drain = early\n", 2400, 0},
      {"16550 FIFO trigger 8, LineFifo=8", "fifo = 8\n", 2400, 0, 8},
      {"the same", "fifo = 8\n", 38400, 0, 8},
  };
  for (const auto &l : lines) {
    const int whole = wholeReadouts(l, dir, readouts);
    std::printf("%-40s %6u %4d/%d\n", l.name, l.baud, whole, readouts);
    std::fflush(stdout);
  }
  // The loops never end by themselves. All are killed before the first wait, so none keeps running
  // meanwhile.
  for (pid_t pid : busy)
    kill(pid, SIGKILL);
  for (pid_t pid : busy)
    waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dir);
  return 0;
}
