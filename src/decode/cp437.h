// Code page 437 as UTF-8 for the decoder's printed output. Every byte maps to
// a visible character: the control codes 00h-1Fh and 7Fh show as their CP437
// glyphs, so no byte of a telegram can reach a terminal as a control sequence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mbus {

std::string_view cp437Glyph(uint8_t c);
std::string cp437ToUtf8(std::string_view text);

} // namespace mbus
