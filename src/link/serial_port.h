// The serial port driver: the port the M-Bus level converter hangs on, opened
// exclusively, with a 4096-byte receive ring that keeps every received byte
// together with its line-status error bits until the line timing fetches it.
// The port reaches the line through a SerialDevice made by a factory, so the
// same driver runs over a Linux tty and over the fake line of the tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/config.h"
#include "common/serial_device.h"

namespace mbus {

class WaitableSerialDevice;

class SerialPort {
public:
  // devices(n) gives the device of port n (1..4); main passes one that builds a
  // PosixSerialDevice for Config::comDevice[n], tests one that returns a FakeLine.
  using DeviceFactory = std::function<std::unique_ptr<SerialDevice>(int portNr)>;

  static constexpr size_t kRingSize = 4096; // holds at most 4095 bytes
  // Bytes handed to the device in one call at the most.
  static constexpr size_t kSendChunk = 64;

  SerialPort(DeviceFactory devices, const Config &config);
  ~SerialPort();
  SerialPort(const SerialPort &) = delete;
  SerialPort &operator=(const SerialPort &) = delete;

  // Opens port portNr (closing it first when open) with the given line; port
  // 0 does nothing and succeeds, other numbers outside 1..4 and ports without
  // a device name fall back to port 1. The parity letter is case-blind: 'E'
  // even, 'O' odd, anything else none. False leaves the port closed, with the
  // reason in lastError().
  bool openPort(int portNr, uint32_t baud, char parity, int dataBits, int stopBits);
  // Speed and character format of the open port; the ring is kept.
  void setLine(uint32_t baud, char parity, int dataBits, int stopBits);
  // Sends one byte with RTS on and DTR as the DTR setting says; false when the
  // device would not take it (or the port is not usable).
  bool sendByte(uint8_t byte);
  // The oldest received byte with its lineerr bits; false (errorBits 0) when
  // the ring is empty. Never blocks.
  bool fetchByte(uint8_t &byte, uint8_t &errorBits);
  // Waits until every sent bit has left the line, then discards everything
  // received so far.
  void drainAndFlush();
  // The two halves of drainAndFlush. drain() returns when the device says
  // that everything sent has left it (a USB adapter may say so as soon as the
  // bytes have reached it, before they are on the wire); discardReceived()
  // drops what the ring and the device hold.
  void drain();
  void discardReceived();
  void setDtr(bool on);
  // Drops DTR and RTS and closes the device.
  void closePort();
  // Open and working (a device lost while open counts as not open).
  bool isOpen() const;
  // Device and system reason of the last failure (open, line settings, loss).
  const std::string &lastError() const;

  // --- What the line timing needs beyond the operations above. ---

  // Moves what the device has received into the ring; a byte that finds the
  // ring full is discarded.
  void pollDevice();
  // Sleeps until the ring holds a byte, the device fails, or the clock
  // reaches deadlineMicros. Devices that cannot wake on input sleep to the
  // deadline.
  void waitForByte(Clock &clock, int64_t deadlineMicros);
  // The device failed while open (unplugged, hung up); stays true until a
  // later open succeeds.
  bool deviceLost() const { return lost_; }
  // The loss to report, once per loss: the device and the reason; empty when
  // there is nothing new to report. A later open does not clear it.
  std::string takeLossReport();
  // The device's next note about the line (WaitableSerialDevice::takeNotice).
  std::string takeNotice();
  // Opens the port and line last asked for again (after a loss or a failed
  // open). False when it still cannot be opened; true at once when open.
  bool reopen();
  // Given to every device made from now on (see WaitableSerialDevice).
  void setBreakCheck(std::function<bool()> breakRequested) {
    breakRequested_ = std::move(breakRequested);
  }
  // Latency of the device in microseconds (0 for a UART or a pty).
  int64_t latencyMicros() const;
  // Port number in use (after the fallback), 0 when never opened.
  int portInUse() const { return portInUse_; }
  // The device's name, "" when none was made.
  std::string deviceName() const;
  // Bytes waiting in the ring.
  size_t buffered() const;
  const LineSettings &lineSettings() const { return line_; }

private:
  void putInRing(const ReceivedByte &b);
  void noteLoss();
  WaitableSerialDevice *waitable() const;
  void applyModemLines(bool dtr, bool rts);
  void flushPending();

  DeviceFactory devices_;
  const Config &config_;
  std::unique_ptr<SerialDevice> device_;
  bool open_ = false;
  bool lost_ = false;
  int requestedPort_ = 0;
  int portInUse_ = 0;
  LineSettings line_;
  bool dtr_ = false;
  bool rts_ = false;
  bool linesKnown_ = false;
  std::string lastError_;
  std::string pendingLoss_;
  std::function<bool()> breakRequested_;
  // Bytes sent but not yet handed to the device: a request goes out in one
  // write instead of one system call per byte.
  std::vector<uint8_t> pending_;
  // Something was handed to the device since its last drain.
  bool undrained_ = false;
  std::array<ReceivedByte, kRingSize> ring_{};
  uint16_t readIndex_ = 0;
  uint16_t writeIndex_ = 0;
};

// The parity of a parity letter: 'E'/'e' even, 'O'/'o' odd, others none.
Parity parityFromLetter(char letter);

} // namespace mbus
