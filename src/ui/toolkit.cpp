/*
 * Draws text, frames and shadows into the screen's cells, saves and restores rectangles of them,
 * reads keys and formats small texts. The drawing functions only change cells in memory; with a
 * Terminal as key source, waiting for a key also sends them out. Cells are addressed absolutely,
 * while the console supplies the text attribute, the window and a cursor relative to that window.
 * A saved area belongs to its handle: saveArea fills it, and restoreArea may read it repeatedly
 * until releaseArea empties it.
 */
#include "ui/toolkit.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>

#include "common/files.h"
#include "common/text.h"

namespace mbus {

// --- Cell access ---------------------------------------------------------

uint8_t readCellChar(const Screen &s, int x, int y) { return s.at(x, y).ch; }
uint8_t readCellAttr(const Screen &s, int x, int y) { return s.at(x, y).attr; }
void writeCellAttr(Screen &s, int x, int y, uint8_t attr) { s.at(x, y).attr = attr; }

namespace {
// The cells of a run from (x, y), cut at the end of the screen.
template <typename F> void forRun(Screen &s, int x, int y, int n, F f) {
  int i = Screen::index(x, y);
  // The end is taken from the unclamped start, so cells before the screen use up part of n, and a
  // negative n gives an empty run. On the 80 x 25 screen a run of 5 from index 1998 stops at 2000
  // and touches two cells.
  int end = std::min(i + std::max(n, 0), Screen::kCells);
  for (i = std::max(i, 0); i < end; ++i)
    f(s.cell(i));
}
} // namespace

void fillChars(Screen &s, int x, int y, uint8_t ch, int n) {
  forRun(s, x, y, n, [ch](Cell &c) { c.ch = ch; });
}

void fillAttrs(Screen &s, int x, int y, uint8_t attr, int n) {
  forRun(s, x, y, n, [attr](Cell &c) { c.attr = attr; });
}

void fillCells(Screen &s, int x, int y, uint8_t attr, uint8_t ch, int n) {
  forRun(s, x, y, n, [ch, attr](Cell &c) { c = {ch, attr}; });
}

// The lambda takes one character per cell visited, and forRun visits at most text.size() cells, so
// k stays inside text.
void writeTextAt(Screen &s, int x, int y, uint8_t attr, std::string_view text) {
  size_t k = 0;
  forRun(s, x, y, static_cast<int>(text.size()), [&](Cell &c) {
    c = {static_cast<uint8_t>(text[k++]), attr};
  });
}

// --- Frames --------------------------------------------------------------

namespace {
// Code page 437 box drawing: top-left, top-right, bottom-left, bottom-right,
// horizontal, vertical, left tee, right tee.
constexpr std::array<std::array<uint8_t, 8>, 4> kFrameStyles = {{
    {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3, 0xC3, 0xB4}, // single
    {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA, 0xCC, 0xB9}, // double
    {0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3, 0xC6, 0xB5}, // double horizontal
    {0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xBA, 0xC7, 0xB6}, // double vertical
}};

// Shadow positions may lie off the screen, hence the check. The mask drops the background and the
// bright bit: 1Fh becomes 07h.
void dim(Screen &s, int x, int y) {
  if (Screen::inside(x, y))
    s.at(x, y).attr &= 0x07;
}
} // namespace

// Styles count from 1, the table from 0: style 2 with k = 0 gives C9h, while style 2Ah gives 2Ah
// itself.
uint8_t frameChar(uint8_t style, int k) {
  if (style >= 1 && style <= 4 && k >= 0 && k < 8)
    return kFrameStyles[style - 1][static_cast<size_t>(k)];
  return style;
}

// Only the shadow is cut at the screen's edges; the corners must already lie on the screen.
void drawFrame(Console &c, uint8_t style, int x1, int y1, int x2, int y2, Shadow shadow) {
  if (style == 0)
    return;
  Screen &s = c.screen();
  uint8_t a = c.textAttr();
  auto horizontal = [&](int y, int left, int right) {
    s.at(x1, y) = {frameChar(style, left), a};
    for (int x = x1 + 1; x < x2; ++x)
      s.at(x, y) = {frameChar(style, 4), a};
    s.at(x2, y) = {frameChar(style, right), a};
  };
  horizontal(y1, 0, 1);
  for (int y = y1 + 1; y < y2; ++y) {
    s.at(x1, y) = {frameChar(style, 5), a};
    s.at(x2, y) = {frameChar(style, 5), a};
  }
  horizontal(y2, 2, 3);
  if (shadow == Shadow::None)
    return;
  // The side shadow starts one row below the top edge and leaves the corner cells under it to the
  // bottom row's loop.
  for (int y = y1 + 1; y <= y2; ++y) {
    if (x2 < 80)
      dim(s, x2 + 1, y);
    if (x2 < 79)
      dim(s, x2 + 2, y);
  }
  if (y2 < 25) {
    // Column 80 is the limit: x2 = 70 gives 72, while 79 and 80 both give 80.
    int right = std::min(x2, 78) + 2;
    for (int x = x1 + 2; x <= right; ++x)
      dim(s, x, y2 + 1);
  }
}

void drawFrameInWindow(Console &c, uint8_t style, int x1, int y1, int x2, int y2, Shadow shadow) {
  // Window column 1 is screen column windowLeft(): in a window starting at column 10, x1 = 3 lands
  // on column 12.
  int dx = c.windowLeft() - 1;
  int dy = c.windowTop() - 1;
  drawFrame(c, style, x1 + dx, y1 + dy, x2 + dx, y2 + dy, shadow);
}

void drawSeparator(Console &c, uint8_t style, int x1, int y, int x2) {
  Screen &s = c.screen();
  uint8_t a = c.textAttr();
  s.at(x1, y) = {frameChar(style, 6), a};
  for (int x = x1 + 1; x < x2; ++x)
    s.at(x, y) = {frameChar(style, 4), a};
  s.at(x2, y) = {frameChar(style, 7), a};
}

// --- Saved areas ---------------------------------------------------------

bool saveArea(const Console &c, int x1, int y1, int x2, int y2, SavedAreaHandle &handle) {
  // An earlier save in the handle is freed before anything can fail, so a false return loses that
  // one too.
  handle.reset();
  // Clipping comes before the size is computed and makes the corners fit a byte: columns 70 to 85
  // become 70 to 80, so w is 11.
  x1 = std::max(x1, 1);
  y1 = std::max(y1, 1);
  x2 = std::min(x2, Screen::kWidth);
  y2 = std::min(y2, Screen::kHeight);
  if (x1 > x2 || y1 > y2)
    return false;
  auto w = static_cast<size_t>(x2 - x1 + 1);
  auto h = static_cast<size_t>(y2 - y1 + 1);
  // The nothrow forms return null when memory runs out, so the caller gets false instead of an
  // exception.
  auto area = std::unique_ptr<SavedArea>(new (std::nothrow) SavedArea{});
  if (!area)
    return false;
  area->cells.reset(new (std::nothrow) Cell[w * h]);
  if (!area->cells)
    return false;
  auto u8 = [](int v) { return static_cast<uint8_t>(v); };
  area->x1 = u8(x1);
  area->y1 = u8(y1);
  area->x2 = u8(x2);
  area->y2 = u8(y2);
  area->textAttr = c.textAttr();
  area->cursorX = u8(c.whereX());
  area->cursorY = u8(c.whereY());
  area->cursorShape = c.cursorShape();
  area->winX1 = u8(c.windowLeft());
  area->winY1 = u8(c.windowTop());
  area->winX2 = u8(c.windowRight());
  area->winY2 = u8(c.windowBottom());
  const Screen &s = c.screen();
  size_t k = 0;
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x)
      area->cells[k++] = s.at(x, y);
  handle = std::move(area);
  return true;
}

void restoreArea(Console &c, const SavedAreaHandle &handle) {
  if (!handle)
    return;
  const SavedArea &a = *handle;
  Screen &s = c.screen();
  size_t k = 0;
  // Must walk the cells in saveArea's order, since they carry no coordinates.
  for (int y = a.y1; y <= a.y2; ++y)
    for (int x = a.x1; x <= a.x2; ++x)
      s.at(x, y) = a.cells[k++];
  // The saved cursor is relative to the saved window, so the window has to be set before gotoXY.
  c.window(a.winX1, a.winY1, a.winX2, a.winY2);
  c.gotoXY(a.cursorX, a.cursorY);
  c.setTextAttr(a.textAttr);
  c.setCursorShape(a.cursorShape);
}

void releaseArea(SavedAreaHandle &handle) { handle.reset(); }

void restoreAndRelease(Console &c, SavedAreaHandle &handle) {
  restoreArea(c, handle);
  releaseArea(handle);
}

void saveCursor(Ui &ui) { ui.savedCursor = {ui.console.whereX(), ui.console.whereY()}; }
void restoreCursor(Ui &ui) { ui.console.gotoXY(ui.savedCursor.x, ui.savedCursor.y); }
uint16_t getCursorShape(const Console &c) { return c.cursorShape(); }
void setCursorShape(Console &c, uint16_t shape) { c.setCursorShape(shape); }
int windowBottomRow(const Console &c) { return c.windowBottom(); }

// --- Keyboard ------------------------------------------------------------

uint16_t lastKeyCode(uint16_t key) { return (key & 0xFF) >= 0x20 ? (key & 0xFF) : key; }

uint16_t waitKey(Ui &ui) {
  // Without a hook, readKey does the waiting.
  if (ui.idleHook)
    while (!ui.keys.keyPressed())
      ui.idleHook();
  uint16_t k = ui.keys.readKey();
  // An enhanced keyboard reports its extra keys with character E0h; the
  // keypad Enter keeps its Enter meaning.
  if (k == 0xE00D)
    k = 0x1C0D;
  else if (k == 0xE00A)
    k = 0x1C0A;
  else if ((k & 0xFF) == 0xE0 && (k >> 8) != 0)
    k &= 0xFF00;
  // Needs the normalised code: 48E0h is 4800h by now and keeps its scan code, where the raw form
  // would shrink to E0h. For 1E61h lastKey gets 61h, while the caller still receives 1E61h.
  ui.lastKey = lastKeyCode(k);
  return k;
}

// Reads the key source directly, so lastKey keeps its value and the idle hook is not called.
void flushKeyboard(Ui &ui) {
  while (ui.keys.keyPressed())
    ui.keys.readKey();
}

void beep(Ui &ui) { ui.beeper.beep(); }

// --- Text, number, date and file helpers ---------------------------------

std::string removeBlanks(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ')
      out += c;
  return out;
}

std::string padRight(std::string_view s, int width, char fill) {
  auto w = static_cast<size_t>(std::max(width, 0));
  std::string out(s.substr(0, w));
  out.resize(w, fill);
  return out;
}

// With width 5, "Counter" becomes "Cou.."; widths 2 and 1 leave only ".." and ".", and zero or
// less gives an empty string.
std::string fitText(std::string_view s, int width) {
  if (width < 0)
    width = 0;
  if (s.size() > static_cast<size_t>(width))
    return std::string(s.substr(0, static_cast<size_t>(std::max(width - 2, 0)))) +
           std::string(static_cast<size_t>(std::min(width, 2)), '.');
  return padRight(s, width, ' ');
}

// Without the clamp a negative n would turn into an enormous size_t.
std::string repeatChar(char c, int n) {
  return std::string(static_cast<size_t>(std::max(n, 0)), c);
}

std::string paddedNumber(long long n, int width, char fill) { return rightAligned(n, width, fill); }

DateTime currentDateTime(Clock &clock) {
  DateTime t = clock.localDateTime();
  // The DOS clock was read in two-second steps, as file times are kept.
  t.second &= ~1;
  return t;
}

std::string dateStamp(const DateTime &t) {
  return paddedNumber(t.day, 2, '0') + "." + paddedNumber(t.month, 2, '0') + "." +
         paddedNumber(t.year, 4, '0');
}

std::string timeStamp(const DateTime &t) {
  return paddedNumber(t.hour, 2, '0') + ":" + paddedNumber(t.minute, 2, '0') + ":" +
         paddedNumber(t.second, 2, '0');
}

bool fileExists(std::string_view name) {
  auto path = findFileForReading(std::string(name.substr(0, 79)));
  if (!path)
    return false;
  // Finding a path is not enough; opening it proves that the file can be read.
  FILE *f = std::fopen(path->c_str(), "rb");
  if (!f)
    return false;
  std::fclose(f);
  return true;
}

} // namespace mbus
