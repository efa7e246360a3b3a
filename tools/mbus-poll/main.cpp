// mbus-poll: reads the meters of a meter list on their intervals, one
// worker per bus, into JSON Lines, CSV and MQTT. SIGTERM and SIGINT end it
// after the meters being read, SIGHUP reads the list again, SIGUSR1 prints
// the health of every bus and meter on standard error.
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/fatal.h"
#include "poll/file_outputs.h"
#include "poll/link_bus_line.h"
#include "poll/meter_list.h"
#include "poll/mqtt_output.h"
#include "poll/poller.h"

namespace mbus {
namespace {

constexpr int kFine = 0;
constexpr int kSomeNotClean = 1; // --once: a meter's reading was not clean
constexpr int kUnusable = 2;
// How long the end waits for the broker to take what is queued.
constexpr int kFlushMillis = 5000;

void usage(std::FILE *to) {
  std::fprintf(to,
               "usage: mbus-poll [--jsonl[=FILE]] [--csv=FILE] [--once] LIST\n"
               "       mbus-poll --check LIST\n"
               "       mbus-poll --list-from-search [--bus=NAME] [--port=PORT] [--rate=RATE]\n"
               "                 [--interval=TIME] < FINDS\n"
               "\n"
               "Reads every meter of the meter list LIST at its interval, the buses side by side\n"
               "(one worker each), the meters of one bus one after another, and writes each\n"
               "reading as JSON Lines (standard output, or FILE), as CSV rows (one per record),\n"
               "and to the MQTT broker of the list's [mqtt] section. With no output named, JSON\n"
               "Lines go to standard output.\n"
               "--once reads every meter once and ends; --check reads the list and ends.\n"
               "--list-from-search turns the output of `mbus-read --search --json` (or --scan)\n"
               "into a meter list on standard output.\n"
               "Signals: SIGTERM/SIGINT end after the meters being read, SIGHUP reads LIST again,\n"
               "SIGUSR1 prints the health of every bus and meter on standard error.\n"
               "\n"
               "Exit status: 0 ended as asked, 2 bad arguments, a bad list or an output that\n"
               "cannot be used.\n");
}

// Held for each whole message on standard error, because the bus workers, the I/O error handler
// and the main loop may all write there. It is not recursive: code that holds it prints directly
// and must not call report().
std::mutex reportLock;
void report(const std::string &line) {
  std::lock_guard<std::mutex> g(reportLock);
  std::fprintf(stderr, "mbus-poll: %s\n", line.c_str());
  std::fflush(stderr);
}

// Counts the readings of the list's meters, for --once.
class RoundWatch : public Output {
public:
  // A meter is known by bus name, line feed and meter name, so two buses may each have a meter of
  // the same name without being taken for one.
  explicit RoundWatch(const MeterList &list) {
    for (const auto &b : list.buses)
      for (const auto &m : b.meters)
        left_.insert(b.name + "\n" + m.name);
  }
  // Only the first reading of a meter counts: erase() returns 1 for it and 0 for later ones, so a
  // second, unclean reading of a meter already ticked off leaves allClean_ as it is.
  void reading(const Reading &r) override {
    std::lock_guard<std::mutex> g(lock_);
    if (left_.erase(r.bus + "\n" + r.meter) && !r.clean)
      allClean_ = false;
    if (left_.empty())
      done_.notify_all();
  }
  // Waits until every meter was read once, or stop says so.
  template <class Stop> void wait(Stop stop) {
    // stop() is tied to no condition variable, so the wait wakes at least every 100 ms to ask it
    // again; the last reading wakes it at once. stop() runs with lock_ held.
    std::unique_lock<std::mutex> g(lock_);
    while (!left_.empty() && !stop())
      done_.wait_for(g, std::chrono::milliseconds(100));
  }

  // False also when the round was cut short: meters still in left_ count as not clean.
  bool allClean() {
    std::lock_guard<std::mutex> g(lock_);
    return allClean_ && left_.empty();
  }

private:
  std::mutex lock_;
  std::condition_variable done_;
  std::set<std::string> left_;
  bool allClean_ = true;
};

// The signals, taken by a thread of their own with sigwait.
class Signals {
public:
  // Has to be constructed before any other thread is started: the mask is set for the calling
  // thread and inherited from there. A thread with these signals unblocked could be picked to
  // receive one, and SIGTERM would then end the process by its default action.
  Signals() {
    sigemptyset(&set_);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1})
      sigaddset(&set_, s);
    // Blocked before any other thread starts, so each thread inherits it.
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    // Started in the body, not in an initializer, because lock_, changed_ and events_ are declared
    // after thread_ and must exist before the thread uses them.
    thread_ = std::thread([this] {
      for (;;) {
        int s = 0;
        if (sigwait(&set_, &s) != 0)
          continue;
        std::lock_guard<std::mutex> g(lock_);
        events_.push_back(s);
        changed_.notify_all();
        // The ending signal is queued before the thread returns, so next() and ending() still see
        // it. Signals that come later stay blocked and are not queued.
        if (s == SIGTERM || s == SIGINT)
          return;
      }
    });
  }
  ~Signals() {
    if (thread_.joinable()) {
      // Ends the thread with a signal of its own.
      pthread_kill(thread_.native_handle(), SIGTERM);
      thread_.join();
    }
  }
  // The next signal; 0 when none came within waitMillis.
  int next(int waitMillis) {
    std::unique_lock<std::mutex> g(lock_);
    // The predicate is tested first, so a signal queued before the call is returned without
    // waiting, and a spurious wake-up does not end the wait.
    changed_.wait_for(g, std::chrono::milliseconds(waitMillis),
                      [this] { return !events_.empty(); });
    if (events_.empty())
      return 0;
    const int s = events_.front();
    events_.pop_front();
    return s;
  }
  // Looks through the whole queue and takes nothing out: with SIGUSR1 queued ahead of SIGTERM it
  // still answers true.
  bool ending() {
    std::lock_guard<std::mutex> g(lock_);
    for (int s : events_)
      if (s == SIGTERM || s == SIGINT)
        return true;
    return false;
  }

private:
  sigset_t set_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<int> events_;
};

// Matches only at the start of arg and only with the '=': "--csv=a.csv" gives "a.csv", "--csv="
// gives an empty value and true, and a bare "--csv" gives false.
bool optionValue(const std::string &arg, const std::string &name, std::string &value) {
  if (arg.rfind(name + "=", 0) != 0)
    return false;
  value = arg.substr(name.size() + 1);
  return true;
}

int listFromSearch(const std::vector<std::string> &args) {
  SearchListOptions o;
  for (const auto &arg : args) {
    std::string v;
    if (arg == "--list-from-search")
      continue;
    if (optionValue(arg, "--bus", v))
      o.bus = v;
    else if (optionValue(arg, "--port", v))
      o.port = v;
    else if (optionValue(arg, "--interval", v)) {
      if (!parseInterval(v)) {
        report("--interval must be a time above 0 (90, 90s, 500ms, 15m, 2h, 1d)");
        return kUnusable;
      }
      o.interval = v;
    } else if (optionValue(arg, "--rate", v)) {
      // The rate is checked by the parser for meter addresses, with 1 as a placeholder address:
      // "--rate=2400" is parsed as "1@2400", and only the rate is kept.
      const auto a = parseMeterAddress("1@" + v, nullptr);
      if (!a) {
        report("--rate must be a standard rate (300, 600, ... 38400)");
        return kUnusable;
      }
      o.rate = a->rate;
    } else {
      report("unknown option " + arg);
      return kUnusable;
    }
  }
  std::string why;
  auto text = meterListFromSearch(std::cin, o, &why);
  if (!text) {
    report(why);
    return kUnusable;
  }
  std::fputs(text->c_str(), stdout);
  // Output is buffered, so a failed write may show only at the flush; ferror() catches one that
  // failed earlier.
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kFine : kUnusable;
}

int run(const std::vector<std::string> &args) {
  std::string listPath, jsonl, csv;
  bool jsonlAsked = false, once = false, check = false;
  for (const auto &arg : args) {
    std::string v;
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return kFine;
    }
    if (arg == "--version") {
      std::printf("mbus-poll %s\n", MBUS_VERSION);
      return kFine;
    }
    if (arg == "--list-from-search")
      return listFromSearch(args);
    if (arg == "--jsonl") {
      jsonlAsked = true;
      jsonl = "-";
    } else if (optionValue(arg, "--jsonl", v)) {
      jsonlAsked = true;
      jsonl = v;
    } else if (optionValue(arg, "--csv", v)) {
      csv = v;
    } else if (arg == "--once") {
      once = true;
    } else if (arg == "--check") {
      check = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      report("unknown option " + arg);
      usage(stderr);
      return kUnusable;
    } else if (listPath.empty()) {
      listPath = arg;
    } else {
      report("one meter list only");
      return kUnusable;
    }
  }
  if (listPath.empty()) {
    usage(stderr);
    return kUnusable;
  }
  MeterList list;
  if (auto err = loadMeterList(listPath, list)) {
    report(*err);
    return kUnusable;
  }
  // Ends here, before a signal is blocked or an output opened.
  if (check)
    return kFine;

  // Comes before the outputs and the poller, so that threads started by them inherit the blocked
  // signals.
  Signals signals;
  // A bus's telegram log that cannot be written is said once per file and
  // the polling goes on; it does not end the other buses' work.
  std::set<std::string> toldIo;
  // Takes reportLock itself, which also guards toldIo. The handler refers to this function's
  // toldIo, so it is removed before the normal return.
  setIoErrorHandler([&toldIo](std::string_view what, int error) {
    std::lock_guard<std::mutex> g(reportLock);
    if (toldIo.insert(std::string(what)).second)
      std::fprintf(stderr, "mbus-poll: %s: %s\n", std::string(what).c_str(), std::strerror(error));
  });
  // The command line wins over the list. jsonlAsked tells "--jsonl=" from no option at all: the
  // former keeps jsonl empty even where the list names a file, and with a CSV file or MQTT in use
  // no JSON Lines are written.
  if (!jsonlAsked)
    jsonl = list.output.jsonl;
  if (csv.empty())
    csv = list.output.csv;
  if (jsonl.empty() && csv.empty() && !list.mqtt.enabled)
    jsonl = "-";
  // Takes plain pointers; the objects belong to the unique_ptrs below and to round. All of them
  // are declared before the poller, so they are destroyed after it.
  Outputs outputs;
  std::unique_ptr<JsonLinesOutput> jsonlOut;
  std::unique_ptr<CsvOutput> csvOut;
  std::unique_ptr<MqttOutput> mqttOut;
  if (!jsonl.empty()) {
    jsonlOut = std::make_unique<JsonLinesOutput>(jsonl, report);
    if (!jsonlOut->ok()) {
      report(jsonlOut->error());
      return kUnusable;
    }
    outputs.add(jsonlOut.get());
  }
  if (!csv.empty()) {
    csvOut = std::make_unique<CsvOutput>(csv, report);
    if (!csvOut->ok()) {
      report(csvOut->error());
      return kUnusable;
    }
    outputs.add(csvOut.get());
  }
  if (list.mqtt.enabled) {
    mqttOut = std::make_unique<MqttOutput>(list.mqtt, report);
    std::string why;
    if (!mqttOut->start(why)) {
      report(why);
      return kUnusable;
    }
    outputs.add(mqttOut.get());
  }
  RoundWatch round(list);
  if (once)
    outputs.add(&round);

  SystemClock clock;
  Health health;
  // Starting from the wall clock in milliseconds makes a restarted program begin at a higher
  // number than its previous start did, as long as the clock has not been set back.
  health.setSequenceStart(static_cast<uint64_t>(systemWallMillis()));
  Poller poller(linkBusLines(), clock, systemWallMillis, health, outputs, report);
  poller.start(list);
  if (once) {
    // The ending signal is only looked at, not taken; the code after the loop stops the poller in
    // either mode.
    round.wait([&signals] { return signals.ending(); });
  } else {
    for (bool ending = false; !ending;) {
      switch (signals.next(1000)) {
      case SIGTERM:
      case SIGINT:
        ending = true;
        break;
      case SIGUSR1: {
        std::lock_guard<std::mutex> g(reportLock);
        std::fputs(health.text().c_str(), stderr);
        std::fflush(stderr);
        break;
      }
      case SIGHUP: {
        // Loaded into a list of its own while the polling goes on, so a bad file disturbs nothing.
        MeterList next;
        if (auto err = loadMeterList(listPath, next)) {
          report("the list is not read again: " + *err + "; the old one stays");
          break;
        }
        poller.stop();
        if (next.mqtt.enabled != list.mqtt.enabled || next.output.jsonl != list.output.jsonl ||
            next.output.csv != list.output.csv)
          report("changes to [mqtt] and [output] take effect at the next start");
        // The outputs were built from the first list and stay open. Keeping its sections makes the
        // next SIGHUP compare with what is really in use, and repeat the notice while the file
        // still differs.
        next.mqtt = list.mqtt;
        next.output = list.output;
        list = next;
        poller.start(list);
        report("meter list read again: " + std::to_string(list.buses.size()) + " bus(es)");
        break;
      }
      default:
        break;
      }
    }
  }
  // The poller stops first, so that its last readings are already queued when the MQTT output gets
  // its time to flush.
  poller.stop();
  if (mqttOut)
    mqttOut->stop(kFlushMillis);
  setIoErrorHandler(nullptr);
  // With --once, a round ended early by a signal gives 1 too; without it the result here is 0
  // whatever the readings were.
  return once && !round.allClean() ? kSomeNotClean : kFine;
}

} // namespace
} // namespace mbus

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return mbus::run(args);
}
