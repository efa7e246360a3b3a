// The program's own link layer against mbus-sim playing the lines people
// really have: a USB adapter that hands bytes over on its latency timer, a
// converter that echoes at 38400 Bd, an adapter whose drain returns before
// the request has left. Each runs many readouts with one try on the real
// clock; every answer must come whole, also on a busy machine.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/clock.h"
#include "common/config.h"
#include "common/keys.h"
#include "common/text_output.h"
#include "link/line_timing.h"
#include "link/link_state.h"
#include "link/posix_serial_device.h"
#include "link/serial_port.h"
#include "link/transactions.h"
#include "support/tmux_session.h"

namespace mbus {
namespace {

struct NoKeys : KeySource {
  bool keyPressed() override { return false; }
  uint16_t readKey() override { return 0; }
};

// One meter, answering with its 12-byte header and three records (35 bytes).
std::string meterBus(const std::string &busOptions, uint32_t baud) {
  return busOptions + "\n[slave]\nprimary = 1\nbaud = " + std::to_string(baud) +
         "\ndata = 78 56 34 12 A7 32 01 04 2A 00 00 00\n"
         "       04 06 10 27 00 00   02 5B 4B 00   01 FD 17 00\n";
}

class RealLines : public ::testing::Test {
protected:
  void start(const std::string &busText, uint32_t baud, uint16_t lineLatencyMs = 0) {
    char tmpl[] = "/tmp/mbus-real-lines-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::ofstream(dir + "/line.bus") << busText;
    sim = std::make_unique<testing::SimProcess>(dir + "/line.bus", dir);
    ASSERT_TRUE(sim->started());
    config.comDevice[1] = sim->link();
    config.LineLatency = lineLatencyMs;
    config.Tries = 1;
    state.triesInForce = 1;
    port = std::make_unique<SerialPort>(posixSerialDevices(config), config);
    ASSERT_TRUE(port->openPort(1, baud, 'E', 8, 1)) << port->lastError();
    line = std::make_unique<LineTiming>(config, state, *port, clock, keys, out);
    line->setBaudRate(baud);
    link = std::make_unique<Link>(Link{config, state, *line, clock, out});
  }
  void TearDown() override {
    link.reset();
    line.reset();
    port.reset();
    sim.reset();
    if (!dir.empty())
      std::filesystem::remove_all(dir);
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

  std::string dir;
  std::unique_ptr<testing::SimProcess> sim;
  Config config;
  LinkState state;
  SystemClock clock;
  NoKeys keys;
  StringOutput out;
  std::unique_ptr<SerialPort> port;
  std::unique_ptr<LineTiming> line;
  std::unique_ptr<Link> link;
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
