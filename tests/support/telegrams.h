// Telegrams for the decoder tests, built around the records under test.
#pragma once

#include <cstdint>
#include <vector>

#include "common/telegram.h"

namespace mbus::testing {

// A long frame around body (C-field, address, CI-field and data): the
// length field and the checksum cover it.
inline Telegram longFrame(const std::vector<uint8_t> &body) {
  Telegram t;
  t.append(0x68);
  t.append(static_cast<uint8_t>(body.size()));
  t.append(static_cast<uint8_t>(body.size()));
  t.append(0x68);
  uint8_t sum = 0;
  for (uint8_t b : body) {
    t.append(b);
    sum = static_cast<uint8_t>(sum + b);
  }
  t.append(sum);
  t.append(0x16);
  return t;
}

// A variable-structure RSP_UD (CI 72h) of address 5 with a fixed header and
// the records given.
inline Telegram variableAnswer(const std::vector<uint8_t> &records) {
  std::vector<uint8_t> body = {0x08, 0x05, 0x72, 0x78, 0x56, 0x34, 0x12, 0x2D,
                               0x2C, 0x01, 0x04, 0x2A, 0x00, 0x00, 0x00};
  body.insert(body.end(), records.begin(), records.end());
  return longFrame(body);
}

} // namespace mbus::testing
