// The fixed part of an RSP_UD answer (EN 13757-3): the 12-byte header in
// front of the variable data structure (CI-field 72h/76h) or the 16-byte
// fixed data structure (CI-field 73h/77h) with its two counters, or the short
// header (7Ah: access number, status, configuration word; the other fields
// show as absent), turned into
// the short texts of the readout screens. Nothing here checks the telegram's
// length: callers use these texts for an answer classified as RSP_UD without
// frame errors (positions outside the buffer read as 0 all the same).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/telegram.h"

namespace mbus {

// Variable data structure, medium byte (EN 13757-3 table 3); 26 and above
// give "Reserved".
inline constexpr std::array<std::string_view, 26> kVariableMedia = {"Other",
                                                                    "Oil",
                                                                    "Electric.",
                                                                    "Gas",
                                                                    "Heat(out)",
                                                                    "Steam",
                                                                    "Hot Water",
                                                                    "Water",
                                                                    "H.C.A.",
                                                                    "compr.Air",
                                                                    "Cooling load(out)",
                                                                    "Cooling load(in)",
                                                                    "Heat(in)",
                                                                    "Heat/Cooling load meter",
                                                                    "Bus/System",
                                                                    "unknown",
                                                                    "reserved",
                                                                    "reserved",
                                                                    "reserved",
                                                                    "reserved",
                                                                    "reserved",
                                                                    "reserved",
                                                                    "Cold Water",
                                                                    "Dual Water",
                                                                    "Pressure",
                                                                    "A/D Converter"};

// Fixed data structure, 4-bit medium code; 0Ah..0Eh are the variants sent
// most significant byte first.
inline constexpr std::array<std::string_view, 16> kFixedMedia = {
    "Other",  "Oil",      "Electric.", "Gas",  "Heat",      "Steam", "Hot Water", "Water",
    "H.C.A.", "reserved", "Gas",       "Heat", "Hot Water", "Water", "H.C.A.",    "reserved"};

// Fixed data structure, 6-bit unit code of a counter (EN 1434-3 fixed
// structure): the unit text and the divisor that brings the counter to it, for
// each code of a range in order.
struct FixedUnitRow {
  uint8_t first, last;
  std::string_view text;
  std::array<uint16_t, 5> divisors;
};

inline constexpr std::array<FixedUnitRow, 32> kFixedUnits = {{
    {0x00, 0x00, "hms", {1}},
    {0x01, 0x01, "DMY", {1}},
    {0x02, 0x02, "Wh", {1}},
    {0x03, 0x05, "kWh", {100, 10, 1}},
    {0x06, 0x08, "MWh", {100, 10, 1}},
    {0x09, 0x0A, "GWh", {100, 10}},
    {0x0B, 0x0B, "kJ", {1}},
    {0x0C, 0x0E, "MJ", {100, 10, 1}},
    {0x0F, 0x11, "GJ", {100, 10, 1}},
    {0x12, 0x13, "TJ", {100, 10}},
    {0x14, 0x14, "W", {1}},
    {0x15, 0x17, "kW", {100, 10, 1}},
    {0x18, 0x1A, "MW", {100, 10, 1}},
    {0x1B, 0x1C, "GW", {100, 10}},
    {0x1D, 0x1D, "kJ/h", {1}},
    {0x1E, 0x20, "MJ/h", {100, 10, 1}},
    {0x21, 0x23, "GJ/h", {100, 10, 1}},
    {0x24, 0x25, "TJ/h", {100, 10}},
    {0x26, 0x26, "ml", {1}},
    {0x27, 0x28, " l", {100, 10}},
    {0x29, 0x29, "l", {1}},
    {0x2A, 0x2C, "m^3", {100, 10, 1}},
    {0x2D, 0x2E, "k(m^3)", {100, 10}},
    {0x2F, 0x2F, "ml/h", {1}},
    {0x30, 0x32, "l/h", {100, 10, 1}},
    {0x33, 0x35, "m^3/h", {100, 10, 1}},
    {0x36, 0x37, "k(m^3/h", {100, 10}},
    {0x38,
     0x38,
     "\xF8"
     "C",
     {1000}},
    {0x39, 0x39, "HCA", {1}},
    {0x3A, 0x3E, "res.", {1, 1, 1, 1, 1}},
    {0x3F, 0x3F, "none", {1}},
    {0x40, 0xFF, "", {1}}, // not a 6-bit code; never selected
}};

static_assert([] {
  int next = 0;
  for (const auto &r : kFixedUnits) {
    if (r.first != next || r.last < r.first)
      return false;
    if (r.first < 0x40) {
      if (r.last - r.first >= 5)
        return false;
      for (int i = 0; i <= r.last - r.first; ++i)
        if (r.divisors[static_cast<size_t>(i)] == 0)
          return false;
    }
    next = r.last + 1;
  }
  return next == 256;
}());

struct FixedUnit {
  std::string_view text;
  uint16_t divisor;
};
FixedUnit fixedUnit(uint8_t code);

// Byte order of the answer's multi-byte fields: most significant byte first
// for CI-field 76h/77h, and for 73h with a fixed medium code 0Ah..0Eh.
inline bool msbFirst(const Telegram &rx) {
  const uint8_t ci = rx.at(7);
  if (ci == 0x76 || ci == 0x77)
    return true;
  if (ci == 0x73) {
    // The fixed medium code: bits 6-7 of bytes 15 and 14.
    const int m = (rx.at(15) >> 6) * 4 + (rx.at(14) >> 6);
    return m >= 0x0A && m <= 0x0E;
  }
  return false;
}

// Whether the user data of a long frame (positions 8 to L + 4) reach
// position last. A header field beyond them is absent: a short answer such
// as a CI 70h error report carries none of the header, and what follows its
// user data is the checksum and stop byte, no identification.
inline bool userDataReach(const Telegram &rx, int last) { return last <= rx.at(2) + 4; }

// The header texts; an absent field shows as dashes ("--------" for the
// identification number, "--- " for the manufacturer, "-" for the others).
std::string idNumberText(const Telegram &rx);
// Three letters and a blank, four hexadecimal digits, or three blanks for
// the fixed data structure.
std::string manufacturerText(const Telegram &rx);
std::string versionText(const Telegram &rx);
std::string_view mediumText(const Telegram &rx);
std::string accessNumberText(const Telegram &rx);
std::string statusText(const Telegram &rx);

// Counter k (1 or 2) of the fixed data structure: the value right-aligned in
// 12 characters with 2 decimals (or "ungültig" for a BCD counter with a digit
// A..F) and its unit. Any other k returns false and leaves both texts alone.
bool fixedCounterText(const Telegram &rx, int k, std::string &valueText, std::string &unitText);

// The four bytes of counter k (1 or 2), most significant first whatever the
// answer's byte order, and the same bytes as a signed binary counter.
std::array<uint8_t, 4> fixedCounterBytes(const Telegram &rx, int k);
int32_t fixedCounterBinary(const std::array<uint8_t, 4> &b);

} // namespace mbus
