// Keyboard commands, modifier states, the driver module's queries and the
// broadcast listener, against the emulated keyboard.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VslSdkCommon/errors.h"
#include "VslSdkCommon/keyboard.h"
#include "keyboard/keyboard_fixture.h"
#include "keyboard/keyboard_internal.h"
#include "support/test_support.h"
#include "support/window_thread.h"
#include "vslemu/trigger.h"

namespace {

using kbtest::KeyboardTest;
namespace kproto = vsl::proto::keyboard;
using VantorSolvane::Keyboard::KeyboardWindowMessage;

// Runs commands, modifier queries and listeners against the emulated keyboard. The library's
// command queue and completion timeout outlive a single test, so this fixture puts both back after
// each one.
class MessagesTest : public KeyboardTest {
 protected:
  void TearDown() override {
    // Closes the library's kept queue before the base class takes the terminal down. Restoring the
    // timeout undoes the 50 ms one test sets, which would otherwise carry over to later confirmed
    // commands.
    vsl::keyboard::CloseCommandQueue();
    vsl::keyboard::SetCompletionTimeout(5000);
    KeyboardTest::TearDown();
  }
  // Dereferences what the lookup returns, so InstallKeyboard() must have run and the name must be
  // one the keyboard has.
  uint16_t Key(const char *name) const { return *keyboard->FindKey(name); }
  void Tap(const char *name) {
    ASSERT_TRUE(keyboard->Press(Key(name)));
    ASSERT_TRUE(keyboard->Release(Key(name)));
  }
};

TEST_F(MessagesTest, CommandsArePerformedAndConfirmedWhenAsked) {
  InstallKeyboard();
  // Flag 0 returns without waiting for the keyboard, so the wait below is needed before counters
  // and sent keys can be read.
  ASSERT_EQ(keyboard_InjectKeyboardCommand(kproto::kSendCode, 0x41, 0), 0u);
  ASSERT_TRUE(keyboard->WaitForCommands(1, kbtest::kWait));
  ASSERT_EQ(keyboard_InjectKeyboardCommand(kproto::kOrange, 0, 1), 0u);  // returns once done
  EXPECT_EQ(keyboard->ModifierState(1), vslemu::kModifierOneShot);
  const auto counters = keyboard->Counters();
  EXPECT_EQ(counters.commands, 2u);
  EXPECT_EQ(counters.confirmed, 1u);
  const auto sent = keyboard->SentKeys();
  // The two entries are the press and release of 0x41. The Orange command changes the modifier
  // state and adds no key.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].virtualKey, 0x41);
  EXPECT_TRUE(sent[0].down);
  EXPECT_FALSE(sent[1].down);
  // A function the terminal cannot act on is counted, not refused.
  ASSERT_EQ(keyboard_InjectKeyboardCommand(kproto::kVolumeUp, 0, 1), 0u);
  EXPECT_EQ(keyboard->Counters().unemulated, 1u);
}

TEST_F(MessagesTest, AQueueTakenDownWithItsTerminalIsOpenedAgain) {
  InstallKeyboard();
  ASSERT_EQ(keyboard_InjectKeyboardCommand(kproto::kSkip, 0, 1), 0u);
  terminal.Uninstall();
  VslHostReset();  // the kept write end goes with the host's handles
  InstallKeyboard();
  // Flag 1 makes this more than a successful write: 0 comes back only when the newly installed
  // keyboard has confirmed the command.
  EXPECT_EQ(keyboard_InjectKeyboardCommand(kproto::kSkip, 0, 1), 0u);
}

TEST_F(MessagesTest, WithoutAReaderEveryCommandIsUnsupported) {
  InstallKeyboard("reader = false\n");
  vsltest::DebugCapture debug;
  // Flag 0 asks for no confirmation, so the refusal comes from sending the command and not from a
  // wait that ran out.
  EXPECT_EQ(keyboard_InjectKeyboardCommand(kproto::kSendCode, 0x41, 0), VSL_E_NOT_SUPPORTED);
  EXPECT_TRUE(debug.Contains("KeybdMsgApiInt: Keyboard driver does not support this API."));
  // The queue made by the failed open is gone again.
  EXPECT_EQ(keyboard_InjectKeyboardCommand(kproto::kSendCode, 0x41, 0), VSL_E_NOT_SUPPORTED);
}

TEST_F(MessagesTest, AnUnconfirmedCommandTimesOut) {
  InstallKeyboard("confirm = false\n");
  vsl::keyboard::SetCompletionTimeout(50);
  // The low half, 0x102, is WAIT_TIMEOUT: the wait for confirmation ran out. A full queue gives
  // ERROR_TIMEOUT instead, so callers can tell the two apart.
  EXPECT_EQ(keyboard_InjectKeyboardCommand(kproto::kSendCode, 0x41, 1), 0xE7010102u);
  EXPECT_TRUE(keyboard->WaitForCommands(1, kbtest::kWait));  // it still ran
}

// A driver that has made its queue but does not read it: the messages as
// they are written, and a full queue.
TEST_F(MessagesTest, MessagesHaveTheDriversLayoutAndAFullQueueRefusesAtOnce) {
  // No keyboard is installed here, so the test plays the driver. The final TRUE makes this the
  // read end, and the queue must exist before the library sends to it.
  MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, kproto::kQueueMaxMessages, kproto::kMessageSize, TRUE};
  HANDLE reader = CreateMsgQueue(kproto::kQueueName, &o);
  ASSERT_NE(reader, nullptr);
  // Starts at 1 so that the 0 checked later can only have come from the call.
  std::atomic<SdkErrorCode> confirmed{1};
  // A command with flag 1 blocks until its event is set, and this test has to set it, so the call
  // needs a thread of its own.
  std::thread waiter([&] { confirmed = keyboard_InjectKeyboardCommand(kproto::kMacro, 7, 1); });
  kproto::KBD_MSG msg{};
  DWORD bytes = 0, flags = 0;
  ASSERT_TRUE(ReadMsgQueue(reader, &msg, sizeof msg, &bytes, 5000, &flags));
  EXPECT_EQ(bytes, 268u);
  // The two sizes are checked as written, not against the length read: 12 + 76 is 88, while 268
  // bytes arrive.
  EXPECT_EQ(msg.headerSize, 12u);
  EXPECT_EQ(msg.bodySize, 76u);
  EXPECT_EQ(msg.reserved, 0u);
  EXPECT_EQ(msg.command, static_cast<DWORD>(kproto::kMacro));
  EXPECT_EQ(msg.parameter, 7u);
  EXPECT_EQ(msg.flags, 1u);
  const std::string name = vsltest::ToUtf8(msg.eventName);
  // The 20 characters are the 12 of the fixed prefix and 8 lowercase hexadecimal digits.
  ASSERT_EQ(name.size(), 20u);
  EXPECT_EQ(name.substr(0, 12), "KbdMsgApiEvt");
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 12), std::string::npos) << name;
  for (BYTE b : msg.tail) ASSERT_EQ(b, 0);
  // This is the reader's half of a confirmation: open the event the message names and set it. The
  // sender made the event before writing, so opening it must succeed.
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, msg.eventName);
  ASSERT_NE(event, nullptr);
  SetEvent(event);
  CloseHandle(event);
  // The join comes before the result is read, and it also leaves the queue empty and without other
  // writers for the count of 64 that follows.
  waiter.join();
  EXPECT_EQ(confirmed.load(), 0u);
  // Without confirmation the name is empty; 64 wait in the queue, the 65th fails.
  for (DWORD i = 0; i < kproto::kQueueMaxMessages; ++i)
    ASSERT_EQ(keyboard_InjectKeyboardCommand(kproto::kSendCode, i, 0), 0u) << i;
  vsltest::DebugCapture debug;
  EXPECT_EQ(keyboard_InjectKeyboardCommand(kproto::kSendCode, 99, 0), 0xE7010000u | ERROR_TIMEOUT);
  EXPECT_TRUE(debug.Contains("KbdMsgApi: Failed to write message."));
  // Takes the oldest of the 64 waiting messages, so a timeout of 0 is enough. The buffer still
  // held the earlier event name, so an empty one shows that the field was overwritten.
  ASSERT_TRUE(ReadMsgQueue(reader, &msg, sizeof msg, &bytes, 0, &flags));
  EXPECT_EQ(msg.eventName[0], u'\0');
  CloseMsgQueue(reader);
}

TEST_F(MessagesTest, ModifierStatesComeFromTheBroadcastWindow) {
  // 7 is no state expected below, so the 0 read later must have been stored by the call.
  int state = 7;
  EXPECT_EQ(keyboard_GetModifierState(0x71, &state), VSL_E_NOT_SUPPORTED);  // no keyboard
  InstallKeyboard();
  EXPECT_EQ(keyboard_GetModifierState(0x70, &state), VSL_E_INVALID_ARG);
  EXPECT_EQ(keyboard_GetModifierState(0x71, nullptr), VSL_E_INVALID_ARG);
  ASSERT_EQ(keyboard_GetModifierState(0x71, &state), 0u);
  EXPECT_EQ(state, 0);
  // Pressed and not released: Orange has to be in force when "1" is tapped.
  ASSERT_TRUE(keyboard->Press(Key("Orange")));
  ASSERT_EQ(keyboard_GetModifierState(0x71, &state), 0u);
  EXPECT_EQ(state, 1);
  // Orange held: the Orange table's remap of "1" applies, once.
  ASSERT_EQ(keyboard_AddScancodeRemap(1, Key("1"), 0x70, kproto::kSendCode), 0u);
  // The remap is written to the registry and the keyboard loads it later, so tapping before it has
  // loaded would send the plain key.
  ASSERT_TRUE(Eventually([&] { return !keyboard->Remaps().empty(); }));
  Tap("1");
  Tap("1");
  const auto sent = keyboard->SentKeys();
  // Each tap sends a press and a release, so entries 0 and 1 belong to the first tap and 2 and 3
  // to the second. Only the first is remapped, as the one-shot is used up by then.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].virtualKey, 0x70);
  EXPECT_EQ(sent[2].virtualKey, u'1');
  ASSERT_EQ(keyboard_GetModifierState(0x71, &state), 0u);
  EXPECT_EQ(state, 0);  // the one-shot ended with the key
}

TEST_F(MessagesTest, AMissingOrSilentBroadcasterIsUnsupported) {
  InstallKeyboard("broadcaster = false\n");
  int state = 0;
  EXPECT_EQ(keyboard_GetModifierState(0x66, &state), VSL_E_NOT_SUPPORTED);
  // A window of the class that knows no such modifier answers -1.
  vsltest::WindowThread window(vsltest::WindowOptions(
      kproto::kBroadcastWindowClass, +[](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        // Only the state query is answered with -1. Everything else takes the default path, which
        // the window needs in order to be created.
        return m == kproto::KBD_MSG_GET_MODIFIER_STATE ? -1 : DefWindowProcW(h, m, w, l);
      }));
  ASSERT_NE(window.window(), nullptr);
  EXPECT_EQ(keyboard_GetModifierState(0x66, &state), VSL_E_NOT_SUPPORTED);
  // The answer is stored even though the call reports failure, so callers must check the result
  // before using the state.
  EXPECT_EQ(state, -1);
}

TEST(ModifierMessages, TranslateIndexAndState) {
  // The low byte is a modifier index and the next byte its state: 0x0102 is index 2, id 0x66, with
  // state 1. Indexes 1 to 5 map to 0x71, 0x66, 0x75, 0x6A and 0x64. Indexes 0 and 6 give id -1,
  // yet the call still returns 0.
  struct Case {
    DWORD lParam;
    int id, state;
  } cases[] = {{0x0102, 0x66, 1}, {0x0006, -1, 0}, {0x0201, 0x71, 2}, {0x0003, 0x75, 0}, {0x0104, 0x6A, 1},
               {0x0005, 0x64, 0}, {0x0000, -1, 0}, {0xFF01, 0x71, 0xFF}};
  for (const Case &c : cases) {
    int id = 0, state = 0;
    ASSERT_EQ(keyboard_TranslateModifierMessage(c.lParam, &id, &state), 0u);
    EXPECT_EQ(id, c.id) << c.lParam;
    EXPECT_EQ(state, c.state) << c.lParam;
  }
  int x = 0;
  EXPECT_EQ(keyboard_TranslateModifierMessage(1, nullptr, &x), VSL_E_INVALID_ARG);
  EXPECT_EQ(keyboard_TranslateModifierMessage(1, &x, nullptr), VSL_E_INVALID_ARG);
  DWORD trigger = 0;
  EXPECT_EQ(keyboard_TranslateToTriggerID(0x20, &trigger), 0u);
  // The trigger id is the virtual key plus 0x100. In the same way F1, key 0x70, is trigger 0x170.
  EXPECT_EQ(trigger, 0x120u);
}

TEST_F(MessagesTest, TheModulesQueries) {
  DWORD scan = 0;
  int cycle = 0;
  // These calls come before InstallKeyboard() on purpose, to show what each query returns with no
  // driver module present.
  EXPECT_EQ(keyboard_GetScanCode(0x70, &scan), VSL_E_NOT_SUPPORTED);  // no module
  EXPECT_EQ(keyboard_SetModifierCycle(0x71, 1), VSL_E_NOT_SUPPORTED);
  EXPECT_EQ(keyboard_GetModifierCycle(0x71, &cycle), VSL_E_NOT_SUPPORTED);
  WCHAR type[4];
  keyboard_GetKeyboardType(type, 4);
  EXPECT_EQ(std::u16string(type), u"Unk");

  InstallKeyboard();
  ASSERT_EQ(keyboard_GetScanCode(0x70, &scan), 0u);
  EXPECT_EQ(scan, Key("F1"));
  ASSERT_EQ(keyboard_GetScanCode(0xE9, &scan), 0u);
  // A key without a scan code is not an error: the call succeeds and stores 0xFFFFFFFF, so callers
  // must test the value as well.
  EXPECT_EQ(scan, 0xFFFFFFFFu);
  EXPECT_EQ(keyboard_GetScanCode(0x70, nullptr), VSL_E_INVALID_ARG);
  ASSERT_EQ(keyboard_SetModifierCycle(0x71, static_cast<int>(vslemu::kCycleLockOff)), 0u);
  ASSERT_EQ(keyboard_GetModifierCycle(0x71, &cycle), 0u);
  EXPECT_EQ(cycle, static_cast<int>(vslemu::kCycleLockOff));
  const SdkErrorCode badParameter = 0xE7010000u | static_cast<DWORD>(proprietary_ToWinError(3));
  // 0x70 is no modifier id. The next line has a valid id but a cycle value of 3, and both end in
  // the same error.
  EXPECT_EQ(keyboard_SetModifierCycle(0x70, 1), badParameter);
  EXPECT_EQ(keyboard_SetModifierCycle(0x71, 3), badParameter);
  EXPECT_EQ(keyboard_GetModifierCycle(0x71, nullptr), VSL_E_INVALID_ARG);
  // The cycle takes effect: Orange locks at the first press.
  ASSERT_TRUE(keyboard->Press(Key("Orange")));
  // With the default cycle a first press gives a one-shot, so a locked state here shows that the
  // new cycle reached the keyboard.
  EXPECT_EQ(keyboard->ModifierState(1), vslemu::kModifierLocked);

  keyboard_GetKeyboardType(type, 4);
  // A buffer of 4 holds three characters and the terminator, so the full name checked below is cut
  // to "VT6".
  EXPECT_EQ(std::u16string(type), u"VT6");
  EXPECT_EQ(VantorSolvane::Keyboard::KeyboardManager::GetInstance()->GetKeyboardTypeStringCommon(), u"VT6400 Numeric");
  // There is no result to check: the test is that a null buffer and a length of 0 both return.
  keyboard_GetKeyboardType(nullptr, 4);
  keyboard_GetKeyboardType(type, 0);
}

// --- the broadcast listener ---------------------------------------------------------

class Recorder : public KeyboardWindowMessage {
 public:
  // Stops the listening thread while the mutex, the list and the overrides still exist. Left to
  // the base destructor, a late message could reach members already destroyed.
  ~Recorder() override { Stop(); }
  void OnModifierKeyState(int id, int state) override {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back("mod " + std::to_string(id) + " " + std::to_string(state));
    cv.notify_all();
  }
  void OnCurrentKey(int letter) override {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back("key " + std::to_string(letter));
    cv.notify_all();
  }
  // Counts events since construction, not since the last wait, so callers pass running totals: 1,
  // then 2, then 7.
  bool WaitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, kbtest::kWait, [&] { return events.size() >= n; });
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mu);
    return events;
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> events;
};

TEST_F(MessagesTest, TheListenerHearsEachModifierChangeOnceAndEveryLetter) {
  InstallKeyboard();
  Recorder recorder;
  ASSERT_NE(recorder.Window(), nullptr);
  Tap("Orange");  // one-shot
  ASSERT_TRUE(recorder.WaitFor(1));
  // A repeated stamp is a repeat, whoever sends it.
  const UINT modifierMessage = RegisterWindowMessageW(kproto::kModifierStatesMessage);
  // Carries stamp 1 again but a different change, index 2 to state 2. Taken as new, it would put
  // "mod 102 2" in the list checked below. SendMessageW returns after it is handled, so no wait is
  // needed.
  SendMessageW(recorder.Window(), modifierMessage, 1, kproto::ModifierMessageParam(2, 2));
  // Alpha mode: "2" tapped twice proposes A then B; Enter completes it.
  Tap("Alpha");
  ASSERT_TRUE(recorder.WaitFor(2));
  Tap("2");
  Tap("2");
  Tap("Enter");
  ASSERT_TRUE(recorder.WaitFor(7));
  // Enter's release ends both one-shots.
  EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"mod 113 1", "mod 106 1", "key 65", "key 66", "key 0",
                                                          "mod 113 0", "mod 106 0"}));
  EXPECT_EQ(keyboard->Letter(), u'\0');
  const auto sent = keyboard->SentKeys();
  ASSERT_GE(sent.size(), 2u);
  // The first key sent is B: the proposed A reached listeners as a letter but was never typed.
  EXPECT_EQ(sent[0].virtualKey, u'B');
}

class SelfStopper : public KeyboardWindowMessage {
 public:
  explicit SelfStopper(HANDLE done) : done_(done) {}
  ~SelfStopper() override { Stop(); }
  void OnCurrentKey(int) override {
    // Copied out first because the member is gone after the delete. Setting the event last tells
    // the test that the destructor has finished.
    HANDLE done = done_;
    delete this;  // from the listening thread: it ends after this slot
    SetEvent(done);
  }

 private:
  HANDLE done_;
};

TEST_F(MessagesTest, ListenersStartAndStopWithoutLeavingAThreadOrHandle) {
  InstallKeyboard();
  // Counted after the keyboard is installed, so its own handles are in the baseline. One handle
  // left per listener would show as 1000 extra.
  const DWORD handles = VslHostLiveHandleCount();
  for (int i = 0; i < 1000; ++i) {
    KeyboardWindowMessage listener;
    ASSERT_NE(listener.Window(), nullptr);
  }
  EXPECT_EQ(VslHostLiveHandleCount(), handles);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto *stopper = new SelfStopper(done);
  // The listener deletes itself on this message, so the pointer must not be used from here on.
  PostMessageW(stopper->Window(), RegisterWindowMessageW(kproto::kCurrentKeyMessage), 0x41, 0);
  EXPECT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
  CloseHandle(done);
}

// What a listener's thread hooks saw, and on which thread.
struct HookLog {
  // Event and thread id are added under one lock, so equal positions in the two lists belong
  // together.
  void Add(const std::string &what) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(what);
    threads.push_back(GetCurrentThreadId());
    cv.notify_all();
  }
  bool WaitFor(const std::string &what) {
    std::unique_lock<std::mutex> lock(mu);
    // Looks at the newest event only. That works because the test waits for one message to be
    // logged before it causes the next.
    return cv.wait_for(lock, kbtest::kWait, [&] { return !events.empty() && events.back() == what; });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> events;
  std::vector<DWORD> threads;
  void *endingToken = nullptr;
};

// Slots 0x41.. are logged; 0x58 ('X') destroys the listener from its own slot.
class Hooked : public KeyboardWindowMessage {
 public:
  // The thread starts inside the base constructor, before log_ is set, so the hooks get the log as
  // their context. The log must outlive the listener.
  explicit Hooked(HookLog *log) : KeyboardWindowMessage(ThreadHooks{&Started, &Ending, log}), log_(log) {}
  ~Hooked() override { Stop(); }
  void OnCurrentKey(int letter) override {
    log_->Add("key " + std::to_string(letter));
    // Must be the last statement: logging after it would read log_ from a destroyed object.
    if (letter == 'X') delete this;
  }

 private:
  static void *Started(void *context) {
    static_cast<HookLog *>(context)->Add("started");
    return context;  // the token ending must get back
  }
  static void Ending(void *context, void *token) {
    auto *log = static_cast<HookLog *>(context);
    // Stored before "ending" is logged, since the test wakes on that event and then reads the
    // token.
    log->endingToken = token;
    log->Add("ending");
  }
  HookLog *log_;
};

TEST_F(MessagesTest, ThreadHooksRunOnTheListeningThreadAroundEverySlotHoweverItEnds) {
  InstallKeyboard();
  const UINT currentKey = RegisterWindowMessageW(kproto::kCurrentKeyMessage);
  for (const bool selfDestroyed : {false, true}) {
    SCOPED_TRACE(selfDestroyed ? "destroyed from its slot" : "stopped");
    HookLog log;
    auto *listener = new Hooked(&log);
    ASSERT_NE(listener->Window(), nullptr);
    {
      // The inner block lets go of the lock before the waits below, which take the same mutex on
      // this thread.
      std::lock_guard<std::mutex> lock(log.mu);
      EXPECT_EQ(log.events, std::vector<std::string>{"started"}) << "before the constructor returns";
    }
    PostMessageW(listener->Window(), currentKey, 'A', 0);
    ASSERT_TRUE(log.WaitFor("key 65"));
    if (selfDestroyed) {
      PostMessageW(listener->Window(), currentKey, 'X', 0);
      ASSERT_TRUE(log.WaitFor("ending"));
    } else {
      // Nothing waits for "ending" on this path, so the destructor must not return until the
      // listening thread has logged it.
      delete listener;
    }
    std::lock_guard<std::mutex> lock(log.mu);
    const std::vector<std::string> expected =
        selfDestroyed ? std::vector<std::string>{"started", "key 65", "key 88", "ending"}
                      : std::vector<std::string>{"started", "key 65", "ending"};
    EXPECT_EQ(log.events, expected);
    EXPECT_EQ(log.endingToken, &log);
    for (DWORD thread : log.threads) {
      // Holds for "ending" too, even when the delete runs on the test's thread: the hooks stay on
      // the listener's own thread.
      EXPECT_EQ(thread, log.threads.front());
      EXPECT_NE(thread, GetCurrentThreadId());
    }
  }
}

}  // namespace
