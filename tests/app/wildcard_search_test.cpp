#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/keys.h"
#include "common/serial_device.h"
#include "netmgmt/net_fixture.h"
#include "netmgmt/wildcard_search.h"
#include "support/app_fixture.h"

namespace mbus {
namespace {

using testing::AppFixture;
using testing::FrameWatcher;
using testing::LineSink;
using testing::selections;
using testing::sentTexts;
using Strings = std::vector<std::string>;

constexpr const char *kOneRecord = "0C 13 78 56 34 12";

// The wildcard search on the in-process bus with the search's own settings:
// one try per request, the output window below the search header.
struct Search {
  explicit Search(const std::string &bus, bool m0 = true, bool m1 = false, bool m2 = false)
      : app(bus) {
    app.config.Protokoll = false;
    app.config.SelMode1 = m0;
    app.config.SelMode2 = m1;
    app.config.SelDylfinE = m2;
    app.state.triesInForce = 1;
    app.console().window(kOutLeft, 4, kOutRight, kOutBottom);
  }
  void run(uint16_t rate = 2400) { wildcardSearchAtRate(app.session, rate); }
  // Output rows below the header (screen rows 4 on).
  Strings rows() const { return app.outputRows(2); }
  AppFixture app;
};

Strings range(const std::string &head, int from, int to, const std::string &tail) {
  Strings out;
  for (int d = from; d <= to; ++d)
    out.push_back(head + std::to_string(d) + tail);
  return out;
}
Strings operator+(Strings a, const Strings &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string idOf(const SecondarySlave &e) {
  std::string t;
  for (uint8_t b : e.idNumber)
    t += byteToHex(b);
  return t;
}

TEST(WildcardSearch, OneSlaveIsFoundByItsFirstDigitAndConfirmedByItsFullAddress) {
  Search s(testing::variableSlave(1, "12345678", kOneRecord));
  s.run();
  Strings expected = {"NKE 253", "SEL52 0FFFFFFF,FFFF,FF,FF", "SEL52 1FFFFFFF,FFFF,FF,FF",
                      "REQ 253",
                      "REQ 253", // read again: one slave alone, no chance-valid AND
                      "NKE 255", "SEL52 12345678,4024,01,07", "NKE 255"};
  expected = expected + range("SEL52 ", 2, 9, "FFFFFFF,FFFF,FF,FF");
  EXPECT_EQ(sentTexts(s.app.line), expected);

  // The confirmation carries the fields least significant byte first.
  const auto frames = testing::sentFrames(s.app.line.sentValues());
  const std::vector<uint8_t> confirm(frames[6].begin() + 6, frames[6].end() - 2);
  EXPECT_EQ(confirm, (std::vector<uint8_t>{0x52, 0x78, 0x56, 0x34, 0x12, 0x24, 0x40, 0x01, 0x07}));

  ASSERT_EQ(s.app.slaves.secondaryVariable.count(), 1u);
  const SecondarySlave &e = s.app.slaves.secondaryVariable[0];
  EXPECT_EQ(idOf(e), "12345678");
  EXPECT_EQ(e.manufacturer, (std::array<uint8_t, 2>{0x40, 0x24}));
  EXPECT_EQ(e.version, 1);
  EXPECT_EQ(e.medium, 7);
  EXPECT_EQ(e.baudRate, 2400);
  EXPECT_TRUE(e.singleRecord);
  EXPECT_EQ(e.selectMode, SelectMode::LeastFirst);
  EXPECT_TRUE(s.app.slaves.secondaryFixed.empty());
  // The pattern line is gone at the end; the found slave stays.
  EXPECT_EQ(s.rows(), Strings{"    12345678 Water                   PAD    1"});
}

TEST(WildcardSearch, TwoSlavesNarrowDownDigitByDigit) {
  Search s(testing::variableSlave(1, "12345678", kOneRecord) +
           testing::variableSlave(2, "12399999", kOneRecord + std::string(" 02 FD 17 00 00")));
  s.run();
  const std::string w = ",FFFF,FF,FF";
  Strings expected = {"0FFFFFFF" + w, "1FFFFFFF" + w, "10FFFFFF" + w, "11FFFFFF" + w,
                      "12FFFFFF" + w};
  expected = expected + range("12", 0, 2, "FFFFF" + w) + Strings{"123FFFFF" + w} +
             range("123", 0, 3, "FFFF" + w) + Strings{"1234FFFF" + w, "12345678,4024,01,07"} +
             range("123", 5, 8, "FFFF" + w) + Strings{"1239FFFF" + w, "12399999,4024,01,07"} +
             range("12", 4, 9, "FFFFF" + w) + range("1", 3, 9, "FFFFFF" + w) +
             range("", 2, 9, "FFFFFFF" + w);
  EXPECT_EQ(selections(s.app.line), expected);

  // After REQ_UD2 to 253 comes the reset broadcast: for each of the three
  // collisions about 120 ms later than for the two slaves found alone.
  std::vector<int64_t> gaps;
  const auto &sent = s.app.line.sent();
  for (size_t i = 0; i + 9 < sent.size(); ++i)
    if (sent[i].value == 0x10 && (sent[i + 1].value & 0xDF) == 0x5B && sent[i + 2].value == 253 &&
        sent[i + 5].value == 0x10 && sent[i + 6].value == 0x40 && sent[i + 7].value == 255)
      gaps.push_back(sent[i + 5].endMicros - sent[i + 4].endMicros);
  ASSERT_EQ(gaps.size(), 5u);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_GT(gaps[i], std::max(gaps[3], gaps[4]) + 100'000) << i;
  const auto &v = s.app.slaves.secondaryVariable;
  ASSERT_EQ(v.count(), 2u);
  EXPECT_EQ(idOf(v[0]), "12345678");
  EXPECT_TRUE(v[0].singleRecord);
  EXPECT_EQ(idOf(v[1]), "12399999");
  EXPECT_FALSE(v[1].singleRecord);
  EXPECT_EQ(s.rows(), (Strings{"    12345678 Water                   PAD    1",
                               "    12399999 Water                   PAD    1"}));
}

// Two meters alike but for the last digit of their numbers, 8 and 9: their
// checksums differ by one, and whenever the smaller is even, the wired AND of
// their answers is the frame of 12345678 with a right checksum, which its
// confirmation also passes. Read again with the FCB toggled, both access
// numbers and checksums count on by one, and the AND is wrong.
TEST(WildcardSearch, AChanceValidWiredAndIsReadAgainAndNarrowed) {
  const std::string bus = testing::variableSlave(0, "12345678", kOneRecord) +
                          testing::variableSlave(0, "12345679", kOneRecord);
  for (const bool allModes : {false, true}) {
    SCOPED_TRACE(allModes ? "all three variants" : "CI 52h alone");
    Search s(bus, true, allModes, allModes);
    s.run();
    // The line did carry a colliding answer that passes the frame check.
    bool validAnd = false;
    for (const std::string &line : s.app.bus->trace()) {
      if (line.find(" collision") == std::string::npos)
        continue;
      std::vector<uint8_t> f;
      for (size_t at = line.find(" 68 "); at != std::string::npos && line[at + 1] != 'f'; at += 3)
        f.push_back(static_cast<uint8_t>(std::stoi(line.substr(at + 1, 2), nullptr, 16)));
      uint8_t cs = 0;
      for (size_t i = 4; i + 2 < f.size(); ++i)
        cs = static_cast<uint8_t>(cs + f[i]);
      validAnd |= f.size() > 6 && f.size() == f[1] + 6u && f[f.size() - 2] == cs;
    }
    EXPECT_TRUE(validAnd);
    const Strings sel = selections(s.app.line);
    EXPECT_NE(std::find(sel.begin(), sel.end(), "12345679,4024,01,07"), sel.end());
    const auto &v = s.app.slaves.secondaryVariable;
    ASSERT_EQ(v.count(), allModes ? 6u : 2u);
    for (size_t i = 0; i < v.count(); ++i)
      EXPECT_EQ(idOf(v[i]), i % 2 ? "12345679" : "12345678") << i;
  }
}

// The confirmation takes the address in the answer's byte order: a slave
// that answers most significant byte first (CI 76h) is confirmed and
// recorded in both byte orders of the selection.
TEST(WildcardSearch, SlaveAnsweringMostSignificantByteFirstIsConfirmedInBothVariants) {
  Search s(testing::variableSlave(1, "12345678", kOneRecord, "", 0x76), true, true);
  s.run();
  const Strings sel = selections(s.app.line);
  EXPECT_EQ(std::count(sel.begin(), sel.end(), "12345678,4024,01,07"), 2);
  const auto &v = s.app.slaves.secondaryVariable;
  ASSERT_EQ(v.count(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(idOf(v[i]), "12345678");
    EXPECT_EQ(v[i].manufacturer, (std::array<uint8_t, 2>{0x40, 0x24}));
    EXPECT_EQ(v[i].selectMode, kSelectModes[i]);
  }
  // Found with the first digit in each variant: no collision narrowed it.
  EXPECT_EQ(sel.size(), 2u * 11u);
}

TEST(WildcardSearch, EveryVariantRecordsTheSlaveOnce) {
  Search s(testing::variableSlave(1, "12345678", kOneRecord), true, true, true);
  s.run();
  const Strings texts = sentTexts(s.app.line);
  for (const char *confirm :
       {"SEL52 12345678,4024,01,07", "SEL56 12345678,4024,01,07", "SEL55 12345678"})
    EXPECT_EQ(std::count(texts.begin(), texts.end(), confirm), 1) << confirm;
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "NKE 253"), 3);
  const auto &v = s.app.slaves.secondaryVariable;
  ASSERT_EQ(v.count(), 3u);
  for (uint8_t m = 0; m < 3; ++m)
    EXPECT_EQ(v[m].selectMode, kSelectModes[m]);
}

TEST(WildcardSearch, EqualIdentificationNumbersAreSeparatedByTheManufacturer) {
  Search s(testing::variableSlave(1, "12345678", kOneRecord) +
           testing::variableSlave(2, "12345678", kOneRecord, "", 0x72, "4025"));
  s.run();
  const Strings sel = selections(s.app.line);
  // After the collision on all eight digits the byte level runs MAN1 from
  // 00h; 40h collides again and MAN2 runs from 00h, where 24h and 25h each
  // find one slave.
  auto at = [&](const std::string &t) {
    return std::find(sel.begin(), sel.end(), t) - sel.begin();
  };
  const auto full = at("12345678,FFFF,FF,FF");
  ASSERT_LT(full, static_cast<long>(sel.size()));
  EXPECT_EQ(sel[static_cast<size_t>(full) + 1], "12345678,00FF,FF,FF");
  EXPECT_EQ(at("12345678,40FF,FF,FF") - full, 0x41);
  EXPECT_EQ(sel[static_cast<size_t>(at("12345678,40FF,FF,FF")) + 1], "12345678,4000,FF,FF");
  EXPECT_EQ(sel[static_cast<size_t>(at("12345678,4024,FF,FF")) + 1], "12345678,4024,01,07");
  EXPECT_EQ(sel[static_cast<size_t>(at("12345678,4025,FF,FF")) + 1], "12345678,4025,01,07");
  EXPECT_EQ(sel.back(), "9FFFFFFF,FFFF,FF,FF");
  const auto &v = s.app.slaves.secondaryVariable;
  ASSERT_EQ(v.count(), 2u);
  EXPECT_EQ(v[0].manufacturer[1], 0x24);
  EXPECT_EQ(v[1].manufacturer[1], 0x25);
}

TEST(WildcardSearch, EqualSecondaryAddressesAreSeparatedByTheFabricationNumber) {
  // Primary addresses whose colliding answers never add up to a valid
  // frame on the simulated line (it carries the wired AND, without parity).
  Search s(testing::variableSlave(1, "12345678", kOneRecord, "fab = 00001234\n") +
           testing::variableSlave(33, "12345678", kOneRecord, "fab = 00005678\n"));
  s.run();
  const Strings sel = selections(s.app.line);
  auto has = [&](const std::string &t) {
    return std::find(sel.begin(), sel.end(), t) != sel.end();
  };
  EXPECT_TRUE(has("12345678,4024,01,07 FAB 0FFFFFFF"));
  EXPECT_TRUE(has("12345678,4024,01,07 FAB 00001FFF"));
  EXPECT_TRUE(has("12345678,4024,01,07 FAB 00005FFF"));
  const auto &v = s.app.slaves.secondaryVariable;
  ASSERT_EQ(v.count(), 2u);
  EXPECT_EQ(idOf(v[0]), "12345678");
  EXPECT_EQ(idOf(v[1]), "12345678");
  // No fabrication-number remnant stays on the pattern line.
  for (const auto &r : s.rows())
    EXPECT_EQ(r.find("0C,78"), std::string::npos) << r;
}

TEST(WildcardSearch, FixedStructureSlaveIsRecordedWithoutConfirmation) {
  Search s(testing::fixedSlave(3, "87654321"));
  s.run();
  const Strings texts = sentTexts(s.app.line);
  const auto req = std::find(texts.begin(), texts.end(), "REQ 253");
  ASSERT_NE(req, texts.end());
  EXPECT_EQ(*(req - 1), "SEL52 8FFFFFFF,FFFF,FF,FF");
  EXPECT_EQ(*(req + 1), "REQ 253");                   // read again
  EXPECT_EQ(*(req + 2), "SEL52 9FFFFFFF,FFFF,FF,FF"); // no confirmation, no reset
  ASSERT_EQ(s.app.slaves.secondaryFixed.count(), 1u);
  const SecondarySlave &e = s.app.slaves.secondaryFixed[0];
  EXPECT_EQ(idOf(e), "87654321");
  EXPECT_EQ(e.manufacturer, (std::array<uint8_t, 2>{0xFF, 0xFF}));
  EXPECT_EQ(e.version, 0xFF);
  EXPECT_EQ(e.medium, 0xFF);
  EXPECT_FALSE(e.singleRecord);
  EXPECT_TRUE(s.app.slaves.secondaryVariable.empty());
  EXPECT_EQ(s.rows(), Strings{"         87654321     Water"});
}

// A scripted slave with identification number 5xxxxxxx that acknowledges
// its selection and answers REQ_UD2 with answer (nothing: silent).
struct ScriptedSlave {
  explicit ScriptedSlave(Search &s, std::vector<uint8_t> reply)
      : watcher(nullptr,
                [this, &s](const std::vector<uint8_t> &f, int64_t t, LineSink &sink) {
                  const std::string text = testing::frameText(f);
                  if (text.rfind("SEL", 0) == 0) {
                    selected = text[6] == '5' || text[6] == 'F';
                    if (selected)
                      testing::answer(sink, t, {0xE5});
                  } else if (text == "REQ 253" && selected) {
                    ++requests;
                    testing::answer(sink, t, this->answer);
                  }
                  (void)s;
                }),
        answer(std::move(reply)) {
    s.app.line.attach(&watcher);
  }
  FrameWatcher watcher;
  std::vector<uint8_t> answer;
  bool selected = false;
  int requests = 0;
};

TEST(WildcardSearch, CleanAnswerWithoutAnAddressHeaderIsShownButNotRecorded) {
  struct Case {
    std::vector<uint8_t> reply;
    std::string row;
    int requests; // a RSP_UD is read twice, as any under a wildcard
  } cases[] = {
      {{0xE5}, "    5FFFFFFF E5", 1},
      {testing::rspUd(0, 0x78, {0x01, 0x02, 0x03}), "    5FFFFFFF Invalid CI-Field", 2},
  };
  for (const auto &c : cases) {
    Search s("");
    ScriptedSlave slave(s, c.reply);
    s.run();
    EXPECT_EQ(slave.requests, c.requests);
    EXPECT_EQ(s.rows(), Strings{c.row});
    EXPECT_TRUE(s.app.slaves.secondaryVariable.empty());
    EXPECT_TRUE(s.app.slaves.secondaryFixed.empty());
    // Counted as done: no narrowing below 5FFFFFFF.
    EXPECT_EQ(selections(s.app.line).size(), 10u);
  }
}

TEST(WildcardSearch, SelectedSlaveWithoutDataIsAskedThreeTimesAndSkipped) {
  Search s("");
  ScriptedSlave slave(s, {});
  s.run();
  EXPECT_EQ(slave.requests, 3);
  EXPECT_EQ(selections(s.app.line).size(), 10u);
  EXPECT_TRUE(s.rows().empty());
  EXPECT_TRUE(s.app.slaves.secondaryVariable.empty());
}

TEST(WildcardSearch, CollisionWithAllDigitsFixedEndsInTheIdentificationOnlyVariant) {
  Search s(testing::variableSlave(1, "12345678", kOneRecord) +
               testing::variableSlave(2, "12345678", kOneRecord, "", 0x72, "4025"),
           false, false, true);
  s.run();
  const Strings texts = sentTexts(s.app.line);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "SEL55 12345678"), 1);
  EXPECT_EQ(texts.back(), "SEL55 9FFFFFFF");
  EXPECT_TRUE(s.app.slaves.secondaryVariable.empty());
}

TEST(WildcardSearch, SpaceEndsOnlyTheVariantItInterrupts) {
  Search s(testing::variableSlave(1, "12345678", kOneRecord), true, true);
  FrameWatcher watcher(s.app.bus.get(), [&](const std::vector<uint8_t> &f, int64_t t, LineSink &) {
    if (testing::frameText(f) == "SEL52 3FFFFFFF,FFFF,FF,FF")
      s.app.keys.add(key::Space, t);
  });
  s.app.line.attach(&watcher);
  s.run();
  const Strings sel = selections(s.app.line);
  // 52h: 0 to 3 (the last one broken off); 56h: the whole variant.
  EXPECT_EQ(std::count(sel.begin(), sel.end(), "9FFFFFFF,FFFF,FF,FF"), 1);
  const auto &v = s.app.slaves.secondaryVariable;
  ASSERT_EQ(v.count(), 2u);
  EXPECT_EQ(v[0].selectMode, SelectMode::LeastFirst);
  EXPECT_EQ(v[1].selectMode, SelectMode::MostFirst);
  const Strings texts = sentTexts(s.app.line);
  const auto brk = std::find(texts.begin(), texts.end(), "SEL52 3FFFFFFF,FFFF,FF,FF");
  ASSERT_NE(brk, texts.end());
  EXPECT_EQ(*(brk + 1), "NKE 253");
  EXPECT_EQ(*(brk + 2), "SEL56 0FFFFFFF,FFFF,FF,FF");
}

TEST(WildcardSearch, FullListTakesNoMoreEntriesAndTheSearchGoesOn) {
  Search s(testing::variableSlave(1, "12345678", kOneRecord) +
           testing::variableSlave(2, "52345678", kOneRecord));
  SecondarySlave filler;
  while (s.app.slaves.secondaryVariable.add(filler)) {
  }
  s.run();
  EXPECT_EQ(s.app.slaves.secondaryVariable.count(), 500u);
  const Strings sel = selections(s.app.line);
  EXPECT_EQ(std::count(sel.begin(), sel.end(), "52345678,4024,01,07"), 1);
  EXPECT_EQ(sel.back(), "9FFFFFFF,FFFF,FF,FF");
}

// A break on the line during a selection: taken as a collision, the master
// goes to 300 Bd and back before the reset broadcast.
TEST(WildcardSearch, BreakDuringSelectionSwitchesTo300BaudAndBack) {
  Search s("");
  FrameWatcher watcher(nullptr, [&](const std::vector<uint8_t> &f, int64_t t, LineSink &sink) {
    if (testing::frameText(f) == "SEL52 4FFFFFFF,FFFF,FF,FF")
      sink.slaveByte(t + 8000, 0x00, lineerr::Break | lineerr::Framing);
  });
  s.app.line.attach(&watcher);
  s.run();
  const Strings texts = sentTexts(s.app.line);
  const auto brk = std::find(texts.begin(), texts.end(), "SEL52 4FFFFFFF,FFFF,FF,FF");
  ASSERT_NE(brk, texts.end());
  EXPECT_EQ(*(brk + 1), "NKE 255");
  EXPECT_EQ(*(brk + 2), "SEL52 40FFFFFF,FFFF,FF,FF");
  std::vector<uint32_t> rates;
  for (const auto &l : s.app.line.settingsHistory())
    if (rates.empty() || rates.back() != l.baud)
      rates.push_back(l.baud);
  EXPECT_EQ(rates, (std::vector<uint32_t>{2400, 300, 2400}));
  for (const auto &sent : s.app.line.sent())
    if (sent.value == 0x10 && sent.settings.baud != 2400)
      ADD_FAILURE() << "a frame went out at " << sent.settings.baud;
}

} // namespace
} // namespace mbus
