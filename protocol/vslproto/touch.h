// The touch driver library "TOUCH.DLL" as the library calls it: two entry
// points found by name, the capability index that reports the panel's state,
// and the registry key the driver reads at start and on a change event.
#pragma once

#include "vslhost/types.h"
#include "vslproto/record.h"

namespace vsl::proto::touch {

inline constexpr char16_t kModuleName[] = u"TOUCH.DLL";
inline constexpr char16_t kGetDeviceCapsEntry[] = u"TouchPanelGetDeviceCaps";
inline constexpr char16_t kEnableEntry[] = u"SOLTouchPanelEnable";

// BOOL TouchPanelGetDeviceCaps(INT index, LPVOID output): non-zero on success.
using GetDeviceCapsFn = BOOL (*)(INT index, LPVOID output);
// DWORD SOLTouchPanelEnable(BOOL enable): 0 done; kEnableNotSupported when
// the panel cannot be switched; anything else leaves it to the registry.
using EnableFn = DWORD (*)(BOOL enable);

inline constexpr INT kCapsStatusIndex = 0x800;
inline constexpr DWORD kEnableNotSupported = 50;

// Answer of index kCapsStatusIndex: non-zero words mean yes.
struct TOUCH_CAPS_STATUS {
    DWORD installed;
    DWORD enabled;
};
VSL_RECORD_SIZE_ALL(TOUCH_CAPS_STATUS, 8);
VSL_RECORD_OFFSET_ALL(TOUCH_CAPS_STATUS, enabled, 4);

// HKEY_LOCAL_MACHINE; DWORD values, 0 meaning installed and enabled.
inline constexpr char16_t kRegistryKey[] = u"HARDWARE\\DEVICEMAP\\TOUCH";
inline constexpr char16_t kNotInstalledValue[] = u"NotInstalled";
inline constexpr char16_t kDisableValue[] = u"Disable";
// Auto-reset event set after "Disable" changed; the driver reads it again.
inline constexpr char16_t kSettingsChangedEvent[] = u"TouchSettingsChanged";

}  // namespace vsl::proto::touch
