// The REQ_UD1 and Alarmprotocol entries against the in-process bus and the
// test slave.
#include "commands/alarm_commands.h"

#include <gtest/gtest.h>

#include "commands/command_helpers.h"
#include "commands/readout_command.h"

namespace mbus {
namespace {

using testing::AppFixture;
using testing::hexText;
using testing::longFrame;
using Rows = std::vector<std::string>;

std::string alarmSlave(int primary, const char *alarm) {
  std::string s = "[slave]\nprimary = " + std::to_string(primary) +
                  "\ndata = 78 56 34 12 AD 10 01 04 01 00 00 00\n";
  if (alarm)
    s += std::string("alarm = ") + alarm + "\n";
  return s;
}

// The addresses of the REQ_UD1 frames the master sent, in order.
std::vector<int> polledAddresses(const testing::FakeLine &line) {
  std::vector<int> addresses;
  const auto sent = line.sentValues();
  for (size_t i = 0; i + 4 < sent.size(); ++i)
    if (sent[i] == 0x10 && (sent[i + 1] & 0xDF) == 0x5A && sent[i + 4] == 0x16) {
      addresses.push_back(sent[i + 2]);
      i += 4;
    }
  return addresses;
}

TEST(AnswerDelayText, MillisecondsAndBitTimes) {
  struct Case {
    int64_t micros;
    uint32_t baud;
    const char *text;
  };
  for (const Case &c : {
           Case{-1, 2400, "   0.0 ms =   0 Bit  "}, // nothing came
           Case{0, 2400, "   0.0 ms =   0 Bit  "}, Case{12917, 2400, "  12.9 ms =  31 Bit  "},
           Case{1875, 2400, "   1.9 ms =   5 Bit  "}, // 4.5 bit times round up
           Case{50, 300, "   0.1 ms =   0 Bit  "},
           Case{1234560, 38400, "1234.6 ms = 47407 Bit  "}, // wider than its columns
       })
    EXPECT_EQ(answerDelayText(c.micros, c.baud), c.text) << c.micros << " us at " << c.baud;
}

TEST(AlarmRequestCommand, AlarmStateInBinaryWithTheMeasuredDelay) {
  AppFixture app(alarmSlave(2, "81"));
  app.keys.type("2\r");
  alarmRequestCommand(app.session);
  // The slave answers after 20 bit times (8.3 ms at 2400 Bd); its first byte
  // is complete 11 bit times later: 12.9 ms, 31 bit times.
  EXPECT_EQ(app.outputRows(), (Rows{"  2:REQ_UD1   12.9 ms =  31 Bit  RSP_UD  Alarm: 10000001"}));
  EXPECT_EQ(app.config.PAdr, 2);
}

TEST(AlarmRequestCommand, OtherCiFieldIsTimeCriticalData) {
  AppFixture app(alarmSlave(2, "81"));
  app.writeFile("TEST.DAT", hexText(longFrame(0x08, 0xFC, 0x72, {0x78, 0x56, 0x34, 0x12})));
  app.keys.type("2\r");
  alarmRequestCommand(app.session);
  // The test slave answers without the line: no delay, whatever the request
  // before measured.
  app.keys.type("252\r");
  alarmRequestCommand(app.session);
  EXPECT_EQ(app.outputRow(2), "252:REQ_UD1    0.0 ms =   0 Bit  RSP_UD  Time critical data");
}

TEST(AlarmRequestCommand, NoAnswerAndFrameErrors) {
  AppFixture app;
  app.keys.type("9\r");
  alarmRequestCommand(app.session);
  EXPECT_EQ(app.outputRows(), (Rows{"  9:REQ_UD1    0.0 ms =   0 Bit  TimeOut [3 trie(s)]"}));

  const auto garbled = longFrame(0x08, 0xFC, 0x71, {0x81}, 1);
  app.writeFile("TEST.DAT", hexText(garbled));
  app.keys.type("252\r");
  alarmRequestCommand(app.session);
  // The error report follows the answer text; no alarm state is shown.
  EXPECT_EQ(app.outputRows(2, 9), (Rows{"252:REQ_UD1    0.0 ms =   0 Bit  RSP_UD",
                                        "    UART-Errors                  Frame-Errors",
                                        " -------------------------------------------------------",
                                        "                            Wrong Checksum", "",
                                        "Receive-Buffer (10 Byte):", hexText(garbled)}));
}

TEST(AlarmProtocolCommand, ListsTheAnsweringAddressesUntilSpace) {
  AppFixture app(alarmSlave(2, "81") + alarmSlave(3, nullptr));
  app.config.MaxAlarmAdr = 3;
  app.console().write("left over");
  app.keys.add(' ', 3'000'000);
  alarmProtocolCommand(app.session);

  const Rows rows = app.outputRows();
  ASSERT_GE(rows.size(), 5u);
  // Address 1 never answers: its number is written over by the next one.
  for (size_t i = 0; i + 1 < rows.size(); ++i)
    EXPECT_EQ(rows[i], i % 2 == 0 ? "  2 RSP_UD Alarm: 10000001" : "  3 E5") << i;
  EXPECT_EQ(rows.back(), "  1 User Break");
  // A line without alarm state is filled with 27 blanks.
  EXPECT_EQ(cellText(app.screen(), 22, 4, 33), "  3 E5" + std::string(27, ' '));

  const std::vector<int> polled = polledAddresses(app.line);
  const std::vector<int> cycle = {1, 1, 1, 2, 3}; // three tries at the silent 1
  for (size_t i = 0; i < polled.size(); ++i)
    ASSERT_EQ(polled[i], cycle[i % cycle.size()]) << i;
  EXPECT_EQ(polled.back(), 1);
}

TEST(AlarmProtocolCommand, AddressWrapsAtMaxAlarmAdr) {
  struct Case {
    uint8_t maxAlarmAdr;
    int64_t spaceAt;
    std::vector<int> start; // the first addresses polled
  };
  for (const Case &c : {Case{0, 2'000'000, {1, 1, 1, 1}}, Case{3, 2'000'000, {1, 2, 3, 1, 2}},
                        // 255 is followed by 0, which is not above 255.
                        Case{255, 60'000'000, {1, 2, 3}}}) {
    AppFixture app;
    app.config.Tries = 1;
    app.state.triesInForce = 1;
    app.config.MaxAlarmAdr = c.maxAlarmAdr;
    app.keys.add(' ', c.spaceAt);
    alarmProtocolCommand(app.session);
    const std::vector<int> polled = polledAddresses(app.line);
    ASSERT_GE(polled.size(), c.start.size());
    EXPECT_EQ(std::vector<int>(polled.begin(), polled.begin() + c.start.size()), c.start)
        << int{c.maxAlarmAdr};
    if (c.maxAlarmAdr == 255) {
      // 252 is the test address, answered without the line.
      ASSERT_GE(polled.size(), 258u);
      EXPECT_EQ(std::vector<int>(polled.begin() + 249, polled.begin() + 258),
                (std::vector<int>{250, 251, 253, 254, 255, 0, 1, 2, 3}));
    }
  }
}

TEST(AlarmProtocolCommand, SpaceEndsThePollWhenTheLineIsGone) {
  AppFixture app(alarmSlave(2, "81"));
  app.config.MaxAlarmAdr = 3;
  app.line.unplug();
  app.keys.add(' ', 2'000'000);
  alarmProtocolCommand(app.session);
  const Rows rows = app.outputRows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back().substr(3), " User Break");
  EXPECT_TRUE(app.keys.exhausted());
}

} // namespace
} // namespace mbus
