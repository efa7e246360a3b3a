// Small helpers of code page 437 text shared by the screens, the program's
// files and the readout: right alignment in columns, blanks, upper case.
#pragma once

#include <string>
#include <string_view>

namespace mbus {

// text with fill characters in front up to width columns; a longer text
// stays whole.
inline std::string rightAligned(std::string_view text, int width, char fill = ' ') {
  std::string s;
  if (width > 0 && text.size() < static_cast<size_t>(width))
    s.assign(static_cast<size_t>(width) - text.size(), fill);
  s.append(text);
  return s;
}

// n in decimal, right-aligned as above.
inline std::string rightAligned(long long n, int width, char fill = ' ') {
  return rightAligned(std::to_string(n), width, fill);
}

// s without the blanks in front.
std::string trimLeft(std::string_view s);

// a-z to A-Z and the umlauts 84h, 94h, 81h to 8Eh, 99h, 9Ah.
char upcaseChar(char c);
std::string upcaseText(std::string_view s);

} // namespace mbus
