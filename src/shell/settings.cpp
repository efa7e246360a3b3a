#include "shell/settings.h"

#include <array>
#include <climits>
#include <fstream>
#include <limits>
#include <string_view>
#include <type_traits>
#include <variant>

#include "common/files.h"
#include "common/hex.h"

namespace mbus {

namespace {

constexpr size_t kLineLimit = 72;
constexpr size_t kValueLimit = 60;
// A path with its terminating NUL fits in PATH_MAX bytes.
constexpr size_t kPathValueLimit = PATH_MAX;

std::string upcaseAscii(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool canOpenForReading(const std::string &name) {
  auto path = findFileForReading(name);
  if (!path)
    return false;
  std::ifstream in(*path);
  return static_cast<bool>(in);
}

// A yes/no value by its first letter: 1, J(a), T(rue), Y(es) or 0, F(alse),
// N(o/ein), either case.
std::optional<bool> flagValue(const std::string &value) {
  if (value.empty())
    return std::nullopt;
  char c = value[0];
  if (c >= 'a' && c <= 'z')
    c = static_cast<char>(c - 'a' + 'A');
  if (c == '1' || c == 'J' || c == 'T' || c == 'Y')
    return true;
  if (c == '0' || c == 'F' || c == 'N')
    return false;
  return std::nullopt;
}

// Reads lines ending in LF or CR LF.
bool nextLine(std::istream &in, std::string &line) {
  if (!std::getline(in, line))
    return false;
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return true;
}

} // namespace

bool namesAPath(const std::string &key) {
  static constexpr std::string_view kKeys[] = {
      "COM1",       "COM2",      "COM3",           "COM4",
      "FILE",       "TESTDATEI", "VARDATEISTRUCT", "VARDATEIUNSTRUCT",
      "SND_UDFILE", "PROTDATEI"};
  for (std::string_view k : kKeys)
    if (k == key)
      return true;
  return false;
}

std::optional<SettingLine> parseSettingLine(std::string line, std::string *refusal) {
  auto eq = line.find('=');
  SettingLine entry;
  if (eq != std::string::npos && eq < kLineLimit) {
    for (size_t i = 0; i < eq; ++i)
      if (line[i] != ' ')
        entry.key.push_back(line[i]);
    entry.key = upcaseAscii(entry.key);
    if (entry.key.size() > 16)
      entry.key.resize(16);
  }
  const bool names = namesAPath(entry.key);
  // A value that names a file or a device counts whole; other lines count
  // to their 72nd character.
  if (!names && line.size() > kLineLimit)
    line.resize(kLineLimit);
  // At least one character before the "=" and one after it.
  if (eq == std::string::npos || eq < 1 || eq + 1 >= line.size())
    return std::nullopt;
  size_t i = eq + 1;
  while (i < line.size() && line[i] == ' ')
    ++i;
  if (i >= line.size())
    return std::nullopt;
  if (line[i] == '"') {
    // The first character after the opening quote always belongs to the
    // value; a quote that ends the line leaves an empty value: no setting.
    size_t start = i + 1;
    if (start >= line.size())
      return std::nullopt;
    size_t close = line.find('"', start + 1);
    entry.value =
        line.substr(start, close == std::string::npos ? std::string::npos : close - start);
  } else {
    size_t end = line.find('*', i + 1);
    entry.value = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
    while (!entry.value.empty() && entry.value.back() == ' ')
      entry.value.pop_back();
  }
  if (names && entry.value.size() >= kPathValueLimit) {
    // Cut, it would name another file or device: refused whole.
    if (refusal)
      *refusal = entry.key + ": value too long (" + std::to_string(entry.value.size()) +
                 " characters, at most " + std::to_string(kPathValueLimit - 1) + "), not used";
    return std::nullopt;
  }
  if (!names && entry.value.size() > kValueLimit)
    entry.value.resize(kValueLimit);
  return entry;
}

bool SettingsStore::append(const SettingLine &entry) {
  if (entries_.size() >= kCapacity)
    return false;
  entries_.push_back(entry);
  return true;
}

bool SettingsStore::set(const SettingLine &entry) {
  std::string key = upcaseAscii(entry.key);
  for (auto &e : entries_)
    if (upcaseAscii(e.key) == key) {
      e.value = entry.value;
      return false;
    }
  return append(entry);
}

const std::string *SettingsStore::find(std::string key) const {
  key = upcaseAscii(key);
  for (const auto &e : entries_)
    if (upcaseAscii(e.key) == key)
      return &e.value;
  return nullptr;
}

std::optional<uint32_t> parseSettingNumber(const std::string &value) {
  size_t i = 0;
  while (i < value.size() && value[i] == ' ')
    ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }
  if (i >= value.size())
    return std::nullopt;
  uint64_t n = 0;
  if (value[i] == '$') {
    ++i;
    if (i >= value.size())
      return std::nullopt;
    for (; i < value.size(); ++i) {
      int d = hexDigitValue(value[i]);
      if (d < 0)
        return std::nullopt;
      n = n * 16 + static_cast<uint64_t>(d);
      if (n > 0xFFFFFFFFull)
        return std::nullopt;
    }
  } else {
    for (; i < value.size(); ++i) {
      char c = value[i];
      if (c < '0' || c > '9')
        return std::nullopt;
      n = n * 10 + static_cast<uint64_t>(c - '0');
      // A signed 32-bit number, as the settings were always read.
      if (n > (negative ? 0x80000000ull : 0x7FFFFFFFull))
        return std::nullopt;
    }
  }
  uint32_t v = static_cast<uint32_t>(n);
  return negative ? static_cast<uint32_t>(0u - v) : v;
}

void SettingsStore::getText(const std::string &key, std::string &target, bool &absent) const {
  const std::string *v = find(key);
  absent = v == nullptr;
  if (v)
    target = *v;
}

void SettingsStore::getByte(const std::string &key, uint8_t &target, bool &absent) const {
  const std::string *v = find(key);
  absent = v == nullptr;
  if (!v)
    return;
  if (auto n = parseSettingNumber(*v))
    target = static_cast<uint8_t>(*n & 0xFF);
}

void SettingsStore::getWord(const std::string &key, uint16_t &target, bool &absent) const {
  const std::string *v = find(key);
  absent = v == nullptr;
  if (!v)
    return;
  if (auto n = parseSettingNumber(*v))
    target = static_cast<uint16_t>(*n & 0xFFFF);
}

void SettingsStore::getFlag(const std::string &key, bool &target, bool &absent) const {
  const std::string *v = find(key);
  absent = v == nullptr;
  if (!v)
    return;
  if (auto flag = flagValue(*v))
    target = *flag;
}

std::optional<std::string> keyWithoutValue(const std::string &arg) {
  const size_t eq = arg.find('=');
  if (eq == std::string::npos || arg.find_first_not_of(' ', eq + 1) != std::string::npos)
    return std::nullopt;
  std::string key;
  for (size_t i = 0; i < eq; ++i)
    if (arg[i] != ' ')
      key.push_back(arg[i]);
  if (key.empty())
    return std::nullopt;
  return upcaseAscii(key);
}

void readCommandLineSettings(const std::vector<std::string> &args, SettingsStore &store,
                             TextOutput &out) {
  store.clear();
  if (args.empty())
    return;
  std::optional<std::string> settingsFile;
  for (const auto &arg : args) {
    if (auto key = keyWithoutValue(arg)) {
      out.write(*key + ": no value given, not used");
      out.lineEnd();
      continue;
    }
    std::string refusal;
    auto parsed = parseSettingLine(arg, &refusal);
    if (!refusal.empty()) {
      out.write(refusal);
      out.lineEnd();
    } else if (parsed) {
      if (parsed->key == "FILE")
        settingsFile = parsed->value;
      else
        store.append(*parsed);
    } else if (args.size() == 1) {
      settingsFile = arg.substr(0, 72);
    }
  }
  if (!settingsFile)
    return;
  auto path = findFileForReading(*settingsFile);
  std::ifstream in;
  if (path)
    in.open(*path);
  if (!path || !in) {
    out.write("Datei " + *settingsFile + " nicht gefunden");
    out.lineEnd();
    return;
  }
  std::string line;
  while (nextLine(in, line)) {
    if (!line.empty() && line[0] == '*')
      continue;
    std::string refusal;
    if (auto parsed = parseSettingLine(line, &refusal)) {
      store.append(*parsed);
    } else if (!refusal.empty()) {
      out.write(refusal);
      out.lineEnd();
    }
  }
}

int loadSettingsFile(const std::string &name, SettingsStore &store, TextOutput *messages) {
  auto path = findFileForReading(name);
  std::ifstream in;
  if (path)
    in.open(*path);
  if (!path || !in)
    return -1;
  int added = 0;
  std::string line;
  while (nextLine(in, line)) {
    std::string refusal;
    if (auto parsed = parseSettingLine(line, &refusal)) {
      if (store.set(*parsed))
        ++added;
    } else if (!refusal.empty() && messages) {
      messages->write(refusal);
      messages->lineEnd();
    }
  }
  return added;
}

namespace {

using Message = std::function<void(const std::string &)>;

// The Config field a setting fills; its type chooses the store's getter.
using Field =
    std::variant<std::string Config::*, uint8_t Config::*, uint16_t Config::*, bool Config::*>;

// What a value must be; one that is not gives way to the field's default.
// Range checks the number the field takes (its low 8 or 16 bits, as the
// settings were always read); Whole checks the number as written, for the
// settings of this program's own, so that -1 or 70000 is no 16-bit value in
// disguise.
struct Check {
  enum Kind { Any, Range, Whole, Readable } kind = Any;
  uint32_t min = 0;
  uint32_t max = 0;
  uint32_t step = 1; // Range: the values from min in steps of step
};

constexpr Check range(uint32_t min, uint32_t max, uint32_t step = 1) {
  return {Check::Range, min, max, step};
}
constexpr Check whole(uint32_t min, uint32_t max) { return {Check::Whole, min, max}; }
constexpr Check readable() { return {Check::Readable}; }

// One setting: its key, the field it fills, the check of its value and the
// line shown when the check fails ("{}" stands for the value that failed,
// as written for a Whole check; none: silently). The fallback is always the
// field's default in Config.
struct Setting {
  const char *key;
  Field field;
  Check check{};
  const char *message = nullptr;
  // Used by the console's dialogs only (the RAM Write files): a script
  // reader takes the value unchecked and says nothing about it.
  bool dialogsOnly = false;
};

// In the order they are read, which is the order of their messages. The
// port (COMNr and its interrupt line), the devices COM1..COM4 and the
// forwarding list Dig1..Dig250 come before and after it.
constexpr Setting kSettings[] = {
    {"Tries", &Config::Tries, range(1, 3), "Number of Tries invalid. Using 3 Tries."},
    {"Baudrate", &Config::Baudrate, range(300, 38400, 300), "Invalid Baudrate. Using 2400 Bd."},
    {"SearchBaud", &Config::SearchBaud},
    {"PAdr", &Config::PAdr},
    {"TestAdr", &Config::TestAdr, range(251, 252), "TestAdr invalid. Using 252."},
    {"TestDatei", &Config::TestDatei, readable()},
    {"VarDateiStruct", &Config::VarDateiStruct, readable(), "Error: Can't open file {} !", true},
    {"VarDateiUnstruct", &Config::VarDateiUnstruct, readable(), "Error: Can't open file {} !",
     true},
    {"SND_UDFile", &Config::SND_UDFile, readable(), "Error: Can't open file {} !", true},
    {"Protokoll", &Config::Protokoll},
    {"ProtDatei", &Config::ProtDatei},
    {"ModemDelay", &Config::ModemDelay},
    // An FTDI latency timer goes to 255 ms, a gateway on the network takes
    // tens; a second is room for a slow link, more would make every try of
    // a scan wait that long for the end of each answer.
    {"LineLatency", &Config::LineLatency, whole(0, 1000),
     "LineLatency {} invalid (0 to 1000 ms). Using 0."},
    // A 16550's triggers are 1, 4, 8 and 14; later UARTs go to 64.
    {"LineFifo", &Config::LineFifo, whole(0, 64), "LineFifo {} invalid (0 to 64 bytes). Using 0."},
    {"MaxAlarmAdr", &Config::MaxAlarmAdr},
    {"CurrencyUnit", &Config::CurrencyUnit},
    {"Lay7Prot", &Config::Lay7Prot},
    {"SelMode1", &Config::SelMode1},
    {"SelMode2", &Config::SelMode2},
    {"SelDylfinE", &Config::SelDylfinE},
    {"MultiTelegram", &Config::MultiTelegram},
    {"MaxTelegrams", &Config::MaxTelegrams, whole(1, 250),
     "MaxTelegrams {} invalid (1 to 250). Using 16."},
    {"SearchBegin", &Config::SearchBegin, range(1, 250)},
    {"SearchEnd", &Config::SearchEnd, range(1, 250)},
    {"TriesNoSync", &Config::TriesNoSync},
    {"DTR", &Config::DTR},
    {"KeyFile", &Config::KeyFile},
};

void getValue(const SettingsStore &store, const std::string &key, std::string &target) {
  bool absent = false;
  store.getText(key, target, absent);
}
void getValue(const SettingsStore &store, const std::string &key, uint8_t &target) {
  bool absent = false;
  store.getByte(key, target, absent);
}
void getValue(const SettingsStore &store, const std::string &key, uint16_t &target) {
  bool absent = false;
  store.getWord(key, target, absent);
}
void getValue(const SettingsStore &store, const std::string &key, bool &target) {
  bool absent = false;
  store.getFlag(key, target, absent);
}

// A value fails only the check of its kind: a range for numbers, a file for
// texts.
template <typename T> bool passes(const Check &check, const T &value) {
  if constexpr (std::is_same_v<T, std::string>)
    return check.kind != Check::Readable || canOpenForReading(value);
  else if constexpr (std::is_same_v<T, bool>)
    return true;
  else
    return check.kind != Check::Range ||
           (value >= check.min && value <= check.max && (value - check.min) % check.step == 0);
}

template <typename T> std::string valueText(const T &value) {
  if constexpr (std::is_same_v<T, std::string>)
    return value;
  else
    return std::to_string(static_cast<unsigned>(value));
}

// The defaults that a value failing its check gives way to.
const Config kDefaults;

// A value as written, without the blanks before it.
std::string writtenValue(const SettingsStore &store, const std::string &key) {
  const std::string *v = store.find(key);
  if (!v)
    return {};
  return v->substr(std::min(v->find_first_not_of(' '), v->size()));
}

// A number that the field took modulo 256 or 65536 is said once, with the
// value it became ("ModemDelay=-1 taken as 65535 (modulo 65536)."), since a
// negative or large number would otherwise go on unseen as quite another.
template <typename T>
void sayIfWrapped(const SettingsStore &store, const std::string &key, T used,
                  const Message &message) {
  static_assert(std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>);
  const std::string *v = store.find(key);
  const std::optional<uint32_t> n = v ? parseSettingNumber(*v) : std::nullopt;
  if (!n || *n == used)
    return;
  message(key + "=" + writtenValue(store, key) + " taken as " + std::to_string(used) + " (modulo " +
          std::to_string(uint32_t{std::numeric_limits<T>::max()} + 1) + ").");
}

void readSetting(const Setting &setting, const SettingsStore &store, Config &config,
                 const Message &message, SettingsUse use) {
  std::visit(
      [&](auto member) {
        auto &field = config.*member;
        using T = std::decay_t<decltype(field)>;
        getValue(store, setting.key, field);
        const Check &check = setting.check;
        std::string shown;
        if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>) {
          if (check.kind == Check::Whole) {
            const std::string *v = store.find(setting.key);
            const std::optional<uint32_t> n = v ? parseSettingNumber(*v) : std::nullopt;
            const int64_t written = n ? int64_t{static_cast<int32_t>(*n)} : int64_t{check.min};
            if (written >= check.min && written <= check.max)
              return;
            shown = writtenValue(store, setting.key);
          } else if (passes(check, field)) {
            sayIfWrapped(store, setting.key, field, message);
            return;
          }
        } else if ((setting.dialogsOnly && use == SettingsUse::script) || passes(check, field)) {
          return;
        }
        if (setting.message) {
          std::string text = setting.message;
          if (size_t at = text.find("{}"); at != std::string::npos)
            text.replace(at, 2, shown.empty() ? valueText(field) : shown);
          message(text);
        }
        field = kDefaults.*member;
      },
      setting.field);
}

// COMNr 1..4, for COM3 and COM4 an interrupt line 0..15, and a port that
// opens; otherwise COM1.
void choosePort(const SettingsStore &store, Config &config, const PortProbe &probe,
                const Message &message, SettingsUse use) {
  getValue(store, "COMNr", config.COMNr);
  if (config.COMNr >= 1 && config.COMNr <= 4)
    sayIfWrapped(store, "COMNr", config.COMNr, message);
  if (config.COMNr < 1 || config.COMNr > 4) {
    message("COM" + std::to_string(config.COMNr) + " invalid. Now using COM1.");
    config.COMNr = 1;
    return;
  }
  if (config.COMNr == 3 || config.COMNr == 4) {
    uint8_t &line = config.COMNr == 3 ? config.COM3Int : config.COM4Int;
    const std::string key = config.COMNr == 3 ? "COM3Int" : "COM4Int";
    getValue(store, key, line);
    if (line <= 15)
      sayIfWrapped(store, key, line, message);
    if (line > 15) {
      message("Interrupt no. " + std::to_string(line) + " invalid.");
      message("Now using COM1 and interrupt no. 4.");
      config.COMNr = 1;
      return;
    }
  }
  // A program for scripts opens the port itself and stops when it cannot: a
  // fallback to COM1 would read another bus than the one asked for.
  if (use == SettingsUse::script || !probe)
    return;
  std::string reason;
  if (!probe(config.COMNr, reason)) {
    message("COM" + std::to_string(config.COMNr) + " invalid. Now using COM1.");
    if (!reason.empty())
      message(reason);
    config.COMNr = 1;
  }
}

// The standard rates named in a list like "300, 2400,9600"; elements that
// are no standard rate are skipped.
std::array<bool, 9> searchRatesOf(const std::string &text) {
  std::array<bool, 9> rates{};
  std::string list;
  for (char c : text)
    if (c != ' ')
      list.push_back(c);
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string element =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (auto rate = parseSettingNumber(element))
      if (*rate % 300 == 0 && *rate >= 300 && *rate <= 38400)
        rates[static_cast<size_t>(baudIndex(*rate))] = true;
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  return rates;
}

enum class ValueType : uint8_t { text, number, flag };

// The type of value a key takes, nothing for a key that no setting has.
std::optional<ValueType> settingType(const std::string &key) {
  for (const Setting &setting : kSettings)
    if (upcaseAscii(setting.key) == key)
      return std::visit(
          [](auto member) {
            using T = std::remove_reference_t<decltype(Config{}.*member)>;
            if constexpr (std::is_same_v<T, std::string>)
              return ValueType::text;
            else if constexpr (std::is_same_v<T, bool>)
              return ValueType::flag;
            else
              return ValueType::number;
          },
          setting.field);
  if (key == "COMNR" || key == "COM3INT" || key == "COM4INT")
    return ValueType::number;
  if (key.size() == 4 && key.compare(0, 3, "COM") == 0 && key[3] >= '1' && key[3] <= '4')
    return ValueType::text;
  if (key.size() > 3 && key.size() <= 6 && key.compare(0, 3, "DIG") == 0 && key[3] != '0' &&
      key.find_first_not_of("0123456789", 3) == std::string::npos &&
      std::stoi(key.substr(3)) <= 250)
    return ValueType::number;
  return std::nullopt;
}

// For a program that scripts run: every entry that no setting takes is one
// line, so that a typing error is seen; so is a key given again, of which the
// first entry counts. A line of MBUS.INI put out of use
// with a leading "*" is no setting and says nothing.
void reportUnusedEntries(const SettingsStore &store, const Message &message) {
  for (const SettingLine &e : store.entries()) {
    if (!e.key.empty() && e.key[0] == '*')
      continue;
    const auto type = settingType(e.key);
    const std::string entry = e.key + "=" + e.value;
    const std::string *first = store.find(e.key);
    if (first != &e.value)
      message(entry + ": given again, the first value (" + *first + ") is used");
    else if (!type)
      message(entry + ": no such setting, not used");
    else if (*type == ValueType::number && !parseSettingNumber(e.value))
      message(entry + ": not a number, not used");
    else if (*type == ValueType::flag && !flagValue(e.value))
      message(entry + ": not yes or no (1/0, Y/N, J/N, T/F), not used");
  }
}

// MBUS.INI under what the user gave: an entry already in the store keeps its
// value.
void addIniBelow(SettingsStore &store, const std::string &iniName, TextOutput &out) {
  SettingsStore ini;
  if (loadSettingsFile(iniName, ini, &out) < 0)
    return; // no MBUS.INI: the defaults and the arguments
  for (const SettingLine &e : ini.entries())
    if (!store.find(e.key))
      store.append(e);
}

// MBUS.INI over what the user gave, as the console has always read it; the
// keys whose value it changed are said, one line each.
std::vector<std::string> addIniOver(SettingsStore &store, const std::string &iniName,
                                    TextOutput &out, const Message &message) {
  const SettingsStore typed = store;
  std::vector<std::string> overridden;
  if (loadSettingsFile(iniName, store, &out) < 0) {
    message("Error: Can't open file " + iniName + " ! Using default values for parameters.");
    return overridden;
  }
  for (const SettingLine &e : typed.entries()) {
    if (typed.find(e.key) != &e.value)
      continue; // a later entry of the key: the first one is what was used
    const std::string *now = store.find(e.key);
    if (now && *now != e.value) {
      overridden.push_back(iniName + " overrides command line " + e.key + "=" + e.value + " with " +
                           *now);
      message(overridden.back());
    }
  }
  return overridden;
}

} // namespace

std::vector<std::string> readConfig(SettingsStore &store, Config &config, TextOutput &out,
                                    const PortProbe &probe, const std::string &iniName,
                                    SettingsUse use) {
  const Message message = [&out](const std::string &text) {
    out.write(text);
    out.lineEnd();
  };
  std::vector<std::string> overridden;
  if (use == SettingsUse::script) {
    addIniBelow(store, iniName, out);
    reportUnusedEntries(store, message);
  } else {
    overridden = addIniOver(store, iniName, out, message);
  }

  for (size_t n = 1; n <= 4; ++n)
    getValue(store, "COM" + std::to_string(n), config.comDevice[n]);
  choosePort(store, config, probe, message, use);
  for (const Setting &setting : kSettings)
    readSetting(setting, store, config, message, use);
  config.searchRates = searchRatesOf(config.SearchBaud);
  for (size_t n = 1; n <= 250; ++n) {
    getValue(store, "Dig" + std::to_string(n), config.Dig[n]);
    sayIfWrapped(store, "Dig" + std::to_string(n), config.Dig[n], message);
  }
  // The search runs upwards: an end below the beginning is the default end.
  if (config.SearchEnd < config.SearchBegin)
    config.SearchEnd = kDefaults.SearchEnd;
  // The keys of encrypted meters, read once; the messages name the file and
  // the lines, never a key.
  if (!config.KeyFile.empty()) {
    const KeyFileResult keys = loadMeterKeys(config.KeyFile, config.meterKeys);
    if (!keys.opened)
      message("Error: Can't open key file " + keys.error);
    for (const std::string &w : keys.warnings)
      message(w);
  }
  return overridden;
}

} // namespace mbus
