// The poller on many buses: BUSES mbus-sim processes (default 8), each a bus
// of METERS meters (default 250) at RATE Bd (default 9600), read once by the
// poller's real workers and link layer, first the slowest bus alone, then
// all buses side by side. Figures: the round of one bus alone, the round of
// all (until the last meter of the last bus), their ratio, the poller's CPU
// time (user + system) over the round of all, and its largest resident set.
// Run:
//   build/bench/poll_bench [BUSES [METERS [RATE]]]
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "poll/link_bus_line.h"
#include "poll/poller.h"

namespace {

using namespace mbus;
namespace fs = std::filesystem;

struct Sim {
  pid_t pid = -1;
  std::string link;
};

Sim startSim(const fs::path &dir, const fs::path &busFile) {
  Sim s;
  s.link = (dir / "ttyMBUS").string();
  const std::string program = std::string(MBUS_PROGRAM_DIR) + "/mbus-sim";
  s.pid = ::fork();
  if (s.pid == 0) {
    std::freopen((dir / "sim.out").c_str(), "w", stdout);
    std::freopen((dir / "sim.out").c_str(), "a", stderr);
    ::execl(program.c_str(), "mbus-sim", "--link", s.link.c_str(), busFile.c_str(),
            static_cast<char *>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 400 && !fs::exists(s.link); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return s;
}

// Notes when each bus has read every one of its meters once.
class RoundClock : public Output {
public:
  RoundClock(size_t meters) : meters_(meters) {}
  void reading(const Reading &r) override {
    std::lock_guard<std::mutex> g(lock_);
    if (!r.clean)
      ++failed_;
    if (++count_[r.bus] == meters_) {
      done_[r.bus] = std::chrono::steady_clock::now();
      changed_.notify_all();
    }
  }
  void waitFor(size_t buses) {
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait(g, [&] { return done_.size() >= buses; });
  }
  std::chrono::steady_clock::time_point last() {
    std::lock_guard<std::mutex> g(lock_);
    auto t = done_.begin()->second;
    for (auto &[bus, at] : done_)
      t = std::max(t, at);
    return t;
  }
  size_t failed() {
    std::lock_guard<std::mutex> g(lock_);
    return failed_;
  }

private:
  size_t meters_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, size_t> count_;
  std::map<std::string, std::chrono::steady_clock::time_point> done_;
  size_t failed_ = 0;
};

double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One round of the buses of list; seconds, and the CPU seconds it took.
std::pair<double, double> round(const MeterList &list, size_t meters, size_t &failed) {
  SystemClock clock;
  Health health;
  RoundClock rounds(meters);
  Poller poller(linkBusLines(), clock, systemWallMillis, health, rounds,
                [](const std::string &line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  const double cpu0 = cpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  poller.start(list);
  rounds.waitFor(list.buses.size());
  const double took = std::chrono::duration<double>(rounds.last() - t0).count();
  const double cpu = cpuSeconds() - cpu0;
  poller.stop();
  failed = rounds.failed();
  return {took, cpu};
}

} // namespace

int main(int argc, char **argv) {
  const size_t buses = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
  const size_t meters = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 250;
  const unsigned rate = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 9600;
  char tmpl[] = "/tmp/mbus-poll-bench-XXXXXX";
  if (!::mkdtemp(tmpl))
    return 1;
  const fs::path dir = tmpl;
  {
    std::ofstream bus(dir / "big.bus");
    for (size_t m = 1; m <= meters; ++m) {
      char id[16];
      std::snprintf(id, sizeof id, "%08zu", m);
      bus << "[slave]\nname = meter " << m << "\nprimary = " << m << "\nbaud = " << rate
          << "\ndata = " << id[6] << id[7] << " " << id[4] << id[5] << " " << id[2] << id[3] << " "
          << id[0] << id[1] << " AD 10 01 04 01 00 00 00"
          << " 04 06 39 30 00 00 04 14 47 94 03 00 02 5A F1 02 02 5E C4 01\n";
    }
  }
  std::vector<Sim> sims;
  MeterList all;
  for (size_t b = 0; b < buses; ++b) {
    const fs::path d = dir / ("bus" + std::to_string(b + 1));
    fs::create_directories(d);
    sims.push_back(startSim(d, dir / "big.bus"));
    BusEntry e;
    e.name = "bus" + std::to_string(b + 1);
    e.port = sims.back().link;
    e.rate = rate;
    for (size_t m = 1; m <= meters; ++m) {
      MeterEntry me;
      me.name = "m" + std::to_string(m);
      me.address = *parseMeterAddress(std::to_string(m), nullptr);
      me.intervalMicros = 3'600'000'000;
      e.meters.push_back(me);
    }
    all.buses.push_back(e);
  }
  // Alone: each bus in turn (the slowest one counts), so that no bus is
  // favoured by a warm cache.
  double alone = 0, aloneCpu = 0;
  size_t failed = 0, f = 0;
  for (size_t b = 0; b < std::min<size_t>(buses, 2); ++b) {
    MeterList one;
    one.buses.push_back(all.buses[b]);
    auto [t, cpu] = round(one, meters, f);
    failed += f;
    std::printf("bus %zu alone: %.2f s, CPU %.2f s\n", b + 1, t, cpu);
    if (t > alone) {
      alone = t;
      aloneCpu = cpu;
    }
  }
  auto [together, cpu] = round(all, meters, f);
  failed += f;
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  std::printf("%zu buses of %zu meters at %u Bd\n", buses, meters, rate);
  std::printf("slowest bus alone: %.2f s (CPU %.2f s)\n", alone, aloneCpu);
  std::printf("all side by side:  %.2f s (CPU %.2f s, %.1f %% of one core)\n", together, cpu,
              100.0 * cpu / together);
  std::printf("ratio: %.3f (goal: at most 1.05)\n", together / alone);
  std::printf("readings not clean: %zu\n", failed);
  std::printf("largest resident set: %ld KiB\n", u.ru_maxrss);
  for (auto &s : sims)
    if (s.pid > 0) {
      ::kill(s.pid, SIGTERM);
      ::waitpid(s.pid, nullptr, 0);
    }
  fs::remove_all(dir);
  return 0;
}
