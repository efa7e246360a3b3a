#include "app/field_dialog.h"

#include <string>

#include "app/layout.h"
#include "common/keys.h"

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
                  const std::function<void()> &send) {
  const int count = static_cast<int>(fieldCount);
  for (;;) {
    s.console.gotoXY(1, count / 2 + 2);
    const uint8_t ch = keyChar(waitKey(s.ui));
    const int k = fieldOfKey(ch);
    if (k >= 0 && k < count) {
      edit(static_cast<size_t>(k));
    } else if (ch == ' ') {
      send();
      return;
    } else if (ch == 0x1B) {
      return;
    }
  }
}

} // namespace mbus
