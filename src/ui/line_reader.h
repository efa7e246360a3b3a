// Reading a line typed at a prompt inside the current window, as Pascal's
// ReadLn did on the console.
#pragma once

#include <string>
#include <string_view>

#include "common/keys.h"
#include "ui/console.h"

namespace mbus {

// Echoes printable characters at the cursor (at most maxLen of them),
// Backspace takes the last one back and blanks its cell, Enter ends the line
// and moves the cursor to the next line; other keys are ignored. Returns the
// code page 437 text. initial is text that the caller has already written
// before the cursor: the line starts with it, and Backspace may take it back.
std::string readLine(Console &console, KeySource &keys, int maxLen = 255,
                     std::string_view initial = {});

} // namespace mbus
