// The serial port driver over the fake line: the receive ring and its full
// rule, opening and falling back, line formats, modem lines, error bits and
// a device that goes away.
#include "link/serial_port.h"

#include <gtest/gtest.h>

#include "link/serial_marks.h"
#include "support/fake_line.h"

namespace mbus {
namespace {

using testing::FakeLine;
using testing::VirtualClock;

// Shared setup for the serial port tests: a fake line on a virtual clock sits behind the port's
// device factory, so a test plays the far end with slave bytes and reads back what the port did.
// The order of the members matters, since the line is built on the clock, and the port on the line
// and the config. The port consults the config after construction too, so a test may change a
// device name or DTR before its next call.
struct SerialPortTest : ::testing::Test {
  VirtualClock clock;
  FakeLine line{clock};
  Config config;
  SerialPort port{line.factory(), config};
};

TEST_F(SerialPortTest, RingHolds4095BytesAndDropsTheNextOnes) {
  ASSERT_TRUE(port.openPort(1, 2400, 'E', 8, 1));
  int64_t t = clock.nowMicros();
  // The values repeat every 251 bytes, which does not divide 4096, so a ring that overwrote its
  // oldest byte would show: the 4097th byte has the value 4096 % 251 = 80, where the first fetch
  // must give 0.
  for (int i = 0; i < 4097; ++i)
    line.slaveByte(t, static_cast<uint8_t>(i % 251));
  port.pollDevice();
  EXPECT_EQ(port.buffered(), 4095u);
  // The error byte starts at FFh so that the 0 expected later proves that fetchByte wrote it.
  uint8_t b = 0, e = 0xFF;
  for (int i = 0; i < 4095; ++i) {
    ASSERT_TRUE(port.fetchByte(b, e)) << i;
    ASSERT_EQ(b, i % 251) << i;
    ASSERT_EQ(e, 0);
  }
  EXPECT_FALSE(port.fetchByte(b, e)); // 4096th and 4097th were dropped
  EXPECT_EQ(e, 0);
}

TEST_F(SerialPortTest, RingWrapsAroundWithoutLosingBytes) {
  ASSERT_TRUE(port.openPort(1, 2400, 'E', 8, 1));
  uint8_t b = 0, e = 0;
  int next = 0;
  // Three rounds of 3000 bytes take the indices past 4095 and back to 0.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 3000; ++i)
      line.slaveByte(clock.nowMicros(), static_cast<uint8_t>((round * 3000 + i) & 0xFF));
    // No poll is needed here: fetchByte takes waiting bytes from the device itself. A round of
    // 3000 stays below the 4095 the ring holds, so nothing may be dropped, and the 9000 bytes in
    // all pass the wrap twice, in the second and in the third round.
    for (int i = 0; i < 3000; ++i) {
      ASSERT_TRUE(port.fetchByte(b, e));
      ASSERT_EQ(b, next++ & 0xFF);
    }
  }
  EXPECT_FALSE(port.fetchByte(b, e));
}

TEST_F(SerialPortTest, FetchFromEmptyRingGivesNoErrorBits) {
  ASSERT_TRUE(port.openPort(1, 2400, 'E', 8, 1));
  uint8_t b = 0x77, e = 0xFF;
  EXPECT_FALSE(port.fetchByte(b, e));
  EXPECT_EQ(e, 0);
}

// Errors belong to one byte and must not stick: the clean 10h between two damaged bytes has to
// come out with 0. Bits that are not line errors are masked out before the caller sees them.
TEST_F(SerialPortTest, ErrorBitsTravelWithTheirByte) {
  ASSERT_TRUE(port.openPort(1, 2400, 'E', 8, 1));
  int64_t t = clock.nowMicros();
  line.slaveByte(t, 0x68, lineerr::Parity);
  line.slaveByte(t, 0x10);
  line.slaveByte(t, 0x16, lineerr::Framing | lineerr::Overrun | 0x01); // bit 0 is no error
  uint8_t b = 0, e = 0;
  ASSERT_TRUE(port.fetchByte(b, e));
  EXPECT_EQ(e, lineerr::Parity);
  ASSERT_TRUE(port.fetchByte(b, e));
  EXPECT_EQ(e, 0);
  ASSERT_TRUE(port.fetchByte(b, e));
  EXPECT_EQ(e, lineerr::Framing | lineerr::Overrun);
}

TEST_F(SerialPortTest, ReopenClosesFirstAndStartsWithAnEmptyRing) {
  ASSERT_TRUE(port.openPort(1, 2400, 'E', 8, 1));
  // Three characters at 2400 Bd take about 13.75 ms, so a start 50 ms in the past has all of them
  // in by the poll.
  line.slaveBytes(clock.nowMicros() - 50000, {1, 2, 3});
  port.pollDevice();
  ASSERT_EQ(port.buffered(), 3u);
  // Opening an open port counts as one close and a second open. Bytes received under the old
  // settings must not reach the new session.
  ASSERT_TRUE(port.openPort(1, 2400, 'N', 8, 1));
  EXPECT_EQ(line.closes(), 1);
  EXPECT_EQ(line.opens(), 2);
  EXPECT_EQ(port.buffered(), 0u);
  EXPECT_EQ(line.settings().parity, Parity::None);
}

// Port 0 reports success without touching a device, so a true result from openPort does not prove
// that the port is open; isOpen tells that.
TEST_F(SerialPortTest, PortZeroDoesNothingAndOtherPortsFallBackToCom1) {
  EXPECT_TRUE(port.openPort(0, 2400, 'E', 8, 1));
  EXPECT_FALSE(port.isOpen());
  EXPECT_EQ(line.opens(), 0);

  // A port without a device name and a port number outside the table (7) both end at port 1, while
  // port 2 has a name and is used as asked.
  config.comDevice[3] = "";
  ASSERT_TRUE(port.openPort(3, 2400, 'E', 8, 1));
  EXPECT_EQ(line.lastPortAsked(), 1);
  ASSERT_TRUE(port.openPort(7, 2400, 'E', 8, 1));
  EXPECT_EQ(line.lastPortAsked(), 1);
  ASSERT_TRUE(port.openPort(2, 2400, 'E', 8, 1));
  EXPECT_EQ(line.lastPortAsked(), 2);
  EXPECT_EQ(port.portInUse(), 2);
}

// A letter that is neither E, N nor O in either case is taken as no parity, not refused. The line
// is changed while the port stays open.
TEST_F(SerialPortTest, ParityLetterIgnoresCase) {
  struct Case {
    char letter;
    Parity parity;
  } cases[] = {{'E', Parity::Even}, {'e', Parity::Even}, {'N', Parity::None},
               {'n', Parity::None}, {'o', Parity::Odd},  {'X', Parity::None}};
  ASSERT_TRUE(port.openPort(1, 9600, 'E', 8, 1));
  for (const auto &c : cases) {
    port.setLine(4800, c.letter, 8, 1);
    EXPECT_EQ(line.settings().parity, c.parity) << c.letter;
    EXPECT_EQ(line.settings().baud, 4800u);
    EXPECT_EQ(line.settings().dataBits, 8);
    EXPECT_EQ(line.settings().stopBits, 1);
  }
}

// Unlike openPort, which empties the ring, a change of line settings leaves the bytes already
// received to be fetched.
TEST_F(SerialPortTest, SetLineKeepsTheRing) {
  ASSERT_TRUE(port.openPort(1, 2400, 'E', 8, 1));
  line.slaveBytes(clock.nowMicros() - 50000, {1, 2});
  port.pollDevice();
  port.setLine(9600, 'E', 8, 1);
  EXPECT_EQ(port.buffered(), 2u);
}

TEST_F(SerialPortTest, EveryByteLeavesWithRtsAndDtrAsSet) {
  for (bool dtr : {false, true}) {
    config.DTR = dtr;
    ASSERT_TRUE(port.openPort(1, 2400, 'E', 8, 1));
    EXPECT_FALSE(line.rts()); // nothing raised before the first byte
    line.clearSent();
    // Each send puts DTR back to the configured value, so a level set by hand lasts only until the
    // next byte.
    port.setDtr(!dtr); // the next byte puts DTR back to the setting
    for (uint8_t b : {0x10, 0x40, 0xFE, 0x3E, 0x16})
      EXPECT_TRUE(port.sendByte(b));
    port.drainAndFlush(); // a request goes out in one piece
    ASSERT_EQ(line.sent().size(), 5u);
    for (const auto &s : line.sent()) {
      EXPECT_TRUE(s.rts);
      EXPECT_EQ(s.dtr, dtr);
    }
    // Closing drops both modem lines, even when the setting asks for DTR on. The second round
    // therefore starts again with RTS low.
    port.closePort();
    EXPECT_FALSE(line.rts());
    EXPECT_FALSE(line.dtr());
  }
}

TEST_F(SerialPortTest, DrainWaitsForTheLastStopBitThenDiscardsInput) {
  ASSERT_TRUE(port.openPort(1, 2400, 'E', 8, 1));
  int64_t t0 = clock.nowMicros();
  line.slaveBytes(t0, {0xE5}); // arrives while the master sends
  for (int i = 0; i < 3; ++i)
    port.sendByte(0x55);
  port.drainAndFlush();
  // A character is a start bit, 8 data bits, parity and a stop bit: 11 / 2400 s, cut to 4583
  // microseconds. Three of them make the clock advance by 13749.
  EXPECT_EQ(clock.nowMicros(), t0 + 3 * 4583); // 11 bit times at 2400 Bd each
  uint8_t b = 0, e = 0;
  EXPECT_FALSE(port.fetchByte(b, e));
}

// A failure at either stage, opening or configuring, leaves the device closed and names the reason
// in lastError. The next successful open clears that text.
TEST_F(SerialPortTest, FailedOpensNameDeviceAndReason) {
  line.unplug();
  EXPECT_FALSE(port.openPort(1, 2400, 'E', 8, 1));
  EXPECT_FALSE(port.isOpen());
  EXPECT_EQ(port.lastError(), "/dev/ttyS0: No such file or directory");

  line.plugIn();
  line.refuseSettings("Invalid argument");
  EXPECT_FALSE(port.openPort(1, 2400, 'E', 8, 1));
  EXPECT_FALSE(line.isOpen()); // not left half open
  EXPECT_NE(port.lastError().find("Invalid argument"), std::string::npos);

  line.refuseSettings("");
  EXPECT_TRUE(port.openPort(1, 2400, 'E', 8, 1));
  EXPECT_EQ(port.lastError(), "");
}

TEST_F(SerialPortTest, LostDeviceIsReportedOnceAndReopenedWhenBack) {
  ASSERT_TRUE(port.openPort(1, 2400, 'E', 8, 1));
  line.unplug();
  uint8_t b = 0, e = 0;
  // The loss is noticed by an ordinary fetch, which closes the port; sending then fails as well.
  // Taking the report also clears it, so a caller that asks after every exchange prints it once.
  EXPECT_FALSE(port.fetchByte(b, e));
  EXPECT_TRUE(port.deviceLost());
  EXPECT_FALSE(port.isOpen());
  EXPECT_FALSE(port.sendByte(0x10));
  EXPECT_EQ(port.takeLossReport(), "/dev/ttyS0: Input/output error");
  EXPECT_EQ(port.takeLossReport(), "");

  // A failed reopen makes no new report, which lets a caller retry on each request without
  // repeating the message.
  EXPECT_FALSE(port.reopen());
  EXPECT_EQ(port.takeLossReport(), "");
  line.plugIn();
  ASSERT_TRUE(port.reopen());
  EXPECT_TRUE(port.isOpen());
  // Reopen takes no arguments: rate and parity come from the last openPort call.
  EXPECT_EQ(line.settings().parity, Parity::Even);
  EXPECT_EQ(line.settings().baud, 2400u);
}

TEST(SerialMarkDecoder, UnfoldsMarksAndDoubledFf) {
  SerialMarkDecoder d;
  d.reset(true);
  const uint8_t raw[] = {0x68, 0xFF, 0xFF, 0xFF, 0x00, 0x41, 0xFF, 0x00, 0x00, 0x16};
  // The output needs room for one byte more than the input, because an FFh held back from an
  // earlier read can come out together with the new bytes.
  ReceivedByte out[sizeof raw + 1];
  // Ten raw bytes give five: 68h, FF FF as one FFh, FF 00 41 as a damaged 41h, FF 00 00 as a
  // break, and 16h.
  ASSERT_EQ(d.decode(raw, sizeof raw, out), 5u);
  EXPECT_EQ(out[0].value, 0x68);
  EXPECT_EQ(out[0].errors, 0);
  EXPECT_EQ(out[1].value, 0xFF);
  EXPECT_EQ(out[1].errors, 0);
  EXPECT_EQ(out[2].value, 0x41);
  EXPECT_EQ(out[2].errors, lineerr::Parity);
  EXPECT_EQ(out[3].value, 0x00);
  EXPECT_EQ(out[3].errors, lineerr::Break);
  EXPECT_EQ(out[4].value, 0x16);
  EXPECT_EQ(out[4].errors, 0);
}

TEST(SerialMarkDecoder, CountersNameTheErrorAndMarksSpanReads) {
  SerialMarkDecoder d;
  d.reset(true);
  ReceivedByte out[4];
  // A framing error on a 00h byte (not a break), split over three reads.
  d.addCounts(0, 1, 0, 0);
  const uint8_t a[] = {0xFF}, b[] = {0x00}, c[] = {0x00};
  EXPECT_EQ(d.decode(a, 1, out), 0u);
  EXPECT_EQ(d.decode(b, 1, out), 0u);
  ASSERT_EQ(d.decode(c, 1, out), 1u);
  EXPECT_EQ(out[0].value, 0x00);
  EXPECT_EQ(out[0].errors, lineerr::Framing);

  // An overrun flags the next byte, whatever it is, once.
  d.addCounts(0, 0, 2, 0);
  const uint8_t e[] = {0x10, 0x20};
  ASSERT_EQ(d.decode(e, 2, out), 2u);
  EXPECT_EQ(out[0].errors, lineerr::Overrun);
  EXPECT_EQ(out[1].errors, 0);

  // Without parity checking an unexplained mark is a framing error.
  d.reset(false);
  const uint8_t f[] = {0xFF, 0x00, 0x33};
  ASSERT_EQ(d.decode(f, 3, out), 1u);
  EXPECT_EQ(out[0].errors, lineerr::Framing);

  // An FFh that is not followed by 00h or FFh stays a byte of its own.
  const uint8_t g[] = {0xFF};
  const uint8_t h[] = {0x12};
  // A lone FFh may be the start of a mark, so it is held back until the next byte decides.
  EXPECT_EQ(d.decode(g, 1, out), 0u);
  ASSERT_EQ(d.decode(h, 1, out), 2u);
  EXPECT_EQ(out[0].value, 0xFF);
  EXPECT_EQ(out[1].value, 0x12);
}

} // namespace
} // namespace mbus
