// The dialogs of lettered fields (the data image of RAM Write and the
// variable writes): their status boxes and their keys. A.. (either case)
// edits a field, Space sends and ends the dialog, Esc ends it. And the rule
// that no typed number reaches the bus unless it fits: a decimal field is
// checked against its range before its value is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/session.h"
#include "ui/input_field.h"

namespace mbus {

// "Space -> Send / ESC -> Quit" and, with fields, "A..X -> Edit".
void showFieldDialogBoxes(Ui &ui, size_t fieldCount);
// Reads keys until Space (after send) or Esc; the cursor waits below the
// two columns of fields in the current window. send returns false when it
// refused to send (a value that no meter can take): the dialog goes on.
void runFieldKeys(Session &s, size_t fieldCount, const std::function<void(size_t)> &edit,
                  const std::function<bool()> &send);

// The row below the fields where a refusal stands (the row the key loop's
// cursor waits on).
int fieldMessageRow(size_t fieldCount);

// The values a typed number may take.
struct NumberRange {
  uint64_t min = 0;
  uint64_t max = 0;
  bool holds(uint64_t v) const { return v >= min && v <= max; }
};
// Every value of an unsigned field of size bytes (1 to 8): 0 to 256^size - 1.
NumberRange fieldBytesRange(int size);
// A primary address that a slave can take: 0 to 250 (251 to 255 are the
// test address, the selected slave, the one connected and the broadcast).
inline constexpr NumberRange kPrimaryAddressRange{0, 250};

// "Allowed: 0 to 250".
std::string allowedText(NumberRange range);

// Writes text on row of the current window from column 1, over what stood
// there (empty text: the row cleared); the cursor is put back.
void showFieldMessage(Console &c, int row, std::string_view text);

// editField with the decimal digits for a number that must lie in range: a
// number outside it is refused with allowedText on messageRow of the current
// window, and the field goes on with the text as typed, so that it can be
// corrected, until a number in range or Esc ends it. A number in range
// clears the message; after Esc (escaped set) it stays, saying why nothing
// was taken.
FieldResult editNumberInRange(Ui &ui, std::string_view initial, int maxLength, int column, int row,
                              NumberRange range, int messageRow);

} // namespace mbus
