#include "sim/line_delivery.h"

#include <algorithm>

namespace mbus::sim {

int64_t LineDelivery::dueTime(int64_t completeMicros) const {
  if (latency_ <= 0)
    return completeMicros;
  // The adapter's latency timer runs freely; a byte waits for its next tick.
  return (completeMicros + latency_ - 1) / latency_ * latency_;
}

void LineDelivery::masterSpoke() {
  std::erase_if(queue_, [](const Pending &p) { return !p.echo; });
  openGroup_ = 0;
}

void LineDelivery::add(const std::vector<TimedByte> &bytes, uint32_t baud) {
  const int64_t charMicros = baud ? 11000000 / baud : 0;
  for (const TimedByte &b : bytes) {
    if (fifo_ <= 1 || charMicros == 0) {
      queue_.push_back({dueTime(b.tMicros), b.echo, b.value, 0});
      continue;
    }
    // A 16550 interrupts when its FIFO holds the trigger level, or when no
    // byte has come for 4 character times while it holds fewer.
    const int64_t timeout = 4 * charMicros;
    if (openGroup_ != 0 && b.tMicros < openLast_ + timeout) {
      ++openCount_;
    } else {
      openGroup_ = ++groups_;
      openCount_ = 1;
    }
    openLast_ = b.tMicros;
    const int64_t due = dueTime(openCount_ >= fifo_ ? b.tMicros : b.tMicros + timeout);
    for (Pending &p : queue_)
      if (p.group == openGroup_)
        p.due = due;
    queue_.push_back({due, b.echo, b.value, openGroup_});
    if (openCount_ >= fifo_)
      openGroup_ = 0;
  }
  std::stable_sort(queue_.begin(), queue_.end(),
                   [](const Pending &a, const Pending &b) { return a.due < b.due; });
}

void LineDelivery::pop() {
  if (queue_.front().group == openGroup_)
    openGroup_ = 0; // handed over: later bytes start a group of their own
  queue_.pop_front();
}

std::vector<uint8_t> LineDelivery::takeDue(int64_t now) {
  std::vector<uint8_t> out;
  while (!queue_.empty() && queue_.front().due <= now) {
    out.push_back(queue_.front().value);
    pop();
  }
  return out;
}

std::vector<TimedByte> LineDelivery::takeAll() {
  std::vector<TimedByte> out;
  while (!queue_.empty()) {
    out.push_back({queue_.front().due, queue_.front().value, queue_.front().echo});
    pop();
  }
  return out;
}

void LineDelivery::clear() {
  queue_.clear();
  openGroup_ = 0;
}

} // namespace mbus::sim
