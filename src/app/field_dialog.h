// The dialogs of lettered fields (the data image of RAM Write and the
// variable writes): their status boxes and their keys. A.. (either case)
// edits a field, Space sends and ends the dialog, Esc ends it.
#pragma once

#include <cstddef>
#include <functional>

#include "app/session.h"

namespace mbus {

// "Space -> Send / ESC -> Quit" and, with fields, "A..X -> Edit".
void showFieldDialogBoxes(Ui &ui, size_t fieldCount);
// Reads keys until Space (after send) or Esc; the cursor waits below the
// two columns of fields in the current window.
void runFieldKeys(Session &s, size_t fieldCount, const std::function<void(size_t)> &edit,
                  const std::function<void()> &send);

} // namespace mbus
