#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/layout.h"
#include "shell/app.h"
#include "support/app_fixture.h"
#include "ui/screen_dump.h"

namespace mbus {
namespace {

using testing::AppFixture;

// The screen after start-up, without the port: title, menus, exit image.
class AppScreen : public ::testing::Test {
protected:
  AppScreen() {
    drawTitleScreen(app.headless.ui);
    app.console().write("Error: Can't open file MBUS.INI ! Using default values for parameters.");
    app.console().lineEnd();
  }
  AppFixture app;
};

TEST_F(AppScreen, TitleAndMainMenuGeometry) {
  // Typed after the main loop has flushed the keyboard.
  int64_t t = app.clock.nowMicros();
  for (uint16_t k : {key::Esc, uint16_t('n'), key::Esc, key::Enter})
    app.keys.add(k, t += 100000);
  runMainLoop(app.session);
  const Screen &s = app.screen();
  EXPECT_NE(app.row(1).find("mbus-console"), std::string::npos);
  EXPECT_EQ(cellAttrs(s, 1, 1, 1), "71");
  // Rule: 20 horizontals, a tee in column 21, 59 horizontals.
  EXPECT_EQ(
      rowText(s, 2), std::string("────────────────────┬") + [] {
        std::string r;
        for (int i = 0; i < 59; ++i)
          r += "─";
        return r;
      }());
  EXPECT_EQ(cellText(s, 21, 20, 1), "\xB3");
  // The main menu: frame columns 2..18, rows 3..17, title at column 6 of
  // row 4, separator on row 5, items on rows 6..16, footer on row 17.
  EXPECT_EQ(cellText(s, 2, 3, 1), "\xDA");
  EXPECT_EQ(cellText(s, 18, 17, 1), "\xD9");
  EXPECT_EQ(cellText(s, 6, 4, 9), "Main-Menu");
  EXPECT_EQ(cellText(s, 2, 5, 1), "\xC3");
  EXPECT_EQ(cellText(s, 4, 6, 12), "Slave Search");
  EXPECT_EQ(cellText(s, 4, 16, 13), "Alarmprotocol");
  EXPECT_EQ(cellText(s, 6, 17, 11), "Quit: <ESC>");
  // The refused question was deleted; the accepted one stands.
  auto rows = app.outputRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "Error: Can't open file MBUS.INI ! Using default values for");
  EXPECT_EQ(rows[1], "parameters.");
  EXPECT_EQ(rows[2], "Terminate Program (Y/n) ?");
}

TEST_F(AppScreen, ClearScreenLeavesTheMenuColumnAlone) {
  for (int i = 0; i < 30; ++i) {
    app.console().write("line " + std::to_string(i));
    app.console().lineEnd();
  }
  std::vector<std::string> column;
  for (int y = 1; y <= 25; ++y)
    column.push_back(cellText(app.screen(), 1, y, 21));
  dispatchMainItem(app.session, 9);
  EXPECT_TRUE(app.outputRows().empty());
  for (int y = 1; y <= 25; ++y)
    EXPECT_EQ(cellText(app.screen(), 1, y, 21), column[static_cast<size_t>(y - 1)]) << y;
}

TEST_F(AppScreen, StatusBoxes) {
  const Screen &s = app.screen();
  statusBox(app.headless.ui, 3, 9, "<Space>: Next", "", false);
  EXPECT_EQ(cellText(s, 2, 23, 1), "\xC9");
  EXPECT_EQ(cellText(s, 18, 25, 1), "\xBC");
  EXPECT_EQ(cellText(s, 3, 24, 15), " <Space>: Next ");
  EXPECT_EQ(cellAttrs(s, 4, 24, 1), "1E");
  EXPECT_EQ(app.console().windowTop(), 4);
  EXPECT_EQ(app.console().textAttr(), 0x70);
  statusBox(app.headless.ui, 3, 4, " Search PAdr ", "  2400 Baud  ", true);
  EXPECT_EQ(cellText(s, 2, 18, 1), "\xC9");
  EXPECT_EQ(cellText(s, 18, 21, 1), "\xBC");
  EXPECT_EQ(cellText(s, 3, 19, 15), "  Search PAdr  ");
  EXPECT_EQ(cellText(s, 3, 20, 15), "   2400 Baud   ");
  EXPECT_EQ(cellAttrs(s, 4, 19, 1), "9E");
  EXPECT_EQ(cellAttrs(s, 4, 20, 1), "9E");
}

TEST(AppMenus, BaudListsOpenOnTheRateInForce) {
  for (auto [rate, item] : {std::pair{9600, 6}, std::pair{900, 3}, std::pair{300, 1}}) {
    AppMenus menus;
    defineAppMenus(menus, static_cast<uint16_t>(rate), false);
    EXPECT_EQ(menus.baudMaster.current, item) << rate;
    EXPECT_EQ(menus.baudSlaves.current, item) << rate;
    EXPECT_EQ(menus.baudOneSlave.current, item) << rate;
  }
  EXPECT_EQ(baudItemText(1), "  300 Bd");
  EXPECT_EQ(baudItemText(8), "38400 Bd");
}

TEST_F(AppScreen, BaudListsOccupyTheirPlace) {
  app.keys.add(key::Esc);
  chooseFromMenu(app.headless.ui, app.menus.baudMaster);
  const Screen &s = app.screen();
  // Columns 4 to 15, rows 16 to 25, the title on the top edge.
  EXPECT_EQ(cellText(s, 4, 16, 1), "\xDA");
  EXPECT_EQ(cellText(s, 15, 25, 1), "\xD9");
  EXPECT_NE(cellText(s, 4, 16, 12).find("Baudrates"), std::string::npos);
  EXPECT_EQ(cellText(s, 6, 20, 8), " 2400 Bd");
}

} // namespace
} // namespace mbus

namespace mbus {
namespace {

TEST_F(AppScreen, RamWriteMenusRestoreTheColumn) {
  // The main menu stands in the column, as when "RAM Write" is chosen.
  app.keys.add(key::Esc);
  chooseFromMenu(app.headless.ui, app.menus.main);
  std::vector<std::string> before;
  for (int y = 3; y <= 11; ++y)
    before.push_back(cellText(app.screen(), 1, y, 20));
  // Mode menu, then its "Structured" submenu, left with Esc twice.
  int64_t t = app.clock.nowMicros();
  for (uint16_t k : {key::Down, key::Enter, key::Esc, key::Esc})
    app.keys.add(k, t += 1000);
  dispatchMainItem(app.session, 7);
  EXPECT_EQ(app.menus.mode.current, 2);
  for (int y = 3; y <= 11; ++y)
    EXPECT_EQ(cellText(app.screen(), 1, y, 20), before[static_cast<size_t>(y - 3)]) << y;
  for (int y = 12; y <= 25; ++y)
    EXPECT_EQ(cellText(app.screen(), 1, y, 20), std::string(20, ' ')) << y;
  EXPECT_EQ(app.console().windowTop(), 3);
  EXPECT_EQ(app.console().windowLeft(), 22);
}

} // namespace
} // namespace mbus
