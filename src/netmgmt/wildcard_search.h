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

#include "common/telegram.h"
#include "netmgmt/session.h"

namespace mbus {

// The pattern of one search run, positions 1 to 20 (index 0 unused):
// 1..8 identification digits (0..9 fixed, Fh wildcard), 9..12 manufacturer
// high and low byte, version and medium (FFh wildcard), 13..20 fabrication
// digits, sent only while `enhanced` holds.
struct SearchPattern {
  std::array<int, 21> P{};
  bool enhanced = false;

  SearchPattern() { setWildcardsFrom(1); }
  // Every position from p on becomes a wildcard (Fh digits, FFh bytes).
  void setWildcardsFrom(int p);
  uint8_t id(int k) const;  // ID1..ID4, ID1 most significant
  uint8_t fab(int k) const; // FAB1..FAB4
  uint8_t byteAt(int p) const { return static_cast<uint8_t>(P[static_cast<size_t>(p)]); }
};

struct ProbeResult {
  bool done = false;  // no collision: nothing, one slave, or nothing more to narrow
  bool abort = false; // Space: the variant ends
};

// One selection with the pattern and its REQ_UD2, the confirmation of a slave
// found alone and its entry in the table; a collision waits about 120 ms and
// resets every slave (after switching to 300 Bd and back when the line saw a
// break).
ProbeResult probe(Session &s, const SearchPattern &pattern, uint16_t rate, uint8_t selectMode);

// The whole search of one selection variant at one rate, from 0FFFFFFF on.
// Returns false when Space ended it.
bool searchVariant(Session &s, uint16_t rate, uint8_t selectMode);

// searchVariant for each variant enabled in the settings: 0 (SelMode1, CI
// 52h), 1 (SelMode2, CI 56h), 2 (SelDylfinE, CI 55h).
void wildcardSearchAtRate(Session &s, uint16_t rate);

} // namespace mbus
