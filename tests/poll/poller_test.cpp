// The poller's scheduling: one bus on the virtual clock (intervals, overruns,
// the pauses between tries to open a lost port), and buses on threads of
// their own, where one that hangs does not hold up the other.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "poll/poller.h"
#include "support/virtual_clock.h"

namespace mbus {
namespace {

using testing::VirtualClock;

// A bus line on the virtual clock: each read takes the meter's time and
// gives a clean readout with one record; open() fails while opensToFail
// says so.
struct FakeBus {
  VirtualClock *clock = nullptr;
  std::map<std::string, int64_t> readMicros; // per meter; default 100 ms
  int opensToFail = 0;
  std::vector<int64_t> opens;                         // times of the tries to open
  std::vector<std::pair<std::string, int64_t>> reads; // meter, start time
  std::function<MeterRead(const MeterEntry &)> answer;
};

class FakeLine : public BusLine {
public:
  explicit FakeLine(FakeBus &bus) : bus_(bus) {}
  bool open(std::string &why) override {
    bus_.opens.push_back(bus_.clock->nowMicros());
    if (bus_.opensToFail > 0) {
      --bus_.opensToFail;
      why = "tcp://gw:1: Connection refused";
      return false;
    }
    return true;
  }
  MeterRead read(const MeterEntry &m) override {
    bus_.reads.emplace_back(m.name, bus_.clock->nowMicros());
    auto it = bus_.readMicros.find(m.name);
    bus_.clock->sleepFor(it == bus_.readMicros.end() ? 100'000 : it->second);
    if (bus_.answer)
      return bus_.answer(m);
    MeterRead r;
    r.clean = true;
    r.readout = *parseJson(R"({"address":"1","records":[{"key":"0406","number":5}],"errors":[]})");
    r.answerMicros = 20'000;
    return r;
  }
  void close() override {}

private:
  FakeBus &bus_;
};

// Waits on the virtual clock; stops at stopAt.
class VirtualPause : public Pause {
public:
  VirtualPause(VirtualClock &clock, int64_t stopAt) : clock_(clock), stopAt_(stopAt) {}
  bool until(int64_t deadline) override {
    if (deadline >= stopAt_) {
      clock_.advanceTo(std::max(stopAt_, clock_.nowMicros()));
      stopped_ = true;
      return false;
    }
    clock_.sleepUntil(deadline);
    return true;
  }
  bool stopping() const override { return stopped_ || clock_.nowMicros() >= stopAt_; }

private:
  VirtualClock &clock_;
  int64_t stopAt_;
  bool stopped_ = false;
};

struct Collect : Output {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Reading> readings;
  std::vector<std::string> statusOf;
  void reading(const Reading &r) override {
    std::lock_guard<std::mutex> g(lock);
    readings.push_back(r);
    changed.notify_all();
  }
  void busStatus(const std::string &bus, const JsonNode &) override {
    std::lock_guard<std::mutex> g(lock);
    statusOf.push_back(bus);
  }
  size_t countOf(const std::string &bus) {
    std::lock_guard<std::mutex> g(lock);
    size_t n = 0;
    for (const auto &r : readings)
      n += r.bus == bus;
    return n;
  }
  bool waitFor(const std::function<bool()> &done, int seconds = 20) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::seconds(seconds), [&] {
      g.unlock();
      const bool d = done();
      g.lock();
      return d;
    });
  }
};

MeterList listOf(const std::string &text) {
  std::istringstream in(text);
  MeterList list;
  auto err = parseMeterList(in, "test.list", list);
  EXPECT_FALSE(err) << *err;
  return list;
}

constexpr int64_t kS = 1'000'000;

class OneBus : public ::testing::Test {
protected:
  void run(const std::string &listText, int64_t forMicros) {
    list = listOf(listText);
    health.follow(list);
    fake.clock = &clock;
    start = clock.nowMicros();
    BusWorker worker(
        list.buses[0], [this](const BusEntry &) { return std::make_unique<FakeLine>(fake); }, clock,
        [this] { return clock.nowMicros() / 1000; }, health, out,
        [this](const std::string &line) { reports.push_back(line); });
    VirtualPause pause(clock, start + forMicros);
    worker.run(pause);
  }
  std::vector<int64_t> startsOf(const std::string &meter) {
    std::vector<int64_t> t;
    for (const auto &[name, at] : fake.reads)
      if (name == meter)
        t.push_back((at - start) / 1000);
    return t;
  }
  VirtualClock clock;
  int64_t start = 0;
  MeterList list;
  FakeBus fake;
  Health health;
  Collect out;
  std::vector<std::string> reports;
};

TEST_F(OneBus, MetersAreReadOneAfterAnotherEachAtItsIntervalWithoutDrift) {
  fake.readMicros = {{"a", 1 * kS}, {"b", 2 * kS}};
  run("[bus b1]\nport=/dev/null\n[meter a]\naddress=1\ninterval=10s\n"
      "[meter b]\naddress=2\ninterval=30s\n",
      65 * kS);
  EXPECT_EQ(startsOf("a"), (std::vector<int64_t>{0, 10000, 20000, 30000, 40000, 50000, 60000}));
  // b waits for a at each of its turns, never beside it.
  EXPECT_EQ(startsOf("b"), (std::vector<int64_t>{1000, 31000, 61000}));
  EXPECT_TRUE(reports.empty());
  ASSERT_EQ(out.readings.size(), 10u);
  EXPECT_EQ(out.readings.back().meter, "b");
  EXPECT_EQ(out.readings.back().seq, 3u);
  EXPECT_TRUE(out.readings.back().clean);
  const MeterHealth h = health.bus("b1").meters[1].second;
  EXPECT_EQ(h.readings, 3u);
  EXPECT_EQ(h.consecutiveFailures, 0u);
  EXPECT_EQ(h.answerMicros, 20'000);
  EXPECT_EQ(h.readMicros, 2 * kS);
  EXPECT_EQ(out.statusOf.size(), 7u); // one status per round
}

TEST_F(OneBus, AnOverrunIsReportedAndTheScheduleKeepsItsSlots) {
  fake.readMicros = {{"a", 5 * kS}};
  run("[bus b1]\nport=/dev/null\n[meter a]\naddress=1\ninterval=2s\n", 16 * kS);
  // Due at 0, 2, 4, ...: read at 0, then at 5 (the slot of 2 is 3 s late, so
  // that of 4 is left out), at 10 and at 15.
  EXPECT_EQ(startsOf("a"), (std::vector<int64_t>{0, 5000, 10000, 15000}));
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0], "bus b1: meter a overran its interval of 2.0 s: read 3.0 s late, "
                        "1 reading(s) left out");
  EXPECT_EQ(health.bus("b1").meters[0].second.overruns, 3u);
}

TEST_F(OneBus, ALostPortIsOpenedAgainWithGrowingPausesAndEveryFailureShows) {
  fake.opensToFail = 3;
  int reads = 0;
  fake.answer = [&reads](const MeterEntry &) {
    MeterRead r;
    r.readout = *parseJson(R"({"address":"1","records":[],"errors":[]})");
    r.clean = ++reads != 2;
    if (reads == 2) {
      r.portDown = "tcp://gw:1: connection lost";
      r.readout = *parseJson(
          R"({"address":"1","errors":[{"type":"port","text":"tcp://gw:1: connection lost"}]})");
    }
    return r;
  };
  run("[bus b1]\nport=tcp://gw:1\n[meter a]\naddress=1\ninterval=1s\n", 12 * kS + 1);
  std::vector<int64_t> opens;
  for (int64_t t : fake.opens)
    opens.push_back((t - start) / 1000);
  // Pauses of 1, 2 and 4 s; open at 7 s; lost in the read at 8 s, and not
  // tried before 1 s has passed: the reading due at 9 s fails at once.
  EXPECT_EQ(opens, (std::vector<int64_t>{0, 1000, 3000, 7000, 10000}));
  ASSERT_EQ(out.readings.size(), 13u);
  EXPECT_FALSE(out.readings[0].clean);
  EXPECT_EQ(out.readings[0].error, "port down: tcp://gw:1: Connection refused");
  EXPECT_EQ(out.readings[2].error, "port down: tcp://gw:1: Connection refused");
  EXPECT_TRUE(out.readings[7].clean); // at 7 s
  EXPECT_FALSE(out.readings[8].clean);
  EXPECT_EQ(out.readings[8].error, "tcp://gw:1: connection lost");
  EXPECT_EQ(out.readings[9].error, "port down: tcp://gw:1: connection lost");
  EXPECT_TRUE(out.readings[10].clean);
  for (size_t i = 0; i < out.readings.size(); ++i)
    EXPECT_EQ(out.readings[i].seq, i + 1);
  const BusHealth b = health.bus("b1");
  EXPECT_EQ(b.connects, 2u);
  EXPECT_EQ(b.losses, 1u);
  EXPECT_EQ(b.meters[0].second.failures, 9u);
  EXPECT_EQ(b.meters[0].second.consecutiveFailures, 0u); // the last reads were clean
  EXPECT_NE(std::find(reports.begin(), reports.end(),
                      "bus b1: tcp://gw:1: Connection refused; next try in 4.0 s"),
            reports.end());
  EXPECT_NE(std::find(reports.begin(), reports.end(), "bus b1: tcp://gw:1 is open again"),
            reports.end());
}

TEST_F(OneBus, TheRecordsOfTheListAreTheOnesPassedOn) {
  fake.answer = [](const MeterEntry &) {
    MeterRead r;
    r.clean = true;
    r.readout = *parseJson(R"({"records":[{"key":"0406","number":1},{"key":"0413","number":2},)"
                           R"({"key":"02FD1700","number":null}],"errors":[]})");
    return r;
  };
  run("[bus b1]\nport=/dev/null\n[meter a]\naddress=1\nrecords = 0413, 02fd1700\n", 1);
  ASSERT_EQ(out.readings.size(), 1u);
  EXPECT_EQ(out.readings[0].readout.find("records")->dump(),
            R"([{"key":"0413","number":2},{"key":"02FD1700","number":null}])");
}

// --- Threads: each bus on its own ---

// A line on the real clock whose reads of one bus hang until released.
struct Gate {
  std::mutex lock;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  void pass() {
    std::unique_lock<std::mutex> g(lock);
    ++waiting;
    cv.notify_all();
    cv.wait(g, [this] { return open; });
  }
  void release() {
    std::lock_guard<std::mutex> g(lock);
    open = true;
    cv.notify_all();
  }
  bool waitForWaiter() {
    std::unique_lock<std::mutex> g(lock);
    return cv.wait_for(g, std::chrono::seconds(20), [this] { return waiting > 0; });
  }
};

class GatedLine : public BusLine {
public:
  GatedLine(Gate *gate) : gate_(gate) {}
  bool open(std::string &) override { return true; }
  MeterRead read(const MeterEntry &) override {
    if (gate_)
      gate_->pass();
    MeterRead r;
    r.clean = true;
    r.readout = JsonNode::object();
    return r;
  }
  void close() override {}

private:
  Gate *gate_;
};

TEST(Poller, AHangingBusHoldsUpNeitherTheOtherBusNorTheEnd) {
  SystemClock clock;
  Health health;
  Collect out;
  Gate gate;
  Poller poller(
      [&gate](const BusEntry &b) {
        return std::make_unique<GatedLine>(b.name == "hanging" ? &gate : nullptr);
      },
      clock, systemWallMillis, health, out, [](const std::string &) {});
  poller.start(listOf("[bus hanging]\nport=tcp://gw:1\n[meter h]\naddress=1\ninterval=50ms\n"
                      "[bus fast]\nport=/dev/null\n[meter f]\naddress=1\ninterval=50ms\n"));
  ASSERT_TRUE(gate.waitForWaiter());
  // While the hanging bus waits in its first read, the other goes on.
  EXPECT_TRUE(out.waitFor([&] { return out.countOf("fast") >= 5; }));
  EXPECT_EQ(out.countOf("hanging"), 0u);
  // Stopping lets the hanging read end and keeps its reading, then nothing
  // more is read.
  poller.requestStop();
  gate.release();
  poller.stop();
  EXPECT_EQ(out.countOf("hanging"), 1u);
  const size_t fast = out.countOf("fast");
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(out.countOf("fast"), fast);
}

TEST(Poller, AReloadKeepsTheSequenceOfMetersThatStay) {
  SystemClock clock;
  Health health;
  Collect out;
  Poller poller([](const BusEntry &) { return std::make_unique<GatedLine>(nullptr); }, clock,
                systemWallMillis, health, out, [](const std::string &) {});
  poller.start(listOf("[bus b]\nport=/dev/null\n[meter m]\naddress=1\ninterval=1h\n"));
  ASSERT_TRUE(out.waitFor([&] { return out.countOf("b") >= 1; }));
  poller.stop();
  poller.start(listOf("[bus b]\nport=/dev/null\n[meter m]\naddress=1\ninterval=1h\n"
                      "[meter n]\naddress=2\ninterval=1h\n"));
  ASSERT_TRUE(out.waitFor([&] { return out.countOf("b") >= 3; }));
  poller.stop();
  std::lock_guard<std::mutex> g(out.lock);
  ASSERT_EQ(out.readings.size(), 3u);
  EXPECT_EQ(out.readings[1].meter, "m");
  EXPECT_EQ(out.readings[1].seq, 2u);
  EXPECT_EQ(out.readings[2].meter, "n");
  EXPECT_EQ(out.readings[2].seq, 1u);
}

} // namespace
} // namespace mbus
