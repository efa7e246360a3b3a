// A clock for tests: time only moves when the code under test sleeps (or the
// test advances it), so a 45-second scan takes milliseconds and repeats
// exactly. Listeners (a fake line) hear every move.
#pragma once

#include <functional>
#include <vector>

#include "common/clock.h"

namespace mbus::testing {

class VirtualClock : public Clock {
public:
  int64_t nowMicros() override { return now_; }
  void sleepUntil(int64_t deadlineMicros) override {
    if (deadlineMicros > now_)
      advanceTo(deadlineMicros);
  }
  DateTime localDateTime() override { return date_; }

  void advanceTo(int64_t t) {
    now_ = t;
    for (auto &l : listeners_)
      l(now_);
  }
  void setDateTime(const DateTime &d) { date_ = d; }
  // Called with the new time after every move.
  void onAdvance(std::function<void(int64_t)> listener) {
    listeners_.push_back(std::move(listener));
  }

private:
  int64_t now_ = 1'000'000;
  DateTime date_{1998, 3, 7, 14, 22, 9};
  std::vector<std::function<void(int64_t)>> listeners_;
};

} // namespace mbus::testing
