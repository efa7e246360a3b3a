// The REQ_UD2 entry on the headless screen against the in-process bus and
// the test slave.
#include "commands/readout_command.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "commands/command_helpers.h"

namespace mbus {
namespace {

using testing::AppFixture;
using testing::hexText;
using testing::longFrame;
using Rows = std::vector<std::string>;

// The header of the variable data structure: identification number
// 12345678, manufacturer DEM, version 1, medium 4 (heat), access number 1,
// status 0, signature 0.
const char *const kHeader = "78 56 34 12 AD 10 01 04 01 00 00 00";

std::string slave(int primary, const std::string &data) {
  return "[slave]\nprimary = " + std::to_string(primary) + "\ndata = " + data + "\n";
}

// A slave at 9 with n flow-temperature records 0.1 °C, 0.2 °C, ...
std::string flowRecords(int n) {
  std::string data = kHeader;
  for (int i = 1; i <= n; ++i)
    data += " 02 5A " + byteToHex(static_cast<uint8_t>(i)) + " 00";
  return slave(9, data);
}

std::string recordLine(int counter, const std::string &tail = "Tariff   0  Storage-No.   0") {
  std::string n = std::to_string(counter);
  return std::string(3 - n.size(), ' ') + n + ": instant. Unit   0  " + tail;
}
std::string flowLine(int i) {
  return "     flow temperature = " + std::to_string(i / 10) + "." + std::to_string(i % 10) + " °C";
}

const std::string kAnswer9 = "  9:REQ_UD2                      RSP_UD         State: 00h";
const std::string kIdLine = "ID: 12345678  Man: DEM  Gen:1     TC: 1";
const std::string kMedium = "Medium: Heat(out)";

TEST(ReadoutCommand, PausesBeforeThe11thAnd22ndRecord) {
  AppFixture app(flowRecords(23));
  testing::KeyWaitSnapshots waits(app);
  app.keys.type("9\r");
  app.keys.add(' ', 5'000'000);
  app.keys.add(0x4800, 10'000'000); // an extended key is taken whole
  readoutCommand(app.session);

  ASSERT_EQ(waits.shots.size(), 2u);
  // First page: the answer line scrolled away under ten records.
  Rows first = {kIdLine, kMedium};
  for (int i = 1; i <= 10; ++i) {
    first.push_back(recordLine(i));
    first.push_back(flowLine(i));
  }
  first.push_back("Any Key: More");
  EXPECT_EQ(waits.shots[0], first);
  const Rows &second = waits.shots[1];
  ASSERT_EQ(second.size(), 23u);
  EXPECT_EQ(second[0], recordLine(11));
  EXPECT_EQ(second[20], recordLine(21));
  EXPECT_EQ(second[22], "Any Key: More");

  // The prompt line is deleted; the line end after it leaves an empty line
  // before the record that follows.
  Rows end = app.outputRows();
  Rows tail(end.end() - 7, end.end());
  EXPECT_EQ(tail, (Rows{recordLine(21), flowLine(21), "", recordLine(22), flowLine(22),
                        recordLine(23), flowLine(23)}));
  EXPECT_TRUE(app.keys.exhausted());
}

TEST(ReadoutCommand, TenRecordsAndColours) {
  AppFixture app(flowRecords(10));
  app.keys.type("9\r"); // no key for a pause: waiting for one fails the test
  readoutCommand(app.session);
  // The last record line and the empty line after the records scroll the
  // answer and identification lines away.
  Rows expected = {kMedium};
  for (int i = 1; i <= 10; ++i) {
    expected.push_back(recordLine(i));
    expected.push_back(flowLine(i));
  }
  EXPECT_EQ(app.outputRows(), expected);
  // Window row 2 (screen row 4): the counter and ": " red, the rest black
  // on light grey.
  EXPECT_EQ(cellAttrs(app.screen(), 22, 4, 7), "74747474747070");
  EXPECT_EQ(app.console().textAttr(), 0x70);
}

TEST(ReadoutCommand, FixedDataStructure) {
  AppFixture app(testing::demoBusText());
  app.keys.type("6\r");
  readoutCommand(app.session);
  EXPECT_EQ(app.outputRows(1, 6),
            (Rows{"  6:REQ_UD2                      RSP_UD         State: 00h",
                  "ID: 55667788  Man:      Gen:      TC: 1", "Medium: Gas",
                  "No 1=      1234.56 m^3      No 2=     1200.00 m^3 Hist"}));
  EXPECT_EQ(app.console().whereY(), 6); // after the empty line
}

TEST(ReadoutCommand, OtherCiFieldShowsTheHeaderOnly) {
  AppFixture app;
  const auto frame = longFrame(0x08, 0xFC, 0x78,
                               {0x78, 0x56, 0x34, 0x12, 0xAD, 0x10, 0x01, 0x04, 0x01, 0x00, 0x00,
                                0x00, 0x02, 0x5A, 0x2C, 0x03});
  app.writeFile("TEST.DAT", hexText(frame) + "\n");
  app.keys.type("252\r");
  readoutCommand(app.session);
  // Without a variable data header the header texts read the fields of the
  // fixed data structure.
  EXPECT_EQ(app.outputRows(), (Rows{"252:REQ_UD2                      RSP_UD         State: 10h",
                                    "ID: 12345678  Man: DEM  Gen:      TC: 173", "Medium: Other"}));
}

TEST(ReadoutCommand, AShortAnswerShowsNothingOfTheAnswerBeforeIt) {
  // A long frame with L = 1 passes the check; the header positions after it
  // still held the first meter's identification.
  AppFixture app(slave(1, kHeader));
  app.writeFile("TEST.DAT", "68 01 01 68 08 08 16\n");
  app.keys.type("1\r");
  readoutCommand(app.session);
  ASSERT_EQ(app.outputRows()[1], "ID: 12345678  Man: DEM  Gen:1     TC: 1");
  app.keys.type("252\r");
  readoutCommand(app.session);
  const Rows rows = app.outputRows();
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "ID: --------  Man: ---  Gen:      TC: -"), 1)
      << ::testing::PrintToString(rows);
}

TEST(ReadoutCommand, TimeOutShowsTheAnswerLineOnly) {
  AppFixture app(flowRecords(1));
  app.keys.type("30\r");
  readoutCommand(app.session);
  EXPECT_EQ(app.outputRows(), (Rows{" 30:REQ_UD2                      TimeOut [3 trie(s)]"}));
}

TEST(ReadoutCommand, FrameErrorsShowTheReportAndNothingDecoded) {
  AppFixture app;
  const auto frame = longFrame(0x08, 0xFC, 0x72,
                               {0x78, 0x56, 0x34, 0x12, 0xAD, 0x10, 0x01, 0x04, 0x01, 0x00, 0x00,
                                0x00, 0x02, 0x5A, 0x2C, 0x03},
                               1);
  app.writeFile("TEST.DAT", hexText(frame) + "\n");
  app.keys.type("252\r");
  readoutCommand(app.session);
  EXPECT_EQ(app.outputRows(),
            (Rows{"252:REQ_UD2                      RSP_UD", "",
                  "    UART-Errors                  Frame-Errors",
                  " -------------------------------------------------------",
                  "                            Wrong Checksum", "",
                  "Receive-Buffer (25 Byte):", hexText({frame.begin(), frame.begin() + 20}),
                  hexText({frame.begin() + 20, frame.end()})}));
}

// One record for every tariff (two DIFEs with all tariff bits set), then
// manufacturer-specific data.
const char *const kAllTariffs = " 84 B0 30 06 39 30 00 00 0F 01 02";

TEST(ReadoutCommand, AllTariffsOnScreenAndNumbersInTheDecodedLog) {
  AppFixture app(slave(9, std::string(kHeader) + kAllTariffs));
  app.config.Protokoll = false; // only the decoded lines reach the log
  app.config.Lay7Prot = true;
  app.keys.type("9\r");
  readoutCommand(app.session);
  EXPECT_EQ(app.outputRows(),
            (Rows{kAnswer9, kIdLine, kMedium, "  1: instant. Unit   0  all Tariffs Storage-No.   0",
                  "     energy = 12345 kWh", "man.specific data = $0102"}));
  EXPECT_EQ(app.readFile("MBUS.LOG"), " State : 00\r\n"
                                      "    ID : 12345678\r\n"
                                      "   Man : DEM \r\n"
                                      "   Gen : 1\r\n"
                                      "    TC : 1\r\n"
                                      "Medium : Heat(out)\r\n"
                                      "  1: Unit  0 instant. Storage-No.  0 Tariff 15\r\n"
                                      "     energy = 12345 kWh\r\n"
                                      "man.specific data = $0102\r\n"
                                      "\r\n"
                                      "\r\n");
}

TEST(ReadoutCommand, DecodedLogOfTheFixedDataStructure) {
  AppFixture app(testing::demoBusText());
  app.config.Protokoll = false;
  app.config.Lay7Prot = true;
  app.keys.type("6\r");
  readoutCommand(app.session);
  EXPECT_EQ(app.readFile("MBUS.LOG"), " State : 00\r\n"
                                      "    ID : 55667788\r\n"
                                      "   Man :    \r\n"
                                      "   Gen : \r\n"
                                      "    TC : 1\r\n"
                                      "Medium : Gas\r\n"
                                      "No 1   :      1234.56 m^3\r\n"
                                      "No 2   :     1200.00 m^3 Hist\r\n"
                                      "\r\n"
                                      "\r\n");
}

TEST(ReadoutCommand, WithoutLay7ProtTheLogHoldsOnlyTheTelegrams) {
  AppFixture app(slave(9, std::string(kHeader) + kAllTariffs));
  app.keys.type("9\r");
  readoutCommand(app.session);
  const std::string log = app.readFile("MBUS.LOG");
  EXPECT_EQ(log.rfind("Transmit-Buffer (5 Byte):", 0), 0u);
  EXPECT_EQ(log.find("State :"), std::string::npos);
  EXPECT_EQ(log.find("Tariff"), std::string::npos);
}

// A meter's own texts reach the decoded log with their control codes made
// visible, so that showing the log in a terminal cannot act on it: a
// plain-text unit (VIF 7Ch, sent last character first) holding ESC [ 2 J and
// BEL, and an ASCII value (LVAR 06h) holding ESC ] ; BEL (an OSC),
// the 8-bit CSI 9Bh and DEL.
TEST(ReadoutCommand, ControlCodesOfAMeterTextAreVisibleInTheDecodedLog) {
  AppFixture app(slave(9, std::string(kHeader) + " 01 7C 05 07 4A 32 5B 1B 2A" +
                              " 0D 13 06 7F 9B 07 3B 5D 1B"));
  app.config.Lay7Prot = true;
  app.keys.type("9\r");
  readoutCommand(app.session);
  const std::string log = app.readFile("MBUS.LOG");
  ASSERT_NE(log.find("Receive-Buffer"), std::string::npos);
  for (size_t i = 0; i < log.size(); ++i) {
    const auto b = static_cast<uint8_t>(log[i]);
    if (b == '\r') {
      EXPECT_EQ(log[i + 1], '\n') << "at " << i;
    } else if (b != '\n') {
      EXPECT_TRUE(b >= 0x20 && b != 0x7F) << "byte " << int(b) << " at " << i;
    }
  }
  EXPECT_NE(log.find(" = 42 ^[[2J^G\r\n"), std::string::npos) << log;
  // 9Bh is a letter of code page 437 and stays one.
  EXPECT_NE(log.find("^[];^G\x9B^?"), std::string::npos) << log;
}

// A digital input record (DIF 01h, VIF FDh, VIFE 1Bh, value 03h) followed by
// a flow temperature.
std::string digitalInputBus() {
  return slave(5, "77 66 55 44 AD 10 01 02 01 00 00 00 01 FD 1B 03 02 5A 2C 03") +
         slave(7, kHeader);
}

TEST(ReadoutCommand, DigitalInputIsForwardedToTheDigTarget) {
  AppFixture app(digitalInputBus());
  app.config.Dig[5] = 7;
  app.keys.type("5\r");
  readoutCommand(app.session);
  EXPECT_EQ(app.outputRows(),
            (Rows{"  5:REQ_UD2                      RSP_UD         State: 00h",
                  "ID: 44556677  Man: DEM  Gen:1     TC: 1", "Medium: Electric.", recordLine(1),
                  "     digital input = $03", "     Sending output to address 7",
                  // The records after it still come from the slave's answer.
                  recordLine(2), "     flow temperature = 81.2 °C"}));
  // SND_UD with the FCB of address 7 set: C-field 73h, CI-field 51h, the
  // digital output record 01 FD 1A 03.
  EXPECT_EQ(testing::sentFrames(app.line),
            (Rows{"10 7B 05 80 16", hexText(longFrame(0x73, 7, 0x51, {0x01, 0xFD, 0x1A, 0x03}))}));
  EXPECT_EQ(app.state.rxTelegram.length, 1); // the E5h of address 7
}

TEST(ReadoutCommand, DigitalInputWithoutDigTargetIsNotSent) {
  AppFixture app(digitalInputBus());
  app.keys.type("5\r");
  readoutCommand(app.session);
  EXPECT_EQ(app.outputRows(4, 8), (Rows{recordLine(1), "     digital input = $03", recordLine(2),
                                        "     flow temperature = 81.2 °C"}));
  EXPECT_EQ(testing::sentFrames(app.line), (Rows{"10 7B 05 80 16"}));
  // The output record is prepared all the same.
  const Telegram &tx = app.state.txTelegram;
  EXPECT_EQ(hexText({tx.at(8), tx.at(9), tx.at(10), tx.at(11)}), "01 FD 1A 03");
}

// Dig names targets for the addresses 1 to 250 only: an answer from 0 or from
// 251 and above forwards nothing, whatever its A-field. The test slave (252)
// answers from its file with each A-field in turn.
TEST(ReadoutCommand, DigitalInputIsForwardedOnlyFromAddressesOneTo250) {
  struct Case {
    uint8_t from;
    bool forwarded;
  };
  for (const Case &c :
       {Case{0, false}, Case{1, true}, Case{250, true}, Case{251, false}, Case{253, false}}) {
    AppFixture app(slave(7, kHeader));
    app.config.Dig.fill(7);
    // Lay7Prot is stored right after Dig: a read past Dig's end would find
    // a target (address 1) there.
    app.config.Lay7Prot = true;
    const auto frame = longFrame(0x08, c.from, 0x72,
                                 {0x77, 0x66, 0x55, 0x44, 0xAD, 0x10, 0x01, 0x02, 0x01, 0x00, 0x00,
                                  0x00, 0x01, 0xFD, 0x1B, 0x03});
    app.writeFile("TEST.DAT", hexText(frame) + "\n");
    app.keys.type("252\r");
    readoutCommand(app.session);
    const Rows rows = app.outputRows();
    const bool sent = std::any_of(rows.begin(), rows.end(), [](const std::string &r) {
      return r.find("Sending output to address") != std::string::npos;
    });
    EXPECT_EQ(sent, c.forwarded) << int(c.from);
    EXPECT_NE(std::find(rows.begin(), rows.end(), "     digital input = $03"), rows.end())
        << int(c.from);
  }
}

} // namespace
} // namespace mbus
