// Windows and messages: classes, windows, per-thread queues, posting and
// sending across threads, subclassing, registered messages, broadcast, waits
// that wake on input, timers and what a thread's end takes with it.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "support/window_thread.h"
#include "vslhost/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Private message numbers from WM_USER up, with no meaning to DefWindowProcW. RecordingProc
// answers kPing with twice its wParam, so a correct result also proves that the procedure ran. The
// other two fall through to the default answer of 0 unless a hook takes them.
constexpr UINT kPing = WM_USER + 1;
constexpr UINT kPong = WM_USER + 2;
constexpr UINT kOther = WM_USER + 3;

// One call of a test procedure. tid is the thread the procedure ran on, not the one that sent or
// posted the message, and this is what the cross-thread tests compare with the window's owner.
struct Seen {
  DWORD tid;
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// What every test procedure saw, in order, from every thread.
class Journal {
 public:
  // Must be called from inside the procedure, since the thread id is taken here. The lock is
  // needed because windows of several threads write to the same journal.
  void Add(HWND h, UINT m, WPARAM w, LPARAM l) {
    std::lock_guard<std::mutex> lk(mu_);
    seen_.push_back({GetCurrentThreadId(), h, m, w, l});
  }
  // Hands out a copy, so callers can walk it without the lock while other threads go on adding.
  // Messages and Count are built on it and must not hold mu_ themselves, because a std::mutex
  // cannot be locked twice by one thread.
  std::vector<Seen> All() const {
    std::lock_guard<std::mutex> lk(mu_);
    return seen_;
  }
  // Keeps the order of arrival and works for a window that is already destroyed, since only the
  // handle value is compared. Tests match the result against a complete list, so one unexpected
  // message is enough to fail them.
  std::vector<UINT> Messages(HWND h) const {
    std::vector<UINT> out;
    for (const auto &s : All())
      if (s.hwnd == h) out.push_back(s.message);
    return out;
  }
  size_t Count(UINT message) const {
    size_t n = 0;
    for (const auto &s : All()) n += s.message == message ? 1 : 0;
    return n;
  }
  // Besides the fixture's SetUp, a test calls this in its middle to drop the messages of its own
  // preparations and see only what follows.
  void Clear() {
    std::lock_guard<std::mutex> lk(mu_);
    seen_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
};

// Shared by all tests of the fixture and by every thread that runs RecordingProc.
Journal g_journal;
// Set by a test to add behaviour to the recording procedure.
std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool *)> g_hook;
// Guards g_hook, which the test thread replaces while window threads may be calling RecordingProc.
std::mutex g_hookMu;

// Records first and decides afterwards, so a message that a hook handles is still in the journal.
// Then the hook may take the message, then kPing gets its doubled wParam, and the rest goes to the
// default procedure.
LRESULT RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  g_journal.Add(h, m, w, l);
  std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool *)> hook;
  {
    // The hook is copied under the lock but called without it. A hook may block or send a message
    // that leads back into RecordingProc, here or on another thread, and that call needs the same
    // lock: holding it during the hook would deadlock.
    std::lock_guard<std::mutex> lk(g_hookMu);
    hook = g_hook;
  }
  if (hook) {
    bool handled = false;
    // The hook's return value counts only if it sets handled. A hook that merely watches can
    // return anything and the message goes on as usual.
    LRESULT r = hook(h, m, w, l, &handled);
    if (handled) return r;
  }
  if (m == kPing) return static_cast<LRESULT>(w * 2);
  return DefWindowProcW(h, m, w, l);
}

// Passing nullptr leaves an empty function, which RecordingProc treats as no hook. A call that has
// already copied the old hook still finishes with it after this returns, so whatever a hook refers
// to must outlive such calls; the tests use statics for that.
void SetHook(std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool *)> hook) {
  std::lock_guard<std::mutex> lk(g_hookMu);
  g_hook = std::move(hook);
}

class Windows : public vsltest::HostTest {
 protected:
  // The journal and the hook are cleared before the class is registered, so nothing from an
  // earlier test is seen by the windows of this one. The class is registered anew for each test
  // and is the one Make and WindowThread refer to by name.
  void SetUp() override {
    HostTest::SetUp();
    g_journal.Clear();
    SetHook(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = RecordingProc;
    // Room for four 32-bit values at offsets 0, 4, 8 and 12. The test of the extra bytes depends
    // on this size for its limits.
    wc.cbWndExtra = 16;
    wc.lpszClassName = u"TestWindow";
    atom_ = RegisterClassW(&wc);
    ASSERT_NE(atom_, 0);
  }
  // The hook goes before the base class tears down, so no window procedure that still runs from
  // there on can pick up the finished test's behaviour.
  void TearDown() override {
    SetHook(nullptr);
    HostTest::TearDown();
  }
  // The calling thread becomes the owner of the window: only it can destroy the window, and it
  // must look at its queue or wait in a call that lets messages in for others' sends to be
  // answered. The result is null on failure, with the reason in the last error.
  static HWND Make(LPCWSTR title = u"", LPVOID param = nullptr) {
    return CreateWindowExW(0, u"TestWindow", title, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, param);
  }
  ATOM atom_ = 0;
};

// A host thread that owns one window of the test class and runs the usual
// message loop until WM_QUIT.
class WindowThread : public vsltest::WindowThread {
 public:
  // No procedure is given, so the window belongs to the class the fixture registered and its
  // messages land in RecordingProc. An object of this type therefore needs the fixture's SetUp to
  // have run.
  explicit WindowThread(LPCWSTR title = u"")
      : vsltest::WindowThread(vsltest::WindowOptions(u"TestWindow").Title(title).Size(10, 10)) {}
  HWND hwnd() const { return window(); }
  DWORD tid() const { return threadId(); }
};

// --- classes ---------------------------------------------------------------

TEST_F(Windows, ClassRegistrationGivesAnAtomAndRefusesDuplicatesCaseBlind) {
  // Atoms of names lie in 0xC000 to 0xFFFF. They fit in 16 bits, which is what allows MAKEINTATOM
  // to pass one in place of a class name pointer.
  EXPECT_GE(atom_, 0xC000);
  WNDCLASSW wc{};
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = u"TESTwindow";
  // Cleared first, here and in the tests below, so that the code read afterwards was set by this
  // call and is not left over from an earlier one.
  SetLastError(0);
  EXPECT_EQ(RegisterClassW(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));

  WNDCLASSW info{};
  ASSERT_TRUE(GetClassInfoW(nullptr, u"testwindow", &info));
  EXPECT_EQ(info.lpfnWndProc, &RecordingProc);
  // Shows that the refused registration changed nothing: it asked for 0 extra bytes, and the class
  // still has the 16 of the first one.
  EXPECT_EQ(info.cbWndExtra, 16);
  EXPECT_FALSE(GetClassInfoW(nullptr, u"NoSuchClass", &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
}

TEST_F(Windows, ClassRegistrationRejectsBadDescriptions) {
  // Each row is wrong in one respect and valid in the others, so a failure points to the check
  // that is missing; what names it in the output.
  struct Case {
    const char *what;
    WNDPROC proc;
    LPCWSTR name;
    int extra;
  };
  const Case cases[] = {
      {"no procedure", nullptr, u"A", 0},
      {"no name", RecordingProc, nullptr, 0},
      {"empty name", RecordingProc, u"", 0},
      {"negative extra bytes", RecordingProc, u"B", -4},
  };
  for (const auto &c : cases) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = c.proc;
    wc.lpszClassName = c.name;
    wc.cbWndExtra = c.extra;
    SetLastError(0);
    EXPECT_EQ(RegisterClassW(&wc), 0) << c.what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.what;
  }
  SetLastError(0);
  EXPECT_EQ(RegisterClassW(nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Windows, UnregisterClassFailsForUnknownClassesAndWhileWindowsExist) {
  EXPECT_FALSE(UnregisterClassW(u"NoSuchClass", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
  HWND w = Make();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(UnregisterClassW(u"TestWindow", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
  // The class can only go once its last window is gone. The name is then given in another case,
  // because removal looks it up as case-blind as registration does.
  ASSERT_TRUE(DestroyWindow(w));
  EXPECT_TRUE(UnregisterClassW(u"testWINDOW", nullptr));
  SetLastError(0);
  EXPECT_EQ(Make(), nullptr) << "the class is gone";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST_F(Windows, WindowsAreMadeByClassAtomAndOfTheSystemStaticClass) {
  HWND byAtom = CreateWindowExW(0, MAKEINTATOM(atom_), u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(byAtom, nullptr);
  // This class is usable without a RegisterClassW call. WS_VISIBLE in the style makes the window
  // visible from creation, with no separate call to show it.
  HWND stat = CreateWindowExW(0x08000000, u"Static", u"", WS_VISIBLE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(stat, nullptr);
  EXPECT_TRUE(IsWindowVisible(stat));
  EXPECT_TRUE(SetWindowPos(stat, nullptr, 0, 0, 0, 0, 0x93));
  EXPECT_FALSE(IsWindowVisible(stat)) << "SWP_HIDEWINDOW hides it";
  EXPECT_FALSE(UnregisterClassW(u"Static", nullptr)) << "a system class is not the application's to remove";
}

// --- creation and destruction ----------------------------------------------

TEST_F(Windows, CreateSendsCreateWithTheParameterAndDestroySendsDestroyThenNcDestroy) {
  // Static so that the hook, which captures nothing, can reach it. It is set to null below because
  // a static keeps its value if the test is run again in the same process.
  static LPVOID seenParam;
  seenParam = nullptr;
  SetHook([](HWND, UINT m, WPARAM, LPARAM l, bool *) -> LRESULT {
    // The CREATESTRUCTW is read during the message and only the parameter is kept. handled stays
    // false, so the default procedure answers WM_CREATE and creation goes on.
    if (m == WM_CREATE) seenParam = reinterpret_cast<CREATESTRUCTW *>(l)->lpCreateParams;
    return 0;
  });
  int cookie = 7;
  DWORD before = VslHostLiveHandleCount();
  HWND w = Make(u"Title", &cookie);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(seenParam, &cookie);
  EXPECT_EQ(VslHostLiveHandleCount(), before + 1) << "a window is a handle of the table";
  // A window handle must survive being stored in 32 bits, as programs do that pass handles through
  // a DWORD.
  EXPECT_LE(reinterpret_cast<uintptr_t>(w), 0xFFFFFFFFu);
  EXPECT_TRUE(IsWindow(w));

  EXPECT_FALSE(CloseHandle(w)) << "a window is not closed by CloseHandle";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(IsWindow(w));

  ASSERT_TRUE(DestroyWindow(w));
  // The list is exact: a WM_NCCREATE at creation, or a destroy message sent twice, would fail
  // here. The rejected CloseHandle above must not have left a trace either.
  EXPECT_EQ(g_journal.Messages(w), (std::vector<UINT>{WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(VslHostLiveHandleCount(), before);

  SetLastError(0);
  // A live window would answer 2 here. As 0 could also be a procedure's own answer, the last error
  // is what tells that the window was not found.
  EXPECT_EQ(SendMessageW(w, kPing, 1, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(PostMessageW(w, kPing, 1, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(DestroyWindow(w));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Windows, CreateFailsWhenTheProcedureRefusesCreate) {
  // handled is true for WM_CREATE alone, so the -1 refuses only that message. The destroy messages
  // that follow get the normal treatment although the hook returns -1 for them too.
  SetHook([](HWND, UINT m, WPARAM, LPARAM, bool *handled) -> LRESULT {
    *handled = m == WM_CREATE;
    return -1;
  });
  DWORD before = VslHostLiveHandleCount();
  EXPECT_EQ(Make(), nullptr);
  // The window already exists when WM_CREATE is sent, so a refusal has to undo it with the same
  // two messages as an ordinary destruction. A procedure can then free in WM_NCDESTROY what it had
  // set up before refusing.
  EXPECT_EQ(g_journal.Count(WM_DESTROY), 1u);
  EXPECT_EQ(g_journal.Count(WM_NCDESTROY), 1u);
  EXPECT_EQ(VslHostLiveHandleCount(), before);
  EXPECT_TRUE(UnregisterClassW(u"TestWindow", nullptr)) << "no window of the class is left";
}

TEST_F(Windows, CloseThroughTheDefaultProcedureDestroysTheWindow) {
  HWND w = Make();
  ASSERT_NE(w, nullptr);
  // The window is destroyed inside this send, by the default procedure on the owner's thread, so
  // it is gone when the call returns. The 0 is the answer to WM_CLOSE.
  EXPECT_EQ(SendMessageW(w, WM_CLOSE, 0, 0), 0);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(g_journal.Messages(w), (std::vector<UINT>{WM_CREATE, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
}

TEST_F(Windows, DefaultProcedureAnswers) {
  HWND w = Make();
  // These calls go straight to the default procedure and bypass RecordingProc. They show its
  // answers alone, without a hook or the journal in between.
  EXPECT_EQ(DefWindowProcW(w, WM_NCCREATE, 0, 0), TRUE);
  EXPECT_EQ(DefWindowProcW(w, WM_DESTROY, 0, 0), 0);
  EXPECT_EQ(DefWindowProcW(w, kOther, 1, 2), 0);
  EXPECT_TRUE(IsWindow(w)) << "WM_DESTROY through the default procedure does nothing";
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) << "and posts no quit";
}

TEST_F(Windows, ChildWindowsGoWithTheirParent) {
  HWND parent = Make();
  // For a WS_CHILD window the menu argument carries the child's identifier instead of a menu,
  // which is why 42 comes back through GWL_ID below.
  HWND child = CreateWindowExW(0, u"TestWindow", u"", WS_CHILD, 0, 0, 1, 1, parent,
                               reinterpret_cast<HMENU>(static_cast<uintptr_t>(42)), nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), parent);
  EXPECT_EQ(GetWindow(parent, GW_CHILD), child);
  EXPECT_EQ(GetWindowLongW(child, GWL_ID), 42);
  EXPECT_EQ(FindWindowW(u"TestWindow", nullptr), parent) << "children are not top-level";
  ASSERT_TRUE(DestroyWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  g_journal.Clear();
  SetLastError(0);
  // A child style without a parent is a contradiction and is refused, rather than giving a
  // top-level window.
  EXPECT_EQ(CreateWindowExW(0, u"TestWindow", u"", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TLW_WITH_WSCHILD));
}

TEST_F(Windows, OnlyTheOwnerThreadDestroysAWindow) {
  WindowThread t;
  ASSERT_NE(t.hwnd(), nullptr);
  SetLastError(0);
  // Destruction has to run the window's procedure on its owner's thread, so another thread is
  // turned away and the window stays as it was. To close it from outside, a thread has to send or
  // post a message.
  EXPECT_FALSE(DestroyWindow(t.hwnd()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(IsWindow(t.hwnd()));
  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(t.hwnd(), &pid), t.tid());
  EXPECT_EQ(pid, GetCurrentProcessId());
}

TEST_F(Windows, AHostThreadThatEndsTakesItsWindowsWithIt) {
  static std::atomic<DWORD> destroyedOn;
  destroyedOn = 0;
  SetHook([](HWND, UINT m, WPARAM, LPARAM, bool *) -> LRESULT {
    if (m == WM_DESTROY) destroyedOn = GetCurrentThreadId();
    return 0;
  });
  static HWND made;
  DWORD tid = 0;
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        made = CreateWindowExW(0, u"TestWindow", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        return 0;
      },
      nullptr, 0, &tid);
  // The thread's end is the only cleanup its window gets. The wait also orders the threads: made
  // was written before the thread ended, so it can be read below without a lock.
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  CloseHandle(t);
  EXPECT_FALSE(IsWindow(made)) << "gone by the time the thread counts as ended";
  // WM_DESTROY ran on the ending thread itself, so a procedure that relies on running on its
  // owner's thread can do so even then. It also ran before the handle was signalled, or the wait
  // above could have returned too early.
  EXPECT_EQ(destroyedOn.load(), tid);
  EXPECT_FALSE(PostThreadMessageW(tid, kPing, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

TEST_F(Windows, WindowsOfAForeignThreadStayAfterItEndsButNobodyWaitsOnThem) {
  HWND w = nullptr;
  // A std::thread on purpose, not one made with CreateThread: its end does not take the window
  // along. The window still exists by its handle, but no thread is left to run its procedure.
  std::thread([&] { w = Make(); }).join();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(IsWindow(w)) << "kept until reset";
  SetLastError(0);
  EXPECT_EQ(SendMessageW(w, kPing, 1, 0), 0) << "returns at once instead of waiting for a thread that is gone";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(PostMessageW(w, kPing, 1, 0));
}

// --- posting and retrieval ---------------------------------------------------

TEST_F(Windows, PostedMessagesAreDeliveredOnTheWindowsThread) {
  WindowThread t;
  ASSERT_TRUE(PostMessageW(t.hwnd(), kOther, 5, 6));
  // The message is posted before Quit and the journal read after Join. The loop hands out posted
  // messages before it ends, so kOther has been dispatched by the time it is looked for.
  t.Quit();
  ASSERT_TRUE(t.Join());
  auto all = g_journal.All();
  bool found = false;
  for (const auto &s : all) {
    if (s.message != kOther) continue;
    found = true;
    EXPECT_EQ(s.tid, t.tid());
    EXPECT_EQ(s.hwnd, t.hwnd());
    EXPECT_EQ(s.wParam, 5u);
    EXPECT_EQ(s.lParam, 6);
  }
  EXPECT_TRUE(found);
}

TEST_F(Windows, GetMessageReturnsZeroOnQuitOnlyAfterThePostedMessages) {
  HWND w = Make();
  // Quit is a flag on the thread's queue and not an entry in it. It is asked for first here, yet
  // comes out last: the retrievals give wParam 1, then 2, then WM_QUIT with the exit code 3.
  PostQuitMessage(3);
  ASSERT_TRUE(PostMessageW(w, kOther, 1, 0));
  ASSERT_TRUE(PostMessageW(nullptr, kOther, 2, 0));
  MSG m{};
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), 1);
  EXPECT_EQ(m.hwnd, w);
  EXPECT_EQ(m.wParam, 1u);
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), 1);
  EXPECT_EQ(m.hwnd, nullptr) << "posted to the thread";
  EXPECT_EQ(m.wParam, 2u);
  EXPECT_EQ(DispatchMessageW(&m), 0) << "a thread message is not dispatched";
  EXPECT_EQ(g_journal.Count(kOther), 0u);
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) << "the quit flag is taken once";
}

TEST_F(Windows, PeekMessageRemovesOrLeavesAndFilters) {
  HWND a = Make();
  HWND b = Make();
  PostMessageW(a, kPing, 1, 0);
  PostMessageW(b, kOther, 2, 0);
  PostMessageW(nullptr, kPong, 3, 0);
  MSG m{};
  // The queue holds wParam 1, 2 and 3 in this order. The two looks without removal both give 1,
  // the window filter then takes 2, the thread filter takes 3, and 1 is left for the message
  // filter.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 1u);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 1u) << "left in place";

  // The older message for window a is passed over and keeps its place: a filter skips what does
  // not match and does not stop at it.
  ASSERT_TRUE(PeekMessageW(&m, b, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 2u) << "window filter";
  ASSERT_TRUE(PeekMessageW(&m, reinterpret_cast<HWND>(static_cast<intptr_t>(-1)), 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 3u) << "(HWND)-1 takes thread messages only";
  EXPECT_FALSE(PeekMessageW(&m, nullptr, kOther, kPong, PM_REMOVE)) << "range filter";
  ASSERT_TRUE(PeekMessageW(&m, nullptr, kPing, kPing, PM_REMOVE));
  EXPECT_EQ(m.wParam, 1u);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Windows, RetrievalRefusesAFilterWindowThatIsNotTheCallers) {
  WindowThread t;
  MSG m;
  SetLastError(0);
  // An error is -1, not 0. A loop that tests the result only for being nonzero would take it for a
  // message and go on with an m that was never filled.
  EXPECT_EQ(GetMessageW(&m, t.hwnd(), 0, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  HWND gone = Make();
  DestroyWindow(gone);
  EXPECT_EQ(GetMessageW(&m, gone, 0, 0), -1);
  // Retrieval by peeking has only FALSE for an error, the same answer as for an empty queue, so
  // the last error has to tell the two apart.
  EXPECT_FALSE(PeekMessageW(&m, gone, 0, 0, PM_REMOVE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Windows, PostThreadMessageNeedsAThreadWithAQueue) {
  EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0u, kPing, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  MSG m;
  PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // makes this thread's queue
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), kPing, 9, 0));
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, nullptr);
  EXPECT_EQ(m.wParam, 9u);
}

TEST_F(Windows, MessagesThatPointAtTheSendersMemoryCannotBePosted) {
  HWND w = Make();
  COPYDATASTRUCT cds{};
  // A post returns before the receiver looks, and by then the memory behind lParam may be gone.
  // Such messages are refused at once and nothing enters the queue.
  for (UINT message : {WM_COPYDATA, WM_SETTEXT, WM_GETTEXT}) {
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(w, message, 0, reinterpret_cast<LPARAM>(&cds))) << message;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MESSAGE_SYNC_ONLY)) << message;
  }
}

TEST_F(Windows, AQueueNobodyReadsFillsUpInsteadOfGrowingWithoutBound) {
  MSG m;
  PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
  // Counts the posts that succeed; the 20000 only ends the loop if there is no limit. With the
  // limit of 10000, the post after the ten-thousandth fails and its error is the one checked
  // below.
  int posted = 0;
  while (posted < 20000 && PostMessageW(nullptr, kPing, 0, 0)) ++posted;
  EXPECT_EQ(posted, 10000);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(PostMessageW(nullptr, kPing, 0, 0)) << "room again once one is read";
}

TEST_F(Windows, QueueStatusReportsWhatIsThereAndWhatIsNew) {
  MSG m;
  PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
  EXPECT_EQ(GetQueueStatus(QS_ALLINPUT), 0u);
  PostMessageW(nullptr, kPing, 0, 0);
  // The high word tells what is in the queue now, the low word what has arrived since the last
  // such call. With QS_POSTMESSAGE being 8 the result is 0x00080008, then 0x00080000 on the next
  // call, as asking clears only the low word.
  EXPECT_EQ(GetQueueStatus(QS_ALLINPUT), (QS_POSTMESSAGE << 16) | QS_POSTMESSAGE);
  EXPECT_EQ(GetQueueStatus(QS_ALLINPUT), QS_POSTMESSAGE << 16) << "no longer new";
}

// --- sending -------------------------------------------------------------------

TEST_F(Windows, SendToOwnWindowCallsTheProcedureDirectly) {
  HWND w = Make();
  EXPECT_EQ(SendMessageW(w, kPing, 21, 0), 42);
  DWORD_PTR r = 0;
  // The return value only says that the call got through; the procedure's answer, 4 doubled, comes
  // back through r. The short limit plays no part, since the procedure is called directly on this
  // thread.
  EXPECT_TRUE(SendMessageTimeoutW(w, kPing, 4, 0, SMTO_NORMAL, 10, &r));
  EXPECT_EQ(r, 8u);
}

TEST_F(Windows, SendAcrossThreadsRunsInsideTheTargetsLoopAndReturnsTheResult) {
  WindowThread t;
  // A posted message already waiting is overtaken by the sent one.
  static std::atomic<DWORD> ranOn;
  ranOn = 0;
  SetHook([](HWND, UINT m, WPARAM, LPARAM, bool *) -> LRESULT {
    if (m == kPing) ranOn = GetCurrentThreadId();
    return 0;
  });
  // The hook only notes the thread and leaves the message to RecordingProc, which answers 50 with
  // 100. This thread waits in the call meanwhile, so the answer must come from the other thread's
  // loop.
  EXPECT_EQ(SendMessageW(t.hwnd(), kPing, 50, 0), 100);
  EXPECT_EQ(ranOn.load(), t.tid());
}

TEST_F(Windows, SentMessagesAreProcessedBeforePostedOnes) {
  MSG m;
  PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
  HWND w = Make();
  const DWORD me = GetCurrentThreadId();
  PostMessageW(w, kOther, 0, 0);
  HANDLE queued = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  static HANDLE s_queued;
  static HWND s_w;
  s_queued = queued;
  s_w = w;
  HANDLE sender = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        SetEvent(s_queued);
        return static_cast<DWORD>(SendMessageW(s_w, kPing, 7, 0));
      },
      nullptr, 0, nullptr);
  // The event only says that the sender is about to send, so the loop below asks for the queue's
  // state as well. That call reports a waiting sent message without running it, which keeps the
  // order of processing for GetMessageW to decide.
  WaitForSingleObject(queued, 5000);
  // Wait for the sent message to be in this thread's queue, then look once.
  while ((GetQueueStatus(QS_SENDMESSAGE) >> 16) == 0) Sleep(1);
  // The sent kPing runs inside this call, which then returns the posted kOther although that was
  // queued first. kPing itself never shows up in m, so dispatching adds only kOther to the
  // journal.
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  DispatchMessageW(&m);
  EXPECT_EQ(g_journal.Messages(w), (std::vector<UINT>{WM_CREATE, kPing, kOther}));
  ASSERT_EQ(WaitForSingleObject(sender, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(sender, &code);
  // The thread's exit code carries the answer to its send: 7 doubled.
  EXPECT_EQ(code, 14u);
  // Entry 0 is WM_CREATE, so entry 1 is the kPing, which ran on this thread and not on the
  // sender's.
  EXPECT_EQ(g_journal.All()[1].tid, me);
  CloseHandle(sender);
  CloseHandle(queued);
}

TEST_F(Windows, WhileWaitingASenderProcessesMessagesSentToIt) {
  // The target's procedure sends back to the waiting sender's window: the
  // classic deadlock unless the waiting sender lets sent messages in.
  HWND mine = Make();
  static HWND s_mine;
  s_mine = mine;
  SetHook([](HWND, UINT m, WPARAM w, LPARAM, bool *handled) -> LRESULT {
    if (m == kPong) {
      *handled = true;
      // Runs on the target's thread, while the thread that owns s_mine is still waiting for the
      // answer to kPong. This inner send can finish only if that wait lets sent messages in.
      return SendMessageW(s_mine, kPing, w, 0) + 1;
    }
    return 0;
  });
  WindowThread t;
  // kPong with 10 makes the target send kPing with 10 back here, which gives 20, and the hook adds
  // 1.
  EXPECT_EQ(SendMessageW(t.hwnd(), kPong, 10, 0), 21);
  bool ranHere = false;
  for (const auto &s : g_journal.All())
    if (s.hwnd == mine && s.message == kPing) ranHere = s.tid == GetCurrentThreadId();
  EXPECT_TRUE(ranHere);
}

TEST_F(Windows, TwoThreadsSendingToEachOtherAtOnceBothFinish) {
  struct Side {
    HWND own = nullptr;
    // A pointer to the variable and not the handle itself, since neither window exists when the
    // threads start. The main thread fills in w1 and w2 after both ready events and before go, and
    // only then does a thread read them.
    HWND *other = nullptr;
    HANDLE ready = nullptr;
    HANDLE go = nullptr;
    HANDLE allDone = nullptr;
    // Shared by both sides. The first to finish gets 0 from fetch_add and just stays; the second
    // gets 1, knows that both answers are in, and sets allDone.
    std::atomic<int> *finished = nullptr;
    LRESULT result = 0;
  };
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE allDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> finished{0};
  HWND w1 = nullptr, w2 = nullptr;
  Side a{nullptr, &w2, CreateEventW(nullptr, TRUE, FALSE, nullptr), go, allDone, &finished, 0};
  Side b{nullptr, &w1, CreateEventW(nullptr, TRUE, FALSE, nullptr), go, allDone, &finished, 0};
  auto body = [](LPVOID p) -> DWORD {
    auto *s = static_cast<Side *>(p);
    s->own = CreateWindowExW(0, u"TestWindow", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    SetEvent(s->ready);
    // A plain wait that serves no messages is enough here, because neither side sends before go is
    // set.
    WaitForSingleObject(s->go, INFINITE);
    s->result = SendMessageW(*s->other, kPing, 3, 0);
    // Stay (and serve the other side) until both have their answer: a thread
    // that ends takes its window, and a message still due to it, along.
    if (s->finished->fetch_add(1) == 1) SetEvent(s->allDone);
    // With one handle, WAIT_OBJECT_0 + 1 means input has arrived, so the loop waits again; sent
    // messages are run by the wait itself. It ends on WAIT_OBJECT_0, when allDone is set, and also
    // on a timeout.
    while (MsgWaitForMultipleObjects(1, &s->allDone, FALSE, 5000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
    }
    return 0;
  };
  HANDLE ta = CreateThread(nullptr, 0, body, &a, 0, nullptr);
  HANDLE tb = CreateThread(nullptr, 0, body, &b, 0, nullptr);
  WaitForSingleObject(a.ready, 5000);
  WaitForSingleObject(b.ready, 5000);
  w1 = a.own;
  w2 = b.own;
  SetEvent(go);
  HANDLE both[] = {ta, tb};
  ASSERT_EQ(WaitForMultipleObjects(2, both, TRUE, 5000), WAIT_OBJECT_0) << "deadlocked";
  EXPECT_EQ(a.result, 6);
  EXPECT_EQ(b.result, 6);
  for (HANDLE h : {ta, tb, a.ready, b.ready, go, allDone}) CloseHandle(h);
}

TEST_F(Windows, CopyDataIsValidForTheWholeCallOnTheReceivingThread) {
  static std::string received;
  static ULONG_PTR receivedTag;
  received.clear();
  SetHook([](HWND, UINT m, WPARAM, LPARAM l, bool *handled) -> LRESULT {
    if (m != WM_COPYDATA) return 0;
    *handled = true;
    const auto *cds = reinterpret_cast<const COPYDATASTRUCT *>(l);
    // The data is copied by its length, as no terminator is sent along: cbData is 13 here. The
    // copy is needed because the pointer is good only until the procedure returns.
    received.assign(static_cast<const char *>(cds->lpData), cds->cbData);
    receivedTag = cds->dwData;
    return TRUE;
  });
  WindowThread t;
  char payload[] = "4006381333931";
  COPYDATASTRUCT cds{0x11, static_cast<DWORD>(std::strlen(payload)), payload};
  EXPECT_EQ(SendMessageW(t.hwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), TRUE);
  EXPECT_EQ(received, "4006381333931");
  EXPECT_EQ(receivedTag, 0x11u);
}

TEST_F(Windows, CopyDataArrivesIntactWhateverTheSizeOfTheMessagesBefore) {
  // Message records are reused: a small payload after a large one (and the
  // other way round), either side of the size kept inside the record, must
  // each arrive as sent.
  static std::vector<unsigned char> received;
  SetHook([](HWND, UINT m, WPARAM, LPARAM l, bool *handled) -> LRESULT {
    if (m != WM_COPYDATA) return 0;
    *handled = true;
    const auto *cds = reinterpret_cast<const COPYDATASTRUCT *>(l);
    const auto *bytes = static_cast<const unsigned char *>(cds->lpData);
    received.assign(bytes, bytes + cds->cbData);
    // Gives the tag back as the result, so every send checks in one go that it got the answer to
    // its own message.
    return static_cast<LRESULT>(cds->dwData);
  });
  WindowThread t;
  const size_t sizes[] = {26, 8192, 1, 512, 513, 0, 26, 4096, 8192, 511};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    std::vector<unsigned char> payload(sizes[i]);
    // The pattern depends on the message as well as on the position: payload 1 starts with 1,
    // payload 2 with 2. Bytes left in a reused record from an earlier message would therefore
    // differ from those expected.
    for (size_t j = 0; j < payload.size(); ++j) payload[j] = static_cast<unsigned char>(j * 7 + i);
    COPYDATASTRUCT cds{i + 100, static_cast<DWORD>(payload.size()), payload.empty() ? nullptr : payload.data()};
    // Three bytes of filler ensure that the last result cannot pass for the new one. This matters
    // most for the empty payload, where received must really have been emptied by the procedure.
    received.assign(3, 0xEE);
    EXPECT_EQ(SendMessageW(t.hwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), static_cast<LRESULT>(i + 100));
    EXPECT_EQ(received, payload) << "payload " << i << " of " << sizes[i] << " bytes";
  }
}

TEST_F(Windows, SendTimesOutAgainstAThreadThatDoesNotLook) {
  static HANDLE s_release;
  static HWND s_w;
  s_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  static HANDLE s_made;
  s_made = made;
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        s_w = CreateWindowExW(0, u"TestWindow", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        SetEvent(s_made);
        WaitForSingleObject(s_release, INFINITE);  // not looking at its queue
        // Looking at the queue now gives the abandoned message its chance to run. Without this the
        // count of 0 at the end would prove nothing.
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        return 0;
      },
      nullptr, 0, nullptr);
  WaitForSingleObject(made, 5000);
  // Starts as a value that no answer to this send could be, so that the 0 read afterwards shows
  // the call writes the result even when it times out.
  DWORD_PTR r = 99;
  auto start = Clock::now();
  SetLastError(0);
  EXPECT_EQ(SendMessageTimeoutW(s_w, kPing, 1, 0, SMTO_NORMAL, 50, &r), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  // A little less than the 50 asked for, so that coarse timer steps do not fail the test.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(45));
  EXPECT_EQ(r, 0u);
  SetEvent(s_release);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(g_journal.Count(kPing), 0u) << "a message whose sender gave up is not run later";
  CloseHandle(t);
  CloseHandle(made);
  CloseHandle(s_release);
}

TEST_F(Windows, WaitingSenderIsReleasedWhenTheTargetWindowGoesOrItsThreadEnds) {
  // The first round destroys the window while its thread lives on; the second lets the thread end
  // with the window still there. In both, the sender must come back with an error and the
  // procedure must not have seen the message.
  for (bool threadEnds : {false, true}) {
    static HANDLE s_go;
    static HWND s_w;
    static bool s_threadEnds;
    s_threadEnds = threadEnds;
    s_go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    static HANDLE s_made;
    s_made = made;
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
          s_w = CreateWindowExW(0, u"TestWindow", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
          SetEvent(s_made);
          // Never looks at its queue: the sent message waits until the window
          // or the whole thread goes.
          while ((GetQueueStatus(QS_SENDMESSAGE) >> 16) == 0) Sleep(1);
          if (!s_threadEnds) DestroyWindow(s_w);
          // In the first round s_go is not set until the send has returned, so the destruction of
          // the window alone must have released the sender.
          WaitForSingleObject(s_go, INFINITE);
          return 0;
        },
        nullptr, 0, nullptr);
    WaitForSingleObject(made, 5000);
    SetLastError(0);
    // Let the thread end (taking its window) once the message is queued.
    if (threadEnds) SetEvent(s_go);
    EXPECT_EQ(SendMessageW(s_w, kPing, 1, 0), 0) << threadEnds;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE)) << threadEnds;
    EXPECT_EQ(g_journal.Count(kPing), 0u);
    // Frees the thread of the first round. In the second the event is already set, and as it has
    // to be reset by hand, setting it again changes nothing.
    SetEvent(s_go);
    ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    CloseHandle(t);
    CloseHandle(made);
    CloseHandle(s_go);
  }
}

TEST_F(Windows, NotifyMessagesDoNotWait) {
  static HANDLE s_release;
  s_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetHook([](HWND, UINT m, WPARAM, LPARAM, bool *) -> LRESULT {
    // Holds the target inside its procedure for up to five seconds. A notify call that waited for
    // the target would thus clearly exceed the one second allowed below.
    if (m == kOther) WaitForSingleObject(s_release, 5000);
    return 0;
  });
  WindowThread t;
  PostMessageW(t.hwnd(), kOther, 0, 0);  // keeps the target busy
  auto start = Clock::now();
  EXPECT_TRUE(SendNotifyMessageW(t.hwnd(), kPing, 1, 0));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  SetEvent(s_release);
  t.Quit();
  ASSERT_TRUE(t.Join());
  // Not waiting must not mean losing the message: once the loop has ended, it has been delivered
  // exactly once.
  EXPECT_EQ(g_journal.Count(kPing), 1u);
  CloseHandle(s_release);
}

// --- attributes ----------------------------------------------------------------

LRESULT g_subclassPrevious;
// Covers the three ways a subclass can act: change the previous answer (kPing), keep the message
// to itself (kOther), or pass it on untouched. It needs g_subclassPrevious to be set before any
// message arrives.
LRESULT SubclassProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == kPing) return 1000 + CallWindowProcW(reinterpret_cast<WNDPROC>(g_subclassPrevious), h, m, w, l);
  if (m == kOther) return 77;
  return CallWindowProcW(reinterpret_cast<WNDPROC>(g_subclassPrevious), h, m, w, l);
}

TEST_F(Windows, SubclassingReplacesTheProcedureAndChainsToThePreviousOne) {
  HWND w = Make();
  // The return value is the procedure that was replaced, and the only link back to it. This thread
  // owns the window and runs no messages between the exchange and the assignment, so SubclassProc
  // does not meet an unset value.
  g_subclassPrevious = SetWindowLongPtrW(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassProc));
  EXPECT_EQ(g_subclassPrevious, reinterpret_cast<LONG_PTR>(&RecordingProc));
  EXPECT_EQ(GetWindowLongPtrW(w, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&SubclassProc));
  // RecordingProc answers 2 with 4, and the subclass adds 1000.
  EXPECT_EQ(SendMessageW(w, kPing, 2, 0), 1004) << "chained";
  EXPECT_EQ(SendMessageW(w, kOther, 0, 0), 77) << "handled by the new procedure alone";
  EXPECT_EQ(g_journal.Count(kOther), 0u);
  // Where LONG is as wide as a pointer, the 32-bit call can return the whole address and there is
  // nothing to refuse.
  if (sizeof(LONG_PTR) > sizeof(LONG)) {
    SetLastError(0);
    EXPECT_EQ(GetWindowLongW(w, GWL_WNDPROC), 0) << "half a procedure address is not handed out";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  }
}

TEST_F(Windows, UserDataStyleAndExtraBytes) {
  HWND w = Make();
  int object = 0;
  // Setting returns the previous value, so the 0 also shows that user data starts out empty.
  EXPECT_EQ(SetWindowLongPtrW(w, GWL_USERDATA, reinterpret_cast<LONG_PTR>(&object)), 0);
  EXPECT_EQ(GetWindowLongPtrW(w, GWL_USERDATA), reinterpret_cast<LONG_PTR>(&object));
  EXPECT_EQ(SetWindowLongW(w, GWL_STYLE, 0x10000000), 0);
  EXPECT_EQ(GetWindowLongW(w, GWL_STYLE), 0x10000000);

  EXPECT_EQ(SetWindowLongW(w, 12, 0x12345678), 0) << "extra bytes start zeroed";
  EXPECT_EQ(GetWindowLongW(w, 12), 0x12345678);
  struct Case {
    int index;
    bool ok;
  };
  // An index is good if all four bytes from it lie in the 16: 12 + 4 = 16 fits, 13 + 4 = 17 does
  // not. A negative index must be one of the known attributes.
  for (const Case &c : {Case{0, true}, Case{12, true}, Case{13, false}, Case{16, false}, Case{-100, false}}) {
    SetLastError(0);
    // The value is ignored because a valid slot may well hold 0. Only the last error, cleared
    // above, separates success from a bad index.
    GetWindowLongW(w, c.index);
    EXPECT_EQ(GetLastError(), c.ok ? 0u : static_cast<DWORD>(ERROR_INVALID_INDEX)) << c.index;
  }
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtrW(nullptr, GWL_USERDATA), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Windows, WindowTextOnOwnAndOtherThreadsWindows) {
  HWND w = Make(u"First");
  // Room for seven characters and the terminator. The long title is therefore cut to "A longe",
  // and the returned length leaves the terminator out.
  WCHAR buf[8];
  EXPECT_EQ(GetWindowTextW(w, buf, 8), 5);
  EXPECT_EQ(std::u16string(buf), u"First");
  ASSERT_TRUE(SetWindowTextW(w, u"A longer title"));
  EXPECT_EQ(GetWindowTextW(w, buf, 8), 7) << "cut to the buffer";
  EXPECT_EQ(std::u16string(buf), u"A longe");

  WindowThread t(u"Remote");
  EXPECT_EQ(GetWindowTextW(t.hwnd(), buf, 8), 6);
  EXPECT_EQ(std::u16string(buf), u"Remote");
  ASSERT_TRUE(SetWindowTextW(t.hwnd(), u"Renamed"));
  EXPECT_EQ(FindWindowW(nullptr, u"RENAMED"), t.hwnd());
}

TEST_F(Windows, FindWindowMatchesClassAndTitleCaseBlind) {
  HWND a = Make(u"Scanner Events");
  HWND b = Make(u"Other");
  // With HWND_MESSAGE as its parent the window gets messages but is not among the top-level
  // windows. The searches below must pass it over even with its exact title.
  HWND hidden = CreateWindowExW(0, u"TestWindow", u"Hidden", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(hidden, nullptr);
  // A marker that no call below should touch. It is checked at the very end, so it covers the
  // searches that find a window as well as those that fail.
  SetLastError(1234);
  EXPECT_EQ(FindWindowW(u"testwindow", u"scanner EVENTS"), a);
  EXPECT_EQ(FindWindowW(nullptr, u"Other"), b);
  EXPECT_EQ(FindWindowW(u"TestWindow", nullptr), a) << "the first in creation order";
  EXPECT_EQ(FindWindowW(u"TestWindow", u"Hidden"), nullptr) << "message-only windows are not found";
  EXPECT_EQ(FindWindowW(u"NoSuchClass", nullptr), nullptr);
  EXPECT_EQ(FindWindowW(nullptr, u"Scanner"), nullptr) << "the whole title";
  EXPECT_EQ(GetLastError(), 1234u) << "last error left alone";
}

TEST_F(Windows, RegisteredMessagesAreSharedByNameCaseBlind) {
  UINT a = RegisterWindowMessageW(u"KeyboardCurrentKeyMessage");
  // Registered numbers start at 0xC000, well above WM_USER, so they cannot collide with the
  // private messages of a window class.
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessageW(u"keyboardcurrentkeymessage"), a);
  UINT b = RegisterWindowMessageW(u"KeyboardModifierKeyStatesMessage");
  EXPECT_NE(b, 0u);
  EXPECT_NE(b, a);
  // The cast gives nullptr the same type as the literal, which the braced list needs to have one
  // element type.
  for (LPCWSTR bad : {static_cast<LPCWSTR>(nullptr), u""}) {
    SetLastError(0);
    EXPECT_EQ(RegisterWindowMessageW(bad), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

// --- broadcast -------------------------------------------------------------------

TEST_F(Windows, BroadcastReachesEveryTopLevelWindowOnItsOwnThread) {
  UINT msg = RegisterWindowMessageW(u"TestBroadcast");
  // Declared in this order on purpose: t2's window is made last and so lies on top, which decides
  // the order checked at the end.
  WindowThread t1, t2;
  HWND onlyMessages =
      CreateWindowExW(0, u"TestWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  // The wParam tells the two broadcasts apart in the journal: 1 for the posted one, 2 for the sent
  // one.
  ASSERT_TRUE(PostMessageW(HWND_BROADCAST, msg, 1, 0));
  SendMessageW(HWND_BROADCAST, msg, 2, 0);  // returns once every window has it
  t1.Quit();
  t2.Quit();
  // Both threads must have ended before the journal is read. The posted broadcast returns at once,
  // and its messages are only certain to have been dispatched when the loops are over.
  ASSERT_TRUE(t1.Join());
  ASSERT_TRUE(t2.Join());
  int posted1 = 0, posted2 = 0, sent1 = 0, sent2 = 0;
  for (const auto &s : g_journal.All()) {
    if (s.message != msg) continue;
    EXPECT_NE(s.hwnd, onlyMessages);
    if (s.hwnd == t1.hwnd()) {
      EXPECT_EQ(s.tid, t1.tid());
      (s.wParam == 1 ? posted1 : sent1)++;
    }
    if (s.hwnd == t2.hwnd()) {
      EXPECT_EQ(s.tid, t2.tid());
      (s.wParam == 1 ? posted2 : sent2)++;
    }
  }
  EXPECT_EQ(posted1, 1);
  EXPECT_EQ(posted2, 1);
  EXPECT_EQ(sent1, 1);
  EXPECT_EQ(sent2, 1);
  // A sent broadcast goes window by window from the top of the Z order: the
  // window made last is on top.
  std::vector<HWND> sentOrder;
  for (const auto &s : g_journal.All())
    if (s.message == msg && s.wParam == 2) sentOrder.push_back(s.hwnd);
  EXPECT_EQ(sentOrder, (std::vector<HWND>{t2.hwnd(), t1.hwnd()}));
}

// --- waits -----------------------------------------------------------------------

TEST_F(Windows, MsgWaitWakesOnAnEventAndOnNewInput) {
  MSG m;
  PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 20, QS_ALLINPUT), WAIT_TIMEOUT);

  static HANDLE s_ev;
  static DWORD s_tid;
  s_ev = ev;
  s_tid = GetCurrentThreadId();
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        Sleep(20);
        PostThreadMessageW(s_tid, kPing, 0, 0);
        return 0;
      },
      nullptr, 0, nullptr);
  // One handle is passed, so WAIT_OBJECT_0 would be the event and WAIT_OBJECT_0 + 1 stands for new
  // input of a kind in the mask.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 5000, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
  WaitForSingleObject(t, 5000);
  CloseHandle(t);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 0, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1)
      << "still new: nobody has looked";
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 0, QS_TIMER), WAIT_TIMEOUT) << "not in the mask";
  // Looking is enough to make the message old, even though it stays in the queue. The next wait
  // therefore times out, while the one with MWMO_INPUTAVAILABLE still reports it, because that
  // flag asks for what is there and not for what is new.
  PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 0, QS_POSTMESSAGE), WAIT_TIMEOUT)
      << "seen input does not wake the wait";
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &ev, 0, QS_POSTMESSAGE, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0 + 1);

  t = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        Sleep(20);
        SetEvent(s_ev);
        return 0;
      },
      nullptr, 0, nullptr);
  // The posted message is still in the queue but no longer new, so it does not end this wait
  // before the event does.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 5000, QS_POSTMESSAGE), WAIT_OBJECT_0);
  WaitForSingleObject(t, 5000);
  CloseHandle(t);

  HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7FFFFF00));
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &bogus, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(ev);
}

TEST_F(Windows, MsgWaitRunsSentMessagesWhileWaitingForSomethingElse) {
  HWND w = Make();
  static HWND s_w;
  static LRESULT s_result;
  s_w = w;
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        s_result = SendMessageW(s_w, kPing, 5, 0);
        return 0;
      },
      nullptr, 0, nullptr);
  // Waits for the sender's thread only; the sent message gets in anyway.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &t, FALSE, 5000, QS_POSTMESSAGE), WAIT_OBJECT_0);
  // The wait ended because the sender's thread did, and that needed the answer to its send. So
  // kPing has run here, although sent messages are not in the mask, and s_result can be read
  // without a lock.
  EXPECT_EQ(s_result, 10);
  CloseHandle(t);
}

// --- timers --------------------------------------------------------------------

std::atomic<int> g_timerCalls;
// Counts its calls and ignores its arguments, so a test can tell whether dispatching a WM_TIMER
// reached it or went to the window procedure.
void CountingTimerProc(HWND, UINT, UINT_PTR, DWORD) { g_timerCalls.fetch_add(1); }

TEST_F(Windows, TimersPostWmTimerUntilKilled) {
  HWND w = Make();
  ASSERT_EQ(SetTimer(w, 7, 15, nullptr), 7u);
  MSG m{};
  auto start = Clock::now();
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), 1);
  // Below the 15 of the timer, to leave room for coarse clock steps. It still rules out a message
  // posted at once.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(10));
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_EQ(m.hwnd, w);
  EXPECT_EQ(m.wParam, 7u);
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), 1) << "periodic";
  EXPECT_EQ(m.message, WM_TIMER);
  ASSERT_TRUE(KillTimer(w, 7));
  // Two periods of the timer, so one that had survived KillTimer would have left a message by now.
  Sleep(30);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(KillTimer(w, 7));

  // A thread timer with a procedure: dispatch calls it instead of a window.
  g_timerCalls = 0;
  // Without a window the caller cannot choose the number: the 0 passed in is not used and the new
  // one is returned. It is needed to recognise the message and to kill the timer.
  UINT_PTR id = SetTimer(nullptr, 0, 10, CountingTimerProc);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), 1);
  EXPECT_EQ(m.wParam, id);
  DispatchMessageW(&m);
  EXPECT_EQ(g_timerCalls.load(), 1);
  // With no handles, WAIT_OBJECT_0 already stands for input, because the input result is numbered
  // after the last handle.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_TIMER), WAIT_OBJECT_0) << "a due timer wakes";
  KillTimer(nullptr, id);
}

TEST_F(Windows, AForgedTimerMessageDoesNotCallAnAddressOfThePostersChoice) {
  HWND w = Make();
  g_timerCalls = 0;
  // No SetTimer call stands behind this message; it only looks like one of a timer with a
  // procedure. An address in lParam must not be called on the word of the message alone, so the
  // message goes to RecordingProc like any other.
  MSG forged{w, WM_TIMER, 3, reinterpret_cast<LPARAM>(&CountingTimerProc), 0, {0, 0}};
  DispatchMessageW(&forged);
  EXPECT_EQ(g_timerCalls.load(), 0);
  EXPECT_EQ(g_journal.Count(WM_TIMER), 1u) << "goes to the window procedure instead";
}

// --- reset ---------------------------------------------------------------------

TEST_F(Windows, ResetDestroysWindowsWithoutCallingProceduresAndLeavesNoHandle) {
  HWND w = Make();
  RegisterWindowMessageW(u"Whatever");
  // Drops the WM_CREATE from above, so that the empty journal below shows that the reset itself
  // called no procedure.
  g_journal.Clear();
  VslHostReset();
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(g_journal.All().size(), 0u);
  EXPECT_EQ(VslHostLiveHandleCount(), 0u);
  WNDCLASSW info;
  EXPECT_FALSE(GetClassInfoW(nullptr, u"TestWindow", &info)) << "classes go too";
}

TEST_F(Windows, HandleCountReturnsToZeroAfterWindowsOnManyThreads) {
  {
    // The inner block ends the lives of these three threads and their windows before the count is
    // taken. Only the window made on this thread has to be destroyed by hand.
    WindowThread a, b, c;
    HWND own = Make();
    SendMessageW(a.hwnd(), kPing, 1, 0);
    DestroyWindow(own);
  }
  EXPECT_EQ(VslHostLiveHandleCount(), 0u);
}

}  // namespace
