// The Linux serial device and the line timing on a real pseudo-terminal pair
// with a peer thread on the master side: bytes pass through the kernel's tty
// layer and the waits run on the monotonic clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "link/frames.h"
#include "link/line_timing.h"
#include "link/posix_serial_device.h"
#include "support/fake_keys.h"
#include "support/pty_peer.h"

namespace mbus {
namespace {

using testing::NoKeys;
using testing::PtyPeer;

// RSP_UD of address 5 with the fixed header only.
std::vector<uint8_t> rspUd() {
  std::vector<uint8_t> f = {0x68, 0x0F, 0x0F, 0x68, 0x08, 0x05, 0x72, 0x78, 0x56, 0x34,
                            0x12, 0x24, 0x40, 0x01, 0x07, 0x55, 0x00, 0x00, 0x00};
  uint8_t cs = 0;
  for (size_t i = 4; i < f.size(); ++i)
    cs = static_cast<uint8_t>(cs + f[i]);
  f.push_back(cs);
  f.push_back(0x16);
  return f;
}

TEST(PosixSerialDevice, OpensAPtyExclusivelyAndRefusesWhatIsNoTerminal) {
  PtyPeer peer;
  ASSERT_TRUE(peer.ok());
  PosixSerialDevice dev(peer.slavePath());
  std::string why;
  ASSERT_TRUE(dev.open(&why)) << why;
  EXPECT_TRUE(dev.isPseudoTerminal());
  // Even parity is dropped by a pty; that is no failure. The rate stays.
  EXPECT_TRUE(dev.configure({2400, Parity::Even, 8, 1}, &why)) << why;
  EXPECT_TRUE(dev.configure({900, Parity::None, 8, 1}, &why)) << why; // no termios code of its own
  EXPECT_FALSE(dev.configure({2400, Parity::Even, 7, 1}, &why));      // a pty keeps 8 data bits
  EXPECT_NE(why.find("line settings not taken"), std::string::npos) << why;

  // A second program (here: a second device) cannot have it meanwhile.
  PosixSerialDevice other(peer.slavePath());
  EXPECT_FALSE(other.open(&why));
  EXPECT_EQ(why.rfind(peer.slavePath() + ": ", 0), 0u) << why;
  dev.close();
  EXPECT_TRUE(other.open(&why)) << why;

  struct Case {
    std::string path;
    std::string reason;
  } refused[] = {{"/dev/null", "/dev/null: not a terminal device"},
                 {"/nonexistent/ttyUSB9", "/nonexistent/ttyUSB9: No such file or directory"}};
  for (const auto &c : refused) {
    PosixSerialDevice d(c.path);
    EXPECT_FALSE(d.open(&why));
    EXPECT_EQ(why, c.reason);
    EXPECT_FALSE(d.isOpen());
  }
}

struct PtyLineTest : ::testing::Test {
  PtyPeer peer;
  Config config;
  LinkState state;
  StringOutput out;
  NoKeys keys;
  SystemClock clock;
  SerialPort port{posixSerialDevices(config), config};
  LineTiming timing{config, state, port, clock, keys, out};
  bool userBreak = false;

  void SetUp() override {
    ASSERT_TRUE(peer.ok());
    config.comDevice[1] = peer.slavePath();
    ASSERT_TRUE(port.openPort(1, 2400, 'E', 8, 1)) << port.lastError();
    timing.setBaudRate(2400);
  }
};

TEST_F(PtyLineTest, EveryByteValuePassesBothWays) {
  std::vector<uint8_t> all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<uint8_t>(i));
  std::vector<uint8_t> heard;
  peer.run([&](PtyPeer &p) {
    heard = p.read(256, 2000);
    PtyPeer::sleepMicros(50000); // after the master's drain and flush
    p.write(all);                // FFh comes doubled out of the tty layer and must be undone
  });
  for (uint8_t b : all)
    ASSERT_TRUE(port.sendByte(b));
  port.drainAndFlush();
  std::vector<uint8_t> got;
  int64_t until = clock.nowMicros() + 2000000;
  while (got.size() < 256 && clock.nowMicros() < until) {
    port.waitForByte(clock, until);
    uint8_t b = 0, e = 0;
    while (port.fetchByte(b, e)) {
      got.push_back(b);
      EXPECT_EQ(e, 0);
    }
  }
  peer.join();
  EXPECT_EQ(heard, all);
  EXPECT_EQ(got, all);
}

TEST_F(PtyLineTest, RequestUd2CollectsScriptedAnswerWithItsTiming) {
  std::vector<uint8_t> request;
  int64_t answered = 0;
  peer.run([&](PtyPeer &p) {
    request = p.read(5, 2000);
    PtyPeer::sleepMicros(20000);
    answered = p.write(rspUd());
  });
  buildShortFrame(state.txTelegram, 0x7B, 5);
  timing.exchange(userBreak);
  int64_t end = clock.nowMicros();
  peer.join();

  EXPECT_EQ(request, (std::vector<uint8_t>{0x10, 0x7B, 0x05, 0x80, 0x16}));
  ASSERT_EQ(state.rxTelegram.length, rspUd().size());
  EXPECT_EQ(checkAnswer(state.rxTelegram, userBreak, state.frameErrors), AnswerKind::RSP_UD);
  EXPECT_EQ(state.frameErrors, 0);
  // The answer came 20 ms after the request; the telegram ended 45 quiet
  // bit times and a character (23.3 ms) after its last byte. A sleep never
  // ends early but may end late on a busy machine, so only the lower bounds
  // are exact; the virtual-clock tests check the times to the microsecond.
  EXPECT_GE(state.answerDelayMicros, 20000 - 5000);
  EXPECT_LT(state.answerDelayMicros, 20000 + 500000);
  EXPECT_GE(end - answered, 23336 - 2000);
  EXPECT_LT(end - answered, 23336 + 500000);
}

TEST_F(PtyLineTest, NoAnswerTimesOutAfterTheAnswerTime) {
  buildShortFrame(state.txTelegram, 0x7B, 5);
  int64_t start = clock.nowMicros();
  timing.exchange(userBreak);
  int64_t took = clock.nowMicros() - start;
  EXPECT_EQ(state.rxTelegram.length, 0);
  EXPECT_EQ(state.answerDelayMicros, -1);
  // The request's 23 ms on the wire (a pseudo-terminal drains at once),
  // 3 bit times of turnaround and 138 ms. A sleep never ends early; it may
  // end late on a busy machine.
  EXPECT_GE(took, 5 * 4583 + 1250 + 138000);
  EXPECT_LT(took, 2 * (5 * 4583 + 1250 + 138000));
}

TEST_F(PtyLineTest, PeerThatHangsUpMidAnswerIsSurvived) {
  peer.run([&](PtyPeer &p) {
    p.read(5, 2000);
    PtyPeer::sleepMicros(10000);
    p.write({0x68, 0x0F, 0x0F});
    PtyPeer::sleepMicros(5000);
    p.hangUp();
  });
  buildShortFrame(state.txTelegram, 0x7B, 5);
  int64_t start = clock.nowMicros();
  timing.exchange(userBreak);
  peer.join();
  // Ended by the hang-up, before the answer time ran out (with room for a
  // busy machine: the hang-up comes 15 ms after the request).
  EXPECT_LT(clock.nowMicros() - start, 5 * 4583 + 1250 + 138000);
  EXPECT_LE(state.rxTelegram.length, 3);
  EXPECT_NE(checkAnswer(state.rxTelegram, userBreak, state.frameErrors), AnswerKind::RSP_UD);
  ASSERT_EQ(out.lines().size(), 1u);
  EXPECT_EQ(out.lines()[0].rfind("Serial line lost: " + peer.slavePath() + ": ", 0), 0u)
      << out.lines()[0];
  EXPECT_FALSE(port.isOpen());

  // Gone for good (the pty node went with its master): every further try is
  // a time-out at once, without waiting out the 138 ms, and nothing more is said.
  start = clock.nowMicros();
  for (int i = 0; i < 5; ++i) {
    timing.exchange(userBreak);
    EXPECT_EQ(state.rxTelegram.length, 0);
  }
  EXPECT_LT(clock.nowMicros() - start, 5 * (5 * 4583 + 1250 + 138000) / 2);
  EXPECT_EQ(out.lines().size(), 1u);
}

} // namespace
} // namespace mbus
