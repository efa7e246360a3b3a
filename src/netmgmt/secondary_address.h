// The secondary address of a slave (EN 13757-3 secondary addressing) as one
// value: identification number, manufacturer, version, medium, the optional
// fabrication number of the enhanced selection, and the variant of the
// selection that reaches it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace mbus {

// The three variants of the selection; their order is the order the settings
// enable them in (SelMode1, SelMode2, SelDylfinE).
enum class SelectMode : uint8_t {
  LeastFirst = 0, // CI 52h, the fields least significant byte first
  MostFirst = 1,  // CI 56h, the fields most significant byte first
  IdOnly = 2,     // CI 55h, the identification number alone
};
inline constexpr SelectMode kSelectModes[] = {SelectMode::LeastFirst, SelectMode::MostFirst,
                                              SelectMode::IdOnly};

struct SecondaryAddress {
  std::array<uint8_t, 4> idNumber{};     // most significant byte first
  std::array<uint8_t, 2> manufacturer{}; // high byte first
  uint8_t version = 0;
  uint8_t medium = 0;
  // FAB1..FAB4, most significant first; present: the enhanced selection.
  std::optional<std::array<uint8_t, 4>> fabrication;
  SelectMode selectMode = SelectMode::LeastFirst;
};

} // namespace mbus
