/*
 * Converts bytes to hexadecimal text and text to bytes and numbers. hexDigitValue is the digit
 * test of typedHexToByte, parseNumber and numberValue, while hexPairToByte has its own for upper
 * case alone. They differ on a bad character: the byte readers count it as 0, parseNumber gives 0
 * for the whole text, and numberValue gives nullopt.
 */
#include "common/hex.h"

namespace mbus {

std::string byteToHex(uint8_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

namespace {
uint8_t upperHexDigit(char c) {
  if (c >= '0' && c <= '9')
    return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F')
    return static_cast<uint8_t>(c - 'A' + 10);
  return 0;
}
} // namespace

uint8_t hexPairToByte(std::string_view text) {
  char hi = '0', lo = '0';
  if (text.size() == 1) {
    lo = text[0];
  } else if (text.size() >= 2) {
    hi = text[0];
    lo = text[1];
  }
  return static_cast<uint8_t>(upperHexDigit(hi) << 4 | upperHexDigit(lo));
}

uint8_t typedHexToByte(std::string_view text) {
  unsigned result = 0;
  for (char c : text) {
    const int d = hexDigitValue(c);
    // "1A2" runs through 01h and 1Ah to 1A2h, which the mask cuts to A2h.
    result = (result << 4 | static_cast<unsigned>(d < 0 ? 0 : d)) & 0xFF;
  }
  return static_cast<uint8_t>(result);
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

uint32_t parseNumber(std::string_view text) {
  if (text.empty())
    return 0;
  uint64_t value = 0;
  if (text[0] == '$') {
    if (text.size() == 1)
      return 0;
    for (char c : text.substr(1)) {
      int d = hexDigitValue(c);
      if (d < 0)
        return 0;
      value = (value << 4 | static_cast<uint64_t>(d)) & 0xFFFFFFFFull;
    }
    return static_cast<uint32_t>(value);
  }
  bool negative = false;
  size_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i >= text.size())
    return 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9')
      return 0;
    value = (value * 10 + static_cast<uint64_t>(c - '0')) & 0xFFFFFFFFull;
  }
  // Two's complement within 32 bits: "-1" gives FFFFFFFFh.
  if (negative)
    value = (~value + 1) & 0xFFFFFFFFull;
  return static_cast<uint32_t>(value);
}

std::optional<int64_t> numberValue(std::string_view text) {
  // 2^63 is one more than INT64_MAX and the magnitude of INT64_MIN, so it serves as the ceiling
  // for both signs.
  constexpr uint64_t kBig = uint64_t{1} << 63;
  const bool hex = !text.empty() && text[0] == '$';
  bool negative = false;
  size_t i = hex ? 1 : 0;
  if (!hex && !text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i >= text.size())
    return std::nullopt;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int d =
        hex ? hexDigitValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (d < 0)
      return std::nullopt;
    const uint64_t base = hex ? 16 : 10;
    // Tested before multiplying, so the product cannot overflow. Once at kBig the value stays
    // there, but the loop runs on, since a later bad character must still give nullopt.
    value = value > (kBig - static_cast<uint64_t>(d)) / base
                ? kBig
                : value * base + static_cast<uint64_t>(d);
  }
  // kBig is handled apart because +2^63 does not fit an int64_t and could not be negated there.
  if (negative)
    return value >= kBig ? INT64_MIN : -static_cast<int64_t>(value);
  return value >= kBig ? INT64_MAX : static_cast<int64_t>(value);
}

} // namespace mbus
