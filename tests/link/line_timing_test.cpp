// Line timing on the fake line and the virtual clock: answer time-outs, the
// end-of-telegram rule, MultiTelegram, the Space key, the recovery after a
// garbled first byte, resynchronisation, baud switching and a lost device.
#include "link/line_timing.h"

#include <gtest/gtest.h>

#include "link/frames.h"
#include "support/fake_keys.h"
#include "support/fake_line.h"

namespace mbus {
namespace {

using testing::FakeKeys;
using testing::FakeLine;
using testing::Reply;
using testing::VirtualClock;

constexpr int64_t kChar2400 = 4583;   // 11 bit times at 2400 Bd on the fake line
constexpr int64_t kQuiet2400 = 18753; // three waits of 15 bit times
// A telegram ends when no character is complete 45 quiet bit times after
// the last one: the quiet time and one character.
constexpr int64_t kTelegramEnd2400 = kQuiet2400 + kChar2400;

std::vector<uint8_t> run(int n, uint8_t first) {
  std::vector<uint8_t> v;
  for (int i = 0; i < n; ++i)
    v.push_back(static_cast<uint8_t>(first + i));
  return v;
}

std::vector<uint8_t> received(const Telegram &t) {
  return std::vector<uint8_t>(t.bytes.begin(), t.bytes.begin() + t.length);
}

struct LineTimingTest : ::testing::Test {
  VirtualClock clock;
  FakeLine line{clock};
  FakeKeys keys{clock};
  Config config;
  LinkState state;
  StringOutput out;
  SerialPort port{line.factory(), config};
  LineTiming timing{config, state, port, clock, keys, out};
  bool userBreak = false;

  void SetUp() override { useBaud(2400); }
  void useBaud(uint32_t baud) {
    ASSERT_TRUE(port.openPort(1, baud, 'E', 8, 1));
    timing.setBaudRate(baud);
    buildShortFrame(state.txTelegram, 0x7B, 5); // REQ_UD2 to address 5
  }
  // Sends the request and collects the answer; returns when the request's
  // last stop bit ended.
  int64_t exchange() {
    timing.exchange(userBreak);
    return requestEnd();
  }
  int64_t requestEnd() const { return line.sent().back().endMicros; }
  // The request on an idle line ends this long after now.
  int64_t requestTime() const { return state.txTelegram.length * line.charMicros(); }
};

TEST(ReceiveTiming, TableOfTheBusRatesAndTheRuleForOthers) {
  struct Row {
    uint32_t baud;
    uint16_t answerMs;
    uint32_t charMicros;
  } rows[] = {{300, 1100, 36666}, {600, 550, 18333}, {1200, 275, 9166}, {2400, 138, 4583},
              {4800, 69, 2291},   {9600, 35, 1145},  {19200, 18, 572},  {38400, 9, 286},
              {900, 367, 12222},  {3600, 92, 3055},  {0, 1100, 36666}};
  for (const auto &r : rows) {
    ReceiveTiming t = receiveTiming(r.baud);
    EXPECT_EQ(t.answerMs, r.answerMs) << r.baud;
    EXPECT_EQ(t.charMicros, r.charMicros) << r.baud;
  }
}

TEST_F(LineTimingTest, DerivedWaitsFollowTheRate) {
  EXPECT_EQ(timing.charTimeoutTicks(), 7458);
  EXPECT_EQ(timing.turnaroundTicks(), 1492);
  timing.setBaudRate(38400);
  EXPECT_EQ(timing.charTimeoutTicks(), 467);
  EXPECT_EQ(timing.turnaroundTicks(), 94); // the shortest wait of all
  EXPECT_EQ(config.Baudrate, 38400);
  EXPECT_EQ(line.settings().baud, 38400u);
  EXPECT_EQ(line.settings().parity, Parity::Even);
}

TEST_F(LineTimingTest, NoSlaveWaitsTheAnswerTimePlusModemDelay) {
  struct Case {
    uint32_t baud;
    uint16_t modemDelay;
    int64_t waitMs; // first-byte wait after the turnaround
  } cases[] = {{2400, 0, 138}, {2400, 100, 238}, {300, 0, 1100}, {38400, 0, 9}, {900, 0, 367}};
  for (const auto &c : cases) {
    useBaud(c.baud);
    config.ModemDelay = c.modemDelay;
    int64_t end = exchange();
    int64_t turnaround = 3000000 / c.baud;
    // A poll step is 1193 timer ticks, 0.2 us short of a millisecond.
    EXPECT_NEAR(clock.nowMicros() - end, c.waitMs * 1000 + turnaround, c.waitMs / 5 + 60) << c.baud;
    EXPECT_EQ(state.rxTelegram.length, 0);
    EXPECT_EQ(state.answerDelayMicros, -1);
    EXPECT_FALSE(userBreak);
  }
}

TEST_F(LineTimingTest, BudgetIsCappedAt65535Ms) {
  config.ModemDelay = 65535;
  EXPECT_EQ(timing.answerBudgetMs(), 65535u);
  config.ModemDelay = 65535 - 138;
  EXPECT_EQ(timing.answerBudgetMs(), 65535u);
}

TEST_F(LineTimingTest, TelegramEndsAfter45QuietBitTimes) {
  line.answerNextFrame(Reply().pause(5000).bytes(run(5, 1)).pause(30000).bytes(run(5, 6)));
  int64_t end = exchange();
  EXPECT_EQ(received(state.rxTelegram), run(5, 1));
  int64_t fifthByte = end + 5000 + 5 * kChar2400;
  EXPECT_EQ(clock.nowMicros() - fifthByte, kTelegramEnd2400);
  EXPECT_EQ(state.answerDelayMicros, 5000 + kChar2400);

  // The second half has arrived before the next request, which discards
  // it. (Bytes that arrive while a request is on the wire are kept: only
  // the echo is known not to be the answer.)
  clock.sleepFor(40000);
  exchange();
  EXPECT_EQ(state.rxTelegram.length, 0);
}

TEST_F(LineTimingTest, QuietGapsUpTo45BitTimesKeepTheTelegramWhole) {
  // The quiet time between the stop bit of byte 5 and the start bit of
  // byte 6, in bit times.
  struct Case {
    uint32_t baud;
    int quietBits;
    size_t bytes;
  } cases[] = {{2400, 40, 6},  {2400, 44, 6},  {2400, 46, 5},  {2400, 60, 5},
               {38400, 40, 6}, {38400, 44, 6}, {38400, 46, 5}, {38400, 60, 5}};
  for (const auto &c : cases) {
    useBaud(c.baud);
    const int64_t bit = 1000000 / c.baud;
    line.answerNextFrame(Reply().pause(3000).bytes(run(5, 1)).pause(c.quietBits * bit).byte(6));
    int64_t end = exchange();
    EXPECT_EQ(state.rxTelegram.length, c.bytes) << c.baud << " Bd, " << c.quietBits << " bits";
    int64_t lastTaken = end + 3000 + static_cast<int64_t>(c.bytes) * line.charMicros() +
                        (c.bytes == 6 ? c.quietBits * bit : 0);
    EXPECT_EQ(clock.nowMicros() - lastTaken, timing.telegramEndMicros()) << c.quietBits;
    clock.sleepFor(50000);
  }
  EXPECT_EQ(timing.telegramEndMicros(), 3 * 392 + 286); // 38400 Bd
}

TEST_F(LineTimingTest, EchoIsDroppedByWhatItIsWheneverItComes) {
  // A converter echoes the request 0, 2 or 20 ms after each byte; the
  // answer behind it is kept whole. The echo is late where an adapter holds
  // bytes back, and then so is the answer: the line's latency is known.
  const std::vector<uint8_t> answer = {0x68, 0x03, 0x03, 0x68, 0x08, 0x05, 0x72, 0x7F, 0x16};
  for (uint32_t baud : {2400u, 38400u})
    for (int64_t delay : {0, 2000, 20000}) {
      line.setLatencyMicros(delay);
      useBaud(baud);
      line.setEcho(delay);
      line.answerNextFrame(Reply().pause(delay + 3000).bytes(answer));
      exchange();
      EXPECT_EQ(received(state.rxTelegram), answer) << baud << " Bd, echo after " << delay;
      clock.sleepFor(100000);
    }
  // An echo with nothing behind it is no answer.
  line.setEcho(5000);
  exchange();
  EXPECT_EQ(state.rxTelegram.length, 0);
  // A long request that begins like the answer (68h 03h 03h 68h), with and
  // without its echo: the two are told apart at the C-field.
  buildLongFrame(state.txTelegram, 0x53, 5, 0x51, 0);
  for (int64_t delay : {-1, 0, 20000}) {
    clock.sleepFor(100000);
    line.setEcho(delay);
    line.setLatencyMicros(std::max<int64_t>(delay, 0));
    line.answerNextFrame(Reply().pause(std::max<int64_t>(delay, 0) + 3000).bytes(answer));
    timing.exchange(userBreak);
    EXPECT_EQ(received(state.rxTelegram), answer) << "echo after " << delay;
  }
}

TEST_F(LineTimingTest, EarlyDrainStillWaitsForTheRequestOnTheWire) {
  // The adapter says "drained" when the first byte has left; a 60-byte
  // request takes 275 ms at 2400 Bd, longer than the answer time, and the
  // slave answers 11 bit times after its last byte.
  line.setEarlyDrain(true);
  buildLongFrame(state.txTelegram, 0x53, 5, 0x51, 54);
  line.answerNextFrame(Reply().pause(kChar2400).byte(0xE5));
  timing.exchange(userBreak);
  EXPECT_EQ(received(state.rxTelegram), std::vector<uint8_t>{0xE5});
}

TEST_F(LineTimingTest, LateWakeUpsLoseNoByte) {
  // Every wait ends 10 ms late: the 43-byte answer at 9600 Bd still comes
  // whole, and a byte that arrives after the first-byte deadline but before
  // the late wake-up is taken rather than called a time-out.
  useBaud(9600);
  line.setWakeLate(10000);
  line.answerNextFrame(Reply().pause(2000).bytes(run(43, 1)));
  exchange();
  EXPECT_EQ(received(state.rxTelegram), run(43, 1));

  clock.sleepFor(100000);
  const int64_t frameEnd = clock.nowMicros() + requestTime();
  const int64_t deadline = frameEnd + 313 + 34994; // turnaround and 35 poll steps
  line.answerNextFrame(Reply().pause(deadline + 1000 - frameEnd - line.charMicros()).byte(0xE5));
  exchange();
  EXPECT_EQ(received(state.rxTelegram), std::vector<uint8_t>{0xE5});
}

TEST_F(LineTimingTest, MultiTelegramTakesFurtherTelegramsWithinTheBudget) {
  config.MultiTelegram = true;
  line.answerNextFrame(Reply().pause(5000).bytes(run(5, 1)).pause(30000).bytes(run(5, 6)));
  int64_t end = exchange();
  EXPECT_EQ(received(state.rxTelegram), run(10, 1));
  // Then it waits for a third telegram as long as the budget lasts: 138 ms
  // less 9 + 12 ms of waiting for the two first bytes and 2 x 23 ms charged
  // for the bytes leaves 71 ms after the end of the second telegram.
  int64_t tenthByte = end + 5000 + 30000 + 10 * kChar2400;
  EXPECT_NEAR(clock.nowMicros() - tenthByte, kTelegramEnd2400 + 71000, 100);

  // A pause longer than what is left of the 138 ms ends the answer.
  line.answerNextFrame(Reply().pause(5000).bytes(run(5, 1)).pause(150000).bytes(run(5, 6)));
  exchange();
  EXPECT_EQ(received(state.rxTelegram), run(5, 1));
}

TEST_F(LineTimingTest, AnswersLongerThanTheLongestAreCutOffAsTooLong) {
  // A slave that never stops: 300 bytes back to back, one byte every 20 ms
  // (each within the 45 bit times that would end a telegram) for 10 s, and
  // the same with MultiTelegram. Each try ends as too long, by its 262nd
  // byte or when 261 bytes would have ended, with the first 261 bytes kept.
  const int64_t longest = timing.longestTelegramMicros();
  EXPECT_EQ(longest, 261 * kChar2400 + 2 * kTelegramEnd2400);
  Reply slow;
  slow.pause(3000);
  for (int i = 0; i < 500; ++i)
    slow.byte(static_cast<uint8_t>(i)).pause(20000 - kChar2400);
  struct Case {
    const char *name;
    Reply reply;
    bool multiTelegram;
    int64_t endAfterFirstByte; // when the try ends, from the first byte taken
    uint16_t kept;
  } cases[] = {
      {"back to back", Reply().pause(3000).bytes(run(300, 0)), false, 261 * kChar2400, 261},
      {"slow", slow, false, longest, static_cast<uint16_t>(longest / 20000 + 1)},
      {"slow, MultiTelegram", slow, true, longest, static_cast<uint16_t>(longest / 20000 + 1)},
  };
  for (const auto &c : cases) {
    config.MultiTelegram = c.multiTelegram;
    line.answerNextFrame(c.reply);
    const int64_t end = exchange();
    EXPECT_TRUE(state.answerTooLong) << c.name;
    EXPECT_EQ(state.rxTelegram.length, c.kept) << c.name;
    EXPECT_EQ(received(state.rxTelegram), run(c.kept, 0)) << c.name;
    EXPECT_EQ(state.frameErrors, frameerr::WrongLength) << c.name;
    EXPECT_NEAR(clock.nowMicros() - (end + 3000 + kChar2400), c.endAfterFirstByte, kChar2400)
        << c.name;
    EXPECT_FALSE(userBreak);
    // The next try starts afresh and takes a proper answer.
    clock.sleepFor(12000000);
    line.answerNextFrame(Reply().pause(3000).byte(0xE5));
    exchange();
    EXPECT_FALSE(state.answerTooLong) << c.name;
    EXPECT_EQ(state.bytesDiscarded, 0u) << c.name;
    EXPECT_EQ(received(state.rxTelegram), std::vector<uint8_t>{0xE5}) << c.name;
  }
  // Bytes past the 261 that had come when the try ended are counted.
  line.answerNextFrame(Reply().pause(3000).bytes(run(261, 0)).pause(0).bytes(run(40, 0)));
  line.setWakeLate(300000);
  exchange();
  EXPECT_TRUE(state.answerTooLong);
  EXPECT_GE(state.bytesDiscarded, 2u);
  EXPECT_LE(state.bytesDiscarded, 40u);
}

TEST_F(LineTimingTest, ALongestAnswerIsNoTooLongOne) {
  // 261 bytes, also where the adapter hands them over one latency late.
  for (int64_t latency : {int64_t{0}, int64_t{16000}}) {
    line.setLatencyMicros(latency);
    useBaud(2400);
    line.answerNextFrame(Reply().pause(3000).bytes(run(261, 0)));
    exchange();
    EXPECT_FALSE(state.answerTooLong) << latency;
    EXPECT_EQ(state.frameErrors, 0) << latency;
    EXPECT_EQ(state.rxTelegram.length, 261) << latency;
    clock.sleepFor(100000);
  }
}

TEST_F(LineTimingTest, SpaceBreaksOffASlaveThatNeverStops) {
  Reply slow;
  slow.pause(3000);
  for (int i = 0; i < 200; ++i)
    slow.byte(0x55).pause(15000);
  const int64_t spaceAt = clock.nowMicros() + requestTime() + 500000;
  keys.add(key::Space, spaceAt);
  line.answerNextFrame(slow);
  exchange();
  EXPECT_TRUE(userBreak);
  EXPECT_LE(clock.nowMicros() - spaceAt, kKeyLookMicros);
}

TEST_F(LineTimingTest, AJabberingLineAfterAGarbledFirstByteEndsTheTryAnyway) {
  // The parity error asks for a quiet line, which never comes: the wait
  // for it lasts no longer than the longest telegram.
  Reply noise;
  noise.pause(2000).byte(0x68, lineerr::Parity);
  for (int i = 0; i < 1000; ++i)
    noise.byte(0xAA).pause(5000);
  line.answerNextFrame(noise);
  const int64_t end = exchange();
  EXPECT_NE(state.frameErrors & frameerr::UartFirstByte, 0);
  EXPECT_LT(clock.nowMicros() - end, 2 * timing.longestTelegramMicros() + 100000);
  EXPECT_FALSE(userBreak);
}

TEST_F(LineTimingTest, SpaceEndsTheWaitAtOnceAndKeepsWhatCame) {
  // Space while bytes arrive: the ones collected so far stay.
  int64_t end = clock.nowMicros() + requestTime();
  int64_t spaceAt = end + 5000 + 6 * kChar2400 + 1000;
  keys.add(key::Space, spaceAt);
  line.answerNextFrame(Reply().pause(5000).bytes(run(20, 1)));
  exchange();
  EXPECT_TRUE(userBreak);
  EXPECT_GE(state.rxTelegram.length, 6);
  EXPECT_LT(state.rxTelegram.length, 20);
  EXPECT_EQ(received(state.rxTelegram), run(state.rxTelegram.length, 1));
  EXPECT_LE(clock.nowMicros() - spaceAt, timing.charWaitMicros());

  // Space while nothing comes: by the next look at the keyboard.
  clock.sleepFor(200000);
  end = clock.nowMicros() + requestTime();
  spaceAt = end + 50000;
  keys.add(key::Space, spaceAt);
  exchange();
  EXPECT_TRUE(userBreak);
  EXPECT_EQ(state.rxTelegram.length, 0);
  EXPECT_LE(clock.nowMicros() - spaceAt, kKeyLookMicros);
}

TEST_F(LineTimingTest, OtherKeysAreReadAndThrownAway) {
  int64_t end = clock.nowMicros() + requestTime();
  keys.add('a', end + 10000);
  keys.add(key::Enter, end + 20000);
  exchange();
  EXPECT_FALSE(userBreak);
  EXPECT_TRUE(keys.exhausted());
  EXPECT_NEAR(clock.nowMicros() - end, 139250, 60); // the full time-out
}

TEST_F(LineTimingTest, ParityErrorOnFirstByteWaitsForAQuietLine) {
  // The garbled first byte, then more noise every 14.6 ms for about 150 ms.
  Reply noise;
  noise.pause(2000).byte(0x68, lineerr::Parity).pause(25000);
  for (int i = 0; i < 10; ++i)
    noise.byte(0xAA).pause(10000);
  line.answerNextFrame(noise);
  int64_t end = exchange();
  EXPECT_EQ(state.frameErrors, frameerr::UartFirstByte);
  EXPECT_EQ(state.lineErrors, lineerr::Parity);
  EXPECT_EQ(received(state.rxTelegram), std::vector<uint8_t>{0x68});
  int64_t lastNoise = end + 2000 + kChar2400 + 25000 + 10 * kChar2400 + 9 * 10000;
  EXPECT_GE(clock.nowMicros() - lastNoise, kQuiet2400);
  EXPECT_LE(clock.nowMicros() - lastNoise, 2 * kQuiet2400);
  EXPECT_EQ(line.pendingBytes(), 0u);
  EXPECT_FALSE(userBreak);
}

TEST_F(LineTimingTest, ErrorsOnLaterBytesOnlySetLineErrors) {
  line.answerNextFrame(
      Reply().pause(2000).bytes({0x68, 0x03}).byte(0x03, lineerr::Framing).bytes({0x68, 0x08}));
  exchange();
  EXPECT_EQ(state.rxTelegram.length, 5);
  EXPECT_EQ(state.lineErrors, lineerr::Framing);
  EXPECT_EQ(state.frameErrors, 0);
}

TEST_F(LineTimingTest, ScriptedRspUdIsCollectedAndAccepted) {
  // RSP_UD of address 5: 68 L L 68 08 05 72 <12 header bytes> CS 16.
  std::vector<uint8_t> frame = {0x68, 0x0F, 0x0F, 0x68, 0x08, 0x05, 0x72, 0x78, 0x56, 0x34,
                                0x12, 0x24, 0x40, 0x01, 0x07, 0x55, 0x00, 0x00, 0x00};
  uint8_t cs = 0;
  for (size_t i = 4; i < frame.size(); ++i)
    cs = static_cast<uint8_t>(cs + frame[i]);
  frame.push_back(cs);
  frame.push_back(0x16);
  line.answerNextFrame(Reply().pause(11 * 1000000 / 2400).bytes(frame));
  exchange();
  EXPECT_EQ(line.sentValues(), (std::vector<uint8_t>{0x10, 0x7B, 0x05, 0x80, 0x16}));
  EXPECT_EQ(received(state.rxTelegram), frame);
  EXPECT_EQ(checkAnswer(state.rxTelegram, userBreak, state.frameErrors), AnswerKind::RSP_UD);
  EXPECT_EQ(state.answerDelayMicros, 4583 + kChar2400);
}

struct OpenRecorder : testing::LinePeer {
  explicit OpenRecorder(VirtualClock &c) : clock(c) {}
  void masterByte(int64_t, uint8_t, const LineSettings &, testing::LineSink &) override {}
  void deviceOpened(bool open) override { events.push_back({clock.nowMicros(), open}); }
  VirtualClock &clock;
  std::vector<std::pair<int64_t, bool>> events;
};

TEST_F(LineTimingTest, ResynchronisationBurstAndItsWaits) {
  struct Case {
    uint32_t baud;
    size_t count;
    int64_t firstWait, secondWait; // us
  } cases[] = {{2400, 530, 8377, 16755}, {300, 68, 66620, 133044}};
  for (const auto &c : cases) {
    useBaud(c.baud);
    OpenRecorder rec(clock);
    line.attach(&rec);
    line.clearSent();
    int64_t start = clock.nowMicros();
    timing.resynchronise();
    line.attach(nullptr);

    ASSERT_EQ(line.sent().size(), c.count) << c.baud;
    for (const auto &s : line.sent()) {
      ASSERT_EQ(s.value, 0x55);
      ASSERT_EQ(s.settings.parity, Parity::None);
      ASSERT_EQ(s.settings.baud, c.baud);
    }
    // 10 bit times each, back to back.
    EXPECT_NEAR(line.sent().back().endMicros - start, c.count * 10000000.0 / c.baud, c.count);
    ASSERT_EQ(rec.events.size(), 4u); // closed, opened (no parity), closed, opened (even)
    EXPECT_FALSE(rec.events[0].second);
    EXPECT_TRUE(rec.events[3].second);
    EXPECT_NEAR(rec.events[3].first - line.sent().back().endMicros, c.firstWait, 200);
    EXPECT_NEAR(clock.nowMicros() - rec.events[3].first, c.secondWait, 200);
    EXPECT_EQ(line.settings().parity, Parity::Even);
    EXPECT_EQ(line.settings().baud, c.baud);
  }
}

TEST_F(LineTimingTest, SwitchMasterBaudWaitsOnlyForARealChange) {
  size_t configured = line.settingsHistory().size();
  int64_t t = clock.nowMicros();
  timing.switchMasterBaud(2400);
  EXPECT_EQ(clock.nowMicros(), t);
  EXPECT_EQ(line.settingsHistory().size(), configured);

  timing.switchMasterBaud(9600);
  EXPECT_NEAR(clock.nowMicros() - t, 200000, 300);
  EXPECT_EQ(config.Baudrate, 9600);
  EXPECT_EQ(line.settings().baud, 9600u);
  EXPECT_EQ(line.settings().parity, Parity::Even);
}

TEST_F(LineTimingTest, UsbLatencyStretchesTheWaits) {
  // At 9600 Bd a 16 ms gap ends a telegram, unless the adapter may hold
  // bytes back that long.
  struct Case {
    int64_t latency;
    size_t bytes;
    uint32_t budgetMs;
  } cases[] = {{0, 5, 35}, {16000, 10, 51}};
  for (const auto &c : cases) {
    line.setLatencyMicros(c.latency);
    useBaud(9600);
    EXPECT_EQ(timing.answerBudgetMs(), c.budgetMs);
    line.answerNextFrame(Reply().pause(2000).bytes(run(5, 1)).pause(16000).bytes(run(5, 6)));
    exchange();
    EXPECT_EQ(state.rxTelegram.length, c.bytes) << c.latency;
    clock.sleepFor(100000);
  }
}

TEST_F(LineTimingTest, ACompleteFrameEndsAfterTheWiresOwnSilence) {
  // Behind a gateway whose bytes may come 50 ms late an answer that is one
  // whole frame ends 45 bit times and a character after its last byte; an
  // answer that is not waits the allowance too.
  using Bytes = std::vector<uint8_t>;
  const Bytes longFrame = {0x68, 0x03, 0x03, 0x68, 0x08, 0x05, 0x72, 0x7F, 0x16};
  struct Case {
    const char *name;
    Bytes answer;
    bool complete;
  } cases[] = {
      {"E5h", {0xE5}, true},
      {"short frame", {0x10, 0x5B, 0x05, 0x60, 0x16}, true},
      {"long frame", longFrame, true},
      {"wrong checksum", {0x68, 0x03, 0x03, 0x68, 0x08, 0x05, 0x72, 0x7E, 0x16}, false},
      {"wrong stop", {0x68, 0x03, 0x03, 0x68, 0x08, 0x05, 0x72, 0x7F, 0x17}, false},
      {"unequal lengths", {0x68, 0x03, 0x04, 0x68, 0x08, 0x05, 0x72, 0x7F, 0x16}, false},
      {"no stop yet", Bytes(longFrame.begin(), longFrame.end() - 1), false},
      {"two E5h", {0xE5, 0xE5}, false},
  };
  line.setLatencyMicros(50000);
  useBaud(9600);
  EXPECT_EQ(timing.wireTelegramEndMicros(), 3 * 1564 + 1145);
  EXPECT_EQ(timing.telegramEndMicros(), timing.wireTelegramEndMicros() + 52000);
  for (const auto &c : cases) {
    line.answerNextFrame(Reply().pause(3000).bytes(c.answer));
    const int64_t lastTaken = exchange() + 3000 + int64_t(c.answer.size()) * line.charMicros();
    EXPECT_EQ(received(state.rxTelegram), c.answer) << c.name;
    EXPECT_EQ(clock.nowMicros() - lastTaken,
              c.complete ? timing.wireTelegramEndMicros() : timing.telegramEndMicros())
        << c.name;
    clock.sleepFor(100000);
  }
  // A byte that comes 10 ms after the wire's silence: past the end of a
  // complete frame, but with MultiTelegram the full rule holds and it is
  // taken.
  for (const bool multi : {false, true}) {
    config.MultiTelegram = multi;
    line.answerNextFrame(Reply()
                             .pause(3000)
                             .bytes(longFrame)
                             .pause(timing.wireTelegramEndMicros() + 10000 - line.charMicros())
                             .byte(0xE5));
    exchange();
    EXPECT_EQ(state.rxTelegram.length, multi ? 10 : 9) << multi;
    clock.sleepFor(200000);
  }
}

TEST_F(LineTimingTest, LostDeviceIsReportedOnceAndTriedAgainOnEveryTry) {
  // The adapter goes away 40 ms into the wait for an answer.
  int64_t lossAt = clock.nowMicros() + requestTime() + 40000;
  line.unplugAt(lossAt);
  exchange();
  EXPECT_EQ(clock.nowMicros(), lossAt); // not the full 138 ms
  EXPECT_EQ(state.rxTelegram.length, 0);
  EXPECT_EQ(out.lines(),
            std::vector<std::string>{"Serial line lost: /dev/ttyS0: Input/output error"});

  // While it is gone every try is a time-out at once, and nothing more is said.
  int64_t t = clock.nowMicros();
  for (int i = 0; i < 3; ++i) {
    timing.exchange(userBreak);
    EXPECT_EQ(state.rxTelegram.length, 0);
  }
  timing.resynchronise(); // its opens fail too
  timing.exchange(userBreak);
  EXPECT_LT(clock.nowMicros() - t, 200000); // only the resynchronisation's own waits
  EXPECT_EQ(out.lines().size(), 1u);

  // Plugged in again: the next try opens it and works on.
  line.plugIn();
  int opens = line.opens();
  buildShortFrame(state.txTelegram, 0x40, 5); // SND_NKE
  line.answerNextFrame(Reply().pause(3000).byte(0xE5));
  timing.exchange(userBreak);
  EXPECT_EQ(line.opens(), opens + 1);
  EXPECT_EQ(received(state.rxTelegram), std::vector<uint8_t>{0xE5});
  EXPECT_EQ(out.lines().size(), 2u);
  EXPECT_EQ(out.lines()[1], "Serial line back: /dev/ttyS0");

  // A loss between two tries is noticed by the next one.
  line.unplug("No such device");
  timing.exchange(userBreak);
  ASSERT_EQ(out.lines().size(), 3u);
  EXPECT_EQ(out.lines()[2], "Serial line lost: /dev/ttyS0: No such device");
}

} // namespace
} // namespace mbus
