/*
 * Converts between baud rates and their index 1 to 8.
 */
#include "common/config.h"

#include <cmath>

namespace mbus {

int baudIndex(uint32_t rate) {
  if (rate < 300)
    return 1;
  // The border lies at 300 * sqrt(2): 424 rounds to index 1, 425 to index 2.
  double k = std::round(std::log2(static_cast<double>(rate) / 300.0) + 1.0);
  if (k < 1)
    return 1;
  if (k > 8)
    return 8;
  return static_cast<int>(k);
}

std::vector<uint16_t> flaggedSearchRates(const Config &config) {
  std::vector<uint16_t> rates;
  for (size_t k = 1; k < kStandardRates.size(); ++k)
    if (config.searchRates[k])
      rates.push_back(static_cast<uint16_t>(kStandardRates[k]));
  return rates;
}

} // namespace mbus
