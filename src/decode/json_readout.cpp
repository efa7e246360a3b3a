#include "decode/json_readout.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "common/cp437.h"
#include "common/files.h"
#include "common/hex.h"
#include "decode/header_fields.h"
#include "decode/readout.h"
#include "decode/record_parser.h"
#include "decode/security.h"
#include "decode/values.h"
#include "decode/vif_tables.h"

namespace mbus {

namespace {

const char *jsonBool(bool b) { return b ? "true" : "false"; }

// The writer appends to one string: texts, numbers and the record's bytes go
// in without a string of their own.
void appendText(std::string &out, std::string_view text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  // Every byte maps to a visible character, so only quote and backslash need
  // escaping; both are ASCII, and no UTF-8 sequence holds them.
  out.push_back('"');
  for (char c : text) {
    const auto b = static_cast<uint8_t>(c);
    if (b >= 0x20 && b < 0x7F) {
      if (c == '"' || c == '\\')
        out.push_back('\\');
      out.push_back(c);
    } else {
      const Utf8Char &u = cp437Utf8(b);
      out.append(u.bytes, u.size);
    }
  }
  out.push_back('"');
}

void appendInt(std::string &out, long v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// A key and its text: ,"key":"text" (first: without the comma).
void appendField(std::string &out, std::string_view key, std::string_view text) {
  out.append(key);
  appendText(out, text);
}

// Beyond this many characters a plain decimal gives way to the exponent form.
constexpr size_t kPlainDigits = 40;

// The decimal digits of v at the end of buf (40 bytes: 2^128 has 39 digits);
// returns where they start.
char *unsignedDigits(unsigned __int128 v, char *buf) {
  char *p = buf + 40;
  if (v >> 64 == 0) {
    // 64-bit division is several times faster than the 128-bit one.
    auto w = static_cast<uint64_t>(v);
    do {
      *--p = static_cast<char>('0' + w % 10);
      w /= 10;
    } while (w != 0);
  } else {
    do {
      *--p = static_cast<char>('0' + static_cast<int>(v % 10));
      v /= 10;
    } while (v != 0);
  }
  return p;
}

std::string decimalOf(bool negative, std::string_view digits, int exponent);

std::string integerNumber(__int128 v, int exponent) {
  const bool negative = v < 0;
  const auto magnitude =
      negative ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
  char buf[40];
  const char *digits = unsignedDigits(magnitude, buf);
  return decimalOf(negative, std::string_view(digits, static_cast<size_t>(buf + 40 - digits)),
                   exponent);
}

// A binary floating-point value by its shortest decimal form that reads back
// as the same value, so that a float sent as -170.72 stays -170.72.
template <typename Real> std::string realNumber(Real value, int exponent) {
  if (!std::isfinite(value))
    return "null";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  const bool negative = !s.empty() && s[0] == '-';
  const size_t e = s.find('e');
  std::string digits;
  int decimals = 0;
  bool afterPoint = false;
  for (size_t i = negative ? 1 : 0; i < e; ++i) {
    if (s[i] == '.') {
      afterPoint = true;
      continue;
    }
    digits.push_back(s[i]);
    decimals += afterPoint;
  }
  int power = 0;
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), power);
  return jsonDecimal(negative, digits, power - decimals + exponent);
}

// The BCD digits (most significant first) as EN 13757-3 reads them: decimal
// digits, with an F in front as the minus sign; any other letter is no number.
std::string bcdNumber(std::string digits, bool negative, int exponent) {
  if (!digits.empty() && digits[0] == 'F') {
    negative = !negative;
    digits[0] = '0';
  }
  for (char c : digits)
    if (c < '0' || c > '9')
      return "null";
  return jsonDecimal(negative, digits, exponent);
}

// Two's complement integer of count bytes (count up to 16).
__int128 wideInteger(const uint8_t *bytes, int count, bool msbFirst) {
  unsigned __int128 u = 0;
  for (int i = 0; i < count; ++i)
    u = u << 8 | (msbFirst ? bytes[i] : bytes[count - 1 - i]);
  if (count > 0 && count < 16 && (u >> (8 * count - 1) & 1))
    u |= ~static_cast<unsigned __int128>(0) << (8 * count);
  return static_cast<__int128>(u);
}

struct Fields {
  unsigned year, month, day, hour = 0, minute = 0, second = 0;
};

bool isLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool realDate(const Fields &f) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                     31, 31, 30, 31, 30, 31};
  if (f.month < 1 || f.month > 12 || f.day < 1)
    return false;
  const unsigned last = kDays[f.month - 1] + (f.month == 2 && isLeap(f.year));
  return f.day <= last && f.hour <= 23 && f.minute <= 59 && f.second <= 59;
}

// Years 0..80 are 2000..2080, 81..99 are 1981..1999; 100..127 are no year.
bool fullYear(unsigned twoDigits, unsigned &year) {
  year = twoDigits <= 80 ? 2000 + twoDigits : 1900 + twoDigits;
  return twoDigits <= 99;
}

std::string twoDigits(unsigned v) {
  return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
}

// Types G (2 bytes, date), F (4 bytes, date and minute) and I (6 bytes, with
// seconds) of EN 13757-3; the bytes least significant first.
void dateValue(const uint8_t *b, int count, JsonValue &v) {
  v.isDate = true;
  // Type I has the seconds in front and the week and daylight saving after.
  const uint8_t *t = count == 6 ? b + 1 : b; // minute, hour
  const uint8_t *d = count == 2 ? b : t + 2; // day, month
  Fields f{};
  const bool yearOk = fullYear((d[0] >> 5 & 0x07) | (d[1] >> 4 & 0x0F) << 3, f.year);
  f.day = d[0] & 0x1F;
  f.month = d[1] & 0x0F;
  bool invalidMark = false;
  if (count >= 4) {
    f.minute = t[0] & 0x3F;
    invalidMark = t[0] & 0x80;
    f.hour = t[1] & 0x1F;
  }
  if (count == 6)
    f.second = b[0] & 0x3F;
  if (!yearOk || !realDate(f))
    return;
  v.iso8601 = std::to_string(f.year) + "-" + twoDigits(f.month) + "-" + twoDigits(f.day);
  if (count >= 4)
    v.iso8601 += "T" + twoDigits(f.hour) + ":" + twoDigits(f.minute);
  if (count == 6)
    v.iso8601 += ":" + twoDigits(f.second);
  v.valid = !invalidMark;
}

void numberValue(const RecordSource &s, const uint8_t *b, bool msb, const Telegram &rx,
                 JsonValue &v) {
  const int e = v.exponent;
  switch (s.dataField) {
  case 0x0:
  case 0x8:
    return;
  case 0xF:
    v.understood = false;
    return;
  case 0x5:
    v.number = realNumber(static_cast<float>(realValue(b, 4, msb)), e);
    return;
  case 0x9:
  case 0xA:
  case 0xB:
  case 0xC:
  case 0xE:
    v.number = bcdNumber(bcdDigits(b, kDataFields[s.dataField].bytes, msb), false, e);
    return;
  case 0xD: {
    const uint8_t lvar = rx.at(s.dataStart);
    const LvarRow &row = lvarRow(lvar);
    const int n = lvarDataBytes(lvar);
    const uint8_t *data = b + 1;
    switch (row.kind) {
    case LvarKind::ascii:
      return;
    case LvarKind::positiveBcd:
    case LvarKind::negativeBcd:
      v.number = bcdNumber(bcdDigits(data, n, msb), row.kind == LvarKind::negativeBcd, e);
      return;
    case LvarKind::binary:
      if (n > 0)
        v.number = integerNumber(wideInteger(data, n, msb), e);
      return;
    case LvarKind::real:
      if (n == 4)
        v.number = realNumber(static_cast<float>(realValue(data, 4, msb)), e);
      else if (n == 8)
        v.number = realNumber(static_cast<double>(realValue(data, 8, msb)), e);
      else if (n == 6 || n == 10)
        v.number = realNumber(realValue(data, n, msb), e);
      else
        v.understood = false;
      return;
    case LvarKind::reserved:
      v.understood = false;
      return;
    }
    return;
  }
  default:
    v.number = integerNumber(signedInteger(b, kDataFields[s.dataField].bytes, msb), e);
    return;
  }
}

// Unit bases that the value tables put an SI prefix in front of.
constexpr std::array<std::string_view, 17> kPrefixedBases = {"Wh",
                                                             "J",
                                                             "W",
                                                             "m^3",
                                                             "\xF8"
                                                             "C",
                                                             "\xF8"
                                                             "F",
                                                             "K",
                                                             "bar",
                                                             "V",
                                                             "A",
                                                             "t",
                                                             "VARh",
                                                             "VAh",
                                                             "VAR",
                                                             "VA",
                                                             "Hz",
                                                             "cal"};

constexpr int8_t kNoPrefix = 127;

bool startsWithBase(std::string_view rest) {
  for (std::string_view base : kPrefixedBases)
    if (rest.substr(0, base.size()) == base &&
        (rest.size() == base.size() || rest[base.size()] == '/' || rest[base.size()] == '*'))
      return true;
  return false;
}

// A record is written through a raw pointer into room made for the longest
// one, so that no byte is checked against the string's capacity.
class RecordBuffer {
public:
  RecordBuffer() { grow(16384); }
  // Room for n more bytes at the end.
  char *room(size_t n) {
    if (used_ + n > capacity_)
      grow(std::max(2 * capacity_, used_ + n));
    return data_.get() + used_;
  }
  void commit(const char *end) { used_ = static_cast<size_t>(end - data_.get()); }
  std::string_view view() const { return {data_.get(), used_}; }

private:
  void grow(size_t capacity) {
    std::unique_ptr<char[]> bigger(new char[capacity]); // no need to clear it
    if (used_ > 0)
      std::memcpy(bigger.get(), data_.get(), used_);
    data_ = std::move(bigger);
    capacity_ = capacity;
  }
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0, used_ = 0;
};

// Four texts of at most 255 characters (3 bytes of UTF-8 each, or 2 with an
// escape), the unit, the number, the record's bytes twice in hex and the keys.
constexpr size_t kRecordRoom = 4 * (3 * RecordText::kCapacity + 2) + 2048 + 4 * 256 + 512;

// A literal: a copy of fixed size, which the compiler makes a few moves.
template <size_t N> char *put(char *p, const char (&literal)[N]) {
  std::memcpy(p, literal, N - 1);
  return p + N - 1;
}
char *put(char *p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

char *putInt(char *p, long v) {
  // Storage numbers, tariffs, subunits, exponents and telegram numbers are
  // small: one or two digits, perhaps a minus sign.
  if (v > -100 && v < 100) {
    if (v < 0) {
      *p++ = '-';
      v = -v;
    }
    if (v >= 10)
      *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
    return p;
  }
  return std::to_chars(p, p + 24, v).ptr;
}

char *putBool(char *p, bool b) { return b ? put(p, "true") : put(p, "false"); }

// Whether any of the 8 bytes in w needs more than a copy: a control code
// (below 20h), 7Fh and above (a glyph of more than one UTF-8 byte), a quote
// or a backslash. The usual tests for a byte below n and a zero byte, eight
// at a time.
bool anySpecial(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  auto zeroByte = [](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  const uint64_t below20 = (w - kOnes * 0x20) & ~w & kHigh;
  const uint64_t from7F = (w + kOnes * 0x01) & kHigh; // 7Fh + 1 sets the high bit
  return ((below20 | from7F | w) & kHigh) != 0 || zeroByte(w ^ (kOnes * '"')) != 0 ||
         zeroByte(w ^ (kOnes * '\\')) != 0;
}

char *putText(char *p, std::string_view text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  *p++ = '"';
  size_t i = 0;
  // Runs of plain ASCII, eight bytes at a time.
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if (anySpecial(w))
      break;
    std::memcpy(p, &w, 8);
    p += 8;
  }
  if (i >= 8 && i < text.size() && i + 8 > text.size()) {
    // Every whole eight were plain; the last eight bytes overlap the ones
    // copied already: if they are plain too, one more copy ends the text.
    uint64_t w;
    std::memcpy(&w, text.data() + text.size() - 8, 8);
    if (!anySpecial(w)) {
      p += text.size() - i;
      std::memcpy(p - 8, &w, 8);
      *p++ = '"';
      return p;
    }
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    const auto b = static_cast<uint8_t>(c);
    if (b >= 0x20 && b < 0x7F) {
      if (c == '"' || c == '\\')
        *p++ = '\\';
      *p++ = c;
    } else {
      const Utf8Char &u = cp437Utf8(b);
      std::memcpy(p, u.bytes, 3); // all three: the size says how many count
      p += u.size;
    }
  }
  *p++ = '"';
  return p;
}

// The record's bytes in hex, within the telegram's user data: all of them
// ("raw"), or without the data ("key"); past the received length as 00.
char *putRecordHex(char *p, const Telegram &rx, const RecordSource &s, bool withData) {
  static constexpr auto kPairs = [] {
    std::array<std::array<char, 2>, 256> t{};
    constexpr char kHex[] = "0123456789ABCDEF";
    for (size_t b = 0; b < 256; ++b)
      t[b] = {kHex[b >> 4], kHex[b & 0x0F]};
    return t;
  }();
  const int lastData = rx.at(2) + 4;
  const int recordEnd = withData ? s.end : std::min<int>(s.end, s.dataStart);
  const int end = std::min(recordEnd, lastData + 1);
  const int received = std::min(end, rx.length + 1);
  *p++ = '"';
  int q = s.start;
  for (; q < received; ++q) {
    std::memcpy(p, kPairs[rx.bytes[static_cast<size_t>(q - 1)]].data(), 2);
    p += 2;
  }
  for (; q < end; ++q)
    p = put(p, "00");
  *p++ = '"';
  return p;
}

// telegram 0: a record outside a readout's telegrams (a request's). v holds
// no raw and key: they are written from the record's bytes in rx.
void appendRecord(RecordBuffer &out, const Telegram &rx, const DataRecord &r, const JsonValue &v,
                  int telegram) {
  char *p = out.room(kRecordRoom + v.number.size() + v.siUnit.size() + v.iso8601.size());
  if (telegram > 0) {
    p = put(p, "{\"telegram\":");
    p = putInt(p, telegram);
    p = put(p, ",\"storageNumber\":");
  } else {
    p = put(p, "{\"storageNumber\":");
  }
  p = putInt(p, static_cast<long>(r.storageNumber));
  p = put(p, ",\"tariff\":");
  p = putInt(p, static_cast<long>(r.tariff));
  p = put(p, ",\"subunit\":");
  p = putInt(p, static_cast<long>(r.subunit));
  p = put(p, ",\"allStorage\":");
  p = putBool(p, r.allStorage);
  p = put(p, ",\"allTariffs\":");
  p = putBool(p, r.allTariffs);
  p = put(p, ",\"allSubunits\":");
  p = putBool(p, r.allSubunits);
  p = putText(put(p, ",\"function\":"), r.functionText);
  p = putText(put(p, ",\"quantity\":"), r.quantityText);
  p = putText(put(p, ",\"value\":"), r.valueText);
  p = putText(put(p, ",\"unit\":"), r.unitText);
  p = put(put(p, ",\"number\":"), v.number);
  p = put(p, ",\"exponent\":");
  p = putInt(p, v.exponent);
  p = putText(put(p, ",\"siUnit\":"), v.siUnit);
  p = putRecordHex(put(p, ",\"raw\":"), rx, r.source, true);
  p = putRecordHex(put(p, ",\"key\":"), rx, r.source, false);
  if (r.source.kind == ValueKind::manufacturer)
    p = put(p, ",\"manufacturerSpecific\":true");
  if (v.isDate) {
    p = put(p, ",\"iso8601\":");
    p = v.iso8601.empty() ? put(p, "null") : putText(p, v.iso8601);
    p = putBool(put(p, ",\"valid\":"), v.valid);
  }
  *p++ = '}';
  out.commit(p);
}

void addError(std::string &errors, std::string_view type, std::string_view text, int record = 0,
              int telegram = 0) {
  if (!errors.empty())
    errors += ",";
  appendField(errors, "{\"type\":", type);
  appendField(errors, ",\"text\":", text);
  if (record > 0) {
    errors += ",\"record\":";
    appendInt(errors, record);
  }
  if (telegram > 0) {
    errors += ",\"telegram\":";
    appendInt(errors, telegram);
  }
  errors += "}";
}

// The unit texts of the fixed structure that siUnitOf does not take apart.
struct FixedSiRow {
  std::string_view text;
  std::string_view unit;
  int exponent;
  bool number; // false: a time, a date or a reserved code
};
constexpr FixedSiRow kFixedSi[] = {
    {"hms", "", 0, false},         {"DMY", "", 0, false},     {"res.", "", 0, false},
    {"TJ", "J", 12, true},         {"TJ/h", "J/h", 12, true}, {"k(m^3)", "m^3", 3, true},
    {"k(m^3/h", "m^3/h", 3, true}, {"none", "", 0, true},
};

int powerOfTen(uint16_t divisor) {
  int p = 0;
  for (; divisor >= 10; divisor /= 10)
    ++p;
  return p;
}

// What the readout decodes of an answer and whether its header can be
// trusted: an RSP_UD without frame errors with a CI-field of the variable
// data structure (long or short header) or the fixed one, whose header lies
// inside the user data. Otherwise the error type and text that say why not.
struct Trust {
  bool ok = false;
  std::string_view type;
  std::string text;
};

Trust trustOf(const JsonTelegram &t) {
  if (t.kind != AnswerKind::RSP_UD || !t.frameErrors.empty() || t.rx == nullptr)
    return {};
  const Telegram &rx = *t.rx;
  if (!isVariableStructure(rx) && !isFixedStructure(rx) && !isShortHeader(rx))
    return {false, "ciField", "CI-field " + byteToHex(rx.at(7)) + "h is not decoded"};
  if (!userDataReach(rx, isFixedStructure(rx) ? 23 : firstRecordPosition(rx) - 1))
    return {false, "header", "the header is cut short"};
  return {true, {}, {}};
}

} // namespace

std::string jsonText(std::string_view text) {
  std::string out;
  appendText(out, text);
  return out;
}

std::string jsonFileName(std::string_view name) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "\"";
  const std::string utf8 = utf8FileName(name);
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<uint8_t>(utf8[i]);
    // U+0080..U+009F, the C1 controls, are C2h 80h..9Fh.
    const bool c1 = c == 0xC2 && i + 1 < utf8.size() && static_cast<uint8_t>(utf8[i + 1]) < 0xA0;
    if (c < 0x20 || c == 0x7F || c1) {
      const unsigned u = c1 ? static_cast<uint8_t>(utf8[++i]) : c;
      out += "\\u00";
      out += kDigits[u >> 4];
      out += kDigits[u & 0x0F];
    } else {
      if (c == '"' || c == '\\')
        out.push_back('\\');
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::string jsonDecimal(bool negative, std::string digits, int exponent) {
  return decimalOf(negative, digits, exponent);
}

namespace {

std::string decimalOf(bool negative, std::string_view digits, int exponent) {
  size_t lead = 0;
  while (lead + 1 < digits.size() && digits[lead] == '0')
    ++lead;
  digits.remove_prefix(lead);
  if (digits.empty() || digits == "0")
    return "0";
  while (digits.size() > 1 && digits.back() == '0') {
    digits.remove_suffix(1);
    ++exponent;
  }
  std::string out = negative ? "-" : "";
  const long n = static_cast<long>(digits.size());
  if (exponent >= 0 && n + exponent <= static_cast<long>(kPlainDigits)) {
    out += digits;
    out.append(static_cast<size_t>(exponent), '0');
  } else if (exponent < 0 &&
             std::max(n, -static_cast<long>(exponent)) + 2 <= static_cast<long>(kPlainDigits)) {
    const long point = n + exponent; // digits before the point
    if (point > 0) {
      out.append(digits, 0, static_cast<size_t>(point));
      out += ".";
      out.append(digits, static_cast<size_t>(point));
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-point), '0');
      out += digits;
    }
  } else {
    out += digits.substr(0, 1);
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += "e" + std::to_string(exponent + n - 1);
  }
  return out;
}

} // namespace

SiUnit siUnitOf(std::string_view unit) {
  while (!unit.empty() && unit.front() == ' ')
    unit.remove_prefix(1);
  while (!unit.empty() && unit.back() == ' ')
    unit.remove_suffix(1);
  auto rest = [&](size_t n) { return std::string(unit.substr(n)); };
  auto endsUnit = [&](size_t n) { return unit.size() == n || unit[n] == '/'; };
  // Litres and millilitres of the volume rows.
  if (unit.substr(0, 1) == "l" && endsUnit(1))
    return {"m^3" + rest(1), -3};
  if (unit.substr(0, 2) == "ml" && endsUnit(2))
    return {"m^3" + rest(2), -6};
  // The power of ten in front of an unscaled unit: "*10^-3 Kg".
  if (unit.substr(0, 4) == "*10^") {
    size_t k = 4;
    int power = 0;
    const auto r = std::from_chars(unit.data() + k, unit.data() + unit.size(), power);
    k = static_cast<size_t>(r.ptr - unit.data());
    std::string base = std::string(unit.substr(k));
    while (!base.empty() && base.front() == ' ')
      base.erase(0, 1);
    if (base.substr(0, 2) == "Kg")
      base[0] = 'k';
    return {base, power};
  }
  // The power of ten of each prefix letter (" k": 3), the first exponent
  // from -12 up that has it.
  static const auto kPrefixExponent = [] {
    std::array<int8_t, 256> t;
    t.fill(kNoPrefix);
    for (int e = -12; e <= 9; e += 3) {
      const std::string_view p = siPrefix(e).prefix;
      if (p.size() == 2 && t[static_cast<uint8_t>(p[1])] == kNoPrefix)
        t[static_cast<uint8_t>(p[1])] = static_cast<int8_t>(e);
    }
    return t;
  }();
  if (!unit.empty()) {
    const int e = kPrefixExponent[static_cast<uint8_t>(unit[0])];
    if (e != kNoPrefix && startsWithBase(unit.substr(1)))
      return {rest(1), e};
  }
  return {std::string(unit), 0};
}

namespace {

// Number, exponent, unit and date of a record; raw and key stay empty.
JsonValue valueOf(const Telegram &rx, const DataRecord &r) {
  JsonValue v;
  const RecordSource &s = r.source;
  SiUnit u = siUnitOf(r.unitText);
  v.siUnit = std::move(u.unit);
  v.exponent = s.exponent + u.exponent;
  // The bytes the value is read from, as far as the telegram has them (0
  // beyond): an LVAR's length byte and its data, else at most 8.
  std::array<uint8_t, 256> b;
  const int need =
      s.dataField == 0xD ? std::clamp(1 + lvarDataBytes(rx.at(s.dataStart)), 8, 256) : 8;
  for (int i = 0; i < need; ++i)
    b[static_cast<size_t>(i)] = rx.at(s.dataStart + i);
  const bool msb = msbFirst(rx);
  std::array<uint8_t, 6> lsb{}; // a date's bytes, least significant first
  switch (s.kind) {
  case ValueKind::number:
    numberValue(s, b.data(), msb, rx, v);
    break;
  case ValueKind::date:
  case ValueKind::dateTime: {
    const int count = s.kind == ValueKind::date ? 2 : s.dataField == 0x6 ? 6 : 4;
    for (int i = 0; i < count; ++i)
      lsb[static_cast<size_t>(i)] = b[static_cast<size_t>(msb ? count - 1 - i : i)];
    dateValue(lsb.data(), count, v);
    v.exponent = 0;
    v.siUnit.clear();
    break;
  }
  case ValueKind::hex:
  case ValueKind::errorCode:
  case ValueKind::manufacturer:
    break;
  }
  if (r.quantityText.view().substr(0, 8) == "reserved")
    v.understood = false;
  return v;
}

} // namespace

JsonValue jsonValue(const Telegram &rx, const DataRecord &r) {
  JsonValue v = valueOf(rx, r);
  const RecordSource &s = r.source;
  const int lastData = rx.at(2) + 4;
  for (int q = s.start; q < s.end && q <= lastData; ++q) {
    v.raw += byteToHex(rx.at(q));
    if (q < s.dataStart)
      v.key += byteToHex(rx.at(q));
  }
  return v;
}

JsonValue fixedCounterValue(const Telegram &rx, int k) {
  JsonValue v;
  std::string value, unit;
  if (!fixedCounterText(rx, k, value, unit) || value == "-")
    return v;
  if (unit.size() > 5 && unit.substr(unit.size() - 5) == " Hist")
    unit.resize(unit.size() - 5);
  const uint8_t code = rx.at(13 + k) & 0x3F;
  const uint16_t divisor = fixedUnit(k == 2 && code == 0x3E ? rx.at(14) & 0x3F : code).divisor;
  SiUnit si = siUnitOf(unit);
  bool number = true;
  for (const FixedSiRow &row : kFixedSi)
    if (row.text == si.unit) {
      si = {std::string(row.unit), row.exponent};
      number = row.number;
    }
  v.siUnit = si.unit;
  v.exponent = si.exponent - powerOfTen(divisor);
  if (!number)
    return v;
  const std::array<uint8_t, 4> b = fixedCounterBytes(rx, k);
  if (rx.at(13) & 0x01) {
    const int32_t raw = fixedCounterBinary(b);
    v.number = integerNumber(raw, v.exponent);
  } else {
    std::string digits;
    for (uint8_t x : b)
      digits += byteToHex(x);
    v.number = bcdNumber(digits, false, v.exponent);
    if (digits[0] == 'F') // the fixed structure has no sign digit
      v.number = "null";
  }
  return v;
}

std::string recordJson(const Telegram &rx, const DataRecord &record) {
  RecordBuffer out;
  appendRecord(out, rx, record, valueOf(rx, record), 0);
  return std::string(out.view());
}

namespace {

// The object and its errors, built together so that the exit status and the
// JSON can never disagree.
struct Built {
  std::string json;
  std::string errors;
};

Built buildReadout(const JsonReadout &r, const Config &config) {
  static const Telegram kNothing;
  const JsonTelegram none{&kNothing, AnswerKind::TimeOut, {}};
  const JsonTelegram &first = r.telegrams.empty() ? none : r.telegrams.front();
  Built b;
  std::string &j = b.json;
  std::string &errors = b.errors;
  j.reserve(1024);
  appendField(j, "{", r.sourceKey);
  j += ":";
  j += jsonFileName(r.source);
  appendField(j, ",\"kind\":", answerKindName(first.kind));
  j += ",\"frameErrors\":[";
  for (size_t i = 0; i < first.frameErrors.size(); ++i)
    appendField(j, i ? "," : "", first.frameErrors[i]);
  j += "]";

  const Trust head = trustOf(first);
  if (head.ok) {
    const Telegram &rx = *first.rx;
    appendField(j, ",\"ciField\":", byteToHex(rx.at(7)));
    appendField(j, ",\"status\":", statusText(rx));
    appendField(j, ",\"id\":", idNumberText(rx));
    appendField(j, ",\"manufacturer\":", manufacturerText(rx));
    appendField(j, ",\"version\":", versionText(rx));
    appendField(j, ",\"medium\":", mediumText(rx));
    appendField(j, ",\"accessNumber\":", accessNumberText(rx));
    if (isFixedStructure(rx)) {
      j += ",\"counters\":[";
      for (int k = 1; k <= 2; ++k) {
        std::string value, unit;
        fixedCounterText(rx, k, value, unit);
        const JsonValue v = fixedCounterValue(rx, k);
        j += k == 1 ? "" : ",";
        j += "{\"value\":" + jsonText(value) + ",\"unit\":" + jsonText(unit) +
             ",\"number\":" + v.number + ",\"exponent\":" + std::to_string(v.exponent) +
             ",\"siUnit\":" + jsonText(v.siUnit) + "}";
      }
      j += "]";
    }
  }

  if (r.telegrams.empty())
    addError(errors, "answer", answerKindName(first.kind));
  // Errors of telegram k name it when the object holds several answers.
  const bool chain = r.telegrams.size() > 1;
  RecordBuffer records;
  std::string manufacturerData;
  bool more = false, overrun = false, variable = false;
  int decoded = 0, counter = 0;
  for (size_t i = 0; i < r.telegrams.size(); ++i) {
    const JsonTelegram &t = r.telegrams[i];
    const int k = static_cast<int>(i) + 1;
    const int named = chain ? k : 0;
    for (std::string_view text : t.frameErrors)
      addError(errors, "frame", text, 0, named);
    if (t.kind != AnswerKind::RSP_UD)
      addError(errors, "answer", answerKindName(t.kind), 0, named);
    const Trust trust = i == 0 ? head : trustOf(t);
    if (!trust.ok) {
      if (!trust.type.empty())
        addError(errors, trust.type, trust.text, 0, named);
      continue;
    }
    ++decoded;
    const Telegram &rx = *t.rx;
    if (!isVariableStructure(rx) && !isShortHeader(rx))
      continue;
    variable = true;
    Telegram plain;
    const Opened opened = openTelegram(rx, config.meterKeys.get(), plain);
    if (!opened.readable())
      addError(errors, "security", opened.error, 0, named);
    // Records that stay encrypted give no record: the walk ends at once.
    const Telegram &data = recordsOf(opened, rx, plain);
    const RecordWalk w = walkRecords(data, config, [&](const DataRecord &record) {
      if (counter++)
        records.commit(put(records.room(1), ","));
      const JsonValue v = valueOf(data, record);
      appendRecord(records, data, record, v, k);
      if (!v.understood)
        addError(errors, "record", "record not understood", counter, named);
    });
    std::string bytes = w.manufacturerDataHead + w.manufacturerDataTail;
    if (!manufacturerData.empty() && !bytes.empty())
      bytes.erase(0, 1); // one "$" in front of the bytes of every telegram
    manufacturerData += bytes;
    more = w.moreRecordsFollow;
    if (w.overrun) {
      overrun = true;
      addError(errors, "overrun", kOverrunText, 0, named);
    }
    if (w.lengthUnknown)
      addError(errors, "record", lengthUnknownText(w), counter + 1, named);
  }
  j += ",\"telegrams\":";
  appendInt(j, decoded);
  j.reserve(j.size() + records.view().size() + 256 + manufacturerData.size() * 3 + errors.size());
  j += ",\"records\":[";
  j += records.view();
  j += "]";
  if (variable) {
    appendField(j, ",\"manufacturerData\":", manufacturerData);
    j += ",\"moreRecordsFollow\":";
    j += jsonBool(more);
    j += ",\"overrun\":";
    j += jsonBool(overrun);
  }
  for (const JsonError &e : r.errors)
    addError(errors, e.type, e.text);
  j += ",\"errors\":[";
  j += errors;
  j += "]}";
  return b;
}

} // namespace

std::string readoutJson(const JsonReadout &readout, const Config &config) {
  return buildReadout(readout, config).json;
}

bool cleanReadout(const JsonReadout &readout, const Config &config) {
  // An answer that is no RSP_UD is an error entry of its own.
  return buildReadout(readout, config).errors.empty();
}

std::string readoutJson(const Telegram &rx, const JsonAnswer &answer, const Config &config) {
  JsonReadout r{answer.sourceKey, answer.source, {{&rx, answer.kind, answer.frameErrors}}, {}};
  return readoutJson(r, config);
}

} // namespace mbus
