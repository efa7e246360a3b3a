#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "link/frames.h"
#include "sim/bus_spec.h"
#include "sim/records.h"
#include "support/sim_bus.h"

namespace mbus::sim {
namespace {

std::optional<std::string> parseText(const std::string &text, BusSpec &spec) {
  std::istringstream in(text);
  return parseBusFile(in, "b.bus", spec);
}

TEST(BusFile, ReadsEveryKey) {
  BusSpec spec;
  auto error = parseText("# a bus\r\n"
                         "ECHO = yes\n"
                         "\n"
                         "[slave]   # first\n"
                         "Name = meter # one\n"
                         "primary = 250\n"
                         "baud = 9600\n"
                         "ci = 76h\n"
                         "data = 00 00 00 01 AD 10 01 04 05 00 00 00 1F\n"
                         "data2 = 00 00 00 01 AD 10 01 04 05 00 00 00\n"
                         "  04 13 01 02 03 04\n"
                         "fab = 01234567\n"
                         "alarm = 0A\n"
                         "silent = no\n"
                         "delay = 40\n"
                         "garble = 3\n"
                         "pause = 4:25\n"
                         "[slave]\n"
                         "data = 01 00 00 00 05 00 29 00 01 00 00 00 02 00 00 00\n"
                         "ci = 73\n",
                         spec);
  ASSERT_FALSE(error) << *error;
  EXPECT_TRUE(spec.echo);
  ASSERT_EQ(spec.slaves.size(), 2u);
  const SlaveSpec &s = spec.slaves[0];
  EXPECT_EQ(s.name, "meter");
  EXPECT_EQ(s.line, 4);
  EXPECT_EQ(s.primary, 250);
  EXPECT_EQ(s.baud, 9600u);
  EXPECT_EQ(s.ci, 0x76);
  ASSERT_EQ(s.telegrams.size(), 2u);
  EXPECT_EQ(s.telegrams[1].size(), 18u) << "continuation line appended";
  EXPECT_EQ(s.fab, 0x01234567u);
  EXPECT_EQ(s.alarm, 0x0A);
  EXPECT_EQ(s.delayMs, 40);
  EXPECT_EQ(s.garble, 3);
  EXPECT_EQ(s.pauseAfterByte, 4);
  EXPECT_EQ(s.pauseMs, 25);
  const SlaveSpec &d = spec.slaves[1];
  EXPECT_EQ(d.primary, 0);
  EXPECT_EQ(d.baud, 2400u);
  EXPECT_EQ(d.ci, 0x73);
  EXPECT_FALSE(d.alarm);
  EXPECT_FALSE(d.delayMs);
}

TEST(BusFile, BadFilesNameTheLineAndTheReason) {
  const std::string ok = "data = 01 00 00 00 AD 10 01 04 00 00 00 00\n";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"primary = 1\n", "b.bus:1: \"primary\" outside a [slave] section"},
      {"echo = maybe\n", "b.bus:1: echo: yes or no expected"},
      {"[master]\n", "b.bus:1: unknown section [master]"},
      {"[slave]\n" + ok + "colour = red\n", "b.bus:3: unknown key \"colour\""},
      {"[slave]\n" + ok + "just words\n", "b.bus:3: key = value expected"},
      {"[slave]\n" + ok + "primary = 251\n", "b.bus:3: primary: 0 to 250 expected"},
      {"[slave]\n" + ok + "primary = 1\nprimary = 2\n", "b.bus:4: \"primary\" given twice"},
      {"[slave]\n" + ok + "baud = 2500\n", "b.bus:3: baud: one of 300"},
      {"[slave]\n" + ok + "ci = 78\n", "b.bus:3: ci: 72, 76, 73 or 77 expected"},
      {"[slave]\n" + ok + "fab = 1234\n", "b.bus:3: fab: 8 decimal digits"},
      {"[slave]\n" + ok + "alarm = 100\n", "b.bus:3: alarm: a hexadecimal byte"},
      {"[slave]\n" + ok + "pause = 3\n", "b.bus:3: pause: BYTE:MS expected"},
      {"[slave]\n" + ok + "garble = 0\n", "b.bus:3: garble: a count"},
      {"[slave]\n" + ok + "echo = yes\n", "b.bus:3: echo is a bus option"},
      {"[slave]\nprimary = 3\n[slave]\n" + ok, "b.bus:1: slave without data"},
      {"[slave]\ndata = 01 00 00\n", "b.bus:2: data: the header has 12 bytes, got 3"},
      {"[slave]\ndata = 0A 00 00 00 AD 10 01 04 00 00 00 00\n",
       "b.bus:2: data: identification number is not BCD"},
      {"[slave]\ndata = 01 00 00 00 AD 10 01 04 00 00 00 00 04 13 01\n",
       "b.bus:2: data: byte 13: value runs past the end of the data"},
      {"[slave]\ndata = 01 00 00 00 AD 10 01 04 00 00 00 00 84\n",
       "b.bus:2: data: byte 13: record cut off in its DIFE chain"},
      {"[slave]\n" + ok + "data3 = 01 00 00 00 AD 10 01 04 00 00 00 00\n",
       "b.bus:1: data2 missing before data3"},
      {"[slave]\n" + ok + "data2 = 01 00 00 00 AD 10 01 04 00 00 00 00\n",
       "b.bus:2: data: a telegram followed by data2 must end with DIF 1F"},
      {"[slave]\ndata = 01 00 00 00 AD 10 01 04 00 00 00 00 1F\n",
       "b.bus:2: data: DIF 1F announces a further telegram that is missing"},
      {"[slave]\nci = 73\ndata = 01 00 00 00 AD 10\n",
       "b.bus:3: data: the fixed structure has 16 bytes, not 6"},
      {"[slave]\ndata = " + std::string(253 * 3, '0') + "\n",
       "b.bus:2: data: 379 bytes, a telegram holds at most 252"},
  };
  for (const auto &c : cases) {
    BusSpec spec;
    auto error = parseText(c.text, spec);
    ASSERT_TRUE(error) << c.text;
    EXPECT_EQ(error->rfind(c.message, 0), 0u) << "got: " << *error << "\nfor:\n" << c.text;
  }
}

TEST(BusFile, UnreadableFileNamesIt) {
  BusSpec spec;
  auto error = loadBusFile("/nonexistent/x.bus", spec);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("/nonexistent/x.bus: ", 0), 0u) << *error;
}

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
    const SlaveSpec &s = bus.slave(i).spec();
    SCOPED_TRACE(s.name);
    for (size_t k = 0; k < s.telegrams.size(); ++k) {
      const uint8_t c = k % 2 ? 0x5B : 0x7B; // toggled FCB: the next telegram
      Telegram rx = exchange(peer, t, {0x10, c, s.primary, uint8_t(c + s.primary), 0x16}, s.baud);
      uint8_t fe = 0;
      EXPECT_EQ(checkAnswer(rx, false, fe), AnswerKind::RSP_UD);
      EXPECT_EQ(fe, 0);
      EXPECT_EQ(rx.at(6), s.primary);
      EXPECT_EQ(rx.at(7), s.ci);
      std::vector<uint8_t> data(rx.bytes.begin() + 7, rx.bytes.begin() + rx.length - 2);
      EXPECT_EQ(data.size(), s.telegrams[k].size());
      if (s.ci == 0x72 || s.ci == 0x76) {
        std::vector<RecordSpan> recs;
        std::string why;
        EXPECT_TRUE(walkRecords(data, 12, recs, &why)) << why;
        for (auto &r : recs) {
          manufacturer |= r.dif == 0x0F;
          fd |= data[r.start + 1] == 0xFD && (data[r.start + 2] & 0x70) == 0x40;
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
  int64_t t = 6000;
  // The rest of the old frame and a new SND_NKE: only the new one counts.
  for (uint8_t b : {0x01, 0x41, 0x16, 0x10, 0x40, 0x01, 0x41, 0x16})
    peer.masterByte(t += 4583, b, line, sink);
  ASSERT_EQ(sink.bytes.size(), 1u);
  EXPECT_EQ(sink.bytes[0].second, 0xE5);
}

} // namespace
} // namespace mbus::sim
