/*
 * Reads meter numbers and their AES keys from a text file into a table searched by number.
 * loadMeterKeys starts a fresh table and has loadKeyFile read the file within a size limit;
 * parseKeyFile then takes it line by line. A file that cannot be read ends in an error and adds no
 * keys, while a malformed line costs only itself and a warning.
 */
#include "common/meter_keys.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/hex.h"

namespace mbus {

namespace {

// A key file holds a few thousand meters at most; anything longer is no key
// file (a device such as /dev/zero, or a file named by mistake).
constexpr size_t kMaxKeyFileBytes = 1 << 20;

// A carriage return counts as blank, so a CR LF line end does not become a 33rd character of the
// key.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The fields are views into line and last only as long as the text behind it.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i]))
      ++i;
    const size_t start = i;
    while (i < line.size() && !isBlank(line[i]))
      ++i;
    if (i > start)
      out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool decimalDigits(std::string_view s, size_t n) {
  if (s.size() != n)
    return false;
  for (char c : s)
    if (c < '0' || c > '9')
      return false;
  return true;
}

// On false, key may already hold the bytes before the bad digit; the caller must drop it.
bool keyDigits(std::string_view s, MeterKey &key) {
  if (s.size() != 32)
    return false;
  for (size_t i = 0; i < 16; ++i) {
    const int hi = hexDigitValue(s[2 * i]), lo = hexDigitValue(s[2 * i + 1]);
    if (hi < 0 || lo < 0)
      return false;
    key.bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

} // namespace

std::optional<MeterKey> MeterKeyTable::keyFor(std::string_view id) const {
  const auto it = keys_.find(id);
  if (it == keys_.end())
    return std::nullopt;
  return it->second;
}

void parseKeyFile(std::string_view text, const std::string &name, MeterKeyTable &keys,
                  std::vector<std::string> &warnings) {
  int lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline empties the text, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (const size_t hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    const auto f = fields(line);
    if (f.empty())
      continue;
    MeterKey key;
    // The line itself is never quoted: it may hold a key.
    if (f.size() != 2 || !decimalDigits(f[0], 8) || !keyDigits(f[1], key)) {
      warnings.push_back(name + ":" + std::to_string(lineNo) +
                         ": an identification number (8 digits) and a key (32 hexadecimal "
                         "digits) expected; line skipped");
      continue;
    }
    // A number listed twice keeps the later key.
    keys.add(std::string(f[0]), key);
  }
}

KeyFileResult loadKeyFile(const std::string &path, MeterKeyTable &keys) {
  KeyFileResult r;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    r.error = path + ": " + std::strerror(errno);
    return r;
  }
  // One byte over the limit is requested: a file that is too long shows itself by filling the
  // buffer, and an endless device stops there.
  std::string text(kMaxKeyFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets eofbit and failbit, which is the normal case here; badbit
  // alone means a read error.
  if (in.bad()) {
    r.error = path + ": " + std::strerror(errno ? errno : EIO);
    return r;
  }
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxKeyFileBytes) {
    r.error = path + ": larger than " + std::to_string(kMaxKeyFileBytes) + " bytes, no key file";
    return r;
  }
  r.opened = true;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)))
    r.warnings.push_back(path + ": readable by others; keep the keys to yourself (chmod 600 " +
                         path + ")");
  parseKeyFile(text, path, keys, r.warnings);
  return r;
}

KeyFileResult loadMeterKeys(const std::string &path, std::shared_ptr<const MeterKeyStore> &keys) {
  auto table = std::make_shared<MeterKeyTable>();
  KeyFileResult r = loadKeyFile(path, *table);
  // Only the pointer is replaced, so whoever still shares the former store keeps it unchanged. A
  // readable file without a valid line installs an empty table.
  if (r.opened)
    keys = std::move(table);
  return r;
}

} // namespace mbus
