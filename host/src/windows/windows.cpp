// Window classes, windows and their attributes, the default window procedure
// and registered window messages.
//
// An HWND is a handle in the host's table (so it fits 32 bits and is counted
// with every other handle) but is not a kernel object: CloseHandle refuses it
// and only DestroyWindow, the end of its thread or a reset takes it away.
#include <algorithm>
#include <cstring>

#include "internal.h"
#include "windows/windows_internal.h"

namespace vslhost::windows {
namespace {

// Generous next to the platform's advice (a few dozen bytes); bounds what one
// careless registration can make every window of the class allocate.
constexpr int kMaxExtraBytes = 0x10000;

// No pointer is followed here, only its numeric value is tested. Null passes too (0 is below
// 0xFFFF), so a caller for whom null means something else must check for it first, as
// FindClassLocked does.
bool IsAtomName(LPCWSTR name) { return reinterpret_cast<uintptr_t>(name) <= 0xFFFFu; }

// The message-only parent is the constant -3, not a handle in the table. Both spellings are
// accepted: sign-extended to pointer width, and the 32-bit pattern 0xFFFFFFFD zero-extended into a
// 64-bit pointer.
bool IsMessageParent(HWND h) {
  auto v = reinterpret_cast<uintptr_t>(h);
  return v == static_cast<uintptr_t>(-3) || v == 0xFFFFFFFDu;
}

ATOM AtomOf(LPCWSTR name) { return static_cast<ATOM>(reinterpret_cast<uintptr_t>(name)); }

// Takes either a class name or an atom. Names go through the map, whose keys are folded names;
// atoms need a scan over the classes. The caller holds KernelLock, and the returned shared pointer
// keeps the class object alive even if it is unregistered later.
std::shared_ptr<WindowClass> FindClassLocked(LPCWSTR name) {
  RegisterSystemClassesLocked();
  if (name == nullptr) return nullptr;
  auto &classes = S().classes;
  if (IsAtomName(name)) {
    ATOM atom = AtomOf(name);
    for (auto &kv : classes)
      if (kv.second->atom == atom) return kv.second;
    return nullptr;
  }
  auto it = classes.find(FoldName(name));
  return it == classes.end() ? nullptr : it->second;
}

// Atoms are reused once their class is gone: a process that registers a
// class per window (as native windows for Java do) must not run out.
ATOM NextClassAtomLocked() {
  State &s = S();
  // The range 0xC000 to 0xFFFF holds 0x4000 values, so this many tries visits each one once before
  // giving up. The result 0 means every atom is taken, and callers must treat it as failure.
  for (int tries = 0; tries < 0x4000; ++tries) {
    ATOM candidate = s.nextClassAtom;
    // The counter moves on even when the candidate is used up or handed out, so a freed atom is
    // not given again until the counter has gone round: 0xC005 is followed by 0xC006, and 0xFFFF
    // by 0xC000.
    s.nextClassAtom = candidate == 0xFFFF ? 0xC000 : static_cast<ATOM>(candidate + 1);
    bool used = std::any_of(s.classes.begin(), s.classes.end(),
                            [&](const auto &kv) { return kv.second->atom == candidate; });
    if (!used) return candidate;
  }
  return 0;
}

LRESULT StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// Finds a window only if the calling thread created it. On failure the reason goes to *error
// rather than to the last error, which is left for the caller to set.
std::shared_ptr<Window> OwnWindowLocked(HWND h, DWORD *error) {
  auto w = FindWindowLocked(h);
  if (!w) {
    *error = ERROR_INVALID_WINDOW_HANDLE;
    return nullptr;
  }
  if (w->tid != CurrentThreadId()) {
    // As the platform has it: a thread cannot destroy another thread's window.
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  return w;
}

// Destroys w and, first, its children and owned windows of the same thread.
// Those of other threads lose their parent instead: destroying them is their
// own thread's business.
void DestroyTree(const std::shared_ptr<Window> &w) {
  // The caller must have set w->destroying already and must not rely on the lock: window
  // procedures run from here outside the guards taken below, and they may call back into any of
  // the window functions.
  const HWND h = w->hwnd;
  WNDPROC proc;
  {
    KernelGuard lk(KernelLock());
    proc = w->proc;
  }
  CallProc(proc, h, WM_DESTROY, 0, 0);
  for (;;) {
    std::shared_ptr<Window> next;
    {
      KernelGuard lk(KernelLock());
      // The list is taken afresh on each round because destroying one child runs program code that
      // can create, destroy or reparent others. One window is picked per round, and the loop ends
      // when no child of this thread is left that is not already being destroyed.
      for (const auto &c : WindowsInOrderLocked()) {
        if (c->parent != h || c->destroying) continue;
        if (c->tid != w->tid) {
          c->parent = nullptr;
          continue;
        }
        // Marked under the same lock that chose it, so a DestroyWindow on this child from some
        // procedure returns at once instead of starting a second teardown.
        c->destroying = true;
        next = c;
        break;
      }
    }
    if (!next) break;
    DestroyTree(next);
  }
  {
    KernelGuard lk(KernelLock());
    proc = w->proc;  // WM_DESTROY may have put the original back
  }
  // Sent after the children are gone but while the window is still in the map, so the procedure
  // can still reach its user data and extra bytes to free what it keeps there.
  CallProc(proc, h, WM_NCDESTROY, 0, 0);
  bool removed = false;
  {
    KernelGuard lk(KernelLock());
    auto &windows = S().windows;
    auto it = windows.find(HandleValue(h));
    // The procedures above ran without this lock, so the entry may have gone or belong to another
    // window by now. Only the call that really erases w lowers the class count and gives up the
    // handle, which keeps either from happening twice.
    if (it != windows.end() && it->second == w) {
      windows.erase(it);
      removed = true;
      if (w->cls) --w->cls->windows;
      if (w->queue) ForgetWindowLocked(*w->queue, h);
    }
  }
  // The handle goes last, after the map entry, so its value cannot be given out again while the
  // map still leads from it to w.
  if (removed) RemoveHandle(h);
}

// Serves both the LONG and the LONG_PTR getters, told apart by width. A stored 0 and a failure
// both return 0, and success leaves the last error alone, so a caller who must tell them apart
// clears the last error beforehand.
LONG_PTR GetLong(HWND window, int index, size_t width) {
  KernelGuard lk(KernelLock());
  auto w = FindWindowLocked(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWL_WNDPROC:
      // Where pointers are wider than LONG, a narrow read would cut the procedure's address in
      // half, so it is refused as an invalid index.
      if (width < sizeof(LONG_PTR)) break;
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWL_USERDATA: return w->userData;
    // The cast through LONG sign-extends: a style of 0x80000000 comes back from the wide getter as
    // a negative number, with the upper 32 bits set.
    case GWL_STYLE: return static_cast<LONG>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
    case GWL_ID: return w->id;
    case GWL_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWL_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent);
    default:
      // The sign is checked before the cast to size_t, which would turn a negative index into a
      // huge one. With 8 extra bytes and a width of 4, index 4 fits (4 + 4 = 8) and index 5 does
      // not. The index need not be aligned, hence the memcpy.
      if (index >= 0 && static_cast<size_t>(index) + width <= w->extra.size()) {
        if (width == sizeof(LONG)) {
          LONG v;
          std::memcpy(&v, w->extra.data() + index, sizeof v);
          return v;
        }
        LONG_PTR v;
        std::memcpy(&v, w->extra.data() + index, sizeof v);
        return v;
      }
      break;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

// The writing counterpart of GetLong, returning the value that was there before. It only changes
// the stored fields; no message is sent to the window.
LONG_PTR SetLong(HWND window, int index, LONG_PTR value, size_t width) {
  KernelGuard lk(KernelLock());
  auto w = FindWindowLocked(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR previous = 0;
  switch (index) {
    case GWL_WNDPROC:
      if (width < sizeof(LONG_PTR)) break;
      if (value == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      // The old procedure is returned so that a subclassing caller can pass messages on to it
      // through CallWindowProcW and put it back later.
      previous = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      return previous;
    // The whole field is replaced even by the narrow setter: its LONG has been sign-extended on
    // the way in, so -1 is stored as -1 at full width.
    case GWL_USERDATA:
      previous = w->userData;
      w->userData = value;
      return previous;
    case GWL_STYLE:
      previous = static_cast<LONG>(w->style);
      w->style = static_cast<DWORD>(value);
      return previous;
    case GWL_EXSTYLE:
      previous = static_cast<LONG>(w->exStyle);
      w->exStyle = static_cast<DWORD>(value);
      return previous;
    case GWL_ID:
      previous = w->id;
      w->id = value;
      return previous;
    // GWL_HINSTANCE and GWL_HWNDPARENT have no case above, so they can be read but not set: being
    // negative, they fall through to the invalid index error.
    default:
      if (index >= 0 && static_cast<size_t>(index) + width <= w->extra.size()) {
        unsigned char *at = w->extra.data() + index;
        if (width == sizeof(LONG)) {
          LONG old;
          LONG v = static_cast<LONG>(value);
          std::memcpy(&old, at, sizeof old);
          std::memcpy(at, &v, sizeof v);
          return old;
        }
        LONG_PTR old;
        std::memcpy(&old, at, sizeof old);
        std::memcpy(at, &value, sizeof value);
        return old;
      }
      break;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

}  // namespace

// The caller holds KernelLock. Null and values beyond 32 bits, such as the sign-extended
// message-only parent, give null without touching the last error; setting it is up to the caller.
std::shared_ptr<Window> FindWindowLocked(HWND h) {
  if (h == nullptr || reinterpret_cast<uintptr_t>(h) > 0xFFFFFFFFu) return nullptr;
  auto &windows = S().windows;
  auto it = windows.find(HandleValue(h));
  return it == windows.end() ? nullptr : it->second;
}

// Returns a snapshot in creation order, oldest first. The shared pointers in it keep the windows
// alive, so the caller may change the map while walking the list.
std::vector<std::shared_ptr<Window>> WindowsInOrderLocked() {
  std::vector<std::shared_ptr<Window>> out;
  out.reserve(S().windows.size());
  for (auto &kv : S().windows) out.push_back(kv.second);
  std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a->sequence < b->sequence; });
  return out;
}

// Runs on the first class lookup or registration rather than at startup, and does nothing after
// that. The caller holds KernelLock. The system flag set on these classes is what makes
// UnregisterClassW refuse them.
void RegisterSystemClassesLocked() {
  State &s = S();
  if (s.systemClassesRegistered) return;
  s.systemClassesRegistered = true;
  // The system classes the library creates windows of: a hidden "Static"
  // window serves as a broadcast listener.
  auto c = std::make_shared<WindowClass>();
  c->name = u"Static";
  c->atom = NextClassAtomLocked();
  c->info.lpfnWndProc = StaticProc;
  c->system = true;
  s.classes[FoldName(c->name)] = c;
  // The list box the system information fills from the about-device library.
  auto list = std::make_shared<WindowClass>();
  list->name = u"Listbox";
  list->atom = NextClassAtomLocked();
  list->info.lpfnWndProc = ListBoxProc;
  list->system = true;
  s.classes[FoldName(list->name)] = list;
}

}  // namespace vslhost::windows

using namespace vslhost;
using namespace vslhost::windows;

extern "C" VSLHOST_API ATOM RegisterClassW(const WNDCLASSW *windowClass) {
  return Guarded<ATOM>(0, [&]() -> ATOM {
    // A class must be registered under a real string, so an atom in place of the name is refused.
    // Null is tested before the first character is read.
    if (windowClass == nullptr || windowClass->lpfnWndProc == nullptr || windowClass->lpszClassName == nullptr ||
        IsAtomName(windowClass->lpszClassName) || windowClass->lpszClassName[0] == u'\0' ||
        windowClass->cbWndExtra < 0 || windowClass->cbClsExtra < 0 || windowClass->cbWndExtra > kMaxExtraBytes ||
        windowClass->cbClsExtra > kMaxExtraBytes) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    auto c = std::make_shared<WindowClass>();
    c->name = windowClass->lpszClassName;
    c->info = *windowClass;
    // The caller's strings may be gone once this returns. The name is kept as a copy in c->name,
    // and the raw pointers are cleared so that none of them outlives the call.
    c->info.lpszClassName = nullptr;
    c->info.lpszMenuName = nullptr;
    if (windowClass->lpszMenuName != nullptr) {
      if (IsAtomName(windowClass->lpszMenuName)) {
        c->menuIsAtom = true;
        c->info.lpszMenuName = windowClass->lpszMenuName;
      } else {
        c->menuName = windowClass->lpszMenuName;
        // Points into the class's own copy, so menuName must not be changed or moved after this.
        c->info.lpszMenuName = c->menuName.c_str();
      }
    }
    std::u16string key = FoldName(c->name);
    KernelGuard lk(KernelLock());
    // Done before the duplicate check, so that a program's own "Static" or "Listbox" meets the
    // system class and fails as a duplicate instead of taking its place.
    RegisterSystemClassesLocked();
    auto &classes = S().classes;
    if (classes.count(key) != 0) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
    c->atom = NextClassAtomLocked();
    if (c->atom == 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    classes.emplace(std::move(key), c);
    return c->atom;
  });
}

extern "C" VSLHOST_API BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  return Guarded<BOOL>(FALSE, [&] {
    KernelGuard lk(KernelLock());
    auto c = FindClassLocked(className);
    // A system class is reported as not existing, the same answer as for an unknown name. The
    // instance argument plays no part in the lookup.
    if (!c || c->system) return Fail(ERROR_CLASS_DOES_NOT_EXIST);
    // The count is raised in CreateWindowExW and lowered in DestroyTree when the window leaves the
    // map, so a window still handling WM_NCDESTROY keeps its class registered.
    if (c->windows > 0) return Fail(ERROR_CLASS_HAS_WINDOWS);
    S().classes.erase(FoldName(c->name));
    return TRUE;
  });
}

// The class may be named by string or atom. A menu name that is a string comes back as a pointer
// into the class's own storage, so it is good only as long as the class object lives.
extern "C" VSLHOST_API BOOL GetClassInfoW(HINSTANCE, LPCWSTR className, LPWNDCLASSW windowClass) {
  return Guarded<BOOL>(FALSE, [&] {
    if (windowClass == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    KernelGuard lk(KernelLock());
    auto c = FindClassLocked(className);
    if (!c) return Fail(ERROR_CLASS_DOES_NOT_EXIST);
    *windowClass = c->info;
    // As documented: the name comes back as the caller gave it.
    windowClass->lpszClassName = className;
    return TRUE;
  });
}

// Works in three steps: check the arguments and fill in the window under the lock, get a handle
// and publish the window in the map, then send WM_CREATE with the lock released so the procedure
// can use the window functions.
extern "C" VSLHOST_API HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                                            int y, int width, int height, HWND parent, HMENU menu,
                                            HINSTANCE instance, LPVOID param) {
  return Guarded<HWND>(nullptr, [&]() -> HWND {
    auto w = std::make_shared<Window>();
    {
      KernelGuard lk(KernelLock());
      auto c = FindClassLocked(className);
      if (!c) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
      }
      w->messageOnly = IsMessageParent(parent);
      if (parent != nullptr && !w->messageOnly && !FindWindowLocked(parent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      // A child needs a real window above it; neither null nor the message-only parent will do.
      if ((style & WS_CHILD) != 0 && (parent == nullptr || w->messageOnly)) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
      }
      w->cls = c;
      w->tid = CurrentThreadId();
      w->queue = CurrentQueueLocked();
      w->proc = c->info.lpfnWndProc;
      w->style = style;
      w->exStyle = exStyle;
      w->instance = instance;
      // Holds the parent of a child window or the owner of a top-level one; GetWindow tells the
      // two apart by IsChild. A message-only window keeps null here and is known by its flag
      // instead.
      w->parent = w->messageOnly ? nullptr : parent;
      // For a child window the menu argument carries its identifier, which GWL_ID later reads.
      if ((style & WS_CHILD) != 0) w->id = reinterpret_cast<LONG_PTR>(menu);
      w->text = windowName != nullptr ? std::u16string(windowName) : std::u16string();
      w->extra.assign(static_cast<size_t>(c->info.cbWndExtra), 0);
      // CW_USEDEFAULT in x decides for both coordinates, and in width for both sizes: x =
      // CW_USEDEFAULT with y = 50 places the window at 0, 0.
      w->x = x == CW_USEDEFAULT ? 0 : x;
      w->y = x == CW_USEDEFAULT ? 0 : y;
      w->cx = width == CW_USEDEFAULT ? 0 : width;
      w->cy = width == CW_USEDEFAULT ? 0 : height;
      // Counted from now on, so the class cannot go while the window is made.
      ++c->windows;
    }
    HWND h = reinterpret_cast<HWND>(InsertHandle(w));
    WNDPROC proc;
    {
      KernelGuard lk(KernelLock());
      w->hwnd = h;
      w->sequence = S().nextSequence++;
      // From here on other calls can find the window. It has to be in the map before WM_CREATE, or
      // the procedure's own calls with this handle would fail.
      S().windows[HandleValue(h)] = w;
      proc = w->proc;
    }
    // Carries the arguments as the caller gave them, including CW_USEDEFAULT and the message-only
    // parent, not the adjusted values stored in the window. It lives on this stack, so the
    // procedure may use it only during WM_CREATE.
    CREATESTRUCTW cs{};
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hMenu = menu;
    cs.hwndParent = parent;
    cs.cy = height;
    cs.cx = width;
    cs.y = y;
    cs.x = x;
    cs.style = static_cast<LONG>(style);
    cs.lpszName = windowName;
    cs.lpszClass = className;
    cs.dwExStyle = exStyle;
    if (CallProc(proc, h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
      // The procedure refused: the window goes as DestroyWindow takes it.
      if (IsWindow(h)) DestroyWindow(h);
      // Set after the teardown, whose procedures and calls could otherwise overwrite it.
      SetLastError(ERROR_GEN_FAILURE);
      return nullptr;
    }
    return h;
  });
}

extern "C" VSLHOST_API BOOL DestroyWindow(HWND window) {
  return Guarded<BOOL>(FALSE, [&] {
    std::shared_ptr<Window> w;
    {
      KernelGuard lk(KernelLock());
      DWORD error = 0;
      w = OwnWindowLocked(window, &error);
      if (!w) return Fail(error);
      // Already on its way (DestroyWindow again from WM_DESTROY): once is enough.
      if (w->destroying) return TRUE;
      // Tested and set under one lock, so only one call gets as far as DestroyTree for a given
      // window. The lock is released before that, since DestroyTree runs window procedures.
      w->destroying = true;
    }
    DestroyTree(w);
    return TRUE;
  });
}

// A window being destroyed still counts as one until WM_NCDESTROY has been handled and it leaves
// the map.
extern "C" VSLHOST_API BOOL IsWindow(HWND window) {
  KernelGuard lk(KernelLock());
  return FindWindowLocked(window) ? TRUE : FALSE;
}

extern "C" VSLHOST_API HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  // Leaves the last error alone, as documented.
  try {
    KernelGuard lk(KernelLock());
    std::shared_ptr<WindowClass> c;
    if (className != nullptr) {
      c = FindClassLocked(className);
      if (!c) return nullptr;
    }
    std::u16string title = windowName != nullptr ? FoldName(windowName) : std::u16string();
    // The oldest match wins. A null title matches any window, while an empty one matches only
    // windows without text. The stored text is compared directly, with no message sent, so a
    // procedure that answers WM_GETTEXT itself is not asked.
    for (const auto &w : WindowsInOrderLocked()) {
      if (!w->IsTopLevel() || w->destroying) continue;
      if (c && w->cls != c) continue;
      if (windowName != nullptr && FoldName(w->text) != title) continue;
      return w->hwnd;
    }
  } catch (const std::bad_alloc &) {
  }
  return nullptr;
}

extern "C" VSLHOST_API DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
  KernelGuard lk(KernelLock());
  auto w = FindWindowLocked(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // All windows in the table belong to this process, so only the thread differs. On failure
  // *processId is left untouched.
  if (processId != nullptr) *processId = GetCurrentProcessId();
  return w->tid;
}

extern "C" VSLHOST_API int GetWindowTextW(HWND window, LPWSTR text, int maxChars) {
  return Guarded<int>(0, [&]() -> int {
    if (text == nullptr || maxChars <= 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // Ended up front, so the caller has a valid empty string even if the send fails or the
    // procedure writes nothing.
    text[0] = u'\0';
    LRESULT r = 0;
    DWORD error = 0;
    // Sent as a message rather than read from the window, so a procedure with its own WM_GETTEXT
    // decides the text. The lock is not held here, and the wait has no time limit.
    if (!SendTo(window, WM_GETTEXT, static_cast<WPARAM>(maxChars), reinterpret_cast<LPARAM>(text), SMTO_NORMAL,
                INFINITE, &r, &error)) {
      SetLastError(error);
      return 0;
    }
    // A procedure's answer is not trusted for the length.
    return static_cast<int>(std::clamp<LRESULT>(r, 0, maxChars - 1));
  });
}

extern "C" VSLHOST_API BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  return Guarded<BOOL>(FALSE, [&] {
    LRESULT r = 0;
    DWORD error = 0;
    // The procedure stores the text, normally by passing the message to DefWindowProcW, and its
    // answer becomes the result: a procedure that returns 0 makes this FALSE without an error
    // being set here.
    if (!SendTo(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, INFINITE, &r, &error))
      return Fail(error);
    return r != 0 ? TRUE : FALSE;
  });
}

extern "C" VSLHOST_API HWND GetParent(HWND window) {
  KernelGuard lk(KernelLock());
  auto w = FindWindowLocked(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // For a top-level window this is its owner. Null without a new last error means that there is
  // neither parent nor owner.
  return w->parent;
}

extern "C" VSLHOST_API HWND GetWindow(HWND window, UINT relation) {
  return Guarded<HWND>(nullptr, [&]() -> HWND {
    KernelGuard lk(KernelLock());
    auto w = FindWindowLocked(window);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    auto all = WindowsInOrderLocked();
    if (relation == GW_CHILD) {
      for (const auto &c : all)
        if (c->IsChild() && c->parent == window) return c->hwnd;
      return nullptr;
    }
    if (relation == GW_OWNER) return w->IsChild() ? nullptr : w->parent;
    // Siblings: children of the same parent, or the top-level windows, in
    // creation order (the host keeps no other stacking order).
    std::vector<std::shared_ptr<Window>> siblings;
    for (const auto &c : all) {
      bool same = w->IsChild() ? (c->IsChild() && c->parent == w->parent) : c->IsTopLevel();
      if (same) siblings.push_back(c);
    }
    // A window that is neither a child nor top-level is missing from its own list, and at is then
    // the end: next and previous give null. Among A, B, C in creation order, next of B is C,
    // previous of B is A, and next of C is null.
    auto at = std::find(siblings.begin(), siblings.end(), w);
    switch (relation) {
      case GW_HWNDFIRST: return siblings.empty() ? nullptr : siblings.front()->hwnd;
      case GW_HWNDLAST: return siblings.empty() ? nullptr : siblings.back()->hwnd;
      case GW_HWNDNEXT:
        return at == siblings.end() || at + 1 == siblings.end() ? nullptr : (*(at + 1))->hwnd;
      case GW_HWNDPREV: return at == siblings.end() || at == siblings.begin() ? nullptr : (*(at - 1))->hwnd;
      default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
  });
}

// Only records the new place and visibility; the insert-after window is ignored, as no stacking
// order is kept.
extern "C" VSLHOST_API BOOL SetWindowPos(HWND window, HWND, int x, int y, int width, int height, UINT flags) {
  KernelGuard lk(KernelLock());
  auto w = FindWindowLocked(window);
  if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  if ((flags & SWP_NOMOVE) == 0) {
    w->x = x;
    w->y = y;
  }
  if ((flags & SWP_NOSIZE) == 0) {
    w->cx = width;
    w->cy = height;
  }
  if ((flags & SWP_SHOWWINDOW) != 0) w->style |= WS_VISIBLE;
  // Applied after the show flag, so hiding wins when both are given.
  if ((flags & SWP_HIDEWINDOW) != 0) w->style &= ~WS_VISIBLE;
  return TRUE;
}

extern "C" VSLHOST_API BOOL ShowWindow(HWND window, int command) {
  KernelGuard lk(KernelLock());
  auto w = FindWindowLocked(window);
  if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  BOOL wasVisible = (w->style & WS_VISIBLE) != 0 ? TRUE : FALSE;
  if (command == SW_HIDE)
    w->style &= ~WS_VISIBLE;
  else
    w->style |= WS_VISIBLE;
  // The earlier state, not success: FALSE is also the normal answer for a window that was hidden.
  // Any command but SW_HIDE counts as showing.
  return wasVisible;
}

extern "C" VSLHOST_API BOOL IsWindowVisible(HWND window) {
  KernelGuard lk(KernelLock());
  // Visible only when every parent up the chain is, too.
  for (auto w = FindWindowLocked(window); w; w = w->IsChild() ? FindWindowLocked(w->parent) : nullptr) {
    if ((w->style & WS_VISIBLE) == 0) return FALSE;
    if (!w->IsChild()) return TRUE;
  }
  return FALSE;
}

extern "C" VSLHOST_API LONG GetWindowLongW(HWND window, int index) {
  // Wide values are cut to their low 32 bits: user data of 0x100000005 reads as 5.
  return static_cast<LONG>(GetLong(window, index, sizeof(LONG)));
}

extern "C" VSLHOST_API LONG SetWindowLongW(HWND window, int index, LONG value) {
  return static_cast<LONG>(SetLong(window, index, value, sizeof(LONG)));
}

extern "C" VSLHOST_API LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  return GetLong(window, index, sizeof(LONG_PTR));
}

extern "C" VSLHOST_API LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  return SetLong(window, index, value, sizeof(LONG_PTR));
}

extern "C" VSLHOST_API LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
  return CallProc(proc, window, message, wParam, lParam);
}

extern "C" VSLHOST_API LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return Guarded<LRESULT>(0, [&]() -> LRESULT {
    switch (message) {
      case WM_NCCREATE: return TRUE;
      // DestroyWindow works only on the thread that created the window, so WM_CLOSE handled on
      // another thread leaves the window as it is. The answer is 0 either way.
      case WM_CLOSE: DestroyWindow(window); return 0;
      case WM_SETTEXT: {
        // Copied before the lock is taken, so the caller's string is read outside it. A null
        // pointer clears the text.
        std::u16string text = lParam != 0 ? std::u16string(reinterpret_cast<LPCWSTR>(lParam)) : std::u16string();
        KernelGuard lk(KernelLock());
        auto w = FindWindowLocked(window);
        if (!w) return FALSE;
        w->text = std::move(text);
        return TRUE;
      }
      case WM_GETTEXT: {
        // wParam is the buffer size in characters, terminator included. With 0 there is no room
        // even for that, and wParam - 1 below would wrap to a huge number.
        if (lParam == 0 || wParam == 0) return 0;
        KernelGuard lk(KernelLock());
        auto w = FindWindowLocked(window);
        auto *out = reinterpret_cast<LPWSTR>(lParam);
        if (!w) {
          out[0] = u'\0';
          return 0;
        }
        // For the text "Hello" and a buffer of 4, n is min(5, 3) = 3: the buffer gets "Hel" and a
        // terminator, and 3 is returned.
        size_t n = std::min<size_t>(w->text.size(), wParam - 1);
        std::copy_n(w->text.data(), n, out);
        out[n] = u'\0';
        return static_cast<LRESULT>(n);
      }
      case WM_GETTEXTLENGTH: {
        KernelGuard lk(KernelLock());
        auto w = FindWindowLocked(window);
        return w ? static_cast<LRESULT>(w->text.size()) : 0;
      }
      default: return 0;
    }
  });
}

extern "C" VSLHOST_API UINT RegisterWindowMessageW(LPCWSTR name) {
  return Guarded<UINT>(0, [&]() -> UINT {
    if (name == nullptr || name[0] == u'\0') {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    std::u16string key = FoldName(name);
    KernelGuard lk(KernelLock());
    State &s = S();
    auto it = s.messages.find(key);
    // Names that fold alike share one number, which is how separate callers agree on a message.
    // Entries are not removed here, so a number stays bound to its name.
    if (it != s.messages.end()) return it->second;
    // 0xFFFF is the last number that can be given out. Names already registered are still answered
    // after that, because the lookup comes first.
    if (s.nextMessage > 0xFFFF) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    UINT id = s.nextMessage++;
    s.messages.emplace(std::move(key), id);
    return id;
  });
}
