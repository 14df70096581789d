// Security levels of the terminal's security service "SEC1:": read and
// change the level (a change carries the password the user typed), open the
// service's dialogs, and register for its change notifications by a named
// event or a window message.
//
// Every function has C linkage, lets no exception out, first checks that the
// service is ready (without waiting) and returns a small result instead of an
// SdkErrorCode:
//   SOLSECURITY_OK 0, SOLSECURITY_FAILED 1 (a failed request, a bad
//   argument, or no service), SOLSECURITY_UNKNOWN_LEVEL 3 (set only),
//   SOLSECURITY_NOT_READY 5 (the service has not signalled readiness yet).
#pragma once

#include "VslSdkCommon/sdk_types.h"

#define SOLSECURITY_OK 0u
#define SOLSECURITY_FAILED 1u
#define SOLSECURITY_UNKNOWN_LEVEL 3u
#define SOLSECURITY_NOT_READY 5u

// The levels.
#define SOLSECURITY_LEVEL_1 1u
#define SOLSECURITY_LEVEL_2 2u
#define SOLSECURITY_LEVEL_4 4u

// The message Java's native windows are registered with.
#define SOLSECURITY_JAVA_WINDOW_MESSAGE 0xCCCCu

#ifdef __cplusplus
extern "C" {
#endif

// 0 once the service is ready (its channel is then kept open for the life of
// the process), 5 while it is not (`wait` TRUE waits without a time limit
// instead), 1 when the readiness event or the service cannot be opened.
VSL_API DWORD SolSecurity_ApiIsReady(BOOL wait);

// *level is 4 unless the service answers with the current level.
VSL_API DWORD SolSecurity_GetLevel(DWORD *level);

// Changes to level 1, 2 or 4 (any other value gives 3 without a request);
// the service checks the password. The password is sent as it is, without
// its terminator; the library keeps no copy of it.
VSL_API DWORD SolSecurity_SetLevel(DWORD level, const WCHAR *password);

// Open the service's dialogs; each returns once the dialog has closed.
VSL_API DWORD SolSecurity_ShowConfigDialog(void);
VSL_API DWORD SolSecurity_ShowChangeDialog(void);

// A named event (1 to 259 characters) that the service sets on each change
// of the level.
VSL_API DWORD SolSecurity_RegisterNotificationHandlerEvent(const WCHAR *eventName);
VSL_API DWORD SolSecurity_DeRegisterNotificationHandlerEvent(const WCHAR *eventName);

// A window that the service posts `message` on each change of the level,
// wParam the new level and lParam the one before.
VSL_API DWORD SolSecurity_RegisterNotificationHandlerMessage(HWND window, UINT message);
VSL_API DWORD SolSecurity_DeRegisterNotificationHandlerMessage(HWND window, UINT message);

#ifdef __cplusplus
}
#endif
