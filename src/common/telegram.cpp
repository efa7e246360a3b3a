/*
 * Uses the kind's number as index into a table of names, which must therefore keep the
 * enumeration's order.
 */
#include "common/telegram.h"

namespace mbus {

std::string_view answerKindName(AnswerKind kind) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "TimeOut", "Invalid", "E5",      "RSP_UD",  "CON_NAK",
      "CON_ACK", "RSP_NAK", "RSP_AD2", "RSP_SKE", "User Break"};
  auto i = static_cast<size_t>(kind);
  return i < kNames.size() ? kNames[i] : "Invalid";
}

} // namespace mbus
