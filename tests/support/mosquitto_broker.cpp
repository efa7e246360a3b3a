/*
 * Runs a real mosquitto as a child process and watches its messages through a libmosquitto client.
 * start() chooses ports, writes the configuration and waits until the listeners answer for; stop()
 * keeps ports and directory, so a later start() finds the saved state. The subscriber's callbacks
 * run on the library's own thread and store results under lock_, then signal changed_, on which
 * the waiting test threads sleep.
 */
#include "support/mosquitto_broker.h"

#include <mosquitto.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/ser2net_process.h"

namespace mbus::testing {

// Takes the first executable among these fixed paths; PATH is not searched.
std::string mosquittoProgram() {
  for (const char *p : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto", "/usr/local/sbin/mosquitto"})
    if (::access(p, X_OK) == 0)
      return p;
  return {};
}

MosquittoBroker::MosquittoBroker(std::string dir, std::string certfile, std::string keyfile)
    : dir_(std::move(dir)), certfile_(std::move(certfile)), keyfile_(std::move(keyfile)) {
  // Started by root, mosquitto becomes the user mosquitto: it must be able to
  // write its log and its persistence into the scratch directory.
  std::filesystem::permissions(dir_, std::filesystem::perms::all,
                               std::filesystem::perm_options::add);
  (void)start();
}

MosquittoBroker::~MosquittoBroker() { stop(); }

std::string MosquittoBroker::log() const {
  // A log that cannot be opened gives an empty string.
  std::ifstream in(dir_ + "/mosquitto.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool MosquittoBroker::start() {
  if (pid_ > 0)
    return true;
  const std::string program = mosquittoProgram();
  if (program.empty())
    return false;
  // A port found free may be taken before the broker binds it: another one
  // then (only on the first start; a restart keeps its port).
  for (int attempt = 0; attempt < 5; ++attempt) {
    // The first try keeps ports chosen by an earlier start, which is what lets clients reconnect
    // after a restart. A retry chooses both anew.
    if (port_ == 0 || attempt > 0) {
      port_ = freeLoopbackPort();
      if (!certfile_.empty())
        do
          tlsPort_ = freeLoopbackPort();
        while (tlsPort_ == port_);
    }
    {
      // The inner block closes the stream, so the configuration is completely written before the
      // broker reads it.
      std::ofstream conf(dir_ + "/mosquitto.conf");
      // With shared listener settings, allow_anonymous below covers the TLS listener too. The
      // certificate lines belong to the listener named just before them, so their order matters.
      conf << "per_listener_settings false\n"
           << "listener " << port_ << " 127.0.0.1\n";
      if (!certfile_.empty())
        conf << "listener " << tlsPort_ << " 127.0.0.1\n"
             << "certfile " << certfile_ << "\nkeyfile " << keyfile_ << "\n";
      conf << "allow_anonymous true\n"
           << "persistence true\n"
           << "persistence_location " << dir_ << "/\n"
           << "log_dest file " << dir_ << "/mosquitto.log\n"
           << "log_type all\n";
    }
    // Output is appended, so a restart keeps what the earlier run printed. With TLS, both ports
    // must be listening before the start counts as done.
    pid_ = startServer(
        {program, "-c", dir_ + "/mosquitto.conf"}, dir_ + "/mosquitto.out", true, [this] {
          return listensOnLoopback(port_) && (certfile_.empty() || listensOnLoopback(tlsPort_));
        });
    if (pid_ > 0)
      return true;
  }
  return false;
}

// stopServer() resets pid_ through its reference, which makes running() false and allows another
// start().
void MosquittoBroker::stop() { stopServer(pid_); }

MqttSubscriber::MqttSubscriber(int port, const std::string &filter, const std::string &clientId)
    : filter_(filter) {
  ::mosquitto_lib_init();
  // The false asks for a persistent session: under the same client id the broker keeps the
  // subscription and queues QoS 1 messages while the client is away. The last argument comes back
  // as self in the callbacks.
  client_ = ::mosquitto_new(clientId.c_str(), false, this);
  if (!client_)
    return;
  ::mosquitto_connect_callback_set(client_, &MqttSubscriber::onConnect);
  ::mosquitto_subscribe_callback_set(client_, &MqttSubscriber::onSubscribe);
  ::mosquitto_message_callback_set(client_, &MqttSubscriber::onMessage);
  ::mosquitto_reconnect_delay_set(client_, 1, 2, false);
  ::mosquitto_connect(client_, "127.0.0.1", port, 30);
  ::mosquitto_loop_start(client_);
}

MqttSubscriber::~MqttSubscriber() {
  // The order matters: once the loop thread has been joined no callback can run, and only then may
  // the client and the members that callbacks use go away.
  if (client_) {
    ::mosquitto_disconnect(client_);
    // After the disconnect the loop thread ends by itself; no cancellation.
    ::mosquitto_loop_stop(client_, false);
    ::mosquitto_destroy(client_);
  }
}

void MqttSubscriber::onConnect(::mosquitto *m, void *self, int rc) {
  auto *s = static_cast<MqttSubscriber *>(self);
  // Runs after reconnects as well and subscribes again; a refused connection does not subscribe.
  if (rc == 0)
    ::mosquitto_subscribe(m, nullptr, s->filter_.c_str(), 1);
}

void MqttSubscriber::onSubscribe(::mosquitto *, void *self, int, int, const int *) {
  auto *s = static_cast<MqttSubscriber *>(self);
  std::lock_guard<std::mutex> g(s->lock_);
  // Never reset, so it tells that a subscription was acknowledged once, not that the client is
  // connected now.
  s->subscribed_ = true;
  s->changed_.notify_all();
}

void MqttSubscriber::onMessage(::mosquitto *, void *self, const ::mosquitto_message *msg) {
  auto *s = static_cast<MqttSubscriber *>(self);
  std::lock_guard<std::mutex> g(s->lock_);
  // The library frees the message after the callback, so topic and payload are copied. Using the
  // length keeps zero bytes inside the payload.
  s->messages_.push_back(
      {msg->topic,
       std::string(static_cast<const char *>(msg->payload), static_cast<size_t>(msg->payloadlen)),
       msg->retain});
  s->changed_.notify_all();
}

bool MqttSubscriber::subscribed() const {
  std::lock_guard<std::mutex> g(lock_);
  return subscribed_;
}

bool MqttSubscriber::waitSubscribed(std::chrono::seconds limit) {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, limit, [this] { return subscribed_; });
}

std::vector<MqttMessage> MqttSubscriber::messages() const {
  std::lock_guard<std::mutex> g(lock_);
  // Returns a copy made under the lock, so the caller can read it while new messages arrive.
  return messages_;
}

bool MqttSubscriber::waitFor(const std::function<bool(const std::vector<MqttMessage> &)> &done,
                             std::chrono::seconds limit) {
  std::unique_lock<std::mutex> g(lock_);
  // done is called with lock_ held and must not call this subscriber's other methods, which would
  // lock the same mutex again. It sees all messages so far, including those that came before the
  // wait.
  return changed_.wait_for(g, limit, [&] { return done(messages_); });
}

} // namespace mbus::testing
