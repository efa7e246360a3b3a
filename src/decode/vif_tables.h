// Description tables of the value information field (EN 13757-3): the
// primary VIFs, the extension tables behind VIF FDh and FBh, and the
// combinable VIFEs. They fill the quantity and unit words of a record and set
// the exponent and the kind of value still to read.
#pragma once

#include <cstdint>
#include <string_view>

#include "decode/record.h"

namespace mbus {

struct SiPrefix {
  std::string_view prefix; // " p", " n", " \xE6", " m", " ", " k", " M", " G"
  int remaining;           // -2, -1 or 0
};

// Folds a decimal exponent (-14..9) into a unit prefix, leaving at most two
// decimals; exponents outside that range are clamped to it.
SiPrefix siPrefix(int exponent);

// Primary VIF (bit 7 ignored): quantityText, unitText, exponent, valueKind.
void describePrimaryVif(RecordContext &ctx, uint8_t vif);
// The byte after VIF FDh (bit 7 ignored).
void describeFdExtension(RecordContext &ctx, uint8_t code);
// The byte after VIF FBh (bit 7 ignored).
void describeFbExtension(RecordContext &ctx, uint8_t code);
// One combinable VIFE (bit 7 ignored). A manufacturer-specific VIFE (7Fh)
// counts itself in vifLength, shows the rest of the chain and the data bytes
// and moves ctx.position past them.
void describeCombinableVife(RecordContext &ctx, uint8_t vife);

// Error text of a combinable VIFE 00h..1Fh.
std::string_view vifeErrorText(uint8_t code);

} // namespace mbus
