// The program's own link layer against mbus-sim playing the lines people
// really have: a USB adapter that hands bytes over on its latency timer, a
// converter that echoes at 38400 Bd, an adapter whose drain returns before
// the request has left. Each runs many readouts with one try on the real
// clock; every answer must come whole, also on a busy machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "link/transactions.h"
#include "support/app_fixture.h"
#include "support/sim_master.h"

namespace mbus {
namespace {

// One meter, answering with its 12-byte header and three records (35 bytes).
std::string meterBus(const std::string &busOptions, uint32_t baud) {
  return busOptions + "\n[slave]\nprimary = 1\nbaud = " + std::to_string(baud) +
         "\ndata = 78 56 34 12 A7 32 01 04 2A 00 00 00\n"
         "       04 06 10 27 00 00   02 5B 4B 00   01 FD 17 00\n";
}

class RealLines : public ::testing::Test, protected testing::SimMaster {
protected:
  void start(const std::string &busText, uint32_t baud, uint16_t lineLatencyMs = 0) {
    std::ofstream(dir + "/line.bus") << busText;
    config.LineLatency = lineLatencyMs;
    config.Tries = 1;
    state.triesInForce = 1;
    std::string why;
    ASSERT_TRUE(startBus(dir + "/line.bus", baud, &why)) << why;
  }
  // n readouts of the meter with one try each: how many came whole.
  int wholeReadouts(int n) {
    int whole = 0;
    for (int i = 0; i < n; ++i) {
      const AnswerKind kind = requestUd2(*link, 1);
      if (kind == AnswerKind::RSP_UD && state.frameErrors == 0 && state.rxTelegram.length == 35)
        ++whole;
      else
        ADD_FAILURE() << "readout " << i << ": " << answerText(state, kind) << ", "
                      << int(state.rxTelegram.length) << " bytes";
    }
    return whole;
  }
};

TEST_F(RealLines, LatentAdapterUnknownToTheMaster) {
  // At 2400 Bd the 16 ms bursts fit into the end-of-telegram wait (23 ms).
  start(meterBus("latency = 16", 2400), 2400);
  EXPECT_EQ(wholeReadouts(50), 50);
}

TEST_F(RealLines, LatentAdapterNamedByLineLatency) {
  // At 4800 Bd they do not (11.7 ms) unless the master knows the latency.
  // (At 9600 Bd the answer window, 35 + 16 ms, leaves too little room for a
  // machine so busy that the kernel hands a pseudo-terminal's bytes on late:
  // those bytes cannot be seen before it does.)
  start(meterBus("latency = 16", 4800), 4800, 16);
  EXPECT_EQ(wholeReadouts(50), 50);
}

TEST_F(RealLines, EchoingConverterAt38400) {
  start(meterBus("echo = yes", 38400), 38400);
  EXPECT_EQ(wholeReadouts(50), 50);
}

TEST_F(RealLines, EarlyDrainingAdapterAndALongRequest) {
  // 100 bytes take 458 ms on the wire at 2400 Bd, more than three answer
  // times; the slave answers after the last of them.
  start(meterBus("drain = early", 2400), 2400);
  for (int k = 0; k < 94; ++k)
    state.txTelegram.put(8 + k, 0);
  EXPECT_EQ(sendUserData(*link, 1, 94, 0x53, 0x50), AnswerKind::E5);
  EXPECT_EQ(wholeReadouts(5), 5);
}

// A slave pause of bits bit times after byte 10 of the meter's answer, as
// the bus file gives it (milliseconds with three decimals).
std::string pauseOption(double bits, uint32_t baud) {
  char text[64];
  std::snprintf(text, sizeof text, "pause = 10:%.3f\n", bits * 1000.0 / baud);
  return text;
}

// n readouts of the meter on the in-process bus (mbus-sim's slaves and its
// delivery of the bytes) on the virtual clock: the lengths of the answers,
// negative where the answer was not a clean RSP_UD.
std::vector<int> virtualReadouts(const std::string &bus, uint32_t baud, uint8_t lineFifo, int n) {
  testing::AppFixture app(bus);
  app.config.LineFifo = lineFifo;
  app.config.Protokoll = false;
  app.state.triesInForce = 1;
  EXPECT_TRUE(app.port.openPort(1, baud, 'E', 8, 1));
  app.timing.setBaudRate(baud);
  std::vector<int> lengths;
  for (int i = 0; i < n; ++i) {
    const AnswerKind kind = requestUd2(app.link, 1);
    lengths.push_back(kind == AnswerKind::RSP_UD && app.state.frameErrors == 0
                          ? app.state.rxTelegram.length
                          : -app.state.rxTelegram.length);
    app.clock.sleepFor(300000); // the rest of an answer cut short has passed
  }
  return lengths;
}

TEST(VirtualLines, PausesUpTo44BitTimesKeepTheAnswerWhole) {
  // The end of a telegram is 45 quiet bit times after a character: a pause
  // of 44 is inside it, one of 46 splits the answer after byte 10.
  for (uint32_t baud : {2400u, 38400u})
    for (const auto &[bits, length] : {std::pair{36.0, 35}, {44.0, 35}, {46.0, -10}}) {
      const std::string bus = "[slave]\nprimary = 1\nbaud = " + std::to_string(baud) + "\n" +
                              pauseOption(bits, baud) +
                              "data = 78 56 34 12 A7 32 01 04 2A 00 00 00\n"
                              "       04 06 10 27 00 00   02 5B 4B 00   01 FD 17 00\n";
      EXPECT_EQ(virtualReadouts(bus, baud, 0, 3), std::vector<int>(3, length))
          << baud << " Bd, " << bits << " bit times";
    }
}

TEST(VirtualLines, Uart16550BurstsAreAllowedForWhereTheTriggerIsKnown) {
  for (uint32_t baud : {2400u, 9600u, 38400u}) {
    const std::string bus = meterBus("fifo = 8", baud);
    EXPECT_EQ(virtualReadouts(bus, baud, 8, 50), std::vector<int>(50, 35)) << baud;
    // Not known: the first burst of 8 bytes is taken for the whole answer.
    EXPECT_EQ(virtualReadouts(bus, baud, 0, 1), std::vector<int>{-8}) << baud;
  }
}

TEST_F(RealLines, PausesInsideAnAnswerOnMbusSim) {
  // 36 bit times at 2400 Bd (15 ms) are 9 bit times inside the end of a
  // telegram, 44 at 300 Bd (146.667 ms) one bit time, 3.3 ms: the simulator
  // hands no byte over before it is complete, so neither looks longer than
  // it is.
  for (const auto &[bits, baud, n] : {std::tuple{36.0, 2400u, 20}, {44.0, 300u, 2}}) {
    SCOPED_TRACE(std::to_string(bits) + " bit times at " + std::to_string(baud));
    start(meterBus("", baud) + pauseOption(bits, baud), baud);
    EXPECT_EQ(wholeReadouts(n), n);
    link.reset();
    line.reset();
    port.reset();
    sim.reset();
  }
}

TEST_F(RealLines, Uart16550WithItsFifoTriggerAt8) {
  // An answer in bursts of 8 bytes 8 characters apart, its last 3 bytes
  // after the UART's time-out of 4 characters: 11 characters of silence,
  // which the master knows from LineFifo as it would from rx_trig_bytes.
  for (uint32_t baud : {2400u, 9600u, 38400u}) {
    SCOPED_TRACE(baud);
    config.LineFifo = 8;
    start(meterBus("fifo = 8", baud), baud);
    EXPECT_EQ(wholeReadouts(50), 50);
    link.reset();
    line.reset();
    port.reset();
    sim.reset();
  }
}

} // namespace
} // namespace mbus
