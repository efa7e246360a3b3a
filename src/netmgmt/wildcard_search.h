// The wildcard search by secondary address (EN 13757-3 secondary addressing):
// selections to address 253 whose identification digits are partly the
// wildcard Fh, each followed by REQ_UD2 to 253. Where several slaves answer
// at once (a collision) the next digit is fixed, depth first; with all eight
// digits fixed the manufacturer, version and medium bytes follow, then the
// fabrication number of the enhanced selection. A slave found alone is
// confirmed by selecting its full address and recorded in the slave table.
#pragma once

#include <array>
#include <cstdint>

#include "netmgmt/network.h"
#include "netmgmt/secondary_address.h"

namespace mbus {

// The order in which the search tries its patterns: an odometer over 20
// positions, the 8 identification digits (0..9 fixed, Fh wildcard), the
// manufacturer high and low byte, version and medium (00h..FEh fixed, FFh
// wildcard), and the 8 digits of the fabrication number, sent only once the
// bytes are fixed and still collide. The positions after the one being
// stepped are wildcards.
class SearchPattern {
public:
  explicit SearchPattern(SelectMode mode);

  // The selection of the pattern now in force.
  SecondaryAddress address() const;
  bool enhanced() const { return enhanced_; }
  // Moves on after a probe: a collision fixes the next position (where
  // there is one), otherwise the position steps to its next value. False when
  // every pattern has been tried.
  bool next(bool collided);

private:
  static constexpr size_t kIdEnd = 8, kBytesEnd = 12, kFabEnd = 20;
  static uint8_t limit(size_t p) { return p >= kIdEnd && p < kBytesEnd ? 0xFF : 10; }
  void setWildcardsAfter(size_t p);
  uint8_t digitPair(size_t first) const;

  std::array<uint8_t, kFabEnd> pos_{};
  size_t at_ = 0; // the position being stepped
  bool enhanced_ = false;
  SelectMode mode_;
};

struct ProbeResult {
  bool done = false;  // no collision: nothing, one slave, or nothing more to narrow
  bool abort = false; // Space: the variant ends
};

// One selection of wanted and its REQ_UD2, the confirmation of a slave found
// alone and its entry in the table; a collision waits about 120 ms and resets
// every slave (after switching to 300 Bd and back when the line saw a break).
ProbeResult probe(Network &net, const SecondaryAddress &wanted, uint16_t rate);

// The whole search of one selection variant at one rate, from 0FFFFFFF on.
// Returns false when Space ended it.
bool searchVariant(Network &net, uint16_t rate, SelectMode mode);

// searchVariant for each variant enabled in the settings: LeastFirst
// (SelMode1), MostFirst (SelMode2), IdOnly (SelDylfinE).
void wildcardSearchAtRate(Network &net, uint16_t rate);

} // namespace mbus
