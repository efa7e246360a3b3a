/*
 * Trims and upper-cases code page 437 text one byte at a time, so upcaseText keeps the length.
 */
#include "common/text.h"

#include <cstdint>

namespace mbus {

std::string trimLeft(std::string_view s) {
  size_t i = s.find_first_not_of(' ');
  return i == std::string_view::npos ? std::string() : std::string(s.substr(i));
}

char upcaseChar(char c) {
  // Unsigned, because the umlaut codes above 7Fh would be negative in a signed char and match no
  // case.
  auto u = static_cast<uint8_t>(c);
  if (u >= 'a' && u <= 'z')
    return static_cast<char>(u - 0x20);
  switch (u) {
  case 0x84: // ä
    return static_cast<char>(0x8E);
  case 0x94: // ö
    return static_cast<char>(0x99);
  case 0x81: // ü
    return static_cast<char>(0x9A);
  default:
    return c;
  }
}

std::string upcaseText(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    c = upcaseChar(c);
  return out;
}

} // namespace mbus
