// The MQTT output against a real mosquitto on 127.0.0.1: what a reading
// publishes, and that readings made while the broker is away, or while the
// poller is stopped, arrive when it is back.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <unistd.h>

#include "poll/mqtt_output.h"
#include "support/mosquitto_broker.h"

namespace mbus {
namespace {

namespace fs = std::filesystem;
using testing::MosquittoBroker;
using testing::MqttMessage;
using testing::MqttSubscriber;

// Runs MqttOutput between two real ends: a mosquitto started for each test, and an MqttSubscriber
// that collects what the broker passes on. A test subscribes first and waits until the
// subscription stands, then starts the output, feeds it made-up readings and waits for their
// effect on the subscriber's side, since delivery is asynchronous. The seq of a reading is also
// the number of its one record, so a payload tells which reading it came from. Reports go through
// keep() into reports_, which is read only under reportLock_ because they may come from another
// thread.
class Mqtt : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip or a failed ASSERT in here keeps the test body from running, but TearDown still runs.
    if (testing::mosquittoProgram().empty())
      GTEST_SKIP() << "mosquitto is not installed (scripts/ensure-deps.sh installs it)";
    static int n = 0;
    // The process id keeps test programs running side by side apart, the counter the tests within
    // one of them; the same n also ends the client id.
    dir_ = fs::temp_directory_path() /
           ("mbus-poll-mqtt-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
    fs::create_directories(dir_);
    broker_ = std::make_unique<MosquittoBroker>(dir_.string());
    ASSERT_TRUE(broker_->running()) << broker_->log();
    settings_.enabled = true;
    settings_.host = "127.0.0.1";
    settings_.port = broker_->port();
    settings_.clientId = "poller-" + std::to_string(n);
  }
  void TearDown() override {
    // Does nothing when SetUp was skipped. Otherwise the broker ends before its directory goes.
    broker_.reset();
    std::error_code ec;
    if (!HasFailure())
      fs::remove_all(dir_, ec);
    else
      std::fprintf(stderr, "kept %s\n", dir_.c_str());
  }
  // The time is fixed, so two calls with the same arguments give the same JSON; the first test
  // compares a payload with a reading built anew.
  static Reading reading(const std::string &meter, uint64_t seq) {
    Reading r;
    r.bus = "b1";
    r.meter = meter;
    r.address = "1";
    r.seq = seq;
    r.unixMillis = 1'766'700'000'000;
    r.clean = true;
    r.readout = *parseJson(R"({"address":"1","medium":"Water","records":[{"key":"0413",)"
                           R"("quantity":"volume","number":)" +
                           std::to_string(seq) +
                           R"(,"siUnit":"m^3","storageNumber":0}],)"
                           R"("errors":[]})");
    return r;
  }
  // The seqs that arrived on topic, in order.
  static std::vector<uint64_t> seqsOn(const std::vector<MqttMessage> &ms,
                                      const std::string &topic) {
    // A payload that does not parse is left out, but one that parses must hold an integer seq.
    // Repeats are kept, so callers see a message that came twice.
    std::vector<uint64_t> seqs;
    for (const auto &m : ms)
      if (m.topic == topic)
        if (auto v = parseJson(m.payload))
          seqs.push_back(static_cast<uint64_t>(*v->find("seq")->integer()));
    return seqs;
  }
  // The result points into ms and is good only while that vector lives unchanged; it is null when
  // nothing came on the topic.
  static const MqttMessage *last(const std::vector<MqttMessage> &ms, const std::string &topic) {
    const MqttMessage *found = nullptr;
    for (const auto &m : ms)
      if (m.topic == topic)
        found = &m;
    return found;
  }
  // The reporter holds this, so the fixture must outlive the output; the outputs are locals of the
  // test body and go first.
  Reporter keep() {
    return [this](const std::string &l) {
      std::lock_guard<std::mutex> g(reportLock_);
      reports_.push_back(l);
    };
  }

  fs::path dir_;
  std::unique_ptr<MosquittoBroker> broker_;
  MqttSettings settings_;
  std::mutex reportLock_;
  std::vector<std::string> reports_;
};

TEST_F(Mqtt, AReadingItsRecordsTheStatusTheStateAndTheDiscovery) {
  // Subscribed to everything before the output starts, so that the first "online" is seen as well.
  MqttSubscriber sub(broker_->port(), "#");
  ASSERT_TRUE(sub.waitSubscribed());
  settings_.recordTopic = "mbus/{bus}/{meter}/{key}";
  settings_.discovery = true;
  MqttOutput out(settings_, keep());
  std::string why;
  ASSERT_TRUE(out.start(why)) << why;
  out.reading(reading("m1", 1));
  // Differs from a good reading only in clean and seq: were it published on the meter's topic,
  // seqsOn would give {1, 2}.
  Reading failed = reading("m1", 2);
  failed.clean = false;
  out.reading(failed); // not on the meter's topic: its last good values stay
  out.busStatus("b1", *parseJson(R"({"bus":"b1","meters":[]})"));
  ASSERT_TRUE(sub.waitFor([](const auto &ms) {
    return last(ms, "mbus/b1/m1/0413") && last(ms, "mbus/poller/status/b1") &&
           last(ms, "homeassistant/sensor/mbus_b1_m1_0413/config") && last(ms, "mbus/poller/state");
  })) << broker_->log();
  out.stop(5000);
  // "online" stands on this topic already, so the wait is for the payload and not just for a
  // message.
  ASSERT_TRUE(sub.waitFor([](const auto &ms) {
    const MqttMessage *s = last(ms, "mbus/poller/state");
    return s && s->payload == "offline";
  }));
  const auto ms = sub.messages();
  EXPECT_EQ(seqsOn(ms, "mbus/b1/m1"), (std::vector<uint64_t>{1}));
  EXPECT_EQ(last(ms, "mbus/b1/m1")->payload, readingJson(reading("m1", 1)).dump());
  EXPECT_EQ(last(ms, "mbus/b1/m1/0413")->payload, "1");
  auto status = parseJson(last(ms, "mbus/poller/status/b1")->payload);
  // integer() gives an optional, so this checks that waiting is there as a number; 0 passes too.
  EXPECT_TRUE(status->find("mqttQueue")->find("waiting")->integer());
  auto config = parseJson(last(ms, "homeassistant/sensor/mbus_b1_m1_0413/config")->payload);
  EXPECT_EQ(config->find("device_class")->text(), "water");
  std::vector<std::string> states;
  for (const auto &m : ms)
    if (m.topic == "mbus/poller/state")
      states.push_back(m.payload);
  EXPECT_EQ(states, (std::vector<std::string>{"online", "offline"}));

  // Everything is retained: a newcomer gets the last values at once.
  MqttSubscriber late(broker_->port(), "mbus/#", "late");
  // A broker sets the retained flag on what it hands to a new subscription, not on what it
  // forwards live, so the flag shows that the value was stored.
  ASSERT_TRUE(late.waitFor([](const auto &l) {
    const MqttMessage *m = last(l, "mbus/b1/m1");
    return m && m->retained;
  }));
}

TEST_F(Mqtt, NothingIsLostWhileTheBrokerIsAwayNorWhileThePollerIsStopped) {
  // Both outputs of this test get this file through settings_, which is how the second finds what
  // the first left.
  settings_.queueFile = (dir_ / "queue").string();
  MqttSubscriber sub(broker_->port(), "mbus/b1/+");
  ASSERT_TRUE(sub.waitSubscribed());
  auto out = std::make_unique<MqttOutput>(settings_, keep());
  std::string why;
  ASSERT_TRUE(out->start(why)) << why;
  out->reading(reading("m1", 1));
  // Reading 1 has to be through before the broker goes, so that just 2 to 20 are left over.
  ASSERT_TRUE(sub.waitFor([](const auto &ms) { return seqsOn(ms, "mbus/b1/m1").size() == 1; }));

  broker_->stop();
  // Odd seqs go to m1 and even ones to m2, so order can be checked for each topic.
  for (uint64_t s = 2; s <= 20; ++s)
    out->reading(reading(s % 2 ? "m1" : "m2", s));
  // Stopped while the broker is away: what waits stays in the queue file.
  out->stop(0);
  EXPECT_GT(out->waiting(), 0u);
  // The assignment destroys the old output once the new one is built, so start() runs when only
  // the new one is left.
  out = std::make_unique<MqttOutput>(settings_, keep());
  ASSERT_TRUE(out->start(why)) << why;
  // Queued before the broker returns, so it stands behind the 19 older messages.
  out->reading(reading("m2", 22));
  ASSERT_TRUE(broker_->start()) << broker_->log();
  ASSERT_TRUE(sub.waitFor([](const auto &ms) {
    // 22 was queued last, so with the order kept its arrival means the others are in. back() needs
    // the check for empty.
    const auto m2 = seqsOn(ms, "mbus/b1/m2");
    return !m2.empty() && m2.back() == 22;
  })) << broker_->log();
  out->stop(5000);
  EXPECT_EQ(out->waiting(), 0u);
  const auto ms = sub.messages();
  // Each reading once at least and in order; QoS 1 may bring one twice.
  auto unique = [](std::vector<uint64_t> v) {
    // std::unique drops only neighbouring repeats: {2, 2, 4} becomes {2, 4}, while {2, 4, 2} stays
    // as it is and fails the comparison.
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  };
  EXPECT_EQ(unique(seqsOn(ms, "mbus/b1/m1")),
            (std::vector<uint64_t>{1, 3, 5, 7, 9, 11, 13, 15, 17, 19}));
  EXPECT_EQ(unique(seqsOn(ms, "mbus/b1/m2")),
            (std::vector<uint64_t>{2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}));
  // Declared after out, so the lock is released before out is destroyed and could report again.
  std::lock_guard<std::mutex> g(reportLock_);
  // The 19 are the readings 2 to 20; 22 came after the start and does not count.
  EXPECT_NE(
      std::find(reports_.begin(), reports_.end(), "MQTT: 19 message(s) of an earlier run to send"),
      reports_.end());
}

// A certificate for 127.0.0.1 that signs itself, made with openssl.
bool selfSigned(const fs::path &dir, const std::string &name) {
  // -nodes leaves the key without a passphrase, so the broker can load it unattended; the
  // subjectAltName is the address the client connects to and checks.
  const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                          " -addext subjectAltName=IP:127.0.0.1 -keyout " +
                          (dir / (name + ".key")).string() + " -out " +
                          (dir / (name + ".crt")).string() + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0)
    return false;
  // Started by root, mosquitto reads it as the user mosquitto.
  fs::permissions(dir / (name + ".key"), fs::perms::others_read, fs::perm_options::add);
  return true;
}

TEST_F(Mqtt, TlsWithTheBrokersCertificateAndNotWithAnother) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "openssl is not installed";
  ASSERT_TRUE(selfSigned(dir_, "broker") && selfSigned(dir_, "other"));
  broker_.reset();
  fs::create_directories(dir_ / "tls");
  broker_ = std::make_unique<MosquittoBroker>(
      (dir_ / "tls").string(), (dir_ / "broker.crt").string(), (dir_ / "broker.key").string());
  ASSERT_TRUE(broker_->running()) << broker_->log();
  MqttSubscriber sub(broker_->port(), "mbus/#"); // on the plain listener
  ASSERT_TRUE(sub.waitSubscribed());
  settings_.port = broker_->tlsPort();

  settings_.cafile = (dir_ / "other.crt").string();
  {
    MqttOutput wrong(settings_, keep());
    std::string why;
    // start() succeeds even here: the refused certificate shows later, as a report.
    ASSERT_TRUE(wrong.start(why)) << why;
    wrong.reading(reading("m1", 1));
    auto told = [this] {
      std::lock_guard<std::mutex> g(reportLock_);
      return !reports_.empty();
    };
    // Up to 400 waits of 50 ms, thus about 20 s, ended early by the first report.
    for (int i = 0; i < 400 && !told(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(told()) << broker_->log();
    {
      // Held for this block only: a report made during stop(0) would take the same lock through
      // keep().
      std::lock_guard<std::mutex> g(reportLock_);
      EXPECT_NE(reports_[0].find("MQTT broker 127.0.0.1:" + std::to_string(settings_.port)),
                std::string::npos)
          << reports_[0];
    }
    EXPECT_FALSE(wrong.connected());
    wrong.stop(0);
  }
  settings_.cafile = (dir_ / "broker.crt").string();
  MqttOutput right(settings_, keep());
  std::string why;
  ASSERT_TRUE(right.start(why)) << why;
  right.reading(reading("m1", 2));
  ASSERT_TRUE(sub.waitFor([](const auto &ms) { return !seqsOn(ms, "mbus/b1/m1").empty(); }))
      << broker_->log();
  right.stop(5000);
  // Only 2 may arrive: reading 1 was neither sent over the refused connection nor taken over by
  // the second output.
  EXPECT_EQ(seqsOn(sub.messages(), "mbus/b1/m1"), (std::vector<uint64_t>{2}));
}

} // namespace
} // namespace mbus
