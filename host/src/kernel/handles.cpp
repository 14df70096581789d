// CloseHandle, the wait functions, last error and time.
#include <chrono>
#include <thread>

#include "kernel/kernel_internal.h"
#include "kernel/object.h"
#include "vslhost/kernel.h"

namespace vslhost::kernel {
namespace {

thread_local DWORD t_lastError = 0;

using Clock = std::chrono::steady_clock;

Clock::time_point HostStart() {
  static const Clock::time_point start = Clock::now();
  return start;
}
// Start the tick count when the host is loaded, not at its first reading.
[[maybe_unused]] const Clock::time_point g_startedAtLoad = HostStart();

}  // namespace
}  // namespace vslhost::kernel

using namespace vslhost;
using namespace vslhost::kernel;

extern "C" VSLHOST_API void SetLastError(DWORD error) { t_lastError = error; }
extern "C" VSLHOST_API DWORD GetLastError(void) { return t_lastError; }

extern "C" VSLHOST_API BOOL CloseHandle(HANDLE handle) {
  // Closing the current-thread pseudo handle is a no-op that succeeds, as on
  // the platform. (HANDLE)-1 is also INVALID_HANDLE_VALUE; closing it is
  // reported as the mistake it almost always is.
  if (IsCurrentThreadPseudo(handle)) return TRUE;
  // Windows and hooks are in the table but are no kernel objects: only
  // DestroyWindow and UnhookWindowsHookEx end them.
  if (auto o = LookupHandle(handle); o && (o->type() == ObjectType::Window || o->type() == ObjectType::Hook))
    return Fail(ERROR_INVALID_HANDLE);
  std::shared_ptr<Object> object = RemoveHandle(handle);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  // The object (and whatever its destructor closes) goes here, outside the
  // kernel lock.
  object.reset();
  return TRUE;
}

extern "C" VSLHOST_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return Guarded<DWORD>(WAIT_FAILED, [&] {
    std::shared_ptr<Object> object = ResolveHandle(handle);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    return WaitObjects(&object, 1, false, milliseconds);
  });
}

extern "C" VSLHOST_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll,
                                                    DWORD milliseconds) {
  return Guarded<DWORD>(WAIT_FAILED, [&] {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    std::shared_ptr<Object> objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
      objects[i] = ResolveHandle(handles[i]);
      if (!objects[i]) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
      }
    }
    return WaitObjects(objects, count, waitAll != FALSE, milliseconds);
  });
}

extern "C" VSLHOST_API void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    // Gives up the rest of the time slice, as the platform's Sleep(0) does.
    std::this_thread::yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

extern "C" VSLHOST_API DWORD GetTickCount(void) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - HostStart()).count();
  // Wraps after 49.7 days, as the platform's does.
  return static_cast<DWORD>(static_cast<uint64_t>(ms));
}
