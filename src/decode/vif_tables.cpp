/*
 * Turns the VIF and VIFE codes of an M-Bus record into a quantity text, a unit text, a decimal
 * exponent for the value and the kind of value to show. Tables of code ranges hold the texts and a
 * rule; compile-time arrays of 128 entries map a code to its row or finished unit.
 * describePrimaryVif, describeFdExtension and describeFbExtension reset the description in
 * RecordContext and fill it. describeCombinableVife edits what they left, so it runs after one of
 * them and in chain order: texts are appended and exponents summed. Two of its rules read further
 * chain bytes and advance the context themselves.
 */
#include "decode/vif_tables.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "common/hex.h"

namespace mbus {

namespace {

// Indexed by the low two bits of a code. This works because the code ranges using it lie in blocks
// aligned to four: 24h gives seconds, 27h gives days.
constexpr std::array<BlockText<16>, 4> kTimeUnits = {
    {{" seconds"}, {" minutes"}, {" hours"}, {" days"}}};
// The same two-bit indexing for long durations: 68h gives hours, 6Bh gives years.
constexpr std::array<BlockText<16>, 4> kLongTimeUnits = {
    {{" hours"}, {" days"}, {" months"}, {" years"}}};

// Rows cover the codes 00h..7Fh in order without gaps; the index maps a code
// to its row.
template <typename Row, size_t N> constexpr bool coversAllCodes(const std::array<Row, N> &rows) {
  // An int, so that the step past 7Fh reaches 128 and the final comparison holds only if the last
  // row ends exactly there.
  int next = 0;
  for (const auto &r : rows) {
    // The first test catches gaps, overlaps and rows out of order. The second catches a row that
    // ends before it starts, which would cover no code yet could still leave the sequence looking
    // complete.
    if (r.first != next || r.last < r.first)
      return false;
    next = r.last + 1;
  }
  return next == 128;
}

// Expands the ranges so that a lookup is one array access instead of a search. It relies on
// coversAllCodes: a code without a row would silently stay at 0 and be described by the first row.
// Complete coverage also limits a table to 128 rows, so a row number fits into uint8_t.
template <typename Row, size_t N>
constexpr std::array<uint8_t, 128> rowIndex(const std::array<Row, N> &rows) {
  std::array<uint8_t, 128> index{};
  for (size_t i = 0; i < N; ++i)
    for (int c = rows[i].first; c <= rows[i].last; ++c)
      index[static_cast<size_t>(c)] = static_cast<uint8_t>(i);
  return index;
}

// Groups of three exponents: -14..-12 -> " p", ..., 7..9 -> " G".
constexpr SiPrefix prefixFor(int e) {
  // The two clamps keep the group below within the eight prefixes. An exponent outside -14..9 is
  // treated as the nearest end of that range.
  if (e < -14)
    e = -14;
  if (e > 9)
    e = 9;
  constexpr std::array<std::string_view, 8> kPrefixes = {" p", " n", " \xE6", " m",
                                                         " ",  " k", " M",    " G"};
  // The order is the group number, and the blank belongs to the prefix: it separates the number
  // from the unit, so base units are written without one.
  const int group = (e + 14) / 3;
  // The remainder is -2..0, so the shown number gets at most two decimals from it. For e = 1 the
  // group is 5, " k", whose power is 3, and -2 remains: 10^1 is 10^-2 k. For e = -3 the group is
  // 3, " m", and 0 remains.
  return {kPrefixes[static_cast<size_t>(group)], e - (group * 3 - 12)};
}

// A unit text composed once: prefix and base, or the power of ten in front
// of an unscaled unit.
struct UnitText {
  // Holds the longest composed text, so a longer base unit in a table has to be checked against
  // this size.
  BlockText<32> text;
  int8_t exponent = 0; // still to apply to the value

  constexpr void add(std::string_view s) { text.add(s); }
};

// The quantity texts of a table's rows, padded to blocks.
template <size_t N, typename Row, size_t Rows>
constexpr std::array<BlockText<N>, Rows> blockQuantities(const std::array<Row, Rows> &rows) {
  // One text per row, not per code, so the result is indexed with the row number from rowIndex. N
  // has to suit the longest quantity of the table; the FDh table needs 64 for its container
  // descriptions.
  std::array<BlockText<N>, Rows> texts{};
  for (size_t i = 0; i < Rows; ++i)
    texts[i].add(rows[i].quantity);
  return texts;
}

// Splits the power of ten between the unit and the value. Primary code 04h has e = 1, which gives
// " kWh" and exponent -2, so a raw 1234 reads 12.34 kWh.
constexpr UnitText prefixedUnit(int e, std::string_view base) {
  const SiPrefix p = prefixFor(e);
  UnitText u;
  u.add(p.prefix);
  u.add(base);
  u.exponent = static_cast<int8_t>(p.remaining);
  return u;
}

// Chooses the date format by the size of the data: data field 2 is a 16-bit value, which holds a
// date of type G. Every other data field is taken as date and time.
ValueKind dateByDataField(const RecordContext &ctx) {
  return ctx.dataField == 2 ? ValueKind::date : ValueKind::dateTime;
}

// Drops what an earlier description left in the context. Rules without a unit, scale or special
// kind rely on these defaults, since they set nothing themselves. valueText is not touched here.
void startDescription(RecordContext &ctx) {
  ctx.record.unitText.clear();
  ctx.record.quantityText.clear();
  ctx.exponent = 0;
  ctx.valueKind = ValueKind::number;
}

// Primary VIF (EN 13757-3 table 10).
enum class PrimaryRule : uint8_t { si, litre, unscaled, time, plain, date, dateTime, idName };

// Rows without a scale leave mask and offset at 0, which makes their exponent 0. The milli and
// micro texts matter to the litre rule only.
struct PrimaryVifRow {
  uint8_t first, last;
  std::string_view quantity;
  PrimaryRule rule;
  std::string_view base = "";
  uint8_t mask = 0; // the exponent is (code & mask) - offset
  int8_t offset = 0;
  std::string_view milli = ""; // volume units: " m" and " \xE6" become litres
  std::string_view micro = "";
};

// Rows have to stay sorted and without gaps. Where a mask is given, the range must start at a
// multiple of mask + 1, because the masked bits are taken from the code itself and not from its
// distance to the first code.
constexpr auto kPrimaryTable = std::to_array<PrimaryVifRow>({
    {0x00, 0x07, "energy", PrimaryRule::si, "Wh", 7, 3},
    {0x08, 0x0F, "energy", PrimaryRule::si, "J", 7, 0},
    {0x10, 0x17, "volume", PrimaryRule::litre, "m^3", 7, 6, " l", " ml"},
    {0x18, 0x1F, "mass", PrimaryRule::unscaled, " Kg", 7, 3},
    {0x20, 0x23, "on time", PrimaryRule::time},
    {0x24, 0x27, "operating time", PrimaryRule::time},
    {0x28, 0x2F, "power", PrimaryRule::si, "W", 7, 3},
    {0x30, 0x37, "power", PrimaryRule::si, "J/h", 7, 0},
    {0x38, 0x3F, "volume flow", PrimaryRule::litre, "m^3/h", 7, 6, " l/h", " ml/h"},
    {0x40, 0x47, "volume flow", PrimaryRule::litre, "m^3/min", 7, 7, " l/min", " ml/min"},
    {0x48, 0x4F, "volume flow", PrimaryRule::litre, "m^3/s", 7, 9, " l/s", " ml/s"},
    {0x50, 0x57, "mass flow", PrimaryRule::unscaled, "Kg/h", 7, 3},
    {0x58, 0x5B, "flow temperature", PrimaryRule::si,
     "\xF8"
     "C",
     3, 3},
    {0x5C, 0x5F, "return temperature", PrimaryRule::si,
     "\xF8"
     "C",
     3, 3},
    {0x60, 0x63, "temperature difference", PrimaryRule::si, "K", 3, 3},
    {0x64, 0x67, "external temperature", PrimaryRule::si,
     "\xF8"
     "C",
     3, 3},
    {0x68, 0x6B, "pressure", PrimaryRule::si, "bar", 3, 3},
    {0x6C, 0x6C, "time point", PrimaryRule::date},
    {0x6D, 0x6D, "time point", PrimaryRule::dateTime},
    {0x6E, 0x6E, "HCA-Unit", PrimaryRule::plain},
    {0x6F, 0x6F, "reserved", PrimaryRule::plain},
    {0x70, 0x73, "averaging duration", PrimaryRule::time},
    {0x74, 0x77, "actuality duration", PrimaryRule::time},
    {0x78, 0x78, "fabrication #", PrimaryRule::idName},
    {0x79, 0x79, "identification #", PrimaryRule::idName},
    {0x7A, 0x7A, "bus address", PrimaryRule::idName},
    {0x7B, 0x7B, "reserved", PrimaryRule::plain},
    // Plain-text unit: the record walk reads the text itself.
    {0x7C, 0x7C, "", PrimaryRule::plain},
    {0x7D, 0x7D, "", PrimaryRule::plain},
    {0x7E, 0x7E, "any VIF", PrimaryRule::plain},
    // Manufacturer specific: the record walk shows the data itself.
    {0x7F, 0x7F, "", PrimaryRule::plain},
});
// Stops the build when an edit leaves a gap or overlap, before the index below is relied on.
static_assert(coversAllCodes(kPrimaryTable));
constexpr auto kPrimaryIndex = rowIndex(kPrimaryTable);
// Quantities are the same for a whole row and are indexed by row number; the units below differ
// from code to code and are indexed by code.
constexpr auto kPrimaryQuantities = blockQuantities<32>(kPrimaryTable);

// The unit text and remaining exponent of every primary VIF code.
constexpr std::array<UnitText, 128> kPrimaryUnits = [] {
  // Composed at compile time, so describePrimaryVif only copies the finished text. Entries without
  // a unit stay empty with exponent 0.
  std::array<UnitText, 128> units{};
  for (int code = 0; code < 128; ++code) {
    const PrimaryVifRow &row = kPrimaryTable[kPrimaryIndex[static_cast<size_t>(code)]];
    // The offset is subtracted here. Volume code 13h gives 3 - 6 = -3, that is 10^-3 m^3.
    const int e = (code & row.mask) - row.offset;
    UnitText &u = units[static_cast<size_t>(code)];
    switch (row.rule) {
    case PrimaryRule::si:
      u = prefixedUnit(e, row.base);
      break;
    case PrimaryRule::litre: {
      // A thousandth of a cubic metre is a litre and a millionth is a millilitre, so these two
      // prefixes are replaced together with the base. Code 11h has e = -5, which splits into " m"
      // and -2: the unit becomes " l", and a raw 250 reads 2.50 l.
      const SiPrefix p = prefixFor(e);
      // Compared by content, so the spelling, leading blank included, has to match the entries in
      // prefixFor.
      if (p.prefix == " m") {
        u.add(row.milli);
      } else if (p.prefix == " \xE6") {
        u.add(row.micro);
      } else {
        // Other prefixes keep the cubic metre: flow code 48h has e = -9 and becomes " nm^3/s".
        u.add(p.prefix);
        u.add(row.base);
      }
      u.exponent = static_cast<int8_t>(p.remaining);
      break;
    }
    case PrimaryRule::unscaled: {
      // The raw value is shown; the power of ten stands in the unit.
      u.add("*10^");
      if (e < 0)
        u.add("-");
      // The digits are taken from the magnitude, as the sign is already written. Mass code 18h has
      // e = -3 and yields "*10^-3 Kg". The exponent of the entry stays 0, otherwise the power
      // would be applied twice.
      const int m = e < 0 ? -e : e;
      if (m >= 10)
        u.add(std::string_view(&"0123456789"[m / 10], 1));
      // The view points at one character of a string literal, which lives for the whole program,
      // so no buffer is needed.
      u.add(std::string_view(&"0123456789"[m % 10], 1));
      u.add(row.base);
      break;
    }
    case PrimaryRule::time:
      u.add(kTimeUnits[static_cast<size_t>(code & 3)].view());
      break;
    case PrimaryRule::plain:
    case PrimaryRule::date:
    case PrimaryRule::dateTime:
    case PrimaryRule::idName:
      break;
    }
  }
  return units;
}();

// First extension table, VIF FDh (EN 13757-3:2018 table 12).
enum class FdRule : uint8_t {
  plain,
  currency,
  hex,
  unit,
  time,
  longTime,
  dateByField,
  si,
  dateTime
};

// The unit texts follow two conventions. Rows with the unit rule carry their own leading blank ("
// Bd"), as the text is used unchanged; si rows leave it out ("V"), as the prefix brings it.
struct FdRow {
  uint8_t first, last;
  std::string_view quantity;
  FdRule rule = FdRule::plain;
  std::string_view unit = "";
  int8_t offset = 0; // si: exponent (code mod 16) - offset
};

// Sorted and without gaps, like the primary table. The time, longTime and currency rules read the
// low two bits of the code, so 31h..33h start with minutes, not seconds, because 30h is a code of
// its own.
constexpr auto kFdTable = std::to_array<FdRow>({
    {0x00, 0x03, "Credit", FdRule::currency},
    {0x04, 0x07, "Debit", FdRule::currency},
    {0x08, 0x08, "access number"},
    {0x09, 0x09, "medium"},
    {0x0A, 0x0A, "manufacturer"},
    {0x0B, 0x0B, "parameter set identification"},
    {0x0C, 0x0C, "model or version"},
    {0x0D, 0x0D, "hardware version #"},
    {0x0E, 0x0E, "firmware version #"},
    {0x0F, 0x0F, "software version #"},
    {0x10, 0x10, "customer location"},
    {0x11, 0x11, "customer"},
    {0x12, 0x12, "access code user"},
    {0x13, 0x13, "access code operator"},
    {0x14, 0x14, "access code system operator"},
    {0x15, 0x15, "access code developer"},
    {0x16, 0x16, "password"},
    {0x17, 0x17, "error flags", FdRule::hex},
    {0x18, 0x18, "error mask", FdRule::hex},
    {0x19, 0x19, "security key"},
    {0x1A, 0x1A, "digital output", FdRule::hex},
    {0x1B, 0x1B, "digital input", FdRule::hex},
    {0x1C, 0x1C, "baudrate", FdRule::unit, " Bd"},
    {0x1D, 0x1D, "response delay time", FdRule::unit, " bittimes"},
    {0x1E, 0x1E, "retry"},
    {0x1F, 0x1F, "remote control (device specific)"},
    {0x20, 0x20, "first storage # for cyclic storage"},
    {0x21, 0x21, "last storage # for cyclic storage"},
    {0x22, 0x22, "size of storage block"},
    {0x23, 0x23, "descriptor for tariff and subunit"},
    {0x24, 0x27, "storage interval", FdRule::time},
    {0x28, 0x28, "storage interval", FdRule::unit, " months"},
    {0x29, 0x29, "storage interval", FdRule::unit, " years"},
    {0x2A, 0x2A, "operator specific data"},
    {0x2B, 0x2B, "time point second (0 to 59)"},
    {0x2C, 0x2F, "duration since last readout", FdRule::time},
    {0x30, 0x30, "start of tariff", FdRule::dateByField},
    {0x31, 0x33, "duration of tariff", FdRule::time},
    {0x34, 0x37, "period of tariff", FdRule::time},
    {0x38, 0x38, "period of tariff", FdRule::unit, " months"},
    {0x39, 0x39, "period of tariff", FdRule::unit, " years"},
    {0x3A, 0x3A, "dimensionless"},
    {0x3B, 0x3B, "data container for wireless M-Bus protocol"},
    {0x3C, 0x3F, "period of nominal data transmissions", FdRule::time},
    {0x40, 0x4F, "voltage", FdRule::si, "V", 9},
    {0x50, 0x5F, "current", FdRule::si, "A", 12},
    {0x60, 0x60, "reset counter"},
    {0x61, 0x61, "cumulation counter"},
    {0x62, 0x62, "control signal"},
    {0x63, 0x63, "day of week"},
    {0x64, 0x64, "week number"},
    {0x65, 0x65, "time point of date change", FdRule::dateTime},
    {0x66, 0x66, "state of parameter activation"},
    {0x67, 0x67, "special supplier information"},
    {0x68, 0x6B, "duration since last cumulation", FdRule::longTime},
    {0x6C, 0x6F, "operating time battery", FdRule::longTime},
    {0x70, 0x70, "date and time of battery change", FdRule::dateTime},
    {0x71, 0x71, "RF level", FdRule::unit, " dBm"},
    {0x72, 0x72, "daylight saving (beginning, ending, deviation)"},
    {0x73, 0x73, "listening window management"},
    {0x74, 0x74, "remaining battery life time", FdRule::unit, " days"},
    {0x75, 0x75, "number of times the meter was stopped"},
    {0x76, 0x76, "data container for manufacturer specific protocol"},
    {0x77, 0x7F, "reserved"},
});

static_assert(coversAllCodes(kFdTable));
constexpr auto kFdIndex = rowIndex(kFdTable);
constexpr auto kFdQuantities = blockQuantities<64>(kFdTable);

// Unit texts of the prefixed rows, by code.
constexpr std::array<UnitText, 128> kFdUnits = [] {
  // Only si codes are filled; the others stay empty and are not read by describeFdExtension.
  std::array<UnitText, 128> units{};
  for (int code = 0; code < 128; ++code) {
    const FdRow &row = kFdTable[kFdIndex[static_cast<size_t>(code)]];
    // Voltage 46h gives 6 - 9 = -3, so " mV" with exponent 0; 49h gives 0, so plain " V".
    if (row.rule == FdRule::si)
      units[static_cast<size_t>(code)] = prefixedUnit((code & 0x0F) - row.offset, row.unit);
  }
  return units;
}();

// Second extension table, VIF FBh (EN 13757-3:2018 table 14).
enum class FbRule : uint8_t { reserved, fixed, bit0, twoBits, si };

// Unlike the offsets of the other two tables, the exponent here is added, so a negative scale is
// written with its minus sign. Units carry a leading blank except in si rows, where the prefix
// supplies it.
struct FbRow {
  uint8_t first, last;
  std::string_view quantity;
  FbRule rule = FbRule::reserved;
  std::string_view unit = "";
  // fixed: the exponent; bit0 and twoBits: added to bit 0 or bits 0-1 of
  // the code; si: the same, giving the exponent that the prefix takes up.
  int8_t exponent = 0;
  uint8_t mask = 0; // si: the bits of the code that carry the exponent
};

// The literal is split because a hexadecimal escape takes in every hex digit that follows, and F
// is one. Written together, the letter would become part of the escape. The same holds for C
// below.
constexpr std::string_view kDegreesF = "\xF8"
                                       "F";
constexpr std::string_view kDegreesC = "\xF8"
                                       "C";

// Ranges using bit0 start at an even code, twoBits ranges at a multiple of four, and si ranges at
// a multiple of mask + 1, so the first code of each range contributes 0. Energy 00h therefore has
// exponent -1 and 01h has 0.
constexpr auto kFbTable = std::to_array<FbRow>({
    {0x00, 0x01, "energy", FbRule::bit0, " MWh", -1},
    {0x02, 0x03, "reactive energy", FbRule::bit0, " kVARh", 0},
    {0x04, 0x05, "apparent energy", FbRule::bit0, " kVAh", 0},
    {0x06, 0x07, "reserved"},
    {0x08, 0x09, "energy", FbRule::bit0, " GJ", -1},
    {0x0A, 0x0B, "reserved"},
    {0x0C, 0x0F, "energy", FbRule::twoBits, " Mcal", -1},
    {0x10, 0x11, "volume", FbRule::bit0, " m^3", 2},
    {0x12, 0x13, "reserved"},
    {0x14, 0x17, "reactive power", FbRule::si, "VAR", 0, 3},
    {0x18, 0x19, "mass", FbRule::bit0, " t", 2},
    {0x1A, 0x1B, "relative humidity", FbRule::bit0, " %", -1},
    {0x1C, 0x1F, "reserved"},
    {0x20, 0x20, "volume", FbRule::fixed, " feet^3", 0},
    {0x21, 0x21, "volume", FbRule::fixed, " feet^3", -1},
    {0x22, 0x22, "volume", FbRule::fixed, " american gallon", -1},
    {0x23, 0x23, "volume", FbRule::fixed, " american gallon", 0},
    {0x24, 0x24, "volume flow", FbRule::fixed, " american gallon/min", -3},
    {0x25, 0x25, "volume flow", FbRule::fixed, " american gallon/min", 0},
    {0x26, 0x26, "volume flow", FbRule::fixed, " american gallon/h", 0},
    {0x27, 0x27, "reserved"},
    {0x28, 0x29, "power", FbRule::bit0, " MW", -1},
    {0x2A, 0x2A, "phase U-U (volt. to volt.)", FbRule::fixed, " \xF8", -1},
    {0x2B, 0x2B, "phase U-I (volt. to current)", FbRule::fixed, " \xF8", -1},
    {0x2C, 0x2F, "frequency", FbRule::si, "Hz", -3, 3},
    {0x30, 0x31, "power", FbRule::bit0, " GJ/h", -1},
    {0x32, 0x33, "reserved"},
    {0x34, 0x37, "apparent power", FbRule::si, "VA", 0, 3},
    {0x38, 0x57, "reserved"},
    {0x58, 0x5B, "flow temperature", FbRule::si, kDegreesF, -3, 3},
    {0x5C, 0x5F, "return temperature", FbRule::si, kDegreesF, -3, 3},
    {0x60, 0x63, "temperature difference", FbRule::si, kDegreesF, -3, 3},
    {0x64, 0x67, "external temperature", FbRule::si, kDegreesF, -3, 3},
    {0x68, 0x6F, "reserved"},
    {0x70, 0x73, "temperature limit", FbRule::si, kDegreesF, -3, 3},
    {0x74, 0x77, "temperature limit", FbRule::si, kDegreesC, -3, 3},
    {0x78, 0x7F, "cumul. count max power", FbRule::si, "W", -3, 7},
});
static_assert(coversAllCodes(kFbTable));
constexpr auto kFbIndex = rowIndex(kFbTable);
constexpr auto kFbQuantities = blockQuantities<32>(kFbTable);
// The units of the rows, padded to blocks.
constexpr auto kFbRowUnits = [] {
  // Indexed by row number, unlike kFbUnits. Units of si rows are stored here too, but without
  // prefix, so they are not meant for display.
  std::array<BlockText<32>, kFbTable.size()> units{};
  for (size_t i = 0; i < kFbTable.size(); ++i)
    units[i].add(kFbTable[i].unit);
  return units;
}();

// Unit texts of the prefixed rows, by code.
constexpr std::array<UnitText, 128> kFbUnits = [] {
  std::array<UnitText, 128> units{};
  for (int code = 0; code < 128; ++code) {
    const FbRow &row = kFbTable[kFbIndex[static_cast<size_t>(code)]];
    // Reactive power 17h gives 3 + 0, so " kVAR" with exponent 0. Frequency 2Ch gives 0 - 3, so "
    // mHz".
    if (row.rule == FbRule::si)
      units[static_cast<size_t>(code)] = prefixedUnit((code & row.mask) + row.exponent, row.unit);
  }
  return units;
}();

// Combinable VIFEs (EN 13757-3:2018 table 15).
enum class VifeRule : uint8_t {
  none,
  error,
  per,            // text to the quantity, short form to the unit
  becomes,        // the quantity is replaced
  startTimepoint, // " start timepoint of " in front of the quantity
  append,
  appendClearUnit,
  limitExceedDate,
  limitDuration,
  duration,
  beginEnd,
  exponentAdd, // (code mod 8) - 6
  additive,    // (code mod 4) - 3
  exponentPlus3,
  extension, // the next VIFE is a code of the combinable extension table
  manufacturer,
};

// Rules that build their wording from the bits of the code, or only change the exponent, leave
// both texts empty.
struct VifeRow {
  uint8_t first, last;
  VifeRule rule;
  std::string_view text = "";
  std::string_view unit = "";
};

// Splitting or merging rows is safe only if the bit meanings in describeCombinableVife still fit.
// 44h and 45h, for example, are kept apart from the limit dates around them.
constexpr auto kVifeTable = std::to_array<VifeRow>({
    {0x00, 0x1F, VifeRule::error},
    {0x20, 0x20, VifeRule::per, " per second", "/sec"},
    {0x21, 0x21, VifeRule::per, " per min", "/min"},
    {0x22, 0x22, VifeRule::per, " per hour", "/hour"},
    {0x23, 0x23, VifeRule::per, " per day", "/day"},
    {0x24, 0x24, VifeRule::per, " per week", "/week"},
    {0x25, 0x25, VifeRule::per, " per month", "/month"},
    {0x26, 0x26, VifeRule::per, " per year", "/year"},
    {0x27, 0x27, VifeRule::per, " per revolution / measurement", "/rev."},
    {0x28, 0x28, VifeRule::becomes, "increment per input pulse on channel 0"},
    {0x29, 0x29, VifeRule::becomes, "increment per input pulse on channel 1"},
    {0x2A, 0x2A, VifeRule::becomes, "increment per output pulse on channel 0"},
    {0x2B, 0x2B, VifeRule::becomes, "increment per output pulse on channel 1"},
    {0x2C, 0x2C, VifeRule::per, " per liter", "/l"},
    {0x2D, 0x2D, VifeRule::per, " per m^3", "/m^3"},
    {0x2E, 0x2E, VifeRule::per, " per kg", "/kg"},
    {0x2F, 0x2F, VifeRule::per, " per kelvin", "/K"},
    {0x30, 0x30, VifeRule::per, " per kWh", "/kWh"},
    {0x31, 0x31, VifeRule::per, " per GJ", "/GJ"},
    {0x32, 0x32, VifeRule::per, " per kW", "/kW"},
    {0x33, 0x33, VifeRule::per, " per (K*l)", "/(K*l)"},
    {0x34, 0x34, VifeRule::per, " per V", "/V"},
    {0x35, 0x35, VifeRule::per, " per A", "/A"},
    {0x36, 0x36, VifeRule::per, " * sec", "*s"},
    {0x37, 0x37, VifeRule::per, " * sec/V", "*s/V"},
    {0x38, 0x38, VifeRule::per, " sec/A", "*s/A"},
    {0x39, 0x39, VifeRule::startTimepoint, " start timepoint of "},
    {0x3A, 0x3A, VifeRule::append, " uncorrected"},
    {0x3B, 0x3B, VifeRule::append, " accumulation positiv"},
    {0x3C, 0x3C, VifeRule::append, " accumulation negativ"},
    {0x3D, 0x3D, VifeRule::append, " non-metric unit system"},
    {0x3E, 0x3E, VifeRule::append, " at base conditions"},
    {0x3F, 0x3F, VifeRule::append, " OBIS declaration"},
    {0x40, 0x40, VifeRule::append, " lower limit"},
    {0x41, 0x41, VifeRule::appendClearUnit, " # of exceeds of lower limit"},
    {0x42, 0x43, VifeRule::limitExceedDate},
    {0x44, 0x45, VifeRule::none},
    {0x46, 0x47, VifeRule::limitExceedDate},
    {0x48, 0x48, VifeRule::append, " upper limit"},
    {0x49, 0x49, VifeRule::appendClearUnit, " # of exceeds of upper limit"},
    {0x4A, 0x4B, VifeRule::limitExceedDate},
    {0x4C, 0x4D, VifeRule::none},
    {0x4E, 0x4F, VifeRule::limitExceedDate},
    {0x50, 0x5F, VifeRule::limitDuration},
    {0x60, 0x67, VifeRule::duration},
    {0x68, 0x68, VifeRule::append, " during lower limit exceed"},
    {0x69, 0x69, VifeRule::append, " leakage values"},
    {0x6A, 0x6B, VifeRule::beginEnd},
    {0x6C, 0x6C, VifeRule::append, " during upper limit exceed"},
    {0x6D, 0x6D, VifeRule::append, " overflow values"},
    {0x6E, 0x6F, VifeRule::beginEnd},
    {0x70, 0x77, VifeRule::exponentAdd},
    {0x78, 0x7B, VifeRule::additive, " additive correction constant"},
    {0x7C, 0x7C, VifeRule::extension},
    {0x7D, 0x7D, VifeRule::exponentPlus3},
    {0x7E, 0x7E, VifeRule::append, " future value"},
    {0x7F, 0x7F, VifeRule::manufacturer, " manufacturer specific"},
});
static_assert(coversAllCodes(kVifeTable));
constexpr auto kVifeIndex = rowIndex(kVifeTable);

// The position is the error code, so the repeated "reserved error" entries are needed as fillers.
// The array size is fixed at 32: leaving one out would shift later codes and end in an empty text
// without a build error.
constexpr std::array<std::string_view, 32> kErrorTexts = {
    "no Error",
    "too many DIFE's",
    "storage # not implemented",
    "unit # not implemented",
    "tariff # not implemented",
    "function not implemented",
    "data class not implemented",
    "data size not implemented",
    "reserved error",
    "reserved error",
    "reserved error",
    "too many VIF's",
    "illegal VIF-Group",
    "illegal VIF-Exponent",
    "VIF/DIF mismatch",
    "unimplemented action",
    "reserved error",
    "reserved error",
    "reserved error",
    "reserved error",
    "reserved error",
    "no data available (undefined value)",
    "data overflow",
    "data underflow",
    "data error",
    "reserved error",
    "reserved error",
    "reserved error",
    "premature end of record",
    "reserved error",
    "reserved error",
    "reserved error",
};

// The extension of the combinable VIFEs, the code after VIFE FCh
// (EN 13757-3:2018 table 16): where a value was measured.
struct VifeExtensionRow {
  uint8_t first, last;
  std::string_view text; // appended to the quantity; empty: reserved
};

// Reserved ranges have rows as well, because the index has to cover every code; their empty text
// adds nothing to the quantity.
constexpr auto kVifeExtensionTable = std::to_array<VifeExtensionRow>({
    {0x00, 0x00, ""},
    {0x01, 0x01, " at phase L1"},
    {0x02, 0x02, " at phase L2"},
    {0x03, 0x03, " at phase L3"},
    {0x04, 0x04, " at neutral (N)"},
    {0x05, 0x05, " between phase L1 and L2"},
    {0x06, 0x06, " between phase L2 and L3"},
    {0x07, 0x07, " between phase L3 and L1"},
    {0x08, 0x08, " at quadrant Q1"},
    {0x09, 0x09, " at quadrant Q2"},
    {0x0A, 0x0A, " at quadrant Q3"},
    {0x0B, 0x0B, " at quadrant Q4"},
    {0x0C, 0x0C, " delta between import and export"},
    {0x0D, 0x0F, ""},
    {0x10, 0x10, " accumulation of abs value for both positive and negative contribution"},
    {0x11, 0x7F, ""},
});
static_assert(coversAllCodes(kVifeExtensionTable));
constexpr auto kVifeExtensionIndex = rowIndex(kVifeExtensionTable);

// VIFE FCh: the byte after it is a code of the extension table and counts as
// one more byte of the chain.
void extensionVife(RecordContext &ctx, uint8_t vife) {
  // The code byte exists only if this VIFE has its extension bit set and there is room below the
  // limit of 11. Otherwise the description stays as it is.
  if (!(vife & 0x80) || ctx.vifLength + 1 >= 11)
    return; // no byte follows inside the chain
  // vifLength is the offset of the byte in hand within the chain, so it is raised before the read.
  ++ctx.vifLength;
  // The code byte replaces the VIFE as the current chain byte. Its own extension bit now tells
  // whether the chain goes on.
  ctx.chainByte = ctx.at(ctx.position + ctx.headerLength + ctx.vifLength);
  const uint8_t code = ctx.chainByte & 0x7F;
  ctx.record.quantityText.append(kVifeExtensionTable[kVifeExtensionIndex[code]].text);
}

// Ends the description: the rest of the chain and the data are shown as hex, and the context is
// moved behind them. ctx.chainByte must hold this VIFE on entry, since its extension bit decides
// whether the loop runs.
void manufacturerVife(RecordContext &ctx, std::string_view text) {
  ctx.record.quantityText.append(text);
  ctx.record.unitText.clear();
  ctx.valueKind = ValueKind::manufacturer;
  ctx.record.valueText.assign(1, '$');
  // The rest of the chain is shown as data, not described.
  ++ctx.vifLength;
  // Each byte read decides about the next one. With FFh at offset 1 followed by 85h and 03h, the
  // text becomes "$8503" and vifLength ends at 4; 03h has no extension bit and stops the loop. The
  // bound of 11 ends a chain whose bytes all have the bit set.
  while ((ctx.chainByte & 0x80) && ctx.vifLength < 11) {
    ctx.chainByte = ctx.at(ctx.position + ctx.headerLength + ctx.vifLength);
    ctx.record.valueText += byteToHex(ctx.chainByte);
    ++ctx.vifLength;
  }
  // vifLength now points one past the last chain byte, so this is the first byte of data.
  ctx.dataStart = ctx.position + ctx.headerLength + ctx.vifLength;
  const ManufacturerData md = manufacturerDataAt(ctx, ctx.dataStart);
  dumpManufacturerData(ctx, md.start, md.count);
  // Set last, because the chain reads and dataStart above are counted from the old position.
  ctx.position = md.end;
}

} // namespace

SiPrefix siPrefix(int e) { return prefixFor(e); }

// The mask keeps the index within the 32 texts for any byte, so 95h gives the same text as 15h.
std::string_view vifeErrorText(uint8_t code) { return kErrorTexts[code & 0x1F]; }

// Accepts the VIF with or without its extension bit: 84h and 04h give the same description. The
// exponent stored is what remains after the prefix, and it is the starting value that later VIFEs
// add to.
void describePrimaryVif(RecordContext &ctx, uint8_t vif) {
  const uint8_t code = vif & 0x7F;
  startDescription(ctx);
  const uint8_t rowNumber = kPrimaryIndex[code];
  const PrimaryVifRow &row = kPrimaryTable[rowNumber];
  ctx.record.quantityText.assign(kPrimaryQuantities[rowNumber]);
  const UnitText &unit = kPrimaryUnits[code];
  ctx.record.unitText.assign(unit.text);
  ctx.exponent = unit.exponent;
  // Only the two time point codes change the kind; the others keep the number set by
  // startDescription.
  if (row.rule == PrimaryRule::date)
    ctx.valueKind = ValueKind::date;
  else if (row.rule == PrimaryRule::dateTime)
    ctx.valueKind = ValueKind::dateTime;
}

// Takes the code byte that follows VIF FDh; its extension bit is dropped.
void describeFdExtension(RecordContext &ctx, uint8_t code) {
  code &= 0x7F;
  startDescription(ctx);
  const FdRow &row = kFdTable[kFdIndex[code]];
  ctx.record.quantityText.assign(kFdQuantities[kFdIndex[code]]);
  switch (row.rule) {
  case FdRule::plain:
    break;
  case FdRule::currency:
    ctx.record.unitText.assign(ctx.currencyUnit);
    // The low two bits count up from thousandths: 00h gives -3 and 03h gives 0, for credit and
    // debit alike.
    ctx.exponent = (code & 3) - 3;
    break;
  case FdRule::hex:
    ctx.valueKind = ValueKind::hex;
    break;
  case FdRule::unit:
    ctx.record.unitText.assign(row.unit);
    break;
  case FdRule::time:
    ctx.record.unitText.assign(kTimeUnits[code & 3]);
    break;
  case FdRule::longTime:
    ctx.record.unitText.assign(kLongTimeUnits[code & 3]);
    break;
  case FdRule::dateByField:
    // Start of tariff may be sent as a date alone or with a time, and the code does not tell
    // which, so the data field decides.
    ctx.valueKind = dateByDataField(ctx);
    break;
  case FdRule::si:
    ctx.record.unitText.assign(kFdUnits[code].text);
    ctx.exponent = kFdUnits[code].exponent;
    break;
  case FdRule::dateTime:
    ctx.valueKind = ValueKind::dateTime;
    break;
  }
}

// Takes the code byte that follows VIF FBh; its extension bit is dropped. Rows other than si show
// a fixed unit and put the whole scale into the exponent: volume 11h gives 1 + 2 = 3 with " m^3".
void describeFbExtension(RecordContext &ctx, uint8_t code) {
  code &= 0x7F;
  startDescription(ctx);
  const uint8_t rowNumber = kFbIndex[code];
  const FbRow &row = kFbTable[rowNumber];
  ctx.record.quantityText.assign(kFbQuantities[rowNumber]);
  switch (row.rule) {
  case FbRule::reserved:
    break;
  case FbRule::fixed:
    ctx.record.unitText.assign(kFbRowUnits[rowNumber]);
    ctx.exponent = row.exponent;
    break;
  case FbRule::bit0:
    ctx.record.unitText.assign(kFbRowUnits[rowNumber]);
    ctx.exponent = (code & 1) + row.exponent;
    break;
  case FbRule::twoBits:
    ctx.record.unitText.assign(kFbRowUnits[rowNumber]);
    ctx.exponent = (code & 3) + row.exponent;
    break;
  case FbRule::si:
    ctx.record.unitText.assign(kFbUnits[code].text);
    ctx.exponent = kFbUnits[code].exponent;
    break;
  }
}

// Applies one VIFE to the description built so far and does not reset it. vife keeps its extension
// bit because the extension rule needs it to know whether a code byte follows.
void describeCombinableVife(RecordContext &ctx, uint8_t vife) {
  const uint8_t code = vife & 0x7F;
  const VifeRow &row = kVifeTable[kVifeIndex[code]];
  DataRecord &r = ctx.record;
  // Shared by the date and duration rules: bit 0 chooses begin or end, bit 2 first or last, bit 3
  // lower or upper. In the duration rules bit 0 belongs to the time unit instead.
  const bool bit0 = code & 1, bit2 = code & 4, bit3 = code & 8;
  switch (row.rule) {
  case VifeRule::none:
    break;
  // Code 00h takes this path too, so "no Error" is also written to valueText and the unit is
  // cleared. The code needs no further mask, as its row ends at 1Fh.
  case VifeRule::error:
    ctx.valueKind = ValueKind::errorCode;
    r.unitText.clear();
    r.valueText.assign(kErrorTexts[code]);
    break;
  // Both texts are extended, so "energy" in " Wh" followed by 22h becomes "energy per hour" in "
  // Wh/hour".
  case VifeRule::per:
    r.quantityText.append(row.text);
    r.unitText.append(row.unit);
    break;
  case VifeRule::becomes:
    // Unit and exponent are kept, as they still scale the increment.
    r.quantityText.assign(row.text);
    break;
  case VifeRule::startTimepoint:
    r.quantityText.prepend(row.text);
    // The value is now a point in time, so the unit of the original quantity no longer applies.
    r.unitText.clear();
    ctx.valueKind = dateByDataField(ctx);
    break;
  case VifeRule::append:
    r.quantityText.append(row.text);
    break;
  case VifeRule::appendClearUnit:
    r.quantityText.append(row.text);
    r.unitText.clear();
    break;
  // Code 47h has bits 0 and 2 set and bit 3 clear, which appends " end of last lower limit
  // exceed".
  case VifeRule::limitExceedDate:
    r.quantityText.append(bit0 ? " end" : " begin");
    r.quantityText.append(" of");
    r.quantityText.append(bit2 ? " last" : " first");
    r.quantityText.append(bit3 ? " upper" : " lower");
    r.quantityText.append(" limit exceed");
    r.unitText.clear();
    ctx.valueKind = dateByDataField(ctx);
    break;
  // Code 5Eh has bits 2 and 3 set and 2 in its low bits: " last duration of upper limit exceed",
  // counted in hours.
  case VifeRule::limitDuration:
    r.quantityText.append(bit2 ? " last" : " first");
    r.quantityText.append(" duration of ");
    r.quantityText.append(bit3 ? "upper " : "lower ");
    r.quantityText.append("limit exceed");
    ctx.valueKind = ValueKind::number;
    r.unitText.assign(kTimeUnits[code & 3]);
    break;
  case VifeRule::duration:
    // The scale so far belonged to the original quantity; the value is now a plain count of the
    // time unit.
    ctx.exponent = 0;
    r.quantityText.append(" duration of ");
    r.quantityText.append(bit2 ? "last " : "first ");
    ctx.valueKind = ValueKind::number;
    r.unitText.assign(kTimeUnits[code & 3]);
    break;
  case VifeRule::beginEnd:
    r.quantityText.append(bit0 ? " end" : " begin");
    r.quantityText.append(" of");
    r.quantityText.append(bit2 ? " last" : " first");
    r.unitText.clear();
    ctx.valueKind = dateByDataField(ctx);
    break;
  case VifeRule::exponentAdd:
    // Codes 70h..77h shift by -6..+1. The unit text is left alone, so the change shows in the
    // number: 1234 in " Wh" with exponent 0 reads 12.34 after 74h.
    ctx.exponent += (code & 7) - 6;
    break;
  case VifeRule::additive:
    r.quantityText.append(row.text);
    ctx.exponent += (code & 3) - 3;
    break;
  case VifeRule::exponentPlus3:
    ctx.exponent += 3;
    break;
  case VifeRule::extension:
    extensionVife(ctx, vife);
    break;
  case VifeRule::manufacturer:
    manufacturerVife(ctx, row.text);
    break;
  }
}

} // namespace mbus
