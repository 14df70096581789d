// System services: KernelIoControl, answered by the terminal's OEM adaptation
// layer handler.
//
// The handler is called outside the lock. Replacing or removing it waits for
// the calls still running in the old one, so whoever installed it may free its
// context as soon as VslHostSetOalHandler returns.
#include <condition_variable>
#include <mutex>

#include "internal.h"
#include "vslhost/control.h"
#include "vslhost/kernel.h"
#include "vslhost/system.h"

namespace vslhost::system {
namespace {

struct Oal {
  std::mutex mu;
  std::condition_variable idle;
  VslOalHandler handler = nullptr;
  void *context = nullptr;
  int inFlight = 0;
};

Oal &State() {
  static auto *s = new Oal;
  return *s;
}

// A handler that replaces itself must not wait for its own call to end.
thread_local int t_inHandler = 0;

void Install(VslOalHandler handler, void *context) {
  Oal &s = State();
  std::unique_lock<std::mutex> lk(s.mu);
  s.handler = handler;
  s.context = handler != nullptr ? context : nullptr;
  s.idle.wait(lk, [&] { return s.inFlight <= t_inHandler; });
}

}  // namespace

void Reset() { Install(nullptr, nullptr); }

}  // namespace vslhost::system

using namespace vslhost;
using namespace vslhost::system;

extern "C" VSLHOST_API void VslHostSetOalHandler(VslOalHandler handler, void *context) { Install(handler, context); }

extern "C" VSLHOST_API BOOL KernelIoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned) {
  EnsureBooted();
  Oal &s = State();
  VslOalHandler handler = nullptr;
  void *context = nullptr;
  {
    std::lock_guard<std::mutex> lk(s.mu);
    handler = s.handler;
    context = s.context;
    if (handler != nullptr) ++s.inFlight;
  }
  if (handler == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  ++t_inHandler;
  SetLastError(ERROR_SUCCESS);
  BOOL ok = handler(context, code, in, inSize, out, outSize, returned);
  // A failure always carries a reason.
  if (!ok && GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_GEN_FAILURE);
  --t_inHandler;
  {
    std::lock_guard<std::mutex> lk(s.mu);
    --s.inFlight;
  }
  // Every call that ends may be the last one a replacement waits for (the
  // replacing thread may itself be inside a handler).
  s.idle.notify_all();
  return ok;
}
