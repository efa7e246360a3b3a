/*
 * Turns the header bytes of an answer into display texts and decodes the two counters of the fixed
 * data structure. The CI-field at position 7 selects the layout, and with it the position and byte
 * order of a field. Positions count from 1. The text functions test with userDataReach that a
 * field lies inside the user data before reading it, while fixedCounterBytes leaves that test to
 * its caller. For a counter, fixedCounterText combines the unit table, the byte order and the
 * rounding.
 */
#include "decode/header_fields.h"

#include <cstdio>

#include "common/hex.h"

namespace mbus {

namespace {

uint8_t ciField(const Telegram &rx) { return rx.at(7); }
bool variableHeader(const Telegram &rx) { return ciField(rx) == 0x72 || ciField(rx) == 0x76; }
bool fixedStructure(const Telegram &rx) { return ciField(rx) == 0x73 || ciField(rx) == 0x77; }
// The short header (CI-field 7Ah) holds access number, status and the
// configuration word; identification, manufacturer, version and medium are
// those of the link layer and absent here.
bool shortHeader(const Telegram &rx) { return ciField(rx) == 0x7A; }

// Two bits from each byte give 0..15, so the result indexes kFixedMedia without a range check: 80h
// at 15 and C0h at 14 give 2 * 4 + 3 = 11, "Heat".
int fixedMediumCode(const Telegram &rx) { return (rx.at(15) >> 6) * 4 + (rx.at(14) >> 6); }

// value / divisor with exactly two decimals, rounded half away from zero,
// right-aligned in 12 characters.
std::string twoDecimals(int64_t value, uint16_t divisor) {
  const bool negative = value < 0;
  const uint64_t m = negative ? static_cast<uint64_t>(-value) : static_cast<uint64_t>(value);
  // Adding half the divisor to the magnitude rounds in integers: 12345 / 1000 gives 1235
  // hundredths, "12.35". The divisor must not be 0.
  const uint64_t hundredths = (m * 100 + divisor / 2) / divisor;
  char buf[32];
  // The sign depends on the rounded result, so -4 / 1000 shows as "0.00" without a minus.
  std::snprintf(buf, sizeof buf, "%s%llu.%02llu", negative && hundredths ? "-" : "",
                static_cast<unsigned long long>(hundredths / 100),
                static_cast<unsigned long long>(hundredths % 100));
  char out[40];
  std::snprintf(out, sizeof out, "%12s", buf);
  return out;
}

} // namespace

FixedUnit fixedUnit(uint8_t code) {
  // The rows cover 00h..FFh without gaps, so a row is always found. Code 04h is the second of
  // 03h..05h and gets "kWh" with divisor 10.
  for (const auto &r : kFixedUnits)
    if (code >= r.first && code <= r.last)
      return {r.text, r.divisors[static_cast<size_t>(code - r.first)]};
  return {"", 1};
}

std::string idNumberText(const Telegram &rx) {
  if (shortHeader(rx) || !userDataReach(rx, 11))
    return "--------";
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char buf[8];
  // Tests the CI-field alone; msbFirst would also count 73h with medium codes 0Ah..0Eh.
  const bool msb = ciField(rx) == 0x76 || ciField(rx) == 0x77;
  for (int i = 0; i < 4; ++i) {
    const uint8_t b = rx.at(msb ? 8 + i : 11 - i);
    buf[2 * i] = kDigits[b >> 4];
    buf[2 * i + 1] = kDigits[b & 0x0F];
  }
  return std::string(buf, sizeof buf);
}

std::string manufacturerText(const Telegram &rx) {
  // Comes before the length test, so the fixed structure gives blanks even when the answer is
  // short.
  if (fixedStructure(rx))
    return "   ";
  if (shortHeader(rx) || !userDataReach(rx, 13))
    return "--- ";
  // 0443h splits into 1, 2 and 3, "ABC"; a group of 0 becomes '@', which is no letter, and leads
  // to the hex form.
  const unsigned w = msbFirst(rx) ? 256u * rx.at(12) + rx.at(13) : 256u * rx.at(13) + rx.at(12);
  // EN 13757-3: three letters of 5 bits each, 'A' = 1. Bit 15 is not masked
  // off, so a set bit 15 leaves the letters and shows the word in hex.
  const unsigned c1 = (w >> 10) + 0x40, c2 = ((w >> 5) & 31) + 0x40, c3 = (w & 31) + 0x40;
  auto letter = [](unsigned c) { return c >= 'A' && c <= 'Z'; };
  if (letter(c1) && letter(c2) && letter(c3))
    return {static_cast<char>(c1), static_cast<char>(c2), static_cast<char>(c3), ' '};
  return byteToHex(static_cast<uint8_t>(w >> 8)) + byteToHex(static_cast<uint8_t>(w));
}

std::string versionText(const Telegram &rx) {
  // Empty rather than "-": these layouts have no version to be missing.
  if (!variableHeader(rx))
    return std::string();
  return userDataReach(rx, 14) ? std::to_string(rx.at(14)) : "-";
}

std::string_view mediumText(const Telegram &rx) {
  if (shortHeader(rx) || !userDataReach(rx, 15))
    return "-";
  if (variableHeader(rx)) {
    const uint8_t m = rx.at(15);
    return m < kVariableMedia.size() ? kVariableMedia[m] : "Reserved";
  }
  return kFixedMedia[static_cast<size_t>(fixedMediumCode(rx))];
}

std::string accessNumberText(const Telegram &rx) {
  const int at = variableHeader(rx) ? 16 : shortHeader(rx) ? 8 : 12;
  return userDataReach(rx, at) ? std::to_string(rx.at(at)) : "-";
}

std::string statusText(const Telegram &rx) {
  const int at = variableHeader(rx) ? 17 : shortHeader(rx) ? 9 : 13;
  return userDataReach(rx, at) ? byteToHex(rx.at(at)) : "-";
}

std::array<uint8_t, 4> fixedCounterBytes(const Telegram &rx, int k) {
  const bool msb = msbFirst(rx);
  // Counter 1 occupies positions 16..19, counter 2 positions 20..23.
  const int first = 12 + 4 * k;
  std::array<uint8_t, 4> b{};
  for (int i = 0; i < 4; ++i)
    b[static_cast<size_t>(i)] = rx.at(msb ? first + i : first + 3 - i);
  return b;
}

int32_t fixedCounterBinary(const std::array<uint8_t, 4> &b) {
  // The shifts run unsigned because a first byte of 80h or more would not fit a signed int;
  // FFFFFFFFh becomes -1.
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 24 |
                              static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
                              b[3]);
}

bool fixedCounterText(const Telegram &rx, int k, std::string &valueText, std::string &unitText) {
  if (k != 1 && k != 2)
    return false;
  if (!userDataReach(rx, 15 + 4 * k)) {
    valueText = "-";
    unitText.clear();
    return true;
  }
  // The upper two bits belong to the medium code and are masked off.
  const uint8_t u = rx.at(13 + k) & 0x3F;
  FixedUnit unit = fixedUnit(u);
  // Code 3Eh names no unit of its own here, so text and divisor both come from counter 1's code at
  // position 14.
  if (k == 2 && u == 0x3E) {
    // Counter 2 as a historic value of counter 1.
    unit = fixedUnit(rx.at(14) & 0x3F);
    unitText.assign(unit.text);
    unitText += " Hist";
  } else {
    unitText.assign(unit.text);
  }
  const std::array<uint8_t, 4> b = fixedCounterBytes(rx, k);
  // Bit 0 of the status byte selects a binary counter; clear means BCD.
  if (rx.at(13) & 0x01) {
    const int32_t v = fixedCounterBinary(b);
    valueText = twoDecimals(v, unit.divisor);
    return true;
  }
  int64_t v = 0;
  for (uint8_t x : b) {
    if ((x >> 4) > 9 || (x & 0x0F) > 9) {
      // The unit text is already set and stays beside this message.
      valueText = "ung\x81ltig";
      return true;
    }
    // Each byte adds two decimal digits: 00 01 23 45 gives 12345, "123.45" with divisor 100.
    v = v * 100 + (x >> 4) * 10 + (x & 0x0F);
  }
  valueText = twoDecimals(v, unit.divisor);
  return true;
}

} // namespace mbus
