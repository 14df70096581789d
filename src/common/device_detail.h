// Device notifications: the DEVDETAIL messages the platform delivers into a
// message queue for each device interface of a class that appears or goes.
// The messages are outside data: nothing in one is trusted beyond the bytes
// the queue said it delivered.
#pragma once

#include <optional>
#include <string>

#include "common/platform.h"

namespace vsl::common {

struct DeviceDetail {
  GUID deviceClass;
  bool attached;
  std::u16string name;  // the interface name ("PSD1:"), never empty
};

// The detail one message of bytesRead bytes carries, or none when the
// message is shorter than the fixed part, names no bytes (a size of 0 or
// less), or names more than it holds. An odd byte count drops the half
// character; a NUL inside the counted bytes ends the name there, and a name
// that is empty then is none as well.
std::optional<DeviceDetail> ParseDeviceDetail(const BYTE *message, DWORD bytesRead);

// Reads one message from the read end of a notification queue, waiting up to
// timeoutMs, and parses it. None when nothing came, the read failed, or the
// message was malformed (a message larger than a DEVDETAIL with a name of
// MAX_DEVCLASS_NAMELEN characters is not read whole, and so refused).
// A reader whose protocol reads into a smaller buffer gives its size as
// maxBytes; a longer message is then refused the same way.
inline constexpr DWORD kDeviceDetailMaxBytes =
    static_cast<DWORD>(offsetof(DEVDETAIL, szName) + MAX_DEVCLASS_NAMELEN * sizeof(WCHAR));
std::optional<DeviceDetail> ReadDeviceDetail(HANDLE queue, DWORD timeoutMs, DWORD maxBytes = kDeviceDetailMaxBytes);

bool SameGuid(const GUID &a, const GUID &b);

}  // namespace vsl::common
