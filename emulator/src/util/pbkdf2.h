// PBKDF2 with HMAC-SHA1 (RFC 8018): the WPA pre-shared key of a pass phrase,
// and the stored form of the security service's passwords.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vslemu {

// Derives out.size() bytes from `password` and `salt` in `iterations`
// rounds (at least 1). Every intermediate that held key material is cleared.
void Pbkdf2HmacSha1(std::span<const uint8_t> password, std::span<const uint8_t> salt, uint32_t iterations,
                    std::span<uint8_t> out);

// Clears memory that held a secret, with writes the compiler may not drop.
inline void ClearSecretBytes(void *memory, std::size_t size) noexcept {
  volatile unsigned char *p = static_cast<volatile unsigned char *>(memory);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace vslemu
