// Value formatting: binary integers and reals scaled by a decimal exponent,
// BCD digit strings with their special digits, the variable-length codings,
// dates of types G and F (EN 13757-3 annex A), and small bit helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "decode/record.h"

namespace mbus {

// value * 10^exponent with exactly -exponent decimals (none when the exponent
// is 0 or positive), "-" for negative values, no leading blanks. Integers are
// exact for every width up to 64 bits.
std::string numberText(int64_t value, int exponent);
// numberText(value, exponent) into a record's text.
void assignNumberText(RecordText &text, int64_t value, int exponent);
// Integers of up to 15 bytes (LVAR E9h-EFh), exact, as numberText does for
// 64 bits.
std::string numberText(__int128 value, int exponent);
// Reals: the exact product rounded to -exponent decimals, half away from
// zero; "NaN", "+Inf", "-Inf" for non-finite values. A value
// whose plain form would not fit into a text is written with a decimal
// exponent ("1.234...e+300").
std::string numberText(long double value, int exponent);
void assignNumberText(RecordText &text, long double value, int exponent);

enum class BcdSign : uint8_t { positive, negative };
// A BCD digit string with its special digits A..F. Clears unitText when a
// letter stands inside the digits.
std::string bcdText(std::string_view digits, BcdSign sign, int exponent, std::string &unitText);
// bcdText(bcdDigits(bytes, count, msbFirst), sign, exponent, unitText) into
// a record's texts.
void assignBcdText(RecordText &text, const uint8_t *bytes, int count, bool msbFirst, BcdSign sign,
                   int exponent, RecordText &unitText);

// The data bytes (least significant first unless msbFirst) as "$" and digits,
// most significant byte first.
std::string hexValueText(const uint8_t *bytes, int count, bool msbFirst);
void assignHexValueText(RecordText &text, const uint8_t *bytes, int count, bool msbFirst);
// The same bytes as a BCD digit string, most significant byte first.
std::string bcdDigits(const uint8_t *bytes, int count, bool msbFirst);
// Characters in telegram order when msbFirst, otherwise last to first.
std::string asciiText(const uint8_t *bytes, int count, bool msbFirst);
void assignAsciiText(RecordText &text, const uint8_t *bytes, int count, bool msbFirst);
// Type G: "DD.MM.`YY".
std::string dateText(const uint8_t *bytes, bool msbFirst);
void assignDateText(RecordText &text, const uint8_t *bytes, bool msbFirst);
// Type F: "DD.MM.`YY HH:MM" with " Sum"/" Win" and " IV"/"  V".
std::string dateTimeText(const uint8_t *bytes, bool msbFirst);
void assignDateTimeText(RecordText &text, const uint8_t *bytes, bool msbFirst);

// Type I: "DD.MM.`YY HH:MM:SS" with " Sum"/" Win" and " IV"/"  V": a seconds
// byte in front of the four bytes of type F (the day of the week and the week
// in the sixth byte are not shown).
std::string dateTimeSecondsText(const uint8_t *bytes, bool msbFirst);
void assignDateTimeSecondsText(RecordText &text, const uint8_t *bytes, bool msbFirst);

// Little-endian assembly helpers (bytes already in the answer's order are
// reversed by the caller when msbFirst).
int64_t signedInteger(const uint8_t *bytes, int count, bool msbFirst);
// The two's complement value of up to 15 bytes.
__int128 wideInteger(const uint8_t *bytes, int count, bool msbFirst);
// IEEE 754 single (4 bytes) and double (8 bytes), the 6-byte real and the
// 80-bit extended real (10 bytes).
long double realValue(const uint8_t *bytes, int count, bool msbFirst);

std::string byteToBinary(uint8_t value);
int testBit(uint8_t value, int bit);
uint8_t setBit8(uint8_t value, int bit, int bitValue);
uint16_t setBit16(uint16_t value, int bit, int bitValue);

} // namespace mbus
