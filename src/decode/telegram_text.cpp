/*
 * Turns text into telegram bytes in one pass, pairing hexadecimal digits through a small state
 * that outlives blanks and line ends. The first slip ends the reading with a message and no
 * telegram, so a partial one is not returned. Text without digits is accepted and gives a Telegram
 * with nothing appended.
 */
#include "decode/telegram_text.h"

#include "common/hex.h"

namespace mbus {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ':' || c == ';';
}

TelegramText refused(int line, const std::string &what) {
  return {std::nullopt, "line " + std::to_string(line) + ": " + what};
}

} // namespace

TelegramText readTelegramText(std::string_view text) {
  Telegram t;
  int line = 1;
  int high = -1;            // the first digit of a pair
  bool tokenStart = true;   // the last character was a blank or a line start
  bool afterPrefix = false; // "0x" stands and wants a digit
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '*' || c == '#') {
      // Stops before the line feed, so the blank branch still counts the line and starts a new
      // token.
      while (i + 1 < text.size() && text[i + 1] != '\n')
        ++i;
      continue;
    }
    if (isBlank(c)) {
      if (afterPrefix)
        return refused(line, "'0x' without a digit after it");
      if (c == '\n')
        ++line;
      tokenStart = true;
      continue;
    }
    // Only a token start opens a prefix: in "10x2F" the x is refused as no digit.
    if (tokenStart && c == '0' && i + 1 < text.size() &&
        (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      if (high >= 0)
        return refused(line, "an odd number of hexadecimal digits before '0x'");
      ++i;
      tokenStart = false;
      afterPrefix = true;
      continue;
    }
    tokenStart = false;
    afterPrefix = false;
    const int v = hexDigitValue(c);
    if (v < 0)
      return refused(line, std::string("not a hexadecimal digit: '") + c + "'");
    if (high < 0) {
      high = v;
      continue;
    }
    if (!t.append(static_cast<uint8_t>(high << 4 | v)))
      return {std::nullopt, "more than 261 bytes; a telegram is at most 261 bytes"};
    high = -1;
  }
  if (afterPrefix)
    return refused(line, "'0x' without a digit after it");
  // A first digit still waits for its partner, as after "2F 1".
  if (high >= 0)
    return {std::nullopt, "an odd number of hexadecimal digits"};
  return {t, {}};
}

} // namespace mbus
