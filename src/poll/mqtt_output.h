// The MQTT output of the poller (libmosquitto): each clean reading on its
// meter's topic as the JSON Lines object, optionally each record's number on
// a topic of its own, the health of each bus on the status topic, the
// poller's state ("online", and "offline" as the will), and Home Assistant
// MQTT discovery for the meters' numeric records. Everything goes with QoS 1
// and retained. Readings wait in a MessageQueue until the broker has
// acknowledged them; one thread owns the connection, makes it again when it
// is lost, and sends what waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "poll/message_queue.h"
#include "poll/meter_list.h"
#include "poll/poller.h"

struct mosquitto;

namespace mbus {

// topic with {bus}, {meter} and {key} replaced.
std::string expandTopic(const std::string &pattern, const std::string &bus,
                        const std::string &meter, const std::string &key = "");

// The Home Assistant discovery messages (topic, payload) of a clean
// reading's numeric records: one sensor per record key, on a device per
// meter, its value taken from the meter's topic.
std::vector<std::pair<std::string, std::string>> discoveryMessages(const MqttSettings &settings,
                                                                   const Reading &r);

class MqttOutput : public Output {
public:
  MqttOutput(MqttSettings settings, Reporter report);
  ~MqttOutput() override;
  // Opens the queue, reads the password file and starts the connection's
  // thread; false with the reason when the queue or the password file cannot
  // be used.
  bool start(std::string &why);
  void reading(const Reading &r) override;
  void busStatus(const std::string &bus, const JsonNode &status) override;
  // Sends what waits for at most waitMillis while the broker is there, then
  // the state "offline", and disconnects. What is left stays in the queue
  // file.
  void stop(int waitMillis);

  size_t waiting() const { return queue_.size(); }
  uint64_t dropped() const { return queue_.dropped(); }
  bool connected() const { return connected_.load(); }

private:
  void run();
  std::string brokerName() const;
  void tellOnce(const std::string &told);
  bool connectOnce(::mosquitto *&m);
  void pump(::mosquitto *m);
  void publishOffline(::mosquitto *m);
  bool pauseFor(int64_t micros);
  void syncQueue();
  static void onConnect(::mosquitto *m, void *self, int rc);
  static void onPublish(::mosquitto *m, void *self, int mid);
  static void onDisconnect(::mosquitto *m, void *self, int rc);

  MqttSettings settings_;
  Reporter report_;
  std::string password_;
  MessageQueue queue_;
  // The latest retained message of each status and discovery topic; sent
  // once per connection and whenever it changes.
  std::mutex latestLock_;
  std::map<std::string, std::pair<std::string, bool>> latest_; // topic: payload, sent
  std::set<std::string> announced_;                            // discovery topics made
  // The connection's thread alone touches these.
  std::map<int, uint64_t> inflight_;          // mid: queue id
  std::map<int, std::string> latestInflight_; // mid: topic
  int offlineMid_ = -1;
  bool offlineAcked_ = false;
  bool refused_ = false;
  bool onlineDue_ = false;
  std::string lastTold_;
  int64_t lastSync_ = 0;

  std::atomic<bool> connected_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> stopDeadline_{0};
  std::mutex wakeLock_;
  std::condition_variable wake_;
  std::thread thread_;
};

} // namespace mbus
