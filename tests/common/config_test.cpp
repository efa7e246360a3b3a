/*
 * Checks the configuration defaults, the mapping of baud rates to table positions, and the readers
 * that turn hexadecimal or decimal text into numbers, mostly through small tables of input and
 * expected result.
 */
#include <gtest/gtest.h>

#include "common/config.h"
#include "common/hex.h"

namespace mbus {
namespace {

TEST(Config, DefaultsAndBaudIndex) {
  Config c;
  EXPECT_EQ(c.Tries, 3);
  EXPECT_EQ(c.Baudrate, 2400);
  EXPECT_EQ(c.TestAdr, 252);
  EXPECT_EQ(c.ProtDatei, "MBUS.LOG");
  for (bool flag : c.searchRates)
    EXPECT_FALSE(flag);
  struct {
    uint32_t rate;
    int index;
  } rows[] = {{300, 1}, {600, 2}, {900, 3}, {2400, 4}, {38400, 8}, {65000, 8}};
  // 38400 and 65000 both give 8, the highest index expected here.
  for (auto r : rows)
    EXPECT_EQ(baudIndex(r.rate), r.index) << r.rate;
}

TEST(Hex, PairsAndNumbers) {
  EXPECT_EQ(byteToHex(0x0A), "0A");
  // Reads from the front and takes upper case only: "123" gives 12h, and in "e5" the e counts as
  // 0.
  EXPECT_EQ(hexPairToByte(""), 0x00);
  EXPECT_EQ(hexPairToByte("7"), 0x07);
  EXPECT_EQ(hexPairToByte("E5xyz"), 0xE5);
  EXPECT_EQ(hexPairToByte("e5"), 0x05);
  EXPECT_EQ(hexPairToByte("123"), 0x12);
  struct {
    const char *text;
    uint32_t value;
  } rows[] = {{"300", 300}, {"$1F", 0x1F}, {"$1f", 0x1F}, {"-1", 0xFFFFFFFF}, {"+12", 12},
              {"12a", 0},   {"", 0},       {"$", 0},      {"abc", 0},         {"-", 0}};
  // Text that is no number as a whole gives 0, so "12a" is not read as 12; "-1" wraps round to
  // FFFFFFFFh.
  for (auto r : rows)
    EXPECT_EQ(parseNumber(r.text), r.value) << r.text;
}

TEST(Hex, TypedFieldLastTwoDigitsCount) {
  struct {
    const char *text;
    uint8_t value;
  } rows[] = {{"", 0x00},     {"7", 0x07}, {"1F", 0x1F}, {"1f", 0x1F}, {"aB", 0xAB},  {"123", 0x23},
              {"FFFF", 0xFF}, {"G", 0x00}, {"1G", 0x10}, {" 1", 0x01}, {"\xFF", 0x00}};
  // Unlike hexPairToByte, this reader takes lower case and keeps the end of the text: "123" gives
  // 23h, not 12h.
  for (auto r : rows)
    EXPECT_EQ(typedHexToByte(r.text), r.value) << r.text;
}

} // namespace
} // namespace mbus
