// The window and screen toolkit: cell access, frames and shadows, saved screen
// areas, the single saved cursor slot, key reading with full key codes, and
// the small text, number, date and file helpers the screens use.
//
// State lives in a Ui object that main (or a test) creates: the screen, the
// console, the key source, the beeper, the monochrome flag, the saved cursor
// slot and lastKey. Nothing here is global.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/keys.h"
#include "common/text.h"
#include "ui/console.h"
#include "ui/screen.h"

namespace mbus {

// The short tone of the PC speaker; on a terminal its bell.
class Beeper {
public:
  virtual ~Beeper() = default;
  virtual void beep() = 0;
};

struct CursorSlot {
  int x = 1;
  int y = 1;
};

struct Ui {
  Ui(Screen &s, Console &c, KeySource &k, Beeper &b, bool mono = false)
      : screen(s), console(c), keys(k), beeper(b), monochrome(mono) {}

  Screen &screen;
  Console &console;
  KeySource &keys;
  Beeper &beeper;
  // Chooses the menu colours; set when the terminal has no colours.
  bool monochrome = false;
  // The last key read by waitKey or a menu: a printable key (character 20h
  // and above) as its character alone, any other key with its scan code.
  uint16_t lastKey = 0;
  // One slot, not a stack: every saveCursor overwrites it.
  CursorSlot savedCursor;
  // Called while waitKey waits for a key; nothing by default.
  std::function<void()> idleHook;
};

// --- Cell access (absolute coordinates; callers stay on the screen) -------
uint8_t readCellChar(const Screen &s, int x, int y);
uint8_t readCellAttr(const Screen &s, int x, int y);
void writeCellAttr(Screen &s, int x, int y, uint8_t attr);
// Runs of n cells in row order from (x, y).
void fillChars(Screen &s, int x, int y, uint8_t ch, int n);
void fillAttrs(Screen &s, int x, int y, uint8_t attr, int n);
void fillCells(Screen &s, int x, int y, uint8_t attr, uint8_t ch, int n);
void writeTextAt(Screen &s, int x, int y, uint8_t attr, std::string_view text);

// --- Frames --------------------------------------------------------------
// k = 0..7: top-left, top-right, bottom-left, bottom-right, horizontal,
// vertical, left tee, right tee. Styles 1..4 are the box-drawing sets; any
// other style s uses the character s for all eight.
uint8_t frameChar(uint8_t style, int k);
enum class Shadow { None, Drop };
// Frame with corners (x1, y1) and (x2, y2), absolute, in the console's text
// attribute; style 0 draws nothing. The shadow dims (attribute AND 07h) two
// columns to the right and one row below, cut off at the screen's edges.
void drawFrame(Console &c, uint8_t style, int x1, int y1, int x2, int y2, Shadow shadow);
// The same with corners relative to the current window.
void drawFrameInWindow(Console &c, uint8_t style, int x1, int y1, int x2, int y2, Shadow shadow);
// Left tee at x1, horizontals, right tee at x2 on row y, in the text attribute.
void drawSeparator(Console &c, uint8_t style, int x1, int y, int x2);

// --- Saved areas ---------------------------------------------------------
struct SavedArea {
  uint8_t x1, y1, x2, y2;
  uint8_t textAttr;
  uint8_t cursorX, cursorY; // relative to the window
  uint16_t cursorShape;
  uint8_t winX1, winY1, winX2, winY2;
  std::unique_ptr<Cell[]> cells; // rows y1..y2, columns x1..x2
};
// Empty or owning one saved area.
using SavedAreaHandle = std::unique_ptr<SavedArea>;

// Saves the rectangle and the console state; false (handle empty) when no
// memory is left or the rectangle is not on the screen.
bool saveArea(const Console &c, int x1, int y1, int x2, int y2, SavedAreaHandle &handle);
// Cells first, then window, cursor, text attribute and cursor shape.
void restoreArea(Console &c, const SavedAreaHandle &handle);
void releaseArea(SavedAreaHandle &handle);
void restoreAndRelease(Console &c, SavedAreaHandle &handle);

void saveCursor(Ui &ui);
// Back to the slot's position, relative to the window current now.
void restoreCursor(Ui &ui);
uint16_t getCursorShape(const Console &c);
void setCursorShape(Console &c, uint16_t shape);
// Absolute row of the bottom edge of the current window.
int windowBottomRow(const Console &c);

// --- Keyboard ------------------------------------------------------------
// Waits for one key (calling the idle hook meanwhile), normalises the
// enhanced-keyboard forms (E0h character codes, keypad Enter E00Dh/E00Ah),
// stores it in lastKey and returns it.
uint16_t waitKey(Ui &ui);
// The code as lastKey keeps it: high byte cleared for characters 20h and up.
uint16_t lastKeyCode(uint16_t key);
inline uint8_t printableOrZero(uint8_t c) { return c >= 0x20 ? c : 0; }
// Discards every key typed ahead.
void flushKeyboard(Ui &ui);
void beep(Ui &ui);

// --- Text, number, date and file helpers (code page 437 text) ------------
std::string removeBlanks(std::string_view s);
// Cut to width characters or filled up to width with fill.
std::string padRight(std::string_view s, int width, char fill = ' ');
// Longer than width: its first width - 2 characters and ".."; else padded
// with blanks to width.
std::string fitText(std::string_view s, int width);
std::string repeatChar(char c, int n);
// n in decimal with fill characters in front up to width.
std::string paddedNumber(long long n, int width, char fill = ' ');
// The local date and time, seconds rounded down to an even number.
DateTime currentDateTime(Clock &clock);
std::string dateStamp(const DateTime &t); // dd.mm.yyyy
std::string timeStamp(const DateTime &t); // hh:mm:ss
// True when a file of that name (its first 79 characters) can be opened for
// reading, found by exact name or case-insensitively.
bool fileExists(std::string_view name);

} // namespace mbus
