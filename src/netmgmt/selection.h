// Selection by secondary address (EN 13757-3 secondary addressing): an SND_UD
// to address 253 with CI-field 52h (fields least significant byte first), 56h
// (most significant first) or 55h (identification number only), optionally
// followed by a fabrication-number record. Wildcards are Fh digits and FFh
// bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/config.h"
#include "common/telegram.h"
#include "link/transactions.h"
#include "netmgmt/secondary_address.h"

namespace mbus {

uint8_t selectCiField(SelectMode mode);

// The selection of address in its selectMode; with a fabrication number it
// is followed by DIF 0Ch, VIF 78h and that number. IdOnly has no enhanced
// form: it sends the plain CI 55h selection.
AnswerKind sendSelect(Link &link, const SecondaryAddress &address);

// The selection of pattern (Fh digits and FFh bytes are wildcards; its own
// selectMode is not used) with each variant that the settings enable in turn,
// until one gets any answer but a time-out; with a fabrication number only
// the two variants that have an enhanced form. sent is false when no variant
// is enabled.
AnswerKind selectByPattern(Link &link, const Config &cfg, const SecondaryAddress &pattern,
                           bool &sent);

} // namespace mbus
