// The "REQ_UD2" entry: reads one slave by its primary address and shows its
// answer decoded (identification header, the fixed counters or every record
// of the variable data structure, page by page); with Lay7Prot the decoded
// lines also go to the log. A "digital input" record is forwarded to the
// slave named by the answering address's Dig setting as a "digital output"
// record (SND_UD, CI-field 51h).
#pragma once

#include "netmgmt/session.h"

namespace mbus {

void readoutCommand(Session &s);

} // namespace mbus
