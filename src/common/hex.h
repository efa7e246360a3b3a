// Hexadecimal text helpers shared by the log, the test file and the screens.
// Two rules read a byte from text, and they differ on purpose:
// hexPairToByte reads the stored files (the test slave's answers, a telegram
// written out in upper case): the first two characters, upper-case digits
// only. typedHexToByte reads what the user typed into a hexadecimal field:
// every character shifts in one digit of either case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mbus {

// A byte as two upper-case hexadecimal digits.
std::string byteToHex(uint8_t value);

// Two characters to a byte; only the first two count, "" is "00" and "c" is
// "0c". Only 0-9 and upper-case A-F have a value; any other character is 0.
uint8_t hexPairToByte(std::string_view text);

// The value of a typed hexadecimal field: every character shifts the result
// left by one digit, modulo 256, so only the last two digits count and an
// empty text is 00h. 0-9, A-F and a-f have their values; any other character
// counts as 0.
uint8_t typedHexToByte(std::string_view text);

// The value of a hexadecimal digit of either case, -1 for any other character.
int hexDigitValue(char c);

// A number as typed at a prompt or written in one of the program's files: an
// optional sign and decimal digits, or "$" and hexadecimal digits. Anything
// else is 0. The result is the number's low 32 bits.
uint32_t parseNumber(std::string_view text);

// The same syntax read exactly, for a value that is checked before it is
// used: nullopt for a text that is no number, and the value itself, not its
// low bits (beyond the 64-bit range it stays at INT64_MIN or INT64_MAX).
std::optional<int64_t> numberValue(std::string_view text);

} // namespace mbus
