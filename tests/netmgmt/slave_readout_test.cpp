// The readout of one slave on the in-process bus and the virtual clock: the
// resets and their order, the telegram chain that DIF 1Fh asks for, its
// limit and its break, several slaves behind one selection, and what the
// text and the JSON make of each.
#include "netmgmt/slave_readout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/hex.h"
#include "netmgmt/net_fixture.h"
#include "support/app_fixture.h"

namespace mbus {
namespace {

using testing::AppFixture;
using Strings = std::vector<std::string>;

// Slave 7 answers in two telegrams, slave 8 ends every answer with 1Fh,
// slave 9 never sends its second telegram; 1 and 2 share the digits 1234.
const std::string kBus =
    testing::variableSlave(7, "66778899", "04 06 E8 03 00 00 1F",
                           "data2 = 99 88 77 66 40 24 01 07 00 00 00 00 "
                           "44 06 84 03 00 00 42 6C FF 2C\n") +
    testing::variableSlave(8, "88888888", "04 06 01 00 00 00 1F", "endless = yes\n") +
    testing::variableSlave(9, "99999999", "04 06 01 00 00 00 1F",
                           "data2 = 99 99 99 99 40 24 01 07 00 00 00 00 "
                           "04 06 02 00 00 00\ncut = 2\n") +
    testing::variableSlave(1, "12340001", "04 06 01 00 00 00") +
    testing::variableSlave(2, "12340002", "04 06 02 00 00 00");

ReadoutTarget primary(uint8_t a) { return {false, a, {}}; }

ReadoutTarget secondary(std::array<uint8_t, 4> id) {
  ReadoutTarget t{true, 0, {}};
  t.pattern.idNumber = id;
  t.pattern.manufacturer = {0xFF, 0xFF};
  t.pattern.version = 0xFF;
  t.pattern.medium = 0xFF;
  return t;
}

struct Readouts : ::testing::Test {
  Readouts() : app(kBus) { app.config.Protokoll = false; }
  Strings frames() {
    Strings t = testing::sentTexts(app.line);
    app.line.clearSent();
    return t;
  }
  SlaveReadout read(const ReadoutTarget &target, const ReadoutOptions &options = {}) {
    SlaveReadout r;
    readSlave(app.link, target, options, r);
    return r;
  }
  std::string json(const SlaveReadout &r) { return readoutJson(jsonReadoutOf(r, "x"), app.config); }
  // The readout's lines as mbus-read prints them.
  std::vector<std::string> text(const SlaveReadout &r) {
    StringOutput out;
    ReadoutHooks hooks;
    writeSlaveReadout(out, r, app.config, hooks);
    return out.lines();
  }
  AppFixture app;
};

TEST_F(Readouts, ResetsComeInTheirOrderBeforeTheChain) {
  ReadoutOptions none;
  none.linkReset = LinkReset::none;
  ReadoutOptions app50;
  app50.sendFirst = {applicationReset()};
  const struct {
    const char *name;
    ReadoutTarget target;
    ReadoutOptions options;
    Strings frames;
  } rows[] = {
      {"primary", primary(1), {}, {"NKE 1", "REQ 1"}},
      {"primary without reset", primary(1), none, {"REQ 1"}},
      {"application reset", primary(1), app50, {"NKE 1", "SND 1 CI 50", "REQ 1"}},
      // SND_NKE to 253 deselects: the selection is made again after it.
      {"secondary",
       secondary({0x12, 0x34, 0x00, 0x01}),
       {},
       {"SEL52 12340001,FFFF,FF,FF", "NKE 253", "SEL52 12340001,FFFF,FF,FF", "REQ 253"}},
      {"secondary without reset",
       secondary({0x12, 0x34, 0x00, 0x01}),
       none,
       {"SEL52 12340001,FFFF,FF,FF", "REQ 253"}},
      {"secondary with application reset",
       secondary({0x12, 0x34, 0x00, 0x01}),
       app50,
       {"SEL52 12340001,FFFF,FF,FF", "NKE 253", "SEL52 12340001,FFFF,FF,FF", "SND 253 CI 50",
        "REQ 253"}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    frames();
    const SlaveReadout r = read(row.target, row.options);
    EXPECT_EQ(frames(), row.frames);
    EXPECT_EQ(r.end, ChainEnd::whole);
    ASSERT_EQ(r.answers.size(), 1u);
    EXPECT_TRUE(cleanReadout(jsonReadoutOf(r, "x"), app.config)) << json(r);
  }
  // The subcode follows the CI-field: 68 04 04 68 C A 50 SS CS 16.
  app50.sendFirst = {applicationReset(0x10)};
  frames();
  (void)read(primary(1), app50);
  const auto sent = testing::sentFrames(app.line.sentValues());
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].size(), 10u);
  EXPECT_EQ(sent[1][6], 0x50);
  EXPECT_EQ(sent[1][7], 0x10);
}

TEST_F(Readouts, TwoReadingsInARowBothGetTheWholeChainWithNewAccessNumbers) {
  int lastAccess = -1;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    app.state.fcb = FcbTables{}; // each run a master of its own, as two processes are
    frames();
    const SlaveReadout r = read(primary(7));
    // REQ_UD2 with FCB 1 after the reset, then with FCB toggled.
    const auto sent = testing::sentFrames(app.line.sentValues());
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1], (std::vector<uint8_t>{0x10, 0x7B, 0x07, 0x82, 0x16}));
    EXPECT_EQ(sent[2], (std::vector<uint8_t>{0x10, 0x5B, 0x07, 0x62, 0x16}));
    EXPECT_EQ(r.end, ChainEnd::whole);
    ASSERT_EQ(r.answers.size(), 2u);
    EXPECT_GT(r.answers[0].rx.at(16), lastAccess);
    EXPECT_GT(r.answers[1].rx.at(16), r.answers[0].rx.at(16));
    lastAccess = r.answers[1].rx.at(16);
    const std::string j = json(r);
    EXPECT_NE(j.find("\"telegrams\":2,"), std::string::npos) << j;
    EXPECT_NE(j.find("{\"telegram\":2,\"storageNumber\":1,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"moreRecordsFollow\":false"), std::string::npos) << j;
    EXPECT_TRUE(cleanReadout(jsonReadoutOf(r, "x"), app.config));
  }
  // Without the reset, a new master's first REQ_UD2 may carry the FCB that
  // the meter saw last, and the meter repeats its last answer.
  ReadoutOptions none;
  none.linkReset = LinkReset::none;
  const uint8_t first = read(primary(1)).answers.at(0).rx.at(16);
  app.state.fcb = FcbTables{};
  EXPECT_EQ(read(primary(1), none).answers.at(0).rx.at(16), first);
  app.state.fcb = FcbTables{};
  EXPECT_GT(read(primary(1)).answers.at(0).rx.at(16), first);
}

TEST_F(Readouts, AnEndlessChainStopsAtTheLimitAndACutChainAtTheMissingTelegram) {
  ReadoutOptions three;
  three.maxTelegrams = 3;
  const SlaveReadout endless = read(primary(8), three);
  EXPECT_EQ(endless.end, ChainEnd::limit);
  EXPECT_EQ(endless.answers.size(), 3u);
  std::string j = json(endless);
  EXPECT_NE(j.find("\"telegrams\":3,"), std::string::npos) << j;
  EXPECT_NE(j.find("{\"type\":\"chain\",\"text\":\"stopped after 3 telegrams (MaxTelegrams); "
                   "more records follow\"}"),
            std::string::npos)
      << j;
  EXPECT_FALSE(cleanReadout(jsonReadoutOf(endless, "x"), app.config));
  EXPECT_EQ(text(endless).back(), "Stopped after 3 telegrams (MaxTelegrams); more records follow");

  const SlaveReadout cut = read(primary(9));
  EXPECT_EQ(cut.end, ChainEnd::broken);
  ASSERT_EQ(cut.answers.size(), 2u);
  EXPECT_EQ(cut.answers[1].kind, AnswerKind::TimeOut);
  j = json(cut);
  EXPECT_NE(j.find("\"kind\":\"RSP_UD\""), std::string::npos) << j;
  EXPECT_NE(j.find("\"telegrams\":1,"), std::string::npos) << j;
  EXPECT_NE(j.find("{\"type\":\"chain\",\"text\":\"telegram 2 of the chain did not come: "
                   "TimeOut [3 trie(s)]\"}"),
            std::string::npos)
      << j;
  EXPECT_FALSE(cleanReadout(jsonReadoutOf(cut, "x"), app.config));
}

TEST_F(Readouts, SeveralSlavesBehindOneSelectionSaySo) {
  const SlaveReadout r = read(secondary({0x12, 0x34, 0xFF, 0xFF}));
  EXPECT_TRUE(r.severalAnswer);
  const std::string j = json(r);
  EXPECT_NE(j.find("{\"type\":\"selection\",\"text\":\"several slaves answer\"}"),
            std::string::npos)
      << j;
  EXPECT_EQ(j.find("\"id\":"), std::string::npos) << j;
  EXPECT_FALSE(cleanReadout(jsonReadoutOf(r, "x"), app.config));
  EXPECT_EQ(text(r).back(), "several slaves answer");

  // A whole address that one slave has is no collision, a pattern nobody
  // matches is a time-out of the selection.
  EXPECT_FALSE(read(secondary({0x12, 0x34, 0x00, 0x02})).severalAnswer);
  const SlaveReadout nobody = read(secondary({0x55, 0xFF, 0xFF, 0xFF}));
  EXPECT_FALSE(nobody.severalAnswer);
  EXPECT_EQ(nobody.end, ChainEnd::notSelected);
  EXPECT_TRUE(nobody.answers.empty());
}

// A meter that answers REQ_UD2 only: its reading may repeat the last one,
// and the SND_UD before it did not arrive; both are said.
TEST_F(Readouts, UnacknowledgedResetsAndSendsAreFindings) {
  testing::FrameWatcher only(app.bus.get(), [](const std::vector<uint8_t> &f, int64_t t,
                                               testing::LineSink &sink) {
    if (testing::frameText(f) == "REQ 30")
      testing::answer(
          sink, t,
          testing::rspUd(30, 0x72,
                         {0x30, 0, 0, 0, 0x40, 0x24, 1, 7, 0, 0, 0, 0, 0x04, 0x06, 1, 0, 0, 0}));
  });
  app.line.attach(&only);
  ReadoutOptions options;
  options.sendFirst = {{0x51, 0x01, 0x7A, 0x05}};
  const SlaveReadout r = read(primary(30), options);
  EXPECT_EQ(r.end, ChainEnd::whole);
  const std::string j = json(r);
  EXPECT_NE(
      j.find("{\"type\":\"send\",\"text\":\"SND_UD CI 51h not acknowledged: TimeOut [3 "
             "trie(s)]\"},{\"type\":\"reset\",\"text\":\"SND_NKE not acknowledged: TimeOut [3 "
             "trie(s)]\"}"),
      std::string::npos)
      << j;
  EXPECT_FALSE(cleanReadout(jsonReadoutOf(r, "x"), app.config));
  EXPECT_EQ(text(r).front(), " 30:SND_UD CI 51h  TimeOut [3 trie(s)]");
}

} // namespace
} // namespace mbus
