// The readout of one RSP_UD answer as text: the lines that the REQ_UD2 screen
// and mbus-decode share, and the lines that the decoded readout adds to the
// log. Texts are code page 437.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/telegram.h"
#include "common/text_output.h"
#include "decode/record.h"
#include "decode/record_parser.h"

namespace mbus {

// The part of the answer line that follows the answer text of a trustworthy
// RSP_UD: "         State: " statusText "h". Does not end the line.
void writeStateText(TextOutput &out, const Telegram &rx);

// "ID: ... Man: ..." with " Gen:" at column 24 and " TC: " at column 34,
// then "Medium: ...". Each ends its line.
void writeIdentificationLine(TextOutput &out, const Telegram &rx);
void writeMediumLine(TextOutput &out, const Telegram &rx);

// The counter line of the fixed data structure followed by one empty line.
void writeFixedCounterLines(TextOutput &out, const Telegram &rx);

// The two lines of record number counter: the counter and ": " in red
// (colour 4), the rest in black (colour 0), with the "all ..." texts.
void writeRecordLines(TextOutput &out, int counter, const DataRecord &record);

// "man.specific data = " with the head and the tail (empty head: "").
std::string manufacturerDataText(const RecordWalk &walk);
inline constexpr std::string_view kMoreRecordsText = "MORE RECORDS FOLLOW IN NEXT TELEGRAM";

// What the screen does around each record of a walk.
class RecordWalkHooks {
public:
  virtual ~RecordWalkHooks() = default;
  // Before the lines of record counter (1, 2, ...); the screen pauses before
  // every 11th.
  virtual void beforeRecord(int /*counter*/, TextOutput & /*out*/) {}
  // After the lines of record counter (forwarding, log lines).
  virtual void afterRecord(int /*counter*/, const DataRecord & /*record*/, TextOutput & /*out*/) {}
  // After the manufacturer-data line was written (log), when there is one.
  virtual void afterManufacturerData(const std::string & /*line*/) {}
};

// Walks the variable data structure from position 20: every record as its two
// lines, then the manufacturer-data line, "MORE RECORDS FOLLOW IN NEXT
// TELEGRAM" and one empty line. Returns the walk's final state and the number
// of records.
struct WalkResult {
  RecordWalk walk;
  int records = 0;
};
WalkResult writeRecords(TextOutput &out, const Telegram &rx, const Config &config,
                        RecordWalkHooks &hooks);

// Everything below the answer line for a trustworthy RSP_UD: identification
// and medium lines, then the fixed counters (CI-field 73h/77h) or the records
// (72h/76h); any other CI-field shows the header lines only.
void writeReadout(TextOutput &out, const Telegram &rx, const Config &config,
                  RecordWalkHooks &hooks);

bool isVariableStructure(const Telegram &rx); // CI-field 72h or 76h
bool isFixedStructure(const Telegram &rx);    // CI-field 73h or 77h

// Log lines of the decoded readout: the six header lines, the two counter
// lines of the fixed data structure, and the two lines of a record (always
// with the numbers, never the "all" texts).
std::array<std::string, 6> headerLogLines(const Telegram &rx);
std::array<std::string, 2> fixedCounterLogLines(const Telegram &rx);
std::array<std::string, 2> recordLogLines(int counter, const DataRecord &record);

} // namespace mbus
