// Writing into the one slave connected (address 254): its data image through a
// structured variable file, its secondary address, date and date and time,
// and its primary address.
#pragma once

#include "netmgmt/session.h"

namespace mbus {

// kind 1: the file named by VarDateiStruct; 2 "SecAdr.Var"; 3 "DateTime.Var";
// 4 "Date.Var"; 5 "MKIIDate.Var".
void varWrite(Session &s, int kind);

// The "Primary Adr." dialog: reads the slave, offers its address, writes the
// typed one with the record 01h 7Ah.
void writePrimaryAddress(Session &s);

// The end of a write dialog, shared with the unstructured editor: the status
// area (columns 1 to 20, rows 18 to 25) cleared, the output window (rows 3 to
// 25) current again with the cursor two rows below where it stands.
void leaveWriteDialog(Session &s);

} // namespace mbus
