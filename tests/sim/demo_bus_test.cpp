/*
 * Drives the simulated demo bus as a master would: bytes with times in microseconds go into a
 * SimLinePeer, and a Recorder collects what the slaves send back. exchange does this for whole
 * frames and moves the caller's clock on, so time keeps rising from one frame to the next;
 * Searcher builds its secondary address search on it. A bus is read out, reopened in mid-frame,
 * and searched at two baud rates.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "link/frames.h"
#include "sim/records.h"
#include "support/sim_bus.h"

namespace mbus::sim {
namespace {

// Records a peer's bytes as the fake line would hand them to the master.
struct Recorder : testing::LineSink {
  std::vector<std::pair<int64_t, uint8_t>> bytes;
  void slaveByte(int64_t t, uint8_t v, uint8_t) override { bytes.push_back({t, v}); }
};

// Sends a frame through the peer at 11 bit times a byte and returns the
// answer as a telegram.
Telegram exchange(testing::SimLinePeer &peer, int64_t &t, const std::vector<uint8_t> &frame,
                  uint32_t baud) {
  Recorder sink;
  LineSettings line;
  line.baud = baud;
  for (uint8_t b : frame) {
    // 11 bits at 2400 Bd take 11,000,000 / 2400 = 4583 microseconds in whole numbers.
    t += 11'000'000 / baud;
    peer.masterByte(t, b, line, sink);
  }
  Telegram rx;
  for (auto &[when, v] : sink.bytes)
    rx.append(v);
  t = (sink.bytes.empty() ? t : sink.bytes.back().first) + 50'000;
  return rx;
}

TEST(DemoBus, EverySlaveAnswersAValidTelegramThroughTheTestPeer) {
  testing::SimLinePeer peer(testing::SimLinePeer::demoBus());
  sim::SimBus &bus = peer.bus();
  ASSERT_GE(bus.slaveCount(), 8u);
  int64_t t = 1'000'000;
  bool msb = false, fixed = false, multi = false, at9600 = false, alarm = false, fd = false,
       manufacturer = false;
  std::vector<uint32_t> ids;
  for (size_t i = 0; i < bus.slaveCount(); ++i) {
    const SlaveDescription &s = bus.slave(i).description();
    SCOPED_TRACE(s.name);
    for (size_t k = 0; k < s.telegrams.size(); ++k) {
      const uint8_t c = k % 2 ? 0x5B : 0x7B; // toggled FCB: the next telegram
      Telegram rx = exchange(peer, t, {0x10, c, s.primary, uint8_t(c + s.primary), 0x16}, s.baud);
      uint8_t fe = 0;
      EXPECT_EQ(checkAnswer(rx, false, fe), AnswerKind::RSP_UD);
      EXPECT_EQ(fe, 0);
      EXPECT_EQ(rx.at(6), s.primary);
      EXPECT_EQ(rx.at(7), s.ci);
      // at() counts from 1 while bytes counts from 0: the CI-field is at(7) but bytes[6], so the
      // data begins at index 7. Checksum and stop byte are left off the end.
      std::vector<uint8_t> data(rx.bytes.begin() + 7, rx.bytes.begin() + rx.length - 2);
      EXPECT_EQ(data.size(), s.telegrams[k].size());
      if (s.ci == 0x72 || s.ci == 0x76) {
        std::vector<RecordSpan> recs;
        std::string why;
        EXPECT_TRUE(walkRecords(data, 12, recs, &why)) << why;
        for (auto &r : recs) {
          manufacturer |= r.dif == 0x0F;
          // The first condition makes sure that both bytes lie before the record's value. The mask
          // leaves out bit 7, so 40 to 4F and C0 to CF count.
          fd |= r.valueStart >= r.start + 3 && data[r.start + 1] == 0xFD &&
                (data[r.start + 2] & 0x70) == 0x40;
        }
      }
    }
    msb |= s.ci == 0x76;
    fixed |= s.ci == 0x73;
    multi |= s.telegrams.size() > 1;
    at9600 |= s.baud == 9600;
    ids.push_back(bus.slave(i).secondary().id);
    if (s.alarm) {
      alarm = true;
      Telegram rx =
          exchange(peer, t, {0x10, 0x7A, s.primary, uint8_t(0x7A + s.primary), 0x16}, s.baud);
      EXPECT_EQ(rx.at(7), 0x71);
      EXPECT_EQ(rx.at(8), *s.alarm);
    }
  }
  EXPECT_TRUE(msb && fixed && multi && at9600 && alarm && fd && manufacturer);
  // Two identification numbers share their first six digits.
  bool shared = false;
  // The numbers are BCD, so a shift by 8 drops the last two digits: 0x12345678 becomes 0x123456.
  for (size_t i = 0; i < ids.size(); ++i)
    for (size_t j = i + 1; j < ids.size(); ++j)
      shared |= (ids[i] >> 8) == (ids[j] >> 8);
  EXPECT_TRUE(shared);
  EXPECT_FALSE(peer.trace().empty());
}

TEST(DemoBus, PeerForgetsAHalfFrameWhenTheDeviceIsReopened) {
  testing::SimLinePeer peer(testing::SimLinePeer::demoBus());
  Recorder sink;
  LineSettings line;
  peer.masterByte(1000, 0x10, line, sink);
  peer.masterByte(5583, 0x40, line, sink);
  peer.deviceOpened(false);
  peer.deviceOpened(true);
  // If the old 10 40 were kept, 01 41 16 would complete it to a valid SND_NKE and bring a second
  // E5; exactly one answer shows that it was dropped.
  int64_t t = 6000;
  // The rest of the old frame and a new SND_NKE: only the new one counts.
  for (uint8_t b : {0x01, 0x41, 0x16, 0x10, 0x40, 0x01, 0x41, 0x16})
    peer.masterByte(t += 4583, b, line, sink);
  ASSERT_EQ(sink.bytes.size(), 1u);
  EXPECT_EQ(sink.bytes[0].second, 0xE5);
}

// A master's wildcard search by secondary address, depth first over the
// identification digits as EN 13757-3 describes it: a selection with Fh
// wildcards, then REQ_UD2 to 253; no answer ends the branch, a garbled one
// (several slaves) fixes the next digit, a clean RSP_UD is one slave.
struct Searcher {
  testing::SimLinePeer &peer;
  int64_t &t;
  uint32_t baud;
  std::set<uint32_t> found;
  int probes = 0;

  Telegram send(const std::vector<uint8_t> &frame) { return exchange(peer, t, frame, baud); }
  static std::vector<uint8_t> longFrame(uint8_t a, uint8_t ci, const std::vector<uint8_t> &d) {
    const uint8_t l = uint8_t(d.size() + 3);
    std::vector<uint8_t> f = {0x68, l, l, 0x68, 0x53, a, ci};
    f.insert(f.end(), d.begin(), d.end());
    uint8_t cs = 0;
    for (size_t i = 4; i < f.size(); ++i)
      cs = uint8_t(cs + f[i]);
    f.push_back(cs);
    f.push_back(0x16);
    return f;
  }
  // pattern holds eight BCD digits, F for a digit still open; fixed counts the leading digits
  // already set, 1 to 8. A call makes one selection, then either ends the branch or calls itself
  // for ten patterns with one more digit.
  void search(uint32_t pattern, int fixed) {
    ++probes;
    send({0x10, 0x40, 0xFF, 0x3F, 0x16}); // SND_NKE 255: nobody selected
    Telegram e5 = send(longFrame(253, 0x52,
                                 {uint8_t(pattern), uint8_t(pattern >> 8), uint8_t(pattern >> 16),
                                  uint8_t(pattern >> 24), 0xFF, 0xFF, 0xFF, 0xFF}));
    if (e5.length == 0)
      return; // nobody matches
    uint8_t fe = 0;
    Telegram rsp = send({0x10, 0x7B, 0xFD, 0x78, 0x16});
    // Several slaves sending the same E5 may look like one, so the RSP_UD has to be clean as well
    // before its number is taken.
    const bool clean = e5.length == 1 && e5.at(1) == 0xE5 &&
                       checkAnswer(rsp, false, fe) == AnswerKind::RSP_UD && fe == 0;
    if (clean) {
      // CI 76 and 77 send the number high byte first, the others low byte first. For 12345678,
      // at(8) to at(11) hold 12 34 56 78 or 78 56 34 12, and the loop builds 0x12345678 from
      // either.
      const bool msb = rsp.at(7) == 0x76 || rsp.at(7) == 0x77;
      uint32_t id = 0;
      for (int k = 0; k < 4; ++k)
        id = id << 8 | rsp.at(msb ? 8 + k : 11 - k);
      found.insert(id);
      return;
    }
    ASSERT_LT(fixed, 8) << "collision with all digits fixed";
    // With one digit fixed the shift is 24, and digit 2 turns 1FFFFFFF into 12FFFFFF. Eight fixed
    // digits would make it negative, which the assertion above prevents.
    const int shift = 28 - 4 * fixed;
    for (uint32_t digit = 0; digit <= 9; ++digit)
      search((pattern & ~(0xFu << shift)) | digit << shift, fixed + 1);
  }
  void run() {
    for (uint32_t digit = 0; digit <= 9; ++digit)
      search(0x0FFFFFFF | digit << 28, 1);
  }
};

TEST(DemoBus, PrimaryScanAndWildcardSearchFindEverySlaveOnce) {
  testing::SimLinePeer peer(testing::SimLinePeer::demoBus());
  sim::SimBus &bus = peer.bus();
  int64_t t = 1'000'000;
  for (uint32_t baud : {2400u, 9600u}) {
    SCOPED_TRACE(baud);
    std::set<uint32_t> expectIds;
    std::set<int> expectPrimaries, primaries;
    // Slaves set to the other rate are left out, so an answer from one of them fails the
    // comparisons below.
    for (size_t i = 0; i < bus.slaveCount(); ++i)
      if (bus.slave(i).baud() == baud) {
        expectIds.insert(bus.slave(i).secondary().id);
        expectPrimaries.insert(bus.slave(i).primary());
      }
    for (int a = 0; a <= 250; ++a) {
      Telegram rx = exchange(peer, t, {0x10, 0x40, uint8_t(a), uint8_t(0x40 + a), 0x16}, baud);
      if (rx.length == 1 && rx.at(1) == 0xE5)
        primaries.insert(a);
    }
    EXPECT_EQ(primaries, expectPrimaries);
    Searcher s{peer, t, baud, {}, 0};
    s.run();
    EXPECT_EQ(s.found, expectIds);
    if (baud == 2400) {
      // Ten first digits and ten more for each of the eight collisions make 90. A needless branch
      // or a repeated search changes this count, while the set of found numbers would hide it.
      EXPECT_EQ(s.probes, 10 + 8 * 10)
          << "collisions on 1, 12, ... 123456 and on 4, 44: eight levels deeper";
    }
  }
}

} // namespace
} // namespace mbus::sim
