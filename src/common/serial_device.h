// The serial-device seam under the serial port driver: one device that is
// opened exclusively, set to a line format, written byte by byte, drained,
// and read without blocking, each received byte with its line-error bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mbus {

enum class Parity : uint8_t { None, Even, Odd };

struct LineSettings {
  uint32_t baud = 2400;
  Parity parity = Parity::Even;
  uint8_t dataBits = 8;
  uint8_t stopBits = 1;
};

// Line-status error bits as a UART reports them, in their own positions.
namespace lineerr {
inline constexpr uint8_t Overrun = 0x02;
inline constexpr uint8_t Parity = 0x04;
inline constexpr uint8_t Framing = 0x08;
inline constexpr uint8_t Break = 0x10;
} // namespace lineerr

struct ReceivedByte {
  uint8_t value = 0;
  uint8_t errors = 0; // lineerr bits
};

class SerialDevice {
public:
  virtual ~SerialDevice() = default;
  // Opens the device exclusively. On failure returns false and puts a reason
  // naming the device and the system's message into *reason.
  virtual bool open(std::string *reason) = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  virtual bool configure(const LineSettings &settings, std::string *reason) = 0;
  virtual void setModemLines(bool dtr, bool rts) = 0;
  // Queues one byte for sending; false when it could not be handed over.
  virtual bool send(uint8_t byte) = 0;
  // Queues n bytes in one go (a device may hand them over in one call);
  // false when not all could be handed over.
  virtual bool sendMany(const uint8_t *data, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (!send(data[i]))
        return false;
    return true;
  }
  // Returns when every queued bit has left the line.
  virtual void drain() = 0;
  // Takes what has arrived, at most max bytes; never blocks.
  virtual size_t receive(ReceivedByte *out, size_t max) = 0;
  // The device's name for messages ("/dev/ttyUSB0").
  virtual std::string name() const = 0;
};

} // namespace mbus
