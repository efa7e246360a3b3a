#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/menu.h"
#include "ui_fixture.h"

namespace mbus {
namespace {

using testing::attrRun;
using testing::UiFixture;

const std::vector<std::string> kMainItems = {
    "Slave Search", "Data Request", "SND_NKE",      "REQ_UD2", "Select",       "Baudrate",
    "RAM Write",    "Show Buffer",  "Clear Screen", "REQ_UD1", "Alarmprotocol"};

ItemProvider providerOf(const std::vector<std::string> &items) {
  return [&items](int n) { return items.at(static_cast<size_t>(n - 1)); };
}

std::vector<std::string> numbered(int n) {
  std::vector<std::string> items;
  for (int i = 1; i <= n; ++i)
    items.push_back("Item " + std::to_string(i));
  return items;
}

struct MenuTest : ::testing::Test {
  UiFixture f;
  Menu menu;

  void mainMenu() {
    defineMenu(menu, providerOf(kMainItems), 11);
    menu.title = "Main-Menu";
    menu.footer = "Quit: <ESC>";
    menu.x = 2;
    menu.y = 3;
    menu.shadow = false;
    menu.titleSeparator = true;
  }
  // Screen row of the highlighted item: the row whose attributes are 07h.
  int highlightedRow(int x1, int x2) const {
    int found = 0;
    for (int y = 1; y <= 25; ++y)
      if (f.attrs(y, x1, x2) == attrRun("07", x2 - x1 + 1))
        found = found ? -1 : y;
    return found;
  }
  bool run() { return runMenu(f.ui(), menu); }
};

TEST_F(MenuTest, MainMenuGeometry) {
  mainMenu();
  f.keys.add(key::Esc);
  EXPECT_FALSE(run());
  const char *rows[] = {"┌───────────────┐", "│   Main-Menu   │", "├───────────────┤",
                        "│ Slave Search  │", "│ Data Request  │", "│ SND_NKE       │",
                        "│ REQ_UD2       │", "│ Select        │", "│ Baudrate      │",
                        "│ RAM Write     │", "│ Show Buffer   │", "│ Clear Screen  │",
                        "│ REQ_UD1       │", "│ Alarmprotocol │", "└───Quit: <ESC>─┘"};
  for (int i = 0; i < 15; ++i)
    EXPECT_EQ(f.text(3 + i, 2, 18), rows[i]) << "row " << 3 + i;
  // Nothing outside columns 2..18, rows 3..17 (no shadow).
  EXPECT_EQ(f.text(2, 1, 20), std::string(20, ' '));
  EXPECT_EQ(f.text(18, 1, 20), std::string(20, ' '));
  for (int y = 1; y <= 25; ++y) {
    ASSERT_EQ(f.attrs(y, 19, 80), attrRun("70", 62)) << y;
    ASSERT_EQ(f.attrs(y, 1, 1), "70") << y;
  }
  // The highlight bar covers the inner width of item 1.
  EXPECT_EQ(f.attrs(6, 2, 18), "70" + attrRun("07", 15) + "70");
  EXPECT_EQ(highlightedRow(3, 17), 6);
  EXPECT_EQ(f.attrs(4, 2, 18), attrRun("70", 17));
  EXPECT_EQ(menu.current, 1);
  EXPECT_EQ(f.h.screen.cursorShape, normalCursor); // hidden while running, back after
}

TEST_F(MenuTest, DownOnTheLastAndUpOnTheFirstDoNothing) {
  mainMenu();
  f.keys.add({key::Up, key::End, key::Down, key::Down, key::Esc});
  EXPECT_FALSE(run());
  EXPECT_EQ(menu.current, 11);
  EXPECT_EQ(highlightedRow(3, 17), 16);
  f.keys.add({key::Home, key::Up, key::Esc});
  run();
  EXPECT_EQ(menu.current, 1);
  EXPECT_EQ(highlightedRow(3, 17), 6);
  EXPECT_EQ(f.h.beeper.beeps, 0);
}

TEST_F(MenuTest, TypedSearchFindsSlaveSearchThenSelect) {
  mainMenu();
  menu.current = 3;
  f.keys.add('s');
  f.keys.add('e');
  f.keys.add('x'); // no item starts with "SEX": search emptied, highlight stays
  // A refused letter discards what was typed ahead; these come later.
  f.keys.add('r', f.clock.nowMicros() + 1000); // a new search from item 1
  f.keys.add(key::Esc, f.clock.nowMicros() + 2000);
  std::vector<int> highlighted;
  menu.onHighlight = [&](int n) { highlighted.push_back(n); };
  EXPECT_FALSE(run());
  EXPECT_EQ(highlighted, (std::vector<int>{3, 1, 5, 4}));
  EXPECT_EQ(menu.current, 4);
}

TEST_F(MenuTest, SearchMarkBlinksOnTheLastMatchedCharacter) {
  mainMenu();
  std::string seen;
  // The mark shows while the menu waits for the next key.
  menu.onHighlight = [](int) {};
  f.keys.add('s');
  f.keys.add('l');
  f.keys.add(key::Esc);
  // Records row `row` whenever the menu waits for a key.
  struct Peek : KeySource {
    UiFixture &f;
    int row = 6;
    std::vector<std::string> attrs, texts;
    explicit Peek(UiFixture &fx) : f(fx) {}
    bool keyPressed() override { return f.keys.keyPressed(); }
    uint16_t readKey() override {
      attrs.push_back(f.attrs(row, 3, 8));
      texts.push_back(f.text(row, 3, 10));
      return f.keys.readKey();
    }
  } peek(f);
  Ui ui(f.h.screen, f.h.console, peek, f.h.beeper);
  runMenu(ui, menu);
  ASSERT_EQ(peek.attrs.size(), 3u);
  EXPECT_EQ(peek.attrs[0], attrRun("07", 6));
  EXPECT_EQ(peek.attrs[1], "0787" + attrRun("07", 4));   // "S" matched
  EXPECT_EQ(peek.attrs[2], "070787" + attrRun("07", 3)); // "SL" matched
  // Removed again once the run ended.
  EXPECT_EQ(f.attrs(6, 3, 8), attrRun("07", 6));

  // A matched blank shows as a full block.
  defineMenu(menu, providerOf(kMainItems), 11);
  menu.x = 2;
  menu.y = 3;
  f.keys.type("slave ");
  f.keys.add(key::Esc);
  peek.attrs.clear();
  peek.texts.clear();
  peek.row = 4;
  runMenu(ui, menu);
  ASSERT_EQ(peek.texts.size(), 7u);
  EXPECT_EQ(peek.texts[6], " Slave█S");
  EXPECT_EQ(f.text(4, 3, 15), " Slave Search");
}

TEST_F(MenuTest, EscKeepsTheHighlightedItemEnterChoosesAndIsRemembered) {
  mainMenu();
  f.keys.add({key::Down, key::Down, key::Esc});
  EXPECT_FALSE(run());
  EXPECT_EQ(menu.current, 3);
  f.keys.add({key::Down, key::Enter});
  EXPECT_TRUE(run());
  EXPECT_EQ(menu.current, 4);
  EXPECT_EQ(f.ui().lastKey, key::Enter);
  f.keys.add(key::Esc);
  run();
  EXPECT_EQ(highlightedRow(3, 17), 9); // the next run starts on REQ_UD2
}

TEST_F(MenuTest, KeypadKeysWithNumLockMoveLikeTheCursorKeys) {
  mainMenu();
  f.keys.add({key::Pad2, key::Esc});
  run();
  EXPECT_EQ(menu.current, 2);
  f.keys.add({key::Pad1, key::Pad8, key::Esc});
  run();
  EXPECT_EQ(menu.current, 10);
  f.keys.add({key::Pad7, key::Pad3, key::Esc});
  run();
  EXPECT_EQ(menu.current, 11);
  f.keys.add({key::Pad9, key::Esc});
  run();
  EXPECT_EQ(menu.current, 1);
}

TEST_F(MenuTest, CentredDefaultsAndMonochromeColours) {
  defineMenu(menu, providerOf(kMainItems), 11, true);
  EXPECT_EQ(menu.normalAttr, 0x1E);
  EXPECT_EQ(menu.highlightAttr, 0x70);
  EXPECT_EQ(menu.hotAttr, 0x1F);
  EXPECT_EQ(menu.hotHighlightAttr, 0x7F);
  EXPECT_EQ(menu.frameAttr, 0x1E);
  EXPECT_EQ(menu.maxRows, 11);
  defineMenu(menu, providerOf(kMainItems), 11);
  EXPECT_EQ(menu.normalAttr, 0x70);
  EXPECT_EQ(menu.highlightAttr, 0x07);
  EXPECT_EQ(menu.hotAttr, 0x7F);
  EXPECT_EQ(menu.hotHighlightAttr, 0x0F);
  EXPECT_EQ(menu.hotPositions, std::string(48, '\x01'));
  menu.title = "Pick";
  f.keys.add(key::Esc);
  run();
  // w = 15: x = (78 - 15) div 2 + 1 = 32; r = 11: y = (25 - 2 - 11) div 2 + 1 = 7.
  // Centred: (15 + 2 - 4 - 1) / 2 = 6 from the left edge.
  EXPECT_EQ(f.text(7, 32, 48), "┌─────Pick──────┐");
  EXPECT_EQ(f.text(8, 32, 48), "│ Slave Search  │");
  EXPECT_EQ(f.text(19, 32, 48), "└───────────────┘");
  // The shadow is on by default.
  EXPECT_EQ(f.attrs(8, 49, 50), "0000");
  EXPECT_EQ(f.attrs(20, 34, 50), attrRun("00", 17));
}

TEST_F(MenuTest, TitleAndFooterAlignment) {
  std::vector<std::string> items = {"abcdefgh"};
  struct Case {
    Align title, footer;
    bool margin;
    const char *top, *bottom;
  } cases[] = {
      {Align::Left, Align::Left, true, "┌─Ti───────┐", "└─Fo───────┘"},
      {Align::Centre, Align::Centre, true, "┌────Ti────┐", "└────Fo────┘"},
      {Align::Right, Align::Right, true, "┌───────Ti─┐", "└───────Fo─┘"},
      {Align::Centre, Align::Left, false, "┌───Ti───┐", "└Fo──────┘"},
  };
  for (auto &c : cases) {
    UiFixture g;
    defineMenu(menu, providerOf(items), 1);
    menu.x = 1;
    menu.y = 1;
    menu.title = "Ti";
    menu.footer = "Fo";
    menu.titleAlign = c.title;
    menu.footerAlign = c.footer;
    menu.margin = c.margin;
    g.keys.add(key::Esc);
    runMenu(g.ui(), menu);
    int right = c.margin ? 12 : 10;
    EXPECT_EQ(g.text(1, 1, right), c.top);
    EXPECT_EQ(g.text(3, 1, right), c.bottom);
  }
}

TEST_F(MenuTest, ScrollingAndTheScrollMark) {
  auto items = numbered(30);
  defineMenu(menu, providerOf(items), 30);
  menu.x = 1;
  menu.y = 1;
  menu.shadow = false;
  EXPECT_EQ(menu.maxRows, 15);
  // Rows 2..16 show items; the frame is columns 1..11.
  f.keys.add({key::PgDn, key::Down});
  f.keys.add(key::Esc);
  std::vector<std::string> marks;
  run();
  EXPECT_EQ(menu.current, 16);
  EXPECT_EQ(menu.top, 2);
  EXPECT_EQ(f.text(2, 2, 10), " Item 2  ");
  EXPECT_EQ(f.text(16, 2, 10), " Item 16 ");
  EXPECT_EQ(highlightedRow(2, 10), 16);
  // Mark at the whole part of 16 * 15 / 31 + 1 = 8: row 1 + 8.
  std::string edge;
  for (int y = 2; y <= 16; ++y)
    edge += f.text(y, 1, 1);
  EXPECT_EQ(edge, "│││││││▒│││││││");

  // The next run starts where this one ended.
  f.keys.add({key::End});
  f.keys.add(key::Esc);
  run();
  EXPECT_EQ(menu.current, 30);
  EXPECT_EQ(menu.top, 16);
  EXPECT_EQ(f.text(16, 2, 10), " Item 30 ");
  edge.clear();
  for (int y = 2; y <= 16; ++y)
    edge += f.text(y, 1, 1);
  EXPECT_EQ(edge, "││││││││││││││▒");

  // PgUp goes to the top row (item 16); Up scrolls down by one line.
  f.keys.add({key::PgUp, key::Up, key::Esc});
  run();
  EXPECT_EQ(menu.current, 15);
  EXPECT_EQ(menu.top, 15);
  EXPECT_EQ(f.text(2, 2, 10), " Item 15 ");
  EXPECT_EQ(f.text(3, 2, 10), " Item 16 ");
  EXPECT_EQ(highlightedRow(2, 10), 2);
  f.keys.add({key::PgUp, key::Home, key::Esc});
  run();
  EXPECT_EQ(menu.current, 1);
  EXPECT_EQ(menu.top, 1);
  EXPECT_EQ(f.text(2, 1, 10), "▒ Item 1  ");
}

TEST_F(MenuTest, SearchGoesToItemsOutsideTheVisibleRows) {
  auto items = numbered(30);
  items[4] = "Alpha";
  items[19] = "Zulu";
  items[24] = "Yankee";
  items[11] = "Kilo";
  defineMenu(menu, providerOf(items), 30);
  menu.x = 1;
  menu.y = 1;
  struct Case {
    uint16_t moveFirst;
    uint8_t letter;
    int current, top, row;
  } cases[] = {
      // Below, 20 + 15 div 2 < 30: to row 7.
      {key::Home, 'z', 20, 14, 7},
      // Below near the end, 25 + 7 is not below 30: to the bottom row.
      {key::Home, 'y', 25, 11, 15},
      // Above, 5 - 15 / 2 < 1: to row 1.
      {key::End, 'a', 5, 5, 1},
      // Above, 12 - 7.5 >= 1: to row 7.
      {key::End, 'k', 12, 6, 7},
  };
  for (auto &c : cases) {
    f.keys.add({c.moveFirst, c.letter, key::Esc});
    run();
    EXPECT_EQ(menu.current, c.current) << c.letter;
    EXPECT_EQ(menu.top, c.top) << c.letter;
    EXPECT_EQ(highlightedRow(2, 10), 1 + c.row) << c.letter;
    EXPECT_EQ(f.text(1 + c.row, 2, 10), fitText(" " + items[c.current - 1], 9));
  }
}

TEST_F(MenuTest, TabCompletesTheWordSoTheSearchGoesOn) {
  std::vector<std::string> items = {"Data Request", "Date&Time"};
  defineMenu(menu, providerOf(items), 2);
  menu.x = 1;
  menu.y = 1;
  menu.beep = true;
  // "DATE" finds Date&Time; Tab makes it "DATE&", so "t" still matches.
  f.keys.type("date");
  f.keys.add({key::Tab, 't', key::Enter});
  EXPECT_TRUE(run());
  EXPECT_EQ(menu.current, 2);
  EXPECT_EQ(f.h.beeper.beeps, 0);
  // Without Tab, "DATET" matches nothing: refused with a beep.
  f.keys.type("datet");
  f.keys.add(key::Esc, f.clock.nowMicros() + 1000);
  EXPECT_FALSE(run());
  EXPECT_EQ(menu.current, 2);
  EXPECT_EQ(f.h.beeper.beeps, 1);
}

TEST_F(MenuTest, BackspaceSearchesAgainFromTheFirstItem) {
  std::vector<std::string> items = {"Data", "Date", "Dax"};
  defineMenu(menu, providerOf(items), 3);
  menu.x = 1;
  menu.y = 1;
  menu.beep = true;
  std::vector<int> highlighted;
  menu.onHighlight = [&](int n) { highlighted.push_back(n); };
  // "DAX" is item 3; Backspace leaves "DA", found again from item 1.
  // Two more empty the search text; the last Backspace has nothing to take.
  f.keys.type("dax");
  f.keys.add({key::Backspace, key::Backspace, key::Backspace, key::Backspace, key::Esc});
  run();
  EXPECT_EQ(highlighted, (std::vector<int>{1, 3, 1}));
  EXPECT_EQ(f.h.beeper.beeps, 1);
  // Any other key is refused too.
  f.keys.add({0x3B00, key::Esc});
  run();
  EXPECT_EQ(f.h.beeper.beeps, 2);
}

TEST_F(MenuTest, TabCompletionStopsBeforeTheNextWord) {
  std::vector<std::string> items = {"Slave Search"};
  defineMenu(menu, providerOf(items), 1);
  menu.x = 1;
  menu.y = 1;
  menu.margin = false;
  f.keys.add({'s', key::Tab, key::Esc});
  std::vector<std::string> marks;
  struct Peek : KeySource {
    UiFixture &f;
    std::vector<std::string> attrs;
    explicit Peek(UiFixture &fx) : f(fx) {}
    bool keyPressed() override { return f.keys.keyPressed(); }
    uint16_t readKey() override {
      attrs.push_back(f.attrs(2, 2, 9));
      return f.keys.readKey();
    }
  } peek(f);
  Ui ui(f.h.screen, f.h.console, peek, f.h.beeper);
  runMenu(ui, menu);
  ASSERT_EQ(peek.attrs.size(), 3u);
  // After Tab the search text is "SLAVE ": the mark stands on the blank.
  EXPECT_EQ(peek.attrs[2], attrRun("07", 5) + "87" + attrRun("07", 2));
}

TEST_F(MenuTest, AutoSelectDisabledItemsAndSearchColumn) {
  std::vector<std::string> items = {"1 Apple", "2 Banana", "3 Cherry"};
  defineMenu(menu, providerOf(items), 3);
  menu.x = 1;
  menu.y = 1;
  menu.searchColumn = 3;
  menu.autoSelect = true;
  menu.isDisabled = [](int n) { return n == 2; };
  // "b" lands on the disabled Banana and does not end the run; "c" after a
  // movement key is a new search and chooses Cherry at once.
  f.keys.add({'b', key::Up, 'c'});
  EXPECT_TRUE(run());
  EXPECT_EQ(menu.current, 3);
  f.keys.add({key::Up, key::Enter, key::Up, key::Enter});
  EXPECT_TRUE(run());
  EXPECT_EQ(menu.current, 1);
}

TEST_F(MenuTest, PendingKeysComeBeforeTheKeyboard) {
  defineMenu(menu, providerOf(kMainItems), 11);
  std::string pending = "sel";
  menu.pendingKeys = &pending;
  f.keys.add(key::Enter);
  EXPECT_TRUE(run());
  EXPECT_EQ(menu.current, 5);
  EXPECT_EQ(pending, "");
}

TEST_F(MenuTest, DisplayOnlyDrawsAndReturns) {
  defineMenu(menu, providerOf(kMainItems), 11);
  menu.x = 2;
  menu.y = 3;
  menu.current = 4;
  menu.displayOnly = true;
  EXPECT_FALSE(run());
  EXPECT_TRUE(f.keys.exhausted());
  EXPECT_EQ(f.text(7, 3, 17), " REQ_UD2       ");
  EXPECT_EQ(highlightedRow(3, 17), 7);
  EXPECT_EQ(menu.current, 4);
}

TEST_F(MenuTest, SaveBackgroundPutsTheScreenBack) {
  writeTextAt(f.h.screen, 1, 1, 0x1E, std::string(80 * 25, 'x'));
  Screen before = f.h.screen;
  f.h.console.window(22, 3, 80, 25);
  f.h.console.gotoXY(5, 6);
  defineMenu(menu, providerOf(kMainItems), 11);
  menu.saveBackground = true;
  menu.x = 60;
  menu.y = 10;
  f.keys.add({key::Down, key::Enter});
  EXPECT_TRUE(run());
  EXPECT_TRUE(f.h.screen.cells() == before.cells());
  EXPECT_EQ(f.h.console.whereX(), 5);
  EXPECT_EQ(f.h.console.whereY(), 6);
  EXPECT_EQ(f.h.console.windowLeft(), 22);
}

TEST_F(MenuTest, FixedWidthFixedHeightAndSqueezing) {
  std::vector<std::string> items = {"a", "b"};
  defineMenu(menu, providerOf(items), 2);
  menu.x = 1;
  menu.y = 1;
  menu.fixedWidth = 6;
  menu.maxRows = 4;
  menu.fixedHeight = true;
  menu.shadow = false;
  f.h.screen.fill({'.', 0x1E});
  f.keys.add(key::Esc);
  run();
  EXPECT_EQ(f.text(1, 1, 9), "┌──────┐.");
  EXPECT_EQ(f.text(2, 1, 9), "│ a    │.");
  EXPECT_EQ(f.text(4, 1, 9), "│      │.");
  EXPECT_EQ(f.attrs(5, 2, 7), attrRun("70", 6));
  EXPECT_EQ(f.text(6, 1, 9), "└──────┘.");

  // Texts longer than the room end in ".."; rows stop at the window bottom.
  UiFixture g;
  std::vector<std::string> longItems(30, std::string(90, 'L'));
  defineMenu(menu, providerOf(longItems), 30);
  menu.maxRows = 40;
  menu.x = 70;
  menu.y = 1;
  menu.shadow = false;
  g.keys.add(key::Esc);
  runMenu(g.ui(), menu);
  // w = 79 - 70 = 9, frame to column 80; 23 rows fit under 25 - 2.
  EXPECT_EQ(g.text(2, 70, 80), "▒ LLLLLL..│"); // 30 items in 23 rows: scroll mark
  EXPECT_EQ(g.text(24, 70, 80), "│ LLLLLL..│");
  EXPECT_EQ(g.text(25, 70, 80), "└─────────┘");
}

TEST_F(MenuTest, EmptyMenuWaitsForSelectOrCancel) {
  std::vector<std::string> none;
  defineMenu(menu, providerOf(none), 0);
  menu.x = 1;
  menu.y = 1;
  menu.title = "Empty";
  f.keys.add({'a', key::Down, key::Enter});
  EXPECT_FALSE(run());
  EXPECT_TRUE(f.keys.exhausted());
  EXPECT_EQ(f.text(1, 1, 7), "┌Empty┐");
  EXPECT_EQ(f.text(2, 1, 7), "└─────┘");
}

TEST_F(MenuTest, InvisibleMenuDrawsNothingButStillChooses) {
  defineMenu(menu, providerOf(kMainItems), 11);
  menu.visible = false;
  menu.frameStyle = 2;
  Screen before = f.h.screen;
  f.keys.add({key::Down, 'r', key::Enter});
  EXPECT_TRUE(run());
  EXPECT_EQ(menu.current, 4);
  EXPECT_TRUE(f.h.screen.cells() == before.cells());
}

TEST_F(MenuTest, OneVisibleRowAndAStaleRecordKeepTheHighlightOnAnItem) {
  std::vector<std::string> items = {"Alpha", "Bravo", "Charlie"};
  defineMenu(menu, providerOf(items), 3);
  menu.x = 1;
  menu.y = 1;
  menu.maxRows = 1;
  // With one row there is no middle row: the found item goes to row 1.
  f.keys.add({'c', key::Esc});
  run();
  EXPECT_EQ(menu.current, 3);
  EXPECT_EQ(menu.top, 3);
  EXPECT_EQ(f.text(2, 2, 10), " Charlie ");
  // A record whose items shrank since the last run starts on item 1.
  menu.count = 2;
  menu.current = 3;
  menu.top = 3;
  f.keys.add(key::Enter);
  EXPECT_TRUE(run());
  EXPECT_EQ(menu.current, 1);
  EXPECT_EQ(menu.top, 1);
  EXPECT_EQ(f.text(2, 1, 9), "▒ Alpha │"); // two items in one row: scroll mark
}

TEST_F(MenuTest, CustomCallbacksAndRedrawEachKey) {
  std::vector<std::string> items = {"one", "two", "three"};
  defineMenu(menu, providerOf(items), 3);
  menu.x = 1;
  menu.y = 1;
  menu.redrawEachKey = true;
  std::vector<std::string> calls;
  menu.beforeRun = [&] { calls.push_back("before"); };
  menu.afterRun = [&] { calls.push_back("after"); };
  menu.drawItem = [&](int n, int x, int y, uint8_t attr, uint8_t hot) {
    writeTextAt(f.h.screen, x, y, attr, "#" + std::to_string(n));
    writeCellAttr(f.h.screen, x + 1, y, hot);
  };
  int highlights = 0;
  menu.drawHighlight = [&](int, int x, int y, int w, uint8_t attr, uint8_t) {
    ++highlights;
    fillAttrs(f.h.screen, x, y, attr, w);
  };
  menu.search = [](uint8_t ch) { return ch == 'x' ? 3 : 0; };
  menu.isSelectKey = [](uint16_t k) { return k == key::Tab; };
  menu.isCancelKey = [](uint16_t k) { return k == 'q'; };
  f.keys.add({'x', key::Enter, key::Tab});
  EXPECT_TRUE(run());
  EXPECT_EQ(menu.current, 3);
  EXPECT_EQ(calls, (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(f.text(2, 2, 3), "#1");
  EXPECT_EQ(f.attrs(2, 2, 3), "707F");
  // Drawn at the start, after the search, and before each of the three keys.
  EXPECT_EQ(highlights, 5);
  f.keys.add('q');
  EXPECT_FALSE(run());
}

} // namespace
} // namespace mbus
