// The text-output seam: where operations write their lines. The console's
// output window implements it on screen; StringOutput collects the same text
// for files, standard output and tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mbus {

class TextOutput {
public:
  virtual ~TextOutput() = default;
  // Writes code page 437 text at the cursor. 07h (bell), 08h (cursor one
  // column left), 0Ah (line feed) and 0Dh (carriage return) act as on a
  // console; every other byte is a character.
  virtual void write(std::string_view text) = 0;
  // Line end: column 1 of the next line.
  virtual void lineEnd() = 0;
  // Cursor column in the current line, 1-based.
  virtual int column() const = 0;
  virtual void gotoColumn(int column) = 0;
  // Foreground colour (0..15) of the text that follows: 0 black, 4 red.
  virtual void setTextColor(uint8_t color) = 0;
  // Columns of the area; text wraps at its right edge. 0 means unbounded (a
  // file or standard output), where rows of hex bytes need explicit ends.
  virtual int width() const = 0;
};

// Collects text into lines. Writing at the cursor overwrites what stands
// there, as on a screen; a line is never wrapped.
class StringOutput : public TextOutput {
public:
  // Whether 07h, 08h, 0Ah and 0Dh act as on a console or are characters like
  // every other byte (lines for scripts, where a meter's text must not break
  // a line).
  enum class ControlCodes : uint8_t { act, show };
  explicit StringOutput(ControlCodes codes = ControlCodes::act) : codes_(codes) {}

  void write(std::string_view text) override;
  void lineEnd() override;
  int column() const override { return col_; }
  void gotoColumn(int column) override { col_ = column < 1 ? 1 : column; }
  void setTextColor(uint8_t) override {}
  int width() const override { return 0; }

  // All lines, the current (unfinished) one last when it is not empty.
  std::vector<std::string> lines() const;
  // All text with '\n' after every finished line.
  std::string text() const;
  void clear();

private:
  std::vector<std::string> done_;
  std::string current_;
  int col_ = 1;
  ControlCodes codes_;
};

} // namespace mbus
