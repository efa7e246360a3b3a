#include "sim/encryption.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace mbus::sim {

namespace {

constexpr size_t kHeader = 12;
constexpr size_t kMaxBlocks = 15; // four bits of the configuration word

struct CipherFree {
  void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};

} // namespace

std::vector<uint8_t> encryptModeFive(const std::vector<uint8_t> &data, bool msbFirst,
                                     const AesKey &key) {
  if (data.size() < kHeader)
    return data;
  // Built byte by byte: GCC 12 takes an insert after an initializer list for
  // a write past the end (-Warray-bounds).
  std::vector<uint8_t> plain;
  plain.reserve(data.size() + 16);
  plain.push_back(0x2F);
  plain.push_back(0x2F);
  for (size_t i = kHeader; i < data.size(); ++i)
    plain.push_back(data[i]);
  while (plain.size() % 16 != 0)
    plain.push_back(0x2F);
  const size_t blocks = std::min(plain.size() / 16, kMaxBlocks);
  std::array<uint8_t, 16> iv{};
  // Least significant byte first, whatever the header's order.
  iv[0] = data[msbFirst ? 5 : 4];
  iv[1] = data[msbFirst ? 4 : 5];
  for (size_t i = 0; i < 4; ++i)
    iv[2 + i] = data[msbFirst ? 3 - i : i];
  iv[6] = data[6];
  iv[7] = data[7];
  std::fill(iv.begin() + 8, iv.end(), data[8]);

  std::vector<uint8_t> out(data.begin(), data.begin() + kHeader);
  const uint16_t word = static_cast<uint16_t>(5 << 8 | blocks << 4);
  out[msbFirst ? 11 : 10] = static_cast<uint8_t>(word);
  out[msbFirst ? 10 : 11] = static_cast<uint8_t>(word >> 8);
  std::vector<uint8_t> cipher(blocks * 16 + 16);
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  int n = 0, tail = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipher.data(), &n, plain.data(),
                        static_cast<int>(blocks * 16)) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher.data() + n, &tail) != 1)
    return data; // no cipher: the meter sends what it has, unencrypted
  out.insert(out.end(), cipher.begin(), cipher.begin() + n + tail);
  out.insert(out.end(), plain.begin() + static_cast<long>(blocks * 16), plain.end());
  return out;
}

} // namespace mbus::sim
