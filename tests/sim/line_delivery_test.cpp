// How mbus-sim hands the line's bytes to the master: answers whole, the
// parts of a paused answer apart, bursts on an adapter's latency timer, and
// no answer mixed into the next request's.
#include "sim/line_delivery.h"

#include <gtest/gtest.h>

namespace mbus::sim {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kChar = 4583; // 11 bit times at 2400 Bd

// n answer bytes back to back, the first complete at t.
std::vector<TimedByte> answer(int64_t t, uint8_t first, int n, int64_t pauseAfter = 0,
                              int64_t pauseMicros = 0) {
  std::vector<TimedByte> v;
  for (int k = 0; k < n; ++k) {
    if (pauseAfter > 0 && k == pauseAfter)
      t += pauseMicros;
    v.push_back({t, uint8_t(first + k), false});
    t += kChar;
  }
  return v;
}

TEST(LineDelivery, AnswersGoOutWholeAtTheirFirstByte) {
  LineDelivery d(0);
  d.add(answer(10000, 1, 20), 2400);
  EXPECT_EQ(d.nextDue(), 10000);
  EXPECT_TRUE(d.takeDue(9999).empty());
  Bytes whole;
  for (int k = 0; k < 20; ++k)
    whole.push_back(uint8_t(1 + k));
  EXPECT_EQ(d.takeDue(10000), whole);
  EXPECT_TRUE(d.empty());

  // A pause fault splits an answer into two writes, each whole.
  d.add(answer(50000, 1, 10, 4, 30000), 2400);
  EXPECT_EQ(d.takeDue(50000), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(d.nextDue(), 50000 + 4 * kChar + 30000);
  // Late: everything due goes out in one write, in line order.
  EXPECT_EQ(d.takeDue(1000000), (Bytes{5, 6, 7, 8, 9, 10}));
}

TEST(LineDelivery, AnAdapterHandsBytesOverOnItsLatencyTimer) {
  LineDelivery d(16000);
  d.add(answer(10000, 1, 10), 2400); // complete at 10.0, 14.6, ... 51.2 ms
  std::vector<std::pair<int64_t, Bytes>> writes;
  while (!d.empty()) {
    int64_t t = d.nextDue();
    writes.push_back({t, d.takeDue(t)});
  }
  const std::vector<std::pair<int64_t, Bytes>> expected = {
      {16000, {1, 2}}, {32000, {3, 4, 5}}, {48000, {6, 7, 8, 9}}, {64000, {10}}};
  EXPECT_EQ(writes, expected);
}

TEST(LineDelivery, TheMastersNextRequestEndsAnAnswerButNotTheEcho) {
  LineDelivery d(0);
  d.add(answer(10000, 1, 5), 2400);
  d.add({{9000, 0x10, true}, {9000, 0x7B, true}}, 2400);
  d.masterSpoke();
  d.add(answer(40000, 0x81, 3), 2400);
  EXPECT_EQ(d.takeDue(1000000), (Bytes{0x10, 0x7B, 0x81, 0x82, 0x83}));
}

} // namespace
} // namespace mbus::sim
