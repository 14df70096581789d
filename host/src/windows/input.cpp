// Keyboard input: keys from keybd_event, SendInput and the keyboard driver,
// through the hooks to the key state and the focus window's queue; key
// state queries, focus and foreground, TranslateMessage's characters, and
// the hardware keyboard's switch and status.
//
// Keys are handled one at a time, in the order they came, by the thread that
// brought the first of them: while it handles one (calling hooks on their
// threads), keys from other threads queue behind it and their callers
// return, as keybd_event returns on the platform before the key is
// delivered. A hook that calls keybd_event so queues its key rather than
// waiting for the thread that waits for it.
#include <algorithm>

#include "internal.h"
#include "vslhost/power.h"
#include "vslhost/registry.h"
#include "windows/windows_internal.h"

namespace vslhost::windows {
namespace {

bool IsAlt(BYTE vk) { return vk == VK_MENU || vk == VK_LMENU || vk == VK_RMENU; }

// Key messages carry the side-blind key, as the platform's do.
BYTE Generic(BYTE vk) {
  switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU: return VK_MENU;
    default: return vk;
  }
}

bool AsyncDownLocked(const InputState &in, BYTE vk) {
  switch (vk) {
    case VK_SHIFT: return in.down[VK_SHIFT] || in.down[VK_LSHIFT] || in.down[VK_RSHIFT];
    case VK_CONTROL: return in.down[VK_CONTROL] || in.down[VK_LCONTROL] || in.down[VK_RCONTROL];
    case VK_MENU: return in.down[VK_MENU] || in.down[VK_LMENU] || in.down[VK_RMENU];
    default: return in.down[vk] != 0;
  }
}

bool ValidKey(unsigned vk) { return vk >= 1 && vk <= 254; }

LPARAM KeyLParam(const KeyInput &k, bool context, bool wasDown, bool up) {
  uint32_t bits = 1u;  // repeat count
  bits |= static_cast<uint32_t>(k.scan) << 16;
  if ((k.flags & KEYEVENTF_EXTENDEDKEY) != 0) bits |= 1u << 24;
  if (context) bits |= 1u << 29;
  if (wasDown || up) bits |= 1u << 30;
  if (up) bits |= 1u << 31;
  return static_cast<LPARAM>(static_cast<uintptr_t>(bits));
}

// One key: hooks first (with the lock released), then, unless a hook
// swallowed it, the key state and the message.
void HandleKey(const KeyInput &k, uint64_t epoch) {
  const bool up = (k.flags & KEYEVENTF_KEYUP) != 0;
  auto chain = std::make_shared<HookChain>();
  bool sys = false;
  bool altAfter = false;
  {
    KernelGuard lk(KernelLock());
    const InputState &in = S().input;
    const bool altBefore = AsyncDownLocked(in, VK_MENU);
    altAfter = IsAlt(k.vk) ? !up : altBefore;
    // Alt makes system keys unless Control is down too (AltGr combinations).
    sys = (altBefore || altAfter) && !AsyncDownLocked(in, VK_CONTROL);
    chain->message = up ? (sys ? WM_SYSKEYUP : WM_KEYUP) : (sys ? WM_SYSKEYDOWN : WM_KEYDOWN);
    chain->key.vkCode = k.vk;
    chain->key.scanCode = k.scan;
    chain->key.flags = ((k.flags & KEYEVENTF_EXTENDEDKEY) != 0 ? LLKHF_EXTENDED : 0u) |
                       (k.injected ? LLKHF_INJECTED : 0u) | (altAfter ? LLKHF_ALTDOWN : 0u) | (up ? LLKHF_UP : 0u);
    chain->key.time = k.time;
    chain->key.dwExtraInfo = k.extra;
    chain->hooks = S().hooks;
  }
  if (!chain->hooks.empty() && RunHookChain(chain)) return;

  KernelGuard lk(KernelLock());
  State &s = S();
  InputState &in = s.input;
  if (in.epoch != epoch) return;  // the host was reset meanwhile
  const bool wasDown = in.down[k.vk] != 0;
  const BYTE generic = Generic(k.vk);
  if (up) {
    in.down[k.vk] = 0;
  } else {
    in.down[k.vk] = 1;
    in.pressed[k.vk] = 1;
    in.pressed[generic] = 1;
  }
  auto fg = FindWindowLocked(s.foreground);
  if (!fg || !fg->queue || fg->queue->dead) return;
  Queue &q = *fg->queue;
  HWND target = fg->hwnd;
  if (auto focus = FindWindowLocked(q.focus); focus && focus->queue.get() == &q) target = focus->hwnd;
  // A full queue loses the key, as the platform's input queue does.
  PostKeyLocked(q, target, chain->message, generic, KeyLParam(k, sys, wasDown, up));
}

// Queues keys behind the one being handled, or handles them (and whatever
// other threads queue meanwhile) on this thread. Returns how many were taken.
size_t QueueKeys(const KeyInput *keys, size_t count) {
  // A key is the user at the terminal: the power manager restarts its idle
  // timers (and leaves an idle state) before the key is delivered. Outside
  // the kernel lock: the power manager writes its notifications under its own.
  if (count > 0) VslHostPowerUserActivity();
  size_t taken = 0;
  uint64_t epoch = 0;
  {
    KernelGuard lk(KernelLock());
    InputState &in = S().input;
    while (taken < count && in.pending.size() < kMaxPendingKeys) in.pending.push_back(keys[taken++]);
    if (in.running || taken == 0) return taken;
    in.running = true;
    epoch = in.epoch;
  }
  // A hook procedure that throws leaves the keys still queued to the next caller.
  struct Stop {
    uint64_t epoch;
    bool armed = true;
    ~Stop() {
      if (!armed) return;
      KernelGuard lk(KernelLock());
      if (S().input.epoch == epoch) S().input.running = false;
    }
  } stop{epoch};
  for (;;) {
    KeyInput k;
    {
      KernelGuard lk(KernelLock());
      InputState &in = S().input;
      if (in.epoch != epoch) {
        stop.armed = false;
        return taken;
      }
      // Cleared under the same lock that found nothing: a key queued after
      // this is handled by the thread that queued it.
      if (in.pending.empty()) {
        in.running = false;
        stop.armed = false;
        return taken;
      }
      k = in.pending.front();
      in.pending.pop_front();
    }
    HandleKey(k, epoch);
  }
}

KeyInput MakeKey(BYTE vk, BYTE scan, DWORD flags, ULONG_PTR extra, bool injected) {
  KeyInput k;
  k.vk = vk;
  k.scan = scan;
  k.flags = flags;
  k.extra = extra;
  k.injected = injected;
  k.time = GetTickCount();
  return k;
}

// The character a key makes, for a US keyboard layout (the host has no
// other): Shift and Caps Lock for letters, Shift for the rest, Control for
// the control characters. 0 for none.
WPARAM CharacterOf(WPARAM vk, bool shift, bool caps, bool control) {
  if (vk >= 'A' && vk <= 'Z') {
    if (control) return vk - 'A' + 1;
    return (shift != caps) ? vk : vk + ('a' - 'A');
  }
  struct Pair {
    WPARAM vk;
    char plain;
    char shifted;
  };
  static constexpr Pair kPairs[] = {
      {'0', '0', ')'},  {'1', '1', '!'},  {'2', '2', '@'},  {'3', '3', '#'},   {'4', '4', '$'},
      {'5', '5', '%'},  {'6', '6', '^'},  {'7', '7', '&'},  {'8', '8', '*'},   {'9', '9', '('},
      {0xBA, ';', ':'}, {0xBB, '=', '+'}, {0xBC, ',', '<'}, {0xBD, '-', '_'},  {0xBE, '.', '>'},
      {0xBF, '/', '?'}, {0xC0, '`', '~'}, {0xDB, '[', '{'}, {0xDC, '\\', '|'}, {0xDD, ']', '}'},
      {0xDE, '\'', '"'},
  };
  if (control) {
    switch (vk) {
      case 0xDB: return 0x1B;
      case 0xDC: return 0x1C;
      case 0xDD: return 0x1D;
      case VK_RETURN: return 0x0A;
      case VK_BACK: return 0x7F;
      case VK_SPACE: return ' ';
      default: return 0;
    }
  }
  switch (vk) {
    case VK_BACK:
    case VK_TAB:
    case VK_ESCAPE:
    case VK_SPACE: return vk;
    case VK_RETURN: return '\r';
    case VK_MULTIPLY: return '*';
    case VK_ADD: return '+';
    case VK_SUBTRACT: return '-';
    case VK_DECIMAL: return '.';
    case VK_DIVIDE: return '/';
    default: break;
  }
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return '0' + (vk - VK_NUMPAD0);
  for (const Pair &p : kPairs)
    if (p.vk == vk) return static_cast<WPARAM>(static_cast<unsigned char>(shift ? p.shifted : p.plain));
  return 0;
}

}  // namespace

void NoteKeyTakenLocked(Queue &q, const MSG &m) {
  const BYTE vk = static_cast<BYTE>(m.wParam);
  if (m.message == WM_KEYUP || m.message == WM_SYSKEYUP) {
    q.keys[vk] &= static_cast<BYTE>(~0x80u);
  } else {
    if ((q.keys[vk] & 0x80u) == 0) q.keys[vk] ^= 0x01u;  // a repeat does not toggle
    q.keys[vk] |= 0x80u;
  }
}

}  // namespace vslhost::windows

using namespace vslhost;
using namespace vslhost::windows;

extern "C" VSLHOST_API void keybd_event(BYTE bVk, BYTE bScan, DWORD dwFlags, ULONG_PTR dwExtraInfo) {
  Guarded<int>(0, [&] {
    if (!ValidKey(bVk)) return 0;
    KeyInput k = MakeKey(bVk, bScan, dwFlags, dwExtraInfo, true);
    QueueKeys(&k, 1);
    return 0;
  });
}

extern "C" VSLHOST_API UINT SendInput(UINT nInputs, const INPUT *pInputs, int cbSize) {
  return Guarded<UINT>(0, [&]() -> UINT {
    if (cbSize != static_cast<int>(sizeof(INPUT)) || (nInputs > 0 && pInputs == nullptr)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    std::vector<KeyInput> keys;
    DWORD refusal = 0;
    for (UINT i = 0; i < nInputs; ++i) {
      const INPUT &in = pInputs[i];
      if (in.type != INPUT_KEYBOARD ||
          (in.ki.dwFlags & ~(KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP | KEYEVENTF_SILENT)) != 0) {
        refusal = ERROR_NOT_SUPPORTED;
        break;
      }
      if (!ValidKey(in.ki.wVk)) {
        refusal = ERROR_INVALID_PARAMETER;
        break;
      }
      keys.push_back(MakeKey(static_cast<BYTE>(in.ki.wVk), static_cast<BYTE>(in.ki.wScan), in.ki.dwFlags,
                             in.ki.dwExtraInfo, true));
    }
    // Together, so no other thread's key comes between them.
    size_t taken = keys.empty() ? 0 : QueueKeys(keys.data(), keys.size());
    if (taken < keys.size()) refusal = ERROR_NOT_ENOUGH_QUOTA;
    if (refusal != 0) SetLastError(refusal);
    return static_cast<UINT>(taken);
  });
}

extern "C" VSLHOST_API BOOL VslHostKeyboardInput(BYTE virtualKey, BYTE scanCode, DWORD flags, ULONG_PTR extraInfo) {
  return Guarded<BOOL>(FALSE, [&] {
    if (!ValidKey(virtualKey)) return Fail(ERROR_INVALID_PARAMETER);
    {
      KernelGuard lk(KernelLock());
      if (!S().input.hardwareEnabled) return FALSE;
    }
    KeyInput k = MakeKey(virtualKey, scanCode, flags, extraInfo, false);
    return QueueKeys(&k, 1) == 1 ? TRUE : Fail(ERROR_NOT_ENOUGH_QUOTA);
  });
}

extern "C" VSLHOST_API void VslHostSetHookTimeout(DWORD milliseconds) {
  KernelGuard lk(KernelLock());
  S().input.hookTimeout = milliseconds == 0 ? kDefaultHookTimeout : milliseconds;
}

extern "C" VSLHOST_API SHORT GetAsyncKeyState(int virtualKey) {
  if (virtualKey < 0 || virtualKey > 255) return 0;
  const auto vk = static_cast<BYTE>(virtualKey);
  KernelGuard lk(KernelLock());
  InputState &in = S().input;
  unsigned bits = (AsyncDownLocked(in, vk) ? 0x8000u : 0u) | (in.pressed[vk] != 0 ? 1u : 0u);
  in.pressed[vk] = 0;
  return static_cast<SHORT>(static_cast<uint16_t>(bits));
}

extern "C" VSLHOST_API SHORT GetKeyState(int virtualKey) {
  if (virtualKey < 0 || virtualKey > 255) return 0;
  return Guarded<SHORT>(0, [&]() -> SHORT {
    // The messages carry side-blind keys, so a side's state is its key's.
    const BYTE vk = Generic(static_cast<BYTE>(virtualKey));
    KernelGuard lk(KernelLock());
    const BYTE state = CurrentQueueLocked()->keys[vk];
    unsigned bits = ((state & 0x80u) != 0 ? 0x8000u : 0u) | (state & 0x01u);
    return static_cast<SHORT>(static_cast<uint16_t>(bits));
  });
}

extern "C" VSLHOST_API BOOL TranslateMessage(const MSG *message) {
  if (message == nullptr) return FALSE;
  switch (message->message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      return Guarded<BOOL>(TRUE, [&] {
        KernelGuard lk(KernelLock());
        auto q = CurrentQueueLocked();
        const BYTE *keys = q->keys;
        const bool sys = message->message == WM_SYSKEYDOWN;
        WPARAM ch = CharacterOf(message->wParam, (keys[VK_SHIFT] & 0x80u) != 0, (keys[VK_CAPITAL] & 0x01u) != 0,
                                !sys && (keys[VK_CONTROL] & 0x80u) != 0);
        // First in the queue: the character comes before the keys behind it.
        if (ch != 0 && q->posted.size() < kMaxPostedMessages) {
          MSG m{};
          m.hwnd = message->hwnd;
          m.message = sys ? WM_SYSCHAR : WM_CHAR;
          m.wParam = ch;
          m.lParam = message->lParam;
          m.time = GetTickCount();
          q->posted.push_front(m);
          q->ArrivedLocked(QS_POSTMESSAGE);
        }
        return TRUE;
      });
    case WM_KEYUP:
    case WM_SYSKEYUP: return TRUE;
    default: return FALSE;
  }
}

extern "C" VSLHOST_API HWND SetFocus(HWND window) {
  return Guarded<HWND>(nullptr, [&]() -> HWND {
    WNDPROC oldProc = nullptr;
    WNDPROC newProc = nullptr;
    HWND previous = nullptr;
    {
      KernelGuard lk(KernelLock());
      auto q = CurrentQueueLocked();
      if (window != nullptr) {
        auto w = FindWindowLocked(window);
        if (!w || w->destroying) {
          SetLastError(ERROR_INVALID_WINDOW_HANDLE);
          return nullptr;
        }
        if (w->tid != CurrentThreadId()) {
          SetLastError(ERROR_ACCESS_DENIED);
          return nullptr;
        }
        newProc = w->proc;
      }
      auto old = FindWindowLocked(q->focus);
      previous = old ? old->hwnd : nullptr;
      if (previous == window) return previous;
      if (old) oldProc = old->proc;
      q->focus = window;
    }
    if (previous != nullptr) CallProc(oldProc, previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    if (window != nullptr) CallProc(newProc, window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    return previous;
  });
}

extern "C" VSLHOST_API HWND GetFocus(void) {
  return Guarded<HWND>(nullptr, []() -> HWND {
    KernelGuard lk(KernelLock());
    auto w = FindWindowLocked(CurrentQueueLocked()->focus);
    return w ? w->hwnd : nullptr;
  });
}

extern "C" VSLHOST_API BOOL SetForegroundWindow(HWND window) {
  return Guarded<BOOL>(FALSE, [&] {
    KernelGuard lk(KernelLock());
    auto w = FindWindowLocked(window);
    if (!w || w->destroying) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    while (w->IsChild()) {
      auto parent = FindWindowLocked(w->parent);
      if (!parent) break;
      w = parent;
    }
    S().foreground = w->hwnd;
    if (w->queue) {
      // Keys go to the window's focus when it is inside this window.
      bool inside = false;
      for (auto f = FindWindowLocked(w->queue->focus); f && !inside;
           f = f->IsChild() ? FindWindowLocked(f->parent) : nullptr)
        inside = f == w;
      if (!inside) w->queue->focus = w->hwnd;
    }
    return TRUE;
  });
}

extern "C" VSLHOST_API HWND GetForegroundWindow(void) {
  KernelGuard lk(KernelLock());
  auto w = FindWindowLocked(S().foreground);
  return w ? w->hwnd : nullptr;
}

extern "C" VSLHOST_API BOOL EnableHardwareKeyboard(BOOL enable) {
  KernelGuard lk(KernelLock());
  S().input.hardwareEnabled = enable != FALSE;
  return TRUE;
}

extern "C" VSLHOST_API DWORD GetKeyboardStatus(void) {
  return Guarded<DWORD>(0, []() -> DWORD {
    const DWORD lastError = GetLastError();
    DWORD status = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\KEYBD", 0, KEY_READ, &key) == ERROR_SUCCESS) {
      DWORD type = 0;
      DWORD value = 0;
      DWORD size = sizeof value;
      if (RegQueryValueExW(key, u"Status", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) ==
              ERROR_SUCCESS &&
          type == REG_DWORD && size == sizeof value)
        status = value;
      RegCloseKey(key);
    }
    SetLastError(lastError);
    status &= ~KBDI_KEYBOARD_ENABLED;
    KernelGuard lk(KernelLock());
    if (S().input.hardwareEnabled) status |= KBDI_KEYBOARD_ENABLED;
    return status;
  });
}
