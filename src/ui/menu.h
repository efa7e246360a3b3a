// The menu toolkit: a framed vertical list of items, chosen with the arrow
// keys and Enter or by typing the first letters of an item, left with Esc.
// Item texts come from the owner's provider each time they are needed; the
// Menu record keeps no copies, only its settings and the remembered
// highlighted item.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ui/toolkit.h"

namespace mbus {

// Item number 1..count to its text (code page 437).
using ItemProvider = std::function<std::string(int item)>;

enum class Align : uint8_t { Left = 0, Centre = 1, Right = 2 };

struct Menu {
  int current = 1; // highlighted on entry; after a run, highlighted at its end
  int top = 1;     // first visible item on entry; after a run, the same
  ItemProvider provider;
  std::function<bool(uint16_t key)> isCancelKey; // default: Esc
  std::function<bool(uint16_t key)> isSelectKey; // default: Enter
  std::function<void(int item)> onHighlight;     // default: nothing
  // Finds an item for a typed character (08h for Backspace), 0 for none.
  // Empty: the incremental search over the item texts.
  std::function<int(uint8_t ch)> search;
  // Draws an item in normal colours. Empty: margin and text fitted to the
  // inner width in normalAttr.
  std::function<void(int item, int column, int row, uint8_t attr, uint8_t hotAttr)> drawItem;
  // Marks the highlighted item. Empty: the row's attribute becomes
  // highlightAttr, the characters stay.
  std::function<void(int item, int column, int row, int width, uint8_t attr, uint8_t hotAttr)>
      drawHighlight;
  std::function<bool(int item)> isDisabled; // default: none disabled
  bool redrawEachKey = false;
  uint8_t searchColumn = 1; // position in the item text where typing compares
  std::function<void()> beforeRun;
  int count = 0;
  uint8_t maxRows = 0; // count, at most 15
  bool fixedHeight = false;
  uint8_t normalAttr = 0x70;
  uint8_t highlightAttr = 0x07;
  uint8_t hotAttr = 0x7F;
  uint8_t hotHighlightAttr = 0x0F;
  uint8_t fixedWidth = 0; // inner width; 0 computes it
  std::string hotPositions = std::string(48, '\x01');
  bool beep = false;                  // beep on a refused key
  std::string *pendingKeys = nullptr; // taken before the keyboard
  uint8_t x = 0;                      // left edge; 0 centres
  uint8_t y = 0;                      // top edge; 0 centres
  bool visible = true;
  bool margin = true;          // one blank before and after each text
  bool displayOnly = false;    // draw and return at once
  bool saveBackground = false; // restore what was under the menu
  uint8_t frameStyle = 1;
  uint8_t frameAttr = 0x70;
  bool shadow = true;
  std::string title;  // up to 76 characters
  std::string footer; // up to 76 characters, in the bottom edge
  Align titleAlign = Align::Centre;
  Align footerAlign = Align::Right;
  bool titleSeparator = false; // title on its own row with a line under it
  std::function<void()> afterRun;
  bool autoSelect = false; // a successful search acts as Enter
};

// A hot attribute: the base's background with foreground 0Fh.
inline uint8_t hotOf(uint8_t base) { return static_cast<uint8_t>((base & 0xF0) + 0x0F); }

// Fills the record with its defaults (colours by the monochrome flag).
void defineMenu(Menu &menu, ItemProvider provider, int count, bool monochrome = false);

// Lays the menu out, draws it and lets the user choose. True when the run
// ended with the select key on an enabled item; false for the cancel key, a
// menu without items and a displayOnly menu. menu.current holds the chosen or
// last highlighted item.
bool runMenu(Ui &ui, Menu &menu);

} // namespace mbus
