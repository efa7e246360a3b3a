/*
 * Reads the meters of each bus on a thread per bus and passes the results on. Poller::start ends
 * the old workers, lets Health take over the new list and starts one BusWorker per bus. A worker
 * opens its line when a meter is due, reads the meter, books the result in Health, which also
 * yields the sequence number, and then hands the Reading to the Output. After a round with
 * readings it publishes the bus's health as JSON. The workers share Health and the StopSignal,
 * which lock for themselves, and one Output, for which Outputs supplies the lock.
 */
#include "poll/poller.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace mbus {

// The time is broken down in UTC, hence the Z: 1500 gives 1970-01-01T00:00:01.500Z.
std::string isoTime(int64_t unixMillis) {
  const std::time_t secs = static_cast<std::time_t>(unixMillis / 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(unixMillis % 1000));
  return buf;
}

int64_t systemWallMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

JsonNode pickRecords(const JsonNode &readout, const std::vector<std::string> &keys) {
  // With no keys nothing is filtered, and a readout that is not an object goes back as it came.
  if (keys.empty() || !readout.isObject())
    return readout;
  JsonNode picked = readout;
  if (JsonNode *records = picked.find("records"); records && records->isArray()) {
    auto &items = records->items();
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&keys](const JsonNode &rec) {
                                 // A record without a key can match none of the wanted ones, so it
                                 // is dropped too; the rest keep their order.
                                 const JsonNode *k = rec.find("key");
                                 return !k || std::find(keys.begin(), keys.end(), k->text()) ==
                                                  keys.end();
                               }),
                items.end());
  }
  return picked;
}

JsonNode readingJson(const Reading &r) {
  JsonNode o = JsonNode::object();
  o.set("time", JsonNode::string(isoTime(r.unixMillis)));
  o.set("bus", JsonNode::string(r.bus));
  o.set("meter", JsonNode::string(r.meter));
  o.set("address", JsonNode::string(r.address));
  o.set("seq", JsonNode::number(static_cast<long long>(r.seq)));
  o.set("clean", JsonNode::boolean(r.clean));
  if (!r.error.empty())
    o.set("error", JsonNode::string(r.error));
  o.set("readout", r.readout);
  return o;
}

void Outputs::reading(const Reading &r) {
  // Held until the last output returns, so a slow output holds up the workers of other buses, and
  // an output calling back into this object would deadlock.
  std::lock_guard<std::mutex> g(lock_);
  for (Output *o : outputs_)
    o->reading(r);
}

void Outputs::busStatus(const std::string &bus, const JsonNode &status) {
  std::lock_guard<std::mutex> g(lock_);
  for (Output *o : outputs_)
    o->busStatus(bus, status);
}

// --- Health ---

void Health::follow(const MeterList &list) {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<std::pair<std::string, BusHealth>> next;
  for (const BusEntry &b : list.buses) {
    BusHealth h;
    for (auto &old : buses_)
      if (old.first == b.name)
        h = old.second;
    // The old entry brought its old port along, so the list's port has to overwrite it.
    h.port = b.port;
    std::vector<std::pair<std::string, MeterHealth>> meters;
    for (const MeterEntry &m : b.meters) {
      MeterHealth mh;
      // h.meters still holds the bus's old meters here, so a meter found under the same name keeps
      // its counters and its last sequence number. One that is renamed or moved to another bus
      // starts from zero.
      for (auto &old : h.meters)
        if (old.first == m.name)
          mh = old.second;
      meters.emplace_back(m.name, mh);
    }
    h.meters = std::move(meters);
    next.emplace_back(b.name, std::move(h));
  }
  buses_ = std::move(next);
}

// change runs with the lock held, so it must not call a Health method that locks: the mutex is not
// recursive. A bus or meter that is not followed is passed over silently.
void Health::updateMeter(const std::string &bus, const std::string &meter,
                         const std::function<void(MeterHealth &)> &change) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto &b : buses_)
    if (b.first == bus)
      for (auto &m : b.second.meters)
        if (m.first == meter)
          change(m.second);
}

void Health::updateBus(const std::string &bus, const std::function<void(BusHealth &)> &change) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto &b : buses_)
    if (b.first == bus)
      change(b.second);
}

// Returns a copy, which the caller can read without the lock; an unknown bus gives a default
// entry.
BusHealth Health::bus(const std::string &bus) const {
  std::lock_guard<std::mutex> g(lock_);
  for (auto &b : buses_)
    if (b.first == bus)
      return b.second;
  return {};
}

namespace {
// A negative time means there is none and becomes null. Fractions are cut off: 1999 gives 1.
JsonNode millis(int64_t micros) {
  return micros < 0 ? JsonNode() : JsonNode::number(static_cast<long long>(micros / 1000));
}
JsonNode count(uint64_t n) { return JsonNode::number(static_cast<long long>(n)); }
} // namespace

// The caller must hold lock_, as busJson does; locking here again would deadlock.
JsonNode Health::busJsonLocked(const std::string &name, const BusHealth &b) const {
  JsonNode o = JsonNode::object();
  o.set("bus", JsonNode::string(name));
  o.set("port", JsonNode::string(b.port));
  o.set("connected", JsonNode::boolean(b.connected));
  o.set("lastError", JsonNode::string(b.lastError));
  o.set("connects", count(b.connects));
  o.set("losses", count(b.losses));
  o.set("roundMillis", millis(b.roundMicros));
  JsonNode meters = JsonNode::array();
  for (const auto &[meterName, m] : b.meters) {
    JsonNode e = JsonNode::object();
    e.set("name", JsonNode::string(meterName));
    e.set("lastSuccess",
          m.lastSuccessMillis ? JsonNode::string(isoTime(m.lastSuccessMillis)) : JsonNode());
    e.set("consecutiveFailures", count(m.consecutiveFailures));
    e.set("answerMillis", millis(m.answerMicros));
    e.set("readMillis", millis(m.readMicros));
    e.set("readings", count(m.readings));
    e.set("failures", count(m.failures));
    e.set("overruns", count(m.overruns));
    e.set("lastError", JsonNode::string(m.lastError));
    meters.push(std::move(e));
  }
  o.set("meters", std::move(meters));
  return o;
}

JsonNode Health::busJson(const std::string &bus) const {
  std::lock_guard<std::mutex> g(lock_);
  for (auto &b : buses_)
    if (b.first == bus)
      return busJsonLocked(b.first, b.second);
  return JsonNode();
}

std::string Health::text() const {
  std::lock_guard<std::mutex> g(lock_);
  std::string out;
  for (const auto &[name, b] : buses_) {
    out += "bus " + name + " (" + b.port + "): " + (b.connected ? "connected" : "not connected") +
           ", " + std::to_string(b.connects) + " connects, " + std::to_string(b.losses) + " losses";
    if (!b.lastError.empty())
      out += ", last error: " + b.lastError;
    out += "\n";
    for (const auto &[meterName, m] : b.meters) {
      out += "  meter " + meterName + ": last success " +
             (m.lastSuccessMillis ? isoTime(m.lastSuccessMillis) : std::string("never")) + ", " +
             std::to_string(m.consecutiveFailures) + " consecutive failures, answer " +
             (m.answerMicros < 0 ? std::string("-") : std::to_string(m.answerMicros / 1000)) +
             " ms, read " + std::to_string(m.readMicros / 1000) + " ms, " +
             std::to_string(m.readings) + " readings, " + std::to_string(m.failures) +
             " failures, " + std::to_string(m.overruns) + " overruns";
      if (!m.lastError.empty())
        out += ", last error: " + m.lastError;
      out += "\n";
    }
  }
  return out;
}

// --- Pauses ---

bool StopSignal::until(int64_t deadlineMicros) {
  std::unique_lock<std::mutex> g(lock_);
  // A wait can end early or without a cause, so the time left is worked out anew after each one. A
  // stop wins over a deadline that has already passed.
  while (!stop_) {
    const int64_t left = deadlineMicros - clock_.nowMicros();
    if (left <= 0)
      return true;
    wake_.wait_for(g, std::chrono::microseconds(left));
  }
  return false;
}

void StopSignal::stop() {
  {
    // Although stop_ is atomic, it is set under the lock: otherwise it could change between a
    // waiter's check and its wait, the notification would be lost, and the waiter would sleep on
    // to its deadline.
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  wake_.notify_all();
}

// --- The worker of one bus ---

BusWorker::BusWorker(BusEntry bus, BusLineFactory lines, Clock &clock,
                     std::function<int64_t()> wallMillis, Health &health, Output &out,
                     Reporter report)
    : bus_(std::move(bus)), lines_(std::move(lines)), clock_(clock),
      wallMillis_(std::move(wallMillis)), health_(health), out_(out), report_(std::move(report)) {}

namespace {
std::string seconds(int64_t micros) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(micros) / 1e6);
  return buf;
}
} // namespace

bool BusWorker::ensureOpen(int64_t now) {
  if (open_)
    return true;
  // During the pause each due meter fails at once, without another try at the port.
  if (now < nextOpen_)
    return false;
  if (!line_)
    line_ = lines_(bus_);
  std::string why;
  if (line_->open(why)) {
    // Only after a failure or a loss of its own: a reload opens anew.
    const bool again = nextOpen_ != 0;
    open_ = true;
    backoff_ = kFirstBackoffMicros;
    health_.updateBus(bus_.name, [](BusHealth &h) {
      h.connected = true;
      ++h.connects;
    });
    if (again)
      report_("bus " + bus_.name + ": " + bus_.port + " is open again");
    return true;
  }
  // Failures in a row give pauses of 1, 2, 4, 8, 16, 32 and then 60 s, as 64 is capped. The next
  // try comes with the first meter due after the pause, so the real gap can be longer.
  nextOpen_ = now + backoff_;
  report_("bus " + bus_.name + ": " + why + "; next try in " + seconds(backoff_));
  backoff_ = std::min(backoff_ * 2, kMaxBackoffMicros);
  health_.updateBus(bus_.name, [&why](BusHealth &h) {
    h.connected = false;
    h.lastError = why;
  });
  return false;
}

void BusWorker::readMeter(size_t i, int64_t now) {
  const MeterEntry &m = bus_.meters[i];
  const int64_t late = now - due_[i];
  // With an interval of 10 s, due at 100 s and read at 125 s, late is 25 s and missed is 2: the
  // readings of 110 and 120 s are left out. The interval must not be zero.
  const int64_t missed = late / m.intervalMicros;
  if (missed > 0) {
    report_("bus " + bus_.name + ": meter " + m.name + " overran its interval of " +
            seconds(m.intervalMicros) + ": read " + seconds(late) + " late, " +
            std::to_string(missed) + " reading(s) left out");
    health_.updateMeter(bus_.name, m.name, [](MeterHealth &h) { ++h.overruns; });
  }
  // Stays on the meter's own grid and always lands after now: in the example 100 + 3 * 10 = 130 s.
  // It moves on even when the port is down, so a lost bus still yields one failed reading per
  // interval.
  due_[i] += (missed + 1) * m.intervalMicros;

  Reading r;
  r.bus = bus_.name;
  r.meter = m.name;
  r.address = m.address.text;
  r.unixMillis = wallMillis_();
  int64_t answer = -1;
  if (!ensureOpen(now)) {
    r.error = "port down: " + health_.bus(bus_.name).lastError;
  } else {
    // Taken after ensureOpen, so the time spent opening the port does not count as reading time.
    const int64_t began = clock_.nowMicros();
    MeterRead got = line_->read(m);
    r.readMicros = clock_.nowMicros() - began;
    r.readout = pickRecords(got.readout, m.records);
    r.clean = got.clean;
    answer = got.answerMicros;
    if (!got.portDown.empty()) {
      open_ = false;
      line_->close();
      // The open before this loss reset backoff_, so the first new try is due after 1 s.
      nextOpen_ = clock_.nowMicros() + backoff_;
      report_("bus " + bus_.name + ": " + got.portDown);
      health_.updateBus(bus_.name, [&got](BusHealth &h) {
        h.connected = false;
        h.lastError = got.portDown;
        ++h.losses;
      });
    }
    if (!r.clean && r.error.empty()) {
      // The readout's first error says why.
      const JsonNode *errors = r.readout.find("errors");
      if (errors && errors->isArray() && !errors->items().empty()) {
        const JsonNode *t = errors->items().front().find("text");
        r.error = t ? t->text() : "readout not clean";
      } else {
        r.error = "readout not clean";
      }
    }
  }
  const uint64_t sequenceStart = health_.sequenceStart();
  // The sequence number is given here, under Health's lock, and failed readings use one up too:
  // with a start of 1000 the first reading gets 1001. This must come before the reading goes out.
  // lastError is kept after a later success.
  health_.updateMeter(bus_.name, m.name, [&](MeterHealth &h) {
    r.seq = sequenceStart + ++h.readings;
    h.readMicros = r.readMicros;
    h.answerMicros = answer;
    if (r.clean) {
      h.lastSuccessMillis = r.unixMillis;
      h.consecutiveFailures = 0;
    } else {
      ++h.failures;
      ++h.consecutiveFailures;
      h.lastError = r.error;
    }
  });
  out_.reading(r);
}

void BusWorker::run(Pause &pause) {
  // Every meter is due at once, so the first round reads them all in list order.
  due_.assign(bus_.meters.size(), clock_.nowMicros());
  while (!pause.stopping() && !due_.empty()) {
    const int64_t roundStart = clock_.nowMicros();
    bool read = false;
    for (size_t i = 0; i < bus_.meters.size() && !pause.stopping(); ++i) {
      // Read anew for each meter, because the reads before it take time and a later meter may have
      // come due meanwhile.
      const int64_t now = clock_.nowMicros();
      if (due_[i] <= now) {
        readMeter(i, now);
        read = true;
      }
    }
    if (read) {
      const int64_t took = clock_.nowMicros() - roundStart;
      health_.updateBus(bus_.name, [took](BusHealth &h) { h.roundMicros = took; });
      out_.busStatus(bus_.name, health_.busJson(bus_.name));
    }
    if (pause.stopping())
      break;
    // Sleeps until the earliest due time. The loop's condition guarantees that due_ is not empty,
    // which min_element needs here.
    if (!pause.until(*std::min_element(due_.begin(), due_.end())))
      break;
  }
  // line_ is null when no open was ever tried.
  if (line_)
    line_->close();
  health_.updateBus(bus_.name, [](BusHealth &h) { h.connected = false; });
}

// --- The poller ---

Poller::Poller(BusLineFactory lines, Clock &clock, std::function<int64_t()> wallMillis,
               Health &health, Output &out, Reporter report)
    : lines_(std::move(lines)), clock_(clock), wallMillis_(std::move(wallMillis)), health_(health),
      out_(out), report_(std::move(report)), signal_(clock) {}

void Poller::start(const MeterList &list) {
  // The old workers must be joined before the signal is reset, or one of them could miss the stop
  // and run on beside the new ones.
  stop();
  signal_.reset();
  // The entries must exist before the workers run, since updates to unknown names are lost and a
  // reading would keep sequence number 0.
  health_.follow(list);
  // The thread takes its own copy of bus, as the list may be gone while the worker still runs.
  for (const BusEntry &bus : list.buses)
    threads_.emplace_back([this, bus] {
      BusWorker worker(bus, lines_, clock_, wallMillis_, health_, out_, report_);
      worker.run(signal_);
    });
}

void Poller::stop() {
  // The joins last until each worker has finished the meter it is reading. A second call finds no
  // threads and does nothing more.
  signal_.stop();
  for (auto &t : threads_)
    t.join();
  threads_.clear();
}

} // namespace mbus
