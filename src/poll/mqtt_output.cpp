/*
 * Sends readings and bus states to an MQTT broker from a thread of its own, so that callers of
 * reading and busStatus do not wait for the network. Readings go through queue_, which keeps them
 * until the broker acknowledges them; status and discovery messages go through latest_, one entry
 * per topic with a sent flag, where a newer payload replaces the older. run connects, drives
 * mosquitto_loop, which calls the callbacks on that same thread, and lets pump publish. start
 * opens the queue before it launches the thread, and stop sets a deadline and joins it.
 */
#include "poll/mqtt_output.h"

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>

namespace mbus {

namespace {

// Messages sent and not yet acknowledged at the most.
constexpr size_t kWindow = 32;
// The pause after a failed connection attempt starts at half a second and doubles up to 30
// seconds.
constexpr int64_t kFirstRetryMicros = 500'000;
constexpr int64_t kMaxRetryMicros = 30'000'000;

// Taken from the steady clock, so a change of the system time neither stretches nor cuts a pause
// or deadline.
int64_t nowMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void replaceAll(std::string &s, const std::string &what, const std::string &with) {
  // The search goes on behind the inserted text, so a replacement that itself contains what cannot
  // loop for ever.
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

// Home Assistant's object ids take letters, digits, '_' and '-'.
std::string objectId(const std::string &s) {
  std::string out;
  for (char c : s)
    out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '_';
  return out;
}

// Maps a record's SI unit to the unit and device class of a Home Assistant sensor; an empty
// deviceClass means that none is sent.
struct SensorKind {
  const char *siUnit;
  const char *unit; // as Home Assistant names it
  const char *deviceClass;
  bool total; // a meter reading that only grows
};
constexpr SensorKind kSensorKinds[] = {
    {"Wh", "Wh", "energy", true},
    {"J", "J", "", true},
    {"m^3", "m³", "volume", true},
    {"kg", "kg", "weight", true},
    {"W", "W", "power", false},
    {"J/h", "J/h", "", false},
    {"m^3/h", "m³/h", "volume_flow_rate", false},
    {"°C", "°C", "temperature", false},
    {"K", "K", "temperature", false},
    {"bar", "bar", "pressure", false},
    {"V", "V", "voltage", false},
    {"A", "A", "current", false},
};

// A missing member and a JSON null both give "", so callers need a single test for either.
std::string textOf(const JsonNode &o, const char *name) {
  const JsonNode *v = o.find(name);
  return v && !v->isNull() ? v->text() : "";
}

// Shared by all MqttOutput objects, as the library is to be initialised once per process.
std::once_flag libraryOnce;

} // namespace

std::string expandTopic(const std::string &pattern, const std::string &bus,
                        const std::string &meter, const std::string &key) {
  std::string t = pattern;
  replaceAll(t, "{bus}", bus);
  replaceAll(t, "{meter}", meter);
  replaceAll(t, "{key}", key);
  return t;
}

// Gives one pair of topic and JSON payload for each distinct record key that has a number. All
// sensors of a meter read the same state topic and pick their record by its key.
std::vector<std::pair<std::string, std::string>> discoveryMessages(const MqttSettings &settings,
                                                                   const Reading &r) {
  std::vector<std::pair<std::string, std::string>> out;
  const JsonNode *records = r.readout.find("records");
  if (!r.clean || !records || !records->isArray())
    return out;
  const std::string medium = textOf(r.readout, "medium");
  const std::string device = "mbus_" + objectId(r.bus) + "_" + objectId(r.meter);
  const std::string stateTopic = expandTopic(settings.topic, r.bus, r.meter);
  std::set<std::string> seen;
  for (const JsonNode &rec : records->items()) {
    const std::string key = textOf(rec, "key");
    const JsonNode *number = rec.find("number");
    // The insert comes last in the condition, so only a record with a key and a number claims the
    // key; later records with the same key are passed over.
    if (key.empty() || !number || !number->isNumber() || !seen.insert(key).second)
      continue;
    const std::string siUnit = textOf(rec, "siUnit");
    const SensorKind *kind = nullptr;
    for (const auto &k : kSensorKinds)
      if (siUnit == k.siUnit)
        kind = &k;
    const std::string storage = textOf(rec, "storageNumber");
    // Storage number 0 or none is the current value; others are stored values, which get their
    // number in the name and no state_class.
    const bool historic = !storage.empty() && storage != "0";
    std::string name = textOf(rec, "quantity");
    if (const std::string f = textOf(rec, "function"); !f.empty() && f != "instant.")
      name += " " + f;
    if (historic)
      name += " storage " + storage;
    if (const std::string t = textOf(rec, "tariff"); !t.empty() && t != "0")
      name += " tariff " + t;
    if (const std::string s = textOf(rec, "subunit"); !s.empty() && s != "0")
      name += " subunit " + s;
    const std::string id = device + "_" + objectId(key);
    JsonNode c = JsonNode::object();
    c.set("name", JsonNode::string(name));
    c.set("unique_id", JsonNode::string(id));
    c.set("object_id", JsonNode::string(id));
    c.set("state_topic", JsonNode::string(stateTopic));
    c.set("value_template",
          JsonNode::string("{{ (value_json.readout.records | selectattr('key', 'equalto', '" + key +
                           "') | first).number }}"));
    if (kind) {
      c.set("unit_of_measurement", JsonNode::string(kind->unit));
      std::string deviceClass = kind->deviceClass;
      if (std::string(kind->siUnit) == "m^3") {
        // The m^3 entry says "volume"; the medium narrows it to water or gas. Searching for "ater"
        // finds both "Water" and "water".
        if (medium.find("ater") != std::string::npos)
          deviceClass = "water";
        else if (medium.find("Gas") != std::string::npos || medium.find("gas") != std::string::npos)
          deviceClass = "gas";
      }
      if (!deviceClass.empty())
        c.set("device_class", JsonNode::string(deviceClass));
      if (!historic)
        c.set("state_class", JsonNode::string(kind->total ? "total_increasing" : "measurement"));
    } else if (!siUnit.empty()) {
      // A unit that is not in the table is passed on as it is, without a class.
      c.set("unit_of_measurement", JsonNode::string(siUnit));
    }
    c.set("availability_topic", JsonNode::string(settings.stateTopic));
    JsonNode dev = JsonNode::object();
    JsonNode ids = JsonNode::array();
    ids.push(JsonNode::string(device));
    dev.set("identifiers", std::move(ids));
    dev.set("name", JsonNode::string(r.meter));
    if (const std::string m = textOf(r.readout, "manufacturer"); !m.empty())
      dev.set("manufacturer", JsonNode::string(m));
    if (!medium.empty())
      dev.set("model", JsonNode::string(medium));
    if (const std::string v = textOf(r.readout, "version"); !v.empty())
      dev.set("sw_version", JsonNode::string(v));
    c.set("device", std::move(dev));
    out.emplace_back(settings.discoveryPrefix + "/sensor/" + id + "/config", c.dump());
  }
  return out;
}

// queue_ is built from the members, because the parameters have been moved from by then; settings_
// and report_ must therefore be declared before it in the class.
MqttOutput::MqttOutput(MqttSettings settings, Reporter report)
    : settings_(std::move(settings)), report_(std::move(report)),
      queue_(settings_.queueLimit, settings_.queueFile, report_) {
  std::call_once(libraryOnce, [] { ::mosquitto_lib_init(); });
}

MqttOutput::~MqttOutput() {
  // Destroying a std::thread that is still joinable ends the program, so the thread is stopped
  // here with no time to drain.
  if (thread_.joinable())
    stop(0);
}

bool MqttOutput::start(std::string &why) {
  if (!settings_.passwordFile.empty()) {
    std::ifstream in(settings_.passwordFile);
    if (!in) {
      why = settings_.passwordFile + ": " + std::strerror(errno);
      return false;
    }
    std::getline(in, password_);
    // getline leaves the carriage return of a file with Windows line ends, which would otherwise
    // become part of the password.
    if (!password_.empty() && password_.back() == '\r')
      password_.pop_back();
  }
  if (!queue_.open(why))
    return false;
  if (queue_.size() > 0)
    report_("MQTT: " + std::to_string(queue_.size()) + " message(s) of an earlier run to send");
  thread_ = std::thread([this] { run(); });
  return true;
}

void MqttOutput::reading(const Reading &r) {
  if (!r.clean)
    return; // the meter's topic keeps its last good values; failures go to the status
  std::vector<QueuedMessage> messages;
  // The id 0 is a placeholder; push gives the real one.
  messages.push_back(
      {0, expandTopic(settings_.topic, r.bus, r.meter), readingJson(r).dump(), true});
  if (!settings_.recordTopic.empty())
    if (const JsonNode *records = r.readout.find("records"); records && records->isArray())
      for (const JsonNode &rec : records->items()) {
        const JsonNode *number = rec.find("number");
        const std::string key = textOf(rec, "key");
        if (!key.empty() && number && number->isNumber())
          messages.push_back(
              {0, expandTopic(settings_.recordTopic, r.bus, r.meter, key), number->text(), true});
      }
  queue_.push(std::move(messages));
  if (settings_.discovery) {
    std::lock_guard<std::mutex> g(latestLock_);
    for (auto &[topic, payload] : discoveryMessages(settings_, r)) {
      auto it = latest_.find(topic);
      // An unchanged discovery payload keeps its sent flag, so it is not published again with
      // every reading.
      if (it == latest_.end() || it->second.first != payload)
        latest_[topic] = {payload, false};
    }
  }
}

// Adds the queue's figures to a copy of the status. The entry for the bus is overwritten, so while
// the broker is away only the newest status is kept.
void MqttOutput::busStatus(const std::string &bus, const JsonNode &status) {
  JsonNode s = status;
  JsonNode q = JsonNode::object();
  q.set("waiting", JsonNode::number(static_cast<long long>(queue_.size())));
  q.set("dropped", JsonNode::number(static_cast<long long>(queue_.dropped())));
  s.set("mqttQueue", std::move(q));
  std::lock_guard<std::mutex> g(latestLock_);
  latest_[expandTopic(settings_.statusTopic, bus, "")] = {s.dump(), false};
}

void MqttOutput::stop(int waitMillis) {
  if (!thread_.joinable())
    return;
  // The deadline is set before the flag, because run and pauseFor read the deadline as soon as
  // they see stopping_.
  stopDeadline_ = nowMicros() + static_cast<int64_t>(waitMillis) * 1000;
  stopping_ = true;
  wake_.notify_all();
  thread_.join();
  if (queue_.size() > 0)
    report_("MQTT: " + std::to_string(queue_.size()) + " message(s) not sent" +
            (settings_.queueFile.empty() ? " and lost (no queue_file)"
                                         : ", kept in " + settings_.queueFile));
}

// False only when a stop is under way and its deadline has passed; a stop alone does not end the
// pause. With a pause of 30 s and a stop that allows 2 s, it returns after about 2 s.
bool MqttOutput::pauseFor(int64_t micros) {
  std::unique_lock<std::mutex> g(wakeLock_);
  const int64_t until = nowMicros() + micros;
  while (nowMicros() < until) {
    if (stopping_ && nowMicros() >= stopDeadline_)
      return false;
    // Waking at least every 50 ms bounds the delay if the notification comes while nobody is
    // waiting.
    wake_.wait_for(g, std::chrono::milliseconds(50));
  }
  return true;
}

namespace {

// libmosquitto's reason for rc, the system's where it says errno holds it.
std::string mosquittoReason(int rc) {
  return rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno))
                              : std::string(::mosquitto_strerror(rc));
}

} // namespace

std::string MqttOutput::brokerName() const {
  return "MQTT broker " + settings_.host + ":" + std::to_string(settings_.port);
}

// A fault is said once, until another fault or a connection comes between.
void MqttOutput::tellOnce(const std::string &told) {
  if (told != lastTold_)
    report_(told);
  lastTold_ = told;
}

void MqttOutput::onConnect(::mosquitto *, void *self, int rc) {
  auto *o = static_cast<MqttOutput *>(self);
  if (rc != 0) {
    o->tellOnce(std::string("MQTT broker refused the connection: ") +
                ::mosquitto_connack_string(rc));
    // Makes run leave its inner loop, drop this client and try again after a pause.
    o->refused_ = true;
    return;
  }
  // lastTold_ is filled only after a fault was reported, so a first connection that succeeds at
  // once says nothing.
  if (!o->lastTold_.empty())
    o->report_(o->brokerName() + " connected");
  o->lastTold_.clear();
  o->connected_ = true;
  // Published by pump, outside libmosquitto's callback.
  o->onlineDue_ = true;
  // Marks all the latest messages as unsent, so that a new connection gets every status and
  // discovery message again.
  std::lock_guard<std::mutex> g(o->latestLock_);
  for (auto &e : o->latest_)
    e.second.second = false;
}

void MqttOutput::onPublish(::mosquitto *, void *self, int mid) {
  auto *o = static_cast<MqttOutput *>(self);
  // An id that is not in inflight_ belongs to another kind of message, such as a status or
  // "online". Only here does a reading leave queue_, so one without an acknowledgement stays
  // there.
  if (auto it = o->inflight_.find(mid); it != o->inflight_.end()) {
    o->queue_.done(it->second);
    o->inflight_.erase(it);
  }
  o->latestInflight_.erase(mid);
  if (mid == o->offlineMid_)
    o->offlineAcked_ = true;
}

void MqttOutput::onDisconnect(::mosquitto *, void *self, int) {
  static_cast<MqttOutput *>(self)->connected_ = false;
}

// On true the caller owns m and must destroy it; on false m is null. The will, login, TLS files
// and callbacks are set before mosquitto_connect, as the will and login travel in the connect
// packet and TLS starts with the connection.
bool MqttOutput::connectOnce(::mosquitto *&m) {
  m = ::mosquitto_new(settings_.clientId.c_str(), true, this);
  if (!m) {
    report_("MQTT: no client: " + std::string(std::strerror(errno)));
    return false;
  }
  ::mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  ::mosquitto_will_set(m, settings_.stateTopic.c_str(), 7, "offline", 1, true);
  if (!settings_.username.empty())
    ::mosquitto_username_pw_set(m, settings_.username.c_str(),
                                password_.empty() ? nullptr : password_.c_str());
  if (!settings_.cafile.empty()) {
    const int tls = ::mosquitto_tls_set(
        m, settings_.cafile.c_str(), nullptr,
        settings_.certfile.empty() ? nullptr : settings_.certfile.c_str(),
        settings_.keyfile.empty() ? nullptr : settings_.keyfile.c_str(), nullptr);
    if (tls != MOSQ_ERR_SUCCESS) {
      tellOnce("MQTT: TLS files (" + settings_.cafile + "): " + mosquittoReason(tls));
      ::mosquitto_destroy(m);
      m = nullptr;
      return false;
    }
  }
  ::mosquitto_connect_callback_set(m, &MqttOutput::onConnect);
  ::mosquitto_publish_callback_set(m, &MqttOutput::onPublish);
  ::mosquitto_disconnect_callback_set(m, &MqttOutput::onDisconnect);
  // Clears a refusal left from the attempt before, which would end the new connection at once.
  refused_ = false;
  const int rc =
      ::mosquitto_connect(m, settings_.host.c_str(), settings_.port, settings_.keepalive);
  // Success means that the connect request went out; whether the broker accepts it arrives later
  // through onConnect.
  if (rc == MOSQ_ERR_SUCCESS)
    return true;
  tellOnce(brokerName() + ": " + mosquittoReason(rc) + "; readings wait in the queue");
  ::mosquitto_destroy(m);
  m = nullptr;
  return false;
}

void MqttOutput::pump(::mosquitto *m) {
  // onlineDue_ stays set if the publish fails, so the next pump tries again.
  if (onlineDue_ && ::mosquitto_publish(m, nullptr, settings_.stateTopic.c_str(), 6, "online", 1,
                                        true) == MOSQ_ERR_SUCCESS)
    onlineDue_ = false;
  std::vector<std::pair<std::string, std::string>> latest;
  {
    // The entries are copied out so that the lock is not held while publishing. One that is
    // replaced meanwhile has its flag set back to false and goes out with the next pump.
    std::lock_guard<std::mutex> g(latestLock_);
    for (auto &[topic, e] : latest_)
      if (!e.second) {
        latest.emplace_back(topic, e.first);
        e.second = true;
      }
  }
  for (const auto &[topic, payload] : latest) {
    int mid = 0;
    if (::mosquitto_publish(m, &mid, topic.c_str(), static_cast<int>(payload.size()),
                            payload.data(), 1, true) == MOSQ_ERR_SUCCESS)
      latestInflight_[mid] = topic;
  }
  if (inflight_.size() >= kWindow)
    return;
  std::vector<uint64_t> skip;
  // Messages in flight are still in queue_, so without this list front would return them and they
  // would be sent twice.
  for (const auto &e : inflight_)
    skip.push_back(e.second);
  // With 30 messages in flight there is room for 2 more. A failed publish ends the loop, so no
  // later message overtakes the one that failed.
  for (const auto &msg : queue_.front(kWindow - inflight_.size(), skip)) {
    int mid = 0;
    if (::mosquitto_publish(m, &mid, msg.topic.c_str(), static_cast<int>(msg.payload.size()),
                            msg.payload.data(), 1, msg.retain) != MOSQ_ERR_SUCCESS)
      break;
    inflight_[mid] = msg.id;
  }
}

// After a proper disconnect the broker discards the will, so "offline" has to be published by
// hand. The wait for its acknowledgement lasts about a second at most.
void MqttOutput::publishOffline(::mosquitto *m) {
  offlineAcked_ = false;
  if (::mosquitto_publish(m, &offlineMid_, settings_.stateTopic.c_str(), 7, "offline", 1, true) ==
      MOSQ_ERR_SUCCESS) {
    const int64_t until = nowMicros() + 1'000'000;
    while (!offlineAcked_ && nowMicros() < until &&
           ::mosquitto_loop(m, 50, 1) == MOSQ_ERR_SUCCESS) {
    }
  }
  ::mosquitto_disconnect(m);
  ::mosquitto_loop(m, 10, 1);
}

// Called on every turn of run's loops, it lets a sync through at most once a second.
void MqttOutput::syncQueue() {
  const int64_t now = nowMicros();
  if (now - lastSync_ >= 1'000'000) {
    queue_.sync();
    lastSync_ = now;
  }
}

// Each turn of the outer loop is one connection from attempt to loss. The inner loop serves it
// until it fails, is refused or a stop has finished; each way out syncs the queue or goes on to a
// new attempt.
void MqttOutput::run() {
  int64_t retry = kFirstRetryMicros;
  for (;;) {
    syncQueue();
    if (stopping_ && nowMicros() >= stopDeadline_) {
      queue_.sync();
      return;
    }
    ::mosquitto *m = nullptr;
    if (!connectOnce(m)) {
      if (!pauseFor(retry)) {
        queue_.sync();
        return;
      }
      // Gives pauses of 0.5, 1, 2, 4, 8, 16 and then 30 seconds.
      retry = std::min(retry * 2, kMaxRetryMicros);
      continue;
    }
    retry = kFirstRetryMicros;
    bool wasConnected = false;
    int rc = MOSQ_ERR_SUCCESS;
    for (;;) {
      // Waits up to 50 ms for traffic, so new messages and a stop are noticed within about that
      // time.
      rc = ::mosquitto_loop(m, 50, 1);
      syncQueue();
      if (rc != MOSQ_ERR_SUCCESS || refused_)
        break;
      if (connected_) {
        wasConnected = true;
        pump(m);
      }
      if (stopping_) {
        // Drained means that nothing waits in the queue, nothing is unacknowledged and no latest
        // message is unsent; otherwise the loop goes on until the deadline.
        bool drained = queue_.size() == 0 && inflight_.empty() && latestInflight_.empty();
        if (drained) {
          std::lock_guard<std::mutex> g(latestLock_);
          for (const auto &e : latest_)
            drained = drained && e.second.second;
        }
        if (drained || nowMicros() >= stopDeadline_) {
          queue_.sync();
          publishOffline(m);
          connected_ = false;
          ::mosquitto_destroy(m);
          return;
        }
      }
    }
    connected_ = false;
    // Message ids are valid for one client only. The readings behind them are still in queue_ and
    // go out again on the next connection, so the broker may get one twice.
    inflight_.clear();
    latestInflight_.clear();
    if (wasConnected) {
      // Reported directly, so that every loss of a working connection is told; setting lastTold_
      // makes onConnect announce the return.
      lastTold_ = brokerName() + " lost; readings wait in the queue";
      report_(lastTold_);
    } else if (!refused_) {
      // The connection ended before the broker took it: a TLS handshake
      // that failed, say.
      tellOnce(brokerName() + ": " + mosquittoReason(rc) + "; readings wait in the queue");
    }
    ::mosquitto_destroy(m);
    if (!pauseFor(retry)) {
      queue_.sync();
      return;
    }
  }
}

} // namespace mbus
