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

// One answer of a readout: the telegram, its kind and the texts of its
// frame errors.
struct JsonTelegram {
  const Telegram *rx = nullptr;
  AnswerKind kind = AnswerKind::TimeOut;
  std::vector<std::string_view> frameErrors;
};

// A finding of the reader beside the answers: the selection ("selection"),
// an incomplete telegram chain ("chain"), the port or connection ("port"),
// a reset that was not acknowledged ("reset").
struct JsonError {
  std::string type;
  std::string text; // code page 437
};

// The readout of one slave or one file as one object: where it came from,
// its answers in order (the telegrams of a chain that DIF 1Fh announced; the
// first is the slave's answer to the first request), and what the reader
// found besides them.
struct JsonReadout {
  std::string_view sourceKey = "file"; // "file" or "address"
  std::string source;                  // the file name, or the address as asked
  std::vector<JsonTelegram> telegrams;
  std::vector<JsonError> errors;
};

// One JSON object on one line, without a line end. The header fields come
// from the first answer and only when it is an RSP_UD without frame errors,
// with a CI-field the readout decodes (72h, 76h, 73h, 77h) and a whole
// header; the records of every such answer follow one another, each with the
// number of its telegram.
std::string readoutJson(const JsonReadout &readout, const Config &config);

// The one rule of a clean readout, for every program's exit status: there is
// an answer, every answer is an RSP_UD, and the JSON's errors are empty
// (which they are not for a frame error, a CI-field that is not decoded, a
// header cut short, an overrun, a record not understood, or any finding of
// the reader).
bool cleanReadout(const JsonReadout &readout, const Config &config);

// One answer from a file or a single request, as mbus-decode prints it.
struct JsonAnswer {
  std::string_view sourceKey = "file";
  std::string source;
  AnswerKind kind = AnswerKind::TimeOut;
  std::vector<std::string_view> frameErrors;
  bool trustworthy = false; // unused: readoutJson decides from the answer
};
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
  std::string key;             // DIF, DIFEs, VIF and VIFEs in hex, without the data
  std::string iso8601;         // dates and times only; empty when none
  bool isDate = false;
  bool valid = false; // dates and times: a real date, not marked invalid
  bool understood = true;
};
JsonValue jsonValue(const Telegram &rx, const DataRecord &record);

// Counter k (1 or 2) of the fixed data structure as a script computes with
// it: number, exponent and siUnit as for a record (raw and key stay empty);
// number is null for a BCD counter with a digit A..F, a time or date
// counter, and a reserved unit.
JsonValue fixedCounterValue(const Telegram &rx, int k);

// One record as the "records" of a readout hold it, without the number of
// its telegram (a request's records).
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
