// The data record model of the variable data structure (EN 13757-3): one
// decoded record as the readout screens show it, the state of a record while
// the parser, the description tables and the value conversions fill it, and
// the codings of the DIF's function and data fields and of the LVAR byte.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/telegram.h"
#include "decode/block_copy.h"

namespace mbus {

// Texts of this program are code page 437 strings of at most 255 characters.
inline constexpr size_t kMaxText = 255;

// A text of a record, held inside the record: at most kMaxText characters.
// Whatever would make it longer is cut at kMaxText, so a record's texts never
// grow beyond what its lines have room for, and filling a record allocates
// nothing.
class RecordText {
public:
  static constexpr size_t kCapacity = kMaxText;

  RecordText() = default;

  RecordText &operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  RecordText &operator+=(std::string_view text) {
    append(text);
    return *this;
  }
  RecordText &operator+=(char c) {
    push_back(c);
    return *this;
  }

  void assign(std::string_view text) {
    const size_t n = text.size() < kCapacity ? text.size() : kCapacity;
    copyShortText(data_.data(), text.data(), n);
    size_ = static_cast<uint8_t>(n);
  }
  template <size_t N> void assign(const BlockText<N> &t) {
    copyBlock<N>(data_, t.text.data());
    size_ = t.length;
  }
  void assign(size_t count, char c) {
    size_ = static_cast<uint8_t>(count < kCapacity ? count : kCapacity);
    std::memset(data_.data(), c, size_);
  }
  void append(std::string_view text) {
    const size_t room = kCapacity - size_;
    const size_t n = text.size() < room ? text.size() : room;
    copyShortText(data_.data() + size_, text.data(), n);
    size_ = static_cast<uint8_t>(size_ + n);
  }
  void push_back(char c) {
    if (size_ < kCapacity)
      data_[size_++] = c;
  }
  // Puts text in front, cutting the end at kMaxText.
  void prepend(std::string_view text) {
    const size_t n = text.size() < kCapacity ? text.size() : kCapacity;
    const size_t kept = size_ + n <= kCapacity ? size_ : kCapacity - n;
    std::memmove(data_.data() + n, data_.data(), kept);
    std::memcpy(data_.data(), text.data(), n);
    size_ = static_cast<uint8_t>(n + kept);
  }
  void clear() { size_ = 0; }
  // For writers that compose a text in place: they put at most kCapacity
  // bytes at buffer() and then set the size.
  char *buffer() { return data_.data(); }
  void setSize(size_t n) { size_ = static_cast<uint8_t>(n < kCapacity ? n : kCapacity); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char *data() const { return data_.data(); }
  // The whole storage, for appendTextBlock.
  const std::array<char, kCapacity> &storage() const { return data_; }
  std::string_view view() const { return {data_.data(), size_}; }
  operator std::string_view() const { return view(); } // NOLINT: used like a string
  std::string str() const { return std::string(view()); }

  friend bool operator==(const RecordText &a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const RecordText &a, const RecordText &b) { return a.view() == b.view(); }

private:
  // The text is the first size_ bytes; the rest is left as it is, so that a
  // record starts without clearing a kilobyte of texts. A block copy
  // (assigning a BlockText, appendTextBlock) moves bytes past size_ as well,
  // but never as text.
  std::array<char, kCapacity> data_;
  uint8_t size_ = 0;
};

// How the data bytes of a record are read.
enum class ValueKind : uint8_t { number, date, dateTime, hex, errorCode, manufacturer };

// Where a record stands in the answer and how its data was read, for writers
// that compute with the value instead of showing its text (the JSON readout).
// Positions are 1-based positions in the answer telegram.
struct RecordSource {
  uint16_t start = 0;     // the DIF
  uint16_t dataStart = 0; // the first data byte (the LVAR byte for data field 0Dh)
  uint16_t end = 0;       // the position after the record
  uint8_t dataField = 0;  // DIF bits 0-3
  ValueKind kind = ValueKind::number;
  int8_t exponent = 0; // the decimal exponent applied to the value in unitText
};

struct DataRecord {
  uint16_t storageNumber = 0; // 0..8191
  uint16_t tariff = 0;        // 0..63
  uint16_t subunit = 0;       // 0..7, shown as "Unit"
  RecordText functionText;
  RecordText quantityText;
  RecordText valueText;
  RecordText unitText;
  bool allStorage = false;
  bool allTariffs = false;
  bool allSubunits = false;
  RecordSource source;
};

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
  // The position of an LVAR that gives no length (a reserved code), 0 when
  // none was met: nothing tells where the record ends, so the walk stops.
  int reservedLvarAt = 0;

  uint8_t at(int pos) const { return rx ? rx->at(pos) : 0; }
};

// Function field, DIF bits 4-5.
inline constexpr std::array<BlockText<8>, 4> kFunctionTexts = {
    {{"instant."}, {"maximum"}, {"minimum"}, {"error"}}};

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

// Number of data bytes that an LVAR announces; a reserved LVAR announces
// none that can be trusted (see RecordContext::reservedLvarAt).
constexpr int lvarDataBytes(uint8_t lvar) {
  const LvarRow &r = lvarRow(lvar);
  return r.kind == LvarKind::reserved ? 0 : lvar - r.base;
}

// Bytes of manufacturer data that follow a manufacturer-specific VIF or VIFE
// at dataStart, and where they begin: for data field 0Dh the LVAR byte at
// dataStart gives the count and the bytes start one position later. A
// reserved LVAR gives no count: it is noted in ctx.reservedLvarAt.
struct ManufacturerData {
  int start;
  int count;
  int end; // position after the data (and after the LVAR byte)
};
ManufacturerData manufacturerDataAt(RecordContext &ctx, int dataStart);

// Appends count bytes from position start, two upper-case hexadecimal digits
// each, to the record's valueText. Moves no position.
void dumpManufacturerData(RecordContext &ctx, int start, int count);

} // namespace mbus
