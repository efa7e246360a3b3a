// An address of a slave as a user types it, the same for mbus-read's ADDRESS
// arguments and the poller's meter list: a primary address, or a secondary
// address of 16 hexadecimal digits (identification number, manufacturer,
// version, medium; F digits as wildcards), with "@RATE" where the slave
// answers at another rate than the bus ("8@9600").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "netmgmt/secondary_address.h"

namespace mbus {

struct AddressText {
  std::string text; // as the JSON names it: upper case, with "@RATE" where given
  bool secondary = false;
  uint8_t primary = 0;
  SecondaryAddress pattern; // Fh digits and FFh bytes are wildcards
  uint16_t rate = 0;        // "@RATE": read at that rate; 0: at the bus's rate
  // text without "@RATE".
  std::string withoutRate() const { return text.substr(0, text.find('@')); }
};

// Parses arg; a primary address above maxPrimary, a rate that is not one of
// the standard rates, and anything else that is no address give nothing,
// with the reason in *why.
std::optional<AddressText> parseAddressText(std::string arg, int maxPrimary,
                                            std::string *why = nullptr);

} // namespace mbus
