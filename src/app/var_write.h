// Writing into the one slave connected (address 254): its data image through a
// structured variable file, its secondary address, date and date and time,
// and its primary address.
#pragma once

#include <cstdint>
#include <string>

#include "app/session.h"

namespace mbus {

// What a write dialog changes, each through its own variable file.
enum class VarKind : uint8_t {
  Structured,       // the file named by VarDateiStruct
  SecondaryAddress, // "SecAdr.Var"
  DateTime,         // "DateTime.Var"
  Date,             // "Date.Var"
  MkiiDate,         // "MKIIDate.Var"
};

void varWrite(Session &s, VarKind kind);

// The "Primary Adr." dialog: reads the slave, offers its address, writes the
// typed one with the record 01h 7Ah.
void writePrimaryAddress(Session &s);

// After the REQ_UD2 that reads the slave, shared with the unstructured
// editor: true for a clean RSP_UD. Otherwise writes "254:REQ_UD2" with the
// answer text, and the error report when the answer had frame errors: two
// slaves answering address 254 at once garble it, and writing back what
// they sent would give every slave on the line the same data.
bool readCleanly(Session &s, AnswerKind kind, const std::string &answerText);

// The end of a write dialog, shared with the unstructured editor: the status
// area (columns 1 to 20, rows 18 to 25) cleared, the output window (rows 3 to
// 25) current again with the cursor two rows below where it stands.
void leaveWriteDialog(Session &s);

// Writes a field's value at column + 14 of its row over the one shown there
// before (shownWidth long), and remembers the new width.
void showFieldValue(Console &c, int column, int row, size_t &shownWidth, const std::string &text);

// The one REQ_UD2 that reads the slave at 254 after its control frame: a
// pause of pauseMicros, one try, then readCleanly.
bool readSlaveOnce(Session &s, int64_t pauseMicros);

} // namespace mbus
