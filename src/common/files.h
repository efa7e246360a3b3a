// File lookup and file names. A name is used as it stands: relative to the
// working directory or absolute, with its directories as typed. Files carried
// over from DOS often differ from their names in case only, so a file opened
// for reading that has no file of its exact name is matched without regard to
// case, one path component at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mbus {

// Where a file to read was found, or why not: error is the system's error
// number for the exact name (ENOENT, EACCES, EISDIR, ...) when no readable
// regular file answers to it.
struct FileLookup {
  std::optional<std::string> path;
  int error = 0;
};
FileLookup lookUpFileForReading(const std::string &name);

// The path alone.
std::optional<std::string> findFileForReading(const std::string &name);

// The system's reason for error, as a message shows it.
std::string systemReason(int error);

// A file's whole text, or standard input's for "-", read up to limit bytes:
// nullopt with errno set when it cannot be read, EFBIG when it holds more.
std::optional<std::string> readFileBounded(const std::string &name, size_t limit);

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
