#include "link/serial_marks.h"

namespace mbus {

void SerialMarkDecoder::reset(bool parityChecked) {
  state_ = 0;
  parityChecked_ = parityChecked;
  parity_ = framing_ = overrun_ = breaks_ = 0;
}

void SerialMarkDecoder::addCounts(int parity, int framing, int overrun, int breaks) {
  // Counters only grow; a negative step (a driver that reset them) is ignored.
  parity_ += parity > 0 ? parity : 0;
  framing_ += framing > 0 ? framing : 0;
  overrun_ += overrun > 0 ? overrun : 0;
  breaks_ += breaks > 0 ? breaks : 0;
}

uint8_t SerialMarkDecoder::markedErrors(uint8_t value) {
  if (value == 0 && breaks_ > 0) {
    --breaks_;
    return lineerr::Break;
  }
  if (parity_ > 0) {
    --parity_;
    return lineerr::Parity;
  }
  if (framing_ > 0) {
    --framing_;
    return lineerr::Framing;
  }
  // No counter to tell the kinds apart: FFh 00h 00h is what a break gives.
  if (value == 0)
    return lineerr::Break;
  return parityChecked_ ? lineerr::Parity : lineerr::Framing;
}

size_t SerialMarkDecoder::decode(const uint8_t *raw, size_t n, ReceivedByte *out) {
  size_t count = 0;
  auto emit = [&](uint8_t value, uint8_t errors) {
    if (overrun_ > 0) {
      // Bytes were lost before this one; the UART flagged the next byte read.
      errors |= lineerr::Overrun;
      overrun_ = 0;
    }
    out[count++] = {value, errors};
  };
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = raw[i];
    switch (state_) {
    case 0:
      if (c == 0xFF)
        state_ = 1;
      else
        emit(c, 0);
      break;
    case 1:
      if (c == 0xFF) {
        emit(0xFF, 0);
        state_ = 0;
      } else if (c == 0x00) {
        state_ = 2;
      } else {
        // Not a mark after all; keep both bytes.
        emit(0xFF, 0);
        emit(c, 0);
        state_ = 0;
      }
      break;
    default:
      emit(c, markedErrors(c));
      state_ = 0;
      break;
    }
  }
  return count;
}

} // namespace mbus
