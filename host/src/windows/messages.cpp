// Per-thread message queues: posting, sending across threads, retrieval,
// dispatch, timers, waits that let input in, and the end of a queue's thread.
//
// A queue belongs to the thread that first used it. Posted messages, the quit
// flag and timers are read only by that thread. A message sent from another
// thread waits in the queue's sent list until the owner looks at its queue
// (GetMessageW, PeekMessageW, WaitMessage, MsgWaitForMultipleObjects or its own
// SendMessageW); the sender sleeps on its own queue meanwhile, so two threads
// sending to each other both make progress.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "internal.h"
#include "windows/windows_internal.h"

namespace vslhost::windows {
namespace {

// Storage of finished sent-message records (each allocated in one piece with
// its shared_ptr control block), kept for the next send. Records are freed on
// either thread, so the list has a lock of its own; it is taken under the
// kernel lock, never the other way round.
class RecordPool {
 public:
  static constexpr size_t kKept = 32;

  static RecordPool &Get() {
    static auto *p = new RecordPool;  // outlives late threads and static destructors
    return *p;
  }
  void *Take(size_t size) {
    std::lock_guard<std::mutex> lk(mu_);
    if (count_ == 0 || size != size_) return nullptr;
    return blocks_[--count_];
  }
  bool Give(void *p, size_t size) {
    std::lock_guard<std::mutex> lk(mu_);
    if (size_ == 0) size_ = size;
    if (count_ == kKept || size != size_) return false;
    blocks_[count_++] = p;
    return true;
  }

 private:
  std::mutex mu_;
  void *blocks_[kKept] = {};
  size_t count_ = 0;
  size_t size_ = 0;  // the one block size kept: the record with its control block
};

template <class T>
struct RecordAllocator {
  using value_type = T;
  RecordAllocator() = default;
  template <class U>
  explicit RecordAllocator(const RecordAllocator<U> &) {}
  T *allocate(size_t n) {
    if (n == 1)
      if (void *p = RecordPool::Get().Take(sizeof(T))) return static_cast<T *>(p);
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T *p, size_t n) {
    if (n == 1 && RecordPool::Get().Give(p, sizeof(T))) return;
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const RecordAllocator<U> &) const {
    return true;
  }
};

// A queue whose thread has not looked at it for this long counts as hung
// (SMTO_ABORTIFHUNG), the platform's figure.
constexpr auto kHungAfter = std::chrono::seconds(5);

// Arms the end-of-thread clean-up of a queue on threads the host did not
// start (their end has no hook of the host's). Host threads retire their
// queue before their handle is signalled; this then finds nothing to do.
struct ThreadQueueGuard {
  bool armed = false;
  ThreadQueueGuard() = default;
  ThreadQueueGuard(const ThreadQueueGuard &) = delete;
  ThreadQueueGuard &operator=(const ThreadQueueGuard &) = delete;
  ~ThreadQueueGuard() {
    if (!armed) return;
    std::vector<HANDLE> hooks;
    {
      KernelGuard lk(KernelLock());
      auto &queues = S().queues;
      auto it = queues.find(CurrentThreadId());
      if (it != queues.end()) hooks = RetireQueueLocked(it->second);
    }
    for (HANDLE h : hooks) RemoveHandle(h);
  }
};
thread_local ThreadQueueGuard t_queueGuard;

bool IsThreadOnlyFilter(HWND h) {
  auto v = reinterpret_cast<uintptr_t>(h);
  return v == static_cast<uintptr_t>(-1) || v == 0xFFFFFFFFu;
}

bool IsBroadcast(HWND h) { return reinterpret_cast<uintptr_t>(h) == 0xFFFFu; }

// System messages whose parameters point at the sender's memory: they cannot
// wait in a queue for a sender that has moved on.
bool CarriesPointer(UINT message) {
  return message == WM_COPYDATA || message == WM_SETTEXT || message == WM_GETTEXT;
}

struct Filter {
  HWND hwnd = nullptr;
  bool threadOnly = false;
  UINT min = 0;
  UINT max = 0;
};

bool Matches(const Filter &f, HWND h, UINT message) {
  if (f.threadOnly) {
    if (h != nullptr) return false;
  } else if (f.hwnd != nullptr && h != f.hwnd) {
    return false;
  }
  if (f.min == 0 && f.max == 0) return true;
  return message >= f.min && message <= f.max;
}

// A filter window must be one of the caller's own windows.
bool MakeFilterLocked(HWND h, UINT min, UINT max, Filter *f) {
  f->min = min;
  f->max = max;
  if (IsThreadOnlyFilter(h)) {
    f->threadOnly = true;
    return true;
  }
  f->hwnd = h;
  if (h == nullptr) return true;
  auto w = FindWindowLocked(h);
  if (!w || w->tid != CurrentThreadId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return true;
}

bool HungLocked(const Queue &q, Clock::time_point now) {
  return q.blockedInGet == 0 && now - q.lastPump > kHungAfter;
}

std::shared_ptr<SentMessage> TakeSentLocked(Queue &q) {
  if (q.sent.empty()) return nullptr;
  auto m = std::move(q.sent.front());
  q.sent.pop_front();
  m->started = true;
  return m;
}

// Runs one sent message on the receiving thread, lock released. The sender
// is released on every path, an exception from the procedure included.
void RunSent(const std::shared_ptr<SentMessage> &m) {
  struct Finish {
    SentMessage &msg;
    LRESULT result = 0;
    bool ran = false;
    ~Finish() {
      KernelGuard lk(KernelLock());
      CompleteLocked(msg, result, !ran);
    }
  } finish{*m};
  WNDPROC proc = nullptr;
  {
    KernelGuard lk(KernelLock());
    auto w = m->hookProc != nullptr ? nullptr : FindWindowLocked(m->hwnd);
    if (w) proc = w->proc;
  }
  if (m->hookProc != nullptr) {
    finish.ran = true;
    finish.result = RunHook(*m);
    return;
  }
  if (proc == nullptr) return;
  LPARAM lParam = m->lParam;
  if (m->message == WM_COPYDATA && m->lParam != 0) lParam = reinterpret_cast<LPARAM>(&m->copy);
  finish.ran = true;
  finish.result = CallProc(proc, m->hwnd, m->message, m->wParam, lParam);
}

// Processes every sent message waiting in q. Called and returns with lk held.
void RunAllSent(KernelUniqueLock &lk, Queue &q) {
  while (auto m = TakeSentLocked(q)) {
    lk.unlock();
    RunSent(m);
    lk.lock();
  }
}

enum class Got { None, Message, Quit };

MSG MakeMsg(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG m{};
  m.hwnd = h;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = GetTickCount();
  return m;
}

// Posted messages first, then the quit flag once no posted message matches,
// then a timer that is due: timer messages are made when asked for, so a slow
// reader never finds a pile of them.
Got TakeLocked(Queue &q, const Filter &f, bool remove, MSG *out, Clock::time_point now) {
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!Matches(f, it->hwnd, it->message)) continue;
    *out = *it;
    if (remove) {
      q.posted.erase(it);
      if (IsKeyMessage(out->message)) {
        --q.keyMessages;
        NoteKeyTakenLocked(q, *out);
      }
    }
    return out->message == WM_QUIT ? Got::Quit : Got::Message;
  }
  if (q.quit) {
    *out = MakeMsg(nullptr, WM_QUIT, static_cast<WPARAM>(static_cast<intptr_t>(q.quitCode)), 0);
    if (remove) q.quit = false;
    return Got::Quit;
  }
  for (size_t i = 0; i < q.timers.size(); ++i) {
    Timer &t = q.timers[i];
    if (t.due > now || !Matches(f, t.hwnd, WM_TIMER)) continue;
    *out = MakeMsg(t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc));
    if (remove) {
      t.due = now + std::chrono::milliseconds(t.elapse);
      // To the back, so that a short timer does not starve the others.
      Timer taken = t;
      q.timers.erase(q.timers.begin() + static_cast<std::ptrdiff_t>(i));
      q.timers.push_back(taken);
    }
    return Got::Message;
  }
  return Got::None;
}

std::optional<Clock::time_point> NextTimerLocked(const Queue &q, const Filter *f) {
  std::optional<Clock::time_point> next;
  for (const Timer &t : q.timers) {
    if (f != nullptr && !Matches(*f, t.hwnd, WM_TIMER)) continue;
    if (!next || t.due < *next) next = t.due;
  }
  return next;
}

// Waits on the queue's own waiter list until something arrives or `until`.
void WaitOnQueueLocked(KernelUniqueLock &lk, Queue &q, std::optional<Clock::time_point> until) {
  WaiterRef w;
  q.AddWaiterLocked(w.get());
  ++q.blockedInGet;
  w->Sleep(lk, until ? &*until : nullptr);
  --q.blockedInGet;
  q.RemoveWaiterLocked(w.get());
}

BOOL PostToQueueLocked(Queue &q, HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  if (q.posted.size() >= kMaxPostedMessages) return Fail(ERROR_NOT_ENOUGH_QUOTA);
  q.posted.push_back(MakeMsg(h, message, wParam, lParam));
  // A key message posted by hand is input as much as one the keyboard made.
  if (IsKeyMessage(message)) {
    ++q.keyMessages;
    q.ArrivedLocked(QS_KEY);
  } else {
    q.ArrivedLocked(QS_POSTMESSAGE);
  }
  return TRUE;
}

// The receivers of a broadcast, in the platform's order: top-level windows
// from the top of the Z order down. This host keeps no other Z order than
// the one a window gets when it is made (above every window made before it),
// so the newest window comes first.
std::vector<HWND> TopLevelWindowsLocked() {
  std::vector<HWND> out;
  for (const auto &w : WindowsInOrderLocked())
    if (w->IsTopLevel()) out.push_back(w->hwnd);
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<HWND> TopLevelWindows() {
  KernelGuard lk(KernelLock());
  return TopLevelWindowsLocked();
}

// A sender that gives up (time-out, exception) takes its message back if the
// receiver has not started it; a started one finishes with nobody listening.
void CancelLocked(Queue &target, const std::shared_ptr<SentMessage> &m) {
  if (!m->started) {
    auto it = std::find(target.sent.begin(), target.sent.end(), m);
    if (it != target.sent.end()) target.sent.erase(it);
  }
  m->done = true;
  m->released = true;
}

// Queues a notification (nobody waits for it) or calls directly on the
// window's own thread.
BOOL NotifyOne(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  KernelUniqueLock lk(KernelLock());
  auto w = FindWindowLocked(h);
  if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  if (w->tid == CurrentThreadId()) {
    WNDPROC proc = w->proc;
    lk.unlock();
    CallProc(proc, h, message, wParam, lParam);
    return TRUE;
  }
  if (CarriesPointer(message)) return Fail(ERROR_MESSAGE_SYNC_ONLY);
  auto q = w->queue;
  if (!q || q->dead) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  auto m = NewSentMessage();
  m->hwnd = h;
  m->message = message;
  m->wParam = wParam;
  m->lParam = lParam;
  q->sent.push_back(std::move(m));
  q->ArrivedLocked(QS_SENDMESSAGE);
  return TRUE;
}

}  // namespace

BOOL PostKeyLocked(Queue &q, HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostToQueueLocked(q, h, message, wParam, lParam);
}

std::shared_ptr<SentMessage> NewSentMessage() {
  return std::allocate_shared<SentMessage>(RecordAllocator<SentMessage>());
}

State &S() {
  static auto *s = new State;  // outlives late threads and static destructors
  return *s;
}

bool Queue::SignaledLocked(DWORD) const {
  // Sent messages always get in: the wait processes them and goes on waiting
  // unless the caller asked to hear of them.
  if (!sent.empty()) return true;
  DWORD present = PresentLocked(Clock::now());
  DWORD ready = waitInputAvailable ? present : ((changeBits & present) | (present & QS_TIMER));
  return (ready & waitMask) != 0;
}

DWORD Queue::PresentLocked(Clock::time_point now) const {
  DWORD bits = 0;
  if (posted.size() > keyMessages || quit) bits |= QS_POSTMESSAGE;
  if (keyMessages > 0) bits |= QS_KEY;
  if (!sent.empty()) bits |= QS_SENDMESSAGE;
  for (const Timer &t : timers) {
    if (t.due <= now) {
      bits |= QS_TIMER;
      break;
    }
  }
  return bits;
}

std::shared_ptr<Queue> CurrentQueueLocked() {
  DWORD tid = CurrentThreadId();
  auto &slot = S().queues[tid];
  if (!slot) slot = std::make_shared<Queue>(tid);
  t_queueGuard.armed = true;
  return slot;
}

std::shared_ptr<Queue> CurrentQueue() {
  KernelGuard lk(KernelLock());
  return CurrentQueueLocked();
}

LRESULT CallProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc == nullptr ? 0 : proc(hwnd, message, wParam, lParam);
}

void CompleteLocked(SentMessage &m, LRESULT result, bool released) {
  if (m.done) return;
  m.done = true;
  m.result = result;
  m.released = released;
  if (m.sender) m.sender->NotifyWaitersLocked();
}

void ForgetWindowLocked(Queue &q, HWND h) {
  q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(), [h](const MSG &m) { return m.hwnd == h; }),
                 q.posted.end());
  q.keyMessages = static_cast<size_t>(
      std::count_if(q.posted.begin(), q.posted.end(), [](const MSG &m) { return IsKeyMessage(m.message); }));
  if (q.focus == h) q.focus = nullptr;
  if (S().foreground == h) S().foreground = nullptr;
  for (auto it = q.sent.begin(); it != q.sent.end();) {
    if ((*it)->hwnd == h) {
      CompleteLocked(**it, 0, true);
      it = q.sent.erase(it);
    } else {
      ++it;
    }
  }
  q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(), [h](const Timer &t) { return t.hwnd == h; }),
                 q.timers.end());
}

std::vector<HANDLE> RetireQueueLocked(std::shared_ptr<Queue> q) {
  q->dead = true;
  for (auto &m : q->sent) CompleteLocked(*m, 0, true);
  q->sent.clear();
  q->posted.clear();
  q->keyMessages = 0;
  q->focus = nullptr;
  q->timers.clear();
  q->quit = false;
  std::vector<HANDLE> hooks = ForgetHooksLocked(*q);
  auto &queues = S().queues;
  auto it = queues.find(q->tid);
  if (it != queues.end() && it->second == q) queues.erase(it);
  // A thread still blocked on it (the host was reset under it) looks again.
  q->NotifyWaitersLocked();
  return hooks;
}

bool SendTo(HWND h, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, DWORD timeout, LRESULT *result,
            DWORD *error) {
  *result = 0;
  std::shared_ptr<Queue> own = CurrentQueue();
  KernelUniqueLock lk(KernelLock());
  auto w = FindWindowLocked(h);
  if (!w) {
    *error = ERROR_INVALID_WINDOW_HANDLE;
    return false;
  }
  if (w->tid == CurrentThreadId()) {
    WNDPROC proc = w->proc;
    lk.unlock();
    *result = CallProc(proc, h, message, wParam, lParam);
    return true;
  }
  std::shared_ptr<Queue> target = w->queue;
  if (!target || target->dead) {
    *error = ERROR_INVALID_WINDOW_HANDLE;
    return false;
  }
  if ((flags & SMTO_ABORTIFHUNG) != 0 && HungLocked(*target, Clock::now())) {
    *error = ERROR_TIMEOUT;
    return false;
  }
  auto m = NewSentMessage();
  m->hwnd = h;
  m->message = message;
  m->wParam = wParam;
  m->lParam = lParam;
  if (message == WM_COPYDATA && lParam != 0) {
    const auto *cds = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
    m->copy = *cds;
    if (cds->cbData > 0 && cds->lpData != nullptr) {
      const auto *bytes = static_cast<const unsigned char *>(cds->lpData);
      if (cds->cbData <= SentMessage::kInlineCopyBytes) {
        std::memcpy(m->inlineCopy, bytes, cds->cbData);
        m->copy.lpData = m->inlineCopy;
      } else {
        m->copyBytes.assign(bytes, bytes + cds->cbData);
        m->copy.lpData = m->copyBytes.data();
      }
    }
  }
  return AwaitSentLocked(lk, own, target, m, flags, timeout, result, error);
}

bool AwaitSentLocked(KernelUniqueLock &lk, const std::shared_ptr<Queue> &own, const std::shared_ptr<Queue> &target,
                     const std::shared_ptr<SentMessage> &m, UINT flags, DWORD timeout, LRESULT *result,
                     DWORD *error) {
  const auto now = Clock::now();
  m->sender = own;
  target->sent.push_back(m);
  target->ArrivedLocked(QS_SENDMESSAGE);

  // Takes the message back if this thread leaves by an exception from a
  // procedure it ran meanwhile; lk has been released by then.
  struct Unwind {
    std::shared_ptr<Queue> target;
    std::shared_ptr<SentMessage> msg;
    bool armed = true;
    ~Unwind() {
      if (!armed) return;
      KernelGuard g(KernelLock());
      CancelLocked(*target, msg);
    }
  };
  // Destroyed before the caller's lk: an exception can only come from a
  // procedure run with lk released, and the clean-up locks for itself.
  Unwind unwind{target, m};

  const bool forever = timeout == INFINITE;
  const auto deadline = now + std::chrono::milliseconds(forever ? 0 : timeout);
  for (;;) {
    if (m->done) {
      unwind.armed = false;
      if (m->released) {
        *error = ERROR_INVALID_WINDOW_HANDLE;
        return false;
      }
      *result = m->result;
      return true;
    }
    if ((flags & SMTO_BLOCK) == 0) {
      if (auto incoming = TakeSentLocked(*own)) {
        lk.unlock();
        RunSent(incoming);
        lk.lock();
        continue;
      }
    }
    if (!forever && Clock::now() >= deadline) {
      unwind.armed = false;
      CancelLocked(*target, m);
      *error = ERROR_TIMEOUT;
      return false;
    }
    WaitOnQueueLocked(lk, *own, forever ? std::nullopt : std::optional<Clock::time_point>(deadline));
  }
}

void Reset() {
  std::vector<HANDLE> handles;
  {
    KernelGuard lk(KernelLock());
    State &s = S();
    for (auto &kv : s.windows) handles.push_back(kv.second->hwnd);
    s.windows.clear();
    std::vector<std::shared_ptr<Queue>> queues;
    for (auto &kv : s.queues) queues.push_back(kv.second);
    for (auto &q : queues)
      for (HANDLE hook : RetireQueueLocked(q)) handles.push_back(hook);
    for (HANDLE hook : ResetInputLocked()) handles.push_back(hook);
    s.queues.clear();
    s.classes.clear();
    s.nextClassAtom = 0xC000;
    s.messages.clear();
    s.nextMessage = 0xC000;
    s.nextSequence = 1;
    s.systemClassesRegistered = false;
  }
  for (HANDLE h : handles) RemoveHandle(h);
}

void ThreadEnding() {
  const DWORD tid = CurrentThreadId();
  // Its windows go the way DestroyWindow takes them, on this thread, so their
  // procedures see WM_DESTROY and WM_NCDESTROY and can free what they hold.
  for (;;) {
    HWND next = nullptr;
    {
      KernelGuard lk(KernelLock());
      for (const auto &w : WindowsInOrderLocked()) {
        if (w->tid == tid && !w->destroying) {
          next = w->hwnd;
          break;
        }
      }
    }
    if (next == nullptr) break;
    DestroyWindow(next);
  }
  std::vector<HANDLE> hooks;
  {
    KernelGuard lk(KernelLock());
    auto &queues = S().queues;
    auto it = queues.find(tid);
    if (it != queues.end()) hooks = RetireQueueLocked(it->second);
  }
  for (HANDLE h : hooks) RemoveHandle(h);
}

}  // namespace vslhost::windows

using namespace vslhost;
using namespace vslhost::windows;

extern "C" VSLHOST_API BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return Guarded<BOOL>(FALSE, [&] {
    if (CarriesPointer(message)) return Fail(ERROR_MESSAGE_SYNC_ONLY);
    KernelGuard lk(KernelLock());
    auto &queues = S().queues;
    auto it = queues.find(threadId);
    if (it == queues.end() || it->second->dead) return Fail(ERROR_INVALID_THREAD_ID);
    return PostToQueueLocked(*it->second, nullptr, message, wParam, lParam);
  });
}

extern "C" VSLHOST_API BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return Guarded<BOOL>(FALSE, [&] {
    if (CarriesPointer(message)) return Fail(ERROR_MESSAGE_SYNC_ONLY);
    KernelGuard lk(KernelLock());
    if (window == nullptr) return PostToQueueLocked(*CurrentQueueLocked(), nullptr, message, wParam, lParam);
    if (IsBroadcast(window)) {
      // A full queue among the receivers does not stop the others.
      for (HWND h : TopLevelWindowsLocked()) {
        auto w = FindWindowLocked(h);
        if (w && w->queue && !w->queue->dead) PostToQueueLocked(*w->queue, h, message, wParam, lParam);
      }
      return TRUE;
    }
    auto w = FindWindowLocked(window);
    if (!w || !w->queue || w->queue->dead) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    return PostToQueueLocked(*w->queue, window, message, wParam, lParam);
  });
}

extern "C" VSLHOST_API LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return Guarded<LRESULT>(0, [&]() -> LRESULT {
    LRESULT result = 0;
    DWORD error = 0;
    if (IsBroadcast(window)) {
      for (HWND h : TopLevelWindows()) SendTo(h, message, wParam, lParam, SMTO_NORMAL, INFINITE, &result, &error);
      return 0;
    }
    if (!SendTo(window, message, wParam, lParam, SMTO_NORMAL, INFINITE, &result, &error)) {
      SetLastError(error);
      return 0;
    }
    return result;
  });
}

extern "C" VSLHOST_API LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                                                   UINT timeout, PDWORD_PTR result) {
  return Guarded<LRESULT>(0, [&]() -> LRESULT {
    LRESULT r = 0;
    DWORD error = 0;
    if (result != nullptr) *result = 0;
    if (IsBroadcast(window)) {
      for (HWND h : TopLevelWindows()) SendTo(h, message, wParam, lParam, flags, timeout, &r, &error);
      return TRUE;
    }
    if (!SendTo(window, message, wParam, lParam, flags, timeout, &r, &error)) {
      SetLastError(error);
      return 0;
    }
    if (result != nullptr) *result = static_cast<DWORD_PTR>(r);
    return TRUE;
  });
}

extern "C" VSLHOST_API BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return Guarded<BOOL>(FALSE, [&] {
    if (IsBroadcast(window)) {
      for (HWND h : TopLevelWindows()) NotifyOne(h, message, wParam, lParam);
      return TRUE;
    }
    return NotifyOne(window, message, wParam, lParam);
  });
}

extern "C" VSLHOST_API BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
  return Guarded<BOOL>(-1, [&]() -> BOOL {
    if (message == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return -1;
    }
    KernelUniqueLock lk(KernelLock());
    auto q = CurrentQueueLocked();
    Filter f;
    if (!MakeFilterLocked(window, filterMin, filterMax, &f)) return -1;
    for (;;) {
      if (q->dead) q = CurrentQueueLocked();  // the host was reset meanwhile
      auto now = Clock::now();
      q->lastPump = now;
      q->changeBits = 0;
      if (!q->sent.empty()) {
        RunAllSent(lk, *q);
        continue;
      }
      if (f.hwnd != nullptr && !FindWindowLocked(f.hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
      }
      Got got = TakeLocked(*q, f, true, message, now);
      if (got == Got::Quit) return FALSE;
      if (got == Got::Message) return TRUE;
      WaitOnQueueLocked(lk, *q, NextTimerLocked(*q, &f));
    }
  });
}

extern "C" VSLHOST_API BOOL PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax,
                                         UINT removeFlags) {
  return Guarded<BOOL>(FALSE, [&] {
    if (message == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    KernelUniqueLock lk(KernelLock());
    auto q = CurrentQueueLocked();
    Filter f;
    if (!MakeFilterLocked(window, filterMin, filterMax, &f)) return FALSE;
    RunAllSent(lk, *q);
    if (q->dead) q = CurrentQueueLocked();
    auto now = Clock::now();
    q->lastPump = now;
    q->changeBits = 0;
    return TakeLocked(*q, f, (removeFlags & PM_REMOVE) != 0, message, now) != Got::None ? TRUE : FALSE;
  });
}

extern "C" VSLHOST_API BOOL WaitMessage(void) {
  return Guarded<BOOL>(FALSE, [] {
    KernelUniqueLock lk(KernelLock());
    auto q = CurrentQueueLocked();
    for (;;) {
      RunAllSent(lk, *q);
      if (q->dead) q = CurrentQueueLocked();
      auto now = Clock::now();
      q->lastPump = now;
      DWORD present = q->PresentLocked(now);
      if ((q->changeBits & present) != 0 || (present & QS_TIMER) != 0) return TRUE;
      WaitOnQueueLocked(lk, *q, NextTimerLocked(*q, nullptr));
    }
  });
}

extern "C" VSLHOST_API LRESULT DispatchMessageW(const MSG *message) {
  return Guarded<LRESULT>(0, [&]() -> LRESULT {
    if (message == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    KernelUniqueLock lk(KernelLock());
    if (message->message == WM_TIMER && message->lParam != 0) {
      // The procedure in lParam is called only if it is the one a live timer
      // of this thread was set with: a forged WM_TIMER must not make the
      // dispatcher jump to an address of the poster's choosing.
      auto q = CurrentQueueLocked();
      for (const Timer &t : q->timers) {
        if (t.hwnd == message->hwnd && t.id == message->wParam && t.proc != nullptr &&
            reinterpret_cast<LPARAM>(t.proc) == message->lParam) {
          TIMERPROC proc = t.proc;
          lk.unlock();
          proc(message->hwnd, WM_TIMER, message->wParam, GetTickCount());
          return 0;
        }
      }
    }
    if (message->hwnd == nullptr) return 0;
    auto w = FindWindowLocked(message->hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (w->tid != CurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    WNDPROC proc = w->proc;
    lk.unlock();
    return CallProc(proc, message->hwnd, message->message, message->wParam, message->lParam);
  });
}

extern "C" VSLHOST_API void PostQuitMessage(int exitCode) {
  try {
    KernelGuard lk(KernelLock());
    auto q = CurrentQueueLocked();
    q->quit = true;
    q->quitCode = exitCode;
    q->ArrivedLocked(QS_POSTMESSAGE);
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
}

extern "C" VSLHOST_API DWORD GetQueueStatus(UINT flags) {
  return Guarded<DWORD>(0, [&]() -> DWORD {
    KernelGuard lk(KernelLock());
    auto q = CurrentQueueLocked();
    DWORD present = q->PresentLocked(Clock::now()) & flags;
    DWORD fresh = q->changeBits & present;
    q->changeBits &= ~flags;
    return (present << 16) | fresh;
  });
}

extern "C" VSLHOST_API DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE *handles, DWORD milliseconds,
                                                         DWORD wakeMask, DWORD flags) {
  return Guarded<DWORD>(WAIT_FAILED, [&]() -> DWORD {
    if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count > 0 && handles == nullptr) ||
        (flags & ~(MWMO_WAITALL | MWMO_ALERTABLE | MWMO_INPUTAVAILABLE)) != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    std::shared_ptr<Object> objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
      objects[i] = LookupHandle(handles[i]);
      if (!objects[i]) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
      }
    }
    const bool waitAll = (flags & MWMO_WAITALL) != 0;
    const bool forever = milliseconds == INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
    std::shared_ptr<Queue> q = CurrentQueue();
    struct ClearMask {
      std::shared_ptr<Queue> &queue;
      ~ClearMask() {
        KernelGuard lk(KernelLock());
        queue->waitMask = 0;
        queue->waitInputAvailable = false;
      }
    } clearMask{q};
    for (;;) {
      DWORD slice = milliseconds;
      {
        KernelUniqueLock lk(KernelLock());
        RunAllSent(lk, *q);
        if (q->dead) q = CurrentQueueLocked();
        auto now = Clock::now();
        q->lastPump = now;
        q->waitMask = wakeMask;
        q->waitInputAvailable = (flags & MWMO_INPUTAVAILABLE) != 0;
        if (!forever) {
          auto left = std::chrono::ceil<std::chrono::milliseconds>(std::max(deadline - now, Clock::duration::zero()));
          slice = static_cast<DWORD>(left.count());
        }
        // A timer coming due is input too: wake for it without polling.
        if ((wakeMask & QS_TIMER) != 0) {
          if (auto next = NextTimerLocked(*q, nullptr)) {
            auto untilTimer =
                std::chrono::ceil<std::chrono::milliseconds>(std::max(*next - now, Clock::duration::zero()));
            if (forever || static_cast<DWORD>(untilTimer.count()) < slice)
              slice = static_cast<DWORD>(std::min<long long>(untilTimer.count(), INFINITE - 1));
          }
        }
        ++q->blockedInGet;
      }
      objects[count] = q;
      DWORD r = WaitObjects(objects, count + 1, waitAll, slice);
      objects[count].reset();
      KernelUniqueLock lk(KernelLock());
      --q->blockedInGet;
      if (r == WAIT_TIMEOUT) {
        if (!forever && Clock::now() >= deadline) return WAIT_TIMEOUT;
        continue;  // a timer came due, or will on the next look
      }
      const bool queueWoke = waitAll ? r == WAIT_OBJECT_0 : r == WAIT_OBJECT_0 + count;
      if (!queueWoke) return r;
      bool hadSent = !q->sent.empty();
      RunAllSent(lk, *q);
      if (waitAll) return WAIT_OBJECT_0;
      if (hadSent && (wakeMask & QS_SENDMESSAGE) != 0) return WAIT_OBJECT_0 + count;
      DWORD present = q->PresentLocked(Clock::now());
      DWORD ready = q->waitInputAvailable ? present : ((q->changeBits & present) | (present & QS_TIMER));
      if ((ready & wakeMask) != 0) return WAIT_OBJECT_0 + count;
      if (!forever && Clock::now() >= deadline) return WAIT_TIMEOUT;
    }
  });
}

extern "C" VSLHOST_API DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll,
                                                       DWORD milliseconds, DWORD wakeMask) {
  return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}

extern "C" VSLHOST_API UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC timerProc) {
  return Guarded<UINT_PTR>(0, [&]() -> UINT_PTR {
    elapse = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    KernelGuard lk(KernelLock());
    auto q = CurrentQueueLocked();
    if (window != nullptr) {
      auto w = FindWindowLocked(window);
      if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
      }
      // A window's timers run on its own thread's queue.
      if (w->tid != CurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
      }
    } else {
      bool replacing = id != 0 && std::any_of(q->timers.begin(), q->timers.end(),
                                               [&](const Timer &t) { return t.hwnd == nullptr && t.id == id; });
      if (!replacing) {
        // A fresh id that no thread timer of this queue holds.
        do {
          id = q->nextThreadTimerId++;
          if (q->nextThreadTimerId == 0) q->nextThreadTimerId = 1;
        } while (id == 0 || std::any_of(q->timers.begin(), q->timers.end(),
                                        [&](const Timer &t) { return t.hwnd == nullptr && t.id == id; }));
      }
    }
    auto due = Clock::now() + std::chrono::milliseconds(elapse);
    for (Timer &t : q->timers) {
      if (t.hwnd == window && t.id == id) {
        t.elapse = elapse;
        t.proc = timerProc;
        t.due = due;
        return id != 0 ? id : 1;
      }
    }
    q->timers.push_back(Timer{window, id, elapse, timerProc, due});
    return id != 0 ? id : 1;
  });
}

extern "C" VSLHOST_API BOOL KillTimer(HWND window, UINT_PTR id) {
  return Guarded<BOOL>(FALSE, [&] {
    KernelGuard lk(KernelLock());
    std::shared_ptr<Queue> q;
    if (window != nullptr) {
      auto w = FindWindowLocked(window);
      if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE);
      if (w->tid != CurrentThreadId()) return Fail(ERROR_ACCESS_DENIED);
      q = w->queue;
    } else {
      q = CurrentQueueLocked();
    }
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](const Timer &t) { return t.hwnd == window && t.id == id; });
    if (it == q->timers.end()) return Fail(ERROR_INVALID_PARAMETER);
    q->timers.erase(it);
    return TRUE;
  });
}
