// The keyboard input fields of the write dialogs: a single-line field at a
// given place and a long field that wraps in the output window. Both only
// append at the end and delete from the end; there are no cursor keys. The
// caller has already written the initial text at the field's place.
#pragma once

#include <string>
#include <string_view>

#include "ui/toolkit.h"

namespace mbus {

inline constexpr std::string_view kHexDigits = "0123456789ABCDEFabcdef";
inline constexpr std::string_view kDecimalDigits = "0123456789";

enum class EscapeKey { Ignored, Ends };

struct FieldResult {
  std::string text;
  bool escaped = false;
};

// The longest texts the two fields hold.
inline constexpr int kFieldMax = 30;
inline constexpr int kLongFieldMax = 255;

// Single-line field: the first character at (column, row) of the current
// window. A character of `allowed` is appended while fewer than maxLength
// (at most 30) stand, else the bell sounds; Backspace takes the last one
// back; Enter ends the field once it holds a character; Esc ends it with
// escaped set when `escape` is Ends. Other keys, extended keys included, are
// ignored. On Esc the text typed so far comes back; callers ignore it.
FieldResult editField(Ui &ui, std::string_view initial, int maxLength, int column, int row,
                      std::string_view allowed, EscapeKey escape);

// The same key rules in a field that starts at startColumn of row 1 and wraps
// at the right edge of the current window: character c (from 0) stands in
// row (startColumn - 1 + c) div width + 1, column (startColumn - 1 + c) mod
// width + 1. Texts up to 255 characters.
FieldResult editLongField(Ui &ui, std::string_view initial, int maxLength, int startColumn,
                          std::string_view allowed, EscapeKey escape);

} // namespace mbus
