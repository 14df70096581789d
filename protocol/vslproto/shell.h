// The shell's pieces the system information and the standard shell lock
// reach: the about-device library and the task bar window.
#pragma once

#include "vslhost/types.h"
#include "vslhost/windows.h"

namespace vsl::proto::shell {

// The about-device library, loaded by name. Its entry point adds one item
// per property to the list box, each "name - value", and returns non-zero on
// success; the path names a temporary file it may use; the last argument is 0.
inline constexpr const WCHAR *kAboutDeviceModule = u"AboutDevice";
inline constexpr const WCHAR *kAboutDeviceEntry = u"AboutDevice_GetProperties";
typedef BOOL (*AboutDeviceGetProperties)(HWND listBox, LPCWSTR tempFile, DWORD reserved);
inline constexpr const WCHAR *kAboutSeparator = u" - ";

// The task bar's window class; its first child is the start button area.
inline constexpr const WCHAR *kTaskBarClass = u"HHTaskBar";
// Taps on the bar at these x coordinates (inclusive) are the shell's own
// buttons, which the lock keeps from the user.
inline constexpr WORD kLockedBarLeftMax = 135;
inline constexpr WORD kLockedBarMiddleMin = 155;
inline constexpr WORD kLockedBarMiddleMax = 220;

}  // namespace vsl::proto::shell
