// State the windows module's sources share: classes, windows, per-thread
// message queues, the sent messages in flight between threads, keyboard
// hooks, key state and focus.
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
struct HookChain;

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
  // A call of a low-level keyboard hook instead of a window procedure: the
  // hook reads the receiver's own copy of the key, like WM_COPYDATA's.
  HOOKPROC hookProc = nullptr;
  int hookCode = 0;
  std::shared_ptr<HookChain> chain;
  KBDLLHOOKSTRUCT hookData{};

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
  size_t keyMessages = 0;      // WM_KEY*/WM_SYSKEY* among `posted` (QS_KEY)
  HWND focus = nullptr;
  // The keys as of the key messages this thread took (GetKeyState):
  // 0x80 down, 0x01 toggled.
  BYTE keys[256] = {};
};

// A low-level keyboard hook: in the handle table (not a kernel object; only
// UnhookWindowsHookEx or the end of its thread removes it).
class Hook final : public Object {
 public:
  Hook() : Object(ObjectType::Hook) {}
  HHOOK handle = nullptr;
  HOOKPROC proc = nullptr;
  DWORD tid = 0;
  std::shared_ptr<Queue> queue;
  bool removed = false;
};

// One key's way through the hooks: the hooks as they were when the key came,
// newest first, and how far along the key is. Each hook is claimed once,
// by whoever calls it: the thread handling the key, or a hook's
// CallNextHookEx. A hook's non-zero answer stops the chain.
struct HookChain {
  std::vector<std::shared_ptr<Hook>> hooks;
  size_t next = 0;
  bool stopped = false;
  WPARAM message = 0;
  KBDLLHOOKSTRUCT key{};
};

// A key on its way in (keybd_event, SendInput or the keyboard driver).
struct KeyInput {
  BYTE vk = 0;
  BYTE scan = 0;
  DWORD flags = 0;  // KEYEVENTF_*
  ULONG_PTR extra = 0;
  bool injected = false;
  DWORD time = 0;
};

constexpr DWORD kDefaultHookTimeout = 1000;
// Keys waiting behind the one being handled; more are dropped, as a full
// hardware buffer drops them.
constexpr size_t kMaxPendingKeys = 1024;

struct InputState {
  BYTE down[256] = {};     // the asynchronous state: down now
  BYTE pressed[256] = {};  // went down since the last GetAsyncKeyState of the key
  std::deque<KeyInput> pending;
  bool running = false;  // a thread is handling keys; others queue behind it
  uint64_t epoch = 0;    // bumped by a reset, which ends a running handler
  bool hardwareEnabled = true;
  DWORD hookTimeout = kDefaultHookTimeout;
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
  std::vector<std::shared_ptr<Hook>> hooks;  // newest first
  HWND foreground = nullptr;
  InputState input;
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
// The "Listbox" system class's procedure (listbox.cpp).
LRESULT ListBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Calls a window procedure; a null procedure answers 0.
LRESULT CallProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Finishes a sent message and wakes its sender. Locked.
void CompleteLocked(SentMessage &m, LRESULT result, bool released);
// Drops what a queue holds for one window (posted messages, pending sent
// messages, which are released with 0, and its timers). Locked.
void ForgetWindowLocked(Queue &q, HWND h);
// The thread is gone: release every sender waiting on it, drop its queue and
// its hooks. By value: the caller's reference is often the table entry this
// erases. Returns the hooks' handles, for the caller to remove once unlocked.
[[nodiscard]] std::vector<HANDLE> RetireQueueLocked(std::shared_ptr<Queue> q);

// Sends within the process: a direct call on the window's own thread, a sent
// message otherwise. Returns false with *error set when the message did not
// run (bad window, time-out, window or thread gone while waiting).
bool SendTo(HWND h, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, DWORD timeout, LRESULT *result,
            DWORD *error);
// Queues m (sender set to `own`) on target and waits for it as SendTo does,
// handling messages sent to this thread meanwhile. Called with lk held.
bool AwaitSentLocked(KernelUniqueLock &lk, const std::shared_ptr<Queue> &own, const std::shared_ptr<Queue> &target,
                     const std::shared_ptr<SentMessage> &m, UINT flags, DWORD timeout, LRESULT *result, DWORD *error);

inline bool IsKeyMessage(UINT message) {
  return message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYDOWN || message == WM_SYSKEYUP;
}
// Posts a key message as input (QS_KEY). Locked.
BOOL PostKeyLocked(Queue &q, HWND h, UINT message, WPARAM wParam, LPARAM lParam);
// The thread took a key message from its queue: its GetKeyState follows. Locked.
void NoteKeyTakenLocked(Queue &q, const MSG &m);
// Runs a hook call on its own thread, lock released (hooks.cpp).
LRESULT RunHook(SentMessage &m);
// Removes the hooks installed by q's thread; returns their handles. Locked.
std::vector<HANDLE> ForgetHooksLocked(const Queue &q);
// Calls the hooks for one key; true when one swallowed it. Lock released.
bool RunHookChain(const std::shared_ptr<HookChain> &chain);
// What a reset drops of the keyboard: hooks, key state, focus, pending keys.
// Returns the hooks' handles. Locked.
std::vector<HANDLE> ResetInputLocked();

inline BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace vslhost::windows
