/*
 * Implements the clock on the POSIX monotonic and real-time clocks.
 */
#include "common/clock.h"

#include <cerrno>
#include <ctime>

namespace mbus {

int64_t SystemClock::nowMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void SystemClock::sleepUntil(int64_t deadlineMicros) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(deadlineMicros / 1000000);
  ts.tv_nsec = static_cast<long>(deadlineMicros % 1000000) * 1000;
  // The deadline is absolute, so a sleep broken by a signal resumes without drift, and a deadline
  // already past returns at once.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

DateTime SystemClock::localDateTime() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

} // namespace mbus
