/*
 * Builds request frames and judges received ones, with telegram bytes counted from position 1 and
 * checksums taken modulo 256. The FCB tables keep one value per address between requests.
 * isCompleteFrame gives a strict yes or no, while checkAnswer names the kind of answer and
 * collects error bits, whose numbers the text functions turn into words.
 */
#include "link/frames.h"

#include <array>

#include "link/link_state.h"

namespace mbus {

void resetFcb(FcbTables &fcb, uint8_t address) {
  fcb.fcbRequest[address] = 1;
  fcb.fcbSend[address] = 1;
  // Addresses 254 and 255 reach all slaves, so the entries of the individual addresses 1 to 250
  // restart as well.
  if (address == 254 || address == 255) {
    for (int a = 1; a <= 250; ++a) {
      fcb.fcbRequest[a] = 1;
      fcb.fcbSend[a] = 1;
    }
  }
}

void toggleFcb(std::array<uint8_t, 256> &table, uint8_t address) {
  table[address] = table[address] ? 0 : 1;
}

void buildShortFrame(Telegram &tx, uint8_t cField, uint8_t address) {
  tx.put(1, 0x10);
  tx.put(2, cField);
  tx.put(3, address);
  // The cast drops the carry: C-field 5Bh with address FEh adds up to 159h and is stored as 59h.
  tx.put(4, static_cast<uint8_t>(cField + address));
  tx.put(5, 0x16);
  tx.length = 5;
}

// The user data must already stand in tx from position 8 on; only header, checksum and stop byte
// are written around it. With dataLength 0 the checksum lands at 8 and the frame is 9 bytes long.
void buildLongFrame(Telegram &tx, uint8_t cField, uint8_t address, uint8_t ciField,
                    uint8_t dataLength) {
  // The length field counts C, A and CI; it stops at 255.
  if (dataLength > 252)
    dataLength = 252;
  tx.put(1, 0x68);
  tx.put(2, static_cast<uint8_t>(dataLength + 3));
  tx.put(3, static_cast<uint8_t>(dataLength + 3));
  tx.put(4, 0x68);
  tx.put(5, cField);
  tx.put(6, address);
  tx.put(7, ciField);
  uint8_t sum = static_cast<uint8_t>(cField + address + ciField);
  for (int i = 0; i < dataLength; ++i)
    sum = static_cast<uint8_t>(sum + tx.at(8 + i));
  tx.put(8 + dataLength, sum);
  tx.put(9 + dataLength, 0x16);
  tx.length = static_cast<uint16_t>(dataLength + 9);
}

namespace {
// Short-frame C-fields a slave may answer with; the low nibble gives the kind.
bool acceptedShortC(uint8_t c) {
  static constexpr std::array<uint8_t, 16> kAccepted = {0x00, 0x09, 0x0A, 0x0F, 0x10, 0x11,
                                                        0x19, 0x1A, 0x1F, 0x20, 0x29, 0x2A,
                                                        0x30, 0x31, 0x39, 0x3A};
  for (auto a : kAccepted)
    if (a == c)
      return true;
  return false;
}

// Expects a C-field that acceptedShortC let through; of those, only 0Fh and 1Fh reach the default.
AnswerKind shortKind(uint8_t c) {
  switch (c & 0x0F) {
  case 0x0:
    return AnswerKind::CON_ACK;
  case 0x1:
    return AnswerKind::CON_NAK;
  case 0x9:
    return AnswerKind::RSP_NAK;
  case 0xA:
    return AnswerKind::RSP_SKE;
  default:
    return AnswerKind::RSP_AD2;
  }
}
} // namespace

// Does not look at the C-field. An empty telegram fits none of the forms and gives false.
bool isCompleteFrame(const Telegram &rx) {
  const int n = rx.length;
  auto sumOf = [&rx](int from, int to) {
    uint8_t cs = 0;
    for (int pos = from; pos <= to; ++pos)
      cs = static_cast<uint8_t>(cs + rx.at(pos));
    return cs;
  };
  if (n == 1)
    return rx.at(1) == 0xE5;
  if (rx.at(1) == 0x10)
    return n == 5 && rx.at(4) == sumOf(2, 3) && rx.at(5) == 0x16;
  // A length field of 3 means 9 bytes in all: the sum runs over positions 5 to 7, the checksum is
  // at 8 and the stop byte at 9.
  if (rx.at(1) != 0x68 || n < 9 || n != rx.at(2) + 6 || rx.at(3) != rx.at(2) || rx.at(4) != 0x68)
    return false;
  return rx.at(n - 1) == sumOf(5, n - 2) && rx.at(n) == 0x16;
}

// Error bits are only added to frameErrors, so earlier ones stay unless the caller clears them. A
// kind such as RSP_UD can come back together with a checksum or stop error, so callers need both
// results.
AnswerKind checkAnswer(const Telegram &rx, bool userBreak, uint8_t &frameErrors) {
  if (userBreak)
    return AnswerKind::UserBreak;
  const int n = rx.length;
  if (n == 0)
    return AnswerKind::TimeOut;
  if (n == 1) {
    if (rx.at(1) == 0xE5)
      return AnswerKind::E5;
    frameErrors |= frameerr::InvalidStart;
    return AnswerKind::Invalid;
  }
  if (n <= 4) {
    frameErrors |= frameerr::WrongLength;
    return AnswerKind::Invalid;
  }
  if (rx.at(1) != 0x10 && rx.at(1) != 0x68) {
    frameErrors |= frameerr::InvalidStart;
    return AnswerKind::Invalid;
  }
  if (rx.at(1) == 0x10) {
    if (n != 5) {
      frameErrors |= frameerr::WrongLength;
      return AnswerKind::Invalid;
    }
    const uint8_t c = rx.at(2);
    if (!acceptedShortC(c)) {
      frameErrors |= frameerr::InvalidCField;
      return AnswerKind::Invalid;
    }
    AnswerKind kind = shortKind(c);
    if (static_cast<uint8_t>(c + rx.at(3)) != rx.at(4))
      frameErrors |= frameerr::WrongChecksum;
    if (rx.at(5) != 0x16)
      frameErrors |= frameerr::WrongStop;
    return kind;
  }
  // Long frame: every test is made.
  if (rx.at(2) != rx.at(3))
    frameErrors |= frameerr::UnequalLength;
  if (rx.at(2) + 6 != n)
    frameErrors |= frameerr::WrongLength;
  if (rx.at(4) != 0x68)
    frameErrors |= frameerr::InvalidSecondStart;
  AnswerKind kind = AnswerKind::RSP_UD;
  const uint8_t c = rx.at(5);
  // The four values differ only in bits 4 and 5, the slave's DFC and ACD flags.
  if (c != 0x08 && c != 0x18 && c != 0x28 && c != 0x38) {
    frameErrors |= frameerr::InvalidCField;
    kind = AnswerKind::Invalid;
  }
  uint8_t sum = 0;
  for (int i = 5; i <= n - 2; ++i)
    sum = static_cast<uint8_t>(sum + rx.at(i));
  if (sum != rx.at(n - 1))
    frameErrors |= frameerr::WrongChecksum;
  if (rx.at(n) != 0x16)
    frameErrors |= frameerr::WrongStop;
  return kind;
}

std::string_view frameErrorText(int bit) {
  static constexpr std::array<std::string_view, 7> kTexts = {
      "Invalid Startsign ",    "Unequal Length-Fields", "Invalid 2. Startsign", "Invalid C-Field",
      "Wrong Telegram-Length", "Wrong Checksum",        "Wrong Stopsign"};
  return bit >= 0 && bit < 7 ? kTexts[static_cast<size_t>(bit)] : std::string_view{};
}

// Each text is padded to 24 characters because showErrorReport puts it in place of a blank row of
// that width and appends the frame error behind it.
std::string_view lineErrorText(int bit) {
  switch (bit) {
  case 1:
    return "Overrun Error           ";
  case 2:
    return "Parity  Error           ";
  case 3:
    return "Framing Error           ";
  case 4:
    return "Break Interrupt         ";
  default:
    return {};
  }
}

} // namespace mbus
