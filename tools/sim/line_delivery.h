// What reaches the master, and when: the bytes the bus puts on the line,
// grouped into the writes mbus-sim makes on its pseudo-terminal. No byte is
// handed over before its last bit would have been received on the wire; a
// simulator that wakes late writes every byte that is due by then in one
// write, so bytes may come late, never early. Through a modelled USB adapter
// the bytes go out in bursts on its latency timer, through a modelled 16550
// receive FIFO in groups of its trigger level. A master byte ends every
// answer still on its way, as the master's transmission would drown it on a
// wire, so two answers never mix.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "sim/sim_bus.h"

namespace mbus::sim {

class LineDelivery {
public:
  // latencyMicros 0: no adapter between the line and the master. fifo above
  // 1: the master's UART hands bytes over fifo at a time, when the last of
  // them is complete, and what is left after 4 character times of silence.
  explicit LineDelivery(int64_t latencyMicros, int fifo = 0)
      : latency_(latencyMicros), fifo_(fifo) {}

  // The master sent a byte: answers not yet handed over are dropped.
  void masterSpoke();
  // The bytes the bus returned for one master byte, at baud.
  void add(const std::vector<TimedByte> &bytes, uint32_t baud);
  // When the next write is due; the largest time when none is.
  int64_t nextDue() const {
    return queue_.empty() ? std::numeric_limits<int64_t>::max() : queue_.front().due;
  }
  // Every byte due at now, in line order.
  std::vector<uint8_t> takeDue(int64_t now);
  // Every byte queued, each with the time it is handed over (for a bus on
  // the virtual clock, which takes them all at once).
  std::vector<TimedByte> takeAll();
  void clear();
  bool empty() const { return queue_.empty(); }

private:
  struct Pending {
    int64_t due;
    bool echo;
    uint8_t value;
    uint64_t group; // the FIFO group it leaves the UART with; 0: none
  };
  int64_t dueTime(int64_t completeMicros) const;
  void pop();

  int64_t latency_;
  int fifo_;
  std::deque<Pending> queue_; // in due order, line order among equals
  // The FIFO group still filling: its number, size and last byte.
  uint64_t groups_ = 0;
  uint64_t openGroup_ = 0;
  int openCount_ = 0;
  int64_t openLast_ = 0;
};

} // namespace mbus::sim
