/*
 * Checks the console's window on the screen model: wrapping, scrolling, control codes, colours,
 * line editing and the line reader on top of it. Tests write in window coordinates, then read the
 * cells back in screen coordinates, row first. The window is tiny, so a few characters reach its
 * edges.
 */
#include <gtest/gtest.h>

#include "ui/line_reader.h"
#include "ui_fixture.h"

namespace mbus {
namespace {

using testing::UiFixture;

struct ConsoleTest : ::testing::Test {
  UiFixture f;
  Console &con = f.h.console;
  // Window position (1,1) is screen column 11, row 3, so window row 2 is read back as screen row
  // 4.
  void SetUp() override { con.window(11, 3, 15, 5); } // 5 x 3
};

TEST_F(ConsoleTest, WrapsAtOnceInTheLastColumnAndScrollsTheWindowOnly) {
  f.h.screen.at(10, 3) = {'L', 0x70};
  f.h.screen.at(16, 5) = {'R', 0x70};
  con.write("abcde");
  // The cursor moved to the next line as soon as column 5 was written.
  EXPECT_EQ(con.whereX(), 1);
  EXPECT_EQ(con.whereY(), 2);
  // With these nine, 14 of the 15 cells are filled; one more character triggers the scroll.
  con.write("fghijklmn");
  EXPECT_EQ(f.text(3, 11, 15), "abcde");
  EXPECT_EQ(f.text(5, 11, 15), "klmn ");
  con.write("o"); // bottom right: the window scrolls up at once
  EXPECT_EQ(f.text(3, 11, 15), "fghij");
  EXPECT_EQ(f.text(4, 11, 15), "klmno");
  EXPECT_EQ(f.text(5, 11, 15), "     ");
  EXPECT_EQ(con.whereY(), 3);
  // Cells beside the window are untouched.
  EXPECT_EQ(f.text(3, 10, 10), "L");
  EXPECT_EQ(f.text(5, 16, 16), "R");
}

TEST_F(ConsoleTest, ControlCodesMoveTheCursorAndBell) {
  // The backspace only steps back onto the b, which X then overwrites; \x07 sounds the bell and
  // takes no cell.
  con.write("ab\bX\x07");
  EXPECT_EQ(f.text(3, 11, 12), "aX");
  EXPECT_EQ(f.h.beeper.beeps, 1);
  con.write("\rY");
  EXPECT_EQ(f.text(3, 11, 12), "YX");
  // The cursor stood in column 2 after Y, so Z lands in column 2 of the next row.
  con.write("\nZ"); // line feed keeps the column
  EXPECT_EQ(con.whereX(), 3);
  EXPECT_EQ(f.text(4, 11, 13), " Z ");
  con.gotoXY(1, 2);
  // Already in column 1, the cursor stays there instead of going back to the row above.
  con.write("\b\b");
  EXPECT_EQ(con.whereX(), 1);
  con.lineEnd();
  EXPECT_EQ(con.whereX(), 1);
  EXPECT_EQ(con.whereY(), 3);
}

TEST_F(ConsoleTest, TextColorReplacesTheForegroundAndWidthIsTheWindow) {
  con.setTextAttr(0xF0);
  // Only the low four bits change: F0 with colour 4 gives F4, the background kept.
  con.setTextColor(4);
  EXPECT_EQ(con.textAttr(), 0xF4);
  con.write("r");
  EXPECT_EQ(f.attrs(3, 11, 11), "F4");
  EXPECT_EQ(con.width(), 5);
  con.gotoColumn(4);
  EXPECT_EQ(con.column(), 4);
}

TEST_F(ConsoleTest, ClearInsertAndDeleteLinesUseTheTextAttribute) {
  // Fills the rows with 11111, 22222 and 3333, all in attribute 70; cells blanked later show 1F
  // and so can be told apart.
  con.write("11111222223333");
  con.setTextAttr(0x1F);
  con.gotoXY(3, 2);
  con.clearToEndOfLine();
  EXPECT_EQ(f.text(4, 11, 15), "22   ");
  EXPECT_EQ(f.attrs(4, 11, 15), "70701F1F1F");
  con.gotoXY(1, 1);
  // Rows 1 and 2 move down and the 3333 row drops out at the bottom; deleteLine below pulls the 22
  // row up again.
  con.insertLine();
  EXPECT_EQ(f.text(3, 11, 15), "     ");
  EXPECT_EQ(f.text(4, 11, 15), "11111");
  EXPECT_EQ(f.text(5, 11, 15), "22   ");
  con.gotoXY(1, 2);
  con.deleteLine();
  EXPECT_EQ(f.text(4, 11, 15), "22   ");
  EXPECT_EQ(f.attrs(5, 11, 15), "1F1F1F1F1F");
  con.clearWindow();
  EXPECT_EQ(f.attrs(3, 11, 15) + f.attrs(5, 11, 15), testing::attrRun("1F", 10));
  EXPECT_EQ(f.text(3, 11, 15), "     ");
  EXPECT_EQ(con.whereX(), 1);
  EXPECT_EQ(con.whereY(), 1);
}

TEST_F(ConsoleTest, InvalidWindowsAndPositionsAreIgnored) {
  // One bad value each: left edge 0, right edge before the left, column 81. The window from SetUp
  // must survive all three.
  con.window(0, 1, 10, 10);
  con.window(10, 1, 9, 10);
  con.window(1, 1, 81, 25);
  EXPECT_EQ(con.windowLeft(), 11);
  EXPECT_EQ(con.windowBottom(), 5);
  con.gotoXY(2, 2);
  // Column 6 of 5, then row 4 of 3: the cursor stays at (2,2), not moved to the nearest edge.
  con.gotoXY(6, 1);
  con.gotoXY(1, 4);
  EXPECT_EQ(con.whereX(), 2);
  EXPECT_EQ(con.whereY(), 2);
}

TEST_F(ConsoleTest, ReadLineEchoesAndTakesBackspaceAcrossTheWrap) {
  f.keys.type("abcde");
  // After abcde the cursor is already in row 2, so the first Backspace must return to row 1 to
  // remove the e. Up is ignored, X comes and goes, the d goes too, and Y makes abcY.
  f.keys.add({key::Backspace, key::Up, 'X', key::Backspace, key::Backspace, 'Y', key::Enter});
  EXPECT_EQ(readLine(con, f.keys, 10), "abcY");
  EXPECT_EQ(f.text(3, 11, 15), "abcY ");
  EXPECT_EQ(con.whereY(), 2);
  EXPECT_EQ(con.whereX(), 1);
}

TEST_F(ConsoleTest, ReadLineStopsEchoAtMaxLen) {
  f.keys.type("123456");
  f.keys.add(key::Enter);
  EXPECT_EQ(readLine(con, f.keys, 3), "123");
  EXPECT_EQ(f.text(3, 11, 15), "123  ");
}

} // namespace
} // namespace mbus
