// Sending user data: one SND_UD whose address, CI-field and data are typed as
// hexadecimal text ("Send Data") or read from the SND_UD file ("Data from
// File").
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "app/session.h"

namespace mbus {

// "Send Data": the hexadecimal text address, CI-field, data; the last text
// sent is offered again.
void sendTypedCommand(Session &s);

// "Data from File": asks for the file name (empty keeps the name in force),
// sends C-field, address, CI-field and data from the file.
void sendFromFileCommand(Session &s);

// The smallest and largest SND_UD file: C-field, address and CI-field, and at
// most the user data of one long frame.
inline constexpr int kSndUdMinBytes = 3;
inline constexpr int kSndUdMaxBytes = 255;

} // namespace mbus
