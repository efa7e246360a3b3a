/*
 * Turns the text of a meter list into a MeterList, and also writes such a text from the JSON lines
 * of a search. parseMeterList reads line by line, keeps track of the section it is in and passes
 * the keys of [mqtt], [bus] and [meter] to ListParser, which fills the settings or the last bus or
 * meter of the list. The parser's methods return an error text or nothing, and the first error
 * ends the parse. A meter is checked and completed at the next header or at the end of the input,
 * because its keys may come in any order.
 */
#include "poll/meter_list.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

#include "common/hex.h"
#include "poll/json_node.h"

namespace mbus {

namespace {

// Gives an empty string when s holds nothing but blanks. The casts are needed because isspace is
// undefined for negative values, which bytes above 127 are where char is signed.
std::string trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
    ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
    --e;
  return s.substr(b, e - b);
}

std::string lower(std::string s) {
  for (char &c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Accepts decimal digits with an optional minus and nothing around them: "12x" leaves r.ptr before
// the end, from_chars takes neither " 12" nor "+12", and a number too large for long long sets
// r.ec.
std::optional<long long> wholeNumber(const std::string &s) {
  long long n = 0;
  const char *end = s.data() + s.size();
  auto r = std::from_chars(s.data(), end, n);
  if (s.empty() || r.ec != std::errc() || r.ptr != end)
    return std::nullopt;
  return n;
}

// True for an empty string too, so hexBytes tests for that first; the words meterKey passes come
// from a stream and are not empty.
bool isHexText(const std::string &s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c); });
}

std::string upper(std::string s) {
  for (char &c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The comment of a line: '#' at its start or after a blank.
std::string withoutComment(const std::string &line) {
  // "a#b" is kept whole, while "a #b" is cut to "a ", whose blank the caller trims.
  for (size_t i = 0; i < line.size(); ++i)
    if (line[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1]))))
      return line.substr(0, i);
  return line;
}

// Nothing means neither on nor off, which differs from false: app_reset relies on it to go on and
// try the value as a subcode.
std::optional<bool> onOff(const std::string &v) {
  const std::string l = lower(v);
  if (l == "on" || l == "yes" || l == "true" || l == "1")
    return true;
  if (l == "off" || l == "no" || l == "false" || l == "0")
    return false;
  return std::nullopt;
}

// Hexadecimal bytes, blanks between them allowed.
std::optional<std::vector<uint8_t>> hexBytes(const std::string &v) {
  std::string digits;
  for (char c : v)
    if (!std::isspace(static_cast<unsigned char>(c)))
      digits += c;
  // Blanks are gone by now, so "01 0F" is the four digits 010F and gives two bytes; an odd count
  // would leave half a byte and is refused.
  if (digits.empty() || digits.size() % 2 != 0 || !isHexText(digits))
    return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < digits.size(); i += 2)
    out.push_back(typedHexToByte(std::string_view(digits).substr(i, 2)));
  return out;
}

enum class Section { None, Mqtt, Output, Bus, Meter };

struct ListParser {
  // Refers to the caller's list, so what was parsed before an error stays in it.
  MeterList &list;
  std::set<std::string> busNames;
  std::set<std::string> meterNames; // of the bus in hand
  // Tells an interval set by the meter from one it has to inherit; cleared at each [meter] header
  // and read by endMeter.
  bool meterIntervalGiven = false;

  // Stores one key of [mqtt]; returns the error text, or nothing when the value was taken. The key
  // arrives in lower case and the value trimmed. A password key is always an error, whatever its
  // value.
  std::optional<std::string> mqttKey(const std::string &key, const std::string &v) {
    MqttSettings &m = list.mqtt;
    if (key == "host")
      m.host = v;
    else if (key == "port") {
      auto n = wholeNumber(v);
      // The range is tested on the long long before the cast, so 65537 is refused and cannot wrap
      // round into a small number.
      if (!n || *n < 1 || *n > 65535)
        return "port must be 1..65535";
      m.port = static_cast<int>(*n);
    } else if (key == "client_id")
      m.clientId = v;
    else if (key == "username")
      m.username = v;
    else if (key == "password")
      return "the password goes into a file named by password_file, not into the list";
    else if (key == "password_file")
      m.passwordFile = v;
    else if (key == "cafile")
      m.cafile = v;
    else if (key == "certfile")
      m.certfile = v;
    else if (key == "keyfile")
      m.keyfile = v;
    else if (key == "keepalive") {
      auto n = wholeNumber(v);
      if (!n || *n < 5 || *n > 65535)
        return "keepalive must be 5..65535 seconds";
      m.keepalive = static_cast<int>(*n);
    } else if (key == "topic")
      m.topic = v;
    else if (key == "record_topic")
      m.recordTopic = v;
    else if (key == "state_topic")
      m.stateTopic = v;
    else if (key == "status_topic")
      m.statusTopic = v;
    else if (key == "discovery") {
      auto b = onOff(v);
      if (!b)
        return "discovery must be on or off";
      m.discovery = *b;
    } else if (key == "discovery_prefix")
      m.discoveryPrefix = v;
    else if (key == "queue_file")
      m.queueFile = v;
    else if (key == "queue_limit") {
      auto n = wholeNumber(v);
      if (!n || *n < 1)
        return "queue_limit must be a positive number of messages";
      m.queueLimit = static_cast<size_t>(*n);
    } else
      return "unknown key " + key + " in [mqtt]";
    // Tested after the store and for these two keys alone: an empty record_topic, for one, is
    // valid and turns the messages per record off.
    if ((key == "topic" || key == "state_topic") && v.empty())
      return key + " must not be empty";
    return std::nullopt;
  }

  std::optional<std::string> busKey(const std::string &key, const std::string &v) {
    // There is a bus here because Section::Bus is set only after one was added. The reference is
    // taken anew in each call, since adding a bus can move the entries of the vector.
    BusEntry &b = list.buses.back();
    if (key == "port")
      b.port = v;
    else if (key == "rate") {
      auto n = wholeNumber(v);
      if (!n || *n < 300 || *n > 38400)
        return "rate must be 300..38400";
      b.rate = static_cast<uint32_t>(*n);
    } else if (key == "linelatency") {
      // Key names are compared in lower case, as the parser has lowered them. The limits here also
      // keep the values within the narrower types they are cast to: 10000 fits uint16_t, and 64
      // fits uint8_t.
      auto n = wholeNumber(v);
      if (!n || *n < 0 || *n > 10000)
        return "LineLatency must be 0..10000 ms";
      b.lineLatency = static_cast<uint16_t>(*n);
    } else if (key == "linefifo") {
      auto n = wholeNumber(v);
      if (!n || *n < 0 || *n > 64)
        return "LineFifo must be 0..64 bytes";
      b.lineFifo = static_cast<uint8_t>(*n);
    } else if (key == "tries") {
      auto n = wholeNumber(v);
      if (!n || *n < 1 || *n > 9)
        return "tries must be 1..9";
      b.tries = static_cast<uint8_t>(*n);
    } else if (key == "maxtelegrams") {
      auto n = wholeNumber(v);
      if (!n || *n < 1 || *n > 250)
        return "MaxTelegrams must be 1..250";
      b.maxTelegrams = static_cast<int>(*n);
    } else if (key == "interval") {
      auto i = parseInterval(v);
      if (!i)
        return "interval must be a time above 0 (90, 90s, 500ms, 15m, 2h, 1d)";
      b.intervalMicros = *i;
    } else if (key == "log")
      b.log = v;
    else
      return "unknown key " + key + " in [bus]";
    return std::nullopt;
  }

  std::optional<std::string> meterKey(const std::string &key, const std::string &v) {
    // Section::Meter is set only after a meter was added to the last bus, so both calls of back()
    // have an element.
    MeterEntry &m = list.buses.back().meters.back();
    if (key == "address") {
      std::string why;
      auto a = parseMeterAddress(v, &why);
      if (!a)
        return why;
      m.address = *a;
    } else if (key == "interval") {
      auto i = parseInterval(v);
      if (!i)
        return "interval must be a time above 0 (90, 90s, 500ms, 15m, 2h, 1d)";
      m.intervalMicros = *i;
      meterIntervalGiven = true;
    } else if (key == "send") {
      auto bytes = hexBytes(v);
      if (!bytes || bytes->size() > 252)
        return "send must be the CI-field and data in hexadecimal (at most 252 bytes)";
      // Each send line adds one more telegram, in the order of the lines, whereas a repeated
      // records line replaces the earlier one.
      m.sendFirst.push_back(*bytes);
    } else if (key == "records") {
      // An empty list stands for all records, so "all" needs only the clearing and can also undo
      // an earlier records line.
      m.records.clear();
      if (lower(v) == "all")
        return std::nullopt;
      std::istringstream words(v);
      for (std::string w; words >> w;) {
        // Commas become blanks and the word is split again, so "0406,0413" and "0406 0413" both
        // give two keys.
        for (char &c : w)
          if (c == ',')
            c = ' ';
        std::istringstream parts(w);
        for (std::string k; parts >> k;) {
          if (k.size() % 2 != 0 || !isHexText(k))
            return "records must be all or record keys in hexadecimal (0406 0413)";
          // Stored in upper case, so that 04ab and 04AB name the same key.
          m.records.push_back(upper(k));
        }
      }
      // Reached empty when the value is blank or holds only commas; without this error it would
      // silently mean all records.
      if (m.records.empty())
        return "records must be all or record keys in hexadecimal (0406 0413)";
    } else if (key == "reset") {
      auto b = onOff(v);
      if (!b)
        return "reset must be on or off";
      m.linkReset = *b;
    } else if (key == "app_reset") {
      // Cleared first, so that a subcode from an earlier app_reset line does not survive a later
      // "on" or "off".
      m.applicationSubcode.reset();
      if (auto b = onOff(v)) {
        m.applicationReset = *b;
      } else if (auto sub = hexBytes(v); sub && sub->size() == 1) {
        // For "10" onOff finds nothing and hexBytes gives the one byte 10h, which becomes the
        // subcode. "1" never gets here, as onOff takes it for on.
        m.applicationReset = true;
        m.applicationSubcode = (*sub)[0];
      } else {
        return "app_reset must be on, off or a subcode in hexadecimal (10)";
      }
    } else
      return "unknown key " + key + " in [meter]";
    return std::nullopt;
  }

  // Checks the last meter of the last bus and gives it the bus's interval if it set none. It may
  // run twice on one meter, as when [output] and [mqtt] follow it, with the same result: the bus's
  // own keys are closed once a [meter] header has been read.
  std::optional<std::string> endMeter() {
    if (list.buses.empty() || list.buses.back().meters.empty())
      return std::nullopt;
    MeterEntry &m = list.buses.back().meters.back();
    if (m.address.text.empty())
      return "meter " + m.name + " has no address";
    if (!meterIntervalGiven)
      m.intervalMicros = list.buses.back().intervalMicros;
    return std::nullopt;
  }
};

} // namespace

std::optional<int64_t> parseInterval(const std::string &text) {
  const std::string t = lower(trim(text));
  size_t digits = 0;
  while (digits < t.size() && std::isdigit(static_cast<unsigned char>(t[digits])))
    ++digits;
  // Without leading digits, as in "-5" or "h", the text passed is empty and wholeNumber refuses
  // it.
  auto n = wholeNumber(t.substr(0, digits));
  // The upper bound keeps the product below in range: 100,000,000 days are 8.64e18 microseconds,
  // and int64_t reaches about 9.22e18.
  if (!n || *n <= 0 || *n > 100'000'000)
    return std::nullopt;
  // "15m" gives n = 15 and the unit "m", so 15 * 60,000,000 = 900,000,000 microseconds. "15 m" is
  // the same, while "1.5h" leaves ".5h", which is no unit.
  const std::string unit = trim(t.substr(digits));
  int64_t scale = 0;
  if (unit.empty() || unit == "s")
    scale = 1'000'000;
  else if (unit == "ms")
    scale = 1'000;
  else if (unit == "m" || unit == "min")
    scale = 60'000'000;
  else if (unit == "h")
    scale = 3'600'000'000;
  else if (unit == "d")
    scale = 86'400'000'000;
  else
    return std::nullopt;
  return *n * scale;
}

std::optional<MeterAddress> parseMeterAddress(const std::string &text, std::string *why) {
  // 251..254 are no meter's address: 253 is the selected slave, 254 and 255
  // are broadcasts.
  return parseAddressText(trim(text), 250, why);
}

std::optional<std::string> parseMeterList(std::istream &in, const std::string &fileName,
                                          MeterList &list) {
  // Starts from the defaults, so nothing of an earlier parse into the same list remains.
  list = MeterList{};
  ListParser p{list, {}, {}, false};
  Section section = Section::None;
  std::string raw;
  int lineNo = 0;
  auto at = [&](int line, const std::string &what) {
    return fileName + ":" + std::to_string(line) + ": " + what;
  };
  while (std::getline(in, raw)) {
    ++lineNo;
    const std::string line = trim(withoutComment(raw));
    if (line.empty())
      continue;
    if (line.front() == '[') {
      if (line.back() != ']')
        return at(lineNo, "a section header ends with ]");
      // Has to come before the header is acted on: a new bus or meter would become the last entry,
      // and the one just finished would go unchecked. The error names the line of the meter's
      // header, not this one.
      if (auto e = p.endMeter())
        return at(list.buses.back().meters.back().line, *e);
      // "[Meter Hall 2]" gives the kind "meter" and the name "Hall 2": the first blank separates
      // them, the kind is lowered, and the name keeps its case and inner blanks.
      const std::string inner = trim(line.substr(1, line.size() - 2));
      const size_t blank = inner.find_first_of(" \t");
      const std::string kind = lower(inner.substr(0, blank));
      const std::string name = blank == std::string::npos ? "" : trim(inner.substr(blank));
      if (kind == "mqtt" || kind == "output") {
        if (!name.empty())
          return at(lineNo, "[" + kind + "] takes no name");
        // A second [mqtt] or [output] header is no error; its keys go on filling the same
        // settings.
        section = kind == "mqtt" ? Section::Mqtt : Section::Output;
        if (section == Section::Mqtt)
          list.mqtt.enabled = true;
      } else if (kind == "bus" || kind == "meter") {
        if (name.empty())
          return at(lineNo, "[" + kind + " NAME] needs a name");
        // Names are put into MQTT topics, where / separates the levels and + and # are wildcards.
        if (name.find_first_of("/+#\"") != std::string::npos)
          return at(lineNo, "a name must not hold / + # or \"");
        if (kind == "bus") {
          // The port may stand anywhere among the bus's keys, so its absence is certain only when
          // the next bus begins; the check after the loop covers the last bus.
          if (!list.buses.empty() && list.buses.back().port.empty())
            return at(list.buses.back().line, "bus " + list.buses.back().name + " has no port");
          if (!p.busNames.insert(name).second)
            return at(lineNo, "a second bus named " + name);
          list.buses.push_back(BusEntry{});
          list.buses.back().name = name;
          list.buses.back().line = lineNo;
          // Meter names must differ within one bus only, so two buses may each have a meter of the
          // same name.
          p.meterNames.clear();
          section = Section::Bus;
        } else {
          if (list.buses.empty())
            return at(lineNo, "a [meter] belongs to the [bus] above it; there is none");
          if (!p.meterNames.insert(name).second)
            return at(lineNo, "a second meter named " + name + " on bus " + list.buses.back().name);
          MeterEntry m;
          m.name = name;
          m.line = lineNo;
          list.buses.back().meters.push_back(m);
          // Safe to clear only now, as endMeter above has already used the flag for the meter
          // before.
          p.meterIntervalGiven = false;
          section = Section::Meter;
        }
      } else {
        return at(lineNo, "unknown section [" + kind + "]");
      }
      continue;
    }
    // Split at the first '=', so a value may contain further ones.
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
      return at(lineNo, "key = value expected");
    const std::string key = lower(trim(line.substr(0, eq)));
    const std::string value = trim(line.substr(eq + 1));
    std::optional<std::string> err;
    switch (section) {
    case Section::None:
      err = "key " + key + " before any section";
      break;
    case Section::Mqtt:
      err = p.mqttKey(key, value);
      break;
    case Section::Output:
      if (key == "jsonl")
        list.output.jsonl = value;
      else if (key == "csv")
        list.output.csv = value;
      else
        err = "unknown key " + key + " in [output]";
      break;
    case Section::Bus:
      err = p.busKey(key, value);
      break;
    case Section::Meter:
      err = p.meterKey(key, value);
      break;
    }
    if (err)
      return at(lineNo, *err);
  }
  // No header follows the last meter, so it is completed here.
  if (auto e = p.endMeter())
    return at(list.buses.back().meters.back().line, *e);
  if (!list.buses.empty() && list.buses.back().port.empty())
    return at(list.buses.back().line, "bus " + list.buses.back().name + " has no port");
  if (list.buses.empty())
    return fileName + ": no [bus] in the list";
  // The first comparison is true when exactly one of the two files is given; the second asks for
  // cafile as soon as there is a client certificate.
  if (list.mqtt.certfile.empty() != list.mqtt.keyfile.empty() ||
      (!list.mqtt.certfile.empty() && list.mqtt.cafile.empty()))
    return fileName + ": [mqtt] certfile and keyfile go together, and with cafile";
  return std::nullopt;
}

std::optional<std::string> loadMeterList(const std::string &path, MeterList &list) {
  std::ifstream in(path);
  if (!in)
    return path + ": cannot be read";
  return parseMeterList(in, path, list);
}

// Builds the whole text in memory and returns it only if every line that is not blank was a valid
// find, so the caller never gets half a list. why may be null.
std::optional<std::string> meterListFromSearch(std::istream &finds,
                                               const SearchListOptions &options, std::string *why) {
  std::ostringstream out;
  out << "# Made by mbus-poll --list-from-search from the finds of a search.\n"
      << "[bus " << options.bus << "]\n"
      << "port = " << options.port << "\n"
      << "rate = " << options.rate << "\n"
      << "interval = " << options.interval << "\n";
  std::set<std::string> names;
  std::string line;
  int lineNo = 0;
  int found = 0;
  while (std::getline(finds, line)) {
    ++lineNo;
    if (trim(line).empty())
      continue;
    std::string reason;
    auto find = parseJson(line, &reason);
    // find is null when the line did not parse, which leaves address null too; reason then tells a
    // syntax error from an object without an address.
    const JsonNode *address = find && find->isObject() ? find->find("address") : nullptr;
    if (!address || !address->isString()) {
      if (why)
        *why = "line " + std::to_string(lineNo) + ": no find of a search (" +
               (reason.empty() ? "no \"address\"" : reason) + ")";
      return std::nullopt;
    }
    auto parsed = parseMeterAddress(address->text(), &reason);
    if (!parsed) {
      if (why)
        *why = "line " + std::to_string(lineNo) + ": " + reason;
      return std::nullopt;
    }
    // The rate of the find, where it has one, takes precedence over a rate within the address
    // text.
    uint32_t rate = parsed->rate;
    if (const JsonNode *r = find->find("rate"); r && r->integer())
      rate = static_cast<uint32_t>(*r->integer());
    const std::string base = parsed->withoutRate();
    std::string name = base;
    // Meter names must be unique on a bus: a second find with the base "5" is named "5-2" and a
    // third "5-3". The address line still carries the plain base.
    for (int n = 2; !names.insert(name).second; ++n)
      name = base + "-" + std::to_string(n);
    out << "\n[meter " << name << "]\n";
    std::string about;
    for (const char *k : {"manufacturer", "version", "medium"})
      if (const JsonNode *v = find->find(k); v && (v->isString() || v->isNumber()))
        about += std::string(about.empty() ? "" : ", ") + k + " " + v->text();
    if (!about.empty())
      out << "# " << about << "\n";
    out << "address = " << base;
    // The rate is written only where it differs from the bus's: a find at 9600 on a bus at 2400
    // becomes "5@9600", while one at 2400 stays "5".
    if (rate != 0 && rate != options.rate)
      out << "@" << rate;
    out << "\n";
    ++found;
  }
  if (found == 0) {
    if (why)
      *why = "no finds in the input";
    return std::nullopt;
  }
  return out.str();
}

} // namespace mbus
