// Feeds arbitrary bytes to the readers of the dial-up phonebook's stored
// values (the entry record and the masked password): they must never read
// beyond the bytes, an accepted entry has every text terminated, and a
// password read back masks to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ras/phonebook.h"

namespace ras = vslhost::ras;

namespace {

template <std::size_t N>
void ExpectTerminated(const WCHAR (&text)[N]) {
  if (text[N - 1] != u'\0') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const BYTE *bytes = data + 1;
  const std::size_t n = size - 1;
  if ((data[0] & 1) == 0) {
    RASENTRYW entry{};
    if (!ras::ParseStoredEntry(bytes, n, &entry)) return 0;
    if (n != sizeof(RASENTRYW) || entry.dwSize != sizeof(RASENTRYW)) std::abort();
    ExpectTerminated(entry.szAreaCode);
    ExpectTerminated(entry.szLocalPhoneNumber);
    ExpectTerminated(entry.szScript);
    ExpectTerminated(entry.szDeviceName);
    ExpectTerminated(entry.szX25UserData);
    return 0;
  }
  // The mask is the input's first bytes (at most 16), the stored value the rest.
  const std::size_t maskSize = n < 16 ? n : 16;
  const std::vector<BYTE> mask(bytes, bytes + maskSize);
  std::u16string password;
  if (!ras::ParseStoredPassword(bytes + maskSize, n - maskSize, mask.data(), mask.size(), &password)) return 0;
  if (password.size() > PWLEN || password.find(u'\0') != std::u16string::npos) std::abort();
  std::vector<BYTE> again(password.size() * 2);
  for (std::size_t i = 0; i < password.size(); ++i) {
    again[2 * i] = static_cast<BYTE>(password[i] & 0xFFu);
    again[2 * i + 1] = static_cast<BYTE>(password[i] >> 8);
  }
  ras::ApplyMask(again.data(), again.size(), mask.data(), mask.size());
  for (std::size_t i = 0; i < again.size(); ++i)
    if (again[i] != bytes[maskSize + i]) std::abort();
  return 0;
}
