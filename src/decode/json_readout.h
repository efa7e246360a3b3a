// The readout of one answer as one JSON object, the same from mbus-decode and
// mbus-read: where the answer came from, its kind, its frame errors, the
// errors a script must know of, and for a trustworthy RSP_UD the header
// fields and the records, each with the texts the readout shows and the
// value as a number a script can compute with. The format is described in
// docs/json.md. Texts are code page 437 inside and UTF-8 in the JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"
#include "common/telegram.h"
#include "decode/record.h"

namespace mbus {

struct JsonAnswer {
  std::string_view sourceKey = "file"; // "file" or "address"
  std::string source;                  // the file name, or the address as asked
  AnswerKind kind = AnswerKind::TimeOut;
  std::vector<std::string_view> frameErrors; // the texts of the frame errors
  bool trustworthy = false;                  // an answer without frame errors
};

// One JSON object on one line, without a line end.
std::string readoutJson(const Telegram &rx, const JsonAnswer &answer, const Config &config);

// A JSON string of a code page 437 text; surrounding blanks are dropped.
std::string jsonText(std::string_view text);
// A JSON string of a file name: its bytes as UTF-8 (a byte that is no UTF-8
// as the text \xHH), control characters escaped, blanks kept.
std::string jsonFileName(std::string_view name);

// The parts of a record's JSON that a script computes with, from what the
// record holds (its bytes in rx, data field, kind and exponent) and its unit.
struct JsonValue {
  std::string number = "null"; // a JSON number, exact, or null
  int exponent = 0;            // number = raw value * 10^exponent in siUnit
  std::string siUnit;          // code page 437, without prefix
  std::string raw;             // DIF, DIFEs, VIF, VIFEs and data in hex
  std::string iso8601;         // dates and times only; empty when none
  bool isDate = false;
  bool valid = false; // dates and times: a real date, not marked invalid
  bool understood = true;
};
JsonValue jsonValue(const Telegram &rx, const DataRecord &record);

// One record as the "records" of a readout hold it.
std::string recordJson(const Telegram &rx, const DataRecord &record);

// The unit of a record's unitText without its SI prefix, and the power of ten
// the prefix stands for: " kWh" is Wh and 3, " l/h" is m^3/h and -3.
struct SiUnit {
  std::string unit;
  int exponent = 0;
};
SiUnit siUnitOf(std::string_view unitText);

// A JSON number of sign, decimal digits and a power of ten: an integer where
// the value is one, else a plain decimal; very large or small magnitudes in
// exponent form.
std::string jsonDecimal(bool negative, std::string digits, int exponent);

} // namespace mbus
