// The "Select" entry: selection of one slave (or a group, with wildcards) by
// its secondary address, so that it answers at address 253 afterwards. The
// typed pattern and fabrication number are kept in SelectState for the next
// use.
#pragma once

#include <cstdint>
#include <string_view>

#include "netmgmt/session.h"

namespace mbus {

void selectCommand(Session &s);

// The value of a typed hexadecimal field: every character shifts the result
// left by one digit, modulo 256, so only the last two digits count and an
// empty text is 00h. 0-9, A-F and a-f have their values; any other character
// counts as 0.
uint8_t hexFieldToByte(std::string_view text);

} // namespace mbus
