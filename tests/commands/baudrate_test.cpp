// The Baudrate entry: its three menus, the baud-rate-change frames and the
// master's own rate, on the in-process bus.
#include "commands/baudrate_command.h"

#include <gtest/gtest.h>

#include "commands/command_helpers.h"
#include "commands/readout_command.h"

namespace mbus {
namespace {

using testing::AppFixture;
using testing::hexText;
using Rows = std::vector<std::string>;

const std::string kSlave1 = "[slave]\nprimary = 1\ndata = 78 56 34 12 AD 10 01 04 01 00 00 00\n";

constexpr int64_t kSecond = 1'000'000;

// Keys for after an exchange: typed ahead they would be read (and dropped)
// by the wait for the answer, as on the PC.
void escapesLater(AppFixture &app, int n) {
  for (int i = 1; i <= n; ++i)
    app.keys.add(key::Esc, app.clock.nowMicros() + (10 + i) * kSecond);
}

TEST(BaudrateItems, RatesAndCiFields) {
  for (int item = 1; item <= 8; ++item) {
    EXPECT_EQ(baudOfItem(item), 300u << (item - 1)) << item;
    EXPECT_EQ(baudChangeCiField(item), 0xB7 + item) << item;
  }
}

TEST(BaudrateCommand, MasterAndSlavesTo9600) {
  AppFixture app(kSlave1);
  app.console().write("before");
  app.console().lineEnd();
  // "Master&Slaves"; the list opens on 2400 Bd: two down to 9600 Bd.
  app.keys.add({key::Down, key::Enter, key::Down, key::Down, key::Enter});
  escapesLater(app, 2);
  // The last moment the clock moved with the line still at 2400 Bd: the
  // change came after it.
  int64_t switched = -1, menuAgain = -1;
  app.clock.onAdvance([&](int64_t t) {
    if (app.line.settings().baud == 2400)
      switched = t;
  });
  app.headless.ui.idleHook = [&] {
    if (menuAgain < 0)
      menuAgain = app.clock.nowMicros();
    app.clock.advanceTo(app.clock.nowMicros() + 100'000);
  };
  baudrateCommand(app.session);

  // The FCB of 255 is set as after start-up: C-field 73h.
  EXPECT_EQ(testing::sentFrames(app.line), Rows{"68 03 03 68 73 FF BD 2F 16"});
  for (const auto &sent : app.line.sent())
    EXPECT_EQ(sent.settings.baud, 2400u);
  EXPECT_EQ(app.outputRows(),
            (Rows{"before", "255:SND_UD (CI=$BD)              TimeOut [1 trie(s)]"}));
  EXPECT_EQ(app.config.Baudrate, 9600);
  EXPECT_EQ(app.line.settings().baud, 9600u);
  // The master changes after the try and then gives the slaves 200 ms
  // before the menu takes keys again.
  const int64_t frameEnd = app.line.sent().back().endMicros;
  ASSERT_GT(switched, frameEnd);
  EXPECT_GE(menuAgain - switched, 199'000); // 20 waits of 11921 timer ticks
  EXPECT_LE(menuAgain - switched, 215'000);
  EXPECT_EQ(app.state.triesInForce, 3);

  // The slave heard the broadcast and answers at 9600 Bd.
  app.headless.ui.idleHook = nullptr;
  app.keys.type("1\r");
  readoutCommand(app.session);
  EXPECT_EQ(app.outputRow(3).substr(0, 40), "  1:REQ_UD2                      RSP_UD ");
  EXPECT_EQ(app.line.sent().back().settings.baud, 9600u);
}

TEST(BaudrateCommand, ControlFrameWithFcbClear) {
  AppFixture app;
  app.state.fcb.fcbSend[255] = 0;
  app.keys.add({key::Down, key::Enter, key::Down, key::Down, key::Enter});
  escapesLater(app, 2);
  baudrateCommand(app.session);
  EXPECT_EQ(testing::sentFrames(app.line), Rows{"68 03 03 68 53 FF BD 0F 16"});
}

TEST(BaudrateCommand, MasterAndOneSlaveTo4800) {
  AppFixture app(kSlave1);
  app.keys.add({key::Down, key::Down, key::Enter, key::Down, key::Enter});
  escapesLater(app, 2);
  baudrateCommand(app.session);
  EXPECT_EQ(testing::sentFrames(app.line), Rows{"68 03 03 68 73 FE BC 2D 16"});
  EXPECT_EQ(app.outputRows(), (Rows{"254:SND_UD (CI=$BC)              E5"}));
  EXPECT_EQ(app.config.Baudrate, 4800);
  EXPECT_EQ(app.state.triesInForce, 3);
}

TEST(BaudrateCommand, MasterOnlyRewritesTheLineEvenAtTheSameRate) {
  AppFixture app;
  const size_t settingsBefore = app.line.settingsHistory().size();
  const int64_t start = app.clock.nowMicros();
  // "Master": 2400 Bd (the rate in force), then 9600 Bd.
  app.keys.add({key::Enter, key::Enter, key::Down, key::Down, key::Enter, key::Esc, key::Esc});
  baudrateCommand(app.session);
  EXPECT_EQ(app.outputRows(), (Rows{"Baudrate Master -> 2400 Bd", "Baudrate Master -> 9600 Bd"}));
  ASSERT_EQ(app.line.settingsHistory().size(), settingsBefore + 2);
  EXPECT_EQ(app.line.settingsHistory()[settingsBefore].baud, 2400u);
  EXPECT_EQ(app.line.settingsHistory().back().baud, 9600u);
  EXPECT_TRUE(app.line.sent().empty());
  EXPECT_EQ(app.clock.nowMicros(), start); // no settling pause
  // Each list keeps its own highlighted item.
  EXPECT_EQ(app.session.menus.baudMaster.current, 6);
  EXPECT_EQ(app.session.menus.baudSlaves.current, 4);
}

TEST(BaudrateCommand, MenuColumnIsRestoredAndCleared) {
  AppFixture app;
  Screen &screen = app.screen();
  for (int y = 1; y <= 25; ++y)
    writeTextAt(screen, 1, y, 0x70, std::string(20, 'm'));
  // Into "Master", out of its list; the target menu waits for its Esc.
  app.keys.add({key::Enter, key::Esc});
  app.keys.add(key::Esc, 10 * kSecond);
  std::vector<std::string> columnAtSecondWait;
  app.headless.ui.idleHook = [&] {
    if (columnAtSecondWait.empty())
      for (int y = 1; y <= 25; ++y)
        columnAtSecondWait.push_back(cellText(screen, 1, y, 20));
    app.clock.advanceTo(app.clock.nowMicros() + 100'000);
  };
  baudrateCommand(app.session);

  ASSERT_EQ(columnAtSecondWait.size(), 25u);
  // The rate list was taken away with rows 16 to 25; the target menu stands
  // on rows 12 to 16 again.
  for (int y = 17; y <= 25; ++y)
    EXPECT_EQ(columnAtSecondWait[y - 1], std::string(20, ' ')) << y;
  EXPECT_EQ(columnAtSecondWait[10], std::string(20, 'm'));
  // At the end: rows 1 to 11 as they were, 12 to 25 cleared.
  for (int y = 1; y <= 25; ++y)
    EXPECT_EQ(cellText(screen, 1, y, 20), std::string(20, y <= 11 ? 'm' : ' ')) << y;
  EXPECT_EQ(app.console().windowLeft(), 22);
  EXPECT_EQ(app.console().windowTop(), 3);
}

} // namespace
} // namespace mbus
