/*
 * Turns a variable file into fields laid over two telegrams: the slave's answer rx, and tx, a copy
 * of it that is to be written back. readVarFile takes its lines from VarFileLines and moves two
 * positions: r, the end of the records up to the one named last, and w, where the appended address
 * record and block go. The functions after it convert between a field's bytes and numbers or
 * hexadecimal digits in either byte order.
 */
#include "netmgmt/var_file.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <string_view>

#include "common/files.h"
#include "common/hex.h"
#include "common/text.h"

namespace mbus {

namespace {

constexpr int kFirstRecord = 20; // after the 12 header bytes of a variable data structure
constexpr int kLastPosition = Telegram::kCapacity;
constexpr int kMaxFieldSize = 8;

// Identification fields over the variable data header (EN 13757-3).
struct IdField {
  std::string_view keyword;
  int size;
  bool decimal;
  int position;
};
constexpr IdField kIdFields[] = {
    {"IDNR", 4, false, 8},  // identification number
    {"MAN", 2, false, 12},  // manufacturer
    {"GEN", 1, true, 14},   // version
    {"MEDIA", 1, false, 15} // medium
};

// DIF bits 0-3 to data field length (EN 13757-3 table 4).
constexpr int kDataLength[16] = {0, 1, 2, 3, 4, 4, 6, 8, 0, 1, 2, 3, 4, 0, 6, 8};

std::string wordAt(const std::vector<std::string> &w, size_t i) {
  return i < w.size() ? w[i] : std::string();
}

bool decimalType(const std::string &word) {
  return !word.empty() && (word[0] == 'D' || word[0] == 'd');
}

std::string trimRightBlanks(std::string s) {
  while (!s.empty() && s.back() == ' ')
    s.pop_back();
  return s;
}

// Steps over one DIF or VIF with its extension bytes (bit 7 set: another
// follows). False when the walk leaves the telegram.
bool skipWithExtensions(const Telegram &rx, int &r) {
  // With 84h 40h at 20 the loop stops on the 40h at 21 and r ends at 22; r - 1 is the last byte
  // stepped over.
  while (r <= kLastPosition && (rx.at(r) & 0x80))
    ++r;
  ++r;
  return r - 1 <= kLastPosition;
}

} // namespace

int dataFieldLength(uint8_t dif) { return kDataLength[dif & 0x0F]; }

VarFileResult readVarFile(const std::string &name, const Telegram &rx, Telegram &tx) {
  VarFileResult result;
  const FileLookup found = lookUpFileForReading(name);
  if (!found.path) {
    result.ioResult = found.error;
    return result;
  }
  std::ifstream in(*found.path, std::ios::binary);
  if (!in) {
    // errno may be 0 here, and an ioResult of 0 would mean that the file was opened.
    result.ioResult = errno != 0 ? errno : EIO;
    return result;
  }

  int r = kFirstRecord;
  int w = kFirstRecord;
  bool block = false;
  bool address = false;
  int lineNumber = 0;
  // Drops the fields gathered so far, but bytes that earlier lines put into tx stay there.
  auto refuse = [&](const std::string &reason) {
    result.error = "Error: file " + name + " line " + std::to_string(lineNumber) + ": " + reason;
    result.fields.clear();
    result.dataLength = 0;
    return result;
  };

  VarFileLines lines(in);
  std::string line;
  while (lines.next(line)) {
    lineNumber = lines.number();
    const std::string upper = upcaseText(line);

    if (trimRightBlanks(upper) == "*SPECIFIC*") {
      // The block follows the address record, or the records when the file
      // has none, so that it never lands on data of the image.
      if (!address)
        w = r;
      if (w + 1 > kLastPosition)
        return refuse("block start at position " + std::to_string(w) + ", past 261");
      tx.put(w, 0x07);     // DIF 64-bit integer
      tx.put(w + 1, 0x7F); // VIF manufacturer specific
      w += 2;
      block = true;
      continue;
    }

    if (static_cast<int>(result.fields.size()) >= kMaxVarFields)
      return refuse("more than 26 fields");
    const std::vector<std::string> lw = splitWords(line);
    const std::vector<std::string> uw = splitWords(upper);
    VarField f;
    const int n = static_cast<int>(result.fields.size()) + 1;
    f.name = lw[0];
    // Two columns filled row by row: field 5 goes to column 1, field 6 to column 30, both in row
    // 3.
    f.column = n % 2 == 1 ? 1 : 30;
    f.row = n % 2 == 1 ? (n + 1) / 2 : n / 2;

    if (block) {
      f.size = static_cast<int>(parseNumber(wordAt(lw, 1)) & 0xFF);
      f.decimal = decimalType(wordAt(lw, 2));
      if (f.size > kMaxFieldSize)
        return refuse("field " + f.name + " of " + std::to_string(f.size) + " bytes, at most 8");
      f.telegramPosition = w;
      f.answerPosition = w - 3;
      w += f.size;
      if (w - 1 > kLastPosition)
        return refuse("field " + f.name + " ends past position 261");
      result.fields.push_back(f);
      continue;
    }

    const IdField *id = nullptr;
    for (const IdField &k : kIdFields)
      if (uw[0] == k.keyword)
        id = &k;
    if (id) {
      f.size = id->size;
      f.decimal = id->decimal;
      f.answerPosition = f.telegramPosition = id->position;
    } else if (uw[0] == "PADR") {
      f.size = 1;
      f.decimal = true;
      f.answerPosition = 6; // the answer's address field
      f.telegramPosition = r + 2;
      // With r at 26, 01h 7Ah land on 26 and 27 and the address from the answer's A-field on 28. w
      // moves on to 29; r stays at the end of the copied records.
      w = r;
      if (w + 2 > kLastPosition)
        return refuse("address record at position " + std::to_string(w) + ", past 261");
      tx.put(w, 0x01);     // DIF 8-bit integer
      tx.put(w + 1, 0x7A); // VIF bus address
      tx.put(w + 2, rx.at(6));
      w += 3;
      address = true;
    } else {
      const int records = static_cast<int>(parseNumber(wordAt(lw, 1)) & 0xFF);
      f.decimal = decimalType(wordAt(lw, 2));
      // Each record line walks from the first record again, so a line may name an earlier record
      // than the one before. With DIF 04h at 20 and VIF 13h at 21, record 1 has its data at 22 to
      // 25, and r ends at 26.
      r = kFirstRecord;
      int length = 0;
      for (int k = 0; k < records; ++k) {
        const uint8_t dif = rx.at(r);
        length = dataFieldLength(dif);
        if (!skipWithExtensions(rx, r) || !skipWithExtensions(rx, r) ||
            (r += length) - 1 > kLastPosition)
          return refuse("record " + std::to_string(records) + " ends past position 261");
      }
      f.size = length;
      f.answerPosition = f.telegramPosition = r - length;
    }
    result.fields.push_back(f);
  }

  // User data start at position 8, and r is one past the record named last. An r of 26 gives 18
  // bytes, plus 3 for the address record and 10 for the block (DIF, VIF, 8 data bytes): 31.
  result.dataLength = r - 8 + (address ? 3 : 0) + (block ? 10 : 0);
  if (result.dataLength > kMaxUserData)
    return refuse("user data of " + std::to_string(result.dataLength) + " bytes, at most 252");
  return result;
}

} // namespace mbus

namespace mbus {

// The bytes 34h 12h give 1234h with lastIsMost and 3412h without.
uint64_t fieldNumber(const Telegram &t, int pos, int size, bool lastIsMost) {
  uint64_t v = 0;
  for (int i = 0; i < size; ++i)
    v = v << 8 | t.at(lastIsMost ? pos + size - 1 - i : pos + i);
  return v;
}

std::string fieldHex(const Telegram &t, int pos, int size, bool lastIsMost) {
  std::string s;
  for (int i = 0; i < size; ++i)
    s += byteToHex(t.at(lastIsMost ? pos + size - 1 - i : pos + i));
  return s;
}

void putFieldBytes(Telegram &t, int pos, const std::vector<uint8_t> &mostFirst, bool lastIsMost) {
  const int size = static_cast<int>(mostFirst.size());
  for (int i = 0; i < size; ++i)
    t.put(lastIsMost ? pos + size - 1 - i : pos + i, mostFirst[static_cast<size_t>(i)]);
}

std::vector<uint8_t> numberToBytes(uint64_t value, int size) {
  std::vector<uint8_t> bytes;
  if (size <= 0)
    return bytes;
  // d becomes 256 to the power size - 1. For 12345h in 2 bytes, the quotient 123h is kept as 23h
  // and 45h remains: 23h 45h. size must not exceed 8, as d would shift out to 0 and then divide.
  uint64_t d = 1;
  for (int i = 1; i < size; ++i)
    d <<= 8;
  for (int i = 0; i < size; ++i) {
    const uint64_t q = value / d;
    bytes.push_back(static_cast<uint8_t>(q & 0xFF));
    value -= q * d;
    d >>= 8;
  }
  return bytes;
}

std::vector<uint8_t> hexToBytes(std::string_view digits, int size) {
  std::string text = upcaseText(digits);
  // A negative size counts as 0, since converted to size_t it would ask for a huge fill. Surplus
  // digits are dropped at the end: "12345" in 2 bytes gives 12h 34h.
  const auto want = static_cast<size_t>(2 * std::max(size, 0));
  if (text.size() < want)
    text.insert(0, want - text.size(), '0');
  std::vector<uint8_t> bytes;
  for (int i = 0; i < size; ++i)
    bytes.push_back(hexPairToByte(std::string_view(text).substr(static_cast<size_t>(2 * i), 2)));
  return bytes;
}

uint64_t parseDigits(std::string_view digits) {
  uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      break;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // Text without a leading digit gives 0.
  return v;
}

int decimalWidth(int size) {
  constexpr int kWidths[] = {0, 3, 5, 8, 10, 13, 14, 16, 18};
  return size >= 1 && size <= 8 ? kWidths[size] : 0;
}

bool VarFileLines::next(std::string &line) {
  std::string raw;
  while (std::getline(in_, raw)) {
    ++number_;
    // The CR goes before the cut, so it does not count towards the 255 characters.
    if (!raw.empty() && raw.back() == '\r')
      raw.pop_back();
    if (raw.size() > 255)
      raw.resize(255);
    line = trimLeft(raw);
    if (!line.empty())
      return true;
  }
  return false;
}

std::vector<std::string> splitWords(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    // Only a blank separates words; a tab stays part of one. Trailing blanks leave j equal to i
    // and add no word.
    while (i < line.size() && line[i] == ' ')
      ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ')
      ++j;
    if (j > i)
      out.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

} // namespace mbus
