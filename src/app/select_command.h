// The "Select" entry: selection of one slave (or a group, with wildcards) by
// its secondary address, so that it answers at address 253 afterwards. The
// typed pattern and fabrication number are kept in SelectState for the next
// use.
#pragma once

#include "app/session.h"

namespace mbus {

void selectCommand(Session &s);

} // namespace mbus
