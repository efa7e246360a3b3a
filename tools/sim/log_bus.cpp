#include "sim/log_bus.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include "common/hex.h"
#include "link/frames.h"
#include "sim/bus_file.h"
#include "sim/records.h"

namespace mbus::sim {

namespace {

bool wholeRspUd(const Telegram &rx) { return rx.length == rx.at(2) + 6; }

// The user data after the CI-field of a long frame.
std::vector<uint8_t> userData(const Telegram &rx) {
  std::vector<uint8_t> d;
  for (int q = 8; q <= rx.at(2) + 4 && q <= rx.length; ++q)
    d.push_back(rx.at(q));
  return d;
}

bool isVariable(uint8_t ci) { return ci == 0x72 || ci == 0x76; }
bool isFixed(uint8_t ci) { return ci == 0x73 || ci == 0x77; }

struct Telegrams {
  std::vector<uint8_t> data;
  int line = 0; // of the log entry that brought it
};

struct Found {
  uint8_t ci = 0;
  std::map<size_t, Telegrams> chain; // by the telegram's place in the chain
  uint32_t baud = 0;
  std::string baudWhy;
  int firstLine = 0;
  int answers = 0; // whole answers
  int garbled = 0; // answers of it with a wrong checksum
  int tornAt = 0;  // bytes of an answer cut short (Wrong Telegram-Length)
  int tornLine = 0;
  int retried = 0;  // exchanges that needed a further try after a TimeOut
  int timeouts = 0; // tries to its address without an answer
  std::optional<uint8_t> alarm;
  int alarmLine = 0;
  // The slave's frame count bit as its REQ_UD2 left it (EN 13757-2): an
  // unchanged FCB repeats the telegram, a toggled one brings the next.
  std::optional<bool> lastFcb;
  bool sent = false;
  size_t place = 0;
  bool moreFollow = false;
};

bool endsWithMore(const std::vector<uint8_t> &data, uint8_t ci) {
  if (!isVariable(ci))
    return false;
  std::vector<RecordSpan> recs;
  walkRecords(data, 12, recs, nullptr);
  return !recs.empty() && recs.back().dif == 0x1F;
}

std::string hex2(uint8_t b) { return byteToHex(b); }

std::string dataLines(const std::vector<uint8_t> &d, const std::string &key) {
  std::string s = key + " =";
  const size_t indent = key.size() + 2;
  for (size_t i = 0; i < d.size(); ++i) {
    if (i > 0 && i % 16 == 0)
      s += "\n" + std::string(indent, ' ');
    s += " " + hex2(d[i]);
  }
  return s + "\n";
}

bool isRoundExchange(const LogExchange &x) {
  return (x.request == Request::SndNke && x.address == 255) ||
         (x.request == Request::ReqUd2 && x.address <= 250);
}

} // namespace

bool parseRates(const std::string &text, std::vector<uint32_t> &rates) {
  static const uint32_t kRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400};
  rates.clear();
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos ||
        item.size() > 5)
      return false;
    const auto r = static_cast<uint32_t>(std::stoul(item));
    if (std::find(std::begin(kRates), std::end(kRates), r) == std::end(kRates))
      return false;
    rates.push_back(r);
  }
  return !rates.empty();
}

std::optional<std::string> busFileFromLog(const TelegramLog &log, const LogBusOptions &o,
                                          std::string &why) {
  const std::vector<LogExchange> xs = groupExchanges(log.entries);
  std::map<uint8_t, Found> found;
  bool echo = false;
  int echoLine = 0;
  int selected = -1;    // the slave a selection reached, by its primary address
  int round = 0;        // primary scan of the current Slave Search, from 1
  bool inRound = false; // within a run of primary scans
  int scanned = -1;     // the address the scan asked last
  for (size_t i = 0; i < xs.size(); ++i) {
    const LogExchange &x = xs[i];
    // A primary scan: SND_NKE to 255, then REQ_UD2 to the addresses in turn.
    // The scans of one Slave Search follow each other, one per rate, with
    // nothing between them; anything else ends the run.
    // A scan asks the addresses in ascending order (an address again after
    // a garbled answer); a lower one is a read after the scan.
    if (x.request == Request::SndNke && x.address == 255 && i + 1 < xs.size() &&
        xs[i + 1].request == Request::ReqUd2 && xs[i + 1].address <= 250) {
      round = inRound ? round + 1 : 1;
      inRound = true;
      scanned = -1;
    } else if (!isRoundExchange(x) ||
               (x.request == Request::ReqUd2 && static_cast<int>(x.address) < scanned)) {
      inRound = false;
    }
    if (inRound && x.request == Request::ReqUd2)
      scanned = x.address;
    if (x.request == Request::SndNke) {
      // EN 13757-2: SND_NKE resets the frame count bit; at 253 it reaches
      // the selected slave (and deselects it), at 254 and 255 every slave.
      for (auto &[a, f] : found)
        if (x.address == a || x.address >= 254 || (x.address == 253 && a == selected)) {
          f.sent = false;
          f.lastFcb.reset();
          f.place = 0;
        }
      if (x.address >= 253)
        selected = -1;
      continue;
    }
    if (x.request == Request::SndUd && x.address == 253)
      selected = -1; // a new selection: the slave it reaches answers the next REQ_UD2
    bool hadTimeout = false;
    for (const LogTry &t : x.tries) {
      const Telegram &rx = t.entry->rx;
      const Telegram &tx = t.entry->tx;
      if (!echo && rx.length >= tx.length && tx.length > 0 &&
          std::equal(tx.bytes.begin(), tx.bytes.begin() + tx.length, rx.bytes.begin())) {
        echo = true;
        echoLine = t.entry->line;
      }
      if (t.kind == AnswerKind::TimeOut) {
        hadTimeout = true;
        if (x.address <= 250)
          ++found[x.address].timeouts;
        continue;
      }
      if (t.kind != AnswerKind::RSP_UD || rx.at(6) > 250)
        continue;
      const uint8_t a = rx.at(6);
      Found &f = found[a];
      if (t.frameErrors != 0) {
        // Only an answer to the slave's own address is its own: at 253 and
        // 254 several slaves may answer at once.
        if (x.address != a)
          continue;
        if (t.frameErrors & frameerr::WrongChecksum)
          ++f.garbled;
        if ((t.frameErrors & frameerr::WrongLength) && rx.length < rx.at(2) + 6 && f.tornAt == 0) {
          f.tornAt = rx.length;
          f.tornLine = t.entry->line;
        }
        continue;
      }
      if (!wholeRspUd(rx))
        continue;
      const uint8_t ci = rx.at(7);
      if (x.request == Request::ReqUd1 && ci == 0x71) {
        f.alarm = rx.at(8);
        f.alarmLine = t.entry->line;
        continue;
      }
      if (x.request != Request::ReqUd2 || (!isVariable(ci) && !isFixed(ci)))
        continue;
      if (hadTimeout)
        ++f.retried;
      if (x.address == 253)
        selected = a;
      const bool fcb = (tx.at(2) & 0x20) != 0;
      if (f.sent && f.lastFcb && *f.lastFcb == fcb) {
        // a repeat of the telegram sent last
      } else if (f.sent) {
        f.place = f.moreFollow ? f.place + 1 : 0;
      } else {
        f.place = 0;
      }
      f.sent = true;
      f.lastFcb = fcb;
      const std::vector<uint8_t> d = userData(rx);
      f.moreFollow = endsWithMore(d, ci);
      if (f.ci != 0 && f.ci != ci)
        f.chain.clear(); // the meter changed its structure: keep the latest
      f.ci = ci;
      f.chain[f.place] = {d, t.entry->line};
      ++f.answers;
      if (f.firstLine == 0)
        f.firstLine = t.entry->line;
      if (f.baud == 0 && inRound) {
        if (round <= static_cast<int>(o.searchRates.size())) {
          f.baud = o.searchRates[static_cast<size_t>(round - 1)];
          f.baudWhy = "answered in primary scan " + std::to_string(round) +
                      " of a Slave Search (line " + std::to_string(t.entry->line) +
                      "); scan k ran at rate k of --rates";
        }
      }
    }
  }

  std::ostringstream out;
  int slaves = 0;
  out << "# A bus built by mbus-sim --from-log from " << o.logName << ": " << log.entries.size()
      << " entries";
  if (!log.entries.empty())
    out << ", " << log.entries.front().date << " " << log.entries.front().time << " to "
        << log.entries.back().date << " " << log.entries.back().time;
  out << ".\n# Every primary address that answered with a whole RSP_UD, with its last whole\n"
         "# answer per telegram of its chain (the FCB of each REQ_UD2 tells which).\n";
  if (echo)
    out << "# The answer at line " << echoLine
        << " begins with the request: the converter echoes.\necho = yes\n";
  std::vector<std::pair<uint8_t, std::string>> sections;
  for (auto &[a, f] : found) {
    if (f.chain.empty())
      continue;
    ++slaves;
    std::ostringstream sec;
    sec << "\n[slave]\n";
    sec << "# Address " << int(a) << ": " << f.answers << " whole answer"
        << (f.answers == 1 ? "" : "s") << ", the first at line " << f.firstLine << ".\n";
    // The chain from its first telegram, without gaps.
    std::vector<Telegrams> chain;
    for (size_t k = 0; f.chain.count(k); ++k)
      chain.push_back(f.chain[k]);
    if (chain.empty()) {
      sec << "# The log holds no first telegram of its chain; the telegrams it holds are served "
             "in their order.\n";
      for (auto &[k, t] : f.chain)
        chain.push_back(t);
    }
    if (chain.size() < f.chain.size())
      sec << "# The log misses a telegram of its chain; the telegrams after the gap are left "
             "out.\n";
    // DIF 1Fh announces a telegram the log never saw: the telegrams seen are
    // served as they came, 1Fh included, and the chain starts again after
    // the last (endless), so every answer reads as the technician saw it.
    const bool endless = endsWithMore(chain.back().data, f.ci);
    if (endless)
      sec << "# Telegram " << chain.size()
          << " ends with DIF 1Fh, but the log holds no telegram after it: the chain starts "
             "again after it (endless).\n";
    if (f.baud == 0) {
      f.baud = o.baud;
      f.baudWhy = "no Slave Search of the log found it; the log records no rate: the master's "
                  "rate (--baud)";
    }
    sec << "# Rate " << f.baud << " Bd: " << f.baudWhy << ".\n";
    const std::vector<uint8_t> &head = chain.front().data;
    if (isVariable(f.ci) && head.size() >= 8) {
      const bool msb = f.ci == 0x76;
      std::string id;
      for (int k = 0; k < 4; ++k)
        id += hex2(head[static_cast<size_t>(msb ? k : 3 - k)]);
      const unsigned man = msb ? head[4] << 8 | head[5] : head[5] << 8 | head[4];
      sec << "# Secondary address " << id << " " << hex2(uint8_t(man >> 8)) << hex2(uint8_t(man))
          << " " << hex2(head[6]) << " " << hex2(head[7])
          << " (identification number, manufacturer, version, medium): from the header of the "
             "answer at line "
          << chain.front().line << ".\n";
    } else if (head.size() >= 4) {
      sec << "# Identification number from the fixed data structure of the answer at line "
          << chain.front().line << ".\n";
    }
    sec << "name = address " << int(a) << " from " << o.logName << "\n";
    sec << "primary = " << int(a) << "\n";
    if (f.baud != 2400)
      sec << "baud = " << f.baud << "\n";
    if (f.ci != 0x72)
      sec << "ci = " << hex2(f.ci) << "\n";
    // A fabrication number record (DIF 0Ch, VIF 78h) gives the number the
    // enhanced selection asks for.
    if (isVariable(f.ci)) {
      std::vector<RecordSpan> recs;
      walkRecords(head, 12, recs, nullptr);
      for (const RecordSpan &r : recs)
        if (r.dif == 0x0C && r.valueStart == r.start + 2 && head[r.start + 1] == 0x78 &&
            r.end == r.valueStart + 4) {
          const bool msb = f.ci == 0x76;
          std::string digits;
          for (int k = 0; k < 4; ++k)
            digits += hex2(head[r.valueStart + size_t(msb ? k : 3 - k)]);
          if (digits.find_first_not_of("0123456789") == std::string::npos) {
            sec << "# Fabrication number: from its record in the answer at line "
                << chain.front().line << ".\n";
            sec << "fab = " << digits << "\n";
          }
          break;
        }
    }
    if (endless)
      sec << "endless = yes\n";
    if (f.alarm) {
      sec << "# Alarm: the REQ_UD1 answer at line " << f.alarmLine << ".\n";
      sec << "alarm = " << hex2(*f.alarm) << "\n";
    }
    if (f.garbled > 0) {
      const int n = std::max(1, (f.answers + f.garbled + f.garbled / 2) / f.garbled);
      sec << "# " << f.garbled << " of its " << f.answers + f.garbled
          << " answers had a wrong checksum: every " << n << ". is garbled.\n";
      sec << "garble = " << n << "\n";
    }
    if (f.tornAt > 0) {
      sec << "# The answer at line " << f.tornLine << " broke off after " << f.tornAt
          << " bytes (Wrong Telegram-Length): a pause there.\n";
      sec << "pause = " << f.tornAt << ":500\n";
    }
    if (f.retried > 0)
      sec << "# " << f.retried << " of its reads needed a further try after a TimeOut; no "
          << "bus-file option leaves out single answers, so it answers every try.\n";
    for (size_t k = 0; k < chain.size(); ++k) {
      sec << "# Telegram " << k + 1 << ": the answer at line " << chain[k].line << ".\n";
      sec << dataLines(chain[k].data, k == 0 ? "data" : "data" + std::to_string(k + 1));
    }
    sections.push_back({a, sec.str()});
  }
  if (slaves == 0) {
    why = "the log shows no slave that answered with a whole RSP_UD";
    return std::nullopt;
  }
  // The simulator serves only data a master can walk, with an identification
  // number in BCD: a slave whose answers it refuses is left out, and the
  // bus file says so.
  const std::string head = out.str();
  for (size_t tries = 0; tries <= sections.size(); ++tries) {
    std::string text = head;
    std::vector<int> firstLine;
    for (const auto &[a, sec] : sections) {
      firstLine.push_back(static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1);
      text += sec;
    }
    std::istringstream in(text);
    BusDescription desc;
    const std::optional<std::string> error = parseBusFile(in, "", desc);
    if (!error)
      return desc.slaves.empty() ? std::nullopt : std::optional<std::string>(text);
    // ":LINE: reason"
    const size_t colon = error->find(':', 1);
    const int line = std::atoi(error->c_str() + 1);
    size_t k = 0;
    while (k + 1 < firstLine.size() && firstLine[k + 1] <= line)
      ++k;
    if (sections.empty() || colon == std::string::npos)
      break;
    const uint8_t a = sections[k].first;
    if (sections[k].second.rfind("\n# Address", 0) == 0 &&
        sections[k].second.find("[slave]") == std::string::npos)
      break; // already left out: the error is not this slave's
    sections[k].second = "\n# Address " + std::to_string(a) +
                         " left out: the simulator refuses its answer (" +
                         error->substr(colon + 2) + ").\n";
  }
  why = "the log shows no slave whose answer the simulator can serve";
  return std::nullopt;
}
} // namespace mbus::sim
