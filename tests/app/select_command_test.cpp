// The Select entry: its prompts, the typed fields, the sequence of
// selection variants and the result lines, on the in-process bus.
#include "app/select_command.h"
#include "netmgmt/selection.h"

#include <gtest/gtest.h>

#include "commands/command_helpers.h"

namespace mbus {
namespace {

using testing::AppFixture;
using testing::hexText;
using testing::longFrame;
using testing::Reply;
using Rows = std::vector<std::string>;

// The test clock counts in microseconds, and the key times use the same unit.
constexpr int64_t kSecond = 1'000'000;

// The selection SND_UD to 253 (FCB set, as after start-up).
std::string selection(uint8_t ci, std::vector<uint8_t> data) {
  return hexText(longFrame(0x73, 253, ci, data));
}
const std::vector<uint8_t> kEightFF(8, 0xFF);

// The prompt area (columns 1 to 20, rows 18 to 25) at the first moment the
// clock reaches each of the given times.
struct PromptAreaAt {
  // The callback keeps pointers to this object and to app, so neither may be moved or destroyed
  // while the clock can still advance.
  PromptAreaAt(AppFixture &app, std::vector<int64_t> times) : shots(times.size()) {
    app.clock.onAdvance([this, &app, times](int64_t t) {
      // The empty() test keeps the first picture: later ticks also satisfy t >= times[i] and would
      // otherwise append eight more rows each.
      for (size_t i = 0; i < times.size(); ++i)
        if (t >= times[i] && shots[i].empty())
          for (int y = 18; y <= 25; ++y)
            shots[i].push_back(cellText(app.screen(), 1, y, 20));
    });
  }
  // One entry per requested time, empty until that time is reached; the tests that assert a size
  // of 8 rely on this.
  std::vector<Rows> shots;
};

// The pattern's eight bytes as "12 34 56 78 40 24 01 07".
std::string patternHex(const SecondaryAddress &p) {
  // The pattern is held most significant byte first, as typed, whereas a 52h frame carries the
  // number and manufacturer low byte first.
  std::vector<uint8_t> bytes(p.idNumber.begin(), p.idNumber.end());
  bytes.insert(bytes.end(), {p.manufacturer[0], p.manufacturer[1], p.version, p.medium});
  return hexText(bytes);
}

std::string blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

TEST(SelectCommand, FirstUseWithEnterEverywhereTriesEveryVariant) {
  AppFixture app;
  PromptAreaAt prompt(app, {2 * kSecond});
  app.keys.type("\r\r\r\r");
  // The answer to the last question is held back until the moment of the picture, so the dialog is
  // caught waiting with all its prompts drawn.
  app.keys.add('n', 2 * kSecond);
  selectCommand(app.session);

  ASSERT_EQ(prompt.shots[0].size(), 8u);
  EXPECT_EQ(prompt.shots[0],
            (Rows{blanks(20), "<CR>:" + blanks(15), " FFFFFFFF,FFFF,FF,FF",
                  " ID-No.  : " + blanks(9), " Producer:h " + blanks(8), " Version :h " + blanks(8),
                  " Media   :h " + blanks(8), " Enhancement? (y/N) "}));
  for (int y = 18; y <= 25; ++y)
    EXPECT_EQ(cellText(app.screen(), 1, y, 20), blanks(20)) << y;

  // The 52h and 56h variants carry the full eight bytes, the 55h variant only the four of the
  // identification number.
  const std::string ci52 = selection(0x52, kEightFF), ci56 = selection(0x56, kEightFF),
                    ci55 = selection(0x55, {0xFF, 0xFF, 0xFF, 0xFF});
  // Nobody answers on the empty bus, so each variant uses up its three tries before the next one
  // starts: 3 x 3 = 9 frames.
  EXPECT_EQ(testing::sentFrames(app.line),
            (Rows{ci52, ci52, ci52, ci56, ci56, ci56, ci55, ci55, ci55}));
  // The count in brackets is the tries per variant, not the nine frames sent.
  EXPECT_EQ(app.outputRows(), (Rows{"253:Select FFFFFFFF,FFFFh,FFh,FFh   TimeOut [3 trie(s)]"}));
  // The label is padded to 36 characters, which puts the verdict in the 37th column of the output
  // area.
  EXPECT_EQ(cellText(app.screen(), 22, 3, 36), "253:Select FFFFFFFF,FFFFh,FFh,FFh   ");
  EXPECT_EQ(app.console().whereY(), 3); // after the empty line
}

TEST(SelectCommand, TypedAddressIsSelectedByTheFirstVariant) {
  AppFixture app("[slave]\nprimary = 1\ndata = 78 56 34 12 24 40 01 07 01 00 00 00\n");
  app.keys.type("12345678\r4024\r1\r7\rn");
  selectCommand(app.session);
  // The E5 to the first frame ends the sequence, so the other variants are not sent. The typed
  // 12345678 goes out as 78 56 34 12, and 4024 as 24 40.
  EXPECT_EQ(testing::sentFrames(app.line),
            (Rows{selection(0x52, {0x78, 0x56, 0x34, 0x12, 0x24, 0x40, 0x01, 0x07})}));
  EXPECT_EQ(app.outputRows(), (Rows{"253:Select 12345678,4024h,01h,07h   E5"}));
  EXPECT_TRUE(app.bus->bus().slave(0).selected());
  EXPECT_EQ(patternHex(app.select.pattern), "12 34 56 78 40 24 01 07");
}

TEST(SelectCommand, EnhancedSelectionWithFabricationNumber) {
  AppFixture app("[slave]\nprimary = 1\nfab = 00001234\ndata = 78 56 34 12 24 40 01 07 01 00 00 "
                 "00\n");
  app.config.SelMode2 = false;
  PromptAreaAt prompt(app, {2 * kSecond});
  app.keys.type("\r\r\r\ry");
  // The digits wait until 2 s so that the picture shows the fabrication number prompt still empty.
  for (const char ch : std::string("00001234\r"))
    app.keys.add(static_cast<uint8_t>(ch), 2 * kSecond);
  selectCommand(app.session);

  // This second page replaces the field prompts in the same area and shows only the identification
  // number of the pattern.
  EXPECT_EQ(prompt.shots[0],
            (Rows{"<CR>:" + blanks(15), " FFFFFFFF" + blanks(11), " Fab.-No.: " + blanks(9),
                  blanks(20), blanks(20), blanks(20), blanks(20), blanks(20)}));
  // 14 bytes of user data: the selection and DIF 0Ch, VIF 78h, 00001234.
  std::vector<uint8_t> data = kEightFF;
  // The fabrication number also travels low byte first. With eight wildcard bytes before it, it
  // alone decides which slave answers.
  data.insert(data.end(), {0x0C, 0x78, 0x34, 0x12, 0x00, 0x00});
  EXPECT_EQ(testing::sentFrames(app.line), (Rows{selection(0x52, data)}));
  EXPECT_EQ(app.outputRows(),
            (Rows{"253:Select FFFFFFFF,FFFFh,FFh,FFh", "Fab.-No:   00001234h                E5"}));
  EXPECT_EQ(hexText({app.select.fabNumber.begin(), app.select.fabNumber.end()}), "00 00 12 34");
}

TEST(SelectCommand, GarbledAnswerEndsTheSequenceWithTheReport) {
  AppFixture app;
  // One garbled answer for each of the three tries. Unlike a timeout, this outcome does not lead
  // on to the 56h and 55h variants.
  for (int i = 0; i < 3; ++i)
    app.line.answerNextFrame(Reply().bytes({0xA2}));
  app.keys.type("\r\r\r\rn");
  selectCommand(app.session);
  const std::string ci52 = selection(0x52, kEightFF);
  EXPECT_EQ(testing::sentFrames(app.line), (Rows{ci52, ci52, ci52}));
  const Rows rows = app.outputRows();
  // Guards the indexing below; the report's full length is left open, and its last row shows the
  // byte received.
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[0], "253:Select FFFFFFFF,FFFFh,FFh,FFh   Invalid");
  EXPECT_EQ(rows[1], "");
  EXPECT_EQ(rows[2], "");
  EXPECT_EQ(rows[3], "    UART-Errors                  Frame-Errors");
  EXPECT_EQ(rows.back(), "A2");
}

TEST(SelectCommand, ShortIdIsFilledWithZerosAndKeptForTheNextUse) {
  AppFixture app;
  app.config.Tries = 1;
  // Both the configured count and the one in force are lowered, so each variant sends a single
  // frame.
  app.state.triesInForce = 1;
  app.keys.type("12\r\r\r\rn");
  selectCommand(app.session);
  // Typed digits fill from the left, so 12 becomes 12000000. The last variant, 55h, sends the
  // number most significant byte first, unlike 52h.
  EXPECT_EQ(testing::sentFrames(app.line).back(), selection(0x55, {0x12, 0x00, 0x00, 0x00}));
  EXPECT_EQ(app.outputRow(1), "253:Select 12000000,FFFFh,FFh,FFh   TimeOut [1 trie(s)]");

  PromptAreaAt prompt(app, {app.clock.nowMicros() + kSecond});
  // The first run has already moved the clock, so the times are relative to now. Holding back the
  // first Enter keeps the dialog at its first prompt for the picture, where <CR> offers the
  // previous pattern.
  app.keys.add('\r', app.clock.nowMicros() + kSecond);
  app.keys.type("\r\r\rn");
  selectCommand(app.session);
  ASSERT_EQ(prompt.shots[0].size(), 8u);
  EXPECT_EQ(prompt.shots[0][2], " 12000000,FFFF,FF,FF");
  EXPECT_EQ(app.outputRow(3), "253:Select 12000000,FFFFh,FFh,FFh   TimeOut [1 trie(s)]");
}

TEST(SelectCommand, AFieldThatIsNoHexadecimalNumberIsRefusedAndCorrected) {
  // "1G" as the version: refused under its prompt, which comes again with
  // the text; a Backspace and 1 make it 11h. Nothing is sent before. A
  // third digit is not taken.
  AppFixture app("[slave]\nprimary = 1\ndata = 78 56 34 12 24 40 11 07 01 00 00 00\n");
  app.keys.type("12345678\r4024\r1G\r");
  const int64_t later = 2 * kSecond;
  for (uint16_t k : {key::Backspace, uint16_t{'1'}, uint16_t{'9'}, key::Enter, uint16_t{'7'},
                     key::Enter, uint16_t{'n'}})
    app.keys.add(k, later);
  PromptAreaAt prompt(app, {later});
  selectCommand(app.session);
  ASSERT_EQ(prompt.shots[0].size(), 8u);
  // The picture is taken before the correcting keys take effect; the message stands in the row
  // where the Media prompt appears later.
  EXPECT_EQ(prompt.shots[0][5], " Version :h 1G" + blanks(6));
  EXPECT_EQ(prompt.shots[0][6], "0-9 and A-F only" + blanks(4));
  // A single frame with version 11h shows that neither the refused 1G nor the surplus 9 reached
  // the bus.
  EXPECT_EQ(testing::sentFrames(app.line),
            (Rows{selection(0x52, {0x78, 0x56, 0x34, 0x12, 0x24, 0x40, 0x11, 0x07})}));
  EXPECT_EQ(app.outputRows(), (Rows{"253:Select 12345678,4024h,11h,07h   E5"}));
}

TEST(SelectCommand, NoVariantEnabledSendsNothing) {
  AppFixture app;
  app.config.SelMode1 = app.config.SelMode2 = app.config.SelDylfinE = false;
  // No exchange takes place in this run, and the result must still read TimeOut instead of being
  // drawn from this old error bit.
  app.state.frameErrors = 0x04; // left by an earlier exchange
  app.keys.type("\r\r\r\rn");
  selectCommand(app.session);
  EXPECT_TRUE(app.line.sent().empty());
  EXPECT_EQ(app.outputRows(), (Rows{"253:Select FFFFFFFF,FFFFh,FFh,FFh   TimeOut [3 trie(s)]"}));
}

} // namespace
} // namespace mbus
