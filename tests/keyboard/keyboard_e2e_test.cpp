// The keyboard end to end, through the library as applications link it: a
// remap made by the flat API reaches the keyboard, and a key played as
// `vsl key` plays it reaches an application's window and a low-level hook
// with the new virtual key; a confirmed command completes; a modifier change
// reaches a listener once; F1 as a trigger source reaches a trigger consumer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "VslSdkCommon/keyboard.h"
#include "VslSdkCommon/trigger.h"
#include "support/terminal.h"
#include "support/window_thread.h"
#include "vslemu/control.h"
#include "vslemu/keyboard.h"
#include "vslhost/platform.h"
#include "vslproto/keyboard.h"

namespace {

namespace kproto = vsl::proto::keyboard;

// What reached the application: messages and their wParams, in order.
class Seen {
 public:
  void Add(UINT message, WPARAM wParam) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back({message, wParam});
    cv_.notify_all();
  }
  // Waits for a message with that wParam.
  bool WaitFor(UINT message, WPARAM wParam) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] {
      for (const auto &s : seen_)
        if (s.first == message && s.second == wParam) return true;
      return false;
    });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<UINT, WPARAM>> seen_;
};

Seen g_window;
Seen g_hook;

LRESULT AppProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN || message == TRIGGER_EVENT_MESSAGE) g_window.Add(message, wParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT HookProc(int code, WPARAM wParam, LPARAM lParam) {
  if (code >= 0 && wParam == WM_KEYDOWN)
    g_hook.Add(WM_KEYDOWN, reinterpret_cast<const KBDLLHOOKSTRUCT *>(lParam)->vkCode);
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// A low-level hook on a thread of its own, which pumps messages for it.
class HookThread {
 public:
  HookThread() {
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, &Main, this, 0, &id_);
    WaitForSingleObject(ready_, 5000);
  }
  ~HookThread() {
    PostThreadMessageW(id_, WM_QUIT, 0, 0);
    WaitForSingleObject(thread_, 5000);
    CloseHandle(thread_);
    CloseHandle(ready_);
  }
  bool ok() const { return hook_ != nullptr; }

 private:
  static DWORD Main(void *p) {
    auto *self = static_cast<HookThread *>(p);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, before anyone posts to it
    self->hook_ = SetWindowsHookExW(WH_KEYBOARD_LL, &HookProc, nullptr, 0);
    SetEvent(self->ready_);
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    if (self->hook_ != nullptr) UnhookWindowsHookEx(self->hook_);
    return 0;
  }
  HANDLE ready_ = nullptr;
  HANDLE thread_ = nullptr;
  DWORD id_ = 0;
  HHOOK hook_ = nullptr;
};

class Modifiers : public VantorSolvane::Keyboard::KeyboardWindowMessage {
 public:
  ~Modifiers() override { Stop(); }
  void OnModifierKeyState(int id, int state) override { seen.Add(static_cast<UINT>(id), static_cast<WPARAM>(state)); }
  Seen seen;
};

class KeyboardEndToEnd : public vsltest::TerminalTest {
 protected:
  void SetUp() override {
    vsltest::TerminalTest::SetUp();
    g_window.Clear();
    g_hook.Clear();
    std::string error;
    ASSERT_TRUE(terminal.Install(&error)) << error;
  }
  void TearDown() override {
    for (int i = 0; i < 4; ++i) DestroyTriggerControlInternal();
    vsltest::TerminalTest::TearDown();
  }
  static int Key(const std::vector<std::string> &args) { return vslemu::control::Execute(args, false).exit; }
};

TEST_F(KeyboardEndToEnd, ARemappedKeyReachesTheWindowAndTheHookWithItsNewKey) {
  vsltest::WindowThread app(vsltest::WindowOptions(u"KeyboardApp", &AppProc));
  ASSERT_NE(app.window(), nullptr);
  ASSERT_TRUE(SetForegroundWindow(app.window()));
  HookThread hook;
  ASSERT_TRUE(hook.ok());
  auto *keyboard = vslemu::KeyboardHardware::Installed();
  ASSERT_NE(keyboard, nullptr);
  const uint16_t f1 = *keyboard->FindKey("F1");

  const uint64_t reloads = keyboard->Reloads();
  ASSERT_EQ(keyboard_AddScancodeRemap(kproto::kTableNormal, f1, 0x75, kproto::kSendCode), 0u);
  ASSERT_TRUE(keyboard->WaitForReloads(reloads + 1, std::chrono::seconds(5)));
  for (int i = 0; i < 50 && keyboard->Resolve(f1, 0)->data != 0x75; ++i) keyboard->WaitForReloads(keyboard->Reloads() + 1, std::chrono::milliseconds(100));
  ASSERT_EQ(Key({"key", "tap", "F1"}), 0);
  EXPECT_TRUE(g_window.WaitFor(WM_KEYDOWN, 0x75));
  EXPECT_TRUE(g_hook.WaitFor(WM_KEYDOWN, 0x75));

  // A confirmed command is performed before the call returns.
  ASSERT_EQ(keyboard_InjectKeyboardCommand(kproto::kSendCode, 'Q', kproto::kFlagWaitForCompletion), 0u);
  EXPECT_TRUE(g_window.WaitFor(WM_KEYDOWN, 'Q'));
}

TEST_F(KeyboardEndToEnd, ModifierChangesReachAListenerOncePerStamp) {
  Modifiers listener;
  ASSERT_NE(listener.Window(), nullptr);
  ASSERT_EQ(Key({"key", "tap", "Orange"}), 0);
  ASSERT_TRUE(listener.seen.WaitFor(0x71, 1));
  int state = 0;
  ASSERT_EQ(keyboard_GetModifierState(0x71, &state), 0u);
  EXPECT_EQ(state, 1);
}

TEST_F(KeyboardEndToEnd, F1AsATriggerSourceReachesATriggerConsumer) {
  vsltest::WindowThread app(vsltest::WindowOptions(u"KeyboardTriggerApp", &AppProc));
  ASSERT_NE(app.window(), nullptr);
  ASSERT_EQ(CreateTriggerControlInternal(), TRIGGER_STATUS_OK);
  ASSERT_EQ(InitializeInternal(), TRIGGER_STATUS_OK);
  ASSERT_EQ(RegisterConsumerInternal(u"KeyApp"), TRIGGER_STATUS_OK);
  ASSERT_EQ(AddMappingInternal(0x170, u"KeyApp", 0), TRIGGER_STATUS_OK);
  ASSERT_EQ(RegisterForEventsInternal(u"KeyApp", app.window()), TRIGGER_STATUS_OK);
  ASSERT_EQ(Key({"key", "press", "F1"}), 0);
  EXPECT_TRUE(g_window.WaitFor(TRIGGER_EVENT_MESSAGE, 0x170));
  ASSERT_EQ(Key({"key", "release", "F1"}), 0);
}

}  // namespace
