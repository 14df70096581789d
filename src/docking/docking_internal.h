// The docking driver's port queries, shared by the flat functions and the
// Java peripherals pump.
#pragma once

#include <optional>
#include <string>

#include "common/platform.h"

namespace vsl::docking {

inline constexpr const char16_t *kNoDevice = u"None";
// The size of the device-interface messages the docking readers take.
inline constexpr DWORD kInterfaceMessageBytes = 96;

struct PortStatus {
  bool attached;
  std::u16string deviceType;  // at most 127 characters
};

// One status request of "DTS0:" for the port; none when the driver is missing,
// fails or answers less than the state.
std::optional<PortStatus> QueryPort(DWORD port);
bool Attached(DWORD port);
// The port's device type, "None" when the request fails.
std::u16string DeviceType(DWORD port);

}  // namespace vsl::docking
