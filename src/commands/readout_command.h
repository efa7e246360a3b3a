// The "REQ_UD2" entry: reads one slave by its primary address and shows its
// answer decoded (identification header, the fixed counters or every record
// of the variable data structure, page by page); with Lay7Prot the decoded
// lines also go to the log. A "digital input" record is forwarded to the
// slave named by the answering address's Dig setting as a "digital output"
// record (SND_UD, CI-field 51h).
#pragma once

#include "app/session.h"

namespace mbus {

void readoutCommand(Session &s);

// screen: pages every 11 records and forwards a digital input, as the entry
// does; script: neither, for a reader without keyboard that writes to no
// slave (mbus-read).
enum class ReadoutMode : uint8_t { screen, script };

// The REQ_UD2 exchange with one address and its lines, as the entry shows
// them: the request line with the answer, the error report of a garbled
// answer, and the readout of a clean RSP_UD (in state.rxTelegram after it);
// with Lay7Prot the decoded lines also go to the log.
AnswerKind readoutUd2(Session &s, uint8_t address, TextOutput &out, ReadoutMode mode);

} // namespace mbus
