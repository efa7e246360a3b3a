// The walk over the data records of a variable data structure (EN 13757-3):
// DIF with its DIFE chain, VIF with its VIFE chain (plain-text VIF included),
// and the value, its length taken from the DIF (and the LVAR byte of
// variable-length values). The slaves use it to find the records that a
// write replaces; the bus file parser uses it to refuse data a master could
// not walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mbus::sim {

struct RecordSpan {
  size_t start = 0;      // index of the DIF
  size_t valueStart = 0; // first byte after the DIF/DIFE/VIF/VIFE chain
  size_t end = 0;        // one past the last value byte
  uint8_t dif = 0;
  // DIF 0Fh or 1Fh: manufacturer-specific data to the end of the telegram
  // (1Fh: more records follow in the next telegram).
  bool manufacturerData = false;
};

// Walks bytes from..size() of data. Idle fillers (2Fh) are skipped. On a
// record cut off by the end of the data or a reserved code the result is
// false and *error names the byte (counted from 1 within data).
bool walkRecords(const std::vector<uint8_t> &data, size_t from, std::vector<RecordSpan> &out,
                 std::string *error);

} // namespace mbus::sim
