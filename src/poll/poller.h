// The poller's scheduling: one worker per bus, each on a thread of its own,
// reads the meters of its bus one after another, each at its interval, and
// hands every reading to the outputs. Buses do not wait for each other: a
// hanging or lost gateway delays only its own bus, which opens its port
// again with a growing pause. The health of every bus and meter is kept for
// the status topic and SIGUSR1.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "poll/bus_line.h"
#include "poll/json_node.h"
#include "poll/meter_list.h"

namespace mbus {

// One reading as the outputs take it.
struct Reading {
  std::string bus;
  std::string meter;
  std::string address; // as the list gives it, with its rate
  // Grows by 1 with each reading of the meter (failed ones included), from
  // the health's sequence start, so a consumer can drop the duplicates that
  // MQTT's QoS 1 allows.
  uint64_t seq = 0;
  int64_t unixMillis = 0; // when the readout began
  bool clean = false;
  // The readout object with the records the list asks for; null when the
  // line was down and nothing was asked.
  JsonNode readout;
  std::string error; // why there is no readout, or ""
  int64_t readMicros = 0;
};

// The object of a reading in JSON Lines and on a meter's topic:
// {"time","bus","meter","address","seq","clean",("error"),"readout"}.
JsonNode readingJson(const Reading &r);
// "2026-12-25T22:50:00.123Z".
std::string isoTime(int64_t unixMillis);

// The readout with only the records whose key is in keys (all when empty).
JsonNode pickRecords(const JsonNode &readout, const std::vector<std::string> &keys);

class Output {
public:
  virtual ~Output() = default;
  // Called from the workers' threads, one reading at a time (the poller
  // serialises the calls).
  virtual void reading(const Reading &r) = 0;
  // A bus's health after each of its rounds.
  virtual void busStatus(const std::string &bus, const JsonNode &status) {
    (void)bus;
    (void)status;
  }
};

// Several outputs as one; the calls are serialised by a lock.
class Outputs : public Output {
public:
  void add(Output *o) { outputs_.push_back(o); }
  void reading(const Reading &r) override;
  void busStatus(const std::string &bus, const JsonNode &status) override;

private:
  std::mutex lock_;
  std::vector<Output *> outputs_;
};

struct MeterHealth {
  int64_t lastSuccessMillis = 0; // 0: never
  uint64_t consecutiveFailures = 0;
  int64_t answerMicros = -1; // the last answer time
  int64_t readMicros = 0;    // the time the last readout took
  uint64_t readings = 0;     // the last seq given
  uint64_t failures = 0;
  uint64_t overruns = 0;
  std::string lastError;
};

struct BusHealth {
  bool connected = false;
  std::string port;
  std::string lastError;
  uint64_t connects = 0;
  uint64_t losses = 0;
  int64_t roundMicros = 0; // the last round of due meters took this long
  std::vector<std::pair<std::string, MeterHealth>> meters; // in list order
};

// The health of every bus and meter, shared by the workers. It outlives a
// reload of the list, so sequence numbers and counters go on.
class Health {
public:
  // Makes the entries of the list's buses and meters; drops the others.
  void follow(const MeterList &list);
  // The first reading of each meter gets seq start + 1. mbus-poll starts
  // from the time of its start in milliseconds since 1970, so that seq grows
  // across restarts too (a meter is never read more than once a millisecond).
  void setSequenceStart(uint64_t start) { sequenceStart_ = start; }
  uint64_t sequenceStart() const { return sequenceStart_; }
  // Changes one meter's entry under the lock.
  void updateMeter(const std::string &bus, const std::string &meter,
                   const std::function<void(MeterHealth &)> &change);
  void updateBus(const std::string &bus, const std::function<void(BusHealth &)> &change);
  BusHealth bus(const std::string &bus) const;
  // {"bus","port","connected","lastError","connects","losses","roundMillis",
  //  "meters":[{"name","lastSuccess","consecutiveFailures","answerMillis",
  //  "readMillis","readings","failures","overruns","lastError"}]}
  JsonNode busJson(const std::string &bus) const;
  // The text SIGUSR1 prints: a line per bus, a line per meter.
  std::string text() const;

private:
  JsonNode busJsonLocked(const std::string &name, const BusHealth &b) const;
  mutable std::mutex lock_;
  std::vector<std::pair<std::string, BusHealth>> buses_;
  uint64_t sequenceStart_ = 0;
};

// A worker's wait: until the deadline, or false at once when the poller is
// to stop.
class Pause {
public:
  virtual ~Pause() = default;
  virtual bool until(int64_t deadlineMicros) = 0;
  virtual bool stopping() const = 0;
};

// The real pause, on the system clock; stop() wakes every waiter.
class StopSignal : public Pause {
public:
  explicit StopSignal(Clock &clock) : clock_(clock) {}
  bool until(int64_t deadlineMicros) override;
  bool stopping() const override { return stop_.load(); }
  void stop();
  void reset() { stop_ = false; }

private:
  Clock &clock_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::condition_variable wake_;
};

// Lines for the user: an overrun, a port lost or back (standard error).
using Reporter = std::function<void(const std::string &line)>;

// The pauses between tries to open a lost port: 1 s, doubled up to 60 s.
inline constexpr int64_t kFirstBackoffMicros = 1'000'000;
inline constexpr int64_t kMaxBackoffMicros = 60'000'000;

// One bus: its meters in list order, each due at its interval. A round reads
// the meters that are due, one after another. A meter whose reading starts
// a whole interval or more after it was due has overrun: that is reported,
// counted, and its next reading is the next one on its schedule (never a
// stretched interval).
class BusWorker {
public:
  BusWorker(BusEntry bus, BusLineFactory lines, Clock &clock, std::function<int64_t()> wallMillis,
            Health &health, Output &out, Reporter report);
  // Runs until pause says stop; a meter being read is read to its end.
  void run(Pause &pause);

private:
  void readMeter(size_t i, int64_t now);
  bool ensureOpen(int64_t now);

  BusEntry bus_;
  BusLineFactory lines_;
  Clock &clock_;
  std::function<int64_t()> wallMillis_;
  Health &health_;
  Output &out_;
  Reporter report_;
  std::unique_ptr<BusLine> line_;
  bool open_ = false;
  int64_t nextOpen_ = 0;
  int64_t backoff_ = kFirstBackoffMicros;
  std::vector<int64_t> due_;
};

// The workers of a list, one thread each.
class Poller {
public:
  Poller(BusLineFactory lines, Clock &clock, std::function<int64_t()> wallMillis, Health &health,
         Output &out, Reporter report);
  ~Poller() { stop(); }
  void start(const MeterList &list);
  // Asks every worker to end after the meter it reads (and returns at once).
  void requestStop() { signal_.stop(); }
  // Asks, and waits for them.
  void stop();

private:
  BusLineFactory lines_;
  Clock &clock_;
  std::function<int64_t()> wallMillis_;
  Health &health_;
  Output &out_;
  Reporter report_;
  StopSignal signal_;
  std::vector<std::thread> threads_;
};

// Milliseconds since 1970 on the system clock.
int64_t systemWallMillis();

} // namespace mbus
