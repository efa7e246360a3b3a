// The slaves found by the last Slave Search, in four lists: found by primary
// address or by the wildcard search on the secondary address, each with the
// fixed or the variable data structure.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/hex.h"
#include "netmgmt/secondary_address.h"

namespace mbus {

struct PrimarySlave {
  uint8_t address = 0;
  uint16_t baudRate = 2400;
  bool singleRecord = false;
  // Several slaves answer at this address: their answers overlap into one
  // that stays garbled on every request, so no identity is known.
  bool severalSlaves = false;
};

// A slave found by the wildcard search: its address (without fabrication
// number) with the variant that selected it, and the rate it answered at.
struct SecondarySlave : SecondaryAddress {
  uint16_t baudRate = 2400;
  bool singleRecord = false;
};

// The 8 digits of an identification number as selections carry them.
inline std::string idNumberHex(const std::array<uint8_t, 4> &id) {
  std::string t;
  for (uint8_t b : id)
    t += byteToHex(b);
  return t;
}

// A list that takes entries up to its capacity; a full list takes no more.
template <typename Entry, size_t Capacity> class SlaveList {
public:
  static constexpr size_t kCapacity = Capacity;
  bool add(const Entry &e) {
    if (entries_.size() >= Capacity)
      return false;
    entries_.push_back(e);
    return true;
  }
  void clear() { entries_.clear(); }
  size_t count() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const Entry &operator[](size_t i) const { return entries_[i]; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

private:
  std::vector<Entry> entries_;
};

struct SlaveTable {
  SlaveList<PrimarySlave, 250> primaryFixed;
  SlaveList<PrimarySlave, 250> primaryVariable;
  SlaveList<SecondarySlave, 500> secondaryFixed;
  SlaveList<SecondarySlave, 500> secondaryVariable;
  bool empty() const {
    return primaryFixed.empty() && primaryVariable.empty() && secondaryFixed.empty() &&
           secondaryVariable.empty();
  }
};

} // namespace mbus
