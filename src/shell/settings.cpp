#include "shell/settings.h"

#include <climits>
#include <fstream>
#include <string_view>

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
  if (!v || v->empty())
    return;
  char c = (*v)[0];
  if (c >= 'a' && c <= 'z')
    c = static_cast<char>(c - 'a' + 'A');
  if (c == '1' || c == 'J' || c == 'T' || c == 'Y')
    target = true;
  else if (c == '0' || c == 'F' || c == 'N')
    target = false;
}

void readCommandLineSettings(const std::vector<std::string> &args, SettingsStore &store,
                             TextOutput &out) {
  store.clear();
  if (args.empty())
    return;
  std::optional<std::string> settingsFile;
  for (const auto &arg : args) {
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

void readConfig(SettingsStore &store, Config &config, TextOutput &out, const PortProbe &probe,
                const std::string &iniName) {
  auto message = [&out](const std::string &text) {
    out.write(text);
    out.lineEnd();
  };
  bool absent = false;
  if (loadSettingsFile(iniName, store, &out) < 0)
    message("Error: Can't open file " + iniName + " ! Using default values for parameters.");

  for (int n = 1; n <= 4; ++n)
    store.getText("COM" + std::to_string(n), config.comDevice[static_cast<size_t>(n)], absent);

  store.getByte("COMNr", config.COMNr, absent);
  bool testPort = true;
  if (config.COMNr < 1 || config.COMNr > 4) {
    message("COM" + std::to_string(config.COMNr) + " invalid. Now using COM1.");
    config.COMNr = 1;
    testPort = false;
  }
  if (testPort && (config.COMNr == 3 || config.COMNr == 4)) {
    uint8_t &line = config.COMNr == 3 ? config.COM3Int : config.COM4Int;
    store.getByte(config.COMNr == 3 ? "COM3Int" : "COM4Int", line, absent);
    if (line > 15) {
      message("Interrupt no. " + std::to_string(line) + " invalid.");
      message("Now using COM1 and interrupt no. 4.");
      config.COMNr = 1;
      testPort = false;
    }
  }
  if (testPort) {
    std::string reason;
    if (!probe(config.COMNr, reason)) {
      message("COM" + std::to_string(config.COMNr) + " invalid. Now using COM1.");
      if (!reason.empty())
        message(reason);
      config.COMNr = 1;
    }
  }

  store.getByte("Tries", config.Tries, absent);
  if (config.Tries < 1 || config.Tries > 3) {
    message("Number of Tries invalid. Using 3 Tries.");
    config.Tries = 3;
  }
  store.getWord("Baudrate", config.Baudrate, absent);
  if (config.Baudrate % 300 != 0 || config.Baudrate < 300 || config.Baudrate > 38400) {
    message("Invalid Baudrate. Using 2400 Bd.");
    config.Baudrate = 2400;
  }

  config.searchRates.fill(false);
  store.getText("SearchBaud", config.SearchBaud, absent);
  {
    std::string list;
    for (char c : config.SearchBaud)
      if (c != ' ')
        list.push_back(c);
    size_t start = 0;
    while (start <= list.size()) {
      size_t comma = list.find(',', start);
      std::string element =
          list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (auto rate = parseSettingNumber(element))
        if (*rate % 300 == 0 && *rate >= 300 && *rate <= 38400)
          config.searchRates[static_cast<size_t>(baudIndex(*rate))] = true;
      if (comma == std::string::npos)
        break;
      start = comma + 1;
    }
  }

  store.getByte("PAdr", config.PAdr, absent);
  store.getByte("TestAdr", config.TestAdr, absent);
  if (config.TestAdr < 251 || config.TestAdr > 252) {
    message("TestAdr invalid. Using 252.");
    config.TestAdr = 252;
  }
  store.getText("TestDatei", config.TestDatei, absent);
  if (!canOpenForReading(config.TestDatei))
    config.TestDatei = "TEST.DAT";

  struct FileSetting {
    const char *key;
    std::string &field;
    const char *fallback;
  } files[] = {{"VarDateiStruct", config.VarDateiStruct, "KAVORINT.VAR"},
               {"VarDateiUnstruct", config.VarDateiUnstruct, "ZORBE.VAR"},
               {"SND_UDFile", config.SND_UDFile, "TEST.SND"}};
  for (auto &f : files) {
    store.getText(f.key, f.field, absent);
    if (!canOpenForReading(f.field)) {
      message("Error: Can't open file " + f.field + " !");
      f.field = f.fallback;
    }
  }

  store.getFlag("Protokoll", config.Protokoll, absent);
  store.getText("ProtDatei", config.ProtDatei, absent);
  store.getWord("ModemDelay", config.ModemDelay, absent);
  store.getWord("LineLatency", config.LineLatency, absent);
  store.getByte("MaxAlarmAdr", config.MaxAlarmAdr, absent);
  store.getText("CurrencyUnit", config.CurrencyUnit, absent);
  for (int n = 1; n <= 250; ++n)
    store.getByte("Dig" + std::to_string(n), config.Dig[static_cast<size_t>(n)], absent);
  store.getFlag("Lay7Prot", config.Lay7Prot, absent);
  store.getFlag("SelMode1", config.SelMode1, absent);
  store.getFlag("SelMode2", config.SelMode2, absent);
  store.getFlag("SelDylfinE", config.SelDylfinE, absent);
  store.getFlag("MultiTelegram", config.MultiTelegram, absent);

  store.getByte("SearchBegin", config.SearchBegin, absent);
  if (config.SearchBegin < 1 || config.SearchBegin > 250)
    config.SearchBegin = 1;
  store.getByte("SearchEnd", config.SearchEnd, absent);
  if (config.SearchEnd < 1 || config.SearchEnd > 250)
    config.SearchEnd = 250;
  if (config.SearchEnd < config.SearchBegin)
    config.SearchEnd = 250;

  store.getByte("TriesNoSync", config.TriesNoSync, absent);
  store.getFlag("DTR", config.DTR, absent);
}

} // namespace mbus
