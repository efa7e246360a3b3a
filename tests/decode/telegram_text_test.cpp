// The hexadecimal reader of mbus-decode.
#include <gtest/gtest.h>

#include <string>

#include "decode/telegram_text.h"

namespace {

// Writes each byte as two upper-case digits, high half first and without separators, so that the
// tables can give the expected bytes as one string.
std::string hexOf(const mbus::Telegram &t) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (int i = 1; i <= t.length; ++i) {
    s += kDigits[t.at(i) >> 4];
    s += kDigits[t.at(i) & 0x0F];
  }
  return s;
}

// A comment ends with its line, and neither it nor a line break separates the two digits of a
// pair: "f", line end, "e" is the one byte FEh. Text with nothing but comments is an empty
// telegram and no error.
TEST(TelegramText, ReadsTheFormsPeopleKeep) {
  struct Case {
    const char *what, *text, *bytes;
  } cases[] = {
      {"blanks, tabs, CR LF, pairs across lines", "10 5b\r\n\tf\ne 59 16", "105BFE5916"},
      {"a comment after the data", "10 5B FE   * the REQ_UD2\n59 16 * end", "105BFE5916"},
      {"a comment line and a comment inside a pair's line", "* head\n  * indented\n105B*x\nFE5916",
       "105BFE5916"},
      {"'#' comments", "# dump\n10 5B FE 59 16 # REQ_UD2", "105BFE5916"},
      {"0x prefixes", "0x10 0X5B 0xFE,0x59,0x16", "105BFE5916"},
      {"a 0x prefix before several bytes", "0x105BFE5916", "105BFE5916"},
      {"commas, colons, semicolons", "10,5B:FE;59, 16", "105BFE5916"},
      {"nothing but comments", "* nothing\n# here\n", ""},
  };
  for (const Case &c : cases) {
    const mbus::TelegramText t = mbus::readTelegramText(c.text);
    // This has to stop the test, as the next line dereferences the telegram.
    ASSERT_TRUE(t.telegram) << c.what << ": " << t.error;
    EXPECT_EQ(hexOf(*t.telegram), c.bytes) << c.what;
  }
}

// In "0x1 0x05" the digit 1 still waits for its partner when the next prefix comes; carrying on
// would pair it with a digit of the next byte. Errors found at a character name its line, counted
// through comment lines too. An odd total shows only at the end and names none.
TEST(TelegramText, RefusesWhatWouldChangeTheBytes) {
  struct Case {
    const char *what, *text, *error;
  } cases[] = {
      {"odd digit count", "10 5B F", "an odd number of hexadecimal digits"},
      {"odd digit count hidden by a comment", "10 5B F * E", "an odd number of hexadecimal digits"},
      {"a prefix inside a pair", "0x1 0x05",
       "line 1: an odd number of hexadecimal digits before '0x'"},
      {"a prefix without digits", "68\n0x 16", "line 2: '0x' without a digit after it"},
      {"a prefix at the end", "68 0x", "line 1: '0x' without a digit after it"},
      {"a prefix inside a token", "680x16", "line 1: not a hexadecimal digit: 'x'"},
      {"a letter", "68 1G", "line 1: not a hexadecimal digit: 'G'"},
      {"a line number after comments", "* a\n# b\n68 -", "line 3: not a hexadecimal digit: '-'"},
  };
  for (const Case &c : cases) {
    const mbus::TelegramText t = mbus::readTelegramText(c.text);
    EXPECT_FALSE(t.telegram) << c.what;
    EXPECT_EQ(t.error, c.error) << c.what;
  }
  // 262 bytes are one too many. Taking off two digits leaves 261, which must still be accepted.
  std::string big;
  for (int i = 0; i < 262; ++i)
    big += "E5";
  EXPECT_EQ(mbus::readTelegramText(big).error,
            "more than 261 bytes; a telegram is at most 261 bytes");
  EXPECT_TRUE(mbus::readTelegramText(big.substr(2)).telegram);
}

} // namespace
