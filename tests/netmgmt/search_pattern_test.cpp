// The order of the wildcard search's patterns, without a bus or a screen.
#include "netmgmt/wildcard_search.h"

#include <gtest/gtest.h>

#include <string>

#include "common/hex.h"

namespace mbus {
namespace {

// "0FFFFFFF FFFF FF FF" and, for the enhanced form, the fabrication number.
std::string text(const SearchPattern &p) {
  const SecondaryAddress a = p.address();
  std::string t;
  for (uint8_t b : a.idNumber)
    t += byteToHex(b);
  t += " " + byteToHex(a.manufacturer[0]) + byteToHex(a.manufacturer[1]) + " " +
       byteToHex(a.version) + " " + byteToHex(a.medium);
  if (a.fabrication) {
    t += " ";
    for (uint8_t b : *a.fabrication)
      t += byteToHex(b);
  }
  return t;
}

TEST(SearchPattern, CollisionsFixTheNextPositionAndQuietPatternsStepIt) {
  SearchPattern p(SelectMode::LeastFirst);
  EXPECT_EQ(text(p), "0FFFFFFF FFFF FF FF");
  ASSERT_TRUE(p.next(false));
  EXPECT_EQ(text(p), "1FFFFFFF FFFF FF FF");
  ASSERT_TRUE(p.next(true)); // 1... collided: fix the second digit
  EXPECT_EQ(text(p), "10FFFFFF FFFF FF FF");
  for (int d = 1; d <= 9; ++d)
    ASSERT_TRUE(p.next(false));
  EXPECT_EQ(text(p), "19FFFFFF FFFF FF FF");
  ASSERT_TRUE(p.next(false)); // past 9: back to the first digit
  EXPECT_EQ(text(p), "2FFFFFFF FFFF FF FF");
  for (int d = 3; d <= 9; ++d)
    ASSERT_TRUE(p.next(false));
  EXPECT_FALSE(p.next(false)); // every pattern tried
}

TEST(SearchPattern, AfterTheDigitsComeTheBytesThenTheFabricationNumber) {
  SearchPattern p(SelectMode::MostFirst);
  for (int k = 0; k < 8; ++k)
    ASSERT_TRUE(p.next(true));
  EXPECT_EQ(text(p), "00000000 00FF FF FF");
  for (int k = 0; k < 3; ++k)
    ASSERT_TRUE(p.next(true));
  EXPECT_EQ(text(p), "00000000 0000 00 00");
  EXPECT_FALSE(p.enhanced());
  ASSERT_TRUE(p.next(true)); // all twelve fixed and still a collision
  EXPECT_TRUE(p.enhanced());
  EXPECT_EQ(text(p), "00000000 0000 00 00 0FFFFFFF");
  EXPECT_EQ(p.address().selectMode, SelectMode::MostFirst);

  // The identification number alone (CI 55h) cannot be narrowed further.
  SearchPattern id(SelectMode::IdOnly);
  for (int k = 0; k < 7; ++k)
    ASSERT_TRUE(id.next(true));
  EXPECT_EQ(text(id).substr(0, 8), "00000000");
  ASSERT_TRUE(id.next(true));
  EXPECT_EQ(text(id).substr(0, 8), "00000001");
}

} // namespace
} // namespace mbus
