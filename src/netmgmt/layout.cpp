/*
 * Lays out the text screen: an output window, and to its left a column for menus, prompts and
 * status boxes. Functions that work in the left column note the output cursor first and put it
 * back last, so that output continues where it stopped. The second half fills the application's
 * menus, whose items are numbered from 1 and fetched through a provider function when needed.
 */
#include "netmgmt/layout.h"

#include <algorithm>

#include "common/hex.h"
#include "ui/line_reader.h"

namespace mbus {

void enterOutputWindow(Console &c, CursorPos pos, int top) {
  c.window(kOutLeft, top, kOutRight, kOutBottom);
  c.gotoXY(pos.x, pos.y);
}

// Fills columns 1 to 20 of the rows y1 to y2, both included, in the console's present colour.
void clearMenuRows(Ui &ui, int y1, int y2) {
  for (int y = y1; y <= y2; ++y)
    fillCells(ui.screen, 1, y, ui.console.textAttr(), ' ', 20);
}

void statusBox(Ui &ui, int x, int y, const std::string &line1, const std::string &line2,
               bool blink) {
  Console &c = ui.console;
  // The longer line sets the width of the frame; an empty line2 makes the box one row lower.
  int w = static_cast<int>(std::max(line1.size(), line2.size()));
  saveCursor(ui);
  c.window(1, 16, 20, 25);
  c.setTextAttr(0x1E);
  drawFrameInWindow(c, 2, x - 1, y - 1, w + 5, line2.empty() ? y + 1 : y + 2, Shadow::None);
  // 0x9E is 0x1E with the top bit set, which is the blink bit of a text attribute.
  c.setTextAttr(blink ? 0x9E : 0x1E);
  c.gotoXY(x, y);
  c.write(" " + line1 + " ");
  if (!line2.empty()) {
    c.gotoXY(x, y + 1);
    c.write(" " + line2 + " ");
  }
  // The former colour and window are not remembered: after a status box the colour is 0x70 and the
  // output window begins at row 4. The cursor follows once that window is in place.
  c.setTextAttr(0x70);
  c.window(kOutLeft, 4, kOutRight, kOutBottom);
  restoreCursor(ui);
}

void saveMenuColumn(Ui &ui, SavedAreaHandle &handle) { saveArea(ui.console, 1, 1, 21, 25, handle); }

// Releases the handle too, so each saveMenuColumn is matched by one call of this.
void restoreMenuColumn(Ui &ui, SavedAreaHandle &handle) {
  saveCursor(ui);
  restoreAndRelease(ui.console, handle);
  restoreCursor(ui);
}

bool chooseFromMenu(Ui &ui, Menu &menu) {
  saveCursor(ui);
  bool chosen = runMenu(ui, menu);
  restoreCursor(ui);
  return chosen;
}

uint8_t askAddress(Session &s) {
  Console &c = s.console;
  // Back into the same window afterwards (rows 3 or 4 to 25).
  int top = c.windowTop() == 4 ? 4 : kOutTop;
  CursorPos out = cursorOf(c);
  c.window(1, 20, 20, 25);
  // The prompt rows are cleared before the question and again after the answer, so no prompt is
  // left in the menu column.
  c.clearWindow();
  c.write("Address <" + std::to_string(s.config.PAdr) + ">: ");
  std::string line = readLine(c, s.ui.keys);
  c.clearWindow();
  // An empty line keeps the present address. Of a number the low byte is taken, so 300 gives 300 -
  // 256 = 44.
  if (!line.empty())
    s.config.PAdr = static_cast<uint8_t>(parseNumber(line) & 0xFF);
  enterOutputWindow(c, out, top);
  return s.config.PAdr;
}

// A negative width counts as 0; converted directly to size_t it would become a huge number of
// blanks.
std::string rightAligned(long long n, int width) {
  return rightAligned(std::to_string(n), static_cast<size_t>(width < 0 ? 0 : width));
}

std::string rightAligned(std::string_view text, size_t width) {
  std::string s;
  if (text.size() < width)
    s.assign(width - text.size(), ' ');
  s.append(text);
  return s;
}

} // namespace mbus

namespace mbus {

namespace {
constexpr const char *kMainItems[] = {"Slave Search", "Data Request", "SND_NKE",      "REQ_UD2",
                                      "Select",       "Baudrate",     "RAM Write",    "Show Buffer",
                                      "Clear Screen", "REQ_UD1",      "Alarmprotocol"};
constexpr const char *kBaudTargets[] = {"Master", "Master&Slaves", "Master&1Slave"};
constexpr const char *kModes[] = {"Unstructured", "Structured", "Data from File", "Send Data"};
constexpr const char *kStructured[] = {"VarDateiStruct", "MKII, Date",   "Date",
                                       "Date&Time",      "Primary Adr.", "Secondary Adr."};

// The provider keeps a reference to the array, not a copy, so the array must outlive the menu; the
// constant tables above do. Item 1 is items[0], and a number outside the table gives an empty
// text.
template <size_t N> ItemProvider itemsOf(const char *const (&items)[N]) {
  return [&items](int item) {
    return item >= 1 && item <= static_cast<int>(N) ? std::string(items[item - 1]) : std::string();
  };
}

void place(Menu &m, const char *title, int x, int y) {
  m.title = title;
  m.x = static_cast<uint8_t>(x);
  m.y = static_cast<uint8_t>(y);
  m.shadow = false;
}
} // namespace

// The item number is the index into kStandardRates itself, with entry 0 left out: item 1 gives "
// 300 Bd".
std::string baudItemText(int item) {
  if (item < 1 || item > 8)
    return {};
  return rightAligned(kStandardRates[static_cast<size_t>(item)], 5) + " Bd";
}

void defineAppMenus(AppMenus &menus, uint16_t baudrate, bool monochrome) {
  // The count passed here and in the calls below has to match the length of the table, as a larger
  // one would add empty items.
  defineMenu(menus.main, itemsOf(kMainItems), 11, monochrome);
  place(menus.main, "Main-Menu", 2, 3);
  menus.main.footer = "Quit: <ESC>";
  menus.main.titleSeparator = true;

  defineMenu(menus.baudTarget, itemsOf(kBaudTargets), 3, monochrome);
  place(menus.baudTarget, "Baudrates", 3, 12);

  // The three rate menus open on the rate in use.
  const int start = baudIndex(baudrate);
  for (Menu *m : {&menus.baudMaster, &menus.baudSlaves, &menus.baudOneSlave}) {
    defineMenu(*m, baudItemText, 8, monochrome);
    place(*m, "Baudrates", 4, 16);
    m->current = start;
  }

  defineMenu(menus.mode, itemsOf(kModes), 4, monochrome);
  place(menus.mode, "Which Mode ?", 3, 13);
  defineMenu(menus.structured, itemsOf(kStructured), 6, monochrome);
  place(menus.structured, "Structured", 3, 16);
}

} // namespace mbus
