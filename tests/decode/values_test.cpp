// Value texts: scaling of integers and reals, BCD specials, dates, helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "decode/values.h"
#include "decode/vif_tables.h"

namespace mbus {
namespace {

// The exponent only moves the point or appends zeros to the digits, so results may exceed 64 bits:
// the largest value with exponent 3 has 22 digits. The smallest value is included because its
// magnitude, 2^63, does not fit in an int64_t. Zero gets decimals for a negative exponent but no
// extra zeros for a positive one.
TEST(NumberText, IntegersAreExactForEveryWidth) {
  struct Case {
    int64_t value;
    int exponent;
    const char *text;
  };
  const Case cases[] = {
      {12345, -3, "12.345"},
      {12345, 2, "1234500"},
      {-5, -2, "-0.05"},
      {0, -2, "0.00"},
      {0, 3, "0"},
      {1, -8, "0.00000001"},
      {std::numeric_limits<int64_t>::min(), 0, "-9223372036854775808"},
      {std::numeric_limits<int64_t>::min(), -19, "-0.9223372036854775808"},
      {std::numeric_limits<int64_t>::max(), -1, "922337203685477580.7"},
      {std::numeric_limits<int64_t>::max(), 3, "9223372036854775807000"},
      {-8388608, 0, "-8388608"},
  };
  RecordText text;
  for (const auto &c : cases) {
    EXPECT_EQ(numberText(c.value, c.exponent), c.text) << c.value << " e" << c.exponent;
    assignNumberText(text, c.value, c.exponent);
    EXPECT_EQ(text.view(), c.text) << c.value << " e" << c.exponent;
  }
}

TEST(NumberText, RecordTextMatchesAroundEveryPowerOfTen) {
  // The record's text is written forward with its length counted first;
  // the digit count changes at each power of ten.
  std::vector<int64_t> values = {0, std::numeric_limits<int64_t>::min(),
                                 std::numeric_limits<int64_t>::max()};
  // The bound keeps 10 * p in range: p ends at 10^17, and the largest value from here is 10^18 -
  // 1. None of these values is the minimum, so -v is defined for each.
  for (int64_t p = 1; p <= std::numeric_limits<int64_t>::max() / 10; p *= 10)
    for (int64_t v : {p - 1, p, p + 1, 10 * p - 1})
      values.insert(values.end(), {v, -v});
  RecordText text;
  for (int64_t v : values)
    for (int e = -70; e <= 70; ++e) {
      assignNumberText(text, v, e);
      ASSERT_EQ(text.view(), numberText(v, e)) << v << " e" << e;
    }
}

TEST(RecordTexts, CutAtTheirCapacity) {
  const std::string full(300, 'x');
  RecordText t;
  t = full;
  EXPECT_EQ(t.size(), kMaxText);
  t = "abc";
  // Appending fills what is left and drops the rest, so the text already there survives. A
  // character pushed onto a full text is dropped.
  t.append(full);
  EXPECT_EQ(t.view(), "abc" + std::string(kMaxText - 3, 'x'));
  t.push_back('y');
  EXPECT_EQ(t.size(), kMaxText);
  // Text put in front pushes the end out.
  t = std::string(250, 'u') + "vwxyz";
  // 250 + 5 characters fill the text exactly. Five more in front push out just "vwxyz".
  t.prepend(" e-3 ");
  EXPECT_EQ(t.view(), " e-3 " + std::string(250, 'u'));
  t = "kWh";
  t.prepend(" ");
  EXPECT_EQ(t.view(), " kWh");
  // A prefix longer than the capacity is cut itself and leaves nothing of the old text.
  t.prepend(full);
  EXPECT_EQ(t.view(), full.substr(0, kMaxText));
}

TEST(NumberText, RealsPrintTheExactProductRounded) {
  struct Case {
    long double value;
    int exponent;
    const char *text;
  };
  // A negative exponent sets the number of decimals, and the rounding happens there: 12.5 with -1
  // is 1.25 and prints as 1.3. The float case with exponent 20 shows that the product is exact,
  // since 10000000149011611938.4765625 keeps all its digits before the point.
  const Case cases[] = {
      {123.0L, -2, "1.23"},
      {0.5L, 0, "1"}, // half away from zero
      {2.5L, 0, "3"},
      {12.5L, 0, "13"},
      {-0.5L, 0, "-1"},
      {12.5L, -1, "1.3"},
      // Beyond the 128-bit path, where the C library would round to even.
      {1e18L + 0.5L, 0, "1000000000000000001"},
      {2.5L, -30, "0.000000000000000000000000000003"},
      {1.5L, 0, "2"},
      {-2.5L, -1, "-0.3"},
      {-0.001L, -2, "0.00"}, // no sign on zero
      // The float nearest 0.1 is 0.100000001490116119384765625.
      {static_cast<long double>(0.1f), 20, "10000000149011611938"},
      {static_cast<long double>(0.1f), -3, "0.000"},
      {1e20L, -2, "1000000000000000000.00"},
      {std::numeric_limits<long double>::quiet_NaN(), 0, "NaN"},
      {std::numeric_limits<long double>::infinity(), -2, "+Inf"},
      {-std::numeric_limits<long double>::infinity(), 0, "-Inf"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(numberText(c.value, c.exponent), c.text) << static_cast<double>(c.value);
}

TEST(NumberText, HugeRealsTakeAnExponentAndStayShort) {
  EXPECT_EQ(numberText(1e300L, 0), "1.000000000000000000e+300");
  EXPECT_EQ(numberText(-1e300L, -2), "-1.000000000000000000e+298");
  const std::string big = numberText(std::numeric_limits<long double>::max(), 30);
  EXPECT_LE(big.size(), 255u);
  // The largest long double is about 1.19e4932. Times 10^30 it is beyond the type's range, and the
  // text must show the true exponent instead of infinity.
  EXPECT_NE(big.find("e+4962"), std::string::npos) << big;
}

TEST(BcdText, SpecialDigits) {
  struct Case {
    const char *digits;
    BcdSign sign;
    int exponent;
    const char *text;
    bool unitKept;
  };
  // A leading E or F counts as -2 or -1 in its decimal place: F0000012 is 12 - 10000000 =
  // -9999988, and E123 is 123 - 2000 = -1877, printed as -187.7 with exponent -1. A negative sign
  // turns the result round. In the cases that lose the unit the exponent is not applied either:
  // 12A4 stays as it is despite the -2.
  const Case cases[] = {
      {"00012345", BcdSign::positive, -3, " 00012.345", true},
      {"00012345", BcdSign::positive, 0, " 00012345", true},
      {"00012345", BcdSign::negative, 2, "-0001234500", true},
      {"A0001234", BcdSign::positive, -3, "Overrange   00001.234", true},
      {"B12", BcdSign::negative, 0, "Overrange  -112", true},
      {"12B4", BcdSign::positive, -1, " -124", false},
      {"1D34", BcdSign::positive, 0, "  134", false},
      {"D123", BcdSign::positive, -2, " 123", false},
      {"12A4", BcdSign::positive, -2, " 12A4", false},
      {"F0000012", BcdSign::positive, 0, "Underrange -9999988", true},
      {"F0000012", BcdSign::negative, 0, "Underrange  9999988", true},
      {"E123", BcdSign::positive, -1, "Underrange -187.7", true},
      {"F12", BcdSign::positive, 0, "Underrange -88", true},
      // Too few digits for the point: zeros in front and "0." before them.
      {"12", BcdSign::positive, -3, " 0.012", true},
      {"12", BcdSign::negative, -2, "-0.12", true},
      {"", BcdSign::positive, -1, " 0.0", true},
      {"", BcdSign::positive, 0, " ", true},
  };
  for (const auto &c : cases) {
    // bcdText empties the unit it is given when the digits are no plain number, so each case needs
    // a fresh one.
    std::string unit = " kWh";
    EXPECT_EQ(bcdText(c.digits, c.sign, c.exponent, unit), c.text) << c.digits;
    EXPECT_EQ(unit.empty(), !c.unitKept) << c.digits;
  }
}

TEST(BcdText, ThirtyDigitUnderrangeDoesNotOverflow) {
  // F followed by 29 zeros is -10^29, far beyond 64 bits, and the negative sign makes it positive.
  std::string unit;
  EXPECT_EQ(bcdText("F" + std::string(29, '0'), BcdSign::negative, 0, unit),
            "Underrange 1" + std::string(29, '0'));
}

TEST(Dates, TypesGAndF) {
  const uint8_t g[] = {0xE1, 0xC5}; // day 1, month 5, year 7 + 8 * 12 = 103
  EXPECT_EQ(dateText(g, false), "01.05.`103");
  // With the most significant byte first, 41h is the day byte: day 1 and low year bits 2. 25h
  // holds month 5 and high year bits 2, so the year is 2 + 8 * 2 = 18.
  const uint8_t gMsb[] = {0x25, 0x41};
  EXPECT_EQ(dateText(gMsb, true), "01.05.`18");
  // 1 May 97, 8:30: minute 30, hour 8, day 1 + year bits, month 5 + year bits.
  const uint8_t f[] = {0x1E, 0x08, 0x21, 0xC5};
  EXPECT_EQ(dateTimeText(f, false), "01.05.`97 08:30 Win  V");
  // The same time with the top bits set: 80h in the minute byte marks it invalid (IV), 80h in the
  // hour byte means summer time.
  const uint8_t fFlags[] = {0x9E, 0x88, 0x21, 0xC5};
  EXPECT_EQ(dateTimeText(fFlags, false), "01.05.`97 08:30 Sum IV");
}

TEST(Binary, IntegersAndReals) {
  const uint8_t neg24[] = {0x00, 0x00, 0x80};
  // 800000h has its top bit set and must be extended to -2^23. Read from the other end the same
  // bytes are 000080h, a plain 128.
  EXPECT_EQ(signedInteger(neg24, 3, false), -8388608);
  EXPECT_EQ(signedInteger(neg24, 3, true), 128);
  const uint8_t ff[] = {0xFF};
  EXPECT_EQ(signedInteger(ff, 1, false), -1);
  // 6-byte real: exponent byte 129 + 1, fraction 0.5 -> 1.5 * 2 = 3, negative.
  const uint8_t r48[] = {130, 0, 0, 0, 0, 0x40 | 0x80};
  EXPECT_EQ(realValue(r48, 6, false), -3.0L);
  // An exponent byte of 0 means zero in this format, whatever the fraction and sign bits hold.
  const uint8_t r48zero[] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(realValue(r48zero, 6, false), 0.0L);
  // 80-bit: 1.0 = mantissa 8000...0, exponent 16383.
  const uint8_t one80[] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
  EXPECT_EQ(realValue(one80, 10, false), 1.0L);
  // An exponent of all ones with fraction bits set is a NaN. With the fraction clear it would be
  // infinity.
  const uint8_t nan80[] = {1, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x7F};
  EXPECT_TRUE(std::isnan(realValue(nan80, 10, false)));
  const uint8_t f32msb[] = {0x42, 0xF6, 0x00, 0x00}; // 123.0
  EXPECT_EQ(realValue(f32msb, 4, true), 123.0L);
}

TEST(Helpers, BinaryAndBits) {
  EXPECT_EQ(byteToBinary(0x81), "10000001");
  EXPECT_EQ(byteToBinary(0x00), "00000000");
  EXPECT_EQ(testBit(0x81, 7), 1);
  EXPECT_EQ(testBit(0x81, 6), 0);
  EXPECT_EQ(setBit8(0x00, 7, 1), 0x80);
  // The bit value is 2, whose lowest bit is 0, so bit 0 is cleared. A test for non-zero would have
  // set it.
  EXPECT_EQ(setBit8(0xFF, 0, 2), 0xFE); // bit 0 of the bit value
  EXPECT_EQ(setBit16(0x0000, 15, 1), 0x8000);
  EXPECT_EQ(setBit16(0xFFFF, 8, 0), 0xFEFF);
}

TEST(SiPrefix, FoldsEveryExponentIntoAPrefix) {
  const char *prefixes[] = {" p", " n", " \xE6", " m", " ", " k", " M", " G"};
  // Eight prefixes of three exponents each cover -14 to 9. Adding 14 keeps the division and
  // remainder free of negative operands, which C++ would round towards zero. For e = 2, 16 / 3
  // gives group 5, " k", and -2 + 1 = -1 remains: 10^2 is 10^-1 k.
  for (int e = -14; e <= 9; ++e) {
    const SiPrefix p = siPrefix(e);
    const int group = (e + 14) / 3;
    EXPECT_EQ(p.prefix, prefixes[group]) << e;
    EXPECT_EQ(p.remaining, -2 + (e + 14) % 3) << e;
  }
}

} // namespace
} // namespace mbus
