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
// report whole. Returns the system's reason for a failure ("No space left on
// device"), nothing on success.
std::optional<std::string> writeSlavesFile(const SlaveTable &table,
                                           const std::string &path = kSlavesFileName);

} // namespace mbus
