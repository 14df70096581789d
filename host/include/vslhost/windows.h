// Windows and messages: window classes, windows, per-thread message queues,
// posting and sending across threads, window procedures and subclassing,
// registered messages and broadcast; keyboard input, its low-level hooks,
// key state and focus.
#pragma once

#include "vslhost/types.h"

typedef WORD ATOM;
typedef intptr_t LONG_PTR;
typedef DWORD_PTR *PDWORD_PTR;
typedef struct HICON__ *HICON;
typedef HICON HCURSOR;
typedef struct HBRUSH__ *HBRUSH;
typedef struct HMENU__ *HMENU;

typedef LRESULT (*WNDPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
typedef void (*TIMERPROC)(HWND window, UINT message, UINT_PTR id, DWORD time);

typedef struct tagWNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
} WNDCLASSW, *LPWNDCLASSW;

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *LPMSG;

typedef struct tagCOPYDATASTRUCT {
  ULONG_PTR dwData;
  DWORD cbData;
  LPVOID lpData;
} COPYDATASTRUCT, *PCOPYDATASTRUCT;

typedef struct tagCREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTW, *LPCREATESTRUCTW;

// A class given by its atom instead of its name: the atom in the low word.
#define MAKEINTATOM(atom) (reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(static_cast<WORD>(atom))))

#define HWND_BROADCAST (reinterpret_cast<HWND>(static_cast<uintptr_t>(0xFFFF)))
#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<intptr_t>(-3)))

#define WM_NULL 0x0000u
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_MOVE 0x0003u
#define WM_SIZE 0x0005u
#define WM_ACTIVATE 0x0006u
#define WM_SETFOCUS 0x0007u
#define WM_KILLFOCUS 0x0008u
#define WM_SETTEXT 0x000Cu
#define WM_GETTEXT 0x000Du
#define WM_GETTEXTLENGTH 0x000Eu
#define WM_PAINT 0x000Fu
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_SETTINGCHANGE 0x001Au
#define WM_COPYDATA 0x004Au
#define WM_NCCREATE 0x0081u
#define WM_NCDESTROY 0x0082u
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_CHAR 0x0102u
#define WM_SYSKEYDOWN 0x0104u
#define WM_SYSKEYUP 0x0105u
#define WM_TIMER 0x0113u
#define WM_LBUTTONDOWN 0x0201u
#define WM_LBUTTONUP 0x0202u
#define WM_LBUTTONDBLCLK 0x0203u
#define WM_POWERBROADCAST 0x0218u
#define WM_DEVICECHANGE 0x0219u
#define WM_USER 0x0400u
#define WM_APP 0x8000u

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define PM_NOYIELD 0x0002u

#define QS_KEY 0x0001u
#define QS_MOUSEMOVE 0x0002u
#define QS_MOUSEBUTTON 0x0004u
#define QS_POSTMESSAGE 0x0008u
#define QS_TIMER 0x0010u
#define QS_PAINT 0x0020u
#define QS_SENDMESSAGE 0x0040u
#define QS_HOTKEY 0x0080u
#define QS_ALLINPUT 0x00FFu
#define MWMO_WAITALL 0x0001u
#define MWMO_ALERTABLE 0x0002u
#define MWMO_INPUTAVAILABLE 0x0004u

#define GWL_WNDPROC (-4)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
#define GWL_ID (-12)
#define GWL_HINSTANCE (-6)
#define GWL_HWNDPARENT (-8)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWLP_WNDPROC (-4)
#define GWLP_USERDATA (-21)

#define CS_VREDRAW 0x0001u
#define CS_HREDRAW 0x0002u

#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define CW_USEDEFAULT (static_cast<int>(0x80000000u))

#define SMTO_NORMAL 0x0000u
#define SMTO_BLOCK 0x0001u
#define SMTO_ABORTIFHUNG 0x0002u

// The smallest and largest time-outs SetTimer keeps; others are clamped.
#define USER_TIMER_MINIMUM 0x0000000Au
#define USER_TIMER_MAXIMUM 0x7FFFFFFFu

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOACTIVATE 0x0010u
#define SWP_SHOWWINDOW 0x0040u
#define SWP_HIDEWINDOW 0x0080u

#define GW_HWNDFIRST 0u
#define GW_HWNDLAST 1u
#define GW_HWNDNEXT 2u
#define GW_HWNDPREV 3u
#define GW_OWNER 4u
#define GW_CHILD 5u

// The system class "Listbox": a list of texts kept in the window, sorted
// without regard to case under LBS_SORT (new items after equal ones).
#define LBS_SORT 0x0002u
#define LB_ADDSTRING 0x0180u
#define LB_RESETCONTENT 0x0184u
#define LB_GETTEXT 0x0189u     // wParam index, lParam the buffer: it must hold LB_GETTEXTLEN + 1 characters
#define LB_GETTEXTLEN 0x018Au  // characters, without the terminator
#define LB_GETCOUNT 0x018Bu
#define LB_ERR (-1)
#define LB_ERRSPACE (-2)

// Win32 error numbers of this module that the basic set does not name.
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_MESSAGE_SYNC_ONLY 1159L
#define ERROR_TLW_WITH_WSCHILD 1406L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_INVALID_INDEX 1413L
#define ERROR_INVALID_THREAD_ID 1444L
#define ERROR_NOT_ENOUGH_QUOTA 1816L
#define ERROR_INVALID_HOOK_HANDLE 1404L
#define ERROR_INVALID_HOOK_FILTER 1426L
#define ERROR_INVALID_FILTER_PROC 1427L
#define ERROR_GLOBAL_ONLY_HOOK 1429L

typedef int16_t SHORT;
typedef struct HHOOK__ *HHOOK;
typedef LRESULT (*HOOKPROC)(int code, WPARAM wParam, LPARAM lParam);

#define WM_SYSCHAR 0x0106u

// Low-level keyboard hooks, the one kind the host has.
#define WH_KEYBOARD_LL 20
#define HC_ACTION 0

// KBDLLHOOKSTRUCT flags.
#define LLKHF_EXTENDED 0x00000001u
#define LLKHF_INJECTED 0x00000010u  // from keybd_event or SendInput, not the keyboard driver
#define LLKHF_ALTDOWN 0x00000020u
#define LLKHF_UP 0x00000080u

// What a low-level keyboard hook receives in lParam: the key before the
// system has acted on it.
typedef struct tagKBDLLHOOKSTRUCT {
  DWORD vkCode;
  DWORD scanCode;
  DWORD flags;
  DWORD time;
  ULONG_PTR dwExtraInfo;
} KBDLLHOOKSTRUCT, *PKBDLLHOOKSTRUCT, *LPKBDLLHOOKSTRUCT;

#define KEYEVENTF_EXTENDEDKEY 0x0001u
#define KEYEVENTF_KEYUP 0x0002u
#define KEYEVENTF_SILENT 0x0004u  // no key click (there is none on the host)

#define INPUT_MOUSE 0u
#define INPUT_KEYBOARD 1u
#define INPUT_HARDWARE 2u

typedef struct tagMOUSEINPUT {
  LONG dx;
  LONG dy;
  DWORD mouseData;
  DWORD dwFlags;
  DWORD time;
  ULONG_PTR dwExtraInfo;
} MOUSEINPUT;

typedef struct tagKEYBDINPUT {
  WORD wVk;
  WORD wScan;
  DWORD dwFlags;
  DWORD time;  // ignored, as on the platform
  ULONG_PTR dwExtraInfo;
} KEYBDINPUT;

typedef struct tagHARDWAREINPUT {
  DWORD uMsg;
  WORD wParamL;
  WORD wParamH;
} HARDWAREINPUT;

typedef struct tagINPUT {
  DWORD type;
  union {
    MOUSEINPUT mi;
    KEYBDINPUT ki;
    HARDWAREINPUT hi;
  };
} INPUT, *PINPUT, *LPINPUT;

// GetKeyboardStatus bits.
#define KBDI_KEYBOARD_PRESENT 0x0001u
#define KBDI_KEYBOARD_ENABLED 0x0002u
#define KBDI_KEYBOARD_ENTER_ESC 0x0004u
#define KBDI_KEYBOARD_ALPHA_NUM 0x0008u

// Virtual keys (the platform's core set and the ones the host treats apart).
#define VK_BACK 0x08u
#define VK_TAB 0x09u
#define VK_RETURN 0x0Du
#define VK_SHIFT 0x10u
#define VK_CONTROL 0x11u
#define VK_MENU 0x12u
#define VK_PAUSE 0x13u
#define VK_CAPITAL 0x14u
#define VK_ESCAPE 0x1Bu
#define VK_SPACE 0x20u
#define VK_PRIOR 0x21u
#define VK_NEXT 0x22u
#define VK_END 0x23u
#define VK_HOME 0x24u
#define VK_LEFT 0x25u
#define VK_UP 0x26u
#define VK_RIGHT 0x27u
#define VK_DOWN 0x28u
#define VK_INSERT 0x2Du
#define VK_DELETE 0x2Eu
#define VK_LWIN 0x5Bu
#define VK_RWIN 0x5Cu
#define VK_NUMPAD0 0x60u
#define VK_NUMPAD1 0x61u
#define VK_NUMPAD2 0x62u
#define VK_NUMPAD3 0x63u
#define VK_NUMPAD4 0x64u
#define VK_NUMPAD5 0x65u
#define VK_NUMPAD6 0x66u
#define VK_NUMPAD7 0x67u
#define VK_NUMPAD8 0x68u
#define VK_NUMPAD9 0x69u
#define VK_MULTIPLY 0x6Au
#define VK_ADD 0x6Bu
#define VK_SEPARATOR 0x6Cu
#define VK_SUBTRACT 0x6Du
#define VK_DECIMAL 0x6Eu
#define VK_DIVIDE 0x6Fu
#define VK_F1 0x70u
#define VK_F2 0x71u
#define VK_F3 0x72u
#define VK_F4 0x73u
#define VK_F5 0x74u
#define VK_F6 0x75u
#define VK_F7 0x76u
#define VK_F8 0x77u
#define VK_F9 0x78u
#define VK_F10 0x79u
#define VK_F11 0x7Au
#define VK_F12 0x7Bu
#define VK_F24 0x87u
#define VK_NUMLOCK 0x90u
#define VK_LSHIFT 0xA0u
#define VK_RSHIFT 0xA1u
#define VK_LCONTROL 0xA2u
#define VK_RCONTROL 0xA3u
#define VK_LMENU 0xA4u
#define VK_RMENU 0xA5u

VSLHOST_BEGIN_C

VSLHOST_API ATOM RegisterClassW(const WNDCLASSW *windowClass);
VSLHOST_API BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
VSLHOST_API BOOL GetClassInfoW(HINSTANCE instance, LPCWSTR className, LPWNDCLASSW windowClass);

VSLHOST_API HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                                 int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
VSLHOST_API BOOL DestroyWindow(HWND window);
VSLHOST_API BOOL IsWindow(HWND window);
VSLHOST_API HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
VSLHOST_API DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);
VSLHOST_API int GetWindowTextW(HWND window, LPWSTR text, int maxChars);
VSLHOST_API BOOL SetWindowTextW(HWND window, LPCWSTR text);
VSLHOST_API HWND GetParent(HWND window);
// GW_CHILD, GW_HWNDNEXT, GW_HWNDPREV, GW_HWNDFIRST, GW_HWNDLAST, GW_OWNER.
VSLHOST_API HWND GetWindow(HWND window, UINT relation);
// Nothing is drawn on the host: position, size and visibility are kept.
VSLHOST_API BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
VSLHOST_API BOOL ShowWindow(HWND window, int command);
VSLHOST_API BOOL IsWindowVisible(HWND window);

VSLHOST_API LONG GetWindowLongW(HWND window, int index);
VSLHOST_API LONG SetWindowLongW(HWND window, int index, LONG value);
// The Ptr forms hold pointer-sized values (window procedures, user data).
// Where pointers are wider than LONG, the 32-bit forms cut user data to its
// low half and refuse GWL_WNDPROC (ERROR_INVALID_INDEX), as a 64-bit platform
// does: half a procedure address is never worth handing out. Non-negative
// indexes address the class's cbWndExtra bytes.
VSLHOST_API LONG_PTR GetWindowLongPtrW(HWND window, int index);
VSLHOST_API LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
VSLHOST_API LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
VSLHOST_API LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Queues belong to threads: a window's messages go to the thread that created
// it. HWND_BROADCAST posts or sends to every top-level window.
VSLHOST_API BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
VSLHOST_API BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// To a window of another thread, the call runs inside that thread's
// GetMessageW/PeekMessageW (or a wait that lets sent messages in) and the
// caller blocks until it returns; data the message points to (WM_COPYDATA)
// stays valid for that time.
VSLHOST_API LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
VSLHOST_API LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                                        PDWORD_PTR result);
VSLHOST_API BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// 1 for a message, 0 for WM_QUIT, -1 on error (bad window filter).
VSLHOST_API BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
VSLHOST_API BOOL PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
VSLHOST_API BOOL TranslateMessage(const MSG *message);
VSLHOST_API LRESULT DispatchMessageW(const MSG *message);
VSLHOST_API void PostQuitMessage(int exitCode);
// Blocks until new input arrives (sent messages are processed meanwhile).
VSLHOST_API BOOL WaitMessage(void);
VSLHOST_API DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask);
VSLHOST_API DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE *handles, DWORD milliseconds, DWORD wakeMask, DWORD flags);
VSLHOST_API DWORD GetQueueStatus(UINT flags);

// Same name, same number (0xC000..0xFFFF) for the life of the process.
VSLHOST_API UINT RegisterWindowMessageW(LPCWSTR name);

VSLHOST_API UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC timerProc);
VSLHOST_API BOOL KillTimer(HWND window, UINT_PTR id);

// Keyboard input. A key (keybd_event, SendInput, or the keyboard driver
// through VslHostKeyboardInput) first goes through the low-level hooks, newest
// first, each called on the thread that installed it, inside that thread's
// GetMessageW/PeekMessageW or a wait that lets sent messages in; a hook that
// does not answer within the hook time-out (VslHostSetHookTimeout) is passed
// over. A hook that returns non-zero swallows the key. Otherwise the key
// state changes (GetAsyncKeyState) and WM_KEYDOWN/WM_KEYUP (WM_SYSKEYDOWN/
// WM_SYSKEYUP while Alt is down and Control is not) is posted to the focus
// window of the foreground window's thread, or to the foreground window when
// that thread has no focus. Keys are handled one at a time in the order they
// came: a call made while another thread's key is being handled queues its
// key behind it and returns.
// bVk 1..254; others are ignored.
VSLHOST_API void keybd_event(BYTE bVk, BYTE bScan, DWORD dwFlags, ULONG_PTR dwExtraInfo);
// Keyboard inputs only, queued together; returns how many were queued and
// stops at the first it refuses (ERROR_NOT_SUPPORTED for a mouse or hardware
// input or a flag other than the three KEYEVENTF_ ones: the platform supports
// no Unicode or scan-code input; ERROR_INVALID_PARAMETER for a virtual key
// outside 1..254). cbSize must be sizeof(INPUT).
VSLHOST_API UINT SendInput(UINT nInputs, const INPUT *pInputs, int cbSize);

// Only WH_KEYBOARD_LL for every thread (threadId 0); the module is not used.
// The hook runs on the calling thread, which must pump messages, and goes
// when that thread ends. ERROR_INVALID_HOOK_FILTER for another kind,
// ERROR_GLOBAL_ONLY_HOOK for a thread id, ERROR_INVALID_FILTER_PROC for a
// null procedure.
VSLHOST_API HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE module, DWORD threadId);
// From any thread; the procedure may still be running on its own thread when
// this returns. ERROR_INVALID_HOOK_HANDLE for anything else.
VSLHOST_API BOOL UnhookWindowsHookEx(HHOOK hook);
// Inside a hook procedure: calls the rest of the chain (the hooks installed
// before it) and returns the first non-zero answer, or 0. lParam is the
// KBDLLHOOKSTRUCT the next hooks see; null passes the original. Outside a
// hook procedure there is nothing to call: 0.
VSLHOST_API LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);

// 0x8000 while the key is down; bit 0 when it went down since the previous
// call for that key (which clears it). VK_SHIFT, VK_CONTROL and VK_MENU are
// down while either side is.
VSLHOST_API SHORT GetAsyncKeyState(int virtualKey);
// The key as of the key messages the calling thread has taken from its
// queue: 0x8000 down, bit 0 toggled (each press flips it, as Caps Lock).
VSLHOST_API SHORT GetKeyState(int virtualKey);

// The calling thread's focus window; WM_KILLFOCUS and WM_SETFOCUS go to the
// old and new window. Only a window of the calling thread (else null with
// ERROR_ACCESS_DENIED); null clears the focus. Returns the previous focus.
VSLHOST_API HWND SetFocus(HWND window);
VSLHOST_API HWND GetFocus(void);
// The window (its top-level window for a child) whose thread gets keyboard
// input. Its thread's focus moves to it when that focus is not one of its
// own windows. No activation messages are sent.
VSLHOST_API BOOL SetForegroundWindow(HWND window);
VSLHOST_API HWND GetForegroundWindow(void);

// While disabled, keys from the keyboard driver are dropped before any hook
// sees them; keybd_event and SendInput still work, as documented. Always TRUE.
VSLHOST_API BOOL EnableHardwareKeyboard(BOOL enable);
// KBDI_* bits: those of the DWORD "Status" under HKEY_LOCAL_MACHINE
// "HARDWARE\\DEVICEMAP\\KEYBD" (0 when there is none), with
// KBDI_KEYBOARD_ENABLED from EnableHardwareKeyboard instead.
VSLHOST_API DWORD GetKeyboardStatus(void);

VSLHOST_END_C
