// The pre-shared key of a WPA network from its pass phrase: PBKDF2 with
// HMAC-SHA1, 4096 rounds, the SSID as salt, 32 bytes (IEEE 802.11i).
#include <cstring>

#include "wlan/wlan_internal.h"

namespace vslemu::wlan {
namespace {

struct Sha1 {
  uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  uint8_t block[64] = {};
  std::size_t used = 0;
  uint64_t bits = 0;

  static uint32_t Rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

  void Compress() {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 | uint32_t{block[4 * i + 2]} << 8 | block[4 * i + 3];
    for (int i = 16; i < 80; ++i) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999u;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1u;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDCu;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6u;
      }
      const uint32_t t = Rol(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = Rol(b, 30);
      b = a;
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }

  void Update(const uint8_t *data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      block[used++] = data[i];
      bits += 8;
      if (used == 64) {
        Compress();
        used = 0;
      }
    }
  }

  void Final(uint8_t out[20]) {
    const uint64_t total = bits;
    const uint8_t one = 0x80, zero = 0;
    Update(&one, 1);
    while (used != 56) Update(&zero, 1);
    for (int i = 7; i >= 0; --i) {
      const uint8_t b = static_cast<uint8_t>(total >> (8 * i));
      Update(&b, 1);
    }
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(h[i] >> (24 - 8 * j));
  }
};

void HmacSha1(const uint8_t *key, std::size_t keySize, const uint8_t *data, std::size_t size, uint8_t out[20]) {
  uint8_t k[64] = {};
  if (keySize > 64) {
    Sha1 s;
    s.Update(key, keySize);
    s.Final(k);
  } else {
    std::memcpy(k, key, keySize);
  }
  uint8_t pad[64];
  for (int i = 0; i < 64; ++i) pad[i] = static_cast<uint8_t>(k[i] ^ 0x36);
  Sha1 inner;
  inner.Update(pad, 64);
  inner.Update(data, size);
  uint8_t innerHash[20];
  inner.Final(innerHash);
  for (int i = 0; i < 64; ++i) pad[i] = static_cast<uint8_t>(k[i] ^ 0x5C);
  Sha1 outer;
  outer.Update(pad, 64);
  outer.Update(innerHash, 20);
  outer.Final(out);
  std::memset(k, 0, sizeof k);
  std::memset(pad, 0, sizeof pad);
}

}  // namespace

Psk DerivePsk(std::string_view passphrase, const std::vector<uint8_t> &ssid) {
  Psk out{};
  const auto *pass = reinterpret_cast<const uint8_t *>(passphrase.data());
  for (uint32_t blockIndex = 1; blockIndex <= 2; ++blockIndex) {
    std::vector<uint8_t> salt(ssid);
    for (int i = 3; i >= 0; --i) salt.push_back(static_cast<uint8_t>(blockIndex >> (8 * i)));
    uint8_t u[20], t[20];
    HmacSha1(pass, passphrase.size(), salt.data(), salt.size(), u);
    std::memcpy(t, u, 20);
    for (int round = 1; round < 4096; ++round) {
      HmacSha1(pass, passphrase.size(), u, 20, u);
      for (int i = 0; i < 20; ++i) t[i] ^= u[i];
    }
    const std::size_t at = (blockIndex - 1) * 20;
    std::memcpy(out.data() + at, t, std::min<std::size_t>(20, out.size() - at));
  }
  return out;
}

}  // namespace vslemu::wlan
