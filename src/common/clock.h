// The clock seam: monotonic time for every wait of the link layer, and the
// wall-clock date and time for the log and the slave clock writes. The real
// clock sleeps; tests use a virtual clock that a fake line shares.
#pragma once

#include <cstdint>

namespace mbus {

struct DateTime {
  int year = 2000; // four digits
  int month = 1;   // 1..12
  int day = 1;     // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

class Clock {
public:
  virtual ~Clock() = default;
  // Monotonic time in microseconds.
  virtual int64_t nowMicros() = 0;
  // Sleeps until the monotonic time reaches the deadline (no busy loop).
  virtual void sleepUntil(int64_t deadlineMicros) = 0;
  void sleepFor(int64_t micros) { sleepUntil(nowMicros() + micros); }
  // Local date and time.
  virtual DateTime localDateTime() = 0;
};

// The interval timer of a PC ran at 1193180 ticks per second; the waits of the
// link layer are given in those ticks.
inline constexpr int64_t kTicksPerSecond = 1193180;
inline int64_t ticksToMicros(int64_t ticks) {
  return (ticks * 1000000 + kTicksPerSecond / 2) / kTicksPerSecond;
}

class SystemClock : public Clock {
public:
  int64_t nowMicros() override;
  void sleepUntil(int64_t deadlineMicros) override;
  DateTime localDateTime() override;
};

} // namespace mbus
