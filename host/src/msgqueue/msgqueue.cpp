// Point-to-point message queues.
//
// A queue is shared by its ends; each end (read or write) is one handle in the
// kernel's handle table, so ends are waitable like any other kernel object: a
// read end is signalled while its queue holds a message, a write end while the
// queue has room. All queue state is guarded by KernelLock(), the lock the wait
// core uses, which is what lets a state change here wake a thread blocked in
// WaitForMultipleObjects and lets ReadMsgQueue/WriteMsgQueue block on the same
// Waiter machinery (closing an end then releases them without any polling).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "kernel/object.h"
#include "vslhost/kernel.h"
#include "vslhost/msgqueue.h"

namespace vslhost {
namespace {

// Longest name, terminator included, the platform accepts.
constexpr size_t kMaxNameChars = 260;
constexpr DWORD kCreateFlags = MSGQUEUE_NOPRECOMMIT | MSGQUEUE_ALLOW_BROKEN;
// Buffers of this size or smaller are kept for reuse after a read, so a busy
// queue does not allocate per message.
constexpr size_t kReusableBuffer = 4096;
constexpr size_t kSpareBuffers = 16;

class QueueEnd;

struct Message {
  std::vector<unsigned char> data;
  bool alert = false;
};

// The queue itself. Not a handle: it lives as long as one of its ends does.
struct Queue {
  DWORD flags = 0;
  DWORD maxMessages = 0;  // 0 = no limit
  DWORD maxMessageBytes = 0;
  std::u16string key;  // folded name; empty for an unnamed queue
  bool named = false;

  std::deque<Message> messages;
  std::vector<std::vector<unsigned char>> spare;
  DWORD maxSeen = 0;
  bool alertQueued = false;

  // Open ends. An end leaves this list when its handle closes, so every
  // pointer here is alive.
  std::vector<QueueEnd *> ends;
  DWORD readers = 0;
  DWORD writers = 0;

  bool allowBroken() const { return (flags & MSGQUEUE_ALLOW_BROKEN) != 0; }
  bool hasRoom() const { return maxMessages == 0 || messages.size() < maxMessages; }
  void NotifyEndsLocked(bool readEnds);
};

std::unordered_map<std::u16string, std::weak_ptr<Queue>> &Names() {
  static auto *n = new std::unordered_map<std::u16string, std::weak_ptr<Queue>>;
  return *n;
}

class QueueEnd final : public Object {
 public:
  QueueEnd(std::shared_ptr<Queue> queue, bool read) : Object(ObjectType::MsgQueue), queue_(std::move(queue)), read_(read) {}

  bool Waitable() const override { return true; }
  bool SignaledLocked(DWORD) const override {
    if (closed_) return false;
    return read_ ? !queue_->messages.empty() : queue_->hasRoom();
  }
  bool ClosedLocked() const override { return closed_; }

  // Attaches this end to its queue; the caller holds KernelLock().
  void AttachLocked() {
    queue_->ends.push_back(this);
    if (read_)
      ++queue_->readers;
    else
      ++queue_->writers;
  }

  void HandleClosedLocked() override {
    if (closed_) return;
    closed_ = true;
    Queue &q = *queue_;
    q.ends.erase(std::remove(q.ends.begin(), q.ends.end(), this), q.ends.end());
    if (read_)
      --q.readers;
    else
      --q.writers;
    // Anyone blocked on this end (a wait, a read or a write) fails now.
    NotifyWaitersLocked();
    // Blocked operations on the other ends re-check whether the queue broke.
    q.NotifyEndsLocked(!read_);
    if (q.ends.empty()) {
      if (q.named) {
        auto &names = Names();
        auto it = names.find(q.key);
        if (it != names.end()) {
          auto live = it->second.lock();
          if (!live || live.get() == &q) names.erase(it);
        }
      }
      q.messages.clear();
      q.spare.clear();
      q.alertQueued = false;
    }
  }

  Queue &queue() { return *queue_; }
  std::shared_ptr<Queue> queuePtr() const { return queue_; }
  bool read() const { return read_; }
  bool closed() const { return closed_; }

 private:
  std::shared_ptr<Queue> queue_;
  const bool read_;
  bool closed_ = false;
};

void Queue::NotifyEndsLocked(bool readEnds) {
  for (QueueEnd *e : ends)
    if (e->read() == readEnds) e->NotifyWaitersLocked();
}

bool ValidOptions(const MSGQUEUEOPTIONS *options) { return options != nullptr && options->dwSize == sizeof(MSGQUEUEOPTIONS); }

// Gives an attached end its handle. If that fails the end is detached again,
// so the queue's counts never include an end nobody can close.
HANDLE PublishEnd(const std::shared_ptr<QueueEnd> &end) {
  try {
    return InsertHandle(end);
  } catch (...) {
    KernelGuard lk(KernelLock());
    end->HandleClosedLocked();
    throw;
  }
}

std::shared_ptr<QueueEnd> LookupEnd(HANDLE handle) { return LookupHandleAs<QueueEnd>(handle, ObjectType::MsgQueue); }

// Blocks on `end` until `ready()` is true, the end closes, or the time-out
// passes. Returns false on time-out or close (check end.closed()).
template <class Ready>
bool BlockUntil(KernelUniqueLock &lk, QueueEnd &end, DWORD timeout, Ready ready) {
  using Clock = std::chrono::steady_clock;
  if (end.closed()) return false;
  if (ready()) return true;
  if (timeout == 0) return false;
  const bool forever = timeout == INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeout);
  WaiterRef waiter;
  end.AddWaiterLocked(waiter.get());
  bool ok = false;
  for (;;) {
    if (end.closed()) break;
    if (ready()) {
      ok = true;
      break;
    }
    if (!waiter->Sleep(lk, forever ? nullptr : &deadline)) {
      ok = !end.closed() && ready();
      break;
    }
  }
  end.RemoveWaiterLocked(waiter.get());
  return ok;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

namespace msgqueue {
void Reset() {
  KernelGuard lk(KernelLock());
  Names().clear();
}
}  // namespace msgqueue

}  // namespace vslhost

using namespace vslhost;

extern "C" VSLHOST_API HANDLE CreateMsgQueue(LPCWSTR name, LPMSGQUEUEOPTIONS options) {
  try {
    if (!ValidOptions(options) || options->cbMaxMessage == 0 || (options->dwFlags & ~kCreateFlags) != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    const bool read = options->bReadAccess != FALSE;
    std::u16string key;
    if (name != nullptr) {
      size_t len = 0;
      while (len < kMaxNameChars && name[len] != 0) ++len;
      if (len >= kMaxNameChars) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      key = FoldName(std::u16string_view(name, len));
    }

    std::shared_ptr<QueueEnd> end;
    bool existed = false;
    {
      KernelGuard lk(KernelLock());
      std::shared_ptr<Queue> queue;
      if (name != nullptr) {
        auto &names = Names();
        auto it = names.find(key);
        if (it != names.end()) queue = it->second.lock();
        existed = queue != nullptr;
      }
      if (!queue) {
        // An existing queue keeps the properties it was created with; only a
        // new one takes them from the options.
        queue = std::make_shared<Queue>();
        queue->flags = options->dwFlags;
        queue->maxMessages = options->dwMaxMessages;
        queue->maxMessageBytes = options->cbMaxMessage;
        if (name != nullptr) {
          queue->named = true;
          queue->key = key;
          Names()[key] = queue;
        }
      }
      // Attached under the look-up's lock, so a concurrent close of the last
      // other end cannot drop the name in between.
      end = std::make_shared<QueueEnd>(std::move(queue), read);
      end->AttachLocked();
    }
    HANDLE h = PublishEnd(end);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_OUTOFMEMORY);
  } catch (...) {
    SetLastError(ERROR_GEN_FAILURE);
  }
  return nullptr;
}

extern "C" VSLHOST_API HANDLE OpenMsgQueue(HANDLE sourceProcess, HANDLE queue, LPMSGQUEUEOPTIONS options) {
  try {
    // Only the size and the access are read from the options: the queue's
    // properties are the creator's.
    if (!ValidOptions(options)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // One process: the only source process there is, is this one.
    if (sourceProcess != GetCurrentProcess()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    auto source = LookupEnd(queue);
    if (!source) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    std::shared_ptr<QueueEnd> end;
    {
      KernelGuard lk(KernelLock());
      if (source->closed()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      end = std::make_shared<QueueEnd>(source->queuePtr(), options->bReadAccess != FALSE);
      end->AttachLocked();
    }
    HANDLE h = PublishEnd(end);
    SetLastError(ERROR_SUCCESS);
    return h;
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_OUTOFMEMORY);
  } catch (...) {
    SetLastError(ERROR_GEN_FAILURE);
  }
  return nullptr;
}

extern "C" VSLHOST_API BOOL WriteMsgQueue(HANDLE queue, LPVOID buffer, DWORD dataSize, DWORD timeout, DWORD flags) {
  try {
    auto end = LookupEnd(queue);
    if (!end) return Fail(ERROR_INVALID_HANDLE);
    if (end->read()) return Fail(ERROR_ACCESS_DENIED);
    if (buffer == nullptr || dataSize == 0 || (flags & ~MSGQUEUE_MSGALERT) != 0) return Fail(ERROR_INVALID_PARAMETER);

    KernelUniqueLock lk(KernelLock());
    Queue &q = end->queue();
    if (end->closed()) return Fail(ERROR_INVALID_HANDLE);  // closed since the look-up
    if (dataSize > q.maxMessageBytes) return Fail(ERROR_INSUFFICIENT_BUFFER);
    auto broken = [&] { return q.readers == 0 && !q.allowBroken(); };
    if (broken()) return Fail(ERROR_PIPE_NOT_CONNECTED);
    if (!BlockUntil(lk, *end, timeout, [&] { return broken() || q.hasRoom(); })) {
      return Fail(end->closed() ? ERROR_INVALID_HANDLE : ERROR_TIMEOUT);
    }
    // The last reader left while this writer waited for room.
    if (broken()) return Fail(ERROR_PIPE_NOT_CONNECTED);

    Message m;
    if (!q.spare.empty()) {
      m.data = std::move(q.spare.back());
      q.spare.pop_back();
    }
    m.data.assign(static_cast<const unsigned char *>(buffer), static_cast<const unsigned char *>(buffer) + dataSize);
    // An alert jumps the queue; there is only ever one outstanding, and a
    // second one is queued as an ordinary message.
    if ((flags & MSGQUEUE_MSGALERT) != 0 && !q.alertQueued) {
      m.alert = true;
      q.alertQueued = true;
      q.messages.push_front(std::move(m));
    } else {
      q.messages.push_back(std::move(m));
    }
    q.maxSeen = std::max(q.maxSeen, static_cast<DWORD>(q.messages.size()));
    q.NotifyEndsLocked(true);
    return TRUE;
  } catch (const std::bad_alloc &) {
    return Fail(ERROR_OUTOFMEMORY);
  } catch (...) {
    return Fail(ERROR_GEN_FAILURE);
  }
}

extern "C" VSLHOST_API BOOL ReadMsgQueue(HANDLE queue, LPVOID buffer, DWORD bufferSize, LPDWORD bytesRead, DWORD timeout,
                                         DWORD *flags) {
  try {
    auto end = LookupEnd(queue);
    if (!end) return Fail(ERROR_INVALID_HANDLE);
    if (!end->read()) return Fail(ERROR_ACCESS_DENIED);
    if (buffer == nullptr || bufferSize == 0 || bytesRead == nullptr) return Fail(ERROR_INVALID_PARAMETER);

    KernelUniqueLock lk(KernelLock());
    Queue &q = end->queue();
    // Messages already queued are still delivered after the last writer left;
    // only an empty queue without writers is broken.
    auto broken = [&] { return q.writers == 0 && !q.allowBroken(); };
    if (!BlockUntil(lk, *end, timeout, [&] { return !q.messages.empty() || broken(); })) {
      return Fail(end->closed() ? ERROR_INVALID_HANDLE : ERROR_TIMEOUT);
    }
    if (q.messages.empty()) return Fail(ERROR_PIPE_NOT_CONNECTED);

    Message m = std::move(q.messages.front());
    q.messages.pop_front();
    if (m.alert) q.alertQueued = false;
    // A short buffer still consumes the message: the caller gets what fits and
    // ERROR_INSUFFICIENT_BUFFER. Keeping it instead would make a reader with a
    // small buffer spin on the same message forever.
    const DWORD size = static_cast<DWORD>(m.data.size());
    const DWORD copied = std::min(size, bufferSize);
    std::memcpy(buffer, m.data.data(), copied);
    *bytesRead = copied;
    if (flags != nullptr) *flags = m.alert ? MSGQUEUE_MSGALERT : 0;
    if (m.data.capacity() <= kReusableBuffer && q.spare.size() < kSpareBuffers) {
      m.data.clear();
      q.spare.push_back(std::move(m.data));
    }
    q.NotifyEndsLocked(false);
    if (copied < size) return Fail(ERROR_INSUFFICIENT_BUFFER);
    return TRUE;
  } catch (const std::bad_alloc &) {
    return Fail(ERROR_OUTOFMEMORY);
  } catch (...) {
    return Fail(ERROR_GEN_FAILURE);
  }
}

extern "C" VSLHOST_API BOOL GetMsgQueueInfo(HANDLE queue, LPMSGQUEUEINFO info) {
  try {
    auto end = LookupEnd(queue);
    if (!end) return Fail(ERROR_INVALID_HANDLE);
    // A larger record is accepted (a newer caller); only the known part is written.
    if (info == nullptr || info->dwSize < sizeof(MSGQUEUEINFO)) return Fail(ERROR_INVALID_PARAMETER);
    KernelGuard lk(KernelLock());
    const Queue &q = end->queue();
    info->dwFlags = q.flags;
    info->dwMaxMessages = q.maxMessages;
    info->cbMaxMessage = q.maxMessageBytes;
    info->dwCurrentMessages = static_cast<DWORD>(q.messages.size());
    info->dwMaxQueueMessages = q.maxSeen;
    info->wNumReaders = static_cast<WORD>(std::min<DWORD>(q.readers, 0xFFFF));
    info->wNumWriters = static_cast<WORD>(std::min<DWORD>(q.writers, 0xFFFF));
    return TRUE;
  } catch (...) {
    return Fail(ERROR_GEN_FAILURE);
  }
}

extern "C" VSLHOST_API BOOL CloseMsgQueue(HANDLE queue) {
  try {
    // Only queue ends: closing some other object through this call would be a
    // caller's bug worth reporting.
    if (!LookupEnd(queue)) return Fail(ERROR_INVALID_HANDLE);
    if (!RemoveHandle(queue)) return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
  } catch (...) {
    return Fail(ERROR_GEN_FAILURE);
  }
}
