// The echo of a level converter, told by what it is: many converters (and
// every two-wire RS-485 adapter) hand the master's own request back to it,
// and through a USB adapter the echo comes back one latency later, well
// after the request has left the wire. When the first bytes received after a
// request repeat the request, exactly those bytes are dropped, whenever they
// arrive. A slave's answer never equals a request of the master (it starts
// with E5h, or is a long frame with a slave's C-field), so a prefix that
// stops matching is handed on as the start of the answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/serial_device.h"

namespace mbus {

class EchoFilter {
public:
  static constexpr size_t kMaxRequest = 261;

  // Starts watching for the echo of request[0..n).
  void start(const uint8_t *request, size_t n) {
    n_ = n < kMaxRequest ? n : kMaxRequest;
    for (size_t i = 0; i < n_; ++i)
      request_[i] = request[i];
    matched_ = 0;
    watching_ = n_ > 0;
    held_.clear();
  }
  // One received byte in arrival order; what is not echo is appended to out.
  void feed(const ReceivedByte &b, std::vector<ReceivedByte> &out) {
    if (!watching_) {
      out.push_back(b);
      return;
    }
    if (b.value == request_[matched_]) {
      held_.push_back(b);
      if (++matched_ == n_) {
        held_.clear(); // the whole request came back: the echo
        watching_ = false;
      }
      return;
    }
    watching_ = false;
    out.insert(out.end(), held_.begin(), held_.end());
    held_.clear();
    out.push_back(b);
  }

  // The received bytes taken for the echo so far: the whole request once it
  // came back, the part held while it may still be coming, none once a byte
  // differed (what was held is then handed on as the answer).
  size_t dropped() const { return watching_ || (n_ > 0 && matched_ == n_) ? matched_ : 0; }

private:
  std::array<uint8_t, kMaxRequest> request_{};
  size_t n_ = 0;
  size_t matched_ = 0;
  bool watching_ = false;
  std::vector<ReceivedByte> held_; // repeat the start of the request so far
};

} // namespace mbus
