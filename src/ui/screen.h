// The ui module owns what the user sees: the 80 x 25 text screen (code page
// 437 characters with PC attribute bytes), the console that writes at a cursor
// inside a window, the window toolkit (cells, frames, saved areas, keys, text
// helpers), the menus, and the terminal that mirrors the cells with ncursesw
// and reads the keyboard. It depends on nothing but src/common.
//
// This header: the cells themselves, the single truth of the screen.
#pragma once

#include <array>
#include <cstdint>

namespace mbus {

// One character cell: a code page 437 character and its attribute (bits 0-3
// foreground, 4-6 background, 7 blink).
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell &) const = default;
};

// The cursor shape as the video BIOS knew it: start scan line in the high
// byte, end scan line in the low byte. 2020h hides the cursor.
inline constexpr uint16_t hiddenCursor = 0x2020;
inline constexpr uint16_t normalCursor = 0x0607;

class Screen {
public:
  static constexpr int kWidth = 80;
  static constexpr int kHeight = 25;
  static constexpr int kCells = kWidth * kHeight;

  // Cells by 1-based coordinates; (1, 1) is the top left.
  Cell &at(int x, int y) { return cells_[index(x, y)]; }
  const Cell &at(int x, int y) const { return cells_[index(x, y)]; }
  // Cells in row order, 0-based: (x, y) is cell (y - 1) * 80 + x - 1, so a
  // run that passes column 80 goes on at column 1 of the next row.
  Cell &cell(int i) { return cells_[static_cast<size_t>(i)]; }
  const Cell &cell(int i) const { return cells_[static_cast<size_t>(i)]; }
  static int index(int x, int y) { return (y - 1) * kWidth + (x - 1); }
  static bool inside(int x, int y) { return x >= 1 && x <= kWidth && y >= 1 && y <= kHeight; }

  const std::array<Cell, kCells> &cells() const { return cells_; }
  void fill(Cell c) { cells_.fill(c); }

  // The hardware cursor: absolute position and shape.
  int cursorX = 1;
  int cursorY = 1;
  uint16_t cursorShape = normalCursor;
  bool cursorHidden() const { return (cursorShape & 0x2000) != 0; }

private:
  std::array<Cell, kCells> cells_{};
};

} // namespace mbus
