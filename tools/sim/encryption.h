// A simulated meter that encrypts its records as an OMS meter does in
// security mode 5 (EN 13757-7): AES-128-CBC from libcrypto with the meter's
// key and an initialisation vector of manufacturer, identification number,
// version, medium and eight times the access number.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace mbus::sim {

using AesKey = std::array<uint8_t, 16>;

// The user data of a long header answer (12-byte header, records) as the
// meter sends it encrypted: 2Fh 2Fh and the records, filled with 2Fh to whole
// blocks and encrypted, the configuration word set to mode 5 and the block
// count. msbFirst: the header's fields are sent most significant byte first
// (CI-field 76h). Records that would need more than 15 blocks stay as they
// are beyond the 15th.
std::vector<uint8_t> encryptModeFive(const std::vector<uint8_t> &data, bool msbFirst,
                                     const AesKey &key);

} // namespace mbus::sim
