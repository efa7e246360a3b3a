// One M-Bus link-layer frame as raw bytes, positions counted from 1 as in
// EN 13757-2 figures, and the class of a slave's reaction to one try.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace mbus {

struct Telegram {
  // The longest long frame: 255 + 6 bytes.
  static constexpr int kCapacity = 261;

  std::array<uint8_t, kCapacity> bytes{};
  uint16_t length = 0;

  // Byte at position pos (1..length); positions past the telegram read as
  // 0, so no reader can step past it whatever a length field claims, and no
  // byte that an earlier, longer telegram left in the buffer is read as this
  // one's.
  uint8_t at(int pos) const { return pos >= 1 && pos <= length ? bytes[pos - 1] : 0; }
  // Stores at position pos, extending the telegram to it where it is
  // shorter; positions outside the buffer are ignored.
  void put(int pos, uint8_t value) {
    if (pos >= 1 && pos <= kCapacity) {
      bytes[pos - 1] = value;
      if (pos > length)
        length = static_cast<uint16_t>(pos);
    }
  }
  // Appends after the last valid byte; false (nothing stored) when full.
  bool append(uint8_t value) {
    if (length >= kCapacity)
      return false;
    bytes[length++] = value;
    return true;
  }
};

enum class AnswerKind : uint8_t {
  TimeOut = 0,
  Invalid = 1,
  E5 = 2,
  RSP_UD = 3,
  CON_NAK = 4,
  CON_ACK = 5,
  RSP_NAK = 6,
  RSP_AD2 = 7,
  RSP_SKE = 8,
  UserBreak = 9,
};

// The display text of a kind without the tries suffix of TimeOut.
std::string_view answerKindName(AnswerKind kind);

} // namespace mbus
