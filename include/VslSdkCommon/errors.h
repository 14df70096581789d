// Result codes and their texts: the detail text of any SdkErrorCode, the Win32
// code it stands for, the Java exception class and .NET exception type a
// binding raises for it, and the message tables of the facilities that carry
// codes of their own.
//
// Every function is a pure lookup over constant tables (plus one string
// resource lookup for the imager library's codes), callable from any thread.
// Output pointers may be null: nothing is written there and the Win32 code is
// still returned. Outputs never exceed the sizes given below.
#pragma once

#include "VslSdkCommon/sdk_types.h"

// Buffer sizes of the outputs, in bytes for char and in UTF-16 units for WCHAR.
#define VSL_ERROR_SOURCE_SIZE 64u
#define VSL_ERROR_DETAILS_SIZE 260u
#define VSL_ERROR_JAVA_CLASS_SIZE 40u
#define VSL_ERROR_DOTNET_TYPE_SIZE 32u

#ifdef __cplusplus
extern "C" {
#endif

// The facility's source text ("VslSdkCommon.dll", ..., "Unknown") with its
// terminator; 64 bytes always suffice.
VSL_API void vslsdkerrors_getFacilityName(DWORD code, char *source);

// Writes "Message:<text> (<win32>) Source:<source>" (at most 259 bytes and a
// terminator) and returns the Win32 code the result code stands for (-1 for
// WWAN request statuses).
VSL_API int vslsdkerrors_getErrorDetails(DWORD code, char *details);
// The same text as UTF-16 into 260 units.
VSL_API int vslsdkerrors_getErrorDetailsW(DWORD code, WCHAR *details);

// The slash-separated Java exception class (40 bytes; empty when the Win32 code
// is 0) and the detail text (260 bytes); returns the Win32 code.
VSL_API int vslsdkerrors_getJavaExceptionInfo(DWORD code, char *className, char *message);

// The .NET exception type name (32 units; empty when the Win32 code is 0) and
// the wide detail text (260 units); returns the Win32 code. A bare number below
// 0x10000 is taken as a code of the .NET binding (facility 0x06).
VSL_API int vslsdkerrors_getDotNetExceptionInfo(DWORD code, WCHAR *typeName, WCHAR *message);

// WLAN codes 0..19: text and Win32 code. Codes outside the table have the
// text "Undefined WLAN error" and map to themselves.
VSL_API int wlan_ToWinError(int code);
VSL_API const char *wlan_GetErrorString(unsigned int code);

// Backup-profile codes: text and Win32 code.
VSL_API unsigned int vaultra_ToWinError(int code);
VSL_API const char *vaultra_GetErrorString(int code);

// Bluetooth codes are Win32 numbers; this is their text.
VSL_API const char *bluetooth_GetErrorString(unsigned int code);

// Proprietary driver codes 0..35 (facilities 0x03 and 0x07): name and Win32
// code; above 35 "Undefined Error" and 1003.
VSL_API const char *proprietary_GetErrorString(unsigned int code);
VSL_API int proprietary_ToWinError(unsigned int code);

// The text and .NET exception type name of a WWAN request status, each cut to
// its buffer and terminated. Nothing at all is written when message is null or
// messageChars is 0; the type name only when typeName and typeNameChars are
// both given.
VSL_API void WWANRequestStatusToString(unsigned code, WCHAR *message, unsigned messageChars, WCHAR *typeName,
                                       unsigned typeNameChars);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
// For the native class surface: returns when the code reports nothing (0, or a
// code that stands for Win32 0); otherwise throws with the detail text as the
// message: std::invalid_argument for Win32 87, std::length_error for 122,
// std::runtime_error for anything else.
VSL_API void vslsdkerrors_throwError(DWORD code);
#endif
