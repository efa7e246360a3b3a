// The walk over the variable data structure of an RSP_UD answer (EN 13757-3):
// one data record per call, with the idle fillers, the end of the standard
// structure with manufacturer-specific data, and the mark that more records
// follow in the next telegram.
#pragma once

#include <cstdint>
#include <string>

#include "common/config.h"
#include "common/telegram.h"
#include "common/text_output.h"
#include "decode/record.h"

namespace mbus {

// First byte after the 12-byte header of the variable data structure.
inline constexpr uint16_t kFirstRecordPosition = 20;

inline constexpr std::string_view kOverrunText =
    "Error in telegram : DIF = XF (end of standard structure) is missing!";

// The walk outputs besides the record. The caller holds them for one walk:
// position starts at kFirstRecordPosition.
struct RecordWalk {
  uint16_t position = kFirstRecordPosition;
  bool endOfData = false;
  bool moreRecordsFollow = false;
  std::string manufacturerDataHead; // "$" and up to 127 bytes
  std::string manufacturerDataTail; // bytes 128 onward
  bool overrun = false;             // the walk ended with kOverrunText
};

// Decodes the record at walk.position into record and advances the position
// past it. Each call either ends the walk (endOfData) or moves the position
// forward by at least two, and a position past the checksum ends it, so a
// walk over any telegram ends after at most 130 records. The only text it
// writes to out is the overrun line. Reuses record's strings so that a walk
// allocates nothing once they have grown.
void decodeNextRecord(const Telegram &rx, const Config &config, TextOutput &out, RecordWalk &walk,
                      DataRecord &record);

} // namespace mbus
