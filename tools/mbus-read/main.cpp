// mbus-read: the non-interactive master. Reads slaves with REQ_UD2 by primary
// or secondary address, or runs the primary scan or the wildcard search, on
// the console's link layer with its settings (MBUS.INI and KEY=VALUE
// arguments), ports and telegram log, and prints the readouts as the REQ_UD2
// screen shows them or as JSON. No terminal, no screen: the operations of the
// network layer run on a headless screen that nobody sees.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/session.h"
#include "common/clock.h"
#include "common/config.h"
#include "common/cp437.h"
#include "common/fatal.h"
#include "common/hex.h"
#include "common/keys.h"
#include "common/text_output.h"
#include "decode/header_fields.h"
#include "decode/json_readout.h"
#include "decode/readout.h"
#include "link/frames.h"
#include "link/line_timing.h"
#include "link/posix_serial_device.h"
#include "link/serial_port.h"
#include "link/telegram_log.h"
#include "link/transactions.h"
#include "netmgmt/address_text.h"
#include "netmgmt/line_health.h"
#include "netmgmt/primary_scan.h"
#include "netmgmt/selection.h"
#include "netmgmt/slave_readout.h"
#include "netmgmt/wildcard_search.h"
#include "shell/settings.h"
#include "ui/headless.h"

namespace mbus {
namespace {

// Exit statuses.
constexpr int kAllAnswered = 0;
constexpr int kSomeDidNotAnswer = 1;
constexpr int kUnusable = 2; // bad arguments, a port that cannot be used, a local I/O error

void usage(std::FILE *to) {
  std::fprintf(to,
               "usage: mbus-read [KEY=VALUE ...] [FILE=settings-file] [--json] [--no-reset]\n"
               "                 [--app-reset[=HH]] ADDRESS...\n"
               "       mbus-read [KEY=VALUE ...] [--json] --scan | --search\n"
               "       mbus-read [KEY=VALUE ...] [--json] [--no-reset] --health[=N] [ADDRESS...]\n"
               "\n"
               "Reads each slave with REQ_UD2 and prints its readout as the console's REQ_UD2\n"
               "screen shows it, or with --json one JSON object per slave on one line (JSON\n"
               "Lines, docs/json.md). An answer that ends with DIF 1Fh (more records follow)\n"
               "is followed by REQ_UD2 with the FCB toggled, up to MaxTelegrams telegrams\n"
               "(default 16); the text shows each telegram, the JSON one object with them all.\n"
               "Before the first REQ_UD2 a SND_NKE resets the slave's frame count bit, so\n"
               "that the answer is the meter's current one; for a secondary address it goes\n"
               "to 253 between two selections. --no-reset leaves it out; --app-reset sends\n"
               "an application reset (SND_UD, CI-field 50h, with subcode HH in hexadecimal\n"
               "where given) after it.\n"
               "ADDRESS is a primary address (0..254) or a secondary address of 16 hexadecimal\n"
               "digits: identification number (8), manufacturer (4), version (2), medium (2),\n"
               "F digits as wildcards, selected as the console's Select does, then read at 253.\n"
               "Either may end in @RATE (8@9600): the master reads that slave at RATE, one of\n"
               "300, 600, 1200, 2400, 4800, 9600, 19200, 38400, and the next one without\n"
               "@RATE at Baudrate again.\n"
               "--scan asks the addresses SearchBegin..SearchEnd and prints each primary\n"
               "address that answers; --search runs the wildcard search and prints each\n"
               "secondary address found. Both run at every rate of SearchBaud (at Baudrate\n"
               "when it names none) and print each find at once, in the form ADDRESS takes,\n"
               "with @RATE where the slave answered at another rate than Baudrate; with\n"
               "--json each find is an object {address, rate} (the search adds manufacturer,\n"
               "version and medium).\n"
               "--health reads each ADDRESS N times (default 10), or without addresses each\n"
               "slave that the primary scan finds, and prints a table of the line's health\n"
               "per slave: the answer time from the end of the REQ_UD2 to the first byte\n"
               "(min/median/max), the tries the requests needed, the time-outs, checksum,\n"
               "frame and UART errors, whether the converter echoes the request, and the\n"
               "line's latency (LineLatency or the USB adapter's) with the largest gap\n"
               "between two bytes of an answer; with --json one object per slave.\n"
               "Settings as for mbus-console (COMNr, COM1..COM4, Baudrate, Tries, Protokoll,\n"
               "...): MBUS.INI in the current directory, if there is one, and the KEY=VALUE\n"
               "arguments, which win over MBUS.INI. An unknown key or a value that is not\n"
               "used is one line on standard error; KEY= without a value is an error.\n"
               "\n"
               "Exit status: 0 every answer was a clean, whole RSP_UD whose JSON errors are\n"
               "empty (a scan or search: it ran; --health: every readout was clean, and the\n"
               "scan found a slave), 1 some slave did not answer, several answered, or an\n"
               "answer or chain was not clean, 2 bad arguments, a port that cannot be used,\n"
               "or a local I/O error (the telegram log, standard output).\n");
}

// No keyboard: nothing ever ends a scan early. While the network layer waits
// it asks for keys; with a progress line wanted, that is where the line on
// standard error is brought up to date from the cursor row of the screen.
class ProgressKeys : public KeySource {
public:
  ProgressKeys(Clock &clock, Console &console) : clock_(clock), console_(console) {}
  void setShown(bool shown, const char *what = "") {
    what_ = what;
    if (shown_ && !shown && drawn_)
      std::fprintf(stderr, "\r%79s\r", "");
    shown_ = shown;
    drawn_ = false;
  }
  bool keyPressed() override {
    if (!shown_)
      return false;
    const int64_t now = clock_.nowMicros();
    if (drawn_ && now - last_ < 100000)
      return false;
    last_ = now;
    drawn_ = true;
    const Screen &screen = console_.screen();
    std::string row;
    for (int x = console_.windowLeft(); x <= console_.windowRight(); ++x)
      row.push_back(static_cast<char>(readCellChar(screen, x, screen.cursorY)));
    while (!row.empty() && row.back() == ' ')
      row.pop_back();
    std::string line = std::string("mbus-read: ") + what_ + ":" + cp437ToUtf8(row);
    std::fprintf(stderr, "\r%-79s", line.c_str());
    std::fflush(stderr);
    return false;
  }
  uint16_t readKey() override { return 0; }

private:
  Clock &clock_;
  Console &console_;
  const char *what_ = "";
  bool shown_ = false;
  bool drawn_ = false;
  int64_t last_ = 0;
};

using Address = AddressText;

std::optional<Address> parseAddress(const std::string &arg) { return parseAddressText(arg, 254); }

std::string secondaryText(const SecondarySlave &e) {
  std::string s;
  for (uint8_t b : e.idNumber)
    s += byteToHex(b);
  s += byteToHex(e.manufacturer[0]) + byteToHex(e.manufacturer[1]);
  s += byteToHex(e.version) + byteToHex(e.medium);
  return s;
}

// Local I/O errors end the program with kUnusable, after the readout that
// was received is printed: the first error of the telegram log is kept
// until then; standard output is checked after every write.
struct IoFailure {
  std::string what;
  int error = 0;
};
IoFailure logFailure;

[[noreturn]] void endWithIoError(const IoFailure &f) {
  std::fflush(stdout);
  std::fprintf(stderr, "mbus-read: %s: %s\n", f.what.c_str(), std::strerror(f.error));
  std::_Exit(kUnusable);
}

void flushStdout() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "mbus-read: standard output: %s\n", std::strerror(error));
    std::_Exit(kUnusable);
  }
}

void printText(const StringOutput &out) {
  for (const auto &line : out.lines())
    std::printf("%s\n", cp437ToUtf8(line).c_str());
  flushStdout();
}

// The decoded lines of the readout go to the log with Lay7Prot; nothing
// pages and nothing is forwarded to another slave.
class LogHooks : public ReadoutHooks {
public:
  explicit LogHooks(const Config &config) : config_(config) {}
  bool logsLines() const override { return config_.Lay7Prot; }
  void log(std::initializer_list<std::string_view> lines) override {
    appendLinesToLog(config_, lines);
  }

private:
  const Config &config_;
};

// What the port told: one line on standard error for the first fault of an
// outage, until a readout goes without one (the JSON lists them all). An
// answer cut off as too long is named with the port too: a line or a
// gateway that sends without end looks like that, and the readout's own
// line names only the meter's address.
void reportPort(const SlaveReadout &r, const std::string &device, bool &told) {
  std::vector<std::pair<const char *, std::string>> faults;
  for (const PortEvent &e : r.portEvents)
    if (e.kind != PortEvent::Kind::back)
      faults.emplace_back(e.kind == PortEvent::Kind::lost ? "port lost: " : "", e.text);
  if (!r.portDown.empty())
    faults.emplace_back("port lost: ", r.portDown);
  for (const ReadoutAnswer &a : r.answers)
    if (a.answerTooLong) {
      std::string text = device + ": an answer longer than any telegram was cut off";
      if (a.bytesDiscarded > 0)
        text += ", " + std::to_string(a.bytesDiscarded) + " byte(s) discarded";
      faults.emplace_back("", text);
      break;
    }
  if (faults.empty()) {
    told = false;
    return;
  }
  if (!told)
    std::fprintf(stderr, "mbus-read: %s%s\n", faults.front().first, faults.front().second.c_str());
  told = true;
}

// Reads one slave; true when the readout is clean.
bool readOne(Session &s, const Address &a, const ReadoutOptions &options, bool json, bool &told) {
  ReadoutTarget target{a.secondary, a.primary, a.pattern};
  SlaveReadout readout;
  readSlave(s.link, target, options, readout);
  const JsonReadout jr = jsonReadoutOf(readout, a.text);
  if (json) {
    std::printf("%s\n", readoutJson(jr, s.config).c_str());
    flushStdout();
  } else {
    StringOutput out;
    LogHooks hooks(s.config);
    writeSlaveReadout(out, readout, s.config, hooks);
    printText(out);
  }
  reportPort(readout, s.config.comDevice[s.config.COMNr], told);
  if (logFailure.error != 0)
    endWithIoError(logFailure);
  return cleanReadout(jr, s.config);
}

// The scans' report: their lines go to the headless screen (whose cursor row
// the progress line shows), and each slave is printed as soon as it is found,
// once, in the form ADDRESS takes: with "@RATE" where it answered at another
// rate than Baudrate. Flushed at once, so that what was found survives an
// interrupted scan.
class FindPrinter : public ConsoleScanOutput {
public:
  FindPrinter(Console &console, uint16_t baudrate, bool json)
      : ConsoleScanOutput(console), baudrate_(baudrate), json_(json) {}

  void found(const PrimarySlave &e) override { print(std::to_string(e.address), e.baudRate, ""); }
  void found(const SecondarySlave &e, const Telegram &answer) override {
    std::string fields;
    if (isVariableStructure(answer)) {
      fields += ",\"manufacturer\":" + jsonText(manufacturerText(answer));
      fields += ",\"version\":" + jsonText(versionText(answer));
    }
    fields += ",\"medium\":" + jsonText(mediumText(answer));
    print(secondaryText(e), e.baudRate, fields);
  }

private:
  void print(const std::string &address, uint16_t rate, const std::string &fields) {
    const std::string text = rate == baudrate_ ? address : address + "@" + std::to_string(rate);
    // The search's variants may each find the same slave.
    if (std::find(printed_.begin(), printed_.end(), text) != printed_.end())
      return;
    printed_.push_back(text);
    if (json_)
      std::printf("{\"address\":\"%s\",\"rate\":%u%s}\n", text.c_str(), static_cast<unsigned>(rate),
                  fields.c_str());
    else
      std::printf("%s\n", text.c_str());
    flushStdout();
  }

  uint16_t baudrate_;
  bool json_;
  std::vector<std::string> printed_;
};

// The scan before a health check without addresses: the finds are only
// collected, each with the rate it answered at.
class FindCollector : public ConsoleScanOutput {
public:
  explicit FindCollector(Console &console) : ConsoleScanOutput(console) {}
  void found(const PrimarySlave &e) override {
    for (const auto &f : finds)
      if (f.address == e.address && f.baudRate == e.baudRate)
        return;
    finds.push_back(e);
  }
  std::vector<PrimarySlave> finds;
};

// The health of each slave, a table row or a JSON line as soon as it is
// measured; true when every readout was clean.
bool checkHealth(Session &s, const std::vector<Address> &addresses, const HealthOptions &options,
                 bool json) {
  if (!json) {
    for (const auto &line : healthTableHead(options.readouts, lineLatency(s.link)))
      std::printf("%s\n", line.c_str());
    flushStdout();
  }
  bool allClean = true;
  for (const auto &a : addresses) {
    s.line.switchMasterBaud(a.rate != 0 ? a.rate : s.config.Baudrate);
    SlaveHealth h;
    measureHealth(s.link, {a.secondary, a.primary, a.pattern}, options, h);
    if (h.clean != h.readouts)
      allClean = false;
    std::printf("%s\n", json ? healthJson(a.text, h).c_str() : healthTableRow(a.text, h).c_str());
    flushStdout();
    if (logFailure.error != 0)
      endWithIoError(logFailure);
  }
  if (!json) {
    for (const auto &line : healthTableFoot())
      std::printf("%s\n", line.c_str());
    flushStdout();
  }
  return allClean;
}

int run(const std::vector<std::string> &args) {
  std::vector<std::string> settings;
  std::vector<Address> addresses;
  bool json = false, scan = false, search = false, health = false;
  HealthOptions healthOptions;
  ReadoutOptions options;
  for (const auto &arg : args) {
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return kAllAnswered;
    }
    if (arg == "--version") {
      std::printf("mbus-read %s\n", MBUS_VERSION);
      return kAllAnswered;
    }
    if (arg == "--json") {
      json = true;
    } else if (arg == "--health") {
      health = true;
    } else if (arg.rfind("--health=", 0) == 0) {
      const std::string n = arg.substr(9);
      if (n.empty() || n.size() > 4 ||
          !std::all_of(n.begin(), n.end(), [](unsigned char c) { return std::isdigit(c); }) ||
          std::stoi(n) < 1 || std::stoi(n) > kMaxHealthReadouts) {
        std::fprintf(stderr, "mbus-read: --health=N takes a number of readouts 1..%d, not %s\n",
                     kMaxHealthReadouts, n.c_str());
        return kUnusable;
      }
      health = true;
      healthOptions.readouts = std::stoi(n);
    } else if (arg == "--scan") {
      scan = true;
    } else if (arg == "--search") {
      search = true;
    } else if (arg == "--no-reset") {
      options.linkReset = LinkReset::none;
    } else if (arg == "--app-reset") {
      options.sendFirst.push_back(applicationReset());
    } else if (arg.rfind("--app-reset=", 0) == 0) {
      const std::string code = arg.substr(12);
      if (code.empty() || code.size() > 2 ||
          !std::all_of(code.begin(), code.end(),
                       [](unsigned char c) { return std::isxdigit(c); })) {
        std::fprintf(stderr, "mbus-read: --app-reset=HH takes a hexadecimal byte, not %s\n",
                     code.c_str());
        return kUnusable;
      }
      options.sendFirst.push_back(applicationReset(typedHexToByte(code)));
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "mbus-read: unknown option %s\n", arg.c_str());
      usage(stderr);
      return kUnusable;
    } else if (auto key = keyWithoutValue(arg)) {
      std::fprintf(stderr, "mbus-read: %s= gives no value (%s=VALUE)\n", key->c_str(),
                   key->c_str());
      return kUnusable;
    } else if (arg.find('=') != std::string::npos) {
      settings.push_back(arg);
    } else if (auto a = parseAddress(arg)) {
      addresses.push_back(*a);
    } else {
      std::fprintf(stderr,
                   "mbus-read: %s is no address (0..254 or 16 hexadecimal digits, each"
                   " with @RATE or without; RATE 300, 600, ..., 38400)\n",
                   arg.c_str());
      return kUnusable;
    }
  }
  if (health && (scan || search)) {
    std::fprintf(stderr, "mbus-read: --health scans by itself without addresses; leave out "
                         "--scan and --search\n");
    usage(stderr);
    return kUnusable;
  }
  if (!health && (addresses.empty() == !(scan || search) || (scan && search))) {
    std::fprintf(stderr, "mbus-read: give addresses, or one of --scan and --search\n");
    usage(stderr);
    return kUnusable;
  }

  SystemClock clock;
  Config config;
  SettingsStore store;
  // The arguments win over MBUS.INI; what is not used (an unknown key, a
  // refused value) is one line on standard error each.
  StringOutput messages;
  readCommandLineSettings(settings, store, messages);
  SerialPort port(posixSerialDevices(config), config);
  readConfig(store, config, messages, nullptr, "MBUS.INI", SettingsUse::script);
  for (const auto &line : messages.lines())
    if (!line.empty())
      std::fprintf(stderr, "mbus-read: %s\n", cp437ToUtf8(line).c_str());
  port.setDtr(config.DTR);
  if (!port.openPort(config.COMNr, config.Baudrate, 'E', 8, 1)) {
    std::fprintf(stderr, "mbus-read: cannot open COM%u: %s\n", static_cast<unsigned>(config.COMNr),
                 port.lastError().c_str());
    return kUnusable;
  }
  setFatalCleanup([&port] { port.closePort(); });
  // A write to standard output that fails (a closed pipe) is an error to
  // report, not a signal that ends the program silently.
  ::signal(SIGPIPE, SIG_IGN);
  setIoErrorHandler([](std::string_view what, int error) {
    if (logFailure.error == 0)
      logFailure = {std::string(what), error};
  });
  options.maxTelegrams = config.MaxTelegrams;

  Screen screen;
  CountingBeeper beeper;
  Console console(screen, &beeper);
  ProgressKeys keys(clock, console);
  Ui ui(screen, console, keys, beeper, true);
  LinkState state;
  LineTiming line(config, state, port, clock, keys, console);
  Link link{config, state, line, clock, console};
  SlaveTable slaves;
  SelectState select;
  UserDataState userData;
  AppMenus menus;
  Session session{config, state, link, line, ui, console, clock, slaves, select, userData, menus};
  line.setBaudRate(config.Baudrate);
  state.triesInForce = config.Tries;

  int status = kAllAnswered;
  const uint16_t baudrate = config.Baudrate;
  if (health) {
    healthOptions.readout = options;
    if (addresses.empty()) {
      keys.setShown(::isatty(STDERR_FILENO) == 1, "scan");
      FindCollector finds(console);
      {
        TriesInForce once(link, 1); // as the Slave Search asks
        Network net{link, slaves, finds};
        std::vector<uint16_t> rates = flaggedSearchRates(config);
        if (rates.empty())
          rates.push_back(baudrate);
        for (const uint16_t rate : rates)
          primaryScan(net, rate);
      }
      keys.setShown(false);
      for (const auto &f : finds.finds) {
        Address a;
        a.primary = f.address;
        a.rate = f.baudRate == baudrate ? 0 : f.baudRate;
        a.text = std::to_string(f.address) + (a.rate ? "@" + std::to_string(a.rate) : "");
        addresses.push_back(a);
      }
      if (addresses.empty()) {
        std::fprintf(stderr, "mbus-read: the scan found no slave\n");
        status = kSomeDidNotAnswer;
      }
    }
    if (!addresses.empty() && !checkHealth(session, addresses, healthOptions, json))
      status = kSomeDidNotAnswer;
  } else if (scan || search) {
    keys.setShown(::isatty(STDERR_FILENO) == 1, scan ? "scan" : "search");
    state.triesInForce = 1; // as the Slave Search asks
    FindPrinter finds(console, baudrate, json);
    Network net{link, slaves, finds};
    // Every rate of SearchBaud, as the Slave Search runs them; without one,
    // the rate of the bus, Baudrate.
    std::vector<uint16_t> rates = flaggedSearchRates(config);
    if (rates.empty())
      rates.push_back(baudrate);
    for (const uint16_t rate : rates) {
      if (scan)
        primaryScan(net, rate);
      else
        wildcardSearchAtRate(net, rate);
    }
    keys.setShown(false);
  } else {
    bool told = false;
    for (const auto &a : addresses) {
      // ADDRESS@RATE: the master to that rate for this slave; the next one
      // without a rate is read at Baudrate again.
      line.switchMasterBaud(a.rate != 0 ? a.rate : baudrate);
      if (!readOne(session, a, options, json, told))
        status = kSomeDidNotAnswer;
    }
  }
  if (logFailure.error != 0)
    endWithIoError(logFailure);
  port.closePort();
  setFatalCleanup(nullptr);
  return status;
}

} // namespace
} // namespace mbus

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return mbus::run(args);
}
