/*
 * Runs the keyboard input fields as one loop, runField, which reads a key, edits the text at its
 * end and draws the change on the console. editField and editLongField differ in their length
 * limit and in the function that turns a character index into a window position. The cursor is
 * placed anew from the text's length before each key, so the text alone decides where the next
 * character goes.
 */
#include "ui/input_field.h"

#include <algorithm>

namespace mbus {

namespace {

constexpr uint8_t kBell = 0x07;
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kEnter = 0x0D;
constexpr uint8_t kEscape = 0x1B;

struct Place {
  int x;
  int y;
};

// Where character number i (from 0) of a field stands; the two fields differ
// only in this.
template <typename PlaceOf>
FieldResult runField(Ui &ui, std::string_view initial, int maxLength, int limit,
                     std::string_view allowed, EscapeKey escape, PlaceOf placeOf) {
  Console &c = ui.console;
  FieldResult r;
  r.text.assign(initial.substr(0, static_cast<size_t>(limit)));
  // The clamp comes before the comparison with size(), as a negative maxLength cast to size_t
  // would become a huge limit.
  const auto max = static_cast<size_t>(std::clamp(maxLength, 0, limit));
  for (;;) {
    const Place at = placeOf(static_cast<int>(r.text.size()));
    c.gotoXY(at.x, at.y);
    const uint16_t key = waitKey(ui);
    const uint8_t ch = keyChar(key);
    // Extended keys (cursor and function keys) come with character code 0.
    if (ch == 0)
      continue;
    if (ch == kEnter) {
      if (!r.text.empty())
        return r;
    } else if (ch == kEscape) {
      if (escape == EscapeKey::Ends) {
        r.escaped = true;
        return r;
      }
    } else if (ch == kBackspace) {
      if (!r.text.empty()) {
        r.text.pop_back();
        // After pop_back the size is the index of the character just removed, so this is its cell.
        // The blank moves the cursor on, and the next pass puts it back.
        const Place back = placeOf(static_cast<int>(r.text.size()));
        c.gotoXY(back.x, back.y);
        c.put(' ');
      }
    } else if (ch >= 0x20 && allowed.find(static_cast<char>(ch)) != std::string_view::npos) {
      if (r.text.size() < max) {
        c.put(ch);
        r.text.push_back(static_cast<char>(ch));
      } else {
        // The console passes this code to its beeper without drawing or moving the cursor.
        c.put(kBell);
      }
    }
  }
}

} // namespace

FieldResult editField(Ui &ui, std::string_view initial, int maxLength, int column, int row,
                      std::string_view allowed, EscapeKey escape) {
  return runField(ui, initial, maxLength, kFieldMax, allowed, escape, [&](int i) {
    return Place{column + i, row};
  });
}

FieldResult editLongField(Ui &ui, std::string_view initial, int maxLength, int startColumn,
                          std::string_view allowed, EscapeKey escape) {
  // At least 1, since the width is a divisor below.
  const int width = std::max(1, ui.console.windowWidth());
  return runField(ui, initial, maxLength, kLongFieldMax, allowed, escape, [&](int i) {
    // Counts cells from 0 at the window's top left: with startColumn 71 and width 80, character 12
    // is cell 82, which is column 3 of row 2.
    const int cell = startColumn - 1 + i;
    return Place{cell % width + 1, cell / width + 1};
  });
}

} // namespace mbus
