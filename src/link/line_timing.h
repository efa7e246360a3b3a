// Line timing: the waits, the time-outs derived from the baud rate, one
// exchange on the line (send the request, collect the answer), the recovery
// after a garbled first byte, and the resynchronisation burst. Times are in
// the ticks of the PC interval timer (1193180 per second) or milliseconds;
// every wait sleeps on the Clock.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/config.h"
#include "common/keys.h"
#include "common/text_output.h"
#include "link/echo_filter.h"
#include "link/link_state.h"
#include "link/serial_port.h"

namespace mbus {

// The receiver's constants for one rate: the time an answer may take to
// start (330 bit times, whole ms rounded up) and the time of one character
// (11 bit times, in microseconds cut to whole ones).
struct ReceiveTiming {
  uint32_t baud;
  uint16_t answerMs;
  uint32_t charMicros;
};
// The row of the eight standard rates, or the same rule for any other rate.
ReceiveTiming receiveTiming(uint32_t baud);

// While it waits for an answer the receiver looks at the keyboard at least
// this often (microseconds); between looks it sleeps unless a byte arrives.
inline constexpr int64_t kKeyLookMicros = 10000;

// Fixed waits in timer ticks.
inline constexpr uint16_t kTicks100us = 119;
inline constexpr uint16_t kTicks1ms = 1192;
inline constexpr uint16_t kTicks5ms = 5960;
inline constexpr uint16_t kTicks10ms = 11920;

// What the port told of itself during the exchanges: a notice of the
// gateway (no RFC 2217, fixed line settings), a device or connection that
// was lost or could not be opened again, and its return. The screen shows
// them as lines; a program without screen takes them with takePortEvents.
struct PortEvent {
  enum class Kind : uint8_t { notice, lost, back };
  Kind kind = Kind::notice;
  std::string text; // names the device or gateway and the reason
};

class LineTiming {
public:
  LineTiming(Config &config, LinkState &state, SerialPort &port, Clock &clock, KeySource &keys,
             TextOutput &out);
  ~LineTiming() { port_.setBreakCheck(nullptr); }
  LineTiming(const LineTiming &) = delete;
  LineTiming &operator=(const LineTiming &) = delete;

  // Waits ticks + 1 timer ticks.
  void waitTicks(uint16_t ticks);
  // Even parity, 8 data bits, 1 stop bit at baud; stores the rate in
  // Config::Baudrate and derives the character and turnaround waits. Rates
  // outside 300..38400 are taken as the nearer end.
  void setBaudRate(uint32_t baud);
  // setBaudRate and 200 ms for the slaves to follow; nothing when baud is
  // the rate in use.
  void switchMasterBaud(uint32_t baud);
  // One try for state.txTelegram: fills state.rxTelegram (at most 261 bytes),
  // frameErrors bit 7, lineErrors and answerDelayMicros. userBreak is set
  // when the Space key ended the wait. An answer longer than the longest
  // one in bytes or in time is cut off: answerTooLong, bytesDiscarded and
  // frameErrors bit 4.
  void exchange(bool &userBreak);
  // The 55h burst without parity that brings every slave's UART back in step,
  // then even parity again.
  void resynchronise();

  uint16_t charTimeoutTicks() const { return charTimeoutTicks_; }
  uint16_t turnaroundTicks() const { return turnaroundTicks_; }
  // The first-byte budget of the rate in use: answer time + ModemDelay + the
  // device's latency, at most 65535 ms.
  uint32_t answerBudgetMs() const;
  // One character wait in microseconds: 15 bit times, or the device's
  // latency + 2 ms where that is longer.
  int64_t charWaitMicros() const;
  // The silence after a character that ends a telegram: 45 bit times and one
  // character time, and the device's latency + 2 ms where it has one.
  int64_t telegramEndMicros() const;
  // The same on the wire alone, without the device's latency: what ends an
  // answer that is already one complete frame, since no byte of it can still
  // be held back (without MultiTelegram).
  int64_t wireTelegramEndMicros() const;
  // The longest a telegram may take from its first byte to its end: 261
  // bytes, the silence that ends them and the line's allowances. An answer
  // that goes on longer is cut off as too long.
  int64_t longestTelegramMicros() const;
  // The time a request of this many bytes takes on the wire (11 bit times
  // a byte at the rate in use).
  int64_t wireMicros(int64_t bytes) const;
  // The latency of the device in use: LineLatency where set, else what the
  // device reports (an FTDI latency timer); 0 for a UART or a pty.
  int64_t latencyMicros() const { return port_.latencyMicros(); }

  // The port events since the last call, oldest first. Only the latest
  // kKeptPortEvents are kept, so a caller that never asks holds no more.
  std::vector<PortEvent> takePortEvents();
  static constexpr size_t kKeptPortEvents = 16;
  // Empty while the port is open and working; else the device and the
  // reason it is not (a lost connection that could not be made again).
  std::string portDownReason() const;

private:
  void portEvent(PortEvent::Kind kind, const std::string &text);
  bool ensurePortUsable();
  void reportLoss();
  void readKeyIfWaiting();
  bool spaceRead() const;
  // Collects the answer; the answer time runs from answerStart, the answer
  // delay is counted from the drain's return.
  void receiveAnswer(bool &userBreak, int64_t drained, int64_t answerStart);
  // The next received byte that is not the request's echo.
  bool takeByte(uint8_t &byte, uint8_t &errors);
  void quietLine(bool &userBreak);
  // The character time-out and the turnaround wait at baud.
  void deriveBitTimeWaits(uint32_t baud);

  Config &config_;
  LinkState &state_;
  SerialPort &port_;
  Clock &clock_;
  KeySource &keys_;
  TextOutput &out_;
  uint16_t charTimeoutTicks_ = 0;
  uint16_t turnaroundTicks_ = 0;
  uint16_t lastKey_ = 0;
  bool wasLost_ = false;
  EchoFilter echo_;
  std::vector<ReceivedByte> passed_; // received bytes the echo filter let pass
  size_t passedAt_ = 0;
  std::deque<PortEvent> portEvents_;
};

} // namespace mbus
