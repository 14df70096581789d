/*
 * Turns one raw message from a notification queue into a checked DeviceDetail. ReadDeviceDetail
 * fetches the bytes into a stack buffer and passes on the delivered count; ParseDeviceDetail
 * checks every length against that count and copies the name out, so the result never points into
 * the message.
 */
#include "common/device_detail.h"

#include <cstddef>
#include <cstring>

#include "common/text_copy.h"

namespace vsl::common {

bool SameGuid(const GUID &a, const GUID &b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

std::optional<DeviceDetail> ParseDeviceDetail(const BYTE *message, DWORD bytesRead) {
  if (message == nullptr) return std::nullopt;
  constexpr std::size_t kFixed = offsetof(DEVDETAIL, szName);
  if (bytesRead < kFixed) return std::nullopt;
  // The copy gives aligned access to the fixed fields, whatever the alignment of message.
  DEVDETAIL fixed{};
  std::memcpy(&fixed, message, kFixed);
  if (fixed.cbName <= 0) return std::nullopt;
  const auto nameBytes = static_cast<std::size_t>(fixed.cbName);
  // bytesRead is at least kFixed here, so the unsigned subtraction cannot wrap.
  if (nameBytes > bytesRead - kFixed) return std::nullopt;
  std::u16string name(nameBytes / sizeof(WCHAR), u'\0');
  std::memcpy(name.data(), message + kFixed, name.size() * sizeof(WCHAR));
  name.resize(BoundedLength(name.data(), name.size()));
  if (name.empty()) return std::nullopt;
  return DeviceDetail{fixed.guidDevClass, fixed.fAttached != FALSE, std::move(name)};
}

std::optional<DeviceDetail> ReadDeviceDetail(HANDLE queue, DWORD timeoutMs, DWORD maxBytes) {
  BYTE message[kDeviceDetailMaxBytes] = {};
  // A larger maxBytes is clamped to the buffer.
  const DWORD size = maxBytes < sizeof message ? maxBytes : static_cast<DWORD>(sizeof message);
  DWORD bytesRead = 0;
  DWORD flags = 0;
  if (!ReadMsgQueue(queue, message, size, &bytesRead, timeoutMs, &flags)) return std::nullopt;
  // A queue that reports more than it could have copied is not believed.
  if (bytesRead > size) return std::nullopt;
  return ParseDeviceDetail(message, bytesRead);
}

}  // namespace vsl::common
