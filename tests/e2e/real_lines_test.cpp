// The program's own link layer against mbus-sim playing the lines people
// really have: a USB adapter that hands bytes over on its latency timer, a
// converter that echoes at 38400 Bd, an adapter whose drain returns before
// the request has left. Each runs many readouts with one try on the real
// clock; every answer must come whole, also on a busy machine.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "link/transactions.h"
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

} // namespace
} // namespace mbus
