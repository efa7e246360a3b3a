// The searches' cost. On the in-process bus (virtual clock): how many
// selection telegrams and how much bus time the wildcard search needs for a
// bus of N slaves with random identification numbers. On mbus-sim (real
// clock, pseudo-terminal): the wall time of a primary scan of 250 empty
// addresses at 2400 Bd against its floor, and the process CPU time meanwhile.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/layout.h"
#include "app/session.h"
#include "common/clock.h"
#include "common/hex.h"
#include "link/line_timing.h"
#include "link/posix_serial_device.h"
#include "link/serial_port.h"
#include "link/transactions.h"
#include "netmgmt/primary_scan.h"
#include "netmgmt/wildcard_search.h"
#include "sim/sim_bus.h"
#include "support/virtual_clock.h"
#include "ui/headless.h"
// The fake line is part of the test support library, which is built on
// GoogleTest; the benchmark takes its one source file directly.
#include "support/fake_line.cpp"

extern char **environ;

namespace mbus {
namespace {

class NoKeys : public KeySource {
public:
  bool keyPressed() override { return false; }
  uint16_t readKey() override { return 0; }
};

// The simulated slaves as the far side of the fake line.
class BusPeer : public testing::LinePeer {
public:
  explicit BusPeer(sim::BusDescription desc) : bus_(std::move(desc)) {}
  void masterByte(int64_t t, uint8_t value, const LineSettings &settings,
                  testing::LineSink &sink) override {
    for (const auto &b : bus_.masterByte(t, value, settings.baud))
      sink.slaveByte(b.tMicros, b.value);
  }
  void deviceOpened(bool) override { bus_.resetLine(); }

private:
  sim::SimBus bus_;
};

// n variable-structure slaves at primary addresses 1..n with distinct random
// identification numbers (8 BCD digits), one record each.
sim::BusDescription randomBus(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> digit(0, 9);
  std::set<uint32_t> ids;
  sim::BusDescription desc;
  while (static_cast<int>(ids.size()) < n) {
    uint32_t id = 0;
    for (int k = 0; k < 8; ++k)
      id = id << 4 | static_cast<uint32_t>(digit(rng));
    if (!ids.insert(id).second)
      continue;
    sim::SlaveDescription s;
    s.primary = static_cast<uint8_t>(ids.size());
    s.ci = 0x72;
    std::vector<uint8_t> data = {uint8_t(id),
                                 uint8_t(id >> 8),
                                 uint8_t(id >> 16),
                                 uint8_t(id >> 24),
                                 0x24,
                                 0x40,
                                 0x01,
                                 0x07,
                                 0x00,
                                 0x00,
                                 0x00,
                                 0x00,
                                 0x0C,
                                 0x13,
                                 0x78,
                                 0x56,
                                 0x34,
                                 0x12};
    s.telegrams.push_back(data);
    desc.slaves.push_back(s);
  }
  return desc;
}

// A whole session on the headless screen.
struct Rig {
  using Devices = std::function<SerialPort::DeviceFactory(const Config &)>;
  Rig(Clock &clock, const Devices &devices)
      : port(devices(config), config),
        timing(config, state, port, clock, keys, headless.console), link{config, state, timing,
                                                                         clock, headless.console},
        session{config, state,  link,   timing,   headless.ui, headless.console,
                clock,  slaves, select, userData, menus} {}
  Config config;
  NoKeys keys;
  HeadlessUi headless{keys};
  LinkState state;
  SerialPort port;
  LineTiming timing;
  Link link;
  SlaveTable slaves;
  SelectState select;
  UserDataState userData;
  AppMenus menus;
  Session session;

  bool open() {
    config.Protokoll = false;
    headless.console.window(kOutLeft, 4, kOutRight, kOutBottom);
    if (!port.openPort(1, 2400, 'E', 8, 1))
      return false;
    timing.setBaudRate(2400);
    state.triesInForce = 1;
    return true;
  }
};

void BM_WildcardSearch(benchmark::State &st) {
  const int n = static_cast<int>(st.range(0));
  double selections = 0, busSeconds = 0, found = 0;
  for (auto _ : st) {
    testing::VirtualClock clock;
    testing::FakeLine line(clock);
    BusPeer peer(randomBus(n, 1234));
    line.attach(&peer);
    Rig rig(clock, [&](const Config &) { return line.factory(); });
    rig.config.SelMode2 = false;
    rig.config.SelDylfinE = false;
    if (!rig.open()) {
      st.SkipWithError("fake line did not open");
      return;
    }
    line.clearSent();
    const int64_t t0 = clock.nowMicros();
    wildcardSearchAtRate(rig.session, 2400);
    busSeconds = static_cast<double>(clock.nowMicros() - t0) / 1e6;
    const auto sent = line.sentValues();
    selections = 0;
    for (size_t i = 0; i + 6 < sent.size(); ++i)
      if (sent[i] == 0x68 && sent[i + 3] == 0x68 && sent[i + 5] == 253 && sent[i + 6] == 0x52)
        ++selections;
    found = static_cast<double>(rig.slaves.secondaryVariable.count());
    line.attach(nullptr);
  }
  st.counters["selections"] = selections;
  st.counters["bus_s"] = busSeconds;
  st.counters["found"] = found;
}
BENCHMARK(BM_WildcardSearch)->Arg(1)->Arg(10)->Arg(50)->Arg(250)->Unit(benchmark::kMillisecond);

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// mbus-sim with a bus of no slaves on a pseudo-terminal in a scratch
// directory; the scan runs against it in real time.
void BM_PrimaryScanOnSim(benchmark::State &st) {
  const std::string sim = MBUS_PROGRAM_DIR "/mbus-sim";
  if (access(sim.c_str(), X_OK) != 0) {
    st.SkipWithError("mbus-sim not built");
    return;
  }
  const auto dir =
      std::filesystem::temp_directory_path() / ("mbus-scan-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string busFile = (dir / "empty.bus").string(), link = (dir / "ttyMBUS").string();
  std::FILE *f = std::fopen(busFile.c_str(), "w");
  std::fputs("# no slaves\n", f);
  std::fclose(f);
  const std::string out = (dir / "sim.out").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char *argv[] = {const_cast<char *>(sim.c_str()), const_cast<char *>("--link"),
                  const_cast<char *>(link.c_str()), const_cast<char *>(busFile.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, sim.c_str(), &fa, nullptr, argv, environ) != 0) {
    st.SkipWithError("mbus-sim did not start");
    return;
  }
  posix_spawn_file_actions_destroy(&fa);
  for (int i = 0; i < 200 && !std::filesystem::exists(link); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  double wall = 0, cpu = 0;
  for (auto _ : st) {
    SystemClock clock;
    Rig rig(clock, posixSerialDevices);
    rig.config.comDevice[1] = link;
    if (!rig.open()) {
      st.SkipWithError("the simulator's line did not open");
      break;
    }
    rig.config.SearchBegin = 1;
    rig.config.SearchEnd = 250;
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpuSeconds();
    primaryScan(rig.session, 2400);
    cpu = cpuSeconds() - c0;
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    st.SetIterationTime(wall);
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dir);

  // Per address: the request (5 characters of 11 bits), the answer time of
  // 330 bit times (138 ms) and the 20 ms pause; the scan's broadcast reset
  // at its start costs the same once more. A pseudo-terminal takes the
  // request at once (a UART would need its 23 ms on the line), so against
  // mbus-sim the floor is the answer time and the pause alone.
  const double request = 5 * 11 / 2400.0;
  const double lineFloor = 251 * (0.138 + 0.020 + request);
  const double ptyFloor = 251 * (0.138 + 0.020);
  st.counters["wall_s"] = wall;
  st.counters["line_floor_s"] = lineFloor;
  st.counters["pty_floor_s"] = ptyFloor;
  st.counters["over_pty_floor_pct"] = (wall / ptyFloor - 1) * 100;
  st.counters["cpu_pct"] = wall > 0 ? cpu / wall * 100 : 0;
}
BENCHMARK(BM_PrimaryScanOnSim)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace mbus

BENCHMARK_MAIN();
