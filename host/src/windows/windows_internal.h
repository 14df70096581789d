// State the windows module's sources share: classes, windows, per-thread
// message queues and the sent messages in flight between threads.
//
// Everything here is guarded by KernelLock(), so that a queue is waitable with
// the kernel's own machinery (MsgWaitForMultipleObjects puts the queue into the
// same wait as the caller's handles) and a message arriving wakes exactly the
// threads waiting on that queue. Window procedures and timer procedures are
// always called with the lock released.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "kernel/object.h"
#include "vslhost/kernel.h"
#include "vslhost/windows.h"

namespace vslhost::windows {

using Clock = std::chrono::steady_clock;

// More posted messages than this in one queue fail with ERROR_NOT_ENOUGH_QUOTA,
// the platform's limit: a thread that stopped reading must not eat the heap.
constexpr size_t kMaxPostedMessages = 10000;

struct WindowClass {
  ATOM atom = 0;
  std::u16string name;
  std::u16string menuName;
  WNDCLASSW info{};  // lpszClassName and lpszMenuName are not kept here
  bool menuIsAtom = false;
  bool system = false;  // built in; applications cannot unregister it
  int windows = 0;      // live windows of the class
};

class Queue;

// A message sent to a window of another thread. The sender waits on its own
// queue until `done`; a notification (SendNotifyMessageW) has no sender.
struct SentMessage {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::shared_ptr<Queue> sender;
  bool started = false;  // taken by the receiving thread
  bool done = false;
  bool released = false;  // finished without running: window or thread gone
  LRESULT result = 0;
  // WM_COPYDATA travels as the receiver's own copy, as between processes: it
  // stays valid for the whole call even if a timed-out sender has returned.
  // A small payload (a bar code) is kept in the record itself, whose storage
  // is recycled (NewSentMessage), so it costs no allocation.
  static constexpr size_t kInlineCopyBytes = 512;
  COPYDATASTRUCT copy{};
  std::vector<unsigned char> copyBytes;  // larger payloads
  unsigned char inlineCopy[kInlineCopyBytes];

  // Leaves inlineCopy uninitialised: only what a payload fills is read.
  SentMessage() {}
};

// A fresh record, in storage recycled from finished ones when there is some.
std::shared_ptr<SentMessage> NewSentMessage();

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT elapse = 0;
  TIMERPROC proc = nullptr;
  Clock::time_point due;
};

class Queue final : public Object {
 public:
  explicit Queue(DWORD threadId) : Object(ObjectType::Other), tid(threadId), lastPump(Clock::now()) {}

  // Waited on only by its own thread, inside MsgWaitForMultipleObjects, which
  // sets waitMask and waitInputAvailable for the wait's duration.
  bool Waitable() const override { return true; }
  bool SignaledLocked(DWORD tid) const override;

  // QS_* bits of what the queue holds now.
  DWORD PresentLocked(Clock::time_point now) const;
  // Wakes whoever waits on the queue and records what arrived as new input.
  void ArrivedLocked(DWORD bits) {
    changeBits |= bits;
    NotifyWaitersLocked();
  }

  const DWORD tid;
  bool dead = false;  // its thread ended or the host was reset
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quitCode = 0;
  DWORD changeBits = 0;  // input arrived since the last look at the queue
  DWORD waitMask = 0;
  bool waitInputAvailable = false;
  std::vector<Timer> timers;
  UINT_PTR nextThreadTimerId = 1;
  Clock::time_point lastPump;  // last time the thread looked at its queue
  int blockedInGet = 0;        // inside GetMessageW/WaitMessage/MsgWait: not hung
};

class Window final : public Object {
 public:
  Window() : Object(ObjectType::Window) {}

  HWND hwnd = nullptr;
  std::shared_ptr<WindowClass> cls;
  DWORD tid = 0;
  std::shared_ptr<Queue> queue;
  WNDPROC proc = nullptr;
  LONG_PTR userData = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR id = 0;
  HINSTANCE instance = nullptr;
  HWND parent = nullptr;  // the parent of a child, the owner of a top-level window
  bool messageOnly = false;
  std::u16string text;
  std::vector<unsigned char> extra;
  int x = 0, y = 0, cx = 0, cy = 0;
  bool destroying = false;
  uint64_t sequence = 0;  // creation order

  bool IsChild() const { return (style & WS_CHILD) != 0 && parent != nullptr; }
  bool IsTopLevel() const { return !IsChild() && !messageOnly; }
};

struct State {
  std::unordered_map<std::u16string, std::shared_ptr<WindowClass>> classes;  // by folded name
  ATOM nextClassAtom = 0xC000;
  std::unordered_map<uint32_t, std::shared_ptr<Window>> windows;  // by handle value
  uint64_t nextSequence = 1;
  std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;  // by thread id
  std::unordered_map<std::u16string, UINT> messages;         // by folded name
  UINT nextMessage = 0xC000;
  bool systemClassesRegistered = false;
};

// Guarded by KernelLock().
State &S();

inline uint32_t HandleValue(HWND h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

std::shared_ptr<Window> FindWindowLocked(HWND h);
// The calling thread's queue, made on first use.
std::shared_ptr<Queue> CurrentQueue();
std::shared_ptr<Queue> CurrentQueueLocked();
// Windows in creation order (for broadcast and FindWindowW).
std::vector<std::shared_ptr<Window>> WindowsInOrderLocked();
void RegisterSystemClassesLocked();

// Calls a window procedure; a null procedure answers 0.
LRESULT CallProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Finishes a sent message and wakes its sender. Locked.
void CompleteLocked(SentMessage &m, LRESULT result, bool released);
// Drops what a queue holds for one window (posted messages, pending sent
// messages, which are released with 0, and its timers). Locked.
void ForgetWindowLocked(Queue &q, HWND h);
// The thread is gone: release every sender waiting on it and drop its queue.
// By value: the caller's reference is often the table entry this erases.
void RetireQueueLocked(std::shared_ptr<Queue> q);

// Sends within the process: a direct call on the window's own thread, a sent
// message otherwise. Returns false with *error set when the message did not
// run (bad window, time-out, window or thread gone while waiting).
bool SendTo(HWND h, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, DWORD timeout, LRESULT *result,
            DWORD *error);

inline BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace vslhost::windows
