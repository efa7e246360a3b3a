// The numbers, units and dates of the JSON readout, computed from the bytes
// of a record: a table of records, one per row, each in its own answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/telegram.h"
#include "common/text_output.h"
#include "decode/json_readout.h"
#include "decode/readout.h"
#include "support/telegrams.h"

namespace mbus {
namespace {

using testing::variableAnswer;

// The records are copied out of the walk, and rx stays alive because jsonValue reads the telegram
// along with the record. EXPECT_FALSE only notes a failure and goes on, so the conditional is
// needed: without it an empty list would reach front(), which is undefined.
JsonValue firstValue(const std::vector<uint8_t> &recordBytes) {
  const Telegram rx = variableAnswer(recordBytes);
  std::vector<DataRecord> records;
  (void)walkRecords(rx, Config{}, [&](const DataRecord &r) { records.push_back(r); });
  EXPECT_FALSE(records.empty());
  return records.empty() ? JsonValue{} : jsonValue(rx, records.front());
}

// The bytes of a 32-bit float, least significant first.
std::vector<uint8_t> floatBytes(float f) {
  // The bits are copied, not converted, and then taken apart by shifts, so the result is the same
  // on a host of either byte order. For example 12.75f is 414C0000h and gives 00 00 4C 41.
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)};
}

// The first argument is taken by value, so the caller's record header is left as it was and the
// copy can grow into the result.
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds a whole record: DIF 0Dh (variable length), VIF 03h (Wh), the LVAR E0h + n for an n-byte
// integer, then n - 1 fill bytes and the top byte. The top byte comes last because the data run
// least significant first, so it alone carries the sign. n has to be 1 or more, since the top byte
// is added in any case.
std::vector<uint8_t> lvarInteger(int n, uint8_t fill, uint8_t top) {
  std::vector<uint8_t> r = {0x0D, 0x03, static_cast<uint8_t>(0xE0 + n)};
  for (int i = 0; i < n - 1; ++i)
    r.push_back(fill);
  r.push_back(top);
  return r;
}

// number is compared as text, since a double could not hold the long integers exactly. It is
// already scaled to siUnit, and exponent only tells the step of the record's last digit: 12345 kWh
// is number 12345000 with exponent 3, and must not be multiplied by 1000 again.
struct NumberRow {
  const char *name;
  std::vector<uint8_t> record;
  std::string number;
  int exponent;
  std::string siUnit;
};

TEST(JsonNumbers, ExactFromTheRecordsBytes) {
  // Some rows traced: 87 D6 12 00 is 0012D687h = 1234567 litres, so 1234.567 m^3. 52 03 is 850
  // tenths, written 85 because trailing zeros after the point go, while the exponent stays -1.
  // Nine bytes with only the top one set to 1 are 2^64, one more than 64 bits can hold. A NaN
  // gives null but keeps its unit, whereas a BCD letter, text and flags give null and no unit.
  const std::vector<NumberRow> rows = {
      // Binary integers of every width (VIF 03h: Wh).
      {"int8", {0x01, 0x03, 0x80}, "-128", 0, "Wh"},
      {"int16", {0x02, 0x03, 0xFF, 0x7F}, "32767", 0, "Wh"},
      {"int24", {0x03, 0x03, 0x00, 0x00, 0x80}, "-8388608", 0, "Wh"},
      {"int32", {0x04, 0x03, 0xFF, 0xFF, 0xFF, 0x7F}, "2147483647", 0, "Wh"},
      {"int48", {0x06, 0x03, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "-2", 0, "Wh"},
      {"int64 min", {0x07, 0x03, 0, 0, 0, 0, 0, 0, 0, 0x80}, "-9223372036854775808", 0, "Wh"},
      {"int64 max",
       {0x07, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
       "9223372036854775807",
       0,
       "Wh"},
      // kWh: the prefix goes into the exponent.
      {"int32 kWh", {0x04, 0x06, 0x39, 0x30, 0x00, 0x00}, "12345000", 3, "Wh"},
      // Litres: 10^-3 m^3, the number keeps every digit.
      {"litres", {0x04, 0x13, 0x87, 0xD6, 0x12, 0x00}, "1234.567", -3, "m^3"},
      {"l/h", {0x0B, 0x3B, 0x23, 0x01, 0x00}, "0.123", -3, "m^3/h"},
      {"0.1 degC",
       {0x02, 0x5A, 0x52, 0x03},
       "85",
       -1,
       "\xF8"
       "C"},
      // BCD without and with sign (F in front, LVAR D0h..DFh).
      {"bcd8", {0x0C, 0x13, 0x78, 0x56, 0x34, 0x12}, "12345.678", -3, "m^3"},
      {"bcd12", {0x0E, 0x03, 0x12, 0x90, 0x78, 0x56, 0x34, 0x12}, "123456789012", 0, "Wh"},
      {"bcd F sign", {0x0A, 0x03, 0x34, 0xF2}, "-234", 0, "Wh"},
      {"bcd letter", {0x0A, 0x03, 0xA4, 0x12}, "null", 0, ""},
      {"lvar +bcd", {0x0D, 0x03, 0xC2, 0x34, 0x12}, "1234", 0, "Wh"},
      {"lvar -bcd", {0x0D, 0x03, 0xD2, 0x34, 0x12}, "-1234", 0, "Wh"},
      // Reals stay as the meter sent them, not rounded to the exponent.
      {"real W", cat({0x05, 0x2B}, floatBytes(-170.72f)), "-170.72", 0, "W"},
      {"real kW", cat({0x05, 0x2E}, floatBytes(-0.17072f)), "-170.72", 3, "W"},
      {"real l", cat({0x05, 0x13}, floatBytes(12.75f)), "0.01275", -3, "m^3"},
      {"real -0", cat({0x05, 0x03}, floatBytes(-0.0f)), "0", 0, "Wh"},
      {"real huge", cat({0x05, 0x07}, floatBytes(3e38f)), "3e42", 4, "Wh"},
      {"real NaN", {0x05, 0x03, 0x00, 0x00, 0xC0, 0x7F}, "null", 0, "Wh"},
      // LVAR integers of 9 to 15 bytes, exact.
      {"lvar 9", lvarInteger(9, 0x00, 0x01), "18446744073709551616", 0, "Wh"},
      {"lvar 10", lvarInteger(10, 0xFF, 0xFF), "-1", 0, "Wh"},
      {"lvar 12", lvarInteger(12, 0x00, 0x80), "-39614081257132168796771975168", 0, "Wh"},
      {"lvar 13", lvarInteger(13, 0xFF, 0x7F), "10141204801825835211973625643007", 0, "Wh"},
      {"lvar 15", lvarInteger(15, 0xFF, 0x7F), "664613997892457936451903530140172287", 0, "Wh"},
      // Not numbers.
      {"ascii", {0x0D, 0xFD, 0x11, 0x02, 0x42, 0x41}, "null", 0, ""},
      {"no data", {0x00, 0x03}, "null", 0, "Wh"},
      {"hex flags", {0x02, 0xFD, 0x17, 0x10, 0x00}, "null", 0, ""},
  };
  for (const auto &row : rows) {
    // The trace puts the row's name into each failure message, as every row fails at the same
    // source lines.
    SCOPED_TRACE(row.name);
    const JsonValue v = firstValue(row.record);
    EXPECT_EQ(v.number, row.number);
    // For a null number the exponent column is only a filler, so it is not compared. The unit
    // still is, because null rows differ in it.
    if (row.number != "null") {
      EXPECT_EQ(v.exponent, row.exponent);
    }
    EXPECT_EQ(v.siUnit, row.siUnit);
    EXPECT_FALSE(v.isDate);
  }
}

TEST(JsonNumbers, RawHoldsTheHeaderAndTheData) {
  // DIF 84h and VIF 86h have their top bit set, so one more header byte follows each of them. The
  // low digit 4 of the DIF asks for four data bytes. All eight bytes must come out in frame order,
  // in upper case and without spaces.
  EXPECT_EQ(firstValue({0x84, 0x10, 0x86, 0x3B, 0x01, 0x02, 0x03, 0x04}).raw, "8410863B01020304");
}

// The text and the flag are separate results. A time the meter itself marks as invalid still has
// its text, so a user of the value has to look at valid and not only at whether iso8601 is empty.
struct DateRow {
  const char *name;
  std::vector<uint8_t> record;
  std::string iso8601; // empty: null
  bool valid;
};

TEST(JsonDates, Iso8601AndValidity) {
  // In type G, 21 15 holds the day in the low five bits (1), the month in the low digit of the
  // second byte (5), and the year as 1 from the top three bits plus 8 from the high digit: 2009.
  // With C5 the year is 97 and belongs to 1997; with 9F CC it is 100 and gives no date. In type F,
  // BBh is minute 59 with the invalid bit 80h set, which leaves the text but clears valid.
  const std::vector<DateRow> rows = {
      {"G", {0x02, 0x6C, 0x21, 0x15}, "2009-05-01", true},
      {"G 1997", {0x02, 0x6C, 0x21, 0xC5}, "1997-05-01", true},
      {"G year 100", {0x02, 0x6C, 0x9F, 0xCC}, "", false},
      {"G 29 Feb 2023", {0x02, 0x6C, 0xFD, 0x22}, "", false},
      {"G 29 Feb 2024", {0x02, 0x6C, 0x1D, 0x32}, "2024-02-29", true},
      {"F", {0x04, 0x6D, 0x2A, 0x0A, 0x0F, 0x33}, "2024-03-15T10:42", true},
      {"F marked invalid", {0x04, 0x6D, 0xBB, 0x97, 0xB8, 0x0C}, "2005-12-24T23:59", false},
      {"F zero", {0x04, 0x6D, 0x00, 0x00, 0x00, 0x00}, "", false},
      {"F hour 24", {0x04, 0x6D, 0x00, 0x18, 0x0F, 0x33}, "", false},
      {"I with seconds",
       {0x06, 0x6D, 0x1E, 0x2A, 0x0A, 0x0F, 0x33, 0x00},
       "2024-03-15T10:42:30",
       true},
      {"FD30 date", {0x02, 0xFD, 0x30, 0x8F, 0x26}, "2020-06-15", true},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    const JsonValue v = firstValue(row.record);
    EXPECT_TRUE(v.isDate);
    EXPECT_EQ(v.iso8601, row.iso8601);
    EXPECT_EQ(v.valid, row.valid);
    // A date must not also show up as a plain integer, although its bytes could be read as one.
    EXPECT_EQ(v.number, "null");
  }
}

TEST(JsonNumbers, DecimalForms) {
  // The arguments are the sign, the digits and a power of ten. 0001200 with -2 is 12.00, so zeros
  // go at both ends and the point with them. Zero loses its sign, as -0 is of no use to a reader.
  // With powers of 300 the form changes to one digit before the point, which raises the power by
  // one: 15 and 300 give 1.5e301.
  EXPECT_EQ(jsonDecimal(false, "0001200", -2), "12");
  EXPECT_EQ(jsonDecimal(true, "5", -4), "-0.0005");
  EXPECT_EQ(jsonDecimal(true, "000", 3), "0");
  EXPECT_EQ(jsonDecimal(false, "15", 300), "1.5e301");
  EXPECT_EQ(jsonDecimal(false, "15", -300), "1.5e-299");
}

TEST(JsonUnits, PrefixesFoldIntoTheExponent) {
  // The unit is given as the readout prints it, with its leading space or its power of ten, and si
  // and exponent are what siUnitOf must make of it.
  struct Row {
    const char *unit;
    const char *si;
    int exponent;
  };
  // The hard rows are units that merely begin like a prefix: the m of m^3 and minutes, the D of DM
  // and a lone K must all stay. Litres turn into m^3 at -3, so ml adds another -3 and gives -6.
  // Only the part before the slash is scaled: kWh/sec gives Wh/sec and 3.
  const Row rows[] = {
      {" kWh", "Wh", 3},
      {" MWh", "Wh", 6},
      {" mbar", "bar", -3},
      {" \xE6"
       "A",
       "A", -6},
      {" GJ/h", "J/h", 9},
      {" l", "m^3", -3},
      {" ml/min", "m^3/min", -6},
      {" m^3/h", "m^3/h", 0},
      {" minutes", "minutes", 0},
      {" DM", "DM", 0},
      {"*10^-3 Kg", "kg", -3},
      {" K", "K", 0},
      {" kWh/sec", "Wh/sec", 3},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.unit);
    const SiUnit u = siUnitOf(row.unit);
    EXPECT_EQ(u.unit, row.si);
    EXPECT_EQ(u.exponent, row.exponent);
  }
}

// The codes EN 13757-3:2018 added to the extension and combinable tables:
// the words of the readout and the unit a script computes with.
TEST(Codes2018, WordsUnitsAndJsonUnits) {
  // One record is checked in both forms: value and unit are the words for a person, while number,
  // exponent and siUnit are for computing. They may differ in digits, since the printed value
  // keeps its decimals (50.00) and the number drops them (50).
  struct Row {
    std::vector<uint8_t> record;
    const char *quantity;
    const char *value;
    const char *unit;
    const char *number;
    int exponent;
    const char *siUnit;
  };
  // The data are signed and least significant byte first: 50 C3 is C350h, read as -15536 mHz and
  // so -15.536 Hz. The step of the code and the prefix add up in the exponent: 12 in steps of 10
  // kVARh prints as 120 kVARh and is 120000 VARh with exponent 4. In FC 87 3E the top bit of 87h
  // says that another VIFE follows, so both add words to the quantity.
  const std::vector<Row> rows = {
      // Second extension table, VIF FBh.
      {{0x02, 0xFB, 0x03, 0x0C, 0x00}, "reactive energy", "120", " kVARh", "120000", 4, "VARh"},
      {{0x02, 0xFB, 0x04, 0x0C, 0x00}, "apparent energy", "12", " kVAh", "12000", 3, "VAh"},
      {{0x02, 0xFB, 0x0D, 0x0C, 0x00}, "energy", "12", " Mcal", "12000000", 6, "cal"},
      {{0x02, 0xFB, 0x14, 0x0C, 0x00}, "reactive power", "12", " VAR", "12", 0, "VAR"},
      {{0x02, 0xFB, 0x17, 0x0C, 0x00}, "reactive power", "12", " kVAR", "12000", 3, "VAR"},
      {{0x02, 0xFB, 0x1A, 0x7B, 0x02}, "relative humidity", "63.5", " %", "63.5", -1, "%"},
      {{0x02, 0xFB, 0x20, 0x0C, 0x00}, "volume", "12", " feet^3", "12", 0, "feet^3"},
      {{0x02, 0xFB, 0x2A, 0x08, 0x07},
       "phase U-U (volt. to volt.)",
       "180.0",
       " \xF8",
       "180",
       -1,
       "\xF8"},
      {{0x02, 0xFB, 0x2B, 0x84, 0x03},
       "phase U-I (volt. to current)",
       "90.0",
       " \xF8",
       "90",
       -1,
       "\xF8"},
      {{0x02, 0xFB, 0x2C, 0x50, 0xC3}, "frequency", "-15536", " mHz", "-15.536", -3, "Hz"},
      {{0x02, 0xFB, 0x2D, 0x88, 0x13}, "frequency", "50.00", " Hz", "50", -2, "Hz"},
      {{0x02, 0xFB, 0x35, 0x0C, 0x00}, "apparent power", "0.12", " kVA", "120", 1, "VA"},
      // First extension table, VIF FDh.
      {{0x01, 0xFD, 0x71, 0xB5}, "RF level", "-75", " dBm", "-75", 0, "dBm"},
      {{0x02, 0xFD, 0x74, 0x42, 0x0E},
       "remaining battery life time",
       "3650",
       " days",
       "3650",
       0,
       "days"},
      {{0x01, 0xFD, 0x3D, 0x0F},
       "period of nominal data transmissions",
       "15",
       " minutes",
       "15",
       0,
       "minutes"},
      {{0x01, 0xFD, 0x75, 0x03}, "number of times the meter was stopped", "3", "", "3", 0, ""},
      {{0x01, 0xFD, 0x19, 0x01}, "security key", "1", "", "1", 0, ""},
      {{0x01, 0xFD, 0x77, 0x01}, "reserved", "1", "", "1", 0, ""},
      // Combinable VIFEs, and the extension behind VIFE FCh.
      {{0x02, 0xAB, 0xFC, 0x01, 0x10, 0x27}, "power at phase L1", "10000", " W", "10000", 0, "W"},
      {{0x02, 0xAB, 0xFC, 0x87, 0x3E, 0x10, 0x27},
       "power between phase L3 and L1 at base conditions",
       "10000",
       " W",
       "10000",
       0,
       "W"},
      {{0x02, 0x96, 0x69, 0x0C, 0x00}, "volume leakage values", "12", " m^3", "12", 0, "m^3"},
      {{0x02, 0x96, 0x6C, 0x0C, 0x00},
       "volume during upper limit exceed",
       "12",
       " m^3",
       "12",
       0,
       "m^3"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.quantity);
    const Telegram rx = variableAnswer(row.record);
    std::vector<DataRecord> records;
    (void)walkRecords(rx, Config{}, [&](const DataRecord &r) { records.push_back(r); });
    // This has to be ASSERT and not EXPECT, because the lines below index records[0]. A failure
    // here also ends the test, so later rows are not run.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].quantityText.str(), row.quantity);
    EXPECT_EQ(records[0].valueText.str(), row.value);
    EXPECT_EQ(records[0].unitText.str(), row.unit);
    const JsonValue v = jsonValue(rx, records[0]);
    EXPECT_EQ(v.number, row.number);
    EXPECT_EQ(v.exponent, row.exponent);
    EXPECT_EQ(v.siUnit, row.siUnit);
  }
}

// After VIF FFh the VIFEs are the manufacturer's: the quantity stays, the
// data show in hexadecimal, and the JSON has no number for them.
TEST(ManufacturerVifes, DataKeptWholeWithoutANumber) {
  // DIF 02h fixes two data bytes, so the record's length is known even though the meaning is not.
  // The key below is the header alone, 02FF52, and raw is the header with the data F401 in frame
  // order.
  const Telegram rx = variableAnswer({0x02, 0xFF, 0x52, 0xF4, 0x01});
  // The first text becomes the name of the JSON's leading field and the second its value.
  JsonAnswer a{"file", "x.hex", AnswerKind::RSP_UD, {}, true};
  const std::string j = readoutJson(rx, a, Config{});
  EXPECT_NE(j.find("\"quantity\":\"man. specific\",\"value\":\"$F401\",\"unit\":\"\","
                   "\"number\":null,\"exponent\":0,\"siUnit\":\"\",\"raw\":\"02FF52F401\",\"key\":"
                   "\"02FF52\","
                   "\"manufacturerSpecific\":true"),
            std::string::npos)
      << j;
}

TEST(JsonReadout, ErrorsNameFrameErrorsAndRecordsNotUnderstood) {
  // A reserved VIF (6Fh) and a record whose data runs past the frame.
  const Telegram rx = variableAnswer({0x01, 0x6F, 0x05, 0x04, 0x03, 0x01});
  // The answer itself is given as good, so the errors looked for here can only come from walking
  // the records.
  JsonAnswer a{"file", "x.hex", AnswerKind::RSP_UD, {}, true};
  const std::string j = readoutJson(rx, a, Config{});
  EXPECT_NE(j.find("{\"type\":\"record\",\"text\":\"record not understood\",\"record\":1}"),
            std::string::npos)
      << j;
  EXPECT_NE(j.find("{\"type\":\"overrun\""), std::string::npos) << j;
  // A reserved LVAR (FBh) after one good record: the walk stops at record 2.
  const std::string stopped =
      readoutJson(variableAnswer({0x01, 0x03, 0x05, 0x0D, 0x03, 0xFB, 0x01, 0x03, 0x02}), a, {});
  EXPECT_NE(stopped.find("\"errors\":[{\"type\":\"record\",\"text\":\"Error in telegram : LVAR = "
                         "FBh is reserved, the record's length is unknown!\",\"record\":2}]}"),
            std::string::npos)
      << stopped;
  // The last three bytes would read as a good record with value 2. They must not be taken for one,
  // since without the length of record 2 nobody knows where the next begins.
  EXPECT_EQ(stopped.find("\"number\":2"), std::string::npos) << "the bytes after it are no record";
  // The same telegram is now passed as an invalid answer. Its bytes still hold records, but none
  // may be listed and telegrams is 0. The frame error appears twice, in frameErrors and as an
  // entry of errors, next to the entry for the answer's kind. This change comes last because the
  // calls above need the answer as good.
  a.kind = AnswerKind::Invalid;
  a.trustworthy = false;
  a.frameErrors = {"Wrong Checksum"};
  const std::string bad = readoutJson(rx, a, Config{});
  EXPECT_EQ(
      bad,
      "{\"file\":\"x.hex\",\"kind\":\"Invalid\",\"frameErrors\":[\"Wrong Checksum\"],"
      "\"telegrams\":0,\"records\":[],\"errors\":[{\"type\":\"frame\",\"text\":\"Wrong Checksum\"},"
      "{\"type\":\"answer\",\"text\":\"Invalid\"}]}");
}

// A long frame of address 5 with any CI-field and the bytes after it.
Telegram answerWithCi(uint8_t ci, const std::vector<uint8_t> &data) {
  // The body starts at the C-field: 08h for an answer, address 5, then the CI-field. Nothing is
  // added for a header, so data has to bring the one that the CI-field calls for, or leave it
  // short on purpose.
  std::vector<uint8_t> body = {0x08, 0x05, ci};
  body.insert(body.end(), data.begin(), data.end());
  return testing::longFrame(body);
}

// A plain text search, not a JSON parse: the order of fields and the lack of spaces are part of
// what is tested.
bool has(const std::string &j, const std::string &part) {
  return j.find(part) != std::string::npos;
}

TEST(JsonReadout, OnlyADecodedCiFieldAndAWholeHeaderGiveHeaderFields) {
  // The 72h header takes 12 bytes and gets 3, and the fixed structure of 73h takes 16 and gets 5.
  // The 78h row carries a record that would decode well, so its error stems from the CI-field
  // alone.
  const struct {
    const char *name;
    Telegram rx;
    const char *error; // the one error entry, or none
  } rows[] = {
      {"CI 72h", variableAnswer({0x04, 0x06, 0x01, 0x00, 0x00, 0x00}), nullptr},
      {"CI 7Ah, the short header",
       answerWithCi(0x7A, {0x01, 0x00, 0x00, 0x00, 0x04, 0x06, 0x01, 0x00, 0x00, 0x00}), nullptr},
      {"CI 78h", answerWithCi(0x78, {0x04, 0x06, 0x01, 0x00, 0x00, 0x00}),
       "{\"type\":\"ciField\",\"text\":\"CI-field 78h is not decoded\"}"},
      {"CI B7h", answerWithCi(0xB7, {0x01}),
       "{\"type\":\"ciField\",\"text\":\"CI-field B7h is not decoded\"}"},
      {"CI 72h, header cut short", answerWithCi(0x72, {0x78, 0x56, 0x34}),
       "{\"type\":\"header\",\"text\":\"the header is cut short\"}"},
      {"CI 73h, header cut short", answerWithCi(0x73, {0x78, 0x56, 0x34, 0x12, 0x01}),
       "{\"type\":\"header\",\"text\":\"the header is cut short\"}"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    // The readout holds a pointer to the row's telegram, not a copy, so the rows must outlive it.
    const JsonReadout r{"file", "x", {{&row.rx, AnswerKind::RSP_UD, {}}}, {}};
    const std::string j = readoutJson(r, Config{});
    EXPECT_EQ(has(j, "\"id\":"), row.error == nullptr) << j;
    EXPECT_TRUE(has(j, "\"records\":[")) << j;
    EXPECT_EQ(cleanReadout(r, Config{}), row.error == nullptr);
    // The opening and closing brackets in the searched text prove that this is the one error and
    // that it ends the JSON. Both good rows carry the same record, hence the one key 0406 for
    // either header.
    if (row.error)
      EXPECT_TRUE(has(j, std::string("\"errors\":[") + row.error + "]}")) << j;
    else
      EXPECT_TRUE(has(j, "\"key\":\"0406\"")) << j;
  }
}

TEST(JsonReadout, TheCleanRuleIsTheEmptyErrorsOfEveryAnswer) {
  // The closing 1Fh says that more records follow in the next telegram. It is no record itself:
  // this telegram counts one, so the bad second record of the next one is number 3 of the chain.
  const Telegram good = variableAnswer({0x04, 0x06, 0x01, 0x00, 0x00, 0x00, 0x1F});
  const Telegram next = variableAnswer({0x04, 0x06, 0x02, 0x00, 0x00, 0x00, 0x01, 0x6F, 0x05});
  const Telegram last = variableAnswer({0x04, 0x06, 0x03, 0x00, 0x00, 0x00});
  // An empty telegram stands in for an answer without data, as for a time-out or a lone E5.
  const Telegram nothing;
  using T = JsonTelegram;
  // The last list of a readout holds findings made outside the telegrams; one of them is enough to
  // make a perfect telegram unclean. A readout with no telegram at all counts as a time-out, not
  // as a clean empty result.
  const struct {
    const char *name;
    JsonReadout readout;
    bool clean;
    const char *part; // a part of the JSON
  } rows[] = {
      {"a chain of two",
       {"file", "x", {T{&good, AnswerKind::RSP_UD, {}}, T{&last, AnswerKind::RSP_UD, {}}}, {}},
       true,
       "\"telegrams\":2,"},
      {"a record not understood in telegram 2 (VIF 6Fh)",
       {"file", "x", {T{&good, AnswerKind::RSP_UD, {}}, T{&next, AnswerKind::RSP_UD, {}}}, {}},
       false,
       "{\"type\":\"record\",\"text\":\"record not understood\",\"record\":3,\"telegram\":2}"},
      {"a frame error",
       {"file", "x", {T{&last, AnswerKind::RSP_UD, {"Wrong Checksum"}}}, {}},
       false,
       "\"telegrams\":0,\"records\":[]"},
      {"no answer",
       {"address", "5", {T{&nothing, AnswerKind::TimeOut, {}}}, {}},
       false,
       "{\"type\":\"answer\",\"text\":\"TimeOut\"}"},
      {"no telegram at all", {"address", "5", {}, {}}, false, "\"kind\":\"TimeOut\""},
      {"an E5",
       {"address", "5", {T{&nothing, AnswerKind::E5, {}}}, {}},
       false,
       "{\"type\":\"answer\",\"text\":\"E5\"}"},
      {"a finding of the reader",
       {"address",
        "5",
        {T{&last, AnswerKind::RSP_UD, {}}},
        {{"port", "tcp://h:1: connection closed"}}},
       false,
       "{\"type\":\"port\",\"text\":\"tcp://h:1: connection closed\"}"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    const std::string j = readoutJson(row.readout, Config{});
    // Both ways of asking are held to the same expectation, so cleanReadout and the errors list
    // cannot drift apart unnoticed.
    EXPECT_EQ(cleanReadout(row.readout, Config{}), row.clean) << j;
    EXPECT_EQ(has(j, "\"errors\":[]"), row.clean) << j;
    EXPECT_TRUE(has(j, row.part)) << j;
  }
  // The records of a chain carry their telegram's number.
  const std::string j = readoutJson(rows[0].readout, Config{});
  // rows[0] has to remain the chain of two. Its first telegram ends with 1Fh and its last does
  // not.
  EXPECT_TRUE(has(j, "\"records\":[{\"telegram\":1,")) << j;
  EXPECT_TRUE(has(j, "},{\"telegram\":2,")) << j;
  EXPECT_TRUE(has(j, "\"moreRecordsFollow\":false")) << j;
}

// The fixed data structure: id, access number, status, the unit codes of
// the two counters (bits 0-5), the counters least significant byte first.
Telegram fixedAnswer(uint8_t status, uint8_t unit1, uint8_t unit2, std::vector<uint8_t> c1,
                     std::vector<uint8_t> c2) {
  // The fields are found by position alone, so each counter needs its four bytes: a short c1 would
  // pull bytes of c2 into counter 1.
  std::vector<uint8_t> d = {0x78, 0x56, 0x34, 0x12, 0x01, status, unit1, unit2};
  d.insert(d.end(), c1.begin(), c1.end());
  d.insert(d.end(), c2.begin(), c2.end());
  return answerWithCi(0x73, d);
}

TEST(JsonReadout, FixedCountersAreNumbersAsRecordsAre) {
  // A step of 0.01 kWh is 10 Wh, so BCD 123456 gives 1234560 and exponent 1. FB FF FF FF is -5 in
  // binary, so -0.005 m^3. For the historic row, code 3Eh has no unit of its own and counter 2
  // takes that of counter 1. A BCD digit A gives null but keeps unit and exponent, unlike the same
  // fault in a record, which loses its unit.
  const struct {
    const char *name;
    Telegram rx;
    // Which counter is asked for, counted from 1.
    int k;
    std::string number;
    int exponent;
    std::string siUnit;
  } rows[] = {
      // Code 03h: kWh with two decimals; BCD 123456 is 1234.56 kWh.
      {"BCD kWh", fixedAnswer(0x00, 0x03, 0x03, {0x56, 0x34, 0x12, 0x00}, {0, 0, 0, 0}), 1,
       "1234560", 1, "Wh"},
      // Status bit 0: binary; code 29h litres.
      {"binary litres", fixedAnswer(0x01, 0x29, 0x29, {0xFB, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}), 1,
       "-0.005", -3, "m^3"},
      {"k(m^3) with two decimals", fixedAnswer(0x00, 0x2D, 0x2D, {0x07, 0, 0, 0}, {0, 0, 0, 0}), 1,
       "70", 1, "m^3"},
      {"TJ", fixedAnswer(0x00, 0x13, 0x13, {0x05, 0, 0, 0}, {0, 0, 0, 0}), 1, "500000000000", 11,
       "J"},
      // Counter 2 as the historic value of counter 1 (code 3Eh).
      {"historic", fixedAnswer(0x00, 0x2C, 0x3E, {0, 0, 0, 0}, {0x21, 0, 0, 0}), 2, "21", 0, "m^3"},
      {"BCD digit A", fixedAnswer(0x00, 0x03, 0x03, {0x5A, 0, 0, 0}, {0, 0, 0, 0}), 1, "null", 1,
       "Wh"},
      {"time counter", fixedAnswer(0x00, 0x00, 0x00, {0x01, 0, 0, 0}, {0, 0, 0, 0}), 1, "null", 0,
       ""},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    const JsonValue v = fixedCounterValue(row.rx, row.k);
    EXPECT_EQ(v.number, row.number);
    EXPECT_EQ(v.exponent, row.exponent);
    EXPECT_EQ(v.siUnit, row.siUnit);
  }
  const Telegram &rx = rows[0].rx;
  const JsonReadout r{"file", "x", {{&rx, AnswerKind::RSP_UD, {}}}, {}};
  const std::string j = readoutJson(r, Config{});
  // The JSON gives the counter as printed, 1234.56 kWh, side by side with the number in Wh.
  EXPECT_TRUE(has(j, "\"counters\":[{\"value\":\"1234.56\",\"unit\":\"kWh\",\"number\":1234560,"
                     "\"exponent\":1,\"siUnit\":\"Wh\"}"))
      << j;
  EXPECT_TRUE(has(j, "\"records\":[]")) << j;
  // Counters do not count as records, and an empty records list is no error here.
  EXPECT_TRUE(cleanReadout(r, Config{}));
}

} // namespace
} // namespace mbus
