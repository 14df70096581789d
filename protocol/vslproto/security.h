// The security service "SEC1:": a security level (1, 2 or 4) protected by
// per-level passwords, its two dialogs, and change notifications to named
// events and windows. The service is usable once it has signalled the named
// event "SolSecurity-Ready".
#pragma once

#include "vslhost/types.h"
#include "vslproto/record.h"

namespace vsl::proto::security {

inline constexpr const WCHAR *kStreamName = u"SEC1:";
inline constexpr const WCHAR *kReadyEventName = u"SolSecurity-Ready";

// Inputs are given beside each code; no request answers anything but
// IOCTL_SEC_GET_LEVEL. Texts (event names, passwords) are UTF-16 without a
// terminator, their size the request's input size.
inline constexpr DWORD IOCTL_SEC_REGISTER_EVENT = 0x80012003u;     // in: event name
inline constexpr DWORD IOCTL_SEC_DEREGISTER_EVENT = 0x80012007u;   // in: event name
inline constexpr DWORD IOCTL_SEC_REGISTER_WINDOW = 0x8001200Bu;    // in: SEC_WINDOW
inline constexpr DWORD IOCTL_SEC_DEREGISTER_WINDOW = 0x8001200Fu;  // in: SEC_WINDOW
inline constexpr DWORD IOCTL_SEC_SET_LEVEL_1 = 0x80012013u;        // in: password
inline constexpr DWORD IOCTL_SEC_SET_LEVEL_4 = 0x80012017u;        // in: password
inline constexpr DWORD IOCTL_SEC_SET_LEVEL_2 = 0x8001201Bu;        // in: password
inline constexpr DWORD IOCTL_SEC_GET_LEVEL = 0x8001201Fu;          // out: 32-bit level
inline constexpr DWORD IOCTL_SEC_SHOW_CHANGE_DIALOG = 0x80012023u;
inline constexpr DWORD IOCTL_SEC_SHOW_CONFIG_DIALOG = 0x80012027u;

inline constexpr DWORD kLevel1 = 1;
inline constexpr DWORD kLevel2 = 2;
inline constexpr DWORD kLevel4 = 4;
inline constexpr bool IsLevel(DWORD level) { return level == kLevel1 || level == kLevel2 || level == kLevel4; }

// The set request of a level, 0 for a value that is no level.
inline constexpr DWORD SetLevelCode(DWORD level) {
  return level == kLevel1   ? IOCTL_SEC_SET_LEVEL_1
         : level == kLevel2 ? IOCTL_SEC_SET_LEVEL_2
         : level == kLevel4 ? IOCTL_SEC_SET_LEVEL_4
                            : 0;
}

// Longest event name, in characters (the platform's object names are at
// most MAX_PATH - 1).
inline constexpr DWORD kMaxEventNameChars = 259;

// A window to post change messages to: wParam is the new level, lParam the
// level before the change.
struct SEC_WINDOW {
  DWORD window;   // HWND
  DWORD message;  // message number
};
VSL_RECORD_SIZE_ALL(SEC_WINDOW, 8);
VSL_RECORD_OFFSET_ALL(SEC_WINDOW, window, 0);
VSL_RECORD_OFFSET_ALL(SEC_WINDOW, message, 4);

}  // namespace vsl::proto::security
