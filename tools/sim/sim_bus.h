// The simulated bus: every slave of a bus file on one line. It is told each
// byte the master puts on the line, with the time its stop bit ended and the
// master's baud rate; it finds complete frames (a slave hears only at its own
// rate), lets the slaves react and returns the bytes that come back, each
// with the time it is complete at the master: the echo of the level
// converter, then the answers after their answer delay, paced at 11 bit times
// per character. Several answers to one request collide: the line carries
// their wired AND, aligned at the first byte. The bus keeps no clock of its
// own, so mbus-sim drives it in real time and the tests on a virtual clock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/bus_file.h"
#include "sim/slave.h"

namespace mbus::sim {

struct TimedByte {
  int64_t tMicros = 0; // the byte is complete at the master
  uint8_t value = 0;
  bool echo = false; // the converter's echo of a master byte, not an answer
  bool operator==(const TimedByte &) const = default;
};

// One line of the trace: a frame heard (rx) or an answer sent (tx).
struct TraceEntry {
  int64_t tMicros = 0; // rx: end of the frame; tx: end of the first byte
  bool tx = false;
  uint32_t baud = 0;
  std::vector<uint8_t> bytes;
  std::vector<size_t> slaves; // tx: indices of the slaves that answered
};

class SimBus {
public:
  explicit SimBus(BusDescription desc);

  std::vector<TimedByte> masterByte(int64_t tMicros, uint8_t value, uint32_t baud);
  // The master closed or reopened the line: a frame in progress is lost.
  void resetLine();

  void setTrace(std::function<void(const TraceEntry &)> trace) { trace_ = std::move(trace); }
  // "1234567 rx 2400 10 5B 01 5C 16" or
  // "1234600 tx 2400 E5 from 1 (heat north), 2 (heat south) collision".
  std::string traceLine(const TraceEntry &entry) const;

  size_t slaveCount() const { return slaves_.size(); }
  Slave &slave(size_t i) { return slaves_.at(i); }
  const BusDescription &description() const { return desc_; }

  // Answer delay of a slave at a baud rate: its delay fault, else about 20
  // bit times but at least 2 ms, so that a master behind a pseudo-terminal or
  // a USB adapter has turned its line around.
  static int64_t answerDelayMicros(const SlaveDescription &s, uint32_t baud);

private:
  void feed(uint8_t value, int64_t t, uint32_t baud, std::vector<TimedByte> &out);
  void dispatch(const Frame &f, int64_t t, uint32_t baud, std::vector<TimedByte> &out);

  BusDescription desc_;
  std::vector<Slave> slaves_;
  std::vector<uint8_t> partial_;
  uint32_t partialBaud_ = 0;
  int64_t lastByteMicros_ = 0;
  std::function<void(const TraceEntry &)> trace_;
};

} // namespace mbus::sim
