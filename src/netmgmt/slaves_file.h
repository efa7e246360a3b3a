// Slaves.dat, the report of the last Slave Search: the addresses of the
// variable-structure slaves found by primary address and the identification
// numbers of those found by the wildcard search. Written, never read.
#pragma once

#include <optional>
#include <string>

#include "netmgmt/slave_table.h"

namespace mbus {

inline constexpr const char *kSlavesFileName = "Slaves.dat";

// The file's text, lines ended by CR LF.
std::string slavesFileText(const SlaveTable &table);

// Replaces path with the report: written to a temporary file in the same
// directory, flushed, then renamed over path, so a failure leaves an earlier
// report whole. Temporary files of this pattern that an earlier run left
// behind (killed between writing and renaming) are removed first. Returns the system's reason for a
// failure ("No space left on device"), nothing on success.
std::optional<std::string> writeSlavesFile(const SlaveTable &table,
                                           const std::string &path = kSlavesFileName);

// For the end of the program on a fatal error: writes what the table holds to
// path, so that a search cut short keeps its results. An empty table leaves an
// earlier report alone; a failure is ignored, as the program is ending anyway.
void saveSlavesBeforeExit(const SlaveTable &table, const std::string &path = kSlavesFileName);

} // namespace mbus
