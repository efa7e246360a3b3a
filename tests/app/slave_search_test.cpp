#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/readout_all.h"
#include "app/slave_search.h"
#include "common/keys.h"
#include "netmgmt/net_fixture.h"
#include "netmgmt/slaves_file.h"
#include "support/app_fixture.h"
#include "ui/screen_dump.h"

namespace mbus {
namespace {

using testing::AppFixture;
using testing::FrameWatcher;
using testing::LineSink;
using Strings = std::vector<std::string>;

constexpr const char *kRecord = "0C 13 78 56 34 12";

// Slave Search with the 52h variant only, over addresses 1 to 3.
struct SearchApp {
  explicit SearchApp(const std::string &bus) : app(bus) {
    app.config.Protokoll = false;
    app.config.SelMode2 = false;
    app.config.SelDylfinE = false;
    app.config.SearchBegin = 1;
    app.config.SearchEnd = 3;
  }
  void rates(std::initializer_list<int> ks) {
    for (int k : ks)
      app.config.searchRates[static_cast<size_t>(k)] = true;
  }
  // The rates the line was set to, repeats folded.
  std::vector<uint32_t> rateChanges() const {
    std::vector<uint32_t> r;
    for (const auto &s : app.line.settingsHistory())
      if (r.empty() || r.back() != s.baud)
        r.push_back(s.baud);
    return r;
  }
  AppFixture app;
};

TEST(SlaveSearch, PrimaryScansAtEveryRateThenWildcardSearchesThenTheReport) {
  SearchApp s(testing::variableSlave(1, "12345678", kRecord) +
              testing::variableSlave(2, "22222222", kRecord, "baud = 9600\n"));
  s.rates({4, 6});
  Strings statusDuringScan;
  FrameWatcher watcher(s.app.bus.get(), [&](const std::vector<uint8_t> &f, int64_t, LineSink &) {
    if (testing::frameText(f) == "REQ 3" && statusDuringScan.empty())
      for (int y = 16; y <= 25; ++y)
        statusDuringScan.push_back(s.app.row(y).substr(0, 20));
  });
  s.app.line.attach(&watcher);

  slaveSearch(s.app.session);

  EXPECT_EQ(s.app.outputRows(), (Strings{
                                    "Adr. ID-No.  Media                   Man.  Gen.",
                                    "  1 12345678 Water                   PAD    1",
                                    "  2 22222222 Water                   PAD    1",
                                    "2 Slaves found (primary)",
                                    "    12345678 Water                   PAD    1",
                                    "    22222222 Water                   PAD    1",
                                    "2 Slaves found (secondary)",
                                }));
  // The header in red, its text black again afterwards.
  EXPECT_EQ(cellAttrs(s.app.screen(), 22, 3, 2), "7474");
  EXPECT_EQ(cellAttrs(s.app.screen(), 22, 4, 2), "7070");
  // The cursor two lines below the summary; the status area cleared.
  EXPECT_EQ(s.app.console().windowTop(), kOutTop);
  EXPECT_EQ(s.app.console().whereY(), 9);
  for (int y = 15; y <= 25; ++y)
    EXPECT_EQ(cellText(s.app.screen(), 1, y, 20), std::string(20, ' ')) << y;
  ASSERT_EQ(statusDuringScan.size(), 10u);
  EXPECT_NE(statusDuringScan[3].find(" Search PAdr "), std::string::npos);
  EXPECT_NE(statusDuringScan[4].find("  2400 Baud  "), std::string::npos);
  EXPECT_NE(statusDuringScan[8].find("<Space>: Next"), std::string::npos);

  // Primary scans at 2400 and 9600, wildcard searches at 2400 and 9600, then
  // the master back at its rate; one try per request during the search.
  EXPECT_EQ(s.rateChanges(), (std::vector<uint32_t>{2400, 9600, 2400, 9600, 2400}));
  EXPECT_EQ(s.app.config.Baudrate, 2400);
  EXPECT_EQ(s.app.state.triesInForce, s.app.config.Tries);
  const Strings texts = testing::sentTexts(s.app.line);
  EXPECT_EQ(texts.front(), "NKE 253");
  EXPECT_EQ(texts.back(), "NKE 253");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "REQ 3"), 2);

  ASSERT_EQ(s.app.slaves.primaryVariable.count(), 2u);
  EXPECT_EQ(s.app.slaves.primaryVariable[1].baudRate, 9600);
  ASSERT_EQ(s.app.slaves.secondaryVariable.count(), 2u);
  EXPECT_EQ(s.app.slaves.secondaryVariable[1].baudRate, 9600);
  EXPECT_EQ(
      s.app.readFile("Slaves.dat"),
      "Primary:   2 Slaves\r\n1\r\n2\r\n\r\nSecondary:   2 Slaves\r\n12345678\r\n22222222\r\n");
}

TEST(SlaveSearch, SpaceEndsOnlyThePrimaryScanOfItsRate) {
  SearchApp s(testing::variableSlave(1, "12345678", kRecord) +
              testing::variableSlave(3, "33333333", kRecord));
  s.rates({4, 6});
  int requestsFor2 = 0;
  FrameWatcher watcher(s.app.bus.get(), [&](const std::vector<uint8_t> &f, int64_t t, LineSink &) {
    if (testing::frameText(f) == "REQ 2" && ++requestsFor2 == 1)
      s.app.keys.add(key::Space, t);
  });
  s.app.line.attach(&watcher);
  slaveSearch(s.app.session);

  // 2400: addresses 1 and 2 (broken off); 9600: all three, nobody answers.
  const Strings texts = testing::sentTexts(s.app.line);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "REQ 1"), 2);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "REQ 3"), 1);
  ASSERT_EQ(s.app.slaves.primaryVariable.count(), 1u);
  EXPECT_EQ(s.app.slaves.secondaryVariable.count(), 2u);
  EXPECT_EQ(s.app.outputRow(2), "  1 12345678 Water                   PAD    1");
  EXPECT_EQ(s.app.outputRow(3), "1 Slaves found (primary)");
  EXPECT_EQ(s.app.readFile("Slaves.dat").substr(0, 22), "Primary:   1 Slaves\r\n1");
}

TEST(SlaveSearch, NoRateFlaggedSendsOnlyTheTwoResetsAndReportsNothing) {
  SearchApp s(testing::variableSlave(1, "12345678", kRecord));
  slaveSearch(s.app.session);
  EXPECT_EQ(testing::sentTexts(s.app.line), (Strings{"NKE 253", "NKE 253"}));
  EXPECT_EQ(s.app.outputRows(2),
            (Strings{"0 Slaves found (primary)", "0 Slaves found (secondary)"}));
  EXPECT_EQ(s.app.readFile("Slaves.dat"), "Primary:   0 Slaves\r\n\r\nSecondary:   0 Slaves\r\n");
}

TEST(SlaveSearch, ReportThatCannotBeWrittenIsOneLineAndTheResultsStay) {
  SearchApp s(testing::variableSlave(1, "12345678", kRecord));
  s.rates({4});
  // A directory in the report's place: the rename over it fails.
  std::filesystem::create_directories(s.app.dir() / "Slaves.dat" / "keep");
  slaveSearch(s.app.session);
  const Strings rows = s.app.outputRows();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows.back(), "Cannot write Slaves.dat: Is a directory");
  EXPECT_EQ(rows[rows.size() - 3], "1 Slaves found (secondary)");
  EXPECT_EQ(s.app.slaves.primaryVariable.count(), 1u);
  EXPECT_EQ(s.app.slaves.secondaryVariable.count(), 1u);
  // No temporary file is left behind.
  int files = 0;
  for (const auto &e : std::filesystem::directory_iterator(s.app.dir()))
    files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 0);
}

std::string demoBusText() {
  std::ifstream in(MBUS_SOURCE_DIR "/examples/demo.bus", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The demo bus: nine meters, two of them sharing six identification digits,
// one answering most significant byte first, two with the fixed data
// structure (one of them most significant byte first), one at 9600 Bd.
TEST(SlaveSearch, FindsEveryMeterOfTheDemoBusByPrimaryAndSecondaryAddress) {
  SearchApp s(demoBusText());
  s.app.config.SelMode2 = true;
  s.app.config.SelDylfinE = true;
  s.app.config.SearchEnd = 20;
  s.rates({4, 6});
  slaveSearch(s.app.session);

  const SlaveTable &t = s.app.slaves;
  std::vector<int> primary;
  for (const auto &e : t.primaryVariable)
    primary.push_back(e.address * 10000 + e.baudRate);
  EXPECT_EQ(primary, (std::vector<int>{12400, 22400, 32400, 42400, 52400, 72400, 89600}));
  ASSERT_EQ(t.primaryFixed.count(), 2u);
  EXPECT_EQ(t.primaryFixed[0].address, 6);
  EXPECT_EQ(t.primaryFixed[1].address, 9);

  // Every variant at every rate finds each of its meters once.
  std::map<std::string, int> found;
  for (const auto &e : t.secondaryVariable) {
    std::string id;
    for (uint8_t b : e.idNumber)
      id += byteToHex(b);
    ++found[id + "/" + std::to_string(static_cast<int>(e.selectMode)) + "/" +
            std::to_string(e.baudRate)];
  }
  std::map<std::string, int> expected;
  for (const char *id : {"12345678", "12345699", "22334455", "33445566", "44556677", "66778899"})
    for (int m = 0; m < 3; ++m)
      expected[std::string(id) + "/" + std::to_string(m) + "/2400"] = 1;
  for (int m = 0; m < 3; ++m)
    expected["87654321/" + std::to_string(m) + "/9600"] = 1;
  EXPECT_EQ(found, expected);
  // Each fixed-structure meter under the number it is selected by.
  std::map<std::string, int> fixedFound;
  for (const auto &e : t.secondaryFixed)
    ++fixedFound[idNumberHex(e.idNumber) + "/" + std::to_string(static_cast<int>(e.selectMode))];
  std::map<std::string, int> fixedExpected;
  for (const char *id : {"55667788", "44332211"})
    for (int m = 0; m < 3; ++m)
      fixedExpected[std::string(id) + "/" + std::to_string(m)] = 1;
  EXPECT_EQ(fixedFound, fixedExpected);
  EXPECT_EQ(s.app.outputRows().back(), "27 Slaves found (secondary)");
  EXPECT_EQ(s.app.readFile("Slaves.dat").substr(0, 21), "Primary:   7 Slaves\r\n");
}

// Data Request after the search, on the same bus. A key comes a second
// after the frame `stopAfter` (in the pause at the end of the cycle), or
// Space when the frame `spaceAt` goes out (the readout ends at once, its
// page left as it is).
Strings dataRequest(SearchApp &s, const std::string &stopAfter, const std::string &spaceAt = "") {
  bool stopped = false;
  FrameWatcher watcher(s.app.bus.get(), [&](const std::vector<uint8_t> &f, int64_t t, LineSink &) {
    const std::string text = testing::frameText(f);
    if (text == stopAfter && !stopped) {
      stopped = true;
      s.app.keys.add('x', t + 1'000'000);
    }
    if (text == spaceAt)
      s.app.keys.add(key::Space, t);
  });
  s.app.line.attach(&watcher);
  readoutAll(s.app.session);
  s.app.line.attach(s.app.bus.get());
  return s.app.outputRows();
}

// A fixed-structure slave whose medium code says "most significant byte
// first" is selected by the number read from the last byte to the first
// (as this bus's slaves do): it is stored and shown in that order, and read
// again under it. Where both readings fit the pattern that found it, one
// selection with the full number decides.
TEST(SlaveSearch, FixedStructureSlaveSendingMostSignificantByteFirstIsReadAgain) {
  const struct {
    const char *idBytes, *selected, *tried;
  } cases[] = {
      {"12 34 56 78", "78563412", nullptr},    // found at 7FFFFFFF: 12345678 cannot be it
      {"71 22 33 74", "74332271", "71223374"}, // both readings start with 7
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.idBytes);
    // Heat in its second mode (fixed medium code 0Bh), counters in 0.01 MWh.
    SearchApp s("[slave]\nprimary = 1\nci = 73\ndata = " + std::string(c.idBytes) +
                " 01 00 C6 86 00 00 12 34 00 00 56 78\n" + testing::fixedSlave(2, "88888888"));
    s.rates({4});
    slaveSearch(s.app.session);
    const SlaveTable &t = s.app.slaves;
    ASSERT_EQ(t.secondaryFixed.count(), 2u);
    EXPECT_EQ(idNumberHex(t.secondaryFixed[0].idNumber), c.selected);
    const Strings rows = s.app.outputRows();
    EXPECT_NE(
        std::find(rows.begin(), rows.end(), std::string("         ") + c.selected + "     Heat"),
        rows.end())
        << ::testing::PrintToString(rows);
    Strings confirmations;
    for (const auto &sel : testing::selections(s.app.line))
      if (sel.find(",FF,FF") != std::string::npos &&
          sel.substr(0, 8).find('F') == std::string::npos)
        confirmations.push_back(sel.substr(0, 8));
    EXPECT_EQ(confirmations, c.tried ? Strings{c.tried} : Strings{});

    const Strings page = dataRequest(s, "", "SEL52 88888888,FFFF,FF,FF");
    ASSERT_GE(page.size(), 4u);
    EXPECT_EQ(page[3],
              std::string("  1 ") + c.selected + " Heat          12.34 MWh        56.78 MWh");
  }
}

// Two slaves at one primary address answer together; what arrives is the
// AND of both answers, garbled on every request. The address stays in the
// table as a collision, and the wildcard search finds both meters.
TEST(SlaveSearch, TwoSlavesAtOnePrimaryAddressAreShownAsACollision) {
  SearchApp s(testing::variableSlave(1, "12345678", kRecord) +
              testing::variableSlave(1, "87654321", kRecord));
  s.rates({4});
  slaveSearch(s.app.session);
  EXPECT_EQ(s.app.outputRows(), (Strings{
                                    "Adr. ID-No.  Media                   Man.  Gen.",
                                    "  1      several slaves answer",
                                    "1 Slaves found (primary)",
                                    "1 address where several slaves answer",
                                    "    12345678 Water                   PAD    1",
                                    "    87654321 Water                   PAD    1",
                                    "2 Slaves found (secondary)",
                                }));
  const SlaveTable &t = s.app.slaves;
  ASSERT_EQ(t.primaryVariable.count(), 1u);
  EXPECT_TRUE(t.primaryVariable[0].severalSlaves);
  EXPECT_EQ(t.secondaryVariable.count(), 2u);
  // Three requests to address 1, as for any garbled answer.
  const Strings sent = testing::sentTexts(s.app.line);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "REQ 1"), 3);
  EXPECT_EQ(s.app.readFile("Slaves.dat"),
            "Primary:   1 Slaves\r\n1\r\n\r\nSecondary:   2 Slaves\r\n12345678\r\n87654321\r\n");

  const Strings page = dataRequest(s, "SEL52 87654321,FFFF,FF,FF");
  // The address still answers garbled; both meters are read by selection.
  EXPECT_EQ(page,
            (Strings{"PAdr Id.-No  Media                   Counter1", "", "", "  1 RSP_UD Error",
                     "", "  1 12345678 Water                     12345678 l",
                     "  1 87654321 Water                     12345678 l"}));
}

TEST(SlavesFile, ListsTheVariableStructureSlavesOnly) {
  SlaveTable t;
  t.primaryVariable.add({1, 2400, true});
  t.primaryVariable.add({17, 2400, false});
  t.primaryFixed.add({5, 2400, false});
  SecondarySlave e;
  e.idNumber = {0x12, 0x34, 0x56, 0x78};
  t.secondaryVariable.add(e);
  e.idNumber = {0xAB, 0x00, 0x00, 0x01};
  t.secondaryFixed.add(e);
  EXPECT_EQ(slavesFileText(t), "Primary:   2 Slaves\r\n1\r\n17\r\n\r\nSecondary:   1 Slaves\r\n"
                               "12345678\r\n");
}

TEST(SlavesFile, ReplacesAnEarlierReportAndNamesTheReasonOfAFailure) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("mbus-slaves-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "Slaves.dat").string();
  SlaveTable t;
  ASSERT_FALSE(writeSlavesFile(t, path));
  t.primaryVariable.add({9, 2400, false});
  ASSERT_FALSE(writeSlavesFile(t, path));
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "Primary:   1 Slaves\r\n9\r\n\r\nSecondary:   0 Slaves\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

  const auto failure = writeSlavesFile(t, (dir / "missing" / "Slaves.dat").string());
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, "No such file or directory");
  std::filesystem::remove_all(dir);
}

// A run killed between writing and renaming leaves its temporary file; the
// next report removes those of its own pattern and nothing else.
TEST(SlavesFile, RemovesStaleTemporariesOfItsOwnPatternOnly) {
  namespace fs = std::filesystem;
  const auto dir = fs::temp_directory_path() / ("mbus-stale-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::vector<std::string> stale = {"Slaves.dat.tmp-a1B2c3", "Slaves.dat.tmp-XXXXXX"};
  const std::vector<std::string> kept = {"Slaves.dat.tmp-abc", "Slaves.dat.tmp-abcdef.bak",
                                         "Other.dat.tmp-abcdef", "Slaves.dat.tmp-ab-def"};
  for (const auto &name : stale)
    std::ofstream(dir / name) << "Primary:";
  for (const auto &name : kept)
    std::ofstream(dir / name) << "mine";
  fs::create_directory(dir / "Slaves.dat.tmp-dir123");
  SlaveTable t;
  ASSERT_FALSE(writeSlavesFile(t, (dir / "Slaves.dat").string()));
  std::vector<std::string> left;
  for (const auto &e : fs::directory_iterator(dir))
    left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = kept;
  expected.push_back("Slaves.dat");
  expected.push_back("Slaves.dat.tmp-dir123");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  fs::remove_all(dir);
}

} // namespace
} // namespace mbus
