/*
 * Turns the text of a bus file into a BusDescription, and reports the first error as a message
 * that names the file and, for a fault in the text, the line. Text goes line by line through one
 * Parser, which sends each key = value pair either to the bus options or to the slave being
 * described. Data values are only collected as text at first; they are decoded and checked when
 * the section ends, at the next [slave] or at the end of input. In the functions returning an
 * optional string, an empty optional means success.
 */
#include "sim/bus_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "link/test_slave.h"
#include "sim/records.h"

namespace mbus::sim {

namespace {

// Strips white space at both ends. A string of nothing but spaces comes out empty: the first erase
// takes it all, and the second then has an empty range.
std::string trim(std::string s) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for the negative values a plain char can hold, such as
  // bytes of UTF-8 text.
  for (auto &c : s)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A decimal number in [lo, hi], nothing else on the value.
bool decimal(const std::string &v, long lo, long hi, long &out) {
  // Nine digits at most keep the value below 2^31, so stol cannot overflow even where long has 32
  // bits. Signs, spaces and the empty string are refused here too.
  if (v.empty() || v.size() > 9 ||
      !std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isdigit(c); }))
    return false;
  // out is written before the range check, so it may hold an out-of-range number when the result
  // is false.
  out = std::stol(v);
  return out >= lo && out <= hi;
}

// Milliseconds 0..hi with at most three decimals ("18.333"), in microseconds.
bool milliseconds(const std::string &v, long hi, int64_t &micros) {
  const auto dot = v.find('.');
  long whole = 0, fraction = 0;
  // Without a dot, find gives npos and substr returns the whole string, so "18" and "18.333" share
  // this path.
  if (!decimal(v.substr(0, dot), 0, hi, whole))
    return false;
  if (dot != std::string::npos) {
    std::string f = v.substr(dot + 1);
    if (f.empty() || f.size() > 3 || !decimal(f, 0, 999, fraction))
      return false;
    // Scales the digits to thousandths by their count: "18.5" has one digit, 5 becomes 500, and
    // the result is 18500 microseconds.
    fraction *= f.size() == 1 ? 100 : f.size() == 2 ? 10 : 1;
  }
  micros = int64_t(whole) * 1000 + fraction;
  // The whole part alone may equal hi, so a fraction could still pass the limit: with hi 60000,
  // "60000.5" is refused here.
  return micros <= int64_t(hi) * 1000;
}

// One or two hexadecimal digits, optionally followed by "h".
bool hexByte(std::string v, uint8_t &out) {
  if (!v.empty() && (v.back() == 'h' || v.back() == 'H'))
    v.pop_back();
  if (v.empty() || v.size() > 2 ||
      !std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isxdigit(c); }))
    return false;
  // At most two hexadecimal digits are left, so stoul cannot throw and the value fits a byte:
  // "72h" gives 0x72.
  out = uint8_t(std::stoul(v, nullptr, 16));
  return true;
}

// Any letter case is accepted. On another word the result is false and out keeps its value.
bool yesNo(const std::string &v, bool &out) {
  const std::string l = lower(v);
  if (l == "yes" || l == "1" || l == "on" || l == "true")
    out = true;
  else if (l == "no" || l == "0" || l == "off" || l == "false")
    out = false;
  else
    return false;
  return true;
}

// Tests both half bytes of each of the n bytes: 0x19 passes, 0x1A fails on its low half.
bool isBcd(const uint8_t *b, int n) {
  for (int i = 0; i < n; ++i)
    if ((b[i] & 0x0F) > 9 || (b[i] >> 4) > 9)
      return false;
  return true;
}

// The data keys: "data" is telegram 1, "dataN" telegram N (N >= 2).
int dataIndex(const std::string &key) {
  // 0 means the key is no data key. "data1" gives 0 as well, since the numbered form starts at 2,
  // and so ends up as an unknown key.
  if (key == "data")
    return 1;
  if (key.size() > 4 && key.compare(0, 4, "data") == 0) {
    long n = 0;
    if (decimal(key.substr(4), 2, 99, n))
      return int(n);
  }
  return 0;
}

// State of one pass over one bus file. It keeps references to the file name and the description,
// so both must outlive it.
struct Parser {
  Parser(const std::string &f, BusDescription &s) : file(f), desc(s) {}
  const std::string &file;
  BusDescription &desc;
  int lineNo = 0;
  // Set by the first [slave] and never reset; until then pairs are bus options and desc.slaves is
  // empty.
  bool inSlave = false;
  std::set<std::string> seen;       // keys of the current section
  std::vector<std::string> hexText; // data values of the current slave, by index - 1
  // Same length as hexText. 0 marks an index whose key has not come, which is free for this
  // because line numbers start at 1.
  std::vector<int> hexLine;         // line of each data key
  int continuing = 0;               // data index an indented line continues, 0: none

  // Without a line argument the message names the current line. finishSlave passes one, because by
  // then the parser has moved past the lines at fault.
  std::string error(const std::string &reason, int line = -1) const {
    return file + ":" + std::to_string(line < 0 ? lineNo : line) + ": " + reason;
  }

  // Checks and decodes the collected data of the section just ended. This waits until then because
  // ci, key and endless decide what is valid and may stand below the data lines. Telegrams are
  // appended one at a time, so a failure can leave some of them in the slave.
  std::optional<std::string> finishSlave() {
    if (!inSlave)
      return std::nullopt;
    SlaveDescription &s = desc.slaves.back();
    if (hexText.empty() || hexText[0].empty())
      return error("slave without data", s.line);
    for (size_t i = 0; i < hexText.size(); ++i)
      if (hexLine[i] == 0)
        return error("data" + std::to_string(i + 1) + " missing before data" +
                         std::to_string(i + 2),
                     s.line);
    for (size_t i = 0; i < hexText.size(); ++i) {
      const int at = hexLine[i];
      std::istringstream in(hexText[i]);
      auto bytes = readHexPairs(in);
      const std::string key = i == 0 ? "data" : "data" + std::to_string(i + 1);
      // The length field of a long frame is one byte and also counts the C, A and CI-fields, which
      // leaves 255 - 3 = 252.
      if (bytes.size() > 252)
        return error(
            key + ": " + std::to_string(bytes.size()) + " bytes, a telegram holds at most 252", at);
      const bool fixed = s.ci == 0x73 || s.ci == 0x77;
      const bool variable = s.ci == 0x72 || s.ci == 0x76;
      if (fixed && s.key)
        return error("key: the fixed structure has no configuration word to encrypt with", at);
      if (!fixed && !variable && s.key)
        return error("key: only the long header (ci 72 or 76) is encrypted here", at);
      if (!fixed && !variable) {
        // Any other CI-field: the bytes as given, one telegram.
        if (hexText.size() > 1)
          return error("a slave with another CI-field than 72, 76, 73 or 77 has one telegram", at);
      } else if (fixed) {
        if (hexText.size() > 1)
          return error("a fixed-structure slave has one telegram", at);
        if (bytes.size() != 16)
          return error(
              key + ": the fixed structure has 16 bytes, not " + std::to_string(bytes.size()), at);
        if (!isBcd(bytes.data(), 4))
          return error(key + ": identification number is not BCD", at);
      } else {
        // The length test must come first: the BCD test reads the first 4 bytes and the record
        // walk starts at offset 12.
        if (bytes.size() < 12)
          return error(key + ": the header has 12 bytes, got " + std::to_string(bytes.size()), at);
        if (!isBcd(bytes.data(), 4))
          return error(key + ": identification number is not BCD", at);
        std::vector<RecordSpan> recs;
        std::string why;
        if (!walkRecords(bytes, 12, recs, &why))
          return error(key + ": " + why, at);
        // A closing DIF 1F must agree with what follows. With data and data2, data has to end with
        // 1F and data2 must not, unless the slave is endless, when data2 needs it too.
        const bool more = !recs.empty() && recs.back().dif == 0x1F;
        const bool last = i + 1 == hexText.size();
        if (!last && !more)
          return error(key + ": a telegram followed by data" + std::to_string(i + 2) +
                           " must end with DIF 1F",
                       at);
        if (last && more && !s.endless)
          return error(key + ": DIF 1F announces a further telegram that is missing", at);
        if (last && !more && s.endless)
          return error(key + ": an endless slave ends its last telegram with DIF 1F too", at);
      }
      s.telegrams.push_back(std::move(bytes));
    }
    return std::nullopt;
  }

  // Handles one pair of a [slave] section and stores it in the newest slave, so a section must be
  // open. Only the value itself is checked here; rules between keys are left to finishSlave.
  std::optional<std::string> slaveKey(const std::string &key, const std::string &v) {
    SlaveDescription &s = desc.slaves.back();
    long n = 0;
    if (key == "primary") {
      if (!decimal(v, 0, 250, n))
        return error("primary: 0 to 250 expected, got \"" + v + "\"");
      s.primary = uint8_t(n);
    } else if (key == "baud") {
      static const long rates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400};
      if (!decimal(v, 300, 38400, n) ||
          std::find(std::begin(rates), std::end(rates), n) == std::end(rates))
        return error("baud: one of 300, 600, 1200, 2400, 4800, 9600, 19200, 38400 expected");
      s.baud = uint32_t(n);
    } else if (key == "ci") {
      uint8_t ci = 0;
      if (!hexByte(v, ci))
        return error("ci: a hexadecimal byte expected, got \"" + v + "\"");
      s.ci = ci;
    } else if (int idx = dataIndex(key)) {
      // Both vectors grow together, and the keys may come in any order: data3 first makes three
      // entries, and a later data2 fills its own.
      if (size_t(idx) > hexText.size()) {
        hexText.resize(idx);
        hexLine.resize(idx);
      }
      hexText[idx - 1] = v;
      hexLine[idx - 1] = lineNo;
      // From here on, indented lines add to this value until another kind of line resets it.
      continuing = idx;
      if (v.empty())
        return error(key + ": no bytes");
    } else if (key == "fab") {
      if (v.size() != 8 || !decimal(v, 0, 99999999, n))
        return error("fab: 8 decimal digits expected");
      // Checked as decimal, then read as hexadecimal, which packs one digit into each half byte:
      // "12345678" becomes 0x12345678, the BCD form.
      s.fab = uint32_t(std::stoul(v, nullptr, 16));
    } else if (key == "key") {
      std::array<uint8_t, 16> k{};
      if (v.size() != 32 ||
          !std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isxdigit(c); }))
        return error("key: 32 hexadecimal digits expected");
      // Two digits a byte in written order, so the first pair becomes k[0].
      for (size_t i = 0; i < 16; ++i)
        k[i] = uint8_t(std::stoul(v.substr(2 * i, 2), nullptr, 16));
      s.key = k;
    } else if (key == "alarm") {
      uint8_t a = 0;
      if (!hexByte(v, a))
        return error("alarm: a hexadecimal byte expected");
      s.alarm = a;
    } else if (key == "name") {
      s.name = v;
    } else if (key == "silent") {
      if (!yesNo(v, s.silent))
        return error("silent: yes or no expected");
    } else if (key == "endless") {
      if (!yesNo(v, s.endless))
        return error("endless: yes or no expected");
    } else if (key == "cut") {
      if (!decimal(v, 1, 1000, n))
        return error("cut: a telegram number of at least 1 expected");
      s.cut = int(n);
    } else if (key == "delay") {
      if (!decimal(v, 0, 60000, n))
        return error("delay: milliseconds 0 to 60000 expected");
      s.delayMs = int(n);
    } else if (key == "garble") {
      if (!decimal(v, 1, 1000000, n))
        return error("garble: a count of at least 1 expected");
      s.garble = int(n);
    } else if (key == "pause") {
      // Spaces around the colon are allowed: "30 : 18.333" gives byte 30 and 18333 microseconds.
      const auto colon = v.find(':');
      long k = 0;
      int64_t micros = 0;
      if (colon == std::string::npos || !decimal(trim(v.substr(0, colon)), 1, 260, k) ||
          !milliseconds(trim(v.substr(colon + 1)), 60000, micros))
        return error("pause: BYTE:MS expected (byte 1 to 260, MS up to 60000 with at most "
                     "three decimals)");
      s.pauseAfterByte = int(k);
      s.pauseMicros = micros;
    } else if (key == "echo" || key == "latency" || key == "drain" || key == "fifo") {
      // These keys are known but misplaced, so the message says where they belong instead of
      // calling them unknown.
      return error(key + " is a bus option: put it before the first [slave]");
    } else {
      return error("unknown key \"" + key + "\"");
    }
    return std::nullopt;
  }

  std::optional<std::string> busOption(const std::string &key, const std::string &value) {
    long n = 0;
    if (key == "echo") {
      if (!yesNo(value, desc.echo))
        return error("echo: yes or no expected");
    } else if (key == "latency") {
      if (!decimal(value, 0, 1000, n))
        return error("latency: milliseconds 0 to 1000 expected");
      desc.latencyMs = int(n);
    } else if (key == "fifo") {
      if (!decimal(value, 0, 64, n))
        return error("fifo: a trigger of 0 to 64 bytes expected");
      desc.fifo = int(n);
    } else if (key == "drain") {
      if (lower(value) != "early" && lower(value) != "exact")
        return error("drain: early or exact expected");
      desc.earlyDrain = lower(value) == "early";
    } else {
      return error("\"" + key +
                   "\" outside a [slave] section (bus options: echo, latency, fifo, drain)");
    }
    return std::nullopt;
  }

  // Takes one line without its line end. The order counts: the comment goes first, indentation is
  // noted before trimming removes it, and continuations are handled before sections and pairs.
  std::optional<std::string> line(std::string raw) {
    ++lineNo;
    if (auto hash = raw.find('#'); hash != std::string::npos)
      raw.erase(hash);
    const bool indented = !raw.empty() && (raw[0] == ' ' || raw[0] == '\t');
    std::string text = trim(raw);
    // Returns before continuing is reset, so blank and comment lines may stand between the lines
    // of one data value.
    if (text.empty())
      return std::nullopt;
    // An indented line with '=' is an ordinary pair, so keys may be indented too.
    if (indented && continuing && text.find('=') == std::string::npos) {
      // An indented line without '=' continues the data value above it.
      hexText[continuing - 1] += " " + text;
      return std::nullopt;
    }
    continuing = 0;
    if (text.front() == '[') {
      if (lower(text) != "[slave]")
        return error("unknown section " + text + " (only [slave])");
      // Must run before the new slave is appended and the collected data cleared, because it works
      // on desc.slaves.back() and hexText.
      if (auto e = finishSlave())
        return e;
      desc.slaves.emplace_back();
      desc.slaves.back().line = lineNo;
      inSlave = true;
      seen.clear();
      hexText.clear();
      hexLine.clear();
      return std::nullopt;
    }
    // The first '=' splits the line, so a value may contain further ones. Only the key is lowered;
    // a name keeps its case.
    const auto eq = text.find('=');
    if (eq == std::string::npos)
      return error("key = value expected");
    const std::string key = lower(trim(text.substr(0, eq)));
    const std::string value = trim(text.substr(eq + 1));
    if (key.empty())
      return error("key = value expected");
    // seen is emptied at each [slave], so a key may come once among the bus options and once in
    // every section.
    if (!seen.insert(key).second)
      return error("\"" + key + "\" given twice");
    if (!inSlave)
      return busOption(key, value);
    return slaveKey(key, value);
  }
};

} // namespace

std::optional<std::string> parseBusFile(std::istream &in, const std::string &fileName,
                                        BusDescription &desc) {
  // Starts from the defaults, so nothing of an earlier parse stays in desc.
  desc = BusDescription{};
  Parser p(fileName, desc);
  std::string raw;
  while (std::getline(in, raw)) {
    if (!raw.empty() && raw.back() == '\r')
      raw.pop_back();
    if (auto e = p.line(raw))
      return e;
  }
  ++p.lineNo;
  // No [slave] line follows the last section, so it is finished here. Input without any section
  // succeeds with no slaves; loadBusFile refuses that case itself.
  return p.finishSlave();
}

std::optional<std::string> loadBusFile(const std::string &path, BusDescription &desc) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return path + ": " + std::strerror(errno);
  // Read at most one byte more than a bus file may hold, so that a device
  // such as /dev/zero is refused at once.
  std::string text(kMaxBusFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets only the end and fail bits, so bad() singles out real read
  // errors. EIO stands in when errno was left at 0.
  if (in.bad())
    return path + ": " + std::strerror(errno ? errno : EIO); // e.g. a directory
  // Cuts the buffer to the bytes read. If the extra byte was filled too, the size exceeds the
  // limit and the next test refuses the file.
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxBusFileBytes)
    return path + ": larger than " + std::to_string(kMaxBusFileBytes) +
           " bytes; a bus file is at most that long";
  if (text.empty())
    return path + ": empty; a bus file describes at least one [slave]";
  std::istringstream parse(text);
  if (auto error = parseBusFile(parse, path, desc))
    return error;
  if (desc.slaves.empty())
    return path + ": no [slave] section; a bus file describes at least one [slave]";
  return std::nullopt;
}

} // namespace mbus::sim
