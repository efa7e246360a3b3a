// The fixed screen layout of the application and its small shared helpers:
// the menu column (columns 1 to 20) with its prompt and status areas, the
// separator in column 21, and the output window (columns 22 to 80, rows 3 to
// 25, or rows 4 to 25 under a header).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.h"

#include "app/session.h"
#include "ui/console.h"
#include "ui/menu.h"
#include "ui/toolkit.h"

namespace mbus {

inline constexpr int kOutLeft = 22;
inline constexpr int kOutRight = 80;
inline constexpr int kOutTop = 3;
inline constexpr int kOutBottom = 25;

struct CursorPos {
  int x = 1;
  int y = 1;
};
inline CursorPos cursorOf(const Console &c) { return {c.whereX(), c.whereY()}; }

// Makes the output window (from row `top`) current with the cursor at pos.
void enterOutputWindow(Console &c, CursorPos pos, int top = kOutTop);
// Clears columns 1 to 20 of rows y1 to y2 with the current attribute; the
// window and the cursor are left as they were.
void clearMenuRows(Ui &ui, int y1, int y2);

// A framed box of one or two lines in the status area (columns 1 to 20, rows
// 16 to 25), coordinates relative to it. Afterwards the output window from row
// 4 is current and the text attribute is 70h.
void statusBox(Ui &ui, int x, int y, const std::string &line1, const std::string &line2,
               bool blink);
// Saves columns 1 to 21 of the whole height; a failure is not reported.
void saveMenuColumn(Ui &ui, SavedAreaHandle &handle);
// Puts the column and the console state back; the cursor stays where it is.
void restoreMenuColumn(Ui &ui, SavedAreaHandle &handle);
// Runs the menu with the cursor kept; true when an item was chosen (its
// number in menu.current).
bool chooseFromMenu(Ui &ui, Menu &menu);

// The address prompt of the SND_NKE, REQ_UD2 and REQ_UD1 entries: in the
// prompt area (columns 1 to 20, rows 20 to 25) "Address <PAdr>: ", one line
// read; a non-empty line (decimal with sign, or "$" and hexadecimal)
// replaces PAdr. A line that is no number from 0 to 255 is refused with
// "Allowed: 0 to 255" and the prompt again, holding the text as typed.
// Returns with the output window current and its cursor where it was before.
uint8_t askAddress(Session &s);

} // namespace mbus
