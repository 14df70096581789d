// Serial ports as a platform image installs them: the registry roots under
// which serial drivers keep their keys, the values of each key, and how a
// port's device name is formed from its prefix and index. Shared by the
// library's serial port manager and the emulated serial ports.
#pragma once

#include "vslhost/types.h"

namespace vsl::proto::serial {

// The driver roots under HKEY_LOCAL_MACHINE, in the order they are walked:
// a later root wins when two keys carry the same Index.
inline constexpr const WCHAR *kDriverRoots[] = {
    u"\\Drivers\\Greyfell\\SEC",
    u"Drivers\\USB\\ClientDrivers\\VantorSolvaneUsbSerial",
    u"Drivers\\USB\\ClientDrivers\\VantorSolvaneUsbTether",
    u"Drivers\\VantorSolvane",
    u"Drivers\\BuiltIn",
};

// Values of a driver key.
inline constexpr const WCHAR *kValuePrefix = u"Prefix";              // REG_SZ: "COM", "GPD" or "BSP"
inline constexpr const WCHAR *kValueIndex = u"Index";                // REG_DWORD: 0..254
inline constexpr const WCHAR *kValueSdkList = u"SDKList";            // REG_DWORD: 0 hides the port
inline constexpr const WCHAR *kValueLocation = u"Location";          // REG_DWORD, 2 when absent
inline constexpr const WCHAR *kValueFriendlyName = u"SDKFriendlyName";  // REG_SZ
inline constexpr const WCHAR *kValueDll = u"Dll";                    // REG_SZ

inline constexpr const WCHAR *kPortPrefixes[] = {u"COM", u"GPD", u"BSP"};

inline constexpr DWORD kPortCount = 255;  // indexes 0..254
inline constexpr DWORD kDefaultLocation = 2;
// Indexes up to this one also have the legacy name "COMn:".
inline constexpr DWORD kMaxLegacyIndex = 9;
// The longest port name the library lists, so 64 characters always hold one.
inline constexpr DWORD kMaxPortNameChars = 63;

inline constexpr const WCHAR *kDeviceNamespace = u"\\$device\\";

}  // namespace vsl::proto::serial
