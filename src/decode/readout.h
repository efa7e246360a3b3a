// The readout of one RSP_UD answer as text. writeReadout writes it for the
// REQ_UD2 screen, mbus-read, Data Request's full listing and mbus-decode
// alike; hooks add what each user needs (paging, forwarding a digital input,
// the decoded lines in the log). Texts are code page 437.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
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

// The counter line of the fixed data structure followed by one empty line.
void writeFixedCounterLines(TextOutput &out, const Telegram &rx);

// The two lines of record number counter: the counter and ": " in red
// (colour 4), the rest in black (colour 0), with the "all ..." texts.
void writeRecordLines(TextOutput &out, int counter, const DataRecord &record);

inline constexpr std::string_view kMoreRecordsText = "MORE RECORDS FOLLOW IN NEXT TELEGRAM";

// The overrun line (kOverrunText) when the walk's last step ended with it.
void writeOverrunLine(TextOutput &out, const RecordWalk &walk);

// What a user of the readout adds to the lines that writeReadout writes.
// Every hook does nothing by default.
class ReadoutHooks {
public:
  virtual ~ReadoutHooks() = default;
  // Before every record whose number, counted in a byte, is a multiple of 11:
  // the REQ_UD2 screen waits for a key here.
  virtual void pageBreak(TextOutput & /*out*/) {}
  // After the lines of record counter (1, 2, ...) and their log lines: the
  // screen forwards a digital input here.
  virtual void afterRecord(int /*counter*/, const DataRecord & /*record*/, TextOutput & /*out*/) {}
  // True makes writeReadout compose the log lines of the decoded readout
  // (Lay7Prot) and hand them to log() as it goes: the header lines after the
  // header, the counter lines after the fixed counters, a record's two lines
  // after the record, the manufacturer-data line after it, and two empty
  // lines at the end.
  virtual bool logsLines() const { return false; }
  virtual void log(std::initializer_list<std::string_view> /*lines*/) {}
};

// screen: the readout of REQ_UD2 and mbus-decode. listing: the full listing
// of Data Request, which shows no fixed counters and ends after the
// manufacturer-data line, without "MORE RECORDS FOLLOW IN NEXT TELEGRAM" and
// without the empty line.
enum class ReadoutStyle : uint8_t { screen, listing };

// Everything below the answer line for a trustworthy RSP_UD: identification
// and medium lines, then the fixed counters (CI-field 73h/77h) or the records
// of the variable data structure (72h/76h, and 7Ah with the short header),
// decrypted with the meter's key from config.meterKeys where they are
// encrypted, or the one line that says why they cannot be read; any other
// CI-field shows the header lines only. The records are each record's two
// lines, the overrun line, for a walk stopped at a reserved LVAR its line and
// the undecoded bytes, the manufacturer-data line, "MORE RECORDS FOLLOW IN
// NEXT TELEGRAM"
// and one empty line, as far as they apply.
void writeReadout(TextOutput &out, const Telegram &rx, const Config &config, ReadoutHooks &hooks,
                  ReadoutStyle style = ReadoutStyle::screen);

bool isVariableStructure(const Telegram &rx); // CI-field 72h or 76h
bool isFixedStructure(const Telegram &rx);    // CI-field 73h or 77h

// Log lines of the decoded readout: the six header lines, the two counter
// lines of the fixed data structure, and the two lines of a record (always
// with the numbers, never the "all" texts).
std::array<std::string, 6> headerLogLines(const Telegram &rx);
std::array<std::string, 2> fixedCounterLogLines(const Telegram &rx);
std::array<std::string, 2> recordLogLines(int counter, const DataRecord &record);

} // namespace mbus
