// A serial line on the virtual clock. What the master sends takes its real
// time on the wire (start bit, data bits, parity, stop bits at the rate in
// force), is recorded with the time its stop bit ends, and is handed to an
// attached LinePeer (the in-process bus) at that time. Bytes the peer or the
// test schedules become receivable when the clock reaches their time. The
// line can also be unplugged and plugged in again like a USB adapter.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "link/serial_port.h"
#include "link/serial_waitable.h"
#include "support/line_peer.h"
#include "support/virtual_clock.h"

namespace mbus::testing {

// An answer for FakeLine::answerNextFrame: pauses and bytes in line order.
// A pause is the idle time before the next byte starts; each byte then takes
// one character time at the line settings in force.
class Reply {
public:
  Reply &pause(int64_t micros);
  Reply &bytes(std::initializer_list<uint8_t> values);
  Reply &bytes(const std::vector<uint8_t> &values);
  Reply &byte(uint8_t value, uint8_t errors = 0);

  struct Piece {
    int64_t pauseMicros;
    uint8_t value;
    uint8_t errors;
  };
  const std::vector<Piece> &pieces() const { return pieces_; }

private:
  std::vector<Piece> pieces_;
  int64_t pendingPause_ = 0;
};

class FakeLine : public LineSink {
public:
  explicit FakeLine(VirtualClock &clock, std::string name = "/dev/ttyS0");
  ~FakeLine() override;
  FakeLine(const FakeLine &) = delete;
  FakeLine &operator=(const FakeLine &) = delete;

  // A device that forwards to this line; SerialPort owns it, the test keeps
  // the line. factory() gives every port this line and remembers which port
  // was asked for.
  std::unique_ptr<SerialDevice> device();
  SerialPort::DeviceFactory factory();
  int lastPortAsked() const { return lastPortAsked_; }

  // The far side: the in-process bus or a scripted peer; nullptr detaches.
  void attach(LinePeer *peer) { peer_ = peer; }

  // LineSink: a byte complete at the master's side at tMicros.
  void slaveByte(int64_t tMicros, uint8_t value, uint8_t errors = 0) override;
  // Bytes back to back, the first starting at startMicros; returns the time
  // the last one is complete.
  int64_t slaveBytes(int64_t startMicros, const std::vector<uint8_t> &values);
  // Answers the next request frame the master completes (10h... or 68h...
  // with its length; other bytes are not frames) with reply, timed from the
  // end of the frame's last stop bit. Several calls queue answers for the
  // following frames.
  void answerNextFrame(const Reply &reply);
  size_t answersQueued() const { return answers_.size(); }

  // What the master sent, in order.
  struct Sent {
    int64_t endMicros; // end of the stop bit
    uint8_t value;
    LineSettings settings;
    bool dtr;
    bool rts;
  };
  const std::vector<Sent> &sent() const { return sent_; }
  std::vector<uint8_t> sentValues() const;
  void clearSent() { sent_.clear(); }
  // End of the last stop bit sent (0 before any).
  int64_t lineBusyUntil() const { return busyUntil_; }

  // Device state as the master left it.
  bool isOpen() const { return open_; }
  int opens() const { return opens_; }
  int closes() const { return closes_; }
  const LineSettings &settings() const { return settings_; }
  const std::vector<LineSettings> &settingsHistory() const { return settingsHistory_; }
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }
  // Bytes scheduled but not yet taken by the master (including future ones).
  size_t pendingBytes() const { return incoming_.size(); }

  // Device faults. unplug: the open device fails with reason (as a hung-up
  // tty does) and opening fails until plugIn. refuseSettings: configure fails
  // with this reason until called with "".
  void unplug(const std::string &reason = "Input/output error");
  // The same at virtual time tMicros, waking a reader that sleeps then.
  void unplugAt(int64_t tMicros, const std::string &reason = "Input/output error");
  void plugIn();
  void refuseSettings(const std::string &reason) { refuseSettings_ = reason; }
  // Latency the device claims (a USB adapter's latency timer).
  void setLatencyMicros(int64_t micros) { latencyMicros_ = micros; }
  // A level converter that echoes: every byte sent comes back this long
  // after its stop bit; negative: no echo.
  void setEcho(int64_t delayMicros) { echoDelay_ = delayMicros; }
  // An adapter whose drain returns as soon as the first byte of what is
  // queued has left, not the last.
  void setEarlyDrain(bool early) { earlyDrain_ = early; }
  // A busy machine: every wait for input ends this much later than the
  // byte or the deadline that ends it.
  void setWakeLate(int64_t micros) { wakeLate_ = micros; }

  // The device operations, used through device().
  bool open(std::string *reason);
  void close();
  bool configure(const LineSettings &s, std::string *reason);
  void setModemLines(bool dtr, bool rts);
  bool send(uint8_t byte);
  void drain();
  size_t receive(ReceivedByte *out, size_t max);
  bool waitReadable(int64_t deadlineMicros);
  const std::string &name() const { return name_; }
  int64_t latencyMicros() const { return latencyMicros_; }
  std::string failure() const { return failure_; }
  // One character of the settings in force, in microseconds.
  int64_t charMicros() const;

private:
  struct Incoming {
    int64_t t;
    uint8_t value;
    uint8_t errors;
  };
  void deliverUpTo(int64_t now);
  void frameByte(int64_t endMicros, uint8_t value);
  int64_t nextEventAfter(int64_t now) const;
  bool wakeLate(bool readable);

  VirtualClock &clock_;
  std::string name_;
  std::shared_ptr<FakeLine *> self_; // cleared on destruction; the clock listener checks it
  LinePeer *peer_ = nullptr;
  int lastPortAsked_ = 0;

  bool open_ = false;
  bool plugged_ = true;
  std::string failure_;
  std::string refuseSettings_;
  int opens_ = 0;
  int closes_ = 0;
  LineSettings settings_;
  std::vector<LineSettings> settingsHistory_;
  bool dtr_ = false;
  bool rts_ = false;
  int64_t latencyMicros_ = 0;
  int64_t echoDelay_ = -1;
  bool earlyDrain_ = false;
  int64_t wakeLate_ = 0;

  std::vector<Sent> sent_;
  std::deque<Sent> undelivered_; // sent bytes whose stop bit has not ended yet
  int64_t busyUntil_ = 0;
  std::deque<Incoming> incoming_; // sorted by time

  int64_t unplugAt_ = -1;
  std::string unplugReason_;
  std::deque<Reply> answers_;
  std::vector<uint8_t> frame_; // request frame being tracked
};

} // namespace mbus::testing
