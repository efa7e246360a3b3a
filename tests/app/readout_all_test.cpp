#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/readout_all.h"
#include "common/keys.h"
#include "netmgmt/net_fixture.h"
#include "support/app_fixture.h"
#include "ui/screen_dump.h"

namespace mbus {
namespace {

using testing::AppFixture;
using testing::FrameWatcher;
using testing::LineSink;
using Strings = std::vector<std::string>;

constexpr const char *kOneRecord = "0C 13 78 56 34 12";
constexpr const char *kThreeRecords = "0C 13 78 56 34 12 02 FD 17 00 00 04 6D 0A 0E 07 0C";

SecondarySlave secondary(std::array<uint8_t, 4> id, SelectMode mode, bool single = false) {
  SecondarySlave e;
  e.idNumber = id;
  e.selectMode = mode;
  e.singleRecord = single;
  return e;
}

// Data Request on the simulated bus; snapshots of the output window taken
// when given frames go out, and a key that ends the readout a second after
// the frame `stopAfter` (during the pause at the end of the first cycle).
struct Readout {
  explicit Readout(const std::string &bus) : app(bus) {
    app.config.Protokoll = false;
    watcher = std::make_unique<FrameWatcher>(
        app.bus.get(), [this](const std::vector<uint8_t> &f, int64_t t, LineSink &) {
          const std::string text = testing::frameText(f);
          if (snapAt.count(text) && !snaps.count(text))
            snaps[text] = app.outputRows();
          if (text == stopAfter && !stopped) {
            stopped = true;
            app.keys.add('x', t + 1'000'000);
          }
          if (text == spaceAt)
            app.keys.add(key::Space, t);
        });
    app.line.attach(watcher.get());
  }
  AppFixture app;
  std::unique_ptr<FrameWatcher> watcher;
  std::set<std::string> snapAt;
  std::map<std::string, Strings> snaps;
  std::string stopAfter, spaceAt;
  bool stopped = false;
};

TEST(ReadoutAll, EmptyTableSendsNothing) {
  AppFixture app;
  app.console().write("old text");
  readoutAll(app.session);
  EXPECT_EQ(app.outputRows(), Strings{"No slaves known! Choose first Slave Search."});
  EXPECT_TRUE(app.line.sent().empty());
}

TEST(ReadoutAll, FixedPageWithCountersThenVariablePage) {
  Readout r(testing::fixedSlave(5, "52345678") + testing::fixedSlave(3, "32345678") +
            testing::variableSlave(7, "72345678", kOneRecord));
  SlaveTable &t = r.app.slaves;
  t.primaryFixed.add({5, 2400, false});
  t.primaryFixed.add({6, 2400, false}); // nobody there
  t.secondaryFixed.add(secondary({0x32, 0x34, 0x56, 0x78}, SelectMode::LeastFirst));
  t.secondaryFixed.add(secondary({0x99, 0x99, 0x99, 0x99}, SelectMode::IdOnly)); // nobody there
  t.primaryVariable.add({7, 2400, true});
  r.snapAt = {"REQ 6", "SEL52 32345678,FFFF,FF,FF", "SEL55 99999999"};
  r.stopAfter = "REQ 7";
  readoutAll(r.app.session);

  const std::string header = "PAdr Id.-No  Media            Counter1          Counter2";
  EXPECT_EQ(r.snaps["REQ 6"],
            (Strings{header, "  5 52345678 Water      12345.00 m^3       100.00 m^3"}));
  EXPECT_EQ(r.snaps["SEL55 99999999"],
            (Strings{header, "  5 52345678 Water      12345.00 m^3       100.00 m^3",
                     "  6 TimeOut [3 trie(s)]",
                     "  3 32345678 Water      12345.00 m^3       100.00 m^3"}));
  EXPECT_EQ(r.app.outputRows(), (Strings{"PAdr Id.-No  Media                   Counter1",
                                         "  7 72345678 Water                     12345678 l"}));
  EXPECT_EQ(cellAttrs(r.app.screen(), 22, 3, 1), "74");

  // The CI 55h selection is cancelled after its entry with a single reset.
  const Strings texts = testing::sentTexts(r.app.line);
  const auto sel55 = std::find(texts.begin(), texts.end(), "SEL55 99999999");
  ASSERT_NE(sel55, texts.end());
  EXPECT_EQ(Strings(sel55 + 3, texts.end()),
            (Strings{"REQ 253", "REQ 253", "REQ 253", "NKE 253", "REQ 7"}));
  // The key that ended the readout is left for the menu.
  EXPECT_TRUE(r.app.keys.keyPressed());
  EXPECT_EQ(r.app.config.Baudrate, 2400);
}

// A garbled answer shows the kind and " Error", and nothing of its content.
TEST(ReadoutAll, GarbledAnswersAreNotDecoded) {
  Readout r(testing::fixedSlave(5, "52345678", "garble = 1\n"));
  SlaveTable &t = r.app.slaves;
  t.primaryFixed.add({5, 2400, false});
  t.secondaryFixed.add(secondary({0x52, 0x34, 0x56, 0x78}, SelectMode::LeastFirst));
  t.secondaryFixed.add(secondary({0x99, 0x99, 0x99, 0x99}, SelectMode::LeastFirst)); // nobody there
  t.primaryVariable.add({7, 2400, true});                                            // nor here
  r.snapAt = {"SEL52 99999999,FFFF,FF,FF"};
  r.stopAfter = "REQ 7";
  readoutAll(r.app.session);
  const Strings rows = r.snaps["SEL52 99999999,FFFF,FF,FF"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1], "  5 RSP_UD Error");
  EXPECT_EQ(rows[2], "    52345678 RSP_UD Error");
  const Strings texts = testing::sentTexts(r.app.line);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "REQ 5"), 3);
}

TEST(ReadoutAll, SlavesWithSeveralRecordsGetTheFullListing) {
  Readout r(testing::variableSlave(8, "82345678", kThreeRecords) +
            testing::variableSlave(0, "92345678", kThreeRecords) +
            testing::variableSlave(0, "12121212", kOneRecord));
  SlaveTable &t = r.app.slaves;
  t.primaryVariable.add({8, 2400, false});
  t.secondaryVariable.add(secondary({0x12, 0x12, 0x12, 0x12}, SelectMode::MostFirst, true));
  t.secondaryVariable.add(secondary({0x92, 0x34, 0x56, 0x78}, SelectMode::LeastFirst));
  r.snapAt = {"NKE 253"};
  r.stopAfter = "SEL52 92345678,FFFF,FF,FF";
  readoutAll(r.app.session);

  const Strings full = {"ID: 92345678  Man: PAD  Gen:1     TC: 0", "Medium: Water"};
  const Strings rows = r.app.outputRows();
  // The primary slave's listing was scrolled away by the secondary ones;
  // what stays: the secondary single-record line, then the full listing.
  const Strings expectedTail = {
      "  0 12121212 Water                     12345678 l",
      "253 RSP_UD         State: 00h",
  };
  ASSERT_GE(rows.size(), 5u);
  const auto single = std::find(rows.begin(), rows.end(), expectedTail[0]);
  ASSERT_NE(single, rows.end()) << ::testing::PrintToString(rows);
  EXPECT_EQ(*(single + 1), expectedTail[1]);
  EXPECT_EQ(*(single + 2), full[0]);
  EXPECT_EQ(*(single + 3), full[1]);
  // Three records of two lines each, numbered from 1.
  EXPECT_EQ((single + 4)->substr(0, 5), "  1: ");
  EXPECT_EQ((single + 6)->substr(0, 5), "  2: ");
  EXPECT_EQ((single + 8)->substr(0, 5), "  3: ");
  EXPECT_EQ(*(single + 10), "");

  // The primary one: its listing before the secondary section.
  const Strings atNke = r.snaps["NKE 253"];
  const auto primary = std::find(atNke.begin(), atNke.end(), "  8 RSP_UD         State: 00h");
  ASSERT_NE(primary, atNke.end()) << ::testing::PrintToString(atNke);
  EXPECT_EQ(*(primary - 1), "");
  EXPECT_EQ(*(primary + 1), "ID: 82345678  Man: PAD  Gen:1     TC: 0");
  EXPECT_EQ(std::count_if(primary, atNke.end(),
                          [](const std::string &l) { return l.rfind("     ", 0) == 0; }),
            3);

  const Strings texts = testing::sentTexts(r.app.line);
  // The reset before the first secondary pass's selection finds no slave
  // selected and is tried as often as any request.
  EXPECT_EQ(texts, (Strings{"REQ 8", "NKE 253", "NKE 253", "NKE 253", "SEL56 12121212,FFFF,FF,FF",
                            "REQ 253", "SEL52 92345678,FFFF,FF,FF", "REQ 253"}));
}

TEST(ReadoutAll, MasterFollowsEachSlavesRateAndComesBackAfterSpace) {
  Readout r(testing::variableSlave(1, "12345678", kOneRecord) +
            testing::variableSlave(2, "22345678", kOneRecord, "baud = 9600\n") +
            testing::variableSlave(3, "32345678", kOneRecord, "baud = 9600\n"));
  SlaveTable &t = r.app.slaves;
  t.primaryVariable.add({1, 2400, true});
  t.primaryVariable.add({2, 9600, true});
  t.primaryVariable.add({3, 9600, true});
  r.spaceAt = "REQ 3";
  readoutAll(r.app.session);

  EXPECT_EQ(testing::sentTexts(r.app.line), (Strings{"REQ 1", "REQ 2", "REQ 3"}));
  std::vector<uint32_t> rates;
  for (const auto &s : r.app.line.settingsHistory())
    if (rates.empty() || rates.back() != s.baud)
      rates.push_back(s.baud);
  EXPECT_EQ(rates, (std::vector<uint32_t>{2400, 9600, 2400}));
  EXPECT_EQ(r.app.config.Baudrate, 2400);
  EXPECT_EQ(r.app.outputRow(2), "  1 12345678 Water                     12345678 l");
  EXPECT_EQ(r.app.outputRow(3), "  2 22345678 Water                     12345678 l");
  // Space came during the third request: its line was never begun. The
  // cursor ends two lines further down, in the whole output window.
  EXPECT_EQ(r.app.outputRow(4), "");
  EXPECT_EQ(r.app.console().windowTop(), kOutTop);
  EXPECT_EQ(r.app.console().whereY(), 6);
  for (int y = 15; y <= 25; ++y)
    EXPECT_EQ(cellText(r.app.screen(), 1, y, 20), std::string(20, ' ')) << y;
}

TEST(ReadoutAll, TheFixedLineFitsItsRow) {
  // The demo bus's gas meter: counter 2 is historic ("m^3 Hist"). The line
  // ends inside the 80 columns, and nothing wraps onto the next row.
  Readout r(testing::fixedSlave(5, "52345678") +
            "[slave]\nprimary = 6\nci = 73\n"
            "data = 88 77 66 55  01  00  EA 3E  56 34 12 00  00 00 12 00\n");
  SlaveTable &t = r.app.slaves;
  t.primaryFixed.add({6, 2400, false});
  t.primaryFixed.add({5, 2400, false});
  r.snapAt = {"REQ 5"};
  r.stopAfter = "REQ 5";
  readoutAll(r.app.session);
  EXPECT_EQ(r.snaps["REQ 5"],
            (Strings{"PAdr Id.-No  Media            Counter1          Counter2",
                     "  6 55667788 Gas         1234.56 m^3      1200.00 m^3 Hist"}));
}

} // namespace
} // namespace mbus
