// The "Select" entry: selection of one slave (or a group, with wildcards) by
// its secondary address, so that it answers at address 253 afterwards. The
// typed pattern and fabrication number are kept in SelectState for the next
// use.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "netmgmt/session.h"

namespace mbus {

void selectCommand(Session &s);

// The selection of pattern (ID1..ID4, MAN1, MAN2, VER, MED, most significant
// first; Fh digits and FFh bytes are wildcards) with each variant that the
// settings enable in turn, until one gets any answer but a time-out; with fab
// the enhanced selection. sent is false when no variant is enabled.
AnswerKind selectByPattern(Link &link, const Config &cfg, const std::array<uint8_t, 8> &pattern,
                           const std::array<uint8_t, 4> *fab, bool &sent);

// The value of a typed hexadecimal field: every character shifts the result
// left by one digit, modulo 256, so only the last two digits count and an
// empty text is 00h. 0-9, A-F and a-f have their values; any other character
// counts as 0.
uint8_t hexFieldToByte(std::string_view text);

} // namespace mbus
