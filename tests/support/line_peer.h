// The far side of the fake serial line: the slaves of the in-process bus, or
// a scripted peer. The line tells the peer each byte the master sent, with the
// time its stop bit ended and the line settings in force; the peer answers by
// scheduling bytes on the sink at the times they finish arriving.
#pragma once

#include <cstdint>

#include "common/serial_device.h"

namespace mbus::testing {

class LineSink {
public:
  virtual ~LineSink() = default;
  // A byte that is complete at the master's side at virtual time tMicros,
  // with the line-error bits the master's UART would report for it.
  virtual void slaveByte(int64_t tMicros, uint8_t value, uint8_t errors = 0) = 0;
};

class LinePeer {
public:
  virtual ~LinePeer() = default;
  virtual void masterByte(int64_t tMicros, uint8_t value, const LineSettings &settings,
                          LineSink &sink) = 0;
  // The master opened or closed the device (resynchronisation reopens it).
  virtual void deviceOpened(bool /*open*/) {}
};

} // namespace mbus::testing
