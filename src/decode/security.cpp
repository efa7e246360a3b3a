#include "decode/security.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "decode/header_fields.h"

namespace mbus {

namespace {

bool longHeader(const Telegram &rx) { return rx.at(7) == 0x72 || rx.at(7) == 0x76; }

// Positions of the configuration word's two bytes, low byte first.
std::array<int, 2> wordPositions(const Telegram &rx) {
  if (isShortHeader(rx))
    return {10, 11};
  return msbFirst(rx) ? std::array<int, 2>{19, 18} : std::array<int, 2>{18, 19};
}

// The security modes of EN 13757-7:2018, by their names there.
std::string modeName(int mode) {
  switch (mode) {
  case 1:
    return "manufacturer specific";
  case 2:
    return "DES-CBC, IV zero";
  case 3:
    return "DES-CBC";
  case 4:
  case 13:
  case 15:
    return "specific usage";
  case 7:
    return "AES-128-CBC with a derived key";
  case 8:
    return "AES-128-CTR with CMAC";
  case 9:
    return "AES-128-GCM";
  case 10:
    return "AES-128-CCM";
  default:
    return "reserved";
  }
}

std::string modeText(int mode) { return "encrypted (mode " + std::to_string(mode) + ")"; }

struct CipherFree {
  void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};

// AES-128-CBC without padding over whole blocks, in place.
bool decryptCbc(const MeterKey &key, const std::array<uint8_t, 16> &iv, uint8_t *data, int length) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.bytes.data(), iv.data()) != 1)
    return false;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  std::array<uint8_t, Telegram::kCapacity + 16> out{};
  int n = 0, tail = 0;
  if (EVP_DecryptUpdate(ctx.get(), out.data(), &n, data, length) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &tail) != 1 || n + tail != length)
    return false;
  std::copy(out.begin(), out.begin() + length, data);
  return true;
}

} // namespace

Security securityOf(const Telegram &rx) {
  Security s;
  if (!longHeader(rx) && !isShortHeader(rx))
    return s;
  const auto [lo, hi] = wordPositions(rx);
  s.word = static_cast<uint16_t>(rx.at(hi) << 8 | rx.at(lo));
  s.mode = (s.word >> 8) & 0x1F;
  s.blocks = (s.word >> 4) & 0x0F;
  return s;
}

std::array<uint8_t, 16> modeFiveIv(const Telegram &rx) {
  std::array<uint8_t, 16> iv{};
  const bool msb = msbFirst(rx);
  // Manufacturer at 12-13 and identification number at 8-11, each least
  // significant byte first in the vector.
  iv[0] = rx.at(msb ? 13 : 12);
  iv[1] = rx.at(msb ? 12 : 13);
  for (int i = 0; i < 4; ++i)
    iv[static_cast<size_t>(2 + i)] = rx.at(msb ? 11 - i : 8 + i);
  iv[6] = rx.at(14); // version
  iv[7] = rx.at(15); // medium
  for (size_t i = 8; i < 16; ++i)
    iv[i] = rx.at(16); // access number
  return iv;
}

Opened openTelegram(const Telegram &rx, const MeterKeyStore *keys, Telegram &plain) {
  Opened o;
  o.security = securityOf(rx);
  if (!o.security.encrypted())
    return o;
  if (o.security.mode != 5) {
    o.state = Decryption::unsupported;
    o.error = "encrypted (mode " + std::to_string(o.security.mode) + ", " +
              modeName(o.security.mode) + "), not supported";
    return o;
  }
  // The short header carries no identification: no key can be chosen and
  // no vector built.
  const std::optional<MeterKey> key =
      keys && longHeader(rx) ? keys->keyFor(idNumberText(rx)) : std::nullopt;
  if (!key) {
    o.state = Decryption::noKey;
    o.error = modeText(5) + ", no key for this meter";
    return o;
  }
  o.state = Decryption::wrongKey;
  o.error = modeText(5) + ", wrong key or corrupted data";
  const int start = firstRecordPosition(rx);
  const int length = 16 * o.security.blocks;
  const int lastData = rx.at(2) + 4;
  if (start + length - 1 > lastData || start + length - 1 > rx.length)
    return o; // fewer data than the configuration word announces
  plain = rx;
  uint8_t *data = plain.bytes.data() + (start - 1);
  if (!decryptCbc(*key, modeFiveIv(rx), data, length) || data[0] != 0x2F || data[1] != 0x2F)
    return o;
  // The copy reads as an unencrypted answer: mode 0 in its configuration word.
  const auto [lo, hi] = wordPositions(plain);
  (void)lo;
  plain.bytes[static_cast<size_t>(hi - 1)] &= 0xE0;
  o.state = Decryption::decrypted;
  o.error.clear();
  return o;
}

} // namespace mbus
