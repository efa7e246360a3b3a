// The text console over the screen's cells, with the behaviour of a DOS text
// console (Turbo Pascal's CRT unit): a current window given by its absolute
// corners, a cursor relative to that window, a current text attribute, and
// writing at the cursor with wrapping at the window's right edge and
// scrolling inside the window.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/text_output.h"
#include "ui/screen.h"

namespace mbus {

class Beeper;

class Console : public TextOutput {
public:
  // beeper sounds 07h written at the cursor; none means silence.
  explicit Console(Screen &screen, Beeper *beeper = nullptr);

  Screen &screen() { return screen_; }
  const Screen &screen() const { return screen_; }

  // Sets the window (absolute, 1-based, inclusive) and puts the cursor at its
  // top left. Corners outside the screen or crossed are ignored.
  void window(int x1, int y1, int x2, int y2);
  int windowLeft() const { return x1_; }
  int windowTop() const { return y1_; }
  int windowRight() const { return x2_; }
  int windowBottom() const { return y2_; }
  int windowWidth() const { return x2_ - x1_ + 1; }
  int windowHeight() const { return y2_ - y1_ + 1; }

  // Cursor relative to the window; a position outside it is ignored.
  void gotoXY(int x, int y);
  int whereX() const { return screen_.cursorX - x1_ + 1; }
  int whereY() const { return screen_.cursorY - y1_ + 1; }

  uint8_t textAttr() const { return attr_; }
  void setTextAttr(uint8_t attr) { attr_ = attr; }

  uint16_t cursorShape() const { return screen_.cursorShape; }
  void setCursorShape(uint16_t shape) { screen_.cursorShape = shape; }

  // Blanks in the current attribute over the whole window, cursor to (1, 1).
  void clearWindow();
  // Blanks in the current attribute from the cursor to the window's right edge.
  void clearToEndOfLine();
  // Moves the cursor line and those below it down by one inside the window;
  // the cursor line becomes blank.
  void insertLine();
  // Removes the cursor line; the lines below move up and the bottom line of
  // the window becomes blank.
  void deleteLine();

  // One character at the cursor, with the control codes 07h, 08h, 0Ah, 0Dh.
  void put(uint8_t ch);

  // TextOutput
  void write(std::string_view text) override;
  void lineEnd() override; // CR LF
  int column() const override { return whereX(); }
  void gotoColumn(int column) override { gotoXY(column, whereY()); }
  void setTextColor(uint8_t color) override;
  int width() const override { return windowWidth(); }

private:
  void lineFeed();
  void scrollUp(int fromRow);
  void blankRow(int row);

  Screen &screen_;
  Beeper *beeper_;
  int x1_ = 1, y1_ = 1, x2_ = Screen::kWidth, y2_ = Screen::kHeight;
  uint8_t attr_ = 0x07;
};

} // namespace mbus
