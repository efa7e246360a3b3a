// What a serial device can offer beyond the plain device seam: a sleep that
// ends when a byte arrives, the latency with which the device hands bytes
// over, and the reason it failed while open. The serial port uses these where
// a device has them and falls back to plain sleeps on the clock where not.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/clock.h"
#include "common/serial_device.h"

namespace mbus {

class WaitableSerialDevice : public SerialDevice {
public:
  // Sleeps until a byte can be received, the device fails, or the clock
  // reaches deadlineMicros, whichever comes first. True when there may be
  // something to receive (or the device failed), false when the time ran out
  // quietly or the device is not open.
  virtual bool waitReadable(Clock &clock, int64_t deadlineMicros) = 0;
  // How long the device may hold received bytes back before handing them
  // over (the latency timer of a USB adapter), in microseconds; 0 for a UART
  // or a pseudo-terminal, or when it is not known.
  virtual int64_t latencyMicros() const { return 0; }
  // How many received bytes the device's UART gathers before it hands them
  // over at baud (a 16550's receive FIFO trigger); 1: each byte at once.
  virtual int rxFifoTrigger(uint32_t baud) const {
    (void)baud;
    return 1;
  }
  // Why the device stopped working while open ("/dev/ttyUSB0: Input/output
  // error"); empty while it works or after close().
  virtual std::string failure() const = 0;
  // A note about the line worth one line of output (a gateway that falls
  // back to fixed line settings); each is given once, empty when none.
  virtual std::string takeNotice() { return {}; }
  // Waits inside the device's own operations that may last seconds (a
  // connection attempt) end early when breakRequested() says so; it is
  // asked every few tens of milliseconds.
  virtual void setBreakCheck(std::function<bool()> breakRequested) { (void)breakRequested; }
};

} // namespace mbus
