#include "decode/values.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/hex.h"
#include "decode/record.h"

namespace mbus {

namespace {

// Puts a decimal point so that d digits stand to its right, padding zeros in
// front of the digits where there are fewer than d + 1 of them.
void placePoint(std::string &out, std::string_view digits, int d) {
  if (d <= 0) {
    out.append(digits);
    return;
  }
  const auto need = static_cast<size_t>(d) + 1;
  const size_t pad = digits.size() < need ? need - digits.size() : 0;
  const size_t total = pad + digits.size();
  const size_t intLength = total - static_cast<size_t>(d);
  for (size_t i = 0; i < total; ++i) {
    if (i == intLength)
      out.push_back('.');
    out.push_back(i < pad ? '0' : digits[i - pad]);
  }
}

bool allZero(std::string_view digits) {
  for (char c : digits)
    if (c != '0')
      return false;
  return true;
}

} // namespace

namespace {

// Exponents for which a text is composed in a fixed buffer; others take the
// general path, which also cuts the text at kMaxText.
constexpr int kFastExponent = 64;

// Decimal digits of v at p, no leading zeros; returns the end.
char *putDecimal(char *p, uint64_t v) { return std::to_chars(p, p + 20, v).ptr; }

// Writes the digits with a point so that d (0 < d <= kFastExponent) digits
// stand to its right, zeros padded in front as placePoint does.
char *putPoint(char *p, const char *digits, size_t n, size_t d) {
  if (n <= d) {
    *p++ = '0';
    *p++ = '.';
    for (size_t i = n; i < d; ++i)
      *p++ = '0';
    std::memcpy(p, digits, n);
    return p + n;
  }
  std::memcpy(p, digits, n - d);
  p += n - d;
  *p++ = '.';
  std::memcpy(p, digits + (n - d), d);
  return p + d;
}

} // namespace

namespace {

// numberText for |exponent| <= kFastExponent: sign, 20 digits, the point and
// up to 64 zeros, far below kMaxText.
constexpr size_t kFastNumberText = 2 * kFastExponent + 24;
bool fastExponent(int exponent) { return exponent >= -kFastExponent && exponent <= kFastExponent; }

// numberText for |exponent| <= kFastExponent, composed in buf.
std::string_view composeNumber(char (&buf)[kFastNumberText], int64_t value, int exponent) {
  const bool negative = value < 0;
  uint64_t m = negative ? ~static_cast<uint64_t>(value) + 1 : static_cast<uint64_t>(value);
  if (exponent >= 0) {
    char *p = buf;
    if (negative)
      *p++ = '-';
    p = putDecimal(p, m);
    if (m != 0)
      for (int i = 0; i < exponent; ++i)
        *p++ = '0';
    return {buf, static_cast<size_t>(p - buf)};
  }
  // From the last decimal backwards: exactly -exponent decimals (zeros once
  // the digits run out), the point, at least one integer digit, the sign.
  char *const end = buf + kFastNumberText;
  char *q = end;
  for (int i = exponent; i < 0; ++i) {
    *--q = static_cast<char>('0' + m % 10);
    m /= 10;
  }
  *--q = '.';
  do {
    *--q = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  if (negative)
    *--q = '-';
  return {q, static_cast<size_t>(end - q)};
}

// An integer's decimal digits (no leading zeros) scaled by exponent, cut at
// kMaxText.
std::string scaledDigits(bool negative, std::string_view digits, int exponent) {
  std::string out;
  if (negative)
    out.push_back('-');
  if (exponent >= 0) {
    out.append(digits);
    if (digits != "0")
      out.append(std::min(static_cast<size_t>(exponent), kMaxText), '0');
  } else {
    placePoint(out, digits, -exponent);
  }
  if (out.size() > kMaxText)
    out.resize(kMaxText);
  return out;
}

std::string numberTextGeneral(int64_t value, int exponent) {
  const bool negative = value < 0;
  const uint64_t magnitude =
      negative ? ~static_cast<uint64_t>(value) + 1 : static_cast<uint64_t>(value);
  char buf[24];
  return scaledDigits(negative, {buf, static_cast<size_t>(putDecimal(buf, magnitude) - buf)},
                      exponent);
}

} // namespace

std::string numberText(int64_t value, int exponent) {
  if (!fastExponent(exponent))
    return numberTextGeneral(value, exponent);
  char buf[kFastNumberText];
  return std::string(composeNumber(buf, value, exponent));
}

namespace {

constexpr auto kPowersOfTen = [] {
  std::array<uint64_t, 20> t{};
  uint64_t v = 1;
  for (auto &x : t) {
    x = v;
    v *= 10;
  }
  return t;
}();

// Decimal digits of v, at least 1.
int decimalDigits(uint64_t v) {
  // v | 1 has as many digits as v (a power of ten is even) and is never 0.
  const uint64_t u = v | 1;
  const int bits = 64 - std::countl_zero(u);
  const int t = (bits * 1233) >> 12; // floor(log10(2^bits)), at most 19
  return t + (u >= kPowersOfTen[static_cast<size_t>(t)] ? 1 : 0);
}

// composeNumber written forward at out, its length known in advance; returns
// the end. The text holds at most 1 + 20 + kFastExponent characters.
char *putNumber(char *out, int64_t value, int exponent) {
  const bool negative = value < 0;
  uint64_t m = negative ? ~static_cast<uint64_t>(value) + 1 : static_cast<uint64_t>(value);
  char *p = out;
  if (negative)
    *p++ = '-';
  if (exponent >= 0) {
    p = putDecimal(p, m);
    if (m != 0) {
      std::memset(p, '0', static_cast<size_t>(exponent));
      p += exponent;
    }
    return p;
  }
  // Exactly d decimals (zeros once the digits run out), the point and at
  // least one integer digit, from the last decimal backwards.
  const int d = -exponent;
  const int n = decimalDigits(m);
  const int total = (n > d ? n : d + 1) + 1;
  char *const end = p + total;
  char *q = end;
  for (int i = 0; i < d; ++i) {
    *--q = static_cast<char>('0' + m % 10);
    m /= 10;
  }
  *--q = '.';
  while (q != p) {
    *--q = static_cast<char>('0' + m % 10);
    m /= 10;
  }
  return end;
}
static_assert(1 + 20 + kFastExponent <= kMaxText);

} // namespace

void assignNumberText(RecordText &text, int64_t value, int exponent) {
  if (!fastExponent(exponent)) {
    text = numberTextGeneral(value, exponent);
    return;
  }
  char *const out = text.buffer();
  text.setSize(static_cast<size_t>(putNumber(out, value, exponent) - out));
}

namespace {

// 5^e for e = 0..27: each fits into 63 bits.
constexpr auto kPowersOfFive = [] {
  std::array<uint64_t, 28> t{};
  uint64_t v = 1;
  for (auto &x : t) {
    x = v;
    v *= 5;
  }
  return t;
}();

// Decimal digits of a 128-bit number, no leading zeros.
char *putDecimal128(char *p, unsigned __int128 v) {
  constexpr uint64_t k19 = 10000000000000000000u;
  if (v <= UINT64_MAX)
    return putDecimal(p, static_cast<uint64_t>(v));
  const auto low = static_cast<uint64_t>(v % k19);
  p = putDecimal128(p, v / k19);
  // The low part with all its 19 digits.
  char *end = p + 19;
  uint64_t x = low;
  for (char *q = end; q != p;) {
    *--q = static_cast<char>('0' + x % 10);
    x /= 10;
  }
  return end;
}

// The rounded texts of numberText for a finite magnitude below 10^18 and an
// exponent of -27..27, from the exact value m * 2^k of the long double: the
// product magnitude * 10^exponent rounded half away from zero (to an integer
// for exponent >= 0, to -exponent decimals otherwise). Returns nullptr where
// 128 bits do not suffice.
char *putRealFast(char *p, long double magnitude, bool negative, int exponent) {
  int binaryExponent = 0;
  const long double fraction = std::frexp(magnitude, &binaryExponent); // [0.5, 1) or 0
  const auto m = static_cast<uint64_t>(std::ldexp(fraction, 64));
  // magnitude * 10^max(exponent, 0) = m * 5^e * 2^shift
  const int e = exponent > 0 ? exponent : 0;
  const unsigned __int128 n =
      static_cast<unsigned __int128>(m) * kPowersOfFive[static_cast<size_t>(e)];
  const int shift = binaryExponent - 64 + e;
  unsigned __int128 q;
  if (shift >= 0) {
    if (shift >= 64 || (n >> (128 - 64)) != 0)
      return nullptr; // n < 2^64 is needed for a shift up to 63
    q = n << shift;
  } else if (-shift >= 127) {
    return nullptr;
  } else {
    const int r = -shift;
    q = n >> r;
    const unsigned __int128 rest = n & ((static_cast<unsigned __int128>(1) << r) - 1);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (r - 1);
    if (rest >= half)
      ++q;
  }
  char digits[48];
  const auto count = static_cast<size_t>(putDecimal128(digits, q) - digits);
  if (negative && q != 0)
    *p++ = '-';
  if (exponent >= 0) {
    std::memcpy(p, digits, count);
    return p + count;
  }
  return putPoint(p, digits, count, static_cast<size_t>(-exponent));
}

} // namespace

namespace {

// The texts of numberText that need no printf: the non-finite values and,
// far from the text's length limits, the exact integer path. Returns nullptr
// for the others.
constexpr size_t kRealFastText = 64;
char *putRealQuick(char (&out)[kRealFastText], long double value, int exponent) {
  if (std::isnan(value)) {
    std::memcpy(out, "NaN", 3);
    return out + 3;
  }
  if (std::isinf(value)) {
    std::memcpy(out, value < 0 ? "-Inf" : "+Inf", 4);
    return out + 4;
  }
  if constexpr (std::numeric_limits<long double>::digits <= 64) {
    const long double magnitude = std::fabs(value);
    if (magnitude < 1e18L && exponent >= -27 && exponent <= 27)
      return putRealFast(out, magnitude, std::signbit(value), exponent);
  }
  return nullptr;
}

std::string numberTextSlow(long double value, int exponent);

} // namespace

std::string numberText(long double value, int exponent) {
  char out[kRealFastText];
  if (char *end = putRealQuick(out, value, exponent))
    return std::string(out, static_cast<size_t>(end - out));
  return numberTextSlow(value, exponent);
}

void assignNumberText(RecordText &text, long double value, int exponent) {
  char out[kRealFastText];
  if (char *end = putRealQuick(out, value, exponent))
    text.assign(std::string_view(out, static_cast<size_t>(end - out)));
  else
    text = numberTextSlow(value, exponent);
}

namespace {

// The digits of magnitude rounded half away from zero to `decimals`
// decimals, without the point and without leading zeros. The C library
// rounds ties to even, so it is asked for 30 more decimals and the rounding
// is done here: a value that close to a tie without being one would need a
// finer resolution than a long double has near a tie of these decimals.
std::string roundedDigits(long double magnitude, int decimals) {
  char buf[600];
  std::string digits;
  if (decimals == 0) {
    const int n = std::snprintf(buf, sizeof buf, "%.0Lf", std::round(magnitude));
    digits.assign(buf, static_cast<size_t>(n > 0 && n < static_cast<int>(sizeof buf) ? n : 0));
    return digits;
  }
  const int n = std::snprintf(buf, sizeof buf, "%.*Lf", decimals + 30, magnitude);
  const std::string_view s(buf,
                           static_cast<size_t>(n > 0 && n < static_cast<int>(sizeof buf) ? n : 0));
  const size_t point = s.find('.');
  if (point == std::string_view::npos)
    return std::string(s);
  digits.assign(s.substr(0, point));
  digits.append(s.substr(point + 1, static_cast<size_t>(decimals)));
  if (s[point + 1 + static_cast<size_t>(decimals)] >= '5') {
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9')
      digits[--i] = '0';
    if (i == 0)
      digits.insert(digits.begin(), '1');
    else
      ++digits[i - 1];
  }
  size_t lead = 0;
  while (lead + 1 < digits.size() && digits[lead] == '0')
    ++lead;
  digits.erase(0, lead);
  return digits;
}

// numberText through the C library's conversions.
std::string numberTextSlow(long double value, int exponent) {
  const bool negative = std::signbit(value);
  const long double magnitude = std::fabs(value);
  // Length of the plain form: integer digits of value * 10^exponent and the
  // decimals; beyond a text's length the value is written with an exponent.
  const long double intDigits = magnitude >= 1 ? std::floor(std::log10(magnitude)) + 1 : 1;
  const long double plainLength = intDigits + exponent + 2;
  char buf[600];
  std::string out;
  if (plainLength > static_cast<long double>(kMaxText) - 2 ||
      (exponent < 0 && intDigits - exponent > 250)) {
    // d.dddddddddddddddddde+X with X = the value's decimal exponent + exponent.
    int n = std::snprintf(buf, sizeof buf, "%.18Le", magnitude);
    std::string_view s(buf, n > 0 ? static_cast<size_t>(n) : 0);
    auto e = s.find('e');
    int x = 0;
    if (e != std::string_view::npos)
      std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), x);
    if (e != std::string_view::npos && s[e + 1] == '-')
      x = -std::abs(x);
    x += exponent;
    if (negative)
      out.push_back('-');
    out.append(s.substr(0, e));
    out.append(x < 0 ? "e-" : "e+");
    out.append(std::to_string(std::abs(x)));
    return out;
  }
  // Rounding the value to max(exponent, 0) decimals and dropping the point
  // gives value * 10^exponent rounded to an integer; for a negative exponent
  // the point then moves left.
  const std::string digits = roundedDigits(magnitude, exponent > 0 ? exponent : 0);
  if (negative && !allZero(digits))
    out.push_back('-');
  if (exponent >= 0)
    out.append(digits);
  else
    placePoint(out, digits, -exponent);
  if (out.size() > kMaxText)
    out.resize(kMaxText);
  return out;
}

// bcdText; clearUnit tells whether the unit text is to be cleared.
std::string bcdTextOf(std::string_view digits, BcdSign sign, int exponent, bool &clearUnit) {
  // Plain decimal digits, the usual case: the sign text, the digits and the
  // point, composed in one go.
  if (!digits.empty() && digits.size() <= static_cast<size_t>(kFastExponent) &&
      exponent >= -kFastExponent && exponent <= kFastExponent &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    char out[3 * kFastExponent + 8];
    char *p = out;
    *p++ = sign == BcdSign::negative ? '-' : ' ';
    if (exponent >= 0) {
      std::memcpy(p, digits.data(), digits.size());
      p += digits.size();
      for (int i = 0; i < exponent; ++i)
        *p++ = '0';
    } else {
      p = putPoint(p, digits.data(), digits.size(), static_cast<size_t>(-exponent));
    }
    return std::string(out, static_cast<size_t>(p - out));
  }
  std::string s(digits);
  const size_t l0 = s.size();
  bool lettersInside = false;
  for (size_t i = 1; i < l0; ++i)
    if (s[i] >= 'A' && s[i] <= 'F')
      lettersInside = true;
  // An inner B is a minus sign and an inner D a blank, both moved to the front
  // (1-based index i as the meters' documentation counts it).
  for (size_t i = 2; i <= l0 && i <= s.size(); ++i) {
    if (s[i - 1] == 'B') {
      s.erase(i - 1, 1);
      s.insert(0, 1, '-');
    }
    if (s[i - 1] == 'D') {
      s.erase(i - 1, 1);
      s.insert(0, 1, ' ');
    }
  }
  const char signText = sign == BcdSign::negative ? '-' : ' ';
  const char first = s.empty() ? '\0' : s[0];
  switch (first) {
  case 'A':
  case 'B':
  case 'C': {
    std::string t = "Overrange  ";
    t.push_back(signText);
    t.push_back(static_cast<char>('0' + (first - 'A')));
    t.append(s, 1);
    s = std::move(t);
    break;
  }
  case 'D':
    s[0] = ' ';
    lettersInside = true;
    break;
  case 'E':
  case 'F': {
    s.erase(0, 1);
    const size_t n = s.size();
    // Up to 29 digits: 10^29 fits into 128 bits.
    __int128 k = first == 'E' ? 2 : 1;
    for (size_t i = 0; i < n; ++i)
      k *= 10;
    __int128 v = 0;
    bool isNumber = !s.empty();
    for (char c : s) {
      if (c < '0' || c > '9') {
        isNumber = false;
        break;
      }
      v = v * 10 + (c - '0');
    }
    if (!isNumber)
      v = 0;
    __int128 r = sign == BcdSign::positive ? v - k : k - v;
    std::string num;
    const bool neg = r < 0;
    unsigned __int128 m =
        neg ? static_cast<unsigned __int128>(-r) : static_cast<unsigned __int128>(r);
    do {
      num.insert(num.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
      m /= 10;
    } while (m != 0);
    if (neg)
      num.insert(num.begin(), '-');
    if (num.size() < n + 1)
      num.insert(0, n + 1 - num.size(), ' ');
    s = "Underrange " + num;
    break;
  }
  default:
    s.insert(0, 1, signText);
  }
  if (lettersInside) {
    clearUnit = true;
    return s;
  }
  if (exponent > 0) {
    s.append(static_cast<size_t>(exponent), '0');
  } else if (exponent < 0) {
    const auto d = static_cast<size_t>(-exponent);
    size_t tail = 0; // the digits at the end of the text
    while (tail < s.size() && s[s.size() - 1 - tail] >= '0' && s[s.size() - 1 - tail] <= '9')
      ++tail;
    if (d < tail) {
      s.insert(s.size() - d, 1, '.');
    } else {
      // Too few digits for the point: zeros in front, "0" before the point.
      std::string t(s, 0, s.size() - tail);
      t.append("0.");
      t.append(d - tail, '0');
      t.append(s, s.size() - tail, tail);
      s = std::move(t);
    }
  }
  if (s.size() > kMaxText)
    s.resize(kMaxText);
  return s;
}

} // namespace

std::string bcdText(std::string_view digits, BcdSign sign, int exponent, std::string &unitText) {
  bool clearUnit = false;
  std::string s = bcdTextOf(digits, sign, exponent, clearUnit);
  if (clearUnit)
    unitText.clear();
  return s;
}

namespace {
// Byte i of the value counted from the least significant one.
inline uint8_t lsbAt(const uint8_t *bytes, int count, int i, bool msbFirst) {
  return msbFirst ? bytes[count - 1 - i] : bytes[i];
}
} // namespace

namespace {
// The bytes as hexadecimal digits, most significant byte first.
char *putDigits(char *p, const uint8_t *bytes, int count, bool msbFirst) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = count - 1; i >= 0; --i) {
    const uint8_t b = lsbAt(bytes, count, i, msbFirst);
    *p++ = kDigits[b >> 4];
    *p++ = kDigits[b & 0x0F];
  }
  return p;
}

// Texts of at most kMaxText bytes: 127 bytes of data.
constexpr int kMaxDigitBytes = static_cast<int>(kMaxText) / 2;
} // namespace

std::string hexValueText(const uint8_t *bytes, int count, bool msbFirst) {
  if (count > kMaxDigitBytes) {
    std::string out = "$";
    std::string digits = bcdDigits(bytes, count, msbFirst);
    out += digits;
    return out;
  }
  char buf[kMaxText + 1];
  buf[0] = '$';
  char *p = putDigits(buf + 1, bytes, count, msbFirst);
  return std::string(buf, static_cast<size_t>(p - buf));
}

void assignHexValueText(RecordText &text, const uint8_t *bytes, int count, bool msbFirst) {
  if (count > kMaxDigitBytes) {
    text = hexValueText(bytes, count, msbFirst);
    return;
  }
  char buf[kMaxText + 1];
  buf[0] = '$';
  char *p = putDigits(buf + 1, bytes, count, msbFirst);
  text.assign(std::string_view(buf, static_cast<size_t>(p - buf)));
}

std::string bcdDigits(const uint8_t *bytes, int count, bool msbFirst) {
  if (count <= 0)
    return {};
  std::string out(2 * static_cast<size_t>(count), '0');
  putDigits(out.data(), bytes, count, msbFirst);
  return out;
}

std::string asciiText(const uint8_t *bytes, int count, bool msbFirst) {
  std::string out;
  if (count > static_cast<int>(kMaxText))
    count = static_cast<int>(kMaxText);
  out.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    out.push_back(static_cast<char>(msbFirst ? bytes[i] : bytes[count - 1 - i]));
  return out;
}

void assignAsciiText(RecordText &text, const uint8_t *bytes, int count, bool msbFirst) {
  if (count > static_cast<int>(kMaxText))
    count = static_cast<int>(kMaxText);
  char buf[kMaxText];
  for (int i = 0; i < count; ++i)
    buf[i] = static_cast<char>(msbFirst ? bytes[i] : bytes[count - 1 - i]);
  text.assign(std::string_view(buf, count > 0 ? static_cast<size_t>(count) : 0));
}

namespace {
char *twoColumns(char *p, unsigned value) {
  // Right-aligned in 2 columns with its blanks shown as "0" (a year from 100
  // on takes three).
  if (value >= 100)
    *p++ = static_cast<char>('0' + value / 100);
  *p++ = static_cast<char>('0' + value / 10 % 10);
  *p++ = static_cast<char>('0' + value % 10);
  return p;
}

char *putDate(char *p, unsigned day, unsigned month, unsigned year) {
  p = twoColumns(p, day);
  *p++ = '.';
  p = twoColumns(p, month);
  *p++ = '.';
  *p++ = '`';
  return twoColumns(p, year);
}
} // namespace

namespace {
char *putDateText(char *buf, const uint8_t *bytes, bool msbFirst) {
  const unsigned w = static_cast<unsigned>(lsbAt(bytes, 2, 0, msbFirst)) |
                     static_cast<unsigned>(lsbAt(bytes, 2, 1, msbFirst)) << 8;
  const unsigned day = w & 0x1F;
  const unsigned month = (w >> 8) & 0x0F;
  const unsigned year = ((w >> 5) & 0x07) + 8 * ((w >> 12) & 0x0F);
  return putDate(buf, day, month, year);
}

// Type F from v (its four bytes, least significant first), with ":" and the
// seconds after the minute when seconds is not negative (type I).
char *putDateTime(char *buf, uint32_t v, int seconds) {
  const unsigned minute = v & 0x3F;
  const bool invalid = v & 0x80;
  const unsigned hour = (v >> 8) & 0x1F;
  const bool summer = v & 0x8000;
  const unsigned day = (v >> 16) & 0x1F;
  const unsigned month = (v >> 24) & 0x0F;
  const unsigned year = ((v >> 21) & 0x07) + 8 * ((v >> 28) & 0x0F);
  char *p = putDate(buf, day, month, year);
  *p++ = ' ';
  p = twoColumns(p, hour);
  *p++ = ':';
  p = twoColumns(p, minute);
  if (seconds >= 0) {
    *p++ = ':';
    p = twoColumns(p, static_cast<unsigned>(seconds));
  }
  std::memcpy(p, summer ? " Sum" : " Win", 4);
  std::memcpy(p + 4, invalid ? " IV" : "  V", 3);
  return p + 7;
}

char *putDateTimeText(char *buf, const uint8_t *bytes, bool msbFirst) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | lsbAt(bytes, 4, i, msbFirst);
  return putDateTime(buf, v, -1);
}

// Type I: seconds in bits 0-5, then the fields of type F shifted by a byte.
char *putDateTimeSecondsText(char *buf, const uint8_t *bytes, bool msbFirst) {
  uint32_t v = 0;
  for (int i = 4; i >= 1; --i)
    v = v << 8 | lsbAt(bytes, 6, i, msbFirst);
  return putDateTime(buf, v, lsbAt(bytes, 6, 0, msbFirst) & 0x3F);
}
} // namespace

std::string dateText(const uint8_t *bytes, bool msbFirst) {
  char buf[48];
  return std::string(buf, static_cast<size_t>(putDateText(buf, bytes, msbFirst) - buf));
}

void assignDateText(RecordText &text, const uint8_t *bytes, bool msbFirst) {
  char *const out = text.buffer();
  text.setSize(static_cast<size_t>(putDateText(out, bytes, msbFirst) - out));
}

std::string dateTimeText(const uint8_t *bytes, bool msbFirst) {
  char buf[48];
  return std::string(buf, static_cast<size_t>(putDateTimeText(buf, bytes, msbFirst) - buf));
}

void assignDateTimeText(RecordText &text, const uint8_t *bytes, bool msbFirst) {
  char *const out = text.buffer();
  text.setSize(static_cast<size_t>(putDateTimeText(out, bytes, msbFirst) - out));
}

std::string dateTimeSecondsText(const uint8_t *bytes, bool msbFirst) {
  char buf[48];
  return std::string(buf, static_cast<size_t>(putDateTimeSecondsText(buf, bytes, msbFirst) - buf));
}

void assignDateTimeSecondsText(RecordText &text, const uint8_t *bytes, bool msbFirst) {
  char *const out = text.buffer();
  text.setSize(static_cast<size_t>(putDateTimeSecondsText(out, bytes, msbFirst) - out));
}

__int128 wideInteger(const uint8_t *bytes, int count, bool msbFirst) {
  if (count <= 0)
    return 0;
  if (count > 15)
    count = 15;
  unsigned __int128 u = 0;
  for (int i = count - 1; i >= 0; --i)
    u = u << 8 | lsbAt(bytes, count, i, msbFirst);
  if (u >> (8 * count - 1) & 1)
    u |= ~static_cast<unsigned __int128>(0) << (8 * count);
  return static_cast<__int128>(u);
}

std::string numberText(__int128 value, int exponent) {
  const bool negative = value < 0;
  const unsigned __int128 magnitude =
      negative ? ~static_cast<unsigned __int128>(value) + 1 : static_cast<unsigned __int128>(value);
  char buf[48];
  return scaledDigits(negative, {buf, static_cast<size_t>(putDecimal128(buf, magnitude) - buf)},
                      exponent);
}

int64_t signedInteger(const uint8_t *bytes, int count, bool msbFirst) {
  if (count <= 0)
    return 0;
  if (count > 8)
    count = 8;
  uint64_t u = 0;
  for (int i = count - 1; i >= 0; --i)
    u = u << 8 | lsbAt(bytes, count, i, msbFirst);
  if (count < 8 && (u >> (8 * count - 1) & 1))
    u |= ~uint64_t{0} << (8 * count);
  return static_cast<int64_t>(u);
}

long double realValue(const uint8_t *bytes, int count, bool msbFirst) {
  uint8_t b[10] = {};
  if (count > 10)
    count = 10;
  for (int i = 0; i < count; ++i)
    b[i] = lsbAt(bytes, count, i, msbFirst);
  switch (count) {
  case 4: {
    uint32_t u = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                 static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
  }
  case 6: {
    // Exponent biased by 129 in byte 0 (0: the value 0), a 39-bit fraction in
    // bytes 1..5 and the sign in bit 7 of byte 5.
    if (b[0] == 0)
      return 0;
    uint64_t f = 0;
    for (int i = 5; i >= 1; --i)
      f = f << 8 | b[i];
    f &= (uint64_t{1} << 39) - 1;
    long double v = std::ldexp(1.0L + std::ldexp(static_cast<long double>(f), -39), b[0] - 129);
    return (b[5] & 0x80) ? -v : v;
  }
  case 8: {
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i)
      u = u << 8 | b[i];
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
  }
  case 10: {
    // 64-bit mantissa with its leading bit, 15-bit exponent biased by 16383.
    uint64_t mant = 0;
    for (int i = 7; i >= 0; --i)
      mant = mant << 8 | b[i];
    const int e = b[8] | (b[9] & 0x7F) << 8;
    const bool neg = b[9] & 0x80;
    long double v;
    if (e == 0x7FFF) {
      if ((mant & ~(uint64_t{1} << 63)) == 0)
        v = HUGE_VALL;
      else
        return std::nanl("");
    } else {
      v = std::ldexp(static_cast<long double>(mant), (e == 0 ? 1 : e) - 16383 - 63);
    }
    return neg ? -v : v;
  }
  default:
    return 0;
  }
}

void assignBcdText(RecordText &text, const uint8_t *bytes, int count, bool msbFirst, BcdSign sign,
                   int exponent, RecordText &unitText) {
  // Plain decimal digits: the sign text, the digits and the point at once.
  if (count > 0 && count <= kFastExponent / 2 && fastExponent(exponent)) {
    char digits[kFastExponent];
    char *d = digits;
    unsigned letters = 0;
    for (int i = count - 1; i >= 0; --i) {
      const uint8_t b = lsbAt(bytes, count, i, msbFirst);
      letters |= (b >> 4) + 6u; // above 15 for A..F
      letters |= (b & 0x0Fu) + 6u;
      *d++ = static_cast<char>('0' + (b >> 4));
      *d++ = static_cast<char>('0' + (b & 0x0F));
    }
    if (letters < 16) {
      // At most 1 + 2 * kFastExponent characters, composed in place.
      char *const out = text.buffer();
      char *p = out;
      *p++ = sign == BcdSign::negative ? '-' : ' ';
      const auto n = static_cast<size_t>(d - digits);
      if (exponent >= 0) {
        std::memcpy(p, digits, n);
        p += n;
        for (int i = 0; i < exponent; ++i)
          *p++ = '0';
      } else {
        p = putPoint(p, digits, n, static_cast<size_t>(-exponent));
      }
      text.setSize(static_cast<size_t>(p - out));
      return;
    }
  }
  bool clearUnit = false;
  text = bcdTextOf(bcdDigits(bytes, count, msbFirst), sign, exponent, clearUnit);
  if (clearUnit)
    unitText.clear();
}

std::string byteToBinary(uint8_t value) {
  std::string out(8, '0');
  for (int i = 0; i < 8; ++i)
    if (value & (0x80 >> i))
      out[static_cast<size_t>(i)] = '1';
  return out;
}

int testBit(uint8_t value, int bit) { return bit >= 0 && bit < 8 ? (value >> bit) & 1 : 0; }

uint8_t setBit8(uint8_t value, int bit, int bitValue) {
  if (bit < 0 || bit >= 8)
    return value;
  const auto mask = static_cast<uint8_t>(1u << bit);
  return static_cast<uint8_t>((bitValue & 1) ? value | mask : value & ~mask);
}

uint16_t setBit16(uint16_t value, int bit, int bitValue) {
  if (bit < 0 || bit >= 16)
    return value;
  const auto mask = static_cast<uint16_t>(1u << bit);
  return static_cast<uint16_t>((bitValue & 1) ? value | mask : value & ~mask);
}

} // namespace mbus
