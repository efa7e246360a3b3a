// The network management: the slave table, the primary scan and the wildcard
// search, selection by secondary address, the report file and the variable
// files. It stands on the link and the decoder only; what an operation shows
// goes to a text output seam, so the console's output window, a program's
// standard output or a test's strings can take it.
#pragma once

#include "common/text_output.h"
#include "link/transactions.h"
#include "netmgmt/slave_table.h"

namespace mbus {

// Where the searches report: lines of text, and the one screen act they need
// besides, taking back the line under the cursor (the pattern or the address
// last tried) so that the lines below move up.
class ScanOutput : public TextOutput {
public:
  virtual void deleteLine() = 0;
  // Each slave as soon as it is found, as it goes into the table: for a
  // reader that acts on every find at once rather than on the table at the
  // end. The secondary one comes with the answer it was found by.
  virtual void found(const PrimarySlave &) {}
  virtual void found(const SecondarySlave &, const Telegram & /*answer*/) {}
};

// What a network operation works with, by reference: the protocol core (the
// settings, the link state and the line are reached through it), the slave
// table and the report.
struct Network {
  Link &link;
  SlaveTable &slaves;
  ScanOutput &out;
};

} // namespace mbus

namespace mbus {

// The addresses with a meaning of their own (EN 13757-2).
inline constexpr uint8_t kSelectedAddress = 253;  // the slave selected by secondary address
inline constexpr uint8_t kConnectedAddress = 254; // every slave answers: the one connected
inline constexpr uint8_t kBroadcastAddress = 255; // every slave listens, none answers

} // namespace mbus
