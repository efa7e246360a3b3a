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
  std::erase_if(chunks_, [](const Chunk &c) { return !c.echo; });
}

void LineDelivery::add(const std::vector<TimedByte> &bytes, uint32_t baud) {
  // Bytes further apart than one and a half characters belong to separate
  // segments (a pause inside an answer).
  const int64_t segmentGap = baud ? 16500000 / baud : 0;
  for (size_t i = 0; i < bytes.size();) {
    Chunk c{dueTime(bytes[i].tMicros), bytes[i].echo, {bytes[i].value}};
    size_t j = i + 1;
    for (; j < bytes.size() && bytes[j].echo == c.echo; ++j) {
      const bool apart = latency_ > 0 ? dueTime(bytes[j].tMicros) != c.due
                                      : bytes[j].tMicros - bytes[j - 1].tMicros > segmentGap;
      if (apart)
        break;
      c.bytes.push_back(bytes[j].value);
    }
    auto pos = std::upper_bound(chunks_.begin(), chunks_.end(), c.due,
                                [](int64_t t, const Chunk &x) { return t < x.due; });
    chunks_.insert(pos, std::move(c));
    i = j;
  }
}

std::vector<uint8_t> LineDelivery::takeDue(int64_t now) {
  std::vector<uint8_t> out;
  while (!chunks_.empty() && chunks_.front().due <= now) {
    out.insert(out.end(), chunks_.front().bytes.begin(), chunks_.front().bytes.end());
    chunks_.pop_front();
  }
  return out;
}

} // namespace mbus::sim
