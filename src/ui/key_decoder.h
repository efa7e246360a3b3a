// Turns the bytes a terminal sends for keys into PC key codes (scan code *
// 256 + character code): escape sequences of the cursor, page, Home/End,
// function and keypad keys, control keys, and UTF-8 characters converted to
// code page 437 (characters without a code page 437 form are dropped).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace mbus {

// How long the bytes of one escape sequence may lag behind its Esc; a lone
// Esc is a key of its own after this time.
inline constexpr int kEscapeDelayMs = 25;

class KeyDecoder {
public:
  void feed(uint8_t byte);
  // No byte came within kEscapeDelayMs: a held Esc is the Esc key; an
  // unfinished sequence or UTF-8 character is dropped.
  void timeout();
  // Bytes of an unfinished sequence are held.
  bool holding() const { return !held_.empty(); }
  bool hasKey() const { return !keys_.empty(); }
  uint16_t popKey();
  void clear();

private:
  void sequenceDone(uint16_t code);
  void emit(uint16_t code) { keys_.push_back(code); }

  std::string held_;
  int utf8Left_ = 0;
  bool overlong_ = false;
  std::deque<uint16_t> keys_;
};

// The key code of a printable ASCII character as a US keyboard gives it (the
// scan code of its key in the high byte), so Space is 3920h.
uint16_t asciiKey(uint8_t ch);

} // namespace mbus
