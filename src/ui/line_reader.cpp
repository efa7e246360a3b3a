/*
 * Keeps the string and the screen in step: each key ends the line, takes back one character or
 * adds one, and both change together.
 */
#include "ui/line_reader.h"

namespace mbus {

std::string readLine(Console &console, KeySource &keys, int maxLen, std::string_view initial) {
  std::string text(initial);
  for (;;) {
    uint16_t k = keys.readKey();
    uint8_t ch = keyChar(k);
    if (k == key::Enter || ch == 0x0D) {
      console.lineEnd();
      return text;
    }
    if (k == key::Backspace || ch == 0x08) {
      if (text.empty())
        continue;
      text.pop_back();
      if (console.whereX() > 1) {
        console.write("\b \b");
      } else if (console.whereY() > 1) {
        // The character wrapped the line: its cell is the last of the line above.
        console.gotoXY(console.width(), console.whereY() - 1);
        Screen &s = console.screen();
        s.at(s.cursorX, s.cursorY) = {' ', console.textAttr()};
      }
      continue;
    }
    // A character beyond maxLen is neither stored nor echoed, so Backspace still finds each typed
    // character on screen.
    if (ch >= 0x20 && static_cast<int>(text.size()) < maxLen) {
      text += static_cast<char>(ch);
      console.put(ch);
    }
  }
}

} // namespace mbus
