// The main-menu operation "Slave Search": the primary scan at every flagged
// search rate, then the wildcard search at every flagged rate, the summary
// lines and Slaves.dat.
#pragma once

#include "app/session.h"

namespace mbus {

void slaveSearch(Session &s);

} // namespace mbus
