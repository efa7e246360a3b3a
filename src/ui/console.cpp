/*
 * Carries out text output and window edits directly on the screen's cells, in the current
 * attribute. The cursor is kept in screen_ in absolute coordinates, so methods taking window
 * positions add the window's corner first. Text from write and lineEnd goes byte by byte through
 * put, which handles control codes, draws, wraps and calls lineFeed; lineFeed scrolls only once
 * the cursor stands on the window's last row.
 */
#include "ui/console.h"

#include "ui/toolkit.h"

namespace mbus {

Console::Console(Screen &screen, Beeper *beeper) : screen_(screen), beeper_(beeper) {}

void Console::window(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || y1 < 1 || x2 > Screen::kWidth || y2 > Screen::kHeight || x1 > x2 || y1 > y2)
    return;
  x1_ = x1;
  y1_ = y1;
  x2_ = x2;
  y2_ = y2;
  screen_.cursorX = x1;
  screen_.cursorY = y1;
}

void Console::gotoXY(int x, int y) {
  if (x < 1 || y < 1 || x > windowWidth() || y > windowHeight())
    return;
  // Both sides count from 1, hence the - 1: in a window whose left edge is column 10, x = 1 gives
  // 10 and x = 5 gives 14.
  screen_.cursorX = x1_ + x - 1;
  screen_.cursorY = y1_ + y - 1;
}

void Console::blankRow(int row) {
  for (int x = x1_; x <= x2_; ++x)
    screen_.at(x, row) = {' ', attr_};
}

void Console::clearWindow() {
  for (int y = y1_; y <= y2_; ++y)
    blankRow(y);
  screen_.cursorX = x1_;
  screen_.cursorY = y1_;
}

void Console::clearToEndOfLine() {
  for (int x = screen_.cursorX; x <= x2_; ++x)
    screen_.at(x, screen_.cursorY) = {' ', attr_};
}

// Rows fromRow+1..bottom move up by one; the bottom row becomes blank.
void Console::scrollUp(int fromRow) {
  // Runs from the top down so that each row is read before it is overwritten.
  for (int y = fromRow; y < y2_; ++y)
    for (int x = x1_; x <= x2_; ++x)
      screen_.at(x, y) = screen_.at(x, y + 1);
  blankRow(y2_);
}

void Console::insertLine() {
  // Runs from the bottom up, the reverse of scrollUp; the other way round, the cursor line would
  // be copied into every row below it.
  for (int y = y2_; y > screen_.cursorY; --y)
    for (int x = x1_; x <= x2_; ++x)
      screen_.at(x, y) = screen_.at(x, y - 1);
  blankRow(screen_.cursorY);
}

void Console::deleteLine() { scrollUp(screen_.cursorY); }

void Console::lineFeed() {
  if (screen_.cursorY < y2_)
    ++screen_.cursorY;
  else
    scrollUp(y1_);
}

void Console::put(uint8_t ch) {
  switch (ch) {
  case 0x07:
    if (beeper_)
      beeper_->beep();
    return;
  case 0x08:
    if (screen_.cursorX > x1_)
      --screen_.cursorX;
    return;
  // Keeps the column; a new line from the left edge needs 0Dh as well.
  case 0x0A:
    lineFeed();
    return;
  case 0x0D:
    screen_.cursorX = x1_;
    return;
  default:
    screen_.at(screen_.cursorX, screen_.cursorY) = {ch, attr_};
    // The last column wraps at once, as the DOS console did: the cursor never
    // rests beyond the window's right edge.
    if (screen_.cursorX < x2_) {
      ++screen_.cursorX;
    } else {
      // After the bottom right cell this scrolls the window, so filling that cell costs the top
      // row.
      screen_.cursorX = x1_;
      lineFeed();
    }
  }
}

void Console::write(std::string_view text) {
  for (char c : text)
    put(static_cast<uint8_t>(c));
}

void Console::lineEnd() {
  put(0x0D);
  put(0x0A);
}

void Console::setTextColor(uint8_t color) {
  // Replaces the low four bits and keeps the high four: 1Fh with color 7 becomes 17h.
  attr_ = static_cast<uint8_t>((attr_ & 0xF0) | (color & 0x0F));
}

} // namespace mbus
