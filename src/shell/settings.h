// Settings: the store of key=value pairs filled from the command line, a
// settings file named there and MBUS.INI, and readConfig, which fills Config
// from it with a default, a range check and a message for each bad value.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/text_output.h"

namespace mbus {

struct SettingLine {
  std::string key;   // upper case, no blanks, at most 16 characters
  std::string value; // as written, never empty; at most 60 characters, or
                     // PATH_MAX - 1 for a key that namesAPath
};

// Keys whose values name a file, a device or a network port (COM1..COM4,
// FILE, TestDatei, VarDateiStruct, VarDateiUnstruct, SND_UDFile, ProtDatei),
// in the upper case of the store. Their lines count whole and their values
// are never cut: one that does not fit a path is refused.
bool namesAPath(const std::string &key);

// One line of any settings source; nothing when the line does not parse, or
// when its value is too long for its key: refusal (when given) then holds the
// message for the user.
std::optional<SettingLine> parseSettingLine(std::string line, std::string *refusal = nullptr);

class SettingsStore {
public:
  static constexpr size_t kCapacity = 32;

  void clear() { entries_.clear(); }
  size_t count() const { return entries_.size(); }
  // Appends without looking for the key; a 33rd entry is dropped.
  bool append(const SettingLine &entry);
  // Replaces the value of the first entry with the key, else appends; true
  // when a new entry was added.
  bool set(const SettingLine &entry);
  const std::string *find(std::string key) const;
  // Every entry, in the order added.
  const std::vector<SettingLine> &entries() const { return entries_; }

  // Each getter leaves the target alone and sets absent when the key is
  // missing (or, for numbers and flags, when the value is not valid).
  void getText(const std::string &key, std::string &target, bool &absent) const;
  void getByte(const std::string &key, uint8_t &target, bool &absent) const;
  void getWord(const std::string &key, uint16_t &target, bool &absent) const;
  void getFlag(const std::string &key, bool &target, bool &absent) const;

private:
  std::vector<SettingLine> entries_;
};

// A whole value as an integer: optional leading blanks, an optional sign,
// decimal digits or "$" and hexadecimal digits, nothing after, within 32 bits.
std::optional<uint32_t> parseSettingNumber(const std::string &value);

// The key of an argument KEY= that gives no value (nothing, or blanks only,
// after the "="): an error of that key, never the name of a settings file.
std::optional<std::string> keyWithoutValue(const std::string &arg);

// Fills the store from the command-line arguments (without the program name):
// key=value arguments are appended, FILE=name or a single bare argument names
// a settings file whose lines (except those starting with '*') are appended.
// Keys are case-insensitive; values keep the case typed. Refused values, a
// key without a value and a settings file that cannot be opened are reported
// to out, one line each.
void readCommandLineSettings(const std::vector<std::string> &args, SettingsStore &store,
                             TextOutput &out);

// Reads a settings file into the store (later lines win); returns the number
// of new entries, or -1 when the file cannot be opened. Refused values are
// reported to messages, one line each.
int loadSettingsFile(const std::string &name, SettingsStore &store, TextOutput *messages = nullptr);

// Tries to open port n (1..4) at 300 Bd, even parity, 8 data bits, 1 stop
// bit, and closes it again; on failure gives the device and the reason.
using PortProbe = std::function<bool(int portNr, std::string &reason)>;

// Who reads the settings: the console, or a program for scripts that has no
// RAM Write dialogs and so neither checks nor mentions their files.
enum class SettingsUse : uint8_t { console, script };

// Fills config from MBUS.INI (in the current directory) and the store, with
// the checks and messages of the settings record; the messages go to out, one
// line each.
//
// The console reads MBUS.INI after the command line, so that a key given in
// both takes its MBUS.INI value, and it says so: the lines saying which keys
// MBUS.INI changed are written to out and returned as well, for the program to
// repeat when it ends. It probes the port (probe) and falls back to COM1.
//
// A program for scripts lets what the user typed win: an entry already in
// the store keeps its value against MBUS.INI. A missing MBUS.INI says
// nothing; a key that no setting has, or a number or yes/no setting whose
// value is neither, is one line each. The port is not probed (probe may be
// empty): the program opens it itself and reports the device and the reason
// when it cannot.
std::vector<std::string> readConfig(SettingsStore &store, Config &config, TextOutput &out,
                                    const PortProbe &probe, const std::string &iniName = "MBUS.INI",
                                    SettingsUse use = SettingsUse::console);

} // namespace mbus
