// The program's own link layer (Linux tty device, serial port, line timing,
// transactions) as the master of mbus-sim serving the demo bus on a
// pseudo-terminal, on the real clock: what the console does at start, in a
// readout, in a selection and at a baud-rate change.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "link/transactions.h"
#include "support/sim_master.h"

namespace mbus {
namespace {

class MasterOnSim : public ::testing::Test, protected testing::SimMaster {
protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(startBus(MBUS_SOURCE_DIR "/examples/demo.bus", 2400, &why)) << why;
  }
  // The identification number of the answer in rxTelegram (72h: least
  // significant byte first).
  uint32_t answerId() const {
    const Telegram &rx = state.rxTelegram;
    const bool msb = rx.at(7) == 0x76;
    uint32_t id = 0;
    for (int k = 0; k < 4; ++k)
      id = id << 8 | rx.at(msb ? 8 + k : 11 - k);
    return id;
  }
  AnswerKind select(uint32_t id) {
    for (int k = 0; k < 4; ++k)
      state.txTelegram.put(8 + k, uint8_t(id >> (8 * k)));
    for (int k = 4; k < 8; ++k)
      state.txTelegram.put(8 + k, 0xFF);
    return sendUserData(*link, 253, 8, 0x53, 0x52);
  }
};

TEST_F(MasterOnSim, StartReadoutSelectionResynchronisationAndBaudChange) {
  // Start-up: every slave to 2400 Bd at 300 Bd, then SND_NKE to all.
  {
    TriesInForce once(*link, 1);
    line->setBaudRate(300);
    EXPECT_EQ(sendControlFrame(*link, 255, 0xBB), AnswerKind::TimeOut);
    line->setBaudRate(2400);
    EXPECT_EQ(sendNke(*link, 255), AnswerKind::TimeOut);
  }
  EXPECT_EQ(sendNke(*link, 1), AnswerKind::E5);
  EXPECT_EQ(requestUd2(*link, 1), AnswerKind::RSP_UD);
  EXPECT_EQ(state.frameErrors, 0);
  EXPECT_EQ(answerId(), 0x12345678u);

  // The two-telegram slave: the toggled FCB brings the second telegram.
  EXPECT_EQ(requestUd2(*link, 7), AnswerKind::RSP_UD);
  const uint8_t firstAccess = state.rxTelegram.at(16);
  EXPECT_EQ(state.rxTelegram.at(state.rxTelegram.length - 2), 0x1F);
  EXPECT_EQ(requestUd2(*link, 7), AnswerKind::RSP_UD);
  EXPECT_EQ(state.rxTelegram.at(16), uint8_t(firstAccess + 1));
  EXPECT_NE(state.rxTelegram.at(state.rxTelegram.length - 2), 0x1F);

  // Selection by secondary address, read at 253.
  EXPECT_EQ(select(0x22334455), AnswerKind::E5);
  EXPECT_EQ(requestUd2(*link, 253), AnswerKind::RSP_UD);
  EXPECT_EQ(answerId(), 0x22334455u);
  EXPECT_EQ(state.rxTelegram.at(6), 3);
  // Two slaves share 123456xx: their answers collide.
  EXPECT_EQ(select(0x123456FF), AnswerKind::E5);
  requestUd2(*link, 253);
  EXPECT_NE(state.frameErrors, 0);
  EXPECT_EQ(sendNke(*link, 255), AnswerKind::TimeOut);

  // A resynchronisation closes and reopens the device; the bus still answers.
  line->resynchronise();
  EXPECT_TRUE(port->isOpen()) << port->lastError();
  EXPECT_EQ(requestUd2(*link, 4), AnswerKind::RSP_UD);
  EXPECT_EQ(answerId(), 0x33445566u);

  // The pulse counter listens at 9600 Bd only.
  {
    TriesInForce once(*link, 1);
    EXPECT_EQ(requestUd2(*link, 8), AnswerKind::TimeOut);
  }
  line->switchMasterBaud(9600);
  EXPECT_EQ(requestUd2(*link, 8), AnswerKind::RSP_UD);
  EXPECT_EQ(answerId(), 0x87654321u);
  // Master and one slave to 4800 Bd.
  EXPECT_EQ(sendControlFrame(*link, 8, 0xBC), AnswerKind::E5);
  line->switchMasterBaud(4800);
  EXPECT_EQ(sendNke(*link, 8), AnswerKind::E5);

  const std::string trace = sim->trace();
  EXPECT_NE(trace.find(" tx 4800 E5 from 8 (pulse counter)"), std::string::npos) << trace;
}

} // namespace
} // namespace mbus
