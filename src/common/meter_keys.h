// The AES keys of encrypted meters. MeterKeyStore is the seam the decoder
// asks for the key of a meter by its identification number; MeterKeyTable
// holds keys in memory and is filled from a key file. A key is a secret: no
// text of this program shows it, logs it or echoes a line of the key file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mbus {

struct MeterKey {
  std::array<uint8_t, 16> bytes{};
};

class MeterKeyStore {
public:
  virtual ~MeterKeyStore() = default;
  // The key of the meter with this identification number, 8 digits as the
  // readout shows them ("12345678"); none when no key is known.
  virtual std::optional<MeterKey> keyFor(std::string_view id) const = 0;
};

class MeterKeyTable : public MeterKeyStore {
public:
  void add(const std::string &id, const MeterKey &key) { keys_[id] = key; }
  std::optional<MeterKey> keyFor(std::string_view id) const override;
  size_t size() const { return keys_.size(); }

private:
  std::map<std::string, MeterKey, std::less<>> keys_;
};

// A key file: one meter a line, its identification number (8 decimal
// digits) and its key (32 hexadecimal digits), separated by blanks or tabs;
// "#" starts a comment, empty lines are skipped.
struct KeyFileResult {
  bool opened = false;
  std::string error; // the file could not be read: "PATH: reason"
  // Lines that are no key line ("PATH:LINE: ..."), never quoting the line,
  // and a file that others may read.
  std::vector<std::string> warnings;
};

// Reads the key file at path into keys.
KeyFileResult loadKeyFile(const std::string &path, MeterKeyTable &keys);

// loadKeyFile into a new table that becomes keys (the setting KeyFile and
// mbus-decode --keys); keys stays as it was when the file cannot be read.
KeyFileResult loadMeterKeys(const std::string &path, std::shared_ptr<const MeterKeyStore> &keys);

// The key lines of a key file's text; malformed lines give warnings named
// "name:LINE".
void parseKeyFile(std::string_view text, const std::string &name, MeterKeyTable &keys,
                  std::vector<std::string> &warnings);

} // namespace mbus
