/*
 * Runs primaryScan on a simulated bus and checks the printed lines, the slave tables, the requests
 * per address and the frames sent. The fixture puts a FrameWatcher on the line, whose callback
 * sees the frames going out, counts the requests and scripts the answers for addresses 4, 5, 7 and
 * 8. Each test sets its address range before the scan starts, and the last one builds its own bus
 * with a slave at another rate.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "netmgmt/net_fixture.h"
#include "netmgmt/primary_scan.h"
#include "support/app_fixture.h"

namespace mbus {
namespace {

using testing::AppFixture;
using testing::FrameWatcher;
using testing::LineSink;
using Strings = std::vector<std::string>;

// Has to stand above kSevenRecords, whose initialiser copies it through withRecords;
// namespace-scope objects in one source file are initialised in the order they are written.
const std::vector<uint8_t> kHeader = {0x11, 0x11, 0x11, 0x11, 0x24, 0x40,
                                      0x01, 0x07, 0x00, 0x00, 0x00, 0x00};

std::vector<uint8_t> withRecords(std::vector<uint8_t> data) {
  data.insert(data.begin(), kHeader.begin(), kHeader.end());
  return data;
}
const std::vector<uint8_t> kSevenRecords = withRecords({0x0C, 0x13, 0x78, 0x56, 0x34, 0x12});

// A bus with slaves of every kind at addresses 1 to 9; those the simulated
// slaves cannot play are scripted.
struct Scan : ::testing::Test {
  // The watcher's constructor takes the bus from app, so app must stay declared before it. The
  // callback uses requests only once frames are sent, when that later member exists too.
  Scan()
      : app(testing::variableSlave(1, "12345678", "0C 13 78 56 34 12") +
            testing::variableSlave(2, "22345678", "0C 13 78 56 34 12 02 FD 17 00 00") +
            testing::fixedSlave(3, "32345678") + testing::variableSlave(6, "62345678", "")),
        watcher(app.bus.get(), [this](const std::vector<uint8_t> &f, int64_t t, LineSink &sink) {
          const std::string text = testing::frameText(f);
          if (text.rfind("REQ ", 0) != 0)
            return;
          // The address follows the four characters of "REQ ", so "REQ 7" gives 7. Address 9 has
          // neither a slave nor a script and stays silent.
          const int a = std::stoi(text.substr(4));
          // Counted before the answers are chosen: address 7 sees 1 and 2 for its garbled answers,
          // and 3 for the clean one.
          ++requests[a];
          if (a == 4)
            testing::answer(sink, t, {0xE5});
          if (a == 5)
            testing::answer(sink, t, testing::rspUd(5, 0x78, {0x01, 0x02}));
          if (a == 7) // a wrong checksum twice, then clean
            testing::answer(sink, t, testing::rspUd(7, 0x72, kSevenRecords, requests[a] < 3));
          if (a == 8) { // never a valid C-field: "Invalid" every time
            auto bad = testing::rspUd(8, 0x72, kSevenRecords);
            // A long frame starts with 68h, two length bytes and 68h again, which puts the C-field
            // at index 4.
            bad[4] = 0x07;
            testing::answer(sink, t, bad);
          }
        }) {
    app.config.Protokoll = false;
    app.config.SearchBegin = 1;
    app.config.SearchEnd = 9;
    app.state.triesInForce = 1;
    app.line.attach(&watcher);
    app.console().window(kOutLeft, 4, kOutRight, kOutBottom);
  }
  AppFixture app;
  FrameWatcher watcher;
  std::map<int, int> requests;
};

TEST_F(Scan, EverySlaveGetsItsLineAndItsEntry) {
  primaryScan(app.session, 2400);
  EXPECT_EQ(app.outputRows(2), (Strings{
                                   "  1 12345678 Water                   PAD    1",
                                   "  2 22345678 Water                   PAD    1",
                                   "  3      32345678     Water",
                                   "  4      Found, but no data available !",
                                   "  5 Invalid CI-Field",
                                   "  6 62345678 Water                   PAD    1",
                                   // The header-only answer's second record step runs past its end.
                                   "Error in telegram : DIF = XF (end of standard structure) is",
                                   " missing!",
                                   "  7 11111111 Water                   PAD    1",
                               }));
  // Garbled answers are asked for three times, silence once.
  EXPECT_EQ(requests, (std::map<int, int>{
                          {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 3}, {8, 3}, {9, 1}}));

  const auto &v = app.slaves.primaryVariable;
  // Fatal on a mismatch, because the loop below indexes five entries. Address 4 is among them
  // although it sent no data; 5 and 8 are missing, and 3 is in the fixed table.
  ASSERT_EQ(v.count(), 5u);
  struct Want {
    uint8_t address;
    bool single;
  } want[] = {{1, true}, {2, false}, {4, false}, {6, true}, {7, true}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(v[i].address, want[i].address);
    EXPECT_EQ(v[i].singleRecord, want[i].single) << int(want[i].address);
    EXPECT_EQ(v[i].baudRate, 2400);
  }
  ASSERT_EQ(app.slaves.primaryFixed.count(), 1u);
  EXPECT_EQ(app.slaves.primaryFixed[0].address, 3);
  EXPECT_FALSE(app.slaves.primaryFixed[0].singleRecord);

  // The broadcast reset comes first, at the scan's rate.
  const auto texts = testing::sentTexts(app.line);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "NKE 255");
}

TEST_F(Scan, EmptyAddressesAreOverwrittenAndTheLastOneRemoved) {
  // Address 8 answers with a bad C-field each time, and 9 to 12 have no slave, so no line of the
  // scan may remain.
  app.config.SearchBegin = 8;
  app.config.SearchEnd = 12;
  app.console().write("above");
  app.console().lineEnd();
  primaryScan(app.session, 2400);
  EXPECT_EQ(app.outputRows(2), Strings{"above"});
  // Row 1 of the window holds "above", so the cursor must be back at the start of the line the
  // scan was using.
  EXPECT_EQ(app.console().whereY(), 2);
  EXPECT_EQ(app.console().whereX(), 1);
  EXPECT_TRUE(app.slaves.primaryVariable.empty());
}

TEST(PrimaryScan, SlaveAtAnotherRateIsFoundAfterTheMasterSwitches) {
  AppFixture app(testing::variableSlave(5, "12345678", "0C 13 78 56 34 12", "baud = 9600\n"));
  app.config.Protokoll = false;
  app.config.SearchBegin = 4;
  app.config.SearchEnd = 6;
  app.state.triesInForce = 1;
  primaryScan(app.session, 9600);
  ASSERT_EQ(app.slaves.primaryVariable.count(), 1u);
  EXPECT_EQ(app.slaves.primaryVariable[0].baudRate, 9600);
  EXPECT_EQ(app.config.Baudrate, 9600);
  // Covers every frame sent, so a request or reset still at another rate would fail here.
  for (const auto &s : app.line.sent())
    EXPECT_EQ(s.settings.baud, 9600u);
}

} // namespace
} // namespace mbus
