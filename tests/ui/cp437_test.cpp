/*
 * Checks the code page 437 tables in both directions, for single characters and for UTF-8 strings.
 * The frame test ties them to the toolkit: what frameChar returns must be among the glyphs
 * verified there. The byte test then walks the whole range and requires a distinct glyph for each
 * nonzero byte.
 */
#include <gtest/gtest.h>

#include <set>

#include "common/cp437.h"
#include "ui/toolkit.h"

namespace mbus {
namespace {

TEST(Cp437, FrameCharactersAreTheirBoxDrawingGlyphs) {
  struct Row {
    uint8_t code;
    char32_t glyph;
  } rows[] = {
      {0xDA, U'┌'}, {0xBF, U'┐'}, {0xC0, U'└'}, {0xD9, U'┘'}, {0xC4, U'─'}, {0xB3, U'│'},
      {0xC3, U'├'}, {0xB4, U'┤'}, {0xC9, U'╔'}, {0xBB, U'╗'}, {0xC8, U'╚'}, {0xBC, U'╝'},
      {0xCD, U'═'}, {0xBA, U'║'}, {0xCC, U'╠'}, {0xB9, U'╣'}, {0xD5, U'╒'}, {0xB8, U'╕'},
      {0xD4, U'╘'}, {0xBE, U'╛'}, {0xC6, U'╞'}, {0xB5, U'╡'}, {0xD6, U'╓'}, {0xB7, U'╖'},
      {0xD3, U'╙'}, {0xBD, U'╜'}, {0xC7, U'╟'}, {0xB6, U'╢'}, {0xB1, U'▒'}, {0xDB, U'█'},
  };
  for (auto r : rows)
    EXPECT_EQ(cp437ToUnicode(r.code), r.glyph) << std::hex << int(r.code);
  // Every character any frame style draws is in the table above.
  std::set<uint8_t> listed;
  for (auto r : rows)
    listed.insert(r.code);
  // Four styles of eight characters each; a style drawing anything outside the table fails here.
  for (uint8_t s = 1; s <= 4; ++s)
    for (int k = 0; k < 8; ++k)
      EXPECT_TRUE(listed.count(frameChar(s, k))) << int(s) << " " << k;
}

TEST(Cp437, EveryByteHasAPrintableGlyphThatMapsBack) {
  std::set<char32_t> seen;
  for (int b = 0; b < 256; ++b) {
    char32_t u = cp437ToUnicode(static_cast<uint8_t>(b));
    // No control character reaches the terminal.
    EXPECT_FALSE(u < 0x20 || (u >= 0x7F && u < 0xA0)) << b;
    // Byte 0 is left out because it shows as a space, like 0x20: the glyph would be seen twice,
    // and a space maps back to 0x20, not 0.
    if (b != 0) {
      EXPECT_TRUE(seen.insert(u).second) << "glyph twice: " << b;
      EXPECT_EQ(unicodeToCp437(u), b);
    }
  }
  EXPECT_EQ(cp437ToUnicode(0x00), U' ');
  EXPECT_EQ(cp437ToUnicode(0x01), U'☺');
  EXPECT_EQ(cp437ToUnicode(0x1B), U'←');
  EXPECT_EQ(cp437ToUnicode(0x7F), U'⌂');
  EXPECT_EQ(cp437ToUnicode(0x84), U'ä');
  EXPECT_EQ(cp437ToUnicode(0xF8), U'°');
  EXPECT_EQ(cp437ToUnicode(0xE6), U'µ');
  EXPECT_EQ(unicodeToCp437(U' '), 0x20);
  EXPECT_EQ(unicodeToCp437(U'€'), -1);
}

TEST(Cp437, Utf8BothWays) {
  // The literal is split before the C because a hex escape takes every hex digit that follows:
  // \xF8C would be one escape. The e and C in the expected strings below are split off for the
  // same reason.
  EXPECT_EQ(cp437ToUtf8("\x84\x94\x81\xE1\xF8"
                        "C\x1B"),
            "äöüß°C←");
  EXPECT_EQ(utf8ToCp437("Grüße 5°C µ"), "Gr\x81\xE1"
                                        "e 5\xF8"
                                        "C \xE6");
  // Characters without a code page 437 form and broken bytes are dropped.
  EXPECT_EQ(utf8ToCp437("a€b\xC3z\xFF"), "abz");
}

} // namespace
} // namespace mbus
