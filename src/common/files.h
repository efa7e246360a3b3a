// File lookup. DOS upper-cased some names, Linux paths are case-sensitive:
// a file opened for reading is found by its exact name first, then by a
// case-insensitive match in its directory.
#pragma once

#include <optional>
#include <string>

namespace mbus {

// The path to open for reading name, or nothing when neither the exact name
// nor a case-insensitive match in its directory is a readable regular file.
std::optional<std::string> findFileForReading(const std::string &name);

} // namespace mbus
