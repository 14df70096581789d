/*
 * Derives key bytes from a password by layering SHA-1, HMAC and the PBKDF2 loop. The derivation
 * builds one keyed HMAC object whose two hash states have already absorbed the padded key, and
 * each MAC continues from copies of them. A hash object takes its input through Update and then
 * one Final, which leaves its state spent.
 */
#include "util/pbkdf2.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vslemu {
namespace {

struct Sha1 {
  uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  uint8_t block[64] = {};
  std::size_t used = 0;
  // Counts message bits rather than bytes, because SHA-1 padding ends with the length in bits.
  uint64_t bits = 0;

  // Also runs for the per-message copies of a keyed state, wiping each one at the end of its
  // scope.
  ~Sha1() { ClearSecretBytes(this, sizeof *this); }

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
    ClearSecretBytes(w, sizeof w);
  }

  void Update(const uint8_t *data, std::size_t size) {
    while (size > 0) {
      const std::size_t n = std::min(size, sizeof block - used);
      std::memcpy(block + used, data, n);
      used += n;
      bits += 8 * n;
      data += n;
      size -= n;
      // Compressing as soon as the block fills keeps used below 64 between calls, so Final has
      // room for its 0x80 byte.
      if (used == sizeof block) {
        Compress();
        used = 0;
      }
    }
  }

  void Final(uint8_t out[20]) {
    const uint64_t total = bits;
    block[used++] = 0x80;
    // The length takes the last 8 bytes. With 55 bytes pending, used is now 56 and one block is
    // enough; with 60 it is 61, so this block is zero-filled and compressed, and the length goes
    // into another.
    if (used > 56) {
      std::memset(block + used, 0, sizeof block - used);
      Compress();
      used = 0;
    }
    std::memset(block + used, 0, 56 - used);
    for (int i = 0; i < 8; ++i) block[56 + i] = static_cast<uint8_t>(total >> (56 - 8 * i));
    Compress();
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(h[i] >> (24 - 8 * j));
  }
};

// HMAC-SHA1 with the key's inner and outer states computed once, so each
// round of PBKDF2 costs two compressions.
class HmacSha1 {
 public:
  // A key over 64 bytes is replaced by its 20-byte hash; a shorter one is zero-padded. Each pad
  // fills exactly one block, so both saved states have nothing pending.
  explicit HmacSha1(std::span<const uint8_t> key) {
    uint8_t k[64] = {};
    if (key.size() > sizeof k) {
      Sha1 s;
      s.Update(key.data(), key.size());
      s.Final(k);
    } else if (!key.empty()) {
      std::memcpy(k, key.data(), key.size());
    }
    uint8_t pad[64];
    for (int i = 0; i < 64; ++i) pad[i] = static_cast<uint8_t>(k[i] ^ 0x36);
    inner_.Update(pad, sizeof pad);
    for (int i = 0; i < 64; ++i) pad[i] = static_cast<uint8_t>(k[i] ^ 0x5C);
    outer_.Update(pad, sizeof pad);
    ClearSecretBytes(k, sizeof k);
    ClearSecretBytes(pad, sizeof pad);
  }

  // The result is written only after the data has been hashed, so both may be the same buffer, as
  // in the round loop below.
  void Mac(const uint8_t *data, std::size_t size, uint8_t out[20]) const {
    Sha1 inner = inner_;
    inner.Update(data, size);
    uint8_t innerHash[20];
    inner.Final(innerHash);
    Sha1 outer = outer_;
    outer.Update(innerHash, sizeof innerHash);
    outer.Final(out);
    ClearSecretBytes(innerHash, sizeof innerHash);
  }

 private:
  Sha1 inner_;
  Sha1 outer_;
};

}  // namespace

void Pbkdf2HmacSha1(std::span<const uint8_t> password, std::span<const uint8_t> salt, uint32_t iterations,
                    std::span<uint8_t> out) {
  const HmacSha1 mac(password);
  iterations = std::max<uint32_t>(iterations, 1);
  std::vector<uint8_t> first(salt.begin(), salt.end());
  first.resize(salt.size() + 4);
  uint8_t u[20], t[20];
  // For 32 bytes of output, block 1 fills offsets 0 to 19 and block 2 supplies the remaining 12.
  for (uint32_t blockIndex = 1; (blockIndex - 1) * 20 < out.size(); ++blockIndex) {
    for (int i = 0; i < 4; ++i) first[salt.size() + static_cast<std::size_t>(i)] = static_cast<uint8_t>(blockIndex >> (24 - 8 * i));
    mac.Mac(first.data(), first.size(), u);
    std::memcpy(t, u, sizeof t);
    // Starts at 1 because the salted MAC above counts as the first iteration.
    for (uint32_t round = 1; round < iterations; ++round) {
      mac.Mac(u, sizeof u, u);
      for (int i = 0; i < 20; ++i) t[i] ^= u[i];
    }
    const std::size_t at = (blockIndex - 1) * 20;
    std::memcpy(out.data() + at, t, std::min<std::size_t>(20, out.size() - at));
  }
  ClearSecretBytes(u, sizeof u);
  ClearSecretBytes(t, sizeof t);
}

}  // namespace vslemu
