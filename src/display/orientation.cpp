// The display window thread and the orientation waiters of the Java surface.
#include "display/orientation_internal.h"

#include <mutex>

#include "common/critical_section.h"
#include "common/guard.h"
#include "common/handle.h"
#include "common/process_state.h"
#include "common/simple_thread.h"

namespace vsl::display {
namespace {

using vsl::common::KernelHandle;

constexpr WCHAR kWindowClass[] = u"DisplayJNIClass";

struct Watch {
  KernelHandle changed;       // manual reset: set by a change, reset by its last waiter
  KernelHandle noWaiters;     // manual reset: set while nobody waits
  KernelHandle windowReady;   // auto reset: the window thread made its window (or gave up)
  vsl::common::SimpleThread *thread = nullptr;
  HWND window = nullptr;
  int waiters = 0;
  bool closing = false;
};

using State = vsl::common::ProcessState<Watch>;

// Initialize and cleanup run one at a time, whole: a cleanup never meets a
// window thread that has not published its window yet. Waiters and the
// window thread take only the state's lock.
vsl::common::CriticalSection &Lifecycle() {
  static auto *section = new vsl::common::CriticalSection;
  return *section;
}
[[maybe_unused]] vsl::common::CriticalSection &g_lifecycleMadeAtLoad = Lifecycle();

// Read by the window procedure without the lock: the event outlives the
// window (cleanup closes it only after joining the window thread).
HANDLE g_changedForWindow = nullptr;

LRESULT DisplayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETTINGCHANGE:
      if (wParam == SETTINGCHANGE_RESET && g_changedForWindow != nullptr) SetEvent(g_changedForWindow);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

DWORD WindowThread(void *) {
  WNDCLASSW wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &DisplayWindowProc;
  wc.lpszClassName = kWindowClass;
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, kWindowClass, kWindowClass, WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  HANDLE ready = nullptr;
  {
    auto s = State::Lock();
    s->window = window;
    ready = s->windowReady.get();
  }
  SetEvent(ready);
  if (window == nullptr) {
    UnregisterClassW(kWindowClass, nullptr);
    return 1;
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  {
    auto s = State::Lock();
    s->window = nullptr;
  }
  UnregisterClassW(kWindowClass, nullptr);
  return 0;
}

bool Mode(DWORD fields, DWORD *answer) {
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  mode.dmFields = fields;
  if (ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_TEST, nullptr) != DISP_CHANGE_SUCCESSFUL) return false;
  *answer = mode.dmDisplayOrientation;
  return true;
}

// A reset of the host would take the window and the events from under the
// watch: it ends the watch first, as a cleanup does.
void ResetHook(void *) {
  vsl::common::GuardedBy([] { OrientationCleanup(); }, [] {}, [] {});
}

// The library may be unloaded before the host (a virtual machine drops it):
// the host must not call into it then.
struct ResetHookRemover {
  ~ResetHookRemover() { VslHostRemoveResetHook(&ResetHook, nullptr); }
} g_resetHookRemover;

}  // namespace

bool OrientationInitialize() {
  static std::once_flag hookAdded;
  std::call_once(hookAdded, [] { VslHostAddResetHook(&ResetHook, nullptr); });
  vsl::common::ScopedLock lifecycle(Lifecycle());
  HANDLE ready = nullptr;
  {
    auto s = State::Lock();
    if (s->changed.valid()) return true;
    s->changed.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    s->noWaiters.Reset(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    s->windowReady.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!s->changed.valid() || !s->noWaiters.valid() || !s->windowReady.valid()) {
      s->changed.Reset();
      s->noWaiters.Reset();
      s->windowReady.Reset();
      return false;
    }
    g_changedForWindow = s->changed.get();
    s->closing = false;
    s->thread = new vsl::common::SimpleThread(&WindowThread, nullptr);
    s->thread->Start();
    ready = s->windowReady.get();
  }
  // The window is there before initialize returns, so no change made after it
  // is missed. The window thread takes the state's lock to publish it.
  WaitForSingleObject(ready, INFINITE);
  return true;
}

OrientationWait OrientationWaitForChange(const std::function<bool()> &interrupted, DWORD sliceMs) {
  HANDLE changed = nullptr;
  {
    auto s = State::Lock();
    if (!s->changed.valid() || s->closing) return OrientationWait::kFailed;
    changed = s->changed.get();
    if (s->waiters++ == 0) ResetEvent(s->noWaiters.get());
  }
  OrientationWait result = OrientationWait::kFailed;
  for (;;) {
    const DWORD w = WaitForSingleObject(changed, sliceMs);
    if (w == WAIT_TIMEOUT) {
      if (interrupted && interrupted()) {
        result = OrientationWait::kInterrupted;
        break;
      }
      continue;
    }
    result = w == WAIT_OBJECT_0 ? OrientationWait::kChanged : OrientationWait::kFailed;
    break;
  }
  auto s = State::Lock();
  if (s->closing && result == OrientationWait::kChanged) result = OrientationWait::kClosed;
  if (s->waiters > 0) --s->waiters;
  if (s->waiters == 0) {
    if (!s->closing && result == OrientationWait::kChanged) ResetEvent(changed);
    SetEvent(s->noWaiters.get());
  }
  return result;
}

void OrientationCleanup() {
  vsl::common::ScopedLock lifecycle(Lifecycle());
  vsl::common::SimpleThread *thread = nullptr;
  HWND window = nullptr;
  HANDLE noWaiters = nullptr;
  {
    auto s = State::Lock();
    if (!s->changed.valid() || s->closing) return;
    s->closing = true;
    SetEvent(s->changed.get());
    noWaiters = s->noWaiters.get();
    window = s->window;
    thread = s->thread;
    s->thread = nullptr;
  }
  // Every waiter leaves before the event goes.
  WaitForSingleObject(noWaiters, INFINITE);
  if (window != nullptr) SendMessageW(window, WM_CLOSE, 0, 0);
  if (thread != nullptr) {
    thread->Wait();
    delete thread;
  }
  auto s = State::Lock();
  g_changedForWindow = nullptr;
  s->changed.Reset();
  s->noWaiters.Reset();
  s->windowReady.Reset();
  s->window = nullptr;
  s->waiters = 0;
  s->closing = false;
}

int OrientationWaiters() { return State::Lock()->waiters; }

HWND OrientationWindow() { return State::Lock()->window; }

bool QueryOrientation(DWORD *orientation) { return Mode(DM_DISPLAYORIENTATION, orientation); }

bool QuerySupportedOrientations(DWORD *mask) { return Mode(DM_DISPLAYQUERYORIENTATION, mask); }

LONG ChangeOrientation(DWORD orientation) {
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  mode.dmFields = DM_DISPLAYORIENTATION;
  mode.dmDisplayOrientation = orientation;
  return ChangeDisplaySettingsEx(nullptr, &mode, nullptr, 0, nullptr);
}

}  // namespace vsl::display
