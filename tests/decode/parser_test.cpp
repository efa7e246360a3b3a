// The record walk and the readout lines through the module's interface:
// walk outputs that the printed readout does not show, termination on any
// bytes, colours, hooks and log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/config.h"
#include "common/hex.h"
#include "common/telegram.h"
#include "common/text_output.h"
#include "decode/readout.h"
#include "decode/record_parser.h"
#include "support/telegrams.h"

namespace mbus {
namespace {

using testing::variableAnswer;

struct Walked {
  std::vector<DataRecord> records;
  RecordWalk walk;
};

// Collects the records until a call sets endOfData. That last call yields no record, so r is
// stored only after the check. The limit of 300 calls keeps a walk that never ends from hanging
// the test: it would come back with 300 records and endOfData still false. The walk state is
// returned too, because position, the flags and the manufacturer data live there and not in a
// record.
Walked walkAll(const Telegram &t) {
  Walked w;
  Config config;
  DataRecord r;
  for (int calls = 0; calls < 300; ++calls) {
    decodeNextRecord(t, config, w.walk, r);
    if (w.walk.endOfData)
      break;
    w.records.push_back(r);
  }
  return w;
}

TEST(RecordWalk, HeaderOnlyEndsOnTheFirstCall) {
  // With no records the checksum stands at position 20, where the first DIF would otherwise be.
  // The other tests count their record positions from that same 20.
  Walked w = walkAll(variableAnswer({}));
  EXPECT_TRUE(w.records.empty());
  EXPECT_EQ(w.walk.position, 21); // one past the checksum at L + 5 = 20
  EXPECT_FALSE(w.walk.overrun);
}

TEST(RecordWalk, ManufacturerDataSplitsAfter127Bytes) {
  std::vector<uint8_t> recs = {0x0F};
  for (int i = 0; i < 200; ++i)
    recs.push_back(static_cast<uint8_t>(i));
  Walked w = walkAll(variableAnswer(recs));
  EXPECT_TRUE(w.records.empty());
  EXPECT_FALSE(w.walk.moreRecordsFollow);
  // The head is the "$" and two digits for each of 127 bytes, 255 characters in all. The remaining
  // 200 - 127 = 73 bytes go to the tail without a "$" of their own, so the tail starts with byte
  // number 127, 7Fh.
  ASSERT_EQ(w.walk.manufacturerDataHead.size(), 1u + 2 * 127);
  EXPECT_EQ(w.walk.manufacturerDataHead.substr(0, 5), "$0001");
  EXPECT_EQ(w.walk.manufacturerDataTail.size(), 2u * 73);
  EXPECT_EQ(w.walk.manufacturerDataTail.substr(0, 2), "7F");
  EXPECT_EQ(w.walk.position, 20); // stays at the DIF
}

TEST(RecordWalk, MoreRecordsFollowWithHead) {
  // 1Fh differs from the 0Fh above in one bit and starts manufacturer data in the same way, but
  // also announces further records. Three bytes fit in the head, so the tail stays empty.
  Walked w = walkAll(variableAnswer({0x1F, 0x01, 0x02, 0x03}));
  EXPECT_TRUE(w.walk.moreRecordsFollow);
  EXPECT_EQ(w.walk.manufacturerDataHead, "$010203");
  EXPECT_EQ(w.walk.manufacturerDataTail, "");
}

TEST(RecordWalk, OverrunIsReportedAndTheReadoutShowsItOnce) {
  // DIF 04h asks for four data bytes and only one follows the VIF. The short record is still
  // handed out, so the walk gives one record and the overrun flag together.
  const Telegram t = variableAnswer({0x04, 0x06, 0x01});
  Walked w = walkAll(t);
  ASSERT_EQ(w.records.size(), 1u);
  EXPECT_TRUE(w.walk.overrun);
  StringOutput out;
  ReadoutHooks none;
  writeReadout(out, t, Config{}, none);
  const auto lines = out.lines();
  // Two header lines, the record's two lines, then the overrun text and the closing empty line.
  ASSERT_EQ(lines.size(), 2u + 2 + 2);
  EXPECT_EQ(lines[4], kOverrunText); // after the record's two lines
  EXPECT_EQ(lines[5], "");
}

TEST(RecordWalk, AnLvarWithoutLengthStopsTheWalkWhereverItIsRead) {
  // After one good record (04 13 ..): an LVAR in a record, in the data of a
  // manufacturer-specific VIF and VIFE, and in the data of an error VIFE.
  // FBh-FFh give no length: the walk stops at that record, once; F0h-FAh
  // give LVAR - F0h bytes and the walk goes on after them.
  const std::vector<uint8_t> good = {0x04, 0x13, 0x01, 0x00, 0x00, 0x00};
  // The value 7 marks this record. The cases above it mostly carry 01 13 05 behind their LVAR,
  // itself a well-formed record: a walk that resumed too early would read it and give a record too
  // many, or put a 5 where the 7 belongs.
  const std::vector<uint8_t> next = {0x01, 0x13, 0x07};
  struct Case {
    const char *what;
    std::vector<uint8_t> record;
    bool stops;
    uint8_t lvar; // the record's LVAR
  } cases[] = {
      {"record, FBh", {0x0D, 0x13, 0xFB, 0x01, 0x13, 0x05}, true, 0xFB},
      {"record, FFh", {0x0D, 0x13, 0xFF, 0x01, 0x13, 0x05}, true, 0xFF},
      {"manufacturer VIF, FBh", {0x0D, 0x7F, 0xFB, 0x01, 0x13, 0x05}, true, 0xFB},
      {"manufacturer VIFE, FCh", {0x0D, 0x93, 0x7F, 0xFC, 0x01, 0x13, 0x05}, true, 0xFC},
      {"error VIFE, FDh", {0x0D, 0x93, 0x15, 0xFD, 0x01, 0x13, 0x05}, true, 0xFD},
      {"record, F3h: 3 bytes skipped", {0x0D, 0x13, 0xF3, 0x01, 0x13, 0x05}, false, 0xF3},
      {"record, FAh: 10 bytes skipped",
       {0x0D, 0x13, 0xFA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       false,
       0xFA},
      {"manufacturer VIF, F2h", {0x0D, 0x7F, 0xF2, 0xAB, 0xCD}, false, 0xF2},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> recs = good;
    recs.insert(recs.end(), c.record.begin(), c.record.end());
    recs.insert(recs.end(), next.begin(), next.end());
    // Each telegram is the good record, the case's record and the marker record, so a case can be
    // judged by how many records come out: one if the walk stops, three if it goes on.
    const Telegram t = variableAnswer(recs);
    const Walked w = walkAll(t);
    EXPECT_EQ(w.walk.lengthUnknown, c.stops) << c.what;
    EXPECT_FALSE(w.walk.overrun) << c.what;
    if (c.stops) {
      ASSERT_EQ(w.records.size(), 1u) << c.what;
      // The position stays on the DIF of the record that could not be measured, 20 + 6 = 26, and
      // does not move to its LVAR. The readout's undecoded data starts from there.
      EXPECT_EQ(w.walk.position, 20 + good.size()) << c.what;
      StringOutput out;
      ReadoutHooks none;
      writeReadout(out, t, Config{}, none);
      const auto lines = out.lines();
      // Two header lines, two for the good record, the error line, the undecoded data and the
      // closing empty line make seven.
      ASSERT_EQ(lines.size(), 2u + 2 + 2 + 1) << c.what;
      EXPECT_EQ(lines[4], "Error in telegram : LVAR = " + byteToHex(c.lvar) +
                              "h is reserved, the record's length is unknown!")
          << c.what;
      std::string rest = "undecoded data = $";
      // The undecoded data runs from the failing record's DIF through the marker record. The loop
      // counts only the bytes of these two records, so the checksum and the stop byte must not
      // appear in the line.
      for (size_t i = 0; i < c.record.size() + next.size(); ++i)
        rest += byteToHex(t.at(static_cast<int>(20 + good.size() + i)));
      EXPECT_EQ(lines[5], rest) << c.what;
    } else {
      ASSERT_EQ(w.records.size(), 3u) << c.what;
      EXPECT_EQ(w.records[2].valueText.view(), "7") << c.what;
    }
  }
}

TEST(RecordWalk, PlainTextLengthByte255DoesNotWrapTheChainCount) {
  // With an 8-bit count, n + 2 = 257 would wrap to 1 and the text would be
  // read again as records.
  std::vector<uint8_t> recs = {0x01, 0x7C, 0xFF};
  for (int i = 0; i < 40; ++i)
    recs.push_back(0x41);
  // The text claims 255 bytes and only 40 are there, so the walk must both give the one record and
  // report the overrun.
  Walked w = walkAll(variableAnswer(recs));
  ASSERT_EQ(w.records.size(), 1u);
  EXPECT_EQ(w.records[0].unitText.size(), 255u); // " " and the text, cut at 255
  EXPECT_TRUE(w.walk.overrun);
}

TEST(RecordWalk, AnyBytesEndTheWalkAndEveryCallAdvances) {
  // A fixed seed makes the rounds the same on every run, so the round number in a failure message
  // is enough to repeat it.
  std::mt19937 rng(1234);
  Config config;
  for (int round = 0; round < 5000; ++round) {
    Telegram t;
    // Lengths run from 0 to 261, the longest telegram, so headers that are cut short are covered
    // as well.
    const int n = static_cast<int>(rng() % 262);
    // At least a quarter of the bytes are 2Fh, the idle filler, so that runs of fillers between
    // records occur often.
    for (int i = 0; i < n; ++i)
      t.append(static_cast<uint8_t>(rng() % 4 == 0 ? 0x2F : rng()));
    // Half of the rounds get CI 72h, the variable data structure. Random bytes alone would seldom
    // have it, and the record walk would hardly be exercised.
    if (rng() % 2)
      t.put(7, 0x72);
    RecordWalk walk;
    DataRecord r;
    int calls = 0;
    for (;;) {
      const int before = walk.position;
      decodeNextRecord(t, config, walk, r);
      ++calls;
      if (walk.endOfData)
        break;
      // A record takes at least a DIF and a VIF, so each call that yields one must move on by two
      // or more. In 261 bytes that allows at most 130 such calls, which is the limit below. The
      // call that ends the data is let off both checks.
      ASSERT_GE(walk.position, before + 2) << "round " << round;
      ASSERT_LE(calls, 130) << "round " << round;
    }
  }
}

// Records the colour in force for every character written.
class ColourOutput : public TextOutput {
public:
  // A run begins only when text is written in a colour other than the last run's. Setting a colour
  // without writing leaves no trace, and line ends go to the member all alone.
  std::vector<std::pair<uint8_t, std::string>> runs;
  std::string all;
  void write(std::string_view text) override {
    if (runs.empty() || runs.back().first != colour_)
      runs.emplace_back(colour_, "");
    runs.back().second += text;
    all += text;
  }
  void lineEnd() override { all += '\n'; }
  int column() const override { return 1; }
  void gotoColumn(int) override {}
  void setTextColor(uint8_t c) override { colour_ = c; }
  int width() const override { return 0; }

private:
  // Neither colour the test expects. Text written before the first setTextColor would form a run
  // of its own and upset the count of two.
  uint8_t colour_ = 7;
};

TEST(RecordLines, CounterInRedRestInBlackAndAllTexts) {
  DataRecord r;
  r.functionText = "instant.";
  r.quantityText = "energy";
  r.valueText = "12345";
  r.unitText = " kWh";
  // A tariff of 15 together with allTariffs separates the two outputs: the screen line replaces
  // the number with "all Tariffs", while the log line prints the 15.
  r.tariff = 15;
  r.allTariffs = true;
  r.storageNumber = 3;
  ColourOutput out;
  writeRecordLines(out, 11, r);
  // Both lines after the counter are one run, as the colour stays at 0 across the line end.
  ASSERT_EQ(out.runs.size(), 2u);
  EXPECT_EQ(out.runs[0], (std::pair<uint8_t, std::string>{4, " 11: "}));
  EXPECT_EQ(out.runs[1].first, 0);
  EXPECT_EQ(out.all, " 11: instant. Unit   0  all Tariffs Storage-No.   3\n"
                     "     energy = 12345 kWh\n");
  // The log shows the numbers, never the "all" texts.
  const auto log = recordLogLines(11, r);
  EXPECT_EQ(log[0], " 11: Unit  0 instant. Storage-No.  3 Tariff 15");
  EXPECT_EQ(log[1], "     energy = 12345 kWh");
}

// Writes where each hook was called into the readout's own text.
class MarkingHooks : public ReadoutHooks {
public:
  explicit MarkingHooks(bool logs) : logs_(logs) {}
  std::vector<std::string> logLines;
  void pageBreak(TextOutput &out) override {
    out.write("<page>");
    out.lineEnd();
  }
  // The mark goes to the screen and to logLines whatever logs_ says. In logLines it therefore
  // shows its place among the lines passed to log, and with logs_ false it is all that is left
  // there.
  void afterRecord(int counter, const DataRecord &r, TextOutput &out) override {
    out.write("<after " + std::to_string(counter) + " " + r.quantityText.str() + ">");
    out.lineEnd();
    logLines.push_back("<after " + std::to_string(counter) + ">");
  }
  bool logsLines() const override { return logs_; }
  void log(std::initializer_list<std::string_view> lines) override {
    for (std::string_view l : lines)
      logLines.emplace_back(l);
  }

private:
  bool logs_;
};

TEST(Readout, HooksPagingAndLogLinesInOrder) {
  std::vector<uint8_t> recs;
  for (int i = 0; i < 11; ++i) {
    recs.push_back(0x01);
    recs.push_back(0x13);
    recs.push_back(static_cast<uint8_t>(i));
  }
  // The twelfth record is a digital input, and 1Fh then starts one byte of manufacturer data with
  // more records announced. This brings out each of the three closing lines.
  recs.insert(recs.end(), {0x01, 0xFD, 0x1B, 0x03, 0x1F, 0xAB});
  const Telegram t = variableAnswer(recs);
  MarkingHooks hooks(true);
  StringOutput out;
  writeReadout(out, t, Config{}, hooks);
  const auto lines = out.lines();
  ASSERT_EQ(lines.size(), 2u + 12 * 3 + 1 + 3); // the page mark, then three closing lines
  EXPECT_EQ(lines[0].substr(0, 12), "ID: 12345678");
  EXPECT_EQ(lines[2], "  1: instant. Unit   0  Tariff   0  Storage-No.   0");
  EXPECT_EQ(lines[4], "<after 1 volume>");
  EXPECT_EQ(lines[2 + 10 * 3], "<page>"); // before the 11th record, once
  EXPECT_EQ(lines[2 + 10 * 3 + 1].substr(0, 5), " 11: ");
  EXPECT_EQ(lines[2 + 12 * 3], "<after 12 digital input>");
  EXPECT_EQ(lines[2 + 12 * 3 + 1], "man.specific data = $AB");
  EXPECT_EQ(lines[2 + 12 * 3 + 2], kMoreRecordsText);
  EXPECT_EQ(lines.back(), "");

  // The log: the header lines, each record's two lines before its hook, the
  // manufacturer-data line and two empty lines.
  const auto &log = hooks.logLines;
  // The page mark is absent from this count, because pageBreak writes to the screen only.
  ASSERT_EQ(log.size(), 6u + 12 * 3 + 1 + 2);
  EXPECT_EQ(log[1], "    ID : 12345678");
  EXPECT_EQ(log[6], "  1: Unit  0 instant. Storage-No.  0 Tariff  0");
  EXPECT_EQ(log[8], "<after 1>");
  EXPECT_EQ(log[6 + 12 * 3], "man.specific data = $AB");
  EXPECT_EQ(log[log.size() - 2], "");
  EXPECT_EQ(log.back(), "");

  // Data Request's listing: the same records, no closing lines; no log
  // without logsLines.
  MarkingHooks quiet(false);
  StringOutput listing;
  writeReadout(listing, t, Config{}, quiet, ReadoutStyle::listing);
  const auto listed = listing.lines();
  // Only the more-records text and the empty line are dropped. The manufacturer data at index 39
  // belongs to the listing too, so 40 of the 42 lines remain and must be the same.
  ASSERT_EQ(listed.size(), lines.size() - 2);
  EXPECT_TRUE(std::equal(listed.begin(), listed.end(), lines.begin()));
  EXPECT_EQ(quiet.logLines.size(), 12u); // the afterRecord marks alone
}

TEST(Readout, FixedStructureCountersOnTheScreenOnly) {
  Telegram f;
  // The counters are BCD with the least significant byte first: 34 12 00 00 reads 00001234 and 00
  // 01 00 00 reads 00000100. Unit code 05h gives kWh, and 3Eh gives the second counter the first
  // one's unit, marked as historic.
  const uint8_t fixed[] = {0x68, 0x13, 0x13, 0x68, 0x08, 0x05, 0x73, 0x78, 0x56, 0x34, 0x12, 0x01,
                           0x00, 0x05, 0x3E, 0x34, 0x12, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
  for (uint8_t b : fixed)
    f.append(b);
  MarkingHooks hooks(true);
  StringOutput screen, listing;
  writeReadout(screen, f, Config{}, hooks);
  ASSERT_EQ(screen.lines().size(), 4u);
  EXPECT_EQ(screen.lines()[2], "No 1=      1234.00 kWh      No 2=      100.00 kWh Hist");
  ASSERT_EQ(hooks.logLines.size(), 6u + 2 + 2);
  EXPECT_EQ(hooks.logLines[6], "No 1   :      1234.00 kWh");
  // The log is checked before this second readout, since the same hooks object would collect its
  // lines as well. The listing has the two header lines and no counters.
  writeReadout(listing, f, Config{}, hooks, ReadoutStyle::listing);
  EXPECT_EQ(listing.lines().size(), 2u);
}

TEST(Readout, HeaderAndFixedCounterLogLines) {
  const Telegram t = variableAnswer({});
  const auto h = headerLogLines(t);
  EXPECT_EQ(h[0], " State : 00");
  EXPECT_EQ(h[1], "    ID : 12345678");
  EXPECT_EQ(h[2], "   Man : KAM ");
  EXPECT_EQ(h[3], "   Gen : 1");
  EXPECT_EQ(h[4], "    TC : 42");
  EXPECT_EQ(h[5], "Medium : Heat(out)");

  Telegram f;
  const uint8_t fixed[] = {0x68, 0x13, 0x13, 0x68, 0x08, 0x05, 0x73, 0x78, 0x56, 0x34, 0x12, 0x01,
                           0x00, 0x05, 0x3E, 0x34, 0x12, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
  for (uint8_t b : fixed)
    f.append(b);
  const auto c = fixedCounterLogLines(f);
  EXPECT_EQ(c[0], "No 1   :      1234.00 kWh");
  EXPECT_EQ(c[1], "No 2   :      100.00 kWh Hist");
  StringOutput out;
  writeFixedCounterLines(out, f);
  // On the screen both counters share one line with an empty line after it, while the log gives
  // each a line of its own.
  EXPECT_EQ(out.text(), "No 1=      1234.00 kWh      No 2=      100.00 kWh Hist\n\n");
}

} // namespace
} // namespace mbus
