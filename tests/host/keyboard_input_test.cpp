// Keyboard input: low-level hooks on their own threads, key state, the
// messages a key makes and where they go, characters, focus and foreground,
// and the hardware keyboard's switch and status.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "support/window_thread.h"
#include "vslhost/platform.h"

namespace {

using namespace std::chrono_literals;

// Sends keys through keybd_event, SendInput and VslHostKeyboardInput and follows them through the
// hooks, the key state and the window messages. HookProc passes its calls to g_hooks, which
// records them and runs what the test set, while KeyWindowProc copies keyboard and focus messages
// into g_received as Seen records. Both globals are guarded by a mutex, because hooks and windows
// can run on other threads, and are emptied before a test. Tests read hook calls as soon as
// keybd_event returns, but messages for a window on another thread must be waited for first.
struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  SHORT keyState;  // GetKeyState(wParam) inside the procedure
};

// What the keyboard windows received, waitable from the test thread.
class Received {
 public:
  void Add(const Seen &s) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      seen_.push_back(s);
    }
    // Notified after the lock is released, so the woken test does not run straight into a held
    // mutex.
    cv_.notify_all();
  }
  // Waits until `n` messages have come; false after two seconds.
  bool WaitForCount(size_t n) {
    std::unique_lock<std::mutex> lk(mu_);
    // Counts from the last Clear, not from this call, and accepts more than n. A test that needs
    // an exact list compares it afterwards.
    return cv_.wait_for(lk, 2s, [&] { return seen_.size() >= n; });
  }
  // Waits for a message of the key; false after two seconds.
  bool WaitFor(UINT message, WPARAM key) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, 2s, [&] {
      // Looks through what has come since the last Clear, so a message that arrived before the
      // call counts too.
      for (const auto &s : seen_)
        if (s.message == message && s.wParam == key) return true;
      return false;
    });
  }
  // Returns a copy, so a test can walk through it without the lock while windows go on adding.
  std::vector<Seen> All() {
    std::lock_guard<std::mutex> lk(mu_);
    return seen_;
  }
  // Messages still on their way arrive after the clear, so a test that clears midway must first
  // know that the earlier ones have come.
  void Clear() {
    std::lock_guard<std::mutex> lk(mu_);
    seen_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
};

Received g_received;

// The range takes in key down and up, characters and their system variants, since these message
// numbers follow one another.
bool IsKeyboardMessage(UINT m) {
  return (m >= WM_KEYDOWN && m <= WM_SYSCHAR) || m == WM_SETFOCUS || m == WM_KILLFOCUS;
}

// The key state has to be read here, while the message is being handled, because it may have
// changed by the time the test looks. It means something for key messages only: a character
// message carries a character and a focus message a window handle, and the mask merely keeps those
// within 0 to 255.
LRESULT KeyWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (IsKeyboardMessage(m)) g_received.Add({h, m, w, l, GetKeyState(static_cast<int>(w & 0xFF))});
  return DefWindowProcW(h, m, w, l);
}

// Holds a copy of the key structure, since the pointer a hook receives belongs to that one call.
// asyncState is filled for WM_KEYDOWN and stays 0 for other messages, WM_SYSKEYDOWN included.
struct HookCall {
  int hook;
  DWORD tid;
  WPARAM message;
  KBDLLHOOKSTRUCT key;
  SHORT asyncState;
};

// Hook procedures 0..2 record their calls and do what the test set for them;
// by default they pass the key on.
class Hooks {
 public:
  using Behaviour = std::function<LRESULT(int code, WPARAM w, LPARAM l)>;
  // May be called while hooks are running: a call already under way keeps the behaviour it copied,
  // and the next one sees the new one.
  void Set(int hook, Behaviour b) {
    std::lock_guard<std::mutex> lk(mu_);
    behaviour_[hook] = std::move(b);
  }
  // Drops the behaviours along with the records, so a test that clears midway must set its
  // behaviours again.
  void Clear() {
    std::lock_guard<std::mutex> lk(mu_);
    for (auto &b : behaviour_) b = nullptr;
    calls_.clear();
  }
  std::vector<HookCall> Calls() {
    std::lock_guard<std::mutex> lk(mu_);
    return calls_;
  }
  std::vector<int> Order() {
    std::vector<int> out;
    // Goes through Calls, which takes the lock. Holding mu_ here as well would deadlock, as the
    // mutex is not recursive.
    for (const auto &c : Calls()) out.push_back(c.hook);
    return out;
  }
  LRESULT Call(int hook, int code, WPARAM w, LPARAM l) {
    const auto *key = reinterpret_cast<const KBDLLHOOKSTRUCT *>(l);
    // Asked on key-down only: the query takes the key's pressed bit.
    HookCall call{hook, GetCurrentThreadId(), w, *key,
                  w == WM_KEYDOWN ? GetAsyncKeyState(static_cast<int>(key->vkCode)) : SHORT{0}};
    // Copied under the lock but run outside it. A behaviour may call CallNextHookEx, which brings
    // an older hook on another thread into this same method; with the lock held, that hook would
    // block until the host gave up on it.
    Behaviour b;
    {
      std::lock_guard<std::mutex> lk(mu_);
      // Recorded before the behaviour runs, so a hook that hangs still shows in the list, and a
      // newer hook stands before the older one it calls.
      calls_.push_back(call);
      b = behaviour_[hook];
    }
    return b ? b(code, w, l) : CallNextHookEx(nullptr, code, w, l);
  }

 private:
  std::mutex mu_;
  Behaviour behaviour_[3];
  std::vector<HookCall> calls_;
};

Hooks g_hooks;

// A HOOKPROC has no room for user data, so the hook's number is part of the function: each N gives
// a distinct procedure.
template <int N>
LRESULT HookProc(int code, WPARAM w, LPARAM l) {
  return g_hooks.Call(N, code, w, l);
}
constexpr HOOKPROC kHook[] = {HookProc<0>, HookProc<1>, HookProc<2>};

// A host thread that installs one hook and then pumps messages (the hook's
// calls come in through them) or, when told not to, blocks without pumping,
// as a thread whose hook can no longer answer.
class HookThread {
 public:
  // Returns only after the thread has tried to install its hook. The order of construction is
  // therefore the order of installation, on which the newest-first checks depend.
  explicit HookThread(HOOKPROC proc, bool pump = true) : proc_(proc), pump_(pump) {
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, &HookThread::Main, this, 0, &tid_);
    WaitForSingleObject(ready_, INFINITE);
  }
  // The thread works with this object and its events until it returns, so it must have ended
  // before any handle is closed.
  ~HookThread() {
    End();
    CloseHandle(thread_);
    CloseHandle(ready_);
    CloseHandle(release_);
  }
  HookThread(const HookThread &) = delete;
  HookThread &operator=(const HookThread &) = delete;

  // Can be called by the test and again by the destructor. Both stop signals are sent because a
  // pumping thread reacts to WM_QUIT and the other kind to the event. A thread still inside a hook
  // behaviour sees neither, so the test must let that behaviour return first or this waits
  // forever.
  void End() {
    if (ended_) return;
    ended_ = true;
    SetEvent(release_);
    PostThreadMessageW(tid_, WM_QUIT, 0, 0);
    WaitForSingleObject(thread_, INFINITE);
  }
  // Keeps its value after End, which lets a test show that the handle no longer works.
  HHOOK hook() const { return hook_; }
  DWORD tid() const { return tid_; }

 private:
  static DWORD Main(LPVOID p) {
    auto *self = static_cast<HookThread *>(p);
    // Installed from this thread because the calls are to arrive here. The ready event is set even
    // if this fails, so the constructor cannot hang and hook() is then null.
    self->hook_ = SetWindowsHookExW(WH_KEYBOARD_LL, self->proc_, nullptr, 0);
    SetEvent(self->ready_);
    if (self->pump_) {
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    } else {
      WaitForSingleObject(self->release_, INFINITE);
    }
    // The hook is left installed: the thread's end takes it away.
    return 0;
  }

  HOOKPROC proc_;
  bool pump_;
  HANDLE ready_ = nullptr;
  HANDLE release_ = nullptr;
  HANDLE thread_ = nullptr;
  DWORD tid_ = 0;
  HHOOK hook_ = nullptr;
  // Touched by the thread that owns the object, not by Main, so it needs no lock.
  bool ended_ = false;
};

void Tap(BYTE vk, BYTE scan = 0) {
  keybd_event(vk, scan, 0, 0);
  keybd_event(vk, scan, KEYEVENTF_KEYUP, 0);
}

std::vector<UINT> MessagesOf(const std::vector<Seen> &seen) {
  std::vector<UINT> out;
  for (const auto &s : seen) out.push_back(s.message);
  return out;
}

class KeyboardInput : public vsltest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    g_received.Clear();
    g_hooks.Clear();
    // A hook that does not answer costs 100 ms unless the test sets another limit. The remapping
    // test measures against this value.
    VslHostSetHookTimeout(100);
  }
  void TearDown() override {
    HostTest::TearDown();
    // A behaviour may refer to locals of the test that has just ended, so none may stay in the
    // global.
    g_hooks.Clear();
  }
  // A window on a thread of its own.
  static vsltest::WindowOptions KeyWindow() { return vsltest::WindowOptions(u"KeyWindow", &KeyWindowProc); }
  // A window on the test's thread: with no hook on another thread, a key
  // from this thread is in its queue when keybd_event returns.
  static HWND OwnKeyWindow() {
    // Nothing pumps for this window. The test has to dispatch the messages itself before any key
    // shows up in g_received.
    WNDCLASSW wc{};
    wc.lpfnWndProc = KeyWindowProc;
    wc.lpszClassName = u"KeyWindow";
    RegisterClassW(&wc);  // a second window finds it registered
    return CreateWindowExW(0, u"KeyWindow", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }
};

// --- the way of a key --------------------------------------------------------

TEST_F(KeyboardInput, KeyReachesTheForegroundThreadsFocusWindowWithKeyUpCharacterAndState) {
  vsltest::WindowThread app(KeyWindow());
  ASSERT_NE(app.window(), nullptr);
  ASSERT_TRUE(SetForegroundWindow(app.window()));
  EXPECT_EQ(GetForegroundWindow(), app.window());

  keybd_event('A', 0x1E, 0, 7);
  keybd_event('A', 0x1E, KEYEVENTF_KEYUP, 7);
  // One tap makes three messages here: the letter also yields a character, which must come before
  // the key-up although both key events were sent at once.
  ASSERT_TRUE(g_received.WaitForCount(3));
  auto seen = g_received.All();
  ASSERT_EQ(MessagesOf(seen), (std::vector<UINT>{WM_KEYDOWN, WM_CHAR, WM_KEYUP}));
  EXPECT_EQ(seen[0].hwnd, app.window());
  EXPECT_EQ(seen[0].wParam, WPARAM{'A'});
  EXPECT_EQ(static_cast<uint32_t>(seen[0].lParam), 0x001E0001u) << "repeat 1, scan code, first press";
  EXPECT_NE(seen[0].keyState & 0x8000, 0) << "the thread sees the key down as it takes the message";
  EXPECT_EQ(seen[1].wParam, WPARAM{'a'});
  // The press gave 0x001E0001: scan code 0x1E in bits 16 to 23 and a repeat count of 1. Bit 30,
  // key was down, and bit 31, being released, add 0xC0000000.
  EXPECT_EQ(static_cast<uint32_t>(seen[2].lParam), 0xC01E0001u) << "previous state and transition bits";
  EXPECT_EQ(seen[2].keyState & 0x8000, 0);
}

TEST_F(KeyboardInput, KeysGoToTheFocusWindowOfTheForegroundThreadAndNowhereWithoutForeground) {
  Tap('B');  // no foreground window: lost, but the key state changed
  // The query takes the pressed bit but needs no window, so it shows that the key was processed
  // although no message was made.
  EXPECT_EQ(GetAsyncKeyState('B') & 1, 1);

  vsltest::WindowThread app(KeyWindow());
  vsltest::WindowThread other(KeyWindow());
  // Another window is brought to the front first, so the keys must follow the latest call and not
  // the first window that was ever in front.
  ASSERT_TRUE(SetForegroundWindow(other.window()));
  ASSERT_TRUE(SetForegroundWindow(app.window()));
  Tap('1');
  ASSERT_TRUE(g_received.WaitForCount(3));
  for (const auto &s : g_received.All()) EXPECT_EQ(s.hwnd, app.window());

  // Destroying the foreground window leaves none.
  app.Quit();
  // The window goes away on its own thread, so the foreground can be checked only after that
  // thread has been joined.
  ASSERT_TRUE(app.Join());
  EXPECT_EQ(GetForegroundWindow(), nullptr);
}

TEST_F(KeyboardInput, AltMakesSystemKeysUnlessControlIsDown) {
  vsltest::WindowThread app(KeyWindow());
  ASSERT_TRUE(SetForegroundWindow(app.window()));
  struct Case {
    const char *what;
    std::vector<std::pair<BYTE, bool>> keys;  // key, up
    std::vector<UINT> messages;               // key messages only
  };
  // In the first row Alt's own press and release count as system keys too. In the second, Control
  // is held from before Alt goes down until after it is released, so all six messages stay plain.
  const Case cases[] = {
      {"Alt then X",
       {{VK_LMENU, false}, {'X', false}, {'X', true}, {VK_LMENU, true}},
       {WM_SYSKEYDOWN, WM_SYSKEYDOWN, WM_SYSKEYUP, WM_SYSKEYUP}},
      {"Control and Alt",
       {{VK_CONTROL, false}, {VK_MENU, false}, {'X', false}, {'X', true}, {VK_MENU, true}, {VK_CONTROL, true}},
       {WM_KEYDOWN, WM_KEYDOWN, WM_KEYDOWN, WM_KEYUP, WM_KEYUP, WM_KEYUP}},
      {"plain", {{'X', false}, {'X', true}}, {WM_KEYDOWN, WM_KEYUP}},
  };
  for (const auto &c : cases) {
    // Nothing from the previous case can arrive late, because that case waited for the F12
    // release, its last key.
    g_received.Clear();
    for (auto [vk, up] : c.keys) keybd_event(vk, 0, up ? KEYEVENTF_KEYUP : 0, 0);
    // Everything before a last key has come once it has.
    Tap(static_cast<BYTE>(VK_F12));
    ASSERT_TRUE(g_received.WaitFor(WM_KEYUP, VK_F12)) << c.what;
    std::vector<UINT> keys;
    // Leaves out the characters and the closing F12, so what remains lines up one to one with the
    // keys of the case.
    for (const auto &s : g_received.All())
      if (s.message != WM_CHAR && s.message != WM_SYSCHAR && s.wParam != VK_F12) keys.push_back(s.message);
    EXPECT_EQ(keys, c.messages) << c.what;
    for (const auto &s : g_received.All()) {
      if (s.message == WM_SYSKEYDOWN || s.message == WM_SYSKEYUP) {
        EXPECT_NE(s.lParam & (1 << 29), 0) << c.what << ": context code";
      }
      if (s.message != WM_CHAR && s.message != WM_SYSCHAR) {
        // The first case sends VK_LMENU, and the window must receive it as plain VK_MENU.
        EXPECT_TRUE(s.wParam != VK_LMENU && s.wParam != VK_RMENU) << c.what << ": side-blind keys in messages";
      }
    }
  }
}

TEST_F(KeyboardInput, TranslateMessageMakesCharactersFromTheThreadsKeyState) {
  HWND w = OwnKeyWindow();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(SetForegroundWindow(w));
  // TranslateMessage puts the character into the same queue that the loop is emptying, so the
  // characters have been dispatched too when this returns.
  auto pump = [] {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  };
  struct Case {
    const char *what;
    std::vector<BYTE> held;  // pressed first, released after
    BYTE key;
    UINT message;  // WM_CHAR, WM_SYSCHAR, or 0 for no character
    WPARAM ch;
  };
  // The Control row expects 3 because C is the third letter. Alt leaves the letter in lower case
  // but changes the message to WM_SYSCHAR. The last two rows expect that no character comes at
  // all.
  const Case cases[] = {
      {"letter", {}, 'A', WM_CHAR, 'a'},
      {"shifted letter", {VK_SHIFT}, 'A', WM_CHAR, 'A'},
      {"left shift counts as shift", {VK_LSHIFT}, 'Q', WM_CHAR, 'Q'},
      {"shifted digit", {VK_SHIFT}, '1', WM_CHAR, '!'},
      {"control letter", {VK_CONTROL}, 'C', WM_CHAR, 3},
      {"keypad digit", {}, VK_NUMPAD5, WM_CHAR, '5'},
      {"enter", {}, VK_RETURN, WM_CHAR, '\r'},
      {"shifted punctuation", {VK_SHIFT}, 0xBF, WM_CHAR, '?'},
      {"alt letter", {VK_MENU}, 'F', WM_SYSCHAR, 'f'},
      {"function key", {}, VK_F1, 0, 0},
      {"control digit", {VK_CONTROL}, '2', 0, 0},
  };
  for (const auto &c : cases) {
    for (BYTE h : c.held) keybd_event(h, 0, 0, 0);
    pump();
    // Cleared once the held keys have been pumped, so what is left comes from the tested key. The
    // held keys are released only after its messages have been handled.
    g_received.Clear();
    Tap(c.key);
    pump();
    for (BYTE h : c.held) keybd_event(h, 0, KEYEVENTF_KEYUP, 0);
    pump();
    // Zero stands for no character, the same way the table writes it.
    UINT message = 0;
    WPARAM ch = 0;
    for (const auto &s : g_received.All()) {
      if (s.message == WM_CHAR || s.message == WM_SYSCHAR) {
        message = s.message;
        ch = s.wParam;
      }
    }
    EXPECT_EQ(message, c.message) << c.what;
    EXPECT_EQ(ch, c.ch) << c.what;
  }

  // Caps Lock toggles with each press, as the thread takes the messages.
  Tap(VK_CAPITAL);
  pump();
  EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 1);
  g_received.Clear();
  Tap('A');
  keybd_event(VK_SHIFT, 0, 0, 0);
  Tap('A');
  keybd_event(VK_SHIFT, 0, KEYEVENTF_KEYUP, 0);
  Tap(VK_CAPITAL);
  Tap('A');
  // The whole sequence is queued before this one pump, so each character must use the state as of
  // its own place in the queue. Caps Lock alone gives A, Caps Lock with Shift gives a, and after
  // the second Caps Lock press it is a again.
  pump();
  std::u16string typed;
  for (const auto &s : g_received.All())
    if (s.message == WM_CHAR) typed += static_cast<char16_t>(s.wParam);
  EXPECT_EQ(typed, u"Aaa");
  EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 0);
  DestroyWindow(w);
}

TEST_F(KeyboardInput, AsyncKeyStateReportsDownAndPressedSinceTheLastQuery) {
  EXPECT_EQ(GetAsyncKeyState(VK_LWIN), 0);
  keybd_event(VK_LWIN, 0, 0, 0);
  // SHORT is signed, so with the top bit set the value is negative. The cast to 16 bits keeps it
  // comparable with 0x8001.
  EXPECT_EQ(static_cast<uint16_t>(GetAsyncKeyState(VK_LWIN)), 0x8001u);
  EXPECT_EQ(static_cast<uint16_t>(GetAsyncKeyState(VK_LWIN)), 0x8000u) << "bit 0 cleared by the query";
  keybd_event(VK_LWIN, 0, KEYEVENTF_KEYUP, 0);
  EXPECT_EQ(GetAsyncKeyState(VK_LWIN), 0);

  Tap(VK_LWIN);
  EXPECT_EQ(GetAsyncKeyState(VK_LWIN), 1) << "pressed and released since the last query";

  keybd_event(VK_RSHIFT, 0, 0, 0);
  EXPECT_EQ(static_cast<uint16_t>(GetAsyncKeyState(VK_SHIFT)), 0x8001u) << "either side is the key";
  // Still has bit 0, so asking for VK_SHIFT took the pressed mark of that key and left the one of
  // the right-hand key.
  EXPECT_EQ(static_cast<uint16_t>(GetAsyncKeyState(VK_RSHIFT)), 0x8001u);
  EXPECT_EQ(GetAsyncKeyState(VK_LSHIFT), 0);
  keybd_event(VK_RSHIFT, 0, KEYEVENTF_KEYUP, 0);
  EXPECT_EQ(GetAsyncKeyState(VK_SHIFT), 0);
  // Codes on either side of 0 to 255 read as not pressed.
  EXPECT_EQ(GetAsyncKeyState(-1), 0);
  EXPECT_EQ(GetAsyncKeyState(256), 0);
}

// --- hooks -------------------------------------------------------------------

TEST_F(KeyboardInput, HooksRunNewestFirstOnTheirOwnThreadsBeforeTheKeyStateChanges) {
  HookThread older(kHook[0]);
  HookThread newer(kHook[1]);
  ASSERT_NE(older.hook(), nullptr);
  ASSERT_NE(newer.hook(), nullptr);
  keybd_event('K', 0x25, KEYEVENTF_EXTENDEDKEY, 42);
  keybd_event('K', 0x25, KEYEVENTF_KEYUP, 0);

  auto calls = g_hooks.Calls();
  // Two key events with two hooks each make four calls: newer then older for the press, and the
  // same again for the release.
  ASSERT_EQ(g_hooks.Order(), (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ(calls[0].tid, newer.tid());
  EXPECT_EQ(calls[1].tid, older.tid());
  EXPECT_EQ(calls[0].message, WPARAM{WM_KEYDOWN});
  EXPECT_EQ(calls[0].key.vkCode, DWORD{'K'});
  EXPECT_EQ(calls[0].key.scanCode, 0x25u);
  EXPECT_EQ(calls[0].key.flags, LLKHF_EXTENDED | LLKHF_INJECTED);
  EXPECT_EQ(calls[0].key.dwExtraInfo, ULONG_PTR{42});
  EXPECT_EQ(calls[0].asyncState, 0) << "a hook sees the state before its key";
  EXPECT_EQ(calls[2].message, WPARAM{WM_KEYUP});
  EXPECT_EQ(calls[2].key.flags, LLKHF_INJECTED | LLKHF_UP);
  // The pressed bit is still there although both hooks queried the key, because they did so before
  // the press was entered.
  EXPECT_EQ(GetAsyncKeyState('K'), 1);

  // The keyboard driver's keys are not injected.
  g_hooks.Clear();
  // Alt coming from the driver carries the Alt flag without the injected one and reaches the hooks
  // as a system key.
  ASSERT_TRUE(VslHostKeyboardInput(VK_MENU, 0x38, 0, 0));
  ASSERT_EQ(g_hooks.Calls().size(), 2u);
  EXPECT_EQ(g_hooks.Calls()[0].key.flags, LLKHF_ALTDOWN);
  EXPECT_EQ(g_hooks.Calls()[0].message, WPARAM{WM_SYSKEYDOWN});
}

TEST_F(KeyboardInput, NonZeroSwallowsTheKeyAndStopsTheChain) {
  vsltest::WindowThread app(KeyWindow());
  ASSERT_TRUE(SetForegroundWindow(app.window()));
  HookThread older(kHook[0]);
  HookThread newer(kHook[1]);
  g_hooks.Set(1, [](int code, WPARAM w, LPARAM l) -> LRESULT {
    if (reinterpret_cast<const KBDLLHOOKSTRUCT *>(l)->vkCode == 'S') return 1;
    return CallNextHookEx(nullptr, code, w, l);
  });
  Tap('S');
  // Both calls belong to the newer hook, one for the press and one for the release.
  EXPECT_EQ(g_hooks.Order(), (std::vector<int>{1, 1})) << "the older hook never sees a swallowed key";
  EXPECT_EQ(GetAsyncKeyState('S'), 0) << "a swallowed key changes no state";
  Tap('T');
  // T was sent after S, so once its three messages have come, any message from S would already be
  // in the list.
  ASSERT_TRUE(g_received.WaitForCount(3));
  for (const auto &s : g_received.All()) EXPECT_NE(s.wParam, WPARAM{'S'});

  // The older hook's answer comes back through CallNextHookEx and, returned,
  // swallows the key too.
  g_hooks.Clear();
  g_hooks.Set(0, [](int, WPARAM, LPARAM) -> LRESULT { return 1; });
  // Starts at -1, a value no hook here returns, so the 1 below must have come from the older hook.
  std::atomic<LRESULT> fromNext{-1};
  g_hooks.Set(1, [&](int code, WPARAM w, LPARAM l) -> LRESULT {
    fromNext = CallNextHookEx(nullptr, code, w, l);
    return fromNext;
  });
  keybd_event('U', 0, 0, 0);
  EXPECT_EQ(fromNext.load(), 1);
  EXPECT_EQ(GetAsyncKeyState('U'), 0);
}

TEST_F(KeyboardInput, AHookThatForgetsCallNextHookExDoesNotKeepTheKeyFromOlderHooks) {
  HookThread older(kHook[0]);
  HookThread newer(kHook[1]);
  // Returns 0 without calling CallNextHookEx. Zero lets the key pass, and the host must then go on
  // to the older hook by itself, once.
  g_hooks.Set(1, [](int, WPARAM, LPARAM) -> LRESULT { return 0; });
  keybd_event('V', 0, 0, 0);
  EXPECT_EQ(g_hooks.Order(), (std::vector<int>{1, 0}));
  EXPECT_EQ(GetAsyncKeyState('V') & 1, 1);
}

TEST_F(KeyboardInput, AHookThatDoesNotAnswerIsPassedOverAfterTheTimeOut) {
  VslHostSetHookTimeout(50);
  vsltest::WindowThread app(KeyWindow());
  ASSERT_TRUE(SetForegroundWindow(app.window()));
  HookThread older(kHook[0]);
  HookThread stuck(kHook[1], /*pump=*/false);  // never looks at its queue
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Installed last, so it is asked first. Its procedure is entered and hangs there, while the one
  // on the stuck thread is not entered at all.
  HookThread hanging(kHook[2]);
  g_hooks.Set(2, [&](int, WPARAM, LPARAM) -> LRESULT {
    WaitForSingleObject(release, INFINITE);  // a hook that does not return
    return 1;
  });

  auto start = std::chrono::steady_clock::now();
  keybd_event('W', 0, 0, 0);
  auto took = std::chrono::steady_clock::now() - start;
  // Two hooks at 50 ms each make 100 ms, and 90 leaves room for timer rounding.
  EXPECT_GE(took, 90ms) << "two hooks waited for";
  EXPECT_LT(took, 1500ms);
  ASSERT_TRUE(g_received.WaitForCount(1));
  EXPECT_EQ(g_received.All()[0].wParam, WPARAM{'W'}) << "delivered after all, the late answer ignored";
  // The hanging hook is recorded on entry, the stuck one has no entry, and the older hook is still
  // asked after both.
  EXPECT_EQ(g_hooks.Order(), (std::vector<int>{2, 0}));

  // Has to come before End: the hanging thread sits inside its behaviour and could not see
  // WM_QUIT.
  SetEvent(release);
  hanging.End();
  stuck.End();
  CloseHandle(release);
}

TEST_F(KeyboardInput, AHookMayTypeKeysItselfWithoutWaitingForTheKeyItHolds) {
  HookThread hook(kHook[0]);
  g_hooks.Set(0, [](int code, WPARAM w, LPARAM l) -> LRESULT {
    const auto *key = reinterpret_cast<const KBDLLHOOKSTRUCT *>(l);
    // The F2 typed below comes through this hook as well. The test on F1 lets it pass and keeps
    // the hook from typing without end.
    if (key->vkCode == VK_F1 && w == WM_KEYDOWN) {
      // Remaps F1 to F2: queued behind the key being handled.
      keybd_event(static_cast<BYTE>(VK_F2), 0, 0, 0);
      return 1;
    }
    return CallNextHookEx(nullptr, code, w, l);
  });
  auto start = std::chrono::steady_clock::now();
  keybd_event(static_cast<BYTE>(VK_F1), 0, 0, 0);
  // Below the 100 ms set in SetUp. If the inner keybd_event waited for the key its own hook is
  // holding, the call would last until that limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 90ms) << "no time-out on the way";
  EXPECT_EQ(GetAsyncKeyState(VK_F1), 0);
  // The key queued by the hook has been handled as well by the time the outer keybd_event returns.
  EXPECT_EQ(static_cast<uint16_t>(GetAsyncKeyState(VK_F2)), 0x8001u);
  ASSERT_EQ(g_hooks.Calls().size(), 2u);
  EXPECT_EQ(g_hooks.Calls()[1].key.vkCode, DWORD{VK_F2});
}

TEST_F(KeyboardInput, HookInstallationRefusesWhatTheHostDoesNotHave) {
  struct Case {
    const char *what;
    int kind;
    HOOKPROC proc;
    DWORD threadId;
    DWORD error;
  };
  const Case cases[] = {
      {"keyboard hook of a thread", 2, kHook[0], 0, ERROR_INVALID_HOOK_FILTER},
      {"mouse low-level hook", 14, kHook[0], 0, ERROR_INVALID_HOOK_FILTER},
      {"one thread's low-level hook", WH_KEYBOARD_LL, kHook[0], GetCurrentThreadId(), ERROR_GLOBAL_ONLY_HOOK},
      {"no procedure", WH_KEYBOARD_LL, nullptr, 0, ERROR_INVALID_FILTER_PROC},
  };
  for (const auto &c : cases) {
    SetLastError(0);
    EXPECT_EQ(SetWindowsHookExW(c.kind, c.proc, nullptr, c.threadId), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
}

TEST_F(KeyboardInput, UnhookRemovesOnceAndAThreadsEndTakesItsHookAndHandle) {
  // Taken first so that the final comparison covers both a hook removed by hand and one that went
  // with its thread.
  const DWORD handlesBefore = VslHostLiveHandleCount();
  HHOOK h = SetWindowsHookExW(WH_KEYBOARD_LL, kHook[0], nullptr, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(CloseHandle(h)) << "a hook is no kernel object";
  ASSERT_TRUE(UnhookWindowsHookEx(h));
  EXPECT_FALSE(UnhookWindowsHookEx(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HOOK_HANDLE));
  keybd_event('H', 0, 0, 0);
  EXPECT_TRUE(g_hooks.Calls().empty());

  {
    HookThread t(kHook[1]);
    // Compared with greater-than because the HookThread holds a thread handle and two events at
    // this point.
    EXPECT_GT(VslHostLiveHandleCount(), handlesBefore);
    // End waits for the thread itself, so the host must have removed the hook by the time the next
    // key is sent.
    t.End();
    keybd_event('H', 0, KEYEVENTF_KEYUP, 0);
    EXPECT_TRUE(g_hooks.Calls().empty()) << "the hook went with its thread";
    EXPECT_FALSE(UnhookWindowsHookEx(t.hook()));
  }
  EXPECT_EQ(VslHostLiveHandleCount(), handlesBefore);
  EXPECT_EQ(CallNextHookEx(nullptr, HC_ACTION, WM_KEYDOWN, 0), 0) << "outside a hook there is no chain";
}

TEST_F(KeyboardInput, KeysFromManyThreadsAllArriveOnceThroughAHook) {
  vsltest::WindowThread app(KeyWindow());
  ASSERT_TRUE(SetForegroundWindow(app.window()));
  HookThread hook(kHook[0]);
  constexpr int kThreads = 4;
  constexpr int kKeys = 50;
  std::vector<std::thread> typists;
  for (int t = 0; t < kThreads; ++t) {
    typists.emplace_back([t] {
      // Each thread types its own function key, so the counts can be told apart. Even rounds press
      // and odd rounds release, 25 of each.
      for (int i = 0; i < kKeys; ++i) keybd_event(static_cast<BYTE>(VK_F1 + t), 0, (i % 2) ? KEYEVENTF_KEYUP : 0, 0);
    });
  }
  for (auto &t : typists) t.join();
  // Function keys make no characters, so 4 threads with 50 events give exactly 200 messages.
  ASSERT_TRUE(g_received.WaitForCount(kThreads * kKeys));
  int perKey[kThreads] = {};
  // Indexes 0 to 3 without a range check, which holds because nothing but the keys F1 to F4 is
  // sent in this test.
  for (const auto &s : g_received.All()) ++perKey[s.wParam - VK_F1];
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(perKey[t], kKeys) << t;
  EXPECT_EQ(g_hooks.Calls().size(), static_cast<size_t>(kThreads * kKeys));
}

// --- input functions, focus, the hardware keyboard -----------------------------

TEST_F(KeyboardInput, SendInputQueuesKeyboardInputsTogetherAndStopsAtTheFirstItRefuses) {
  INPUT inputs[3]{};
  inputs[0].type = INPUT_KEYBOARD;
  inputs[0].ki.wVk = 'P';
  inputs[1].type = INPUT_KEYBOARD;
  inputs[1].ki.wVk = 'P';
  inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
  // The refused input is last, so the two before it must be queued and counted, giving 2.
  inputs[2].type = INPUT_MOUSE;
  SetLastError(0);
  EXPECT_EQ(SendInput(3, inputs, sizeof(INPUT)), 2u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // Bit 0 alone means pressed and released again, so both accepted inputs took effect.
  EXPECT_EQ(GetAsyncKeyState('P'), 1);

  EXPECT_EQ(SendInput(1, inputs, sizeof(INPUT) - 1), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  inputs[0].ki.wVk = 255;
  EXPECT_EQ(SendInput(1, inputs, sizeof(INPUT)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The key is made valid again so that the flag is the one thing left to refuse.
  inputs[0].ki.wVk = 'P';
  inputs[0].ki.dwFlags = 0x0008;  // scan-code input, which the platform does not support
  EXPECT_EQ(SendInput(1, inputs, sizeof(INPUT)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST_F(KeyboardInput, FocusBelongsToTheThreadAndMovesWithFocusMessages) {
  HWND a = OwnKeyWindow();
  HWND b = OwnKeyWindow();
  ASSERT_TRUE(a != nullptr && b != nullptr);
  // SetFocus returns the previous focus window, and null here means that the thread had none.
  EXPECT_EQ(SetFocus(a), nullptr);
  EXPECT_EQ(GetFocus(), a);
  EXPECT_EQ(SetFocus(b), a);
  auto seen = g_received.All();
  // The test has pumped nothing so far, so SetFocus must have called the window procedure
  // directly. The old window is told before the new one.
  ASSERT_EQ(MessagesOf(seen), (std::vector<UINT>{WM_SETFOCUS, WM_KILLFOCUS, WM_SETFOCUS}));
  EXPECT_EQ(seen[1].hwnd, a);
  // The losing window is given the one that gains the focus, and the gaining window the one that
  // loses it.
  EXPECT_EQ(seen[1].wParam, reinterpret_cast<WPARAM>(b));
  EXPECT_EQ(seen[2].wParam, reinterpret_cast<WPARAM>(a));

  // Keys go to the focus window of the foreground window's thread.
  ASSERT_TRUE(SetForegroundWindow(a));
  EXPECT_EQ(GetFocus(), a) << "the focus moves into the foreground window";
  // The foreground stays with a while the focus goes to b, which tells apart the two rules for
  // where a key could go.
  SetFocus(b);
  g_received.Clear();
  keybd_event('F', 0, 0, 0);
  MSG msg;
  // The message is taken out but not dispatched, so its target is read from msg and not from
  // g_received.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, b);
  EXPECT_EQ(msg.message, WM_KEYDOWN);

  vsltest::WindowThread other(KeyWindow());
  SetLastError(0);
  EXPECT_EQ(SetFocus(other.window()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "another thread's window";
  // A refused call must leave the focus where it was.
  EXPECT_EQ(GetFocus(), b);
  ASSERT_TRUE(DestroyWindow(b));
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_FALSE(SetForegroundWindow(b));
  DestroyWindow(a);
}

TEST_F(KeyboardInput, QueueStatusTellsKeyInputApartFromPostedMessages) {
  HWND w = OwnKeyWindow();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(SetForegroundWindow(w));
  keybd_event('Z', 0, 0, 0);
  // With no handles in the list, the index that reports queue input is 0, so the result is
  // WAIT_OBJECT_0.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_KEY), WAIT_OBJECT_0);
  // The low word lists kinds that are new since the last query and the high word kinds now in the
  // queue. Key input appears in both, and the posted-message bit, though asked for, in neither.
  EXPECT_EQ(GetQueueStatus(QS_KEY | QS_POSTMESSAGE), (QS_KEY << 16) | QS_KEY);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(GetQueueStatus(QS_KEY), 0u);
  DestroyWindow(w);
}

TEST_F(KeyboardInput, DisabledHardwareKeyboardDropsDriverKeysOnlyAndStatusFollowsTheRegistry) {
  // Shows whether a key got as far as the hooks, which separates a key dropped at the source from
  // one that merely changed no state.
  HookThread hook(kHook[0]);
  EXPECT_EQ(GetKeyboardStatus(), KBDI_KEYBOARD_ENABLED) << "no Status value";

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\KEYBD", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const DWORD status = KBDI_KEYBOARD_PRESENT | KBDI_KEYBOARD_ENABLED | KBDI_KEYBOARD_ALPHA_NUM;
  ASSERT_EQ(RegSetValueExW(key, u"Status", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&status), sizeof status),
            ERROR_SUCCESS);
  EXPECT_EQ(GetKeyboardStatus(), status);

  EXPECT_TRUE(EnableHardwareKeyboard(FALSE));
  // The registry value still contains the enabled bit, yet the result lacks it: that bit comes
  // from the switch, the others from the registry.
  EXPECT_EQ(GetKeyboardStatus(), KBDI_KEYBOARD_PRESENT | KBDI_KEYBOARD_ALPHA_NUM) << "enabled is the switch's";
  EXPECT_FALSE(VslHostKeyboardInput('D', 0, 0, 0));
  EXPECT_TRUE(g_hooks.Calls().empty()) << "no hook sees a dropped key";
  EXPECT_EQ(GetAsyncKeyState('D'), 0);
  keybd_event('E', 0, 0, 0);
  EXPECT_EQ(g_hooks.Calls().size(), 1u) << "simulated keys still work";

  // The same driver key that was dropped above now passes, so the switch works in both directions
  // without another set-up step.
  EXPECT_TRUE(EnableHardwareKeyboard(TRUE));
  EXPECT_TRUE(VslHostKeyboardInput('D', 0, 0, 0));
  EXPECT_EQ(GetAsyncKeyState('D') & 1, 1);

  const DWORD wrongSize = 0x0F;
  // Type and size are both wrong, with two bytes instead of four. The value is ignored as a whole,
  // and what remains is the enabled bit of the switch.
  ASSERT_EQ(RegSetValueExW(key, u"Status", 0, REG_BINARY, reinterpret_cast<const BYTE *>(&wrongSize), 2),
            ERROR_SUCCESS);
  EXPECT_EQ(GetKeyboardStatus(), KBDI_KEYBOARD_ENABLED) << "a value that is not a DWORD counts as none";
  RegCloseKey(key);
}

}  // namespace
