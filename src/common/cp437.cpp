/*
 * Translates between code page 437 bytes, Unicode code points and UTF-8 text. kCp437 is the one
 * source: the reverse table is derived from it at compile time, and the UTF-8 table on first use.
 * The string functions walk their input and rely on the single-character ones. Toward UTF-8 each
 * byte has a result; toward code page 437, malformed input and characters without a byte are
 * dropped.
 */
#include "common/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace mbus {

namespace {

// The IBM PC character set: the glyphs of 00h-1Fh and 7Fh as the video
// adapter showed them, 20h-7Eh as ASCII, 80h-FFh the code page 437 letters,
// box drawing, block and mathematical characters.
constexpr std::array<char32_t, 256> kCp437 = {
    // 00h-0Fh
    U' ', U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022', U'\u25D8',
    U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    // 10h-1Fh
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    // 20h-7Fh
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~',
    U'\u2302',
    // 80h-8Fh
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    // 90h-9Fh
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    // A0h-AFh
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    // B0h-BFh
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    // C0h-CFh
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    // D0h-DFh
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    // E0h-EFh
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    // F0h-FFh
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0'};

struct Reverse {
  char32_t u;
  uint8_t ch;
};

// Unicode to code page 437, sorted by code point. 00h shows as a blank and
// maps back from U+0000 only; blanks map to 20h.
constexpr auto kReverse = [] {
  // 256 table entries, 31 control codes and 7Fh fill the array exactly. A spare slot would stay
  // {0, 0}, repeat the entry of U+0000 and fail the assertion below.
  std::array<Reverse, 256 + 31 + 1> r{};
  size_t n = 0;
  for (int i = 0; i < 256; ++i)
    r[n++] = {i == 0 ? U'\0' : kCp437[static_cast<size_t>(i)], static_cast<uint8_t>(i)};
  // The control codes themselves stand for their bytes as well.
  for (int i = 1; i < 0x20; ++i)
    r[n++] = {static_cast<char32_t>(i), static_cast<uint8_t>(i)};
  // The table shows 7Fh as U+2302, so the plain code U+007F needs an entry of its own.
  r[n++] = {U'\x7F', 0x7F};
  // The binary search in unicodeToCp437() needs this order.
  std::sort(r.begin(), r.begin() + static_cast<long>(n),
            [](const Reverse &a, const Reverse &b) { return a.u < b.u; });
  return r;
}();

// Equal neighbours fail too: with a code point entered twice, the search would return whichever of
// the two bytes came first. An edit of kCp437 that repeats a character thus stops the build.
constexpr bool strictlyAscending() {
  for (size_t i = 1; i < kReverse.size(); ++i)
    if (!(kReverse[i - 1].u < kReverse[i].u))
      return false;
  return true;
}
static_assert(strictlyAscending(), "every Unicode character maps back to one byte");

} // namespace

char32_t cp437ToUnicode(uint8_t ch) { return kCp437[ch]; }

// Gives the byte 0 to 255, or -1 when the code page lacks the character. The two Greek letters are
// answered before the search because the table holds only their look-alikes, U+00DF and U+00B5.
int unicodeToCp437(char32_t u) {
  if (u == U'\u03B2') // Greek beta: the sharp s of code page 437 served for both
    return 0xE1;
  if (u == U'\u03BC') // Greek mu: the micro sign
    return 0xE6;
  auto it = std::lower_bound(kReverse.begin(), kReverse.end(), u,
                             [](const Reverse &r, char32_t v) { return r.u < v; });
  // The blank of 00h was entered as U+0000, so U+0020 finds 20h.
  if (it != kReverse.end() && it->u == u)
    return it->ch;
  return -1;
}

// The lead byte carries the length mark and the top bits, each following byte six more bits under
// 80h. U+00E4 becomes C3 A4, and U+2502 becomes E2 94 82.
void appendUtf8(std::string &out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

const Utf8Char &cp437Utf8(uint8_t ch) {
  // Built once, on the first call; the returned reference stays valid because the table is static.
  static const auto kTable = [] {
    std::array<Utf8Char, 256> t{};
    for (int c = 0; c < 256; ++c) {
      std::string u;
      appendUtf8(u, cp437ToUnicode(static_cast<uint8_t>(c)));
      // Three bytes are enough, as the highest code point in kCp437 is U+266B, far below the
      // 10000h where a fourth begins.
      for (size_t i = 0; i < u.size() && i < 3; ++i)
        t[static_cast<size_t>(c)].bytes[i] = u[i];
      t[static_cast<size_t>(c)].size = static_cast<uint8_t>(u.size());
    }
    return t;
  }();
  return kTable[ch];
}

std::string cp437ToUtf8(std::string_view text) {
  std::string out;
  // A guess, not a limit: box drawing characters take three bytes each, and the string then grows.
  out.reserve(text.size() * 2);
  for (char c : text) {
    const Utf8Char &u = cp437Utf8(static_cast<uint8_t>(c));
    out.append(u.bytes, u.size);
  }
  return out;
}

std::string utf8ToCp437(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<uint8_t>(text[i]);
    // The lead byte gives the length of the sequence; 0 marks a byte that cannot start one, 80h to
    // BFh or F8h to FFh.
    int len = b < 0x80             ? 1
              : (b & 0xE0) == 0xC0 ? 2
              : (b & 0xF0) == 0xE0 ? 3
              : (b & 0xF8) == 0xF0 ? 4
                                   : 0;
    // This also catches a sequence cut off by the end of the text, before the loop below could
    // read past it.
    if (len == 0 || i + static_cast<size_t>(len) > text.size()) {
      ++i;
      continue;
    }
    // Strips the length mark from the lead byte. For C3 A4 that leaves 3, and (3 << 6) | 24h gives
    // E4h, which maps to byte 84h.
    char32_t u = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      auto c = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
      if ((c & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      u = (u << 6) | (c & 0x3F);
    }
    if (!ok) {
      // Only the lead byte is skipped, since the byte that broke the sequence may start a
      // character itself: C3 41 loses C3 but keeps the "A".
      ++i;
      continue;
    }
    i += static_cast<size_t>(len);
    int ch = unicodeToCp437(u);
    // Zero counts as a hit, because U+0000 maps to byte 00h. A miss adds nothing, so the euro sign
    // E2 82 AC disappears from the result.
    if (ch >= 0)
      out += static_cast<char>(ch);
  }
  return out;
}

} // namespace mbus
