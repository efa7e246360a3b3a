/*
 * Checks the drawing, saving, keyboard, text, date and file helpers of the toolkit against a
 * simulated screen, console, keyboard and clock. Most screen tests first fill or write known
 * cells, call one helper, then read rows back through the fixture, so an unwanted change shows as
 * well as a missing one. Positions count from 1. The fixture's text and attrs take the row first
 * and then a column range, while the cell helpers take the column first. Colours read back as two
 * hex digits per cell.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "ui/toolkit.h"
#include "ui_fixture.h"

namespace mbus {
namespace {

using testing::attrRun;
using testing::UiFixture;

// Cells that differ between two screens, as "x,y" strings.
std::vector<std::string> changedCells(const Screen &a, const Screen &b) {
  // Collected row by row, so an empty result means the two screens are equal in every cell.
  std::vector<std::string> out;
  for (int y = 1; y <= 25; ++y)
    for (int x = 1; x <= 80; ++x)
      if (!(a.at(x, y) == b.at(x, y)))
        out.push_back(std::to_string(x) + "," + std::to_string(y));
  return out;
}

TEST(Frames, StyleOneWithoutShadowChangesOnlyTheBorder) {
  UiFixture f;
  f.h.screen.fill({'.', 0x1E});
  Screen before = f.h.screen;
  f.h.console.setTextAttr(0x70);
  drawFrame(f.h.console, 1, 2, 3, 18, 17, Shadow::None);
  EXPECT_EQ(f.text(3, 1, 19), ".┌───────────────┐.");
  for (int y = 4; y <= 16; ++y)
    ASSERT_EQ(f.text(y, 1, 19), ".│...............│.") << y;
  EXPECT_EQ(f.text(17, 1, 19), ".└───────────────┘.");
  EXPECT_EQ(f.attrs(3, 2, 18), attrRun("70", 17));
  // Column 1 is outside, 2 and 18 are the border, and the 15 cells between them keep the
  // background colour.
  EXPECT_EQ(f.attrs(10, 1, 19), "1E70" + attrRun("1E", 15) + "701E");
  // Exactly the border: 2 * 17 + 2 * 13 cells.
  EXPECT_EQ(changedCells(before, f.h.screen).size(), 60u);
}

TEST(Frames, ShadowDimsTwoColumnsRightAndOneRowBelow) {
  UiFixture f;
  f.h.screen.fill({'.', 0x1E});
  drawFrame(f.h.console, 1, 2, 3, 18, 17, Shadow::Drop);
  // The shadow keeps the low three bits of the colour already there: 1Eh becomes 06h here, and 7Fh
  // becomes 07h in the next test.
  EXPECT_EQ(f.attrs(3, 19, 21), "1E1E1E"); // the top row casts no shadow
  for (int y = 4; y <= 17; ++y)
    ASSERT_EQ(f.attrs(y, 19, 21), "06061E") << y;
  // The bottom shadow is as wide as the frame but moved two columns right: columns 4 to 20 for a
  // frame from 2 to 18.
  EXPECT_EQ(f.attrs(18, 1, 21), "1E1E1E" + attrRun("06", 17) + "1E");
  EXPECT_EQ(f.text(18, 1, 21), std::string(21, '.')); // characters stay
  EXPECT_EQ(f.attrs(19, 1, 21), attrRun("1E", 21));
}

TEST(Frames, ShadowIsCutAtTheScreenEdges) {
  UiFixture f;
  f.h.screen.fill({' ', 0x7F});
  drawFrame(f.h.console, 2, 70, 20, 80, 25, Shadow::Drop);
  // Right edge at column 80, bottom edge at row 25: no shadow at all.
  EXPECT_EQ(f.attrs(19, 60, 80), attrRun("7F", 21));
  EXPECT_EQ(f.attrs(21, 69, 69), "7F");
  EXPECT_EQ(f.text(20, 70, 80), "╔═════════╗");
  EXPECT_EQ(f.text(25, 70, 80), "╚═════════╝");

  UiFixture g;
  g.h.screen.fill({' ', 0x7F});
  drawFrame(g.h.console, 1, 60, 10, 79, 15, Shadow::Drop);
  // x2 = 79: one shadow column; the bottom shadow runs to column 80.
  EXPECT_EQ(g.attrs(12, 80, 80), "07");
  // The shadow would cover columns 62 to 81; the cut at column 80 leaves 19 cells, and column 61
  // stays as it was.
  EXPECT_EQ(g.attrs(16, 61, 80), "7F" + attrRun("07", 19));
}

TEST(Frames, StylesTeesSeparatorAndWindowRelativeFrames) {
  // Piece order: corners top left, top right, bottom left, bottom right, then horizontal,
  // vertical, left tee and right tee.
  const char *styles[] = {"┌┐└┘─│├┤", "╔╗╚╝═║╠╣", "╒╕╘╛═│╞╡", "╓╖╙╜─║╟╢"};
  for (uint8_t s = 1; s <= 4; ++s) {
    std::string got;
    for (int k = 0; k < 8; ++k)
      got += static_cast<char>(frameChar(s, k));
    EXPECT_EQ(cp437ToUtf8(got), styles[s - 1]) << int(s);
  }
  // A style that is not one of the numbered ones serves as the border character itself.
  EXPECT_EQ(frameChar('*', 3), '*');

  UiFixture f;
  f.h.console.window(11, 6, 40, 20);
  f.h.console.setTextAttr(0x4E);
  // Window-relative 1,1 to 4,3 lands on screen columns 11 to 14 and rows 6 to 8, because the
  // window starts at 11,6.
  drawFrameInWindow(f.h.console, '#', 1, 1, 4, 3, Shadow::None);
  EXPECT_EQ(f.text(6, 10, 15), " #### ");
  EXPECT_EQ(f.text(7, 11, 14), "#  #");
  EXPECT_EQ(f.attrs(8, 11, 14), "4E4E4E4E");
  // The arguments are style, left column, row and right column, in screen coordinates despite the
  // active window.
  drawSeparator(f.h.console, 3, 11, 7, 14);
  EXPECT_EQ(f.text(7, 11, 14), "╞══╡");
  drawFrame(f.h.console, 0, 1, 1, 5, 5, Shadow::Drop);
  EXPECT_EQ(f.text(1, 1, 5), "     ");
}

TEST(Cells, RunsContinueOnTheNextRow) {
  UiFixture f;
  // Four cells from column 79 fill 79 and 80 of row 1, then 1 and 2 of row 2.
  fillCells(f.h.screen, 79, 1, 0x1F, 'x', 4);
  EXPECT_EQ(f.text(1, 79, 80) + f.text(2, 1, 3), "xxxx ");
  fillAttrs(f.h.screen, 80, 1, 0x2A, 2);
  // Characters and colours are written independently: the new 'y' keeps colour 2Ah, and the
  // recoloured cell in row 2 keeps its 'x'.
  fillChars(f.h.screen, 80, 1, 'y', 1);
  EXPECT_EQ(readCellChar(f.h.screen, 80, 1), 'y');
  EXPECT_EQ(readCellAttr(f.h.screen, 80, 1), 0x2A);
  EXPECT_EQ(readCellAttr(f.h.screen, 1, 2), 0x2A);
  EXPECT_EQ(readCellChar(f.h.screen, 1, 2), 'x');
  writeTextAt(f.h.screen, 78, 3, 0x31, "abcd");
  EXPECT_EQ(f.text(3, 78, 80) + f.text(4, 1, 1), "abcd");
  writeCellAttr(f.h.screen, 78, 3, 0x05);
  EXPECT_EQ(f.attrs(3, 78, 79), "0531");
  // A run past the last cell stops there.
  fillCells(f.h.screen, 80, 25, 0x11, 'z', 10);
  EXPECT_EQ(f.text(25, 80, 80), "z");
}

TEST(SavedAreas, RestoreBringsBackCellsThenConsoleState) {
  UiFixture f;
  Console &c = f.h.console;
  writeTextAt(f.h.screen, 5, 5, 0x1E, "keep");
  c.window(3, 4, 30, 20);
  c.gotoXY(7, 2);
  c.setTextAttr(0x4F);
  c.setCursorShape(0x0D0E);
  SavedAreaHandle h;
  ASSERT_TRUE(saveArea(c, 4, 5, 9, 6, h));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->cursorX, 7);
  EXPECT_EQ(h->winX2, 30);

  // With the whole screen overwritten, anything other than '#' afterwards must come from the saved
  // area.
  fillCells(f.h.screen, 1, 1, 0x00, '#', Screen::kCells);
  c.window(1, 1, 80, 25);
  c.setTextAttr(0x07);
  c.setCursorShape(hiddenCursor);
  restoreArea(c, h);
  // Columns 4 to 9 were saved, blanks around the word included; columns 3 and 10 lie outside and
  // keep the '#'.
  EXPECT_EQ(f.text(5, 3, 10), "# keep #");
  EXPECT_EQ(f.attrs(5, 5, 8), attrRun("1E", 4));
  EXPECT_EQ(f.text(4, 4, 9), "######");
  EXPECT_EQ(c.windowLeft(), 3);
  EXPECT_EQ(c.windowBottom(), 20);
  // The cursor position is relative to the window, so 7,2 is right only together with the restored
  // window.
  EXPECT_EQ(c.whereX(), 7);
  EXPECT_EQ(c.whereY(), 2);
  EXPECT_EQ(c.textAttr(), 0x4F);
  EXPECT_EQ(getCursorShape(c), 0x0D0E);
  EXPECT_EQ(windowBottomRow(c), 20);

  // The handle is still held: a second restore works, release empties it.
  fillChars(f.h.screen, 5, 5, '-', 4);
  restoreAndRelease(c, h);
  EXPECT_EQ(f.text(5, 5, 8), "keep");
  EXPECT_FALSE(h);
  fillChars(f.h.screen, 5, 5, '-', 4);
  restoreArea(c, h); // empty handle: nothing
  releaseArea(h);
  EXPECT_EQ(f.text(5, 5, 8), "----");
}

TEST(SavedAreas, ARectangleBeyondTheScreenIsCut) {
  UiFixture f;
  SavedAreaHandle h;
  ASSERT_TRUE(saveArea(f.h.console, 70, 20, 83, 27, h));
  EXPECT_EQ(h->x2, 80);
  EXPECT_EQ(h->y2, 25);
  // Column 81 is wholly off the screen, so nothing is left to cut to. The failed save also empties
  // the handle, which still held the previous area.
  EXPECT_FALSE(saveArea(f.h.console, 81, 1, 90, 2, h));
  EXPECT_FALSE(h);
}

TEST(CursorSlot, IsOneSlotRelativeToTheWindowOfTheRestore) {
  UiFixture f;
  Console &c = f.h.console;
  c.gotoXY(3, 4);
  saveCursor(f.ui());
  c.gotoXY(10, 12);
  // Overwrites the first position; saves do not stack.
  saveCursor(f.ui());
  c.window(21, 3, 80, 25);
  restoreCursor(f.ui());
  EXPECT_EQ(c.whereX(), 10);
  EXPECT_EQ(c.whereY(), 12);
  // The saved 10,12 is applied to the window now active: 21 + 10 - 1 = 30 and 3 + 12 - 1 = 14.
  EXPECT_EQ(f.h.screen.cursorX, 30);
  EXPECT_EQ(f.h.screen.cursorY, 14);
}

TEST(Keys, WaitKeyNormalisesAndKeepsLastKey) {
  // The high byte is the scan code and the low byte the character. A low byte of E0h is cleared
  // only beside a nonzero scan code, which tells grey Up from the character alpha. Pad2 is
  // returned whole, so callers can still recognise the keypad, while lastKey holds just the digit.
  struct Case {
    uint16_t typed, returned, last;
  } cases[] = {
      {0x1E61, 0x1E61, 0x0061}, // printable: the character alone
      {0x3920, 0x3920, 0x0020},
      {key::Esc, key::Esc, key::Esc},
      {key::Enter, key::Enter, key::Enter},
      {0xE00D, 0x1C0D, 0x1C0D}, // keypad Enter
      {0xE00A, 0x1C0A, 0x1C0A},
      {0x48E0, 0x4800, 0x4800}, // grey Up
      {0x00E0, 0x00E0, 0x00E0}, // the character alpha stays
      {key::Pad2, key::Pad2, 0x0032},
  };
  UiFixture f;
  for (auto &c : cases)
    f.keys.add(c.typed);
  for (auto &c : cases) {
    EXPECT_EQ(waitKey(f.ui()), c.returned) << std::hex << c.typed;
    EXPECT_EQ(f.ui().lastKey, c.last) << std::hex << c.typed;
  }
  EXPECT_EQ(printableOrZero(0x1F), 0);
  EXPECT_EQ(printableOrZero(0x20), 0x20);
  EXPECT_EQ(printableOrZero(0x81), 0x81);
}

TEST(Keys, FlushDiscardsOnlyWhatIsTypedAheadAndBeepSounds) {
  UiFixture f;
  f.keys.add({'a', 'b'});
  // Due at a later clock time, so it has not been typed yet when the flush runs and must survive
  // it.
  f.keys.add('c', 2'000'000);
  flushKeyboard(f.ui());
  EXPECT_EQ(waitKey(f.ui()), 'c');
  beep(f.ui());
  EXPECT_EQ(f.h.beeper.beeps, 1);
}

TEST(Keys, IdleHookRunsWhileWaiting) {
  UiFixture f;
  f.keys.add('k', f.clock.nowMicros() + 3000);
  int calls = 0;
  f.ui().idleHook = [&] {
    ++calls;
    // The hook moves the simulated clock itself: three steps of 1000 microseconds reach the key
    // due after 3000.
    f.clock.sleepFor(1000);
  };
  EXPECT_EQ(waitKey(f.ui()), 'k');
  EXPECT_EQ(calls, 3);
}

TEST(TextHelpers, Table) {
  // Text that is too long gives up two places for the dots: 8 characters plus ".." make 10.
  EXPECT_EQ(fitText("123456789012345", 10), "12345678..");
  EXPECT_EQ(fitText("abcde", 10), "abcde     ");
  EXPECT_EQ(fitText("abcdefghij", 10), "abcdefghij");
  EXPECT_EQ(fitText("abc", 1), ".");
  EXPECT_EQ(trimLeft("   a b "), "a b ");
  EXPECT_EQ(trimLeft("   "), "");
  EXPECT_EQ(removeBlanks("  1, 2 ,3 , 4  "), "1,2,3,4");
  EXPECT_EQ(padRight("abc", 5, '.'), "abc..");
  EXPECT_EQ(padRight("abcdef", 4, '.'), "abcd");
  EXPECT_EQ(repeatChar('-', 3), "---");
  EXPECT_EQ(repeatChar('-', 0), "");
  EXPECT_EQ(paddedNumber(42, 5, '0'), "00042");
  EXPECT_EQ(paddedNumber(-7, 4, ' '), "  -7");
  // Unlike padRight, paddedNumber never cuts: a number wider than the field keeps all its digits.
  EXPECT_EQ(paddedNumber(123456, 3, '0'), "123456");
  // ü to Ü, ä to Ä, ö to Ö; é (82h) and ß (E1h) unchanged.
  EXPECT_EQ(upcaseText("gr\x81n \x84\x94 \x82t\xE1 z9"), "GR\x9AN \x8E\x99 \x82T\xE1 Z9");
  // '{' directly follows 'z' in the character set, so this guards the upper end of the letter
  // range.
  EXPECT_EQ(upcaseChar('{'), '{');
}

TEST(DateHelpers, StampsAndTheEvenSecond) {
  DateTime t{1999, 3, 5, 7, 4, 9};
  EXPECT_EQ(dateStamp(t), "05.03.1999");
  EXPECT_EQ(timeStamp(t), "07:04:09");
  EXPECT_EQ(dateStamp({2024, 12, 31, 23, 59, 58}), "31.12.2024");
  UiFixture f;
  f.clock.setDateTime({2026, 1, 2, 3, 4, 59});
  DateTime now = currentDateTime(f.clock);
  // Odd seconds are rounded down to the even one, 59 to 58; an even second stays, as the last
  // check shows.
  EXPECT_EQ(now.second, 58);
  EXPECT_EQ(timeStamp(now), "03:04:58");
  f.clock.setDateTime({2026, 1, 2, 3, 4, 58});
  EXPECT_EQ(currentDateTime(f.clock).second, 58);
}

TEST(FileHelpers, FileExistsByExactOrCaseInsensitiveName) {
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time out of each other's directory.
  auto dir = fs::temp_directory_path() / ("ui_file_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto path = dir / "Slaves.dat";
  std::FILE *f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(fileExists(path.string()));
  EXPECT_TRUE(fileExists((dir / "SLAVES.DAT").string()));
  EXPECT_FALSE(fileExists((dir / "missing.dat").string()));
  EXPECT_FALSE(fileExists(dir.string())); // a directory is no file
  EXPECT_FALSE(fileExists(""));
  // Only the first 79 characters of the name count.
  std::string prefix = dir.string() + "/";
  // The prefix must be shorter than 79, or the unsigned subtraction below would wrap to a huge
  // length.
  ASSERT_LT(prefix.size(), 70u);
  std::string name79 = prefix + std::string(79 - prefix.size(), 'n');
  f = std::fopen(name79.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // The name with its tail is cut back to 79 characters, which is exactly the file just created.
  EXPECT_TRUE(fileExists(name79 + ".tail"));
  fs::remove_all(dir);
}

} // namespace
} // namespace mbus
