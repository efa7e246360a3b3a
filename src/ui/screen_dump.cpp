/*
 * Reads the cells into strings without changing them; the whole-screen forms are built from the
 * row forms and so share their order.
 */
#include "ui/screen_dump.h"

#include "common/cp437.h"
#include "common/hex.h"

namespace mbus {

std::string rowText(const Screen &s, int y) {
  std::string out;
  for (int x = 1; x <= Screen::kWidth; ++x)
    appendUtf8(out, cp437ToUnicode(s.at(x, y).ch));
  return out;
}

std::string cellText(const Screen &s, int x, int y, int n) {
  std::string out;
  int i = Screen::index(x, y);
  // The run may go on into the next row but ends with the last cell: from (79, 25) at most 2
  // characters come back, however large n is.
  for (int k = 0; k < n && i + k < Screen::kCells; ++k)
    out += static_cast<char>(s.cell(i + k).ch);
  return out;
}

std::vector<std::string> screenText(const Screen &s) {
  std::vector<std::string> rows;
  for (int y = 1; y <= Screen::kHeight; ++y) {
    auto r = rowText(s, y);
    // A blank row shrinks to an empty string but is still added, so row y stays at index y - 1.
    while (!r.empty() && r.back() == ' ')
      r.pop_back();
    rows.push_back(r);
  }
  return rows;
}

std::string cellAttrs(const Screen &s, int x, int y, int n) {
  std::string out;
  int i = Screen::index(x, y);
  for (int k = 0; k < n && i + k < Screen::kCells; ++k)
    out += byteToHex(s.cell(i + k).attr);
  return out;
}

std::string rowAttrs(const Screen &s, int y) { return cellAttrs(s, 1, y, Screen::kWidth); }

std::string dumpScreen(const Screen &s) {
  std::string out;
  for (int y = 1; y <= Screen::kHeight; ++y)
    out += rowText(s, y) + "\n";
  out += "\n";
  for (int y = 1; y <= Screen::kHeight; ++y)
    out += rowAttrs(s, y) + "\n";
  return out;
}

} // namespace mbus
