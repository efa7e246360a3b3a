// Decoding of a tty's parity marking. With PARMRK set and ISTRIP clear the
// kernel passes a byte received with a parity or framing error as FFh 00h x,
// a break as FFh 00h 00h, and a real FFh as FFh FFh. Which error a mark
// stands for, and whether an overrun happened, only the driver's counters
// tell (TIOCGICOUNT); they are fed in as they rise and handed out to the
// marked bytes (and, for an overrun, to the next byte) that follow.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/serial_device.h"

namespace mbus {

class SerialMarkDecoder {
public:
  // Forgets a half-read mark and the counts not yet handed out. parityChecked
  // says what a mark means when no counter explains it.
  void reset(bool parityChecked);
  void setParityChecked(bool on) { parityChecked_ = on; }
  // Errors the driver counted since the last call.
  void addCounts(int parity, int framing, int overrun, int breaks);
  // Decodes n raw bytes into out (room for n + 1: an FFh left over from the
  // last call may turn out to be a plain byte); returns the bytes decoded. A
  // mark split across two reads is completed by the next call.
  size_t decode(const uint8_t *raw, size_t n, ReceivedByte *out);

private:
  uint8_t markedErrors(uint8_t value);

  int state_ = 0; // 0 plain, 1 after FFh, 2 after FFh 00h
  bool parityChecked_ = true;
  int parity_ = 0, framing_ = 0, overrun_ = 0, breaks_ = 0;
};

} // namespace mbus
