// The serial device on Linux: a tty opened without becoming the controlling
// terminal, exclusively (TIOCEXCL and an advisory flock), in raw mode with
// parity marking, so that parity and framing errors and breaks reach the
// receiver byte by byte; overruns come from the driver's counters.
#pragma once

#include <cstdint>
#include <string>

#include "common/config.h"
#include "link/serial_marks.h"
#include "link/serial_port.h"
#include "link/serial_waitable.h"
#include "link/uart_fifo.h"

namespace mbus {

class PosixSerialDevice : public WaitableSerialDevice {
public:
  explicit PosixSerialDevice(std::string path);
  ~PosixSerialDevice() override;
  PosixSerialDevice(const PosixSerialDevice &) = delete;
  PosixSerialDevice &operator=(const PosixSerialDevice &) = delete;

  bool open(std::string *reason) override;
  void close() override;
  bool isOpen() const override { return fd_ >= 0; }
  // Applies the settings and reads them back; a pseudo-terminal dropping the
  // parity is accepted, any other difference is a failure.
  bool configure(const LineSettings &settings, std::string *reason) override;
  void setModemLines(bool dtr, bool rts) override;
  bool send(uint8_t byte) override;
  bool sendMany(const uint8_t *data, size_t n) override;
  void drain() override;
  size_t receive(ReceivedByte *out, size_t max) override;
  std::string name() const override { return path_; }

  bool waitReadable(Clock &clock, int64_t deadlineMicros) override;
  int64_t latencyMicros() const override { return latencyMicros_; }
  int rxFifoTrigger(uint32_t baud) const override { return fifo_.triggerAt(baud); }
  std::string takeNotice() override;
  std::string failure() const override { return failure_; }

  // The file descriptor while open, -1 otherwise.
  int fd() const { return fd_; }
  bool isPseudoTerminal() const { return isPty_; }

private:
  // The device stopped working: close it and keep the reason.
  void fail(int err);
  // Whether a read of 0 bytes or a poll hang-up means the device is gone.
  bool stillThere();
  // Hands what the driver's error counters rose by to the mark decoder.
  void readCounters();

  std::string path_;
  int fd_ = -1;
  bool isPty_ = false;
  int64_t latencyMicros_ = 0;
  UartFifo fifo_;      // a built-in UART's receive FIFO, lowered while open
  std::string notice_; // what was done about it, said once
  bool fifoSaid_ = false;
  std::string failure_;
  SerialMarkDecoder marks_;
  // A decoded byte that did not fit into the caller's buffer.
  ReceivedByte spill_;
  bool haveSpill_ = false;
  bool haveCounters_ = false;
  int lastFrame_ = 0, lastParity_ = 0, lastOverrun_ = 0, lastBreak_ = 0;
};

// The factory main hands to SerialPort: port n is the device named by
// Config::comDevice[n] at the time of the open.
SerialPort::DeviceFactory posixSerialDevices(const Config &config);

} // namespace mbus
