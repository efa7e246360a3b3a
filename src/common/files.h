// File lookup. DOS upper-cased some names, Linux paths are case-sensitive:
// a file opened for reading is found by its exact name first, then by a
// case-insensitive match in its directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mbus {

// The path to open for reading name, or nothing when neither the exact name
// nor a case-insensitive match in its directory is a readable regular file.
std::optional<std::string> findFileForReading(const std::string &name);

} // namespace mbus

namespace mbus {

// A file name as a terminal or a message shows it, however it was made:
// UTF-8 passes, control characters are shown as `cat -v` shows them (ESC as
// "^[", DEL as "^?", the C1 controls as "M-^@".."M-^_"), and a byte that is
// no UTF-8 as "M-" and its low seven bits in the same way (E9h as "M-i").
std::string visibleFileName(std::string_view name);

// The name's bytes read as UTF-8, for a format that carries Unicode: a byte
// that is no UTF-8 becomes the four characters "\xHH" (upper case).
std::string utf8FileName(std::string_view name);

} // namespace mbus
