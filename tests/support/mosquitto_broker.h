// A real mosquitto broker for the tests, on a free TCP port of 127.0.0.1,
// with its persistence in a scratch directory, so that it can be stopped and
// started again on the same port without losing its retained messages and
// sessions; and a subscriber (libmosquitto) that keeps every message it
// gets, with a session that outlives a broker restart.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace mbus::testing {

// The mosquitto program, "" when it is not installed.
std::string mosquittoProgram();

class MosquittoBroker {
public:
  // Starts at once. With a certificate and its key, a second listener
  // speaks TLS on tlsPort().
  explicit MosquittoBroker(std::string dir, std::string certfile = "", std::string keyfile = "");
  ~MosquittoBroker();
  MosquittoBroker(const MosquittoBroker &) = delete;
  MosquittoBroker &operator=(const MosquittoBroker &) = delete;
  bool start();
  void stop(); // SIGTERM: the broker saves its state and ends
  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  int tlsPort() const { return tlsPort_; }
  std::string log() const;

private:
  std::string dir_;
  std::string certfile_, keyfile_;
  int port_ = 0;
  int tlsPort_ = 0;
  pid_t pid_ = -1;
};

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retained = false;
};

class MqttSubscriber {
public:
  // Subscribes to filter with QoS 1 under a fixed client id and a session
  // the broker keeps, and connects again by itself after a loss.
  MqttSubscriber(int port, const std::string &filter, const std::string &clientId = "test-sub");
  ~MqttSubscriber();
  MqttSubscriber(const MqttSubscriber &) = delete;
  MqttSubscriber &operator=(const MqttSubscriber &) = delete;
  bool subscribed() const;
  bool waitSubscribed(std::chrono::seconds limit = std::chrono::seconds(20));
  std::vector<MqttMessage> messages() const;
  // Waits until done(messages) holds; false when limit passes first.
  bool waitFor(const std::function<bool(const std::vector<MqttMessage> &)> &done,
               std::chrono::seconds limit = std::chrono::seconds(30));

private:
  static void onConnect(::mosquitto *m, void *self, int rc);
  static void onSubscribe(::mosquitto *m, void *self, int mid, int count, const int *granted);
  static void onMessage(::mosquitto *m, void *self, const ::mosquitto_message *msg);
  std::string filter_;
  ::mosquitto *client_ = nullptr;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  bool subscribed_ = false;
  std::vector<MqttMessage> messages_;
};

} // namespace mbus::testing
