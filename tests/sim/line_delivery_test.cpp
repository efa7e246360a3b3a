// How mbus-sim hands the line's bytes to the master: no byte before it is
// complete on the wire, late ones together, bursts on an adapter's latency
// timer, groups of a 16550's receive FIFO, and no answer mixed into the next
// request's.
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

// Every write with its time, until nothing is left.
std::vector<std::pair<int64_t, Bytes>> writes(LineDelivery &d) {
  std::vector<std::pair<int64_t, Bytes>> w;
  while (!d.empty()) {
    const int64_t t = d.nextDue();
    w.push_back({t, d.takeDue(t)});
  }
  return w;
}

TEST(LineDelivery, NoByteBeforeItIsCompleteOnTheWire) {
  LineDelivery d(0);
  d.add(answer(10000, 1, 20), 2400);
  EXPECT_EQ(d.nextDue(), 10000);
  EXPECT_TRUE(d.takeDue(9999).empty());
  EXPECT_EQ(d.takeDue(10000), (Bytes{1}));
  EXPECT_EQ(d.takeDue(10000 + 3 * kChar - 1), (Bytes{2, 3}));
  // Late: everything due goes out in one write, in line order.
  EXPECT_EQ(d.takeDue(10000 + 9 * kChar), (Bytes{4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(d.nextDue(), 10000 + 10 * kChar);

  // A pause shows as long as it is: the last byte before it is handed over
  // when it is complete, not with the first.
  d.clear();
  d.add(answer(50000, 1, 10, 4, 30000), 2400);
  const auto w = writes(d);
  ASSERT_EQ(w.size(), 10u);
  EXPECT_EQ(w[3].first, 50000 + 3 * kChar);
  EXPECT_EQ(w[4].first - w[3].first, 30000 + kChar);
}

TEST(LineDelivery, A16550HandsBytesOverByItsFifoTrigger) {
  // Trigger 8 at 2400 Bd: bytes 8 and 16 fill the FIFO, the last four come
  // 4 character times after the last of them; a pause of more than 4
  // characters lets the timeout hand over what came before it.
  LineDelivery d(0, 8);
  d.add(answer(10000, 1, 20), 2400);
  Bytes first, second, rest;
  for (uint8_t k = 1; k <= 20; ++k)
    (k <= 8 ? first : k <= 16 ? second : rest).push_back(k);
  const std::vector<std::pair<int64_t, Bytes>> expected = {
      {10000 + 7 * kChar, first}, {10000 + 15 * kChar, second}, {10000 + 23 * kChar, rest}};
  EXPECT_EQ(writes(d), expected);

  d.add(answer(500000, 1, 10, 3, 5 * kChar), 2400);
  const std::vector<std::pair<int64_t, Bytes>> paused = {
      {500000 + 6 * kChar, {1, 2, 3}}, {500000 + 18 * kChar, {4, 5, 6, 7, 8, 9, 10}}};
  EXPECT_EQ(writes(d), paused);
}

TEST(LineDelivery, AnAdapterHandsBytesOverOnItsLatencyTimer) {
  LineDelivery d(16000);
  d.add(answer(10000, 1, 10), 2400); // complete at 10.0, 14.6, ... 51.2 ms
  const std::vector<std::pair<int64_t, Bytes>> expected = {
      {16000, {1, 2}}, {32000, {3, 4, 5}}, {48000, {6, 7, 8, 9}}, {64000, {10}}};
  EXPECT_EQ(writes(d), expected);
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
