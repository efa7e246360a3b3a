// Code page 437 and Unicode. Every byte that reaches the terminal passes the
// one table here, the control codes 00h-1Fh and 7Fh included as their glyphs,
// so no byte of a meter's answer or a file becomes a terminal control.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mbus {

// The Unicode character shown for a code page 437 byte (00h as a blank).
char32_t cp437ToUnicode(uint8_t ch);
// The code page 437 byte of a Unicode character, or -1 when it has none.
// Both the glyph of a control code and the control itself map back (U+263A
// and U+0001 give 01h).
int unicodeToCp437(char32_t u);
// UTF-8 of one character.
void appendUtf8(std::string &out, char32_t u);
// Code page 437 text as UTF-8.
std::string cp437ToUtf8(std::string_view text);
// The UTF-8 of one code page 437 byte, from a table made once: its bytes and
// their count (1 to 3).
struct Utf8Char {
  char bytes[3];
  uint8_t size;
};
const Utf8Char &cp437Utf8(uint8_t ch);
// UTF-8 text as code page 437; characters without a code page 437 form and
// malformed bytes are dropped.
std::string utf8ToCp437(std::string_view text);

} // namespace mbus
