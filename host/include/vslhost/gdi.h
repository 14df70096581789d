// Display services: the screen's device context and its capabilities, the
// display driver's escapes, screen metrics and the display mode (rotation).
//
// The display itself belongs to the terminal: it installs a display driver
// (VslHostSetDisplayDriver below) that states the screen's facts and answers
// the escapes. Without one there is no screen: GetDC fails, GetDeviceCaps and
// GetSystemMetrics answer 0, and ChangeDisplaySettingsEx fails.
#pragma once

#include "vslhost/types.h"

typedef struct HDC__ *HDC;

#ifndef ERROR_DC_NOT_FOUND
#define ERROR_DC_NOT_FOUND 1425L
#endif

// GetDeviceCaps indexes.
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMCOLORS 24

// GetSystemMetrics indexes.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1

// Display orientations (dmDisplayOrientation), and in a query the mask of
// those supported besides DMDO_0.
#define DMDO_0 0u
#define DMDO_90 1u
#define DMDO_180 2u
#define DMDO_270 4u

#define DM_BITSPERPEL 0x00040000u
#define DM_PELSWIDTH 0x00080000u
#define DM_PELSHEIGHT 0x00100000u
#define DM_DISPLAYORIENTATION 0x00800000u
#define DM_DISPLAYQUERYORIENTATION 0x01000000u

#define CDS_UPDATEREGISTRY 0x00000001u
#define CDS_TEST 0x00000002u
#define CDS_RESET 0x40000000u

#define DISP_CHANGE_SUCCESSFUL 0
#define DISP_CHANGE_RESTART 1
#define DISP_CHANGE_FAILED (-1)
#define DISP_CHANGE_BADMODE (-2)
#define DISP_CHANGE_NOTUPDATED (-3)
#define DISP_CHANGE_BADFLAGS (-4)
#define DISP_CHANGE_BADPARAM (-5)

// wParam of the WM_SETTINGCHANGE broadcast that follows a rotation.
#define SETTINGCHANGE_RESET 0x3002u

#define CCHDEVICENAME 32
#define CCHFORMNAME 32

// The platform's device mode; 192 bytes, dmDisplayOrientation last.
typedef struct _devicemodeW {
  WCHAR dmDeviceName[CCHDEVICENAME];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  short dmOrientation;
  short dmPaperSize;
  short dmPaperLength;
  short dmPaperWidth;
  short dmScale;
  short dmCopies;
  short dmDefaultSource;
  short dmPrintQuality;
  short dmColor;
  short dmDuplex;
  short dmYResolution;
  short dmTTOption;
  short dmCollate;
  WCHAR dmFormName[CCHFORMNAME];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmDisplayFlags;
  DWORD dmDisplayFrequency;
  DWORD dmDisplayOrientation;
} DEVMODEW, *LPDEVMODEW;

VSLHOST_BEGIN_C

// A context for the screen (window null or any window: every window is on
// the one screen). Null without a display driver (ERROR_DC_NOT_FOUND) or for
// a window that does not exist (ERROR_INVALID_WINDOW_HANDLE). Each context is
// a handle until ReleaseDC.
VSLHOST_API HDC GetDC(HWND window);
// 1 when released, 0 when the context is not one GetDC gave.
VSLHOST_API int ReleaseDC(HWND window, HDC dc);
// The screen's facts in the current orientation (HORZRES/VERTRES and
// HORZSIZE/VERTSIZE swap at 90 and 270 degrees); NUMCOLORS is 1 << bits up to
// 8 bits per pixel and -1 above; PLANES 1; unknown indexes and a bad context 0.
VSLHOST_API int GetDeviceCaps(HDC dc, int index);
// SM_CXSCREEN/SM_CYSCREEN in the current orientation; other indexes 0.
VSLHOST_API int GetSystemMetrics(int index);
// Passes the escape to the display driver: > 0 done, 0 not supported, < 0
// failed (also for a bad context, ERROR_INVALID_HANDLE).
VSLHOST_API int ExtEscape(HDC dc, int escape, int inSize, LPCSTR in, int outSize, LPSTR out);

// Only the orientation is changed or queried (dmFields must hold
// DM_DISPLAYORIENTATION or DM_DISPLAYQUERYORIENTATION; dmSize at least up to
// dmDisplayOrientation, else DISP_CHANGE_BADPARAM; deviceName must be null).
//   CDS_TEST with DM_DISPLAYQUERYORIENTATION: dmDisplayOrientation := the mask
//     of supported orientations (0 when the screen cannot rotate).
//   CDS_TEST with DM_DISPLAYORIENTATION: dmDisplayOrientation := the current one.
//   otherwise DM_DISPLAYORIENTATION: rotates to dmDisplayOrientation
//     (DISP_CHANGE_BADPARAM for a value that is no orientation, BADMODE for one
//     the screen lacks, FAILED when the driver refuses or the rotation cannot be
//     kept). A rotation is announced with WM_SETTINGCHANGE SETTINGCHANGE_RESET
//     to every top-level window (posted: the caller does not wait for
//     receivers) and then kept in HKLM "System\\GDI\\Rotation" "Angle",
//     written and synced before the call returns success; one that cannot be
//     kept is undone (the driver and the screen back at the old orientation,
//     announced again) and fails.
VSLHOST_API LONG ChangeDisplaySettingsEx(LPCWSTR deviceName, LPDEVMODEW mode, HWND window, DWORD flags, LPVOID param);

// --- the terminal's side (not the platform's API) -----------------------------

typedef struct VslDisplayDriver {
  DWORD width;          // pixels at DMDO_0
  DWORD height;
  DWORD widthMm;        // physical size at DMDO_0
  DWORD heightMm;
  DWORD bitsPerPixel;   // 1..32
  DWORD orientations;   // DMDO_90 | DMDO_180 | DMDO_270 as the screen can rotate
  // ExtEscape's answer (called outside every host lock); null: none known.
  int (*escape)(void *context, int escape, int inSize, LPCSTR in, int outSize, LPSTR out);
  // Asked before a rotation is made; FALSE refuses it (DISP_CHANGE_FAILED).
  // Null: every supported rotation is accepted.
  BOOL (*rotate)(void *context, DWORD orientation);
  void *context;
} VslDisplayDriver;

// Installs the screen (copied), starting at the rotation the registry keeps
// ("Angle"; DMDO_0 when missing or not one the screen supports). Null removes
// it. Replacing or removing it waits for calls still inside the old driver's
// functions, so its context may be freed when this returns. FALSE with
// ERROR_INVALID_PARAMETER for a screen without pixels or bits.
VSLHOST_API BOOL VslHostSetDisplayDriver(const VslDisplayDriver *driver);

VSLHOST_END_C
