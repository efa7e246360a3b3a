// The data record model of the variable data structure (EN 13757-3): one
// decoded record as the readout screens show it, the state of a record while
// the parser, the description tables and the value conversions fill it, and
// the codings of the DIF's function and data fields and of the LVAR byte.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/telegram.h"

namespace mbus {

// Texts of this program are code page 437 strings of at most 255 characters.
inline constexpr size_t kMaxText = 255;

// Appends text, cutting at kMaxText characters.
inline void appendText(std::string &to, std::string_view text) {
  if (to.size() < kMaxText)
    to.append(text.substr(0, kMaxText - to.size()));
}

struct DataRecord {
  uint16_t storageNumber = 0; // 0..8191
  uint16_t tariff = 0;        // 0..63
  uint16_t subunit = 0;       // 0..7, shown as "Unit"
  std::string functionText;
  std::string quantityText;
  std::string valueText;
  std::string unitText;
  bool allStorage = false;
  bool allTariffs = false;
  bool allSubunits = false;
};

// How the data bytes of a record are read.
enum class ValueKind : uint8_t { number, date, dateTime, hex, errorCode, manufacturer };

// The state of one record while it is decoded. Positions are 1-based
// positions in the answer telegram; they may point past its end, where every
// byte reads as 0.
struct RecordContext {
  explicit RecordContext(DataRecord &r) : record(r) {}

  const Telegram *rx = nullptr;
  // CurrencyUnit of the settings, used unchanged (leading blank included).
  std::string_view currencyUnit = " DM";
  bool msbFirst = false;

  DataRecord &record;   // the caller's record, filled in place
  int position = 0;     // the record's DIF; moved past the data by the data dump
  int headerLength = 1; // DIF and DIFEs, 1..4
  int vifLength = 0;    // bytes of the VIF chain read so far
  uint8_t chainByte = 0;
  uint8_t dataField = 0;
  int dataStart = 0;
  int exponent = 0; // decimal exponent still to apply to the value
  ValueKind valueKind = ValueKind::number;
  // Set while the chain of a manufacturer-specific VIF (7Fh/FFh) is read: a
  // manufacturer-specific VIFE inside it leaves the data to the VIF.
  bool manufacturerVif = false;

  uint8_t at(int pos) const { return rx ? rx->at(pos) : 0; }
};

// Function field, DIF bits 4-5.
inline constexpr std::array<std::string_view, 4> kFunctionTexts = {"instant.", "maximum", "minimum",
                                                                   "error"};

// Data field codes, DIF bits 0-3 (EN 13757-3 table 4): the bytes that follow
// in an ordinary record and when dumped as manufacturer data. For 0Dh the
// count comes from the LVAR byte.
struct DataFieldRow {
  uint8_t code;
  std::string_view coding;
  uint8_t bytes;
  uint8_t manufacturerBytes;
};

inline constexpr std::array<DataFieldRow, 16> kDataFields = {{
    {0x0, "no data", 0, 0},
    {0x1, "8-bit signed integer", 1, 1},
    {0x2, "16-bit signed integer", 2, 2},
    {0x3, "24-bit signed integer", 3, 3},
    {0x4, "32-bit signed integer", 4, 4},
    {0x5, "32-bit real", 4, 4},
    {0x6, "48-bit signed integer", 6, 6},
    {0x7, "64-bit signed integer", 8, 8},
    {0x8, "selection for readout", 0, 0},
    {0x9, "2-digit BCD", 1, 1},
    {0xA, "4-digit BCD", 2, 2},
    {0xB, "6-digit BCD", 3, 3},
    {0xC, "8-digit BCD", 4, 4},
    {0xD, "variable length", 1, 0},
    {0xE, "12-digit BCD", 6, 6},
    {0xF, "special", 8, 0},
}};

static_assert([] {
  for (size_t i = 0; i < kDataFields.size(); ++i)
    if (kDataFields[i].code != i)
      return false;
  return true;
}());

// LVAR, the length byte of variable-length data (EN 13757-3 table 5).
enum class LvarKind : uint8_t { ascii, positiveBcd, negativeBcd, binary, real, reserved };

struct LvarRow {
  uint8_t first, last;
  LvarKind kind;
  uint8_t base; // data bytes = LVAR - base; reserved rows have no data
};

inline constexpr std::array<LvarRow, 6> kLvarRows = {{
    {0x00, 0xBF, LvarKind::ascii, 0x00},
    {0xC0, 0xCF, LvarKind::positiveBcd, 0xC0},
    {0xD0, 0xDF, LvarKind::negativeBcd, 0xD0},
    {0xE0, 0xEF, LvarKind::binary, 0xE0},
    {0xF0, 0xFA, LvarKind::real, 0xF0},
    {0xFB, 0xFF, LvarKind::reserved, 0xFF},
}};

static_assert([] {
  int next = 0;
  for (const auto &r : kLvarRows) {
    if (r.first != next || r.last < r.first)
      return false;
    next = r.last + 1;
  }
  return next == 256;
}());

constexpr const LvarRow &lvarRow(uint8_t lvar) {
  for (const auto &r : kLvarRows)
    if (lvar >= r.first && lvar <= r.last)
      return r;
  return kLvarRows.back();
}

// Number of data bytes that an LVAR announces.
constexpr int lvarDataBytes(uint8_t lvar) {
  const LvarRow &r = lvarRow(lvar);
  return r.kind == LvarKind::reserved ? 0 : lvar - r.base;
}

// Bytes of manufacturer data that follow a manufacturer-specific VIF or VIFE
// at dataStart, and where they begin: for data field 0Dh the LVAR byte at
// dataStart gives the count and the bytes start one position later.
struct ManufacturerData {
  int start;
  int count;
  int end; // position after the data (and after the LVAR byte)
};
ManufacturerData manufacturerDataAt(const RecordContext &ctx, int dataStart);

// Appends count bytes from position start, two upper-case hexadecimal digits
// each, to the record's valueText. Moves no position.
void dumpManufacturerData(RecordContext &ctx, int start, int count);

} // namespace mbus
