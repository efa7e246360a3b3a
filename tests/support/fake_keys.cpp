#include "support/fake_keys.h"

#include <gtest/gtest.h>

namespace mbus::testing {

uint16_t FakeKeys::readKey() {
  if (keys_.empty()) {
    // Escape leaves every dialog, so a test that runs out of keys ends.
    if (++readsPastEnd_ == 1)
      ADD_FAILURE() << "the code under test waited for a key the test did not script";
    return key::Esc;
  }
  auto k = keys_.front();
  keys_.pop_front();
  clock_.sleepUntil(k.at);
  return k.code;
}

} // namespace mbus::testing
