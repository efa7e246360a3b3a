#include "app/layout.h"

#include <algorithm>

#include "common/hex.h"
#include "ui/line_reader.h"

namespace mbus {

void enterOutputWindow(Console &c, CursorPos pos, int top) {
  c.window(kOutLeft, top, kOutRight, kOutBottom);
  c.gotoXY(pos.x, pos.y);
}

void clearMenuRows(Ui &ui, int y1, int y2) {
  for (int y = y1; y <= y2; ++y)
    fillCells(ui.screen, 1, y, ui.console.textAttr(), ' ', 20);
}

void statusBox(Ui &ui, int x, int y, const std::string &line1, const std::string &line2,
               bool blink) {
  Console &c = ui.console;
  int w = static_cast<int>(std::max(line1.size(), line2.size()));
  saveCursor(ui);
  c.window(1, 16, 20, 25);
  c.setTextAttr(0x1E);
  drawFrameInWindow(c, 2, x - 1, y - 1, w + 5, line2.empty() ? y + 1 : y + 2, Shadow::None);
  c.setTextAttr(blink ? 0x9E : 0x1E);
  c.gotoXY(x, y);
  c.write(" " + line1 + " ");
  if (!line2.empty()) {
    c.gotoXY(x, y + 1);
    c.write(" " + line2 + " ");
  }
  c.setTextAttr(0x70);
  c.window(kOutLeft, 4, kOutRight, kOutBottom);
  restoreCursor(ui);
}

void saveMenuColumn(Ui &ui, SavedAreaHandle &handle) { saveArea(ui.console, 1, 1, 21, 25, handle); }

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
  c.clearWindow();
  // A number that is no address is refused before anything is sent, and
  // the prompt comes again with the text as typed, to be corrected (an empty
  // line keeps the address in force).
  constexpr int64_t kMax = 255;
  std::string line;
  for (;;) {
    const std::string prompt = "Address <" + std::to_string(s.config.PAdr) + ">: ";
    c.write(prompt + line);
    line = readLine(c, s.ui.keys, 255, line);
    const std::optional<int64_t> v = numberValue(line);
    if (line.empty() || (v && *v >= 0 && *v <= kMax)) {
      if (v)
        s.config.PAdr = static_cast<uint8_t>(*v);
      break;
    }
    c.clearWindow();
    c.write("Allowed: 0 to " + std::to_string(kMax));
    c.lineEnd();
    s.ui.beeper.beep();
  }
  c.clearWindow();
  enterOutputWindow(c, out, top);
  return s.config.PAdr;
}

} // namespace mbus
