/*
 * Turns code page 437 bytes into UTF-8 by plain table lookup: a byte's value is its index in
 * kGlyphs, and both functions read that one constant table, so there is no state and no order of
 * calls. The position of an entry is its only link to its code; dropping one would still compile,
 * shift all later glyphs by one and leave an empty text at FFh. The code at the end of each group
 * of eight names the group's first entry, so "20h" stands beside the glyph of 27h.
 */
#include "decode/cp437.h"

#include <array>

namespace mbus {

namespace {
// Code page 437 to UTF-8, the control codes as their glyphs (00h a blank).
constexpr std::array<std::string_view, 256> kGlyphs = {
    " ",
    "\xE2\x98\xBA",
    "\xE2\x98\xBB",
    "\xE2\x99\xA5",
    "\xE2\x99\xA6",
    "\xE2\x99\xA3",
    "\xE2\x99\xA0",
    "\xE2\x80\xA2", // 00h
    "\xE2\x97\x98",
    "\xE2\x97\x8B",
    "\xE2\x97\x99",
    "\xE2\x99\x82",
    "\xE2\x99\x80",
    "\xE2\x99\xAA",
    "\xE2\x99\xAB",
    "\xE2\x98\xBC", // 08h
    "\xE2\x96\xBA",
    "\xE2\x97\x84",
    "\xE2\x86\x95",
    "\xE2\x80\xBC",
    "\xC2\xB6",
    "\xC2\xA7",
    "\xE2\x96\xAC",
    "\xE2\x86\xA8", // 10h
    "\xE2\x86\x91",
    "\xE2\x86\x93",
    "\xE2\x86\x92",
    "\xE2\x86\x90",
    "\xE2\x88\x9F",
    "\xE2\x86\x94",
    "\xE2\x96\xB2",
    "\xE2\x96\xBC", // 18h
    " ",
    "!",
    "\"",
    "#",
    "$",
    "%",
    "&",
    "'", // 20h
    "(",
    ")",
    "*",
    "+",
    ",",
    "-",
    ".",
    "/", // 28h
    "0",
    "1",
    "2",
    "3",
    "4",
    "5",
    "6",
    "7", // 30h
    "8",
    "9",
    ":",
    ";",
    "<",
    "=",
    ">",
    "?", // 38h
    "@",
    "A",
    "B",
    "C",
    "D",
    "E",
    "F",
    "G", // 40h
    "H",
    "I",
    "J",
    "K",
    "L",
    "M",
    "N",
    "O", // 48h
    "P",
    "Q",
    "R",
    "S",
    "T",
    "U",
    "V",
    "W", // 50h
    "X",
    "Y",
    "Z",
    "[",
    "\\",
    "]",
    "^",
    "_", // 58h
    "`",
    "a",
    "b",
    "c",
    "d",
    "e",
    "f",
    "g", // 60h
    "h",
    "i",
    "j",
    "k",
    "l",
    "m",
    "n",
    "o", // 68h
    "p",
    "q",
    "r",
    "s",
    "t",
    "u",
    "v",
    "w", // 70h
    "x",
    "y",
    "z",
    "{",
    "|",
    "}",
    "~",
    "\xE2\x8C\x82", // 78h
    "\xC3\x87",
    "\xC3\xBC",
    "\xC3\xA9",
    "\xC3\xA2",
    "\xC3\xA4",
    "\xC3\xA0",
    "\xC3\xA5",
    "\xC3\xA7", // 80h
    "\xC3\xAA",
    "\xC3\xAB",
    "\xC3\xA8",
    "\xC3\xAF",
    "\xC3\xAE",
    "\xC3\xAC",
    "\xC3\x84",
    "\xC3\x85", // 88h
    "\xC3\x89",
    "\xC3\xA6",
    "\xC3\x86",
    "\xC3\xB4",
    "\xC3\xB6",
    "\xC3\xB2",
    "\xC3\xBB",
    "\xC3\xB9", // 90h
    "\xC3\xBF",
    "\xC3\x96",
    "\xC3\x9C",
    "\xC2\xA2",
    "\xC2\xA3",
    "\xC2\xA5",
    "\xE2\x82\xA7",
    "\xC6\x92", // 98h
    "\xC3\xA1",
    "\xC3\xAD",
    "\xC3\xB3",
    "\xC3\xBA",
    "\xC3\xB1",
    "\xC3\x91",
    "\xC2\xAA",
    "\xC2\xBA", // A0h
    "\xC2\xBF",
    "\xE2\x8C\x90",
    "\xC2\xAC",
    "\xC2\xBD",
    "\xC2\xBC",
    "\xC2\xA1",
    "\xC2\xAB",
    "\xC2\xBB", // A8h
    "\xE2\x96\x91",
    "\xE2\x96\x92",
    "\xE2\x96\x93",
    "\xE2\x94\x82",
    "\xE2\x94\xA4",
    "\xE2\x95\xA1",
    "\xE2\x95\xA2",
    "\xE2\x95\x96", // B0h
    "\xE2\x95\x95",
    "\xE2\x95\xA3",
    "\xE2\x95\x91",
    "\xE2\x95\x97",
    "\xE2\x95\x9D",
    "\xE2\x95\x9C",
    "\xE2\x95\x9B",
    "\xE2\x94\x90", // B8h
    "\xE2\x94\x94",
    "\xE2\x94\xB4",
    "\xE2\x94\xAC",
    "\xE2\x94\x9C",
    "\xE2\x94\x80",
    "\xE2\x94\xBC",
    "\xE2\x95\x9E",
    "\xE2\x95\x9F", // C0h
    "\xE2\x95\x9A",
    "\xE2\x95\x94",
    "\xE2\x95\xA9",
    "\xE2\x95\xA6",
    "\xE2\x95\xA0",
    "\xE2\x95\x90",
    "\xE2\x95\xAC",
    "\xE2\x95\xA7", // C8h
    "\xE2\x95\xA8",
    "\xE2\x95\xA4",
    "\xE2\x95\xA5",
    "\xE2\x95\x99",
    "\xE2\x95\x98",
    "\xE2\x95\x92",
    "\xE2\x95\x93",
    "\xE2\x95\xAB", // D0h
    "\xE2\x95\xAA",
    "\xE2\x94\x98",
    "\xE2\x94\x8C",
    "\xE2\x96\x88",
    "\xE2\x96\x84",
    "\xE2\x96\x8C",
    "\xE2\x96\x90",
    "\xE2\x96\x80", // D8h
    "\xCE\xB1",
    "\xC3\x9F",
    "\xCE\x93",
    "\xCF\x80",
    "\xCE\xA3",
    "\xCF\x83",
    "\xC2\xB5",
    "\xCF\x84", // E0h
    "\xCE\xA6",
    "\xCE\x98",
    "\xCE\xA9",
    "\xCE\xB4",
    "\xE2\x88\x9E",
    "\xCF\x86",
    "\xCE\xB5",
    "\xE2\x88\xA9", // E8h
    "\xE2\x89\xA1",
    "\xC2\xB1",
    "\xE2\x89\xA5",
    "\xE2\x89\xA4",
    "\xE2\x8C\xA0",
    "\xE2\x8C\xA1",
    "\xC3\xB7",
    "\xE2\x89\x88", // F0h
    "\xC2\xB0",
    "\xE2\x88\x99",
    "\xC2\xB7",
    "\xE2\x88\x9A",
    "\xE2\x81\xBF",
    "\xC2\xB2",
    "\xE2\x96\xA0",
    "\xC2\xA0", // F8h
};
} // namespace

// The index needs no range check, since a uint8_t cannot exceed 255 and the table has 256 entries.
// The view points at a string literal, so it stays valid for the whole run and the caller may keep
// it.
std::string_view cp437Glyph(uint8_t c) { return kGlyphs[c]; }

// Converts once only: 84h gives C3h A4h, and a second pass would turn those two bytes into two
// other glyphs. A line feed in the text becomes a glyph too, so line ends have to be added after
// the conversion, and padding that counts bytes as columns has to be done before it.
std::string cp437ToUtf8(std::string_view text) {
  std::string out;
  // A lower bound, as every glyph takes one to three bytes: F8h 43h, two bytes, becomes C2h B0h
  // 43h, three. Longer results make the string grow by itself.
  out.reserve(text.size());
  // Where char is signed, 84h arrives as -124; without the cast to uint8_t it would become a huge
  // index far outside the table.
  for (char c : text)
    out.append(kGlyphs[static_cast<uint8_t>(c)]);
  return out;
}

} // namespace mbus
