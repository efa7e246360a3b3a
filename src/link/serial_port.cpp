#include "link/serial_port.h"

#include <algorithm>

#include "link/serial_waitable.h"
#include "link/uart_fifo.h"

namespace mbus {

namespace {

uint16_t nextIndex(uint16_t i) { return static_cast<uint16_t>((i + 1) % SerialPort::kRingSize); }

LineSettings makeLine(uint32_t baud, char parity, int dataBits, int stopBits) {
  LineSettings s;
  s.baud = baud;
  s.parity = parityFromLetter(parity);
  s.dataBits = static_cast<uint8_t>(dataBits < 5 ? 5 : dataBits > 8 ? 8 : dataBits);
  s.stopBits = static_cast<uint8_t>(stopBits == 2 ? 2 : 1);
  return s;
}

} // namespace

Parity parityFromLetter(char letter) {
  switch (letter) {
  case 'E':
  case 'e':
    return Parity::Even;
  case 'O':
  case 'o':
    return Parity::Odd;
  default:
    return Parity::None;
  }
}

SerialPort::SerialPort(DeviceFactory devices, const Config &config)
    : devices_(std::move(devices)), config_(config) {}

SerialPort::~SerialPort() { closePort(); }

WaitableSerialDevice *SerialPort::waitable() const {
  return dynamic_cast<WaitableSerialDevice *>(device_.get());
}

bool SerialPort::openPort(int portNr, uint32_t baud, char parity, int dataBits, int stopBits) {
  if (portNr == 0)
    return true;
  if (open_)
    closePort();
  // Like an empty BIOS entry, a port without a device falls back to COM1.
  int port = portNr >= 1 && portNr <= 4 ? portNr : 1;
  if (config_.comDevice[port].empty())
    port = 1;
  requestedPort_ = portNr;
  portInUse_ = port;
  line_ = makeLine(baud, parity, dataBits, stopBits);
  readIndex_ = writeIndex_ = 0;
  lost_ = false;
  linesKnown_ = false;

  device_ = devices_ ? devices_(port) : nullptr;
  undrained_ = false;
  if (!device_) {
    lastError_ = "no serial device for COM" + std::to_string(port);
    return false;
  }
  if (auto *w = waitable(); w && breakRequested_)
    w->setBreakCheck(breakRequested_);
  std::string reason;
  if (!device_->open(&reason)) {
    lastError_ = reason.empty() ? device_->name() + ": cannot be opened" : reason;
    return false;
  }
  if (!device_->configure(line_, &reason)) {
    lastError_ = reason.empty() ? device_->name() + ": line settings not taken" : reason;
    device_->close();
    return false;
  }
  // An open port starts with DTR and RTS off; the first byte sent raises RTS.
  applyModemLines(false, false);
  // Stale input from before the open is not part of any answer.
  pollDevice();
  readIndex_ = writeIndex_ = 0;
  open_ = true;
  lastError_.clear();
  return true;
}

void SerialPort::setLine(uint32_t baud, char parity, int dataBits, int stopBits) {
  flushPending();
  line_ = makeLine(baud, parity, dataBits, stopBits);
  if (!isOpen())
    return;
  std::string reason;
  if (!device_->configure(line_, &reason))
    lastError_ = reason.empty() ? device_->name() + ": line settings not taken" : reason;
  noteLoss();
}

void SerialPort::applyModemLines(bool dtr, bool rts) {
  if (linesKnown_ && dtr == dtr_ && rts == rts_)
    return;
  device_->setModemLines(dtr, rts);
  dtr_ = dtr;
  rts_ = rts;
  linesKnown_ = true;
}

bool SerialPort::sendByte(uint8_t byte) {
  if (!isOpen())
    return false;
  // DTR as the setting says, RTS always on while the master transmits.
  applyModemLines(config_.DTR, true);
  pending_.push_back(byte);
  if (pending_.size() >= kSendChunk)
    flushPending();
  return !lost_;
}

void SerialPort::flushPending() {
  if (pending_.empty())
    return;
  if (device_ && device_->isOpen() && !lost_) {
    (void)device_->sendMany(pending_.data(), pending_.size());
    undrained_ = true;
    noteLoss();
  }
  pending_.clear();
}

void SerialPort::putInRing(const ReceivedByte &b) {
  uint16_t next = nextIndex(writeIndex_);
  if (next == readIndex_)
    return; // full: 4095 bytes wait, this one is dropped
  ring_[writeIndex_] = b;
  writeIndex_ = next;
}

void SerialPort::pollDevice() {
  if (!device_ || !device_->isOpen() || lost_) {
    noteLoss();
    return;
  }
  // Everything the device holds is taken, so the ring's full rule decides
  // what is dropped. The bound keeps a peer that never stops writing from
  // holding the program here.
  ReceivedByte buf[512];
  for (int round = 0; round < 128; ++round) {
    size_t n = device_->receive(buf, sizeof buf / sizeof buf[0]);
    for (size_t i = 0; i < n; ++i)
      putInRing(buf[i]);
    if (n == 0)
      break;
  }
  noteLoss();
}

void SerialPort::noteLoss() {
  if (!open_ || lost_ || !device_ || device_->isOpen())
    return;
  lost_ = true;
  auto *w = waitable();
  std::string why = w ? w->failure() : std::string();
  lastError_ = why.empty() ? device_->name() + ": device failed" : why;
  pendingLoss_ = lastError_;
}

bool SerialPort::fetchByte(uint8_t &byte, uint8_t &errorBits) {
  if (readIndex_ == writeIndex_)
    pollDevice();
  if (readIndex_ == writeIndex_) {
    errorBits = 0;
    return false;
  }
  byte = ring_[readIndex_].value;
  errorBits = ring_[readIndex_].errors & 0x1E;
  readIndex_ = nextIndex(readIndex_);
  return true;
}

void SerialPort::waitForByte(Clock &clock, int64_t deadlineMicros) {
  auto *w = waitable();
  // A wake-up that brings no whole byte (half of a parity mark) sleeps on.
  while (readIndex_ == writeIndex_ && isOpen() && clock.nowMicros() < deadlineMicros) {
    if (!w) {
      clock.sleepUntil(deadlineMicros);
      pollDevice();
      return;
    }
    if (!w->waitReadable(clock, deadlineMicros))
      continue;
    pollDevice();
    // Woken without a whole byte (half of a parity mark, or a device that
    // says readable and gives nothing): rest a moment rather than spin.
    if (readIndex_ == writeIndex_ && isOpen())
      clock.sleepUntil(std::min(deadlineMicros, clock.nowMicros() + 1000));
  }
}

void SerialPort::drainAndFlush() {
  drain();
  discardReceived();
}

void SerialPort::drain() {
  flushPending();
  if (!isOpen())
    return;
  // Nothing sent since the last drain: the line is already quiet.
  if (undrained_)
    device_->drain();
  undrained_ = false;
  noteLoss();
}

void SerialPort::discardReceived() {
  if (isOpen())
    pollDevice();
  readIndex_ = writeIndex_ = 0;
}

void SerialPort::setDtr(bool on) {
  if (!isOpen())
    return;
  applyModemLines(on, linesKnown_ ? rts_ : false);
}

void SerialPort::closePort() {
  if (!open_)
    return;
  flushPending();
  if (device_ && device_->isOpen()) {
    applyModemLines(false, false);
    device_->close();
  }
  device_.reset();
  open_ = false;
  lost_ = false;
}

bool SerialPort::isOpen() const { return open_ && !lost_ && device_ && device_->isOpen(); }

const std::string &SerialPort::lastError() const { return lastError_; }

std::string SerialPort::takeLossReport() {
  std::string report;
  report.swap(pendingLoss_);
  return report;
}

std::string SerialPort::takeNotice() {
  auto *w = waitable();
  return w ? w->takeNotice() : std::string();
}

bool SerialPort::reopen() {
  if (isOpen())
    return true;
  if (requestedPort_ == 0)
    return false;
  char parity = line_.parity == Parity::Even ? 'E' : line_.parity == Parity::Odd ? 'O' : 'N';
  return openPort(requestedPort_, line_.baud, parity, line_.dataBits, line_.stopBits);
}

int64_t SerialPort::latencyMicros() const {
  // The setting is for adapters and converters that Linux cannot ask.
  if (config_.LineLatency > 0)
    return int64_t{config_.LineLatency} * 1000;
  auto *w = waitable();
  const bool asked = w && isOpen();
  int64_t latency = asked ? w->latencyMicros() : 0;
  // A UART that hands bytes over a FIFO trigger at a time holds them back
  // until the FIFO is full or its time-out of 4 characters has passed.
  const int trigger = config_.LineFifo > 0 ? config_.LineFifo
                      : asked              ? w->rxFifoTrigger(line_.baud)
                                           : 1;
  if (line_.baud > 0)
    latency += int64_t{fifoBurstChars(trigger)} * 11000000 / line_.baud;
  return latency;
}

std::string SerialPort::deviceName() const { return device_ ? device_->name() : std::string(); }

size_t SerialPort::buffered() const { return (writeIndex_ + kRingSize - readIndex_) % kRingSize; }

} // namespace mbus
