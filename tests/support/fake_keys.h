// Scripted keys on the virtual clock: each key becomes available at its time.
// A test that waits for a key it never scripted fails instead of hanging.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>

#include "common/keys.h"
#include "support/virtual_clock.h"

namespace mbus::testing {

// A keyboard nobody touches, for tests on the real clock.
struct NoKeys : KeySource {
  bool keyPressed() override { return false; }
  uint16_t readKey() override { return 0; }
};

class FakeKeys : public KeySource {
public:
  explicit FakeKeys(VirtualClock &clock) : clock_(clock) {}

  // Key available from virtual time atMicros on (0: at once).
  void add(uint16_t code, int64_t atMicros = 0) { keys_.push_back({atMicros, code}); }
  void add(std::initializer_list<uint16_t> codes) {
    for (auto c : codes)
      add(c);
  }
  // Printable text as keys.
  void type(const char *text) {
    for (; *text; ++text)
      add(static_cast<uint8_t>(*text));
  }

  bool keyPressed() override { return !keys_.empty() && keys_.front().at <= clock_.nowMicros(); }
  uint16_t readKey() override;
  bool exhausted() const { return keys_.empty(); }
  int readsPastEnd() const { return readsPastEnd_; }

private:
  struct Timed {
    int64_t at;
    uint16_t code;
  };
  VirtualClock &clock_;
  std::deque<Timed> keys_;
  int readsPastEnd_ = 0;
};

} // namespace mbus::testing
