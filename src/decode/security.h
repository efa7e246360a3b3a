// Encrypted application data (EN 13757-7, OMS Vol. 2): the configuration
// word of the long header (CI-field 72h/76h) and of the short header (7Ah),
// and the decryption of security mode 5 (AES-128-CBC with the meter's key and
// an initialisation vector from the header). The cipher is libcrypto's; the
// key comes from a MeterKeyStore. Other modes are recognised and named.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/meter_keys.h"
#include "common/telegram.h"

namespace mbus {

// The short header of a variable data structure: CI-field 7Ah, access
// number, status and configuration word, records from position 12.
inline bool isShortHeader(const Telegram &rx) { return rx.at(7) == 0x7A; }

// Position of the first record of a variable data structure: after the
// 12-byte long header, or after the 4-byte short header.
inline uint16_t firstRecordPosition(const Telegram &rx) { return isShortHeader(rx) ? 12 : 20; }

// The configuration word (EN 13757-7): bits 8-12 the security mode, bits 4-7
// the number of encrypted 16-byte blocks at the start of the records.
struct Security {
  uint16_t word = 0;
  int mode = 0;
  int blocks = 0;
  bool encrypted() const { return mode != 0 && blocks > 0; }
};

// The configuration word of a long or short header; all zero for any other
// CI-field.
Security securityOf(const Telegram &rx);

enum class Decryption : uint8_t {
  plain,       // nothing encrypted: the records are read as they came
  decrypted,   // mode 5 with the meter's key: the records are in `plain`
  noKey,       // mode 5, but no key is known for the meter
  wrongKey,    // mode 5, but the data are not 2Fh 2Fh once decrypted
  unsupported, // another security mode
};

struct Opened {
  Decryption state = Decryption::plain;
  Security security;
  std::string error; // the readout's line for every state but plain and decrypted
  bool readable() const { return state == Decryption::plain || state == Decryption::decrypted; }
};

// Opens the records of a variable data structure. For mode 5 with a key,
// plain receives a copy of rx with the encrypted blocks decrypted in place
// and the configuration word's mode cleared; its records read like those of
// an unencrypted answer. keys may be null (no key file).
Opened openTelegram(const Telegram &rx, const MeterKeyStore *keys, Telegram &plain);

// The telegram for the record walk: rx itself, or plain once decrypted.
inline const Telegram &recordsOf(const Opened &o, const Telegram &rx, const Telegram &plain) {
  return o.state == Decryption::decrypted ? plain : rx;
}

// The initialisation vector of mode 5: manufacturer, identification number,
// version and medium as the long header holds them (least significant byte
// first), then the access number eight times.
std::array<uint8_t, 16> modeFiveIv(const Telegram &rx);

} // namespace mbus
