// Protocol of the scan-control driver "SCS0:": I/O-control codes, the setting
// record, the scanner detection requests and the window messages the driver
// posts to a registered window. Shared by the library and the emulated driver.
//
// Inputs and outputs are plain byte buffers: no pointer travels inside a
// record. Text is UTF-16.
#pragma once

#include <cstddef>

#include "vslhost/types.h"
#include "vslproto/record.h"

namespace vsl::proto::scanner {

inline constexpr WCHAR kScanControlStreamName[] = u"SCS0:";

// Device type 0x0104, METHOD_NEITHER.
inline constexpr DWORD IOCTL_SCS_REGISTER = 0x01042903u;
inline constexpr DWORD IOCTL_SCS_DEREGISTER = 0x01042907u;
inline constexpr DWORD IOCTL_SCS_DISABLE = 0x0104290Bu;
inline constexpr DWORD IOCTL_SCS_ENABLE = 0x0104290Fu;
inline constexpr DWORD IOCTL_SCS_IS_ENABLED = 0x01042913u;
inline constexpr DWORD IOCTL_SCS_SOFT_SCAN = 0x01042917u;
inline constexpr DWORD IOCTL_SCS_GET_SETTING_COUNT = 0x0104291Bu;
inline constexpr DWORD IOCTL_SCS_GET_SETTING_KEY = 0x0104291Fu;
inline constexpr DWORD IOCTL_SCS_GET_SETTING_VALUE = 0x01042923u;
inline constexpr DWORD IOCTL_SCS_SET_SETTING_VALUE = 0x01042927u;
inline constexpr DWORD IOCTL_SCS_RELOAD_SETTINGS = 0x0104292Bu;
inline constexpr DWORD IOCTL_SCS_GET_SYMBOLOGY_NAME = 0x01042947u;
// Scanner detection: no input; the type requests answer text, the presence
// requests one byte (non-zero = present).
inline constexpr DWORD IOCTL_SCS_GET_INTERNAL_SCANNER_TYPE = 0x01042987u;
inline constexpr DWORD IOCTL_SCS_GET_EXTERNAL_SCANNER_TYPE = 0x0104298Bu;
inline constexpr DWORD IOCTL_SCS_IS_INTERNAL_SCANNER_PRESENT = 0x0104298Fu;
inline constexpr DWORD IOCTL_SCS_IS_EXTERNAL_SCANNER_PRESENT = 0x01042993u;

// Setting keys and symbology names travel in fixed buffers of 260 UTF-16
// characters, NUL-terminated and zero-filled after the NUL. A key has at most
// 259 characters of its own.
inline constexpr DWORD kNameChars = 260;
inline constexpr DWORD kNameBytes = kNameChars * sizeof(WCHAR);  // 520
inline constexpr DWORD kMaxKeyChars = kNameChars - 1;

// The type requests are offered 260 bytes (130 characters, terminator
// included) of the 520-byte buffer the library keeps per type.
inline constexpr DWORD kTypeAnswerBytes = 260;

// IOCTL_SCS_REGISTER input: the window, then the constant 1.
struct SCS_REGISTER_RECORD {
  DWORD window;  // 32-bit window handle
  DWORD one;     // kRegisterValue
};
inline constexpr DWORD kRegisterValue = 1;

// IOCTL_SCS_SET_SETTING_VALUE input.
struct SCS_SETTING_RECORD {
  WCHAR key[kNameChars];
  DWORD value;
};

VSL_RECORD_SIZE_ALL(SCS_REGISTER_RECORD, 8);
VSL_RECORD_OFFSET_ALL(SCS_REGISTER_RECORD, one, 4);
VSL_RECORD_SIZE_ALL(SCS_SETTING_RECORD, 524);
VSL_RECORD_OFFSET_ALL(SCS_SETTING_RECORD, key, 0);
VSL_RECORD_OFFSET_ALL(SCS_SETTING_RECORD, value, 520);

// IOCTL_SCS_IS_ENABLED answers this value when the scanner is enabled; any
// other value means disabled.
inline constexpr DWORD kEnabledValue = 1;

// Messages the driver posts to the registered window.
//
// A bar code arrives as WM_COPYDATA (sent, not posted, so the data stays valid
// for the call): COPYDATASTRUCT.dwData low 8 bits = scan-control symbology
// code (the higher bits are the driver's own), lpData = the bar code as UTF-16
// text without a terminator, cbData = its length in bytes.
inline constexpr UINT SCS_MSG_SCAN_FAILED = 0x2404;       // wParam = kScanFailed...
inline constexpr UINT SCS_MSG_TRIGGER_ACTIVE = 0x2405;    // no parameters
inline constexpr UINT SCS_MSG_TRIGGER_INACTIVE = 0x2406;  // no parameters
inline constexpr UINT SCS_MSG_SINGLE_CLICK = 0x2407;      // no parameters
inline constexpr UINT SCS_MSG_DOUBLE_CLICK = 0x2408;      // wParam low 16 bits = a character code
inline constexpr ULONG_PTR kCopyDataSymbologyMask = 0xFF;

// Reasons in wParam of SCS_MSG_SCAN_FAILED.
inline constexpr DWORD kScanFailedTimeout = 1;   // a soft scan saw no bar code in time
inline constexpr DWORD kScanFailedNoDecode = 2;  // a bar code was seen but not decoded

// Scan-control symbology codes run 0..172 (0 = unknown).
inline constexpr DWORD kSymbologyCodeCount = 173;
inline constexpr DWORD kMaxSymbologyCode = kSymbologyCodeCount - 1;

}  // namespace vsl::proto::scanner
