// The keyboard seam. Keys are 16-bit codes as a PC keyboard BIOS gave them:
// scan code * 256 + character code.
#pragma once

#include <cstdint>

namespace mbus {

namespace key {
inline constexpr uint16_t Esc = 0x011B;
inline constexpr uint16_t Enter = 0x1C0D;
inline constexpr uint16_t Backspace = 0x0E08;
inline constexpr uint16_t Tab = 0x0F09;
inline constexpr uint16_t Up = 0x4800;
inline constexpr uint16_t Down = 0x5000;
inline constexpr uint16_t PgUp = 0x4900;
inline constexpr uint16_t PgDn = 0x5100;
inline constexpr uint16_t Home = 0x4700;
inline constexpr uint16_t End = 0x4F00;
inline constexpr uint16_t Space = 0x3920;
// Keypad digits with Num Lock on.
inline constexpr uint16_t Pad8 = 0x4838;
inline constexpr uint16_t Pad2 = 0x5032;
inline constexpr uint16_t Pad9 = 0x4939;
inline constexpr uint16_t Pad3 = 0x5133;
inline constexpr uint16_t Pad7 = 0x4737;
inline constexpr uint16_t Pad1 = 0x4F31;
} // namespace key

class KeySource {
public:
  virtual ~KeySource() = default;
  // True when a key is waiting; never blocks. The terminal implementation
  // also brings the screen up to date here, so long operations show progress.
  virtual bool keyPressed() = 0;
  // Waits for and returns the next key.
  virtual uint16_t readKey() = 0;
};

// The character code of a key (its low byte).
inline uint8_t keyChar(uint16_t code) { return static_cast<uint8_t>(code & 0xFF); }

} // namespace mbus
