#include "decode/request_line.h"

#include "common/hex.h"

namespace mbus {

namespace {

// The master's C-fields (EN 13757-2), with and without FCV and FCB.
const char *masterFunction(uint8_t c) {
  switch (c) {
  case 0x40:
    return "SND_NKE";
  case 0x53:
  case 0x73:
    return "SND_UD";
  case 0x5A:
  case 0x7A:
    return "REQ_UD1";
  case 0x5B:
  case 0x7B:
    return "REQ_UD2";
  default:
    return nullptr;
  }
}

constexpr const char *kHead = "a master's request, not a slave's answer: ";

std::string describe(const char *function, uint8_t c, uint8_t address, int ciPos, int dataBytes,
                     const Telegram &t) {
  std::string s = std::string(kHead) + function + " to address " + std::to_string(address) +
                  " (C-field " + byteToHex(c) + "h";
  if (ciPos > 0) {
    s += ", CI-field " + byteToHex(t.at(ciPos)) + "h";
    s += ", " + std::to_string(dataBytes) + (dataBytes == 1 ? " byte" : " bytes") + " of user data";
  }
  return s + ")";
}

} // namespace

std::optional<std::string> masterRequestLine(const Telegram &t) {
  const uint8_t first = t.at(1);
  if (first == 0x10 && t.length >= 4) {
    if (const char *f = masterFunction(t.at(2)))
      return describe(f, t.at(2), t.at(3), 0, 0, t);
    return std::nullopt;
  }
  if (first == 0x68 && t.length >= 6) {
    // 68 L L 68 C A CI data... CS 16: L counts C, A, CI and the data.
    if (const char *f = masterFunction(t.at(5)))
      return describe(f, t.at(5), t.at(6), 7, t.at(2) >= 3 ? t.at(2) - 3 : 0, t);
    return std::nullopt;
  }
  // The SND_UD file: C-field, address, CI-field, data.
  if (t.length >= 3 && (first == 0x53 || first == 0x73))
    return describe("SND_UD", first, t.at(2), 3, t.length - 3, t);
  return std::nullopt;
}

} // namespace mbus
