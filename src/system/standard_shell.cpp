// The standard shell's lock: a low-level keyboard hook that swallows keys
// while the Windows or Alt key is down, and window procedures put in front
// of the task bar's and its first child's that swallow taps on the shell's
// buttons.
#include "VslSdkCommon/system.h"
#include "common/guard.h"
#include "common/platform.h"
#include "common/process_state.h"
#include "vslproto/shell.h"

namespace vsl::system {

namespace {

namespace shell = vsl::proto::shell;

struct ShellLock {
  HHOOK hook = nullptr;
  HWND taskBar = nullptr;
  HWND child = nullptr;
  WNDPROC taskBarProc = nullptr;
  WNDPROC childProc = nullptr;
};
using Shell = common::ProcessState<ShellLock>;

bool IsTap(UINT message) { return message == WM_LBUTTONDOWN || message == WM_LBUTTONUP || message == WM_LBUTTONDBLCLK; }

bool IsKey(WPARAM message) {
  return message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYDOWN || message == WM_SYSKEYUP;
}

WNDPROC Saved(bool child) {
  const auto state = Shell::Lock();
  return child ? state->childProc : state->taskBarProc;
}

// Down now, or pressed since the last query: the query's bit 0 alone lets a
// second key through while the modifier is still held.
bool Held(int key) { return (static_cast<unsigned>(static_cast<uint16_t>(GetAsyncKeyState(key))) & 0x8001u) != 0; }

// The release of the Windows or Alt key itself always passes: swallowed, it
// would leave the key down in the key state, and every key after it locked.
bool ModifierRelease(WPARAM message, LPARAM lParam) {
  if ((message != WM_KEYUP && message != WM_SYSKEYUP) || lParam == 0) return false;
  const DWORD vk = reinterpret_cast<const KBDLLHOOKSTRUCT *>(lParam)->vkCode;
  return vk == VK_LWIN || vk == VK_RWIN || vk == VK_MENU || vk == VK_LMENU || vk == VK_RMENU;
}

LRESULT KeyboardHook(int code, WPARAM wParam, LPARAM lParam) {
  return common::Guarded<LRESULT>(0, 0, [&]() -> LRESULT {
    HHOOK hook = nullptr;
    bool active = false;
    {
      const auto state = Shell::Lock();
      hook = state->hook;
      active = state->taskBar != nullptr && state->taskBarProc != nullptr;
    }
    if (code >= 0 && IsKey(wParam) && active && !ModifierRelease(wParam, lParam) && (Held(VK_LWIN) || Held(VK_MENU)))
      return 1;
    return CallNextHookEx(hook, code, wParam, lParam);
  });
}

LRESULT ChildProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return common::Guarded<LRESULT>(0, 0, [&]() -> LRESULT {
    const WNDPROC saved = Saved(true);
    if (IsTap(message)) return 0;
    return saved != nullptr ? CallWindowProcW(saved, window, message, wParam, lParam)
                            : DefWindowProcW(window, message, wParam, lParam);
  });
}

LRESULT TaskBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return common::Guarded<LRESULT>(0, 0, [&]() -> LRESULT {
    const WNDPROC saved = Saved(false);
    if (IsTap(message)) {
      const unsigned x = static_cast<unsigned>(lParam) & 0xFFFFu;
      if (x <= shell::kLockedBarLeftMax || (x >= shell::kLockedBarMiddleMin && x <= shell::kLockedBarMiddleMax)) return 0;
    }
    return saved != nullptr ? CallWindowProcW(saved, window, message, wParam, lParam)
                            : DefWindowProcW(window, message, wParam, lParam);
  });
}

// Window procedures are pointer-sized: the Ptr form, which the 32-bit
// terminal's SetWindowLongW is.
WNDPROC Replace(HWND window, WNDPROC proc) {
  return reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(proc)));
}

}  // namespace

}  // namespace vsl::system

using vsl::common::SdkGuarded;
namespace sys = vsl::system;

extern "C" {

VSL_API SdkErrorCode Standardshell_Disable(void) {
  return SdkGuarded([]() -> SdkErrorCode {
    auto state = sys::Shell::Lock();
    if (state->hook != nullptr) return VSL_SUCCESS;
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, &sys::KeyboardHook, nullptr, 0);
    if (hook == nullptr) return VSL_E_NOT_READY;
    HWND bar = FindWindowW(vsl::proto::shell::kTaskBarClass, nullptr);
    HWND child = bar != nullptr ? GetWindow(bar, GW_CHILD) : nullptr;
    if (bar == nullptr || child == nullptr) {
      UnhookWindowsHookEx(hook);
      return VSL_E_NOT_READY;
    }
    // Saved before the procedures go in: a tap that arrives at once finds
    // what to pass on.
    state->hook = hook;
    state->taskBar = bar;
    state->child = child;
    state->childProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(child, GWL_WNDPROC));
    state->taskBarProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(bar, GWL_WNDPROC));
    sys::Replace(child, &sys::ChildProc);
    sys::Replace(bar, &sys::TaskBarProc);
    return VSL_SUCCESS;
  });
}

VSL_API SdkErrorCode Standardshell_Enable(void) {
  return SdkGuarded([]() -> SdkErrorCode {
    sys::ShellLock was;
    {
      auto state = sys::Shell::Lock();
      if (state->hook == nullptr) return VSL_SUCCESS;
      if (state->childProc == nullptr || state->taskBarProc == nullptr) return VSL_E_NOT_READY;
      was = *state;
      *state = sys::ShellLock{};
    }
    // Outside the lock: the hook and the procedures take it, and removing a
    // hook may wait for a call of it. A task bar that went away meanwhile
    // took its procedures with it.
    if (IsWindow(was.child)) sys::Replace(was.child, was.childProc);
    if (IsWindow(was.taskBar)) sys::Replace(was.taskBar, was.taskBarProc);
    UnhookWindowsHookEx(was.hook);
    return VSL_SUCCESS;
  });
}

}  // extern "C"
