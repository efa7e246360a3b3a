// The main-menu operation "Data Request": reads every slave of the slave
// table cycle after cycle, the fixed-structure slaves with their two
// counters, then the variable-structure slaves, one line each for those with
// a single record and the full record listing for the others, until Space or
// a key at the end of a cycle.
#pragma once

#include "app/session.h"

namespace mbus {

void readoutAll(Session &s);

} // namespace mbus
