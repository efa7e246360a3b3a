// What reaches the master, and when: the bytes the bus puts on the line,
// grouped into the writes mbus-sim makes on its pseudo-terminal. Each answer
// (each segment of one that a pause fault splits) goes out whole, when its
// first byte is complete, so that a simulator that wakes late delays an
// answer but never tears gaps into it; through a modelled USB adapter the
// bytes go out in bursts on its latency timer instead. A master byte ends
// every answer still on its way, as the master's transmission would drown it
// on a wire, so two answers never mix.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "sim/sim_bus.h"

namespace mbus::sim {

class LineDelivery {
public:
  // latencyMicros 0: no adapter between the line and the master.
  explicit LineDelivery(int64_t latencyMicros) : latency_(latencyMicros) {}

  // The master sent a byte: answers not yet handed over are dropped.
  void masterSpoke();
  // The bytes the bus returned for one master byte, at baud.
  void add(const std::vector<TimedByte> &bytes, uint32_t baud);
  // When the next write is due; the largest time when none is.
  int64_t nextDue() const {
    return chunks_.empty() ? std::numeric_limits<int64_t>::max() : chunks_.front().due;
  }
  // Every byte due at now, in line order.
  std::vector<uint8_t> takeDue(int64_t now);
  void clear() { chunks_.clear(); }
  bool empty() const { return chunks_.empty(); }

private:
  struct Chunk {
    int64_t due;
    bool echo;
    std::vector<uint8_t> bytes;
  };
  int64_t dueTime(int64_t completeMicros) const;

  int64_t latency_;
  std::deque<Chunk> chunks_; // in due order
};

} // namespace mbus::sim
