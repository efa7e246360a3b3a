// The walk over the variable data structure of an RSP_UD answer (EN 13757-3):
// one data record per call, with the idle fillers, the end of the standard
// structure with manufacturer-specific data, and the mark that more records
// follow in the next telegram.
#pragma once

#include <cstdint>
#include <string>

#include "common/config.h"
#include "common/telegram.h"
#include "decode/record.h"
#include "decode/security.h"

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
  bool overrun = false;             // a record ran past the user data; ends the walk
  // A record whose LVAR is reserved (FBh-FFh): its length is unknown, so the
  // walk ends at it and the record is not returned. position stays at its
  // DIF; undecoded holds "$" and the user data from there to the end.
  bool lengthUnknown = false;
  uint8_t reservedLvar = 0;
  std::string undecoded;
};

// The line that says why the walk stopped at a reserved LVAR:
// "Error in telegram : LVAR = FBh is reserved, the record's length is unknown!"
std::string lengthUnknownText(const RecordWalk &walk);

// Decodes the record at walk.position into record and advances the position
// past it. Each call either ends the walk (endOfData) or moves the position
// forward by at least two, and a position past the checksum ends it, so a
// walk over any telegram ends after at most 130 records. Writes no text: an
// overrun is reported in walk.overrun, and the caller shows kOverrunText.
// The record's texts live inside it, so decoding a record allocates nothing;
// only the manufacturer-data texts of the walk are strings.
void decodeNextRecord(const Telegram &rx, const Config &config, RecordWalk &walk,
                      DataRecord &record);

// The whole walk from the first record (after the long or the short
// header); records still encrypted (openTelegram, security.h) are not
// walked. onRecord(const DataRecord &) for
// every record, in order. Returns the walk's final state.
template <typename OnRecord>
RecordWalk walkRecords(const Telegram &rx, const Config &config, OnRecord &&onRecord) {
  RecordWalk walk;
  walk.position = firstRecordPosition(rx);
  if (securityOf(rx).encrypted()) {
    // Cipher text is no record: the caller decrypts first (openTelegram).
    walk.endOfData = true;
    return walk;
  }
  DataRecord record;
  for (;;) {
    decodeNextRecord(rx, config, walk, record);
    if (walk.endOfData)
      return walk;
    onRecord(static_cast<const DataRecord &>(record));
  }
}

} // namespace mbus
