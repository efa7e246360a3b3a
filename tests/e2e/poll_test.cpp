// mbus-poll as a user runs it: two mbus-sim buses side by side, one on its
// pseudo-terminal and one behind a real ser2net, published into a real
// mosquitto. The broker and the gateway are stopped and started again while
// it polls: no reading is lost, the other bus is not held up, and every
// failure shows in the health.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "poll/json_node.h"
#include "support/mosquitto_broker.h"
#include "support/ser2net_process.h"
#include "support/shell_command.h"
#include "support/tmux_session.h"

namespace mbus {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both simulated buses serve this file, so heat and water exist on each with the same values. The
// first four data bytes are the meter's id, low byte first: 78 56 34 12 is 12345678. The record at
// the end is what the topic checks expect: 04 06 with 39 30 00 00 is 0x3039 = 12345 kWh, and 04 13
// with 40 E2 01 00 is 0x1E240 = 123456 litres.
constexpr const char *kBus = "[slave]\nname = heat\nprimary = 1\n"
                             "data = 78 56 34 12 AD 10 01 04 01 00 00 00 04 06 39 30 00 00\n"
                             "[slave]\nname = water\nprimary = 2\n"
                             "data = 55 44 33 22 AD 10 02 07 01 00 00 00 04 13 40 E2 01 00\n";

// One reading parsed from readings.jsonl. The seq runs per meter on its bus, so a reading is
// identified by bus, meter and seq together; heat on bus a and heat on bus b may carry the same
// number.
struct Line {
  std::string bus, meter;
  uint64_t seq;
  bool clean;
  int64_t time; // ms since the test began
};

// Gives each test a scratch directory, two simulators, a gateway in front of the second one and a
// broker, but no poller: a test starts that itself once its list is known. The tests then observe
// the poller from outside, through its output files, its exit status and what an MQTT subscriber
// receives.
class PollE2e : public ::testing::Test {
protected:
  void SetUp() override {
    if (testing::mosquittoProgram().empty())
      GTEST_SKIP() << "mosquitto is not installed (scripts/ensure-deps.sh installs it)";
    if (testing::ser2netProgram().empty())
      GTEST_SKIP() << "ser2net is not installed (scripts/ensure-deps.sh installs it)";
    poll_ = std::string(MBUS_PROGRAM_DIR) + "/mbus-poll";
    if (!fs::exists(poll_) || !fs::exists(std::string(MBUS_PROGRAM_DIR) + "/mbus-sim"))
      GTEST_SKIP() << "programs not built";
    // The process id keeps test programs running at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("mbus-poll-e2e-" + std::to_string(::getpid()));
    // Each simulator gets a directory of its own because both are started from the same bus file.
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
    fs::create_directories(dir_ / "broker");
    std::ofstream(dir_ / "two.bus") << kBus;
    simA_ =
        std::make_unique<testing::SimProcess>((dir_ / "two.bus").string(), (dir_ / "a").string());
    simB_ =
        std::make_unique<testing::SimProcess>((dir_ / "two.bus").string(), (dir_ / "b").string());
    ASSERT_TRUE(simA_->started() && simB_->started());
    // The gateway is given simB_'s link, so the simulator has to be up before it. A poller then
    // reaches bus b through the gateway's url and bus a directly through simA_'s link.
    gateway_ =
        std::make_unique<testing::Ser2netProcess>(simB_->link(), (dir_ / "b").string(), false);
    ASSERT_TRUE(gateway_->running()) << gateway_->output();
    broker_ = std::make_unique<testing::MosquittoBroker>((dir_ / "broker").string());
    ASSERT_TRUE(broker_->running()) << broker_->log();
  }
  // Runs after a skipped or failed SetUp too, so the helpers may still be null here; reset() on an
  // empty pointer does nothing.
  void TearDown() override {
    // A test that left early, or a stopPoll() that ran out of time, still has a child here.
    // SIGKILL cannot be caught, so the wait that follows does not hang on a poller busy with a
    // silent bus.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    // The gateway goes before the simulator whose pseudo-terminal it serves.
    gateway_.reset();
    simA_.reset();
    simB_.reset();
    broker_.reset();
    std::error_code ec;
    // A failed test keeps its directory, with the list, the poller's output and the readings, for
    // looking into the failure.
    if (!HasFailure())
      fs::remove_all(dir_, ec);
  }
  // Writes the list and runs the poller on it as a child process, with stdout and stderr going to
  // files that read() can fetch while it runs. The temporary stream is closed at the end of its
  // statement, so the list is complete on disk before the fork.
  void startPoll(const std::string &list) {
    std::ofstream(dir_ / "meters.list") << list;
    pid_ = ::fork();
    if (pid_ == 0) {
      std::freopen((dir_ / "poll.out").c_str(), "w", stdout);
      std::freopen((dir_ / "poll.err").c_str(), "w", stderr);
      ::execl(poll_.c_str(), "mbus-poll", (dir_ / "meters.list").c_str(),
              static_cast<char *>(nullptr));
      ::_exit(127);
    }
  }
  // Asks the poller to end and returns its exit status, or -1 if a signal ended it or it is still
  // running after 600 looks of 50 ms, about 30 s. In the last case pid_ stays set, so TearDown()
  // kills and reaps it.
  int stopPoll() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Bounded: the meters being read are read to their end, then the queue
    // goes to the broker.
    for (int i = 0; i < 600; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped and its number may be given to another process, so TearDown() must
        // not signal it.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }
  // Returns the file's whole content as it is now. A file that does not exist yet gives an empty
  // string, so a test can start looking before the poller has created its output.
  std::string read(const std::string &name) const {
    std::ifstream in(dir_ / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Reads the file from the start on every call, so a result is a snapshot in file order. A line
  // that does not parse, such as one still being written, is left out and appears in a later call.
  // A line that parses must have bus, meter, seq and clean, since the lookups are dereferenced
  // unchecked.
  std::vector<Line> lines() const {
    std::vector<Line> out;
    std::istringstream in(read("readings.jsonl"));
    for (std::string l; std::getline(in, l);)
      if (auto v = parseJson(l))
        out.push_back({v->find("bus")->text(), v->find("meter")->text(),
                       static_cast<uint64_t>(*v->find("seq")->integer()),
                       v->find("clean")->truthy(), 0});
    return out;
  }
  // Counts the readings of one bus whose clean flag equals the argument: false counts the failed
  // readings alone, not all of them.
  static size_t count(const std::vector<Line> &ls, const std::string &bus, bool clean) {
    size_t n = 0;
    for (const auto &l : ls)
      n += l.bus == bus && l.clean == clean;
    return n;
  }
  // Waits until done() holds, looking every 50 ms; false after limit.
  bool waitUntil(const std::function<bool()> &done, std::chrono::seconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done())
        return true;
      std::this_thread::sleep_for(50ms);
    }
    // One last look, for a condition that came true during the final sleep.
    return done();
  }

  fs::path dir_;
  std::string poll_;
  std::unique_ptr<testing::SimProcess> simA_, simB_;
  std::unique_ptr<testing::Ser2netProcess> gateway_;
  std::unique_ptr<testing::MosquittoBroker> broker_;
  // Above zero while there is a poller to signal and reap, otherwise -1. Whoever reaps the child
  // has to set it back.
  pid_t pid_ = -1;
};

TEST_F(PollE2e, TwoBusesIntoMosquittoThroughABrokerAndAGatewayRestart) {
  // The subscription must be confirmed before the poller starts, or the first readings could be
  // published with nobody listening and the comparison at the end would miss them.
  testing::MqttSubscriber sub(broker_->port(), "#");
  ASSERT_TRUE(sub.waitSubscribed());
  // Both buses carry meters of the same names, so topics and seq numbers have to be kept apart by
  // bus. The port numbers are written into the list as text, so the broker and the gateway must
  // come back on the same ports for the poller to find them.
  startPoll("[mqtt]\nhost = 127.0.0.1\nport = " + std::to_string(broker_->port()) +
            "\ndiscovery = on\nrecord_topic = mbus/{bus}/{meter}/{key}" +
            "\nqueue_file = " + (dir_ / "queue").string() + "\n[output]\njsonl = " +
            (dir_ / "readings.jsonl").string() + "\n[bus a]\nport = " + simA_->link() +
            "\ninterval = 1s\n" + "[meter heat]\naddress = 1\n[meter water]\naddress = 2\n" +
            "[bus b]\nport = " + gateway_->url() + "\ninterval = 1s\n" +
            "[meter heat]\naddress = 1\n[meter water]\naddress = 2\n");
  // Two meters at one reading a second each: four clean readings are about two rounds, enough to
  // show that both buses work before anything is stopped.
  ASSERT_TRUE(waitUntil([&] {
    const auto ls = lines();
    return count(ls, "a", true) >= 4 && count(ls, "b", true) >= 4;
  })) << read("poll.err");

  // The broker goes away; readings go on into the queue.
  broker_->stop();
  // Counted after the stop, so the four readings waited for were finished without a broker.
  size_t before = count(lines(), "a", true);
  ASSERT_TRUE(waitUntil([&] { return count(lines(), "a", true) >= before + 4; }))
      << read("poll.err");
  ASSERT_TRUE(broker_->start()) << broker_->log();

  // The gateway goes away: its bus fails and opens its port again, the other
  // bus goes on as before.
  gateway_->stop();
  ASSERT_TRUE(waitUntil([&] { return count(lines(), "b", false) >= 1; })) << read("poll.err");
  before = count(lines(), "a", true);
  // Six readings are three rounds of two meters, about 3 s at this interval. The limit is 20 s
  // instead of the usual 60 s so that a bus a slowed by the failing bus b shows up as a failure.
  ASSERT_TRUE(waitUntil([&] { return count(lines(), "a", true) >= before + 6; }, 20s))
      << read("poll.err");
  ASSERT_TRUE(gateway_->start()) << gateway_->output();
  // Counted after the restart, so two more clean readings mean that the poller has opened the port
  // again by itself.
  const size_t bBefore = count(lines(), "b", true);
  ASSERT_TRUE(waitUntil([&] { return count(lines(), "b", true) >= bBefore + 2; }))
      << read("poll.err");
  // The health, printed on SIGUSR1, shows the loss.
  ::kill(pid_, SIGUSR1);
  // The signal is handled in the poller's own time, so the test waits for the text to arrive in
  // the file before checking it.
  ASSERT_TRUE(waitUntil([&] { return read("poll.err").find("bus b (") != std::string::npos; }));
  EXPECT_NE(read("poll.err").find("bus a (" + simA_->link() + "): connected, 1 connects, 0 losses"),
            std::string::npos)
      << read("poll.err");
  // The leading space keeps a count such as 11 losses from matching.
  EXPECT_NE(read("poll.err").find(" 1 losses"), std::string::npos) << read("poll.err");

  // The poller is stopped before the comparison: readings.jsonl then no longer grows, and the
  // queue has had its chance to empty into the broker.
  ASSERT_EQ(stopPoll(), 0) << read("poll.err");

  // Every clean reading reached the broker, each once at least.
  const auto ls = lines();
  // A set, because a reading may be delivered more than once after a reconnect; the test asks that
  // none is missing, not that none is repeated.
  std::set<std::tuple<std::string, std::string, uint64_t>> published;
  ASSERT_TRUE(sub.waitFor([&](const std::vector<testing::MqttMessage> &ms) {
    // The condition is tried repeatedly, and each try builds the set anew from the messages it is
    // handed. The filter keeps topics of the form mbus/bus/meter, with two slashes: a record topic
    // such as mbus/b/heat/0406 has three, and mbus/poller/state has two but is ruled out by its
    // prefix.
    published.clear();
    for (const auto &m : ms)
      if (m.topic.rfind("mbus/", 0) == 0 && m.topic.rfind("mbus/poller", 0) != 0 &&
          std::count(m.topic.begin(), m.topic.end(), '/') == 2)
        if (auto v = parseJson(m.payload))
          published.insert({v->find("bus")->text(), v->find("meter")->text(),
                            static_cast<uint64_t>(*v->find("seq")->integer())});
    for (const auto &l : ls)
      if (l.clean && !published.count({l.bus, l.meter, l.seq}))
        return false;
    return true;
  })) << read("poll.err");
  // Every reading of a meter carries the next seq, the failed ones too.
  std::map<std::pair<std::string, std::string>, uint64_t> seq;
  for (const auto &l : ls) {
    // The first reading of a meter sets the start, whatever its number. Each later one must be one
    // above the stored value, which is raised as it is compared: after 5 and 6, an 8 fails against
    // 7.
    auto [at, first] = seq.try_emplace({l.bus, l.meter}, l.seq);
    if (!first) {
      EXPECT_EQ(l.seq, ++at->second) << l.bus << " " << l.meter;
    }
  }
  // The gateway's loss shows in the status of bus b; the poller said
  // goodbye.
  const auto ms = sub.messages();
  // These point into ms, which has to outlive them. The loop runs on to the end, so each holds the
  // last message on its topic; an earlier "online" does not count.
  const testing::MqttMessage *status = nullptr, *state = nullptr;
  for (const auto &m : ms) {
    if (m.topic == "mbus/poller/status/b")
      status = &m;
    if (m.topic == "mbus/poller/state")
      state = &m;
  }
  ASSERT_TRUE(status && state);
  EXPECT_EQ(state->payload, "offline");
  // The records by their keys: a topic each, and a sensor in Home
  // Assistant's discovery.
  auto lastOn = [&ms](const std::string &topic) -> std::string {
    std::string payload;
    for (const auto &m : ms)
      if (m.topic == topic)
        payload = m.payload;
    return payload;
  };
  // The key is the record's two leading bytes, 04 06. The value is in Wh: 12345 kWh becomes
  // 12345000.
  EXPECT_EQ(lastOn("mbus/b/heat/0406"), "12345000");
  // 04 13 counts litres and is published in cubic metres: 123456 becomes 123.456.
  EXPECT_EQ(lastOn("mbus/a/water/0413"), "123.456");
  auto sensor = parseJson(lastOn("homeassistant/sensor/mbus_a_water_0413/config"));
  ASSERT_TRUE(sensor);
  // The sensor points at the topic of the whole reading, not at the record's own topic.
  EXPECT_EQ(sensor->find("state_topic")->text(), "mbus/a/water");
  EXPECT_EQ(sensor->find("unit_of_measurement")->text(), "m³");
  auto s = parseJson(status->payload);
  ASSERT_TRUE(s);
  EXPECT_GE(*s->find("losses")->integer(), 1);
  // Summed over the meters, because either of them may have been the one being read when the
  // gateway went away.
  uint64_t failures = 0;
  for (const auto &m : s->find("meters")->items())
    failures += static_cast<uint64_t>(*m.find("failures")->integer());
  EXPECT_GE(failures, 1u);
}

TEST_F(PollE2e, AGatewayThatNeverAnswersHoldsUpOnlyItsOwnBus) {
  // A gateway that takes the connection and then says nothing: the kernel
  // accepts for a listening socket that never calls accept.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  // The port is left at zero, so bind() picks a free one; getsockname() then reads it back, in
  // network byte order, for the list.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr *>(&a), &len), 0);
  startPoll("[output]\njsonl = " + (dir_ / "readings.jsonl").string() +
            "\n[bus a]\nport = " + simA_->link() + "\ninterval = 1s\n[meter heat]\naddress = 1\n" +
            "[meter water]\naddress = 2\n[bus hung]\nport = tcp://127.0.0.1:" +
            std::to_string(ntohs(a.sin_port)) + "\ninterval = 1s\n" +
            "[meter heat]\naddress = 1\n[meter water]\naddress = 2\n");
  // Four failures on two meters are about two rounds of the hung bus, so its overrun has had time
  // to be reported.
  ASSERT_TRUE(waitUntil([&] {
    const auto ls = lines();
    return count(ls, "a", true) >= 10 && count(ls, "hung", false) >= 4;
  })) << read("poll.err");
  // The poller must also end within stopPoll()'s limit while one of its buses gets no answers.
  EXPECT_EQ(stopPoll(), 0);
  ::close(silent);
  const auto ls = lines();
  EXPECT_EQ(count(ls, "hung", true), 0u);
  // Bus a kept its interval while the other bus waited for answers, whose
  // rounds took longer than their interval and said so.
  EXPECT_EQ(read("poll.err").find("bus a: meter"), std::string::npos) << read("poll.err");
  EXPECT_NE(read("poll.err").find("bus hung: meter heat overran its interval of 1.0 s"),
            std::string::npos)
      << read("poll.err");
}

TEST_F(PollE2e, APollerThatDiesLeavesItsWillOnTheStateTopic) {
  testing::MqttSubscriber sub(broker_->port(), "mbus/poller/state");
  ASSERT_TRUE(sub.waitSubscribed());
  startPoll("[mqtt]\nhost = 127.0.0.1\nport = " + std::to_string(broker_->port()) +
            "\n[bus a]\nport = " + simA_->link() + "\n[meter heat]\naddress = 1\n");
  // Builds a condition on the newest message alone. The payload is captured by value because the
  // condition is used after this call has returned.
  auto last = [](const std::string &payload) {
    return [payload](const std::vector<testing::MqttMessage> &ms) {
      return !ms.empty() && ms.back().payload == payload;
    };
  };
  // Once "online" has arrived the poller is connected and the broker has its will, which MQTT
  // hands over when connecting. SIGKILL leaves the poller no chance to say goodbye, so the
  // "offline" that follows can come only from the broker.
  ASSERT_TRUE(sub.waitFor(last("online"))) << read("poll.err");
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // Already reaped here, so TearDown() must leave it alone.
  pid_ = -1;
  EXPECT_TRUE(sub.waitFor(last("offline"))) << broker_->log();
}

TEST_F(PollE2e, SighupReadsTheListAgainAndABadListLeavesTheOldOne) {
  const std::string head = "[output]\njsonl = " + (dir_ / "readings.jsonl").string() +
                           "\n[bus a]\nport = " + simA_->link() + "\ninterval = 500ms\n";
  startPoll(head + "[meter heat]\naddress = 1\n");
  auto countOf = [this](const std::string &meter) {
    size_t n = 0;
    for (const auto &l : lines())
      n += l.meter == meter && l.clean;
    return n;
  };
  ASSERT_TRUE(waitUntil([&] { return countOf("heat") >= 2; })) << read("poll.err");
  std::ofstream(dir_ / "meters.list") << head << "[meter heat]\naddress = 1\n"
                                      << "[meter water]\naddress = 2\n";
  ::kill(pid_, SIGHUP);
  ASSERT_TRUE(waitUntil([&] { return countOf("water") >= 2; })) << read("poll.err");
  // This list also lacks the water meter. If it were taken despite its error, water would stop
  // being read, which is what the count further down would notice.
  std::ofstream(dir_ / "meters.list") << head << "[meter heat]\naddress = 1\nbogus = 1\n";
  ::kill(pid_, SIGHUP);
  ASSERT_TRUE(waitUntil([&] {
    return read("poll.err")
               .find("the list is not read again: " + (dir_ / "meters.list").string() +
                     ":8: unknown key bogus in [meter]; the old one stays") != std::string::npos;
  })) << read("poll.err");
  const size_t water = countOf("water");
  ASSERT_TRUE(waitUntil([&] { return countOf("water") >= water + 2; })) << read("poll.err");
  EXPECT_EQ(stopPoll(), 0);
  // heat's seq went on across the reload.
  std::map<std::string, uint64_t> seq;
  // With one bus the meter's name is enough as a key. A reload that began counting again would
  // break the run of numbers here.
  for (const auto &l : lines()) {
    auto [at, first] = seq.try_emplace(l.meter, l.seq);
    if (!first) {
      EXPECT_EQ(l.seq, ++at->second) << l.meter;
    }
  }
}

TEST_F(PollE2e, TelegramsToSendFirstGoBetweenTheResetAndTheReadout) {
  std::ofstream(dir_ / "first.list") << "[bus a]\nport = " << simA_->link() << "\n"
                                     << "[meter heat]\naddress = 1\napp_reset = 10\n"
                                     << "send = 51 0F\nsend = 50\n"
                                     << "[meter water]\naddress = 2\nreset = off\nsend = 50\n";
  // With --once the program ends after its round, and the trace is read after that, so it is
  // complete.
  auto ran = testing::runShell(testing::shellQuote(poll_) + " --once " +
                               testing::shellQuote((dir_ / "first.list").string()));
  ASSERT_EQ(ran.status, 0) << ran.out;
  std::vector<std::string> heard;
  std::istringstream trace(simA_->trace());
  for (std::string l; std::getline(trace, l);)
    if (const size_t at = l.find(" rx 2400 "); at != std::string::npos)
      heard.push_back(l.substr(at + 9));
  // The order matters as much as the content. The control byte alternates between 73 and 53 as the
  // frame count bit toggles with each SND_UD, and the water meter starts at 73 again. The byte
  // before the closing 16 is the sum of those from the control byte on: 73 + 01 + 50 + 10 = D4.
  EXPECT_EQ(heard, (std::vector<std::string>{
                       "10 40 01 41 16",                // SND_NKE
                       "68 04 04 68 73 01 50 10 D4 16", // the application reset, FCB 1
                       "68 04 04 68 53 01 51 0F B4 16", // the first SND_UD, FCB 0
                       "68 03 03 68 73 01 50 C4 16",    // the second
                       "10 7B 01 7C 16",                // REQ_UD2
                       "68 03 03 68 73 02 50 C5 16",    // no reset for the water meter
                       "10 7B 02 7D 16",
                   }));
}

TEST_F(PollE2e, TheFindsOfASearchBecomeAListThatPolls) {
  const std::string read = std::string(MBUS_PROGRAM_DIR) + "/mbus-read";
  const std::string cd = "cd " + testing::shellQuote(dir_.string()) + " && ";
  // The search's output is piped into the poller, which turns it into a list, and a second run
  // polls that list. The list goes to a file, so what is left in made.out is the readings, one
  // JSON object a line.
  auto made = testing::runShell(
      cd + testing::shellQuote(read) + " COM1=" + testing::shellQuote(simA_->link()) +
      " SearchBaud=2400 --search --json | " + testing::shellQuote(poll_) +
      " --list-from-search --bus=riser --port=" + testing::shellQuote(simA_->link()) +
      " > search.list && " + testing::shellQuote(poll_) + " --once search.list");
  ASSERT_EQ(made.status, 0) << made.out;
  std::set<std::string> ids;
  std::istringstream in(made.out);
  for (std::string l; std::getline(in, l);) {
    auto v = parseJson(l);
    ASSERT_TRUE(v) << l;
    EXPECT_TRUE(v->find("clean")->truthy()) << l;
    ids.insert(v->find("readout")->find("id")->text());
  }
  // The ids come from the first four data bytes of each slave in kBus, so both meters were found
  // by the search and read through the generated list.
  EXPECT_EQ(ids, (std::set<std::string>{"12345678", "22334455"})) << made.out;

  // A meter that does not answer: --once says so in its exit status.
  std::ofstream(dir_ / "absent.list")
      << "[bus a]\nport = " << simA_->link() << "\ntries = 1\n[meter none]\naddress = 9\n";
  auto absent = testing::runShell(cd + testing::shellQuote(poll_) + " --once absent.list");
  EXPECT_EQ(absent.status, 1) << absent.out;
  EXPECT_NE(absent.out.find("\"clean\":false,\"error\":\"TimeOut\""), std::string::npos)
      << absent.out;
  // The seq of a meter grows across runs too, so a consumer may drop what
  // is not above the last it saw.
  auto again = testing::runShell(cd + testing::shellQuote(poll_) + " --once absent.list");
  // Each output is parsed as a whole, which works because the list has one meter and so gives one
  // line. The second number needs to be greater, not exactly one more.
  auto first = parseJson(absent.out), second = parseJson(again.out);
  ASSERT_TRUE(first && second) << absent.out << again.out;
  EXPECT_GT(*second->find("seq")->integer(), *first->find("seq")->integer());
}

} // namespace
} // namespace mbus
