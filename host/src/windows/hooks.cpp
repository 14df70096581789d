// Low-level keyboard hooks: installing and removing them, the chain a key
// runs through, and CallNextHookEx.
//
// A hook runs on the thread that installed it, as the platform has it: the
// thread handling a key sends the hook a call through the sent-message
// machinery, so the hook's thread runs it inside its message loop (or any
// wait that lets sent messages in), and the caller handles what is sent to
// it meanwhile. The caller waits at most the hook time-out; a hook that does
// not answer by then is passed over and its late answer is ignored, so a hook
// that never returns cannot hang the keyboard.
#include <optional>

#include "internal.h"
#include "windows/windows_internal.h"

namespace vslhost::windows {
namespace {

// The chain of the hook running on this thread, for its CallNextHookEx.
// Hook calls nest: a hook's thread waiting in a send handles the next key's
// hook call meanwhile.
thread_local std::shared_ptr<HookChain> t_chain;

class ChainScope {
 public:
  explicit ChainScope(std::shared_ptr<HookChain> chain) : saved_(std::move(t_chain)) { t_chain = std::move(chain); }
  ~ChainScope() { t_chain = std::move(saved_); }
  ChainScope(const ChainScope &) = delete;
  ChainScope &operator=(const ChainScope &) = delete;

 private:
  std::shared_ptr<HookChain> saved_;
};

bool LiveLocked(const Hook &h) { return !h.removed && h.queue && !h.queue->dead; }

// The next hook of the chain that is still installed, taken so that nobody
// else calls it for this key.
std::shared_ptr<Hook> ClaimNext(HookChain &chain) {
  KernelGuard lk(KernelLock());
  while (!chain.stopped && chain.next < chain.hooks.size()) {
    auto &h = chain.hooks[chain.next++];
    if (LiveLocked(*h)) return h;
  }
  return nullptr;
}

// Calls one hook; nothing when it did not answer in time or its thread went.
std::optional<LRESULT> CallHook(const std::shared_ptr<HookChain> &chain, const std::shared_ptr<Hook> &hook, int code,
                                WPARAM wParam, const KBDLLHOOKSTRUCT &key) {
  if (hook->tid == CurrentThreadId()) {
    KBDLLHOOKSTRUCT copy = key;
    ChainScope scope(chain);
    return hook->proc(code, wParam, reinterpret_cast<LPARAM>(&copy));
  }
  std::shared_ptr<Queue> own = CurrentQueue();
  auto m = NewSentMessage();
  m->hookProc = hook->proc;
  m->hookCode = code;
  m->wParam = wParam;
  m->chain = chain;
  m->hookData = key;
  KernelUniqueLock lk(KernelLock());
  if (!LiveLocked(*hook)) return std::nullopt;
  LRESULT result = 0;
  DWORD error = 0;
  if (!AwaitSentLocked(lk, own, hook->queue, m, SMTO_NORMAL, S().input.hookTimeout, &result, &error))
    return std::nullopt;
  return result;
}

// Runs the rest of the chain from where it stands: the first non-zero answer
// stops it and is returned.
LRESULT RunRest(const std::shared_ptr<HookChain> &chain, int code, WPARAM wParam, const KBDLLHOOKSTRUCT &key) {
  while (auto hook = ClaimNext(*chain)) {
    auto answer = CallHook(chain, hook, code, wParam, key);
    if (!answer || *answer == 0) continue;
    KernelGuard lk(KernelLock());
    chain->stopped = true;
    return *answer;
  }
  return 0;
}

}  // namespace

LRESULT RunHook(SentMessage &m) {
  ChainScope scope(m.chain);
  return m.hookProc(m.hookCode, m.wParam, reinterpret_cast<LPARAM>(&m.hookData));
}

bool RunHookChain(const std::shared_ptr<HookChain> &chain) {
  // A hook that returned 0 without calling CallNextHookEx does not keep the
  // key from the hooks after it: the chain goes on from where it stands.
  bool swallowed = RunRest(chain, HC_ACTION, chain->message, chain->key) != 0;
  // The key has moved on: a late hook's CallNextHookEx calls nobody.
  KernelGuard lk(KernelLock());
  chain->stopped = true;
  return swallowed;
}

std::vector<HANDLE> ForgetHooksLocked(const Queue &q) {
  std::vector<HANDLE> handles;
  auto &hooks = S().hooks;
  for (auto it = hooks.begin(); it != hooks.end();) {
    if ((*it)->queue.get() == &q) {
      (*it)->removed = true;
      handles.push_back((*it)->handle);
      it = hooks.erase(it);
    } else {
      ++it;
    }
  }
  return handles;
}

std::vector<HANDLE> ResetInputLocked() {
  State &s = S();
  std::vector<HANDLE> handles;
  for (auto &h : s.hooks) {
    h->removed = true;
    handles.push_back(h->handle);
  }
  s.hooks.clear();
  s.foreground = nullptr;
  const uint64_t epoch = s.input.epoch + 1;
  s.input = InputState{};
  s.input.epoch = epoch;
  return handles;
}

}  // namespace vslhost::windows

using namespace vslhost;
using namespace vslhost::windows;

extern "C" VSLHOST_API HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE, DWORD threadId) {
  return Guarded<HHOOK>(nullptr, [&]() -> HHOOK {
    if (idHook != WH_KEYBOARD_LL) {
      SetLastError(ERROR_INVALID_HOOK_FILTER);
      return nullptr;
    }
    if (threadId != 0) {
      SetLastError(ERROR_GLOBAL_ONLY_HOOK);
      return nullptr;
    }
    if (proc == nullptr) {
      SetLastError(ERROR_INVALID_FILTER_PROC);
      return nullptr;
    }
    auto hook = std::make_shared<Hook>();
    hook->proc = proc;
    hook->tid = CurrentThreadId();
    auto handle = static_cast<HHOOK>(InsertHandle(hook));
    KernelGuard lk(KernelLock());
    hook->handle = handle;
    hook->queue = CurrentQueueLocked();
    auto &hooks = S().hooks;
    hooks.insert(hooks.begin(), hook);
    return handle;
  });
}

extern "C" VSLHOST_API BOOL UnhookWindowsHookEx(HHOOK handle) {
  return Guarded<BOOL>(FALSE, [&] {
    auto hook = LookupHandleAs<Hook>(handle, ObjectType::Hook);
    if (!hook) return Fail(ERROR_INVALID_HOOK_HANDLE);
    {
      KernelGuard lk(KernelLock());
      if (hook->removed) return Fail(ERROR_INVALID_HOOK_HANDLE);
      hook->removed = true;
      auto &hooks = S().hooks;
      std::erase(hooks, hook);
    }
    RemoveHandle(handle);
    return TRUE;
  });
}

extern "C" VSLHOST_API LRESULT CallNextHookEx(HHOOK, int code, WPARAM wParam, LPARAM lParam) {
  return Guarded<LRESULT>(0, [&]() -> LRESULT {
    std::shared_ptr<HookChain> chain = t_chain;
    if (!chain) return 0;
    KBDLLHOOKSTRUCT key = lParam != 0 ? *reinterpret_cast<const KBDLLHOOKSTRUCT *>(lParam) : chain->key;
    return RunRest(chain, code, wParam, key);
  });
}
