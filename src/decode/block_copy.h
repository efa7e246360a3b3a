// The decoder's copies of fixed size. A copy whose size is a constant compiles
// to a few word moves, without a call and without branches on the length; the
// price is that it may move more bytes than the text it carries. Each helper
// says how many bytes it reads and writes, and checks at compile time that the
// buffers it is given hold them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace mbus {

// Texts of up to this many bytes, nearly all of a record's, move as one block.
inline constexpr size_t kTextBlock = 32;

// Copies exactly n bytes from s to d and returns d + n: up to kTextBlock bytes
// as a few overlapping words, longer texts with memcpy. Reads and writes
// nothing beyond the n bytes.
inline char *copyShortText(char *d, const char *s, size_t n) {
  if (n > kTextBlock) {
    std::memcpy(d, s, n);
    return d + n;
  }
  if (n >= 8) {
    uint64_t w[4];
    const size_t tail = n - 8;
    std::memcpy(&w[0], s, 8);
    std::memcpy(&w[1], s + (n > 16 ? 8 : tail), 8);
    std::memcpy(&w[2], s + (n > 24 ? 16 : tail), 8);
    std::memcpy(&w[3], s + tail, 8);
    std::memcpy(d, &w[0], 8);
    std::memcpy(d + (n > 16 ? 8 : tail), &w[1], 8);
    std::memcpy(d + (n > 24 ? 16 : tail), &w[2], 8);
    std::memcpy(d + tail, &w[3], 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n > 0) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
  return d + n;
}

// Copies Size elements from `from`, which must hold that many, to the start
// of `to`, a buffer of Room >= Size elements.
template <size_t Size, typename T, size_t Room>
inline void copyBlock(std::array<T, Room> &to, const T *from) {
  static_assert(Size <= Room, "the block does not fit into the buffer");
  std::memcpy(to.data(), from, Size * sizeof(T));
}

// Appends the text held in the first n bytes of `from` (a buffer of Capacity
// bytes, n <= Capacity) at d and returns d + n. A text of up to kTextBlock
// bytes moves as one block of kTextBlock bytes: the bytes of `from` after the
// text go along, so d needs room for kTextBlock bytes even for a shorter text,
// and the bytes after d + n are left for the next write to overwrite.
template <size_t Capacity>
inline char *appendTextBlock(char *d, const std::array<char, Capacity> &from, size_t n) {
  static_assert(Capacity >= kTextBlock, "a block reads kTextBlock bytes of the source");
  if (n <= kTextBlock) [[likely]] {
    std::memcpy(d, from.data(), kTextBlock);
    return d + n;
  }
  std::memcpy(d, from.data(), n);
  return d + n;
}

// The size of a buffer into which appendTextBlock and exact copies put at most
// `longest` bytes of text in all: the last block may reach kTextBlock bytes past
// the end of the text.
constexpr size_t blockRoom(size_t longest) { return longest + kTextBlock; }

// A constant text padded to a block of N bytes, so that it moves into a
// record's text as one copyBlock of N bytes, without branching on its length.
// The padding is zeros, never shown: the length says where the text ends.
template <size_t N> struct BlockText {
  static_assert(N <= 255, "the length is one byte");
  std::array<char, N> text{};
  uint8_t length = 0;

  constexpr BlockText() = default;
  constexpr BlockText(std::string_view s) { add(s); } // NOLINT: built from literals
  constexpr void add(std::string_view s) {
    for (char c : s) {
      if (length >= N)
        throw "text longer than its block"; // stops the constant evaluation
      text[length++] = c;
    }
  }
  constexpr std::string_view view() const { return {text.data(), length}; }
};

} // namespace mbus
