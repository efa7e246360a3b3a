// The protocol core's state: the two telegram buffers with their error flags,
// the frame count bits per address, and the number of tries in force. One
// instance lives for the whole run; tests make their own.
#pragma once

#include <array>
#include <cstdint>

#include "common/telegram.h"

namespace mbus {

// Frame-count-bit state per primary address: non-zero means the next request
// of that kind goes out with FCB = 1.
struct FcbTables {
  std::array<uint8_t, 256> fcbRequest; // REQ_UD2 and REQ_UD1
  std::array<uint8_t, 256> fcbSend;    // SND_UD
  FcbTables() {
    // Every address starts with FCB = 1; address 0 like the others.
    fcbRequest.fill(1);
    fcbSend.fill(1);
  }
};

// SND_NKE to an address sets both of its entries; to 254 or 255 also those of
// every address 1 to 250.
void resetFcb(FcbTables &fcb, uint8_t address);
void toggleFcb(std::array<uint8_t, 256> &table, uint8_t address);

// The marks of the last exchange on the line, on the clock's time line
// (microseconds): when the request had left (the drain's return, from which
// answerDelayMicros counts too: a peer behind a pseudo-terminal hears the
// request as it is written, not at the wire's pace), when the first and
// the last byte of the answer were taken, the largest gap between two bytes
// of the answer (a USB adapter hands them over in bursts, one latency
// apart), and how many received bytes the echo filter dropped as the
// request's echo. A try of the test slave leaves them empty.
struct ExchangeMarks {
  int64_t requestEnd = -1;
  int64_t firstByte = -1;
  int64_t lastByte = -1;
  int64_t largestGapMicros = 0;
  uint32_t echoDropped = 0;
  // The first byte after the end of the request; -1 when nothing came.
  int64_t answerMicros() const {
    return firstByte < 0 || requestEnd < 0 ? -1 : firstByte - requestEnd;
  }
};

struct LinkState {
  Telegram txTelegram; // the request last built
  Telegram rxTelegram; // the answer last received
  uint8_t frameErrors = 0;
  uint8_t lineErrors = 0;
  FcbTables fcb;
  uint8_t triesInForce = 3;
  // Time from the end of the last request to the first byte of its answer,
  // in microseconds; -1 when nothing came.
  int64_t answerDelayMicros = -1;
  // The last answer went on past what the longest answer can take, in bytes
  // or in time (frameErrors then says Wrong Telegram-Length), and the bytes
  // received past the 261 kept.
  bool answerTooLong = false;
  uint64_t bytesDiscarded = 0;
  ExchangeMarks marks;
};

} // namespace mbus
