// Selection by secondary address (EN 13757-3 secondary addressing): an SND_UD
// to address 253 with CI-field 52h (fields least significant byte first), 56h
// (most significant first) or 55h (identification number only), optionally
// followed by a fabrication-number record. Wildcards are Fh digits and FFh
// bytes. The arguments are given most significant byte first.
#pragma once

#include <cstdint>

#include "common/telegram.h"
#include "link/transactions.h"

namespace mbus {

// 0: CI 52h, 1: CI 56h, 2: CI 55h.
uint8_t selectCiField(uint8_t selectMode);

AnswerKind sendSelect(Link &link, uint8_t id1, uint8_t id2, uint8_t id3, uint8_t id4, uint8_t man1,
                      uint8_t man2, uint8_t ver, uint8_t med, uint8_t selectMode);

// The selection followed by DIF 0Ch, VIF 78h and the fabrication number.
// selectMode 2 has no enhanced form: it sends the plain CI 55h selection.
AnswerKind sendEnhancedSelect(Link &link, uint8_t id1, uint8_t id2, uint8_t id3, uint8_t id4,
                              uint8_t man1, uint8_t man2, uint8_t ver, uint8_t med, uint8_t fab1,
                              uint8_t fab2, uint8_t fab3, uint8_t fab4, uint8_t selectMode);

} // namespace mbus
