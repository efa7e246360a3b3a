#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/telegram.h"
#include "link/frames.h"
#include "sim/sim_bus.h"

namespace mbus::sim {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes shortFrame(uint8_t c, uint8_t a) { return {0x10, c, a, uint8_t(c + a), 0x16}; }

Bytes longFrame(uint8_t c, uint8_t a, uint8_t ci, const Bytes &data) {
  const uint8_t l = uint8_t(data.size() + 3);
  Bytes f = {0x68, l, l, 0x68, c, a, ci};
  f.insert(f.end(), data.begin(), data.end());
  uint8_t cs = 0;
  for (size_t i = 4; i < f.size(); ++i)
    cs = uint8_t(cs + f[i]);
  f.push_back(cs);
  f.push_back(0x16);
  return f;
}
Bytes sndUd(uint8_t a, uint8_t ci, const Bytes &data = {}) { return longFrame(0x53, a, ci, data); }
Bytes nke(uint8_t a) { return shortFrame(0x40, a); }
Bytes ud2(uint8_t a, bool fcb = true) { return shortFrame(fcb ? 0x7B : 0x5B, a); }

BusDescription parse(const std::string &text) {
  BusDescription desc;
  std::istringstream in(text);
  auto error = parseBusFile(in, "test.bus", desc);
  EXPECT_FALSE(error) << *error;
  return desc;
}

// Four slaves: a least-significant-first heat meter, a most-significant-first
// water meter with a two-telegram answer, a fixed-structure slave and a
// slave at 9600 Bd with an alarm.
const char *const kBus = R"(
[slave]
name = heat
primary = 1
fab = 00001111
data = 78 56 34 12 A7 32 01 04 2A 00 00 00
       04 06 10 27 00 00   04 6D 05 0E 35 C3   02 6D 35 C3   0C 78 11 11 00 00
[slave]
name = water
primary = 2
ci = 76
data  = 12 39 99 99 32 A7 02 07 10 00 00 00  04 13 00 00 01 00  1F
data2 = 12 39 99 99 32 A7 02 07 10 00 00 00  04 13 00 00 02 00
[slave]
primary = 3
ci = 73
data = 55 55 55 55 05 00 00 00 01 00 00 00 02 00 00 00
[slave]
primary = 4
baud = 9600
alarm = 05
data = 04 00 00 00 A7 32 01 07 01 00 00 00 04 13 01 00 00 00
)";

// The far end of the line: sends a frame as a master does, byte after byte
// at 11 bit times, and collects what comes back until the line is quiet.
struct Line {
  explicit Line(const std::string &text) : bus(parse(text)) {}
  SimBus bus;
  int64_t t = 1'000'000;
  int64_t lastByteEnd = 0;

  std::vector<TimedByte> timed(const Bytes &frame, uint32_t baud = 2400) {
    std::vector<TimedByte> got;
    for (uint8_t b : frame) {
      t += 11'000'000 / baud;
      for (auto &x : bus.masterByte(t, b, baud))
        got.push_back(x);
    }
    lastByteEnd = t;
    t = (got.empty() ? t : got.back().tMicros) + 100'000;
    return got;
  }
  Bytes send(const Bytes &frame, uint32_t baud = 2400) {
    Bytes v;
    for (auto &x : timed(frame, baud))
      v.push_back(x.value);
    return v;
  }
};

const Bytes kE5 = {0xE5};
const Bytes kNone = {};

uint8_t selectedMask(SimBus &bus) {
  uint8_t m = 0;
  for (size_t i = 0; i < bus.slaveCount(); ++i)
    if (bus.slave(i).selected())
      m |= uint8_t(1u << i);
  return m;
}

TEST(SimSlave, AddressingAndSelectionDialogue) {
  struct Row {
    const char *what;
    Bytes request;
    uint32_t baud;
    Bytes answer;
    uint8_t selectedAfter; // bit i: slave i+1 selected
  };
  const Row rows[] = {
      {"SND_NKE own address", nke(1), 2400, kE5, 0},
      {"slave at 9600 does not hear 2400", nke(4), 2400, kNone, 0},
      {"slave at 9600 hears 9600", nke(4), 9600, kE5, 0},
      {"nobody at 9", nke(9), 2400, kNone, 0},
      {"broadcast acts silently", nke(255), 2400, kNone, 0},
      {"254: three E5 collide into E5", nke(254), 2400, kE5, 0},
      {"253 unselected: nobody", ud2(253), 2400, kNone, 0},
      {"52h full address, LSB first",
       sndUd(253, 0x52, {0x78, 0x56, 0x34, 0x12, 0xA7, 0x32, 0x01, 0x04}), 2400, kE5, 0b0001},
      {"52h wildcard digits 1234FFFF",
       sndUd(253, 0x52, {0xFF, 0xFF, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF}), 2400, kE5, 0b0001},
      {"52h 1FFFFFFF selects both 1xxxxxxx",
       sndUd(253, 0x52, {0xFF, 0xFF, 0xFF, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF}), 2400, kE5, 0b0011},
      {"56h MSB first, the other deselected",
       sndUd(253, 0x56, {0x12, 0x39, 0x99, 0x99, 0xFF, 0xFF, 0xFF, 0xFF}), 2400, kE5, 0b0010},
      {"56h manufacturer byte mismatch",
       sndUd(253, 0x56, {0x12, 0x39, 0x99, 0x99, 0x32, 0x00, 0xFF, 0xFF}), 2400, kNone, 0},
      {"56h manufacturer bytes fixed",
       sndUd(253, 0x56, {0x12, 0x39, 0x99, 0x99, 0x32, 0xA7, 0x02, 0x07}), 2400, kE5, 0b0010},
      {"52h version mismatch", sndUd(253, 0x52, {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0x09, 0xFF}),
       2400, kNone, 0},
      {"55h identification number only", sndUd(253, 0x55, {0x55, 0x55, 0x55, 0x55}), 2400, kE5,
       0b0100},
      {"55h with wildcards", sndUd(253, 0x55, {0x5F, 0xFF, 0xFF, 0xFF}), 2400, kE5, 0b0100},
      {"fixed structure: only FFh matches the manufacturer",
       sndUd(253, 0x52, {0x55, 0x55, 0x55, 0x55, 0x00, 0x00, 0xFF, 0xFF}), 2400, kNone, 0},
      {"enhanced 52h with the fabrication number",
       sndUd(253, 0x52,
             {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x0C, 0x78, 0x11, 0x11, 0x00, 0x00}),
       2400, kE5, 0b0001},
      {"enhanced 52h, wrong fabrication number",
       sndUd(253, 0x52,
             {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x0C, 0x78, 0x12, 0x11, 0x00, 0x00}),
       2400, kNone, 0},
      {"enhanced 56h, fabrication wildcards 00001FFF",
       sndUd(253, 0x56,
             {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFF, 0x0C, 0x78, 0x00, 0x00, 0x1F, 0xFF}),
       2400, kE5, 0b0001},
      {"enhanced, slave without fab number, fixed digits",
       sndUd(253, 0x56,
             {0x12, 0x39, 0x99, 0x99, 0xFF, 0xFF, 0xFF, 0xFF, 0x0C, 0x78, 0x00, 0x00, 0x00, 0x01}),
       2400, kNone, 0},
      {"selected slave answers SND_UD at 253",
       sndUd(253, 0x52, {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF}), 2400, kE5, 0b0001},
      {"...and 50h to 253", sndUd(253, 0x50), 2400, kE5, 0b0001},
      {"SND_NKE to 253 deselects", nke(253), 2400, kE5, 0},
      {"253 after SND_NKE: nobody", nke(253), 2400, kNone, 0},
      {"selection to a primary address is plain user data", sndUd(1, 0x52, {0x11}), 2400, kE5, 0},
      {"REQ_UD1 without alarm", shortFrame(0x7A, 1), 2400, kE5, 0},
      {"REQ_UD1 with alarm", shortFrame(0x7A, 4), 9600, longFrame(0x28, 4, 0x71, {0x05}), 0},
      {"unknown control code", shortFrame(0x49, 1), 2400, kNone, 0},
      {"an answer's C-field is no request", longFrame(0x08, 1, 0x72, {}), 2400, kNone, 0},
  };
  Line line(kBus);
  for (const auto &r : rows) {
    EXPECT_EQ(line.send(r.request, r.baud), r.answer) << r.what;
    EXPECT_EQ(selectedMask(line.bus), r.selectedAfter) << r.what;
  }
}

// Access number (header byte 9) and second-last record DIF of an answer.
struct Rsp {
  uint8_t access;
  uint8_t volumeLow; // 01h in telegram 1 of the water meter, 02h in telegram 2
};
Rsp rspOf(const Bytes &a) {
  EXPECT_GE(a.size(), 19u);
  if (a.size() < 19)
    return {0, 0};
  return {a[7 + 8], a[7 + 16]};
}

TEST(SimSlave, FcbRepeatsOrAdvancesTheMultiTelegramSequence) {
  Line line(kBus);
  EXPECT_EQ(line.send(nke(2)), kE5);
  const Bytes first = line.send(ud2(2, true));
  ASSERT_EQ(first.size(), 6u + 3 + 19);
  EXPECT_EQ(first[4], 0x08);
  EXPECT_EQ(first[5], 2);
  EXPECT_EQ(first[6], 0x76);
  EXPECT_EQ(first[first.size() - 3], 0x1F) << "telegram 1 announces telegram 2";

  struct Step {
    const char *what;
    Bytes request;
    uint8_t access;
    uint8_t telegram; // 1 or 2, from the volume value
  };
  const Step steps[] = {
      {"same FCB: the same answer again", ud2(2, true), 0x10, 1},
      {"FCB toggled: next telegram", ud2(2, false), 0x11, 2},
      {"repeat of telegram 2", ud2(2, false), 0x11, 2},
      {"toggled again: wraps to telegram 1", ud2(2, true), 0x12, 1},
  };
  EXPECT_EQ(rspOf(first).access, 0x10);
  for (const auto &s : steps) {
    const Bytes a = line.send(s.request);
    uint8_t fe = 0;
    Telegram t;
    for (auto b : a)
      t.append(b);
    EXPECT_EQ(checkAnswer(t, false, fe), AnswerKind::RSP_UD) << s.what;
    EXPECT_EQ(fe, 0) << s.what;
    EXPECT_EQ(rspOf(a).access, s.access) << s.what;
    EXPECT_EQ(rspOf(a).volumeLow == 0x01 ? 1 : 2, s.telegram) << s.what;
    if (s.access == 0x10) {
      EXPECT_EQ(a, first);
    }
  }
  // Selected and read at 253: the same sequence and FCB state.
  EXPECT_EQ(line.send(sndUd(253, 0x56, {0x12, 0x39, 0x99, 0x99, 0xFF, 0xFF, 0xFF, 0xFF})), kE5);
  const Bytes via253 = line.send(ud2(253, false));
  EXPECT_EQ(rspOf(via253).access, 0x13);
  EXPECT_EQ(rspOf(via253).volumeLow, 0x02);
  // After SND_NKE the first request gets the first telegram, whatever FCB.
  EXPECT_EQ(line.send(nke(2)), kE5);
  const Bytes afterNke = line.send(ud2(2, false));
  EXPECT_EQ(rspOf(afterNke).volumeLow, 0x01);
  EXPECT_EQ(rspOf(afterNke).access, 0x14);
  // REQ_UD1 takes part in the FCB alternation: after it the toggled FCB
  // asks for the next telegram.
  EXPECT_EQ(line.send(shortFrame(0x7A, 2)), kE5);
  EXPECT_EQ(rspOf(line.send(ud2(2, false))).volumeLow, 0x02);
}

TEST(SimSlave, BaudSwitchAnswersAtTheOldRateThenListensAtTheNew) {
  Line line(kBus);
  auto ack = line.timed(sndUd(1, 0xBD), 2400); // 9600 Bd
  ASSERT_EQ(ack.size(), 1u);
  EXPECT_EQ(ack[0].value, 0xE5);
  EXPECT_EQ(ack[0].tMicros - line.lastByteEnd, SimBus::answerDelayMicros({}, 2400) + 4583);
  EXPECT_EQ(line.send(ud2(1), 2400), kNone);
  EXPECT_EQ(line.send(nke(1), 9600), kE5);
  EXPECT_EQ(line.bus.slave(0).baud(), 9600u);
  // Broadcast: everybody at 2400 switches to 300 Bd without a word.
  EXPECT_EQ(line.send(sndUd(255, 0xB8), 2400), kNone);
  EXPECT_EQ(line.send(nke(254), 2400), kNone);
  EXPECT_EQ(line.send(nke(2), 300), kE5);
  EXPECT_EQ(line.send(nke(3), 300), kE5);
  EXPECT_EQ(line.send(nke(4), 9600), kE5) << "the 9600 Bd slaves heard nothing";
  EXPECT_EQ(line.send(nke(1), 9600), kE5);
}

TEST(SimSlave, WritesAddressSecondaryAddressClockAndMatchingRecords) {
  Line line(kBus);
  // Primary address 1 -> 7.
  EXPECT_EQ(line.send(sndUd(1, 0x51, {0x01, 0x7A, 0x07})), kE5);
  EXPECT_EQ(line.send(nke(1)), kNone);
  EXPECT_EQ(line.send(nke(7)), kE5);
  // Secondary address: 87654321, manufacturer, version, medium unchanged.
  EXPECT_EQ(line.send(sndUd(7, 0x51, {0x07, 0x79, 0x21, 0x43, 0x65, 0x87, 0xA7, 0x32, 0x01, 0x04})),
            kE5);
  EXPECT_EQ(line.bus.slave(0).secondary().id, 0x87654321u);
  EXPECT_EQ(line.send(sndUd(253, 0x52, {0x21, 0x43, 0x65, 0x87, 0xFF, 0xFF, 0xFF, 0xFF})), kE5);
  // Date and time 21.3.97 14:05 (type F 05 0E 35 C3); the energy record by
  // its DIF/VIF; a record the slave does not have changes nothing.
  EXPECT_EQ(line.send(sndUd(7, 0x51,
                            {0x04, 0x6D, 0x06, 0x0F, 0x36, 0xC4, 0x04, 0x06, 0x01, 0x02, 0x03, 0x04,
                             0x04, 0x13, 0x09, 0x09, 0x09, 0x09})),
            kE5);
  const Bytes expected = {0x21, 0x43, 0x65, 0x87, 0xA7, 0x32, 0x01, 0x04, 0x2A, 0x00, 0x00, 0x00,
                          0x04, 0x06, 0x01, 0x02, 0x03, 0x04, 0x04, 0x6D, 0x06, 0x0F, 0x36, 0xC4,
                          0x02, 0x6D, 0x36, 0xC4, 0x0C, 0x78, 0x11, 0x11, 0x00, 0x00};
  EXPECT_EQ(line.bus.slave(0).telegramData(0), expected);
  // Date only (type G): the date half of the date-time record follows.
  EXPECT_EQ(line.send(sndUd(7, 0x51, {0x02, 0x6D, 0x21, 0x01})), kE5);
  const auto &d = line.bus.slave(0).telegramData(0);
  EXPECT_EQ(Bytes(d.begin() + 20, d.begin() + 28),
            (Bytes{0x06, 0x0F, 0x21, 0x01, 0x02, 0x6D, 0x21, 0x01}));
  // The answer carries what was written.
  const Bytes a = line.send(ud2(7));
  EXPECT_EQ(Bytes(a.begin() + 7, a.begin() + 11), (Bytes{0x21, 0x43, 0x65, 0x87}));

  // Most-significant-first slave written with 55h: values stay in its order,
  // also the volume record of telegram 2 with the same DIF/VIF.
  EXPECT_EQ(line.send(sndUd(2, 0x55, {0x04, 0x13, 0x00, 0x00, 0x30, 0x39})), kE5);
  EXPECT_EQ(line.bus.slave(1).telegramData(0)[17], 0x39);
  EXPECT_EQ(line.bus.slave(1).telegramData(1)[16], 0x30);
  // A data image written back (header with FFh access/status/signature in
  // front of the records) writes its records.
  EXPECT_EQ(line.send(sndUd(2, 0x55,
                            {0x12, 0x39, 0x99, 0x99, 0x32, 0xA7, 0x02, 0x07, 0xFF, 0xFF, 0xFF, 0xFF,
                             0x04, 0x13, 0x00, 0x00, 0x00, 0x42, 0x1F})),
            kE5);
  EXPECT_EQ(line.bus.slave(1).telegramData(0)[17], 0x42);
  EXPECT_EQ(line.bus.slave(1).telegramData(0)[8], 0x10) << "header untouched";
  // 55h secondary address write: fields in most-significant-first order.
  EXPECT_EQ(line.send(sndUd(2, 0x55, {0x07, 0x79, 0x11, 0x22, 0x33, 0x44, 0x32, 0xA7, 0x03, 0x07})),
            kE5);
  EXPECT_EQ(line.bus.slave(1).secondary(), (SecondaryAddress{0x11223344, 0x32A7, 0x03, 0x07}));
  EXPECT_EQ(Bytes(line.bus.slave(1).telegramData(1).begin(),
                  line.bus.slave(1).telegramData(1).begin() + 8),
            (Bytes{0x11, 0x22, 0x33, 0x44, 0x32, 0xA7, 0x03, 0x07}));
}

TEST(SimBusLine, CollisionIsTheWiredAndAlignedAtTheFirstByte) {
  Line line(R"(
[slave]
primary = 5
data = 01 00 00 00 A7 32 01 04 00 00 00 00 01 FD 1B 01
[slave]
primary = 6
data = 02 00 00 00 A7 32 01 04 00 00 00 00
)");
  const auto got = line.timed(ud2(254));
  ASSERT_EQ(got.size(), 6u + 3 + 16) << "as long as the longer answer";
  const int64_t start = line.lastByteEnd + SimBus::answerDelayMicros({}, 2400);
  const Bytes a = line.send(shortFrame(0x7B, 5));
  EXPECT_EQ(got[0].value, 0x68);
  EXPECT_EQ(got[1].value, uint8_t(0x13 & 0x0F)) << "L 13h AND 0Fh";
  EXPECT_EQ(got[6].value, 0x72);
  EXPECT_EQ(got[7].value, 0x00) << "01h AND 02h";
  EXPECT_EQ(got.back().value, a.back()) << "the tail is the longer answer alone";
  Telegram rx;
  for (auto &b : got)
    rx.append(b.value);
  uint8_t fe = 0;
  checkAnswer(rx, false, fe);
  EXPECT_NE(fe, 0) << "the master sees a garbled frame";
  // Pacing: 11 bit times per character from the answer delay on.
  for (size_t k = 0; k < got.size(); ++k)
    EXPECT_NEAR(double(got[k].tMicros - start), (k + 1) * 11e6 / 2400, 1.0) << k;
}

TEST(SimBusLine, FaultsDelayPauseGarbleSilentAndEcho) {
  Line line(R"(
echo = yes
[slave]
primary = 1
delay = 50
pause = 3:30
garble = 2
data = 01 00 00 00 A7 32 01 04 00 00 00 00
[slave]
primary = 2
silent = yes
data = 02 00 00 00 A7 32 01 04 00 00 00 00
)");
  const Bytes req = ud2(1);
  auto got = line.timed(req);
  ASSERT_EQ(got.size(), req.size() + 21);
  for (size_t k = 0; k < req.size(); ++k)
    EXPECT_EQ(got[k].value, req[k]) << "echo";
  const int64_t start = line.lastByteEnd + 50'000;
  EXPECT_EQ(got[5].tMicros - start, 4583);
  EXPECT_EQ(got[5 + 2].tMicros - start, 3 * 4583 + 1);
  EXPECT_EQ(got[5 + 3].tMicros - start, 30'000 + 18333) << "pause after byte 3";
  Bytes first;
  for (size_t k = 5; k < got.size(); ++k)
    first.push_back(got[k].value);
  auto second = line.send(ud2(1)); // same FCB: repeated, and garbled
  second.erase(second.begin(), second.begin() + 5);
  ASSERT_EQ(second.size(), first.size());
  EXPECT_EQ(second[second.size() - 2], first[first.size() - 2] ^ 0x01);
  Bytes rest(second.begin(), second.end() - 2);
  EXPECT_EQ(rest, Bytes(first.begin(), first.end() - 2));
  // The silent slave acts (it is deselected, its FCB reset) but never answers.
  EXPECT_EQ(line.send(nke(2)), nke(2));
  EXPECT_EQ(line.send(sndUd(2, 0x51, {0x01, 0x7A, 0x09})).size(), 12u);
  EXPECT_EQ(line.bus.slave(1).primary(), 9);
}

TEST(SimBusLine, FramesAreFoundInNoiseAndOnlyAtTheSlavesRate) {
  Line line(kBus);
  // A resynchronisation burst, a frame with a wrong checksum and a stray
  // start character before a good frame.
  Bytes noise(40, 0x55);
  Bytes bad = nke(1);
  bad[3] ^= 1;
  noise.insert(noise.end(), bad.begin(), bad.end());
  noise.push_back(0x68);
  noise.push_back(0x10);
  const Bytes good = nke(1);
  noise.insert(noise.end(), good.begin(), good.end());
  EXPECT_EQ(line.send(noise), kE5);
  // Half a frame, then silence: the rest is lost, the next frame is heard.
  const Bytes req = ud2(1);
  line.send(Bytes(req.begin(), req.begin() + 3));
  line.t += 20'000;
  EXPECT_EQ(line.send(nke(1)), kE5);
  // A frame whose bytes change rate half way is no frame.
  line.bus.masterByte(line.t, 0x10, 2400);
  line.bus.masterByte(line.t + 4583, 0x40, 2400);
  EXPECT_TRUE(line.bus.masterByte(line.t + 5000, 0x01, 9600).empty());
  EXPECT_TRUE(line.bus.masterByte(line.t + 6000, 0x41, 9600).empty());
  EXPECT_TRUE(line.bus.masterByte(line.t + 7000, 0x16, 9600).empty());
}

TEST(SimBusLine, TraceNamesTheAnsweringSlaves) {
  Line line(kBus);
  std::vector<std::string> lines;
  line.bus.setTrace([&](const TraceEntry &e) { lines.push_back(line.bus.traceLine(e)); });
  line.send(nke(254));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" rx 2400 10 40 FE 3E 16"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" tx 2400 E5 from 1 (heat), 2 (water), 3 collision"), std::string::npos)
      << lines[1];
}

} // namespace
} // namespace mbus::sim
