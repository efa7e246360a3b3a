/*
 * Lets the user pick a field by letter, send or quit, and keeps typed numbers within a range.
 * runFieldKeys turns a letter into a zero-based index for the caller's edit callback, which can
 * use editNumberInRange with the row from fieldMessageRow for its refusals. Nothing is kept here
 * between calls: the screen and keys come in through Ui or Session.
 */
#include "app/field_dialog.h"

#include <string>

#include "app/layout.h"
#include "common/keys.h"
#include "netmgmt/var_file.h"

namespace mbus {

namespace {

// The field of a letter key (either case), or -1.
int fieldOfKey(uint8_t ch) {
  if (ch >= 'A' && ch <= 'Z')
    return ch - 'A';
  if (ch >= 'a' && ch <= 'z')
    return ch - 'a';
  return -1;
}

} // namespace

void showFieldDialogBoxes(Ui &ui, size_t fieldCount) {
  statusBox(ui, 3, 7, "Space -> Send", "ESC   -> Quit", false);
  if (fieldCount > 0)
    statusBox(ui, 3, 4, std::string("A..") + static_cast<char>('A' + fieldCount - 1) + " ->  Edit",
              "", false);
}

void runFieldKeys(Session &s, size_t fieldCount, const std::function<void(size_t)> &edit,
                  const std::function<bool()> &send) {
  const int count = static_cast<int>(fieldCount);
  for (;;) {
    s.console.gotoXY(1, count / 2 + 2);
    const uint8_t ch = keyChar(waitKey(s.ui));
    const int k = fieldOfKey(ch);
    // A letter past the last field does nothing: with three fields, D gives 3 and the loop waits
    // for the next key.
    if (k >= 0 && k < count) {
      edit(static_cast<size_t>(k));
    } else if (ch == ' ') {
      if (send())
        return;
    } else if (ch == 0x1B) {
      return;
    }
  }
}

int fieldMessageRow(size_t fieldCount) { return static_cast<int>(fieldCount) / 2 + 2; }

NumberRange fieldBytesRange(int size) {
  // Eight bytes are handled apart because shifting a 64-bit value by 64 is undefined. Size 2 gives
  // 65536 - 1 = 65535; zero or a negative size leaves only 0.
  if (size >= 8)
    return {0, UINT64_MAX};
  return {0, size <= 0 ? 0 : (uint64_t{1} << (8 * size)) - 1};
}

std::string allowedText(NumberRange range) {
  return "Allowed: " + std::to_string(range.min) + " to " + std::to_string(range.max);
}

void showFieldMessage(Console &c, int row, std::string_view text) {
  const int x = c.whereX(), y = c.whereY();
  c.gotoXY(1, row);
  c.clearToEndOfLine();
  c.write(text);
  c.gotoXY(x, y);
}

FieldResult editNumberInRange(Ui &ui, std::string_view initial, int maxLength, int column, int row,
                              NumberRange range, int messageRow) {
  Console &c = ui.console;
  FieldResult r{std::string(initial), false};
  for (bool refused = false;; refused = true) {
    // Each round starts from the text just typed, not from initial, so a refused number can be
    // corrected.
    r = editField(ui, r.text, maxLength, column, row, kDecimalDigits, EscapeKey::Ends);
    if (r.escaped)
      return r; // a refusal stays on screen: it says why nothing was sent
    if (range.holds(parseDigits(r.text))) {
      if (refused)
        showFieldMessage(c, messageRow, "");
      return r;
    }
    showFieldMessage(c, messageRow, allowedText(range));
    ui.beeper.beep();
  }
}

} // namespace mbus
