// The 80 x 25 screen as text, for tests and diagnostics: rows as UTF-8 and
// the attributes as hexadecimal.
#pragma once

#include <string>
#include <vector>

#include "ui/screen.h"

namespace mbus {

// Row y (1-based) as UTF-8, all 80 cells.
std::string rowText(const Screen &s, int y);
// n cells from (x, y) as raw code page 437 characters.
std::string cellText(const Screen &s, int x, int y, int n);
// All 25 rows as UTF-8, trailing blanks removed.
std::vector<std::string> screenText(const Screen &s);
// Row y's attributes: two upper-case hex digits per cell, 160 characters.
std::string rowAttrs(const Screen &s, int y);
// n attributes from (x, y) as hex digit pairs.
std::string cellAttrs(const Screen &s, int x, int y, int n);
// The whole screen: 25 text rows, a blank line, 25 attribute rows.
std::string dumpScreen(const Screen &s);

} // namespace mbus
