// Keyboard commands through the driver's message queue, modifier states from
// the keyboard's broadcast window, the driver module's queries, and the
// listener of the keyboard's broadcast messages.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>

#include "VslSdkCommon/errors.h"
#include "VslSdkCommon/keyboard.h"
#include "common/guard.h"
#include "common/handle.h"
#include "common/process_state.h"
#include "common/text_copy.h"
#include "keyboard/keyboard_internal.h"

namespace vsl::keyboard {

namespace proto = vsl::proto::keyboard;
using common::KernelHandle;

namespace {

constexpr WCHAR kUnknownType[] = u"Unknown";
std::atomic<DWORD> gCompletionTimeout{5000};

MSGQUEUEOPTIONS QueueOptions(bool read) {
  MSGQUEUEOPTIONS o{};
  o.dwSize = proto::kQueueOptionsSize;
  o.dwFlags = MSGQUEUE_ALLOW_BROKEN;
  o.dwMaxMessages = proto::kQueueMaxMessages;
  o.cbMaxMessage = proto::kMessageSize;
  o.bReadAccess = read ? TRUE : FALSE;
  return o;
}
static_assert(sizeof(MSGQUEUEOPTIONS) == proto::kQueueOptionsSize);

// The write end, opened on the first command and kept for the process. Two
// threads opening it at once each open one; the first kept wins.
std::atomic<HANDLE> gQueue{nullptr};

DWORD OpenQueue(HANDLE *queue) {
  if (HANDLE q = gQueue.load(); q != nullptr) {
    *queue = q;
    return ERROR_SUCCESS;
  }
  MSGQUEUEOPTIONS options = QueueOptions(false);
  common::QueueHandle opened(CreateMsgQueue(proto::kQueueName, &options));
  if (!opened) {
    const DWORD error = GetLastError();
    NKDbgPrintfW(u"KeybdMsgApiInt: Create failed.\r\n");
    return error;
  }
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    NKDbgPrintfW(u"KeybdMsgApiInt: Keyboard driver does not support this API.\r\n");
    return ERROR_NOT_SUPPORTED;
  }
  HANDLE expected = nullptr;
  if (gQueue.compare_exchange_strong(expected, opened.get())) {
    *queue = opened.Release();
  } else {
    *queue = expected;  // another thread's end is kept; ours closes
  }
  return ERROR_SUCCESS;
}

void ForgetQueue(HANDLE queue) {
  HANDLE expected = queue;
  if (gQueue.compare_exchange_strong(expected, nullptr)) CloseMsgQueue(queue);
}

// Event names come from a generator of the library's own, seeded once from
// the system's entropy: a caller's use of rand() neither disturbs nor
// predicts them.
struct NameSource {
  // splitmix64 over a seed from the system's entropy: small, and nothing of
  // it becomes part of the library's exports.
  std::uint64_t state = (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
  std::uint32_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 16);
  }
};
using NameState = common::ProcessState<NameSource>;

// A fresh auto-reset event with a name nobody uses yet, its name in `name`.
HANDLE CreateCompletionEvent(WCHAR (&name)[proto::kEventNameChars]) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::uint32_t n = NameState::Lock()->Next();
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(n));
    std::size_t i = 0;
    for (const WCHAR *p = proto::kEventNamePrefix; *p != u'\0'; ++p) name[i++] = *p;
    for (char c : std::string_view(digits, 8)) name[i++] = static_cast<WCHAR>(c);
    name[i] = u'\0';
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name);
    if (event == nullptr) return nullptr;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return event;
    CloseHandle(event);  // someone else's: draw again
  }
  SetLastError(ERROR_ALREADY_EXISTS);
  return nullptr;
}

SdkErrorCode ModuleResult(DWORD driverCode) {
  return driverCode == 0 ? VSL_SUCCESS : Common(static_cast<DWORD>(proprietary_ToWinError(driverCode)));
}

constexpr DWORD kDriverNotSupported = 12;

}  // namespace

void SetCompletionTimeout(DWORD milliseconds) { gCompletionTimeout.store(milliseconds); }

void CloseCommandQueue() {
  if (HANDLE q = gQueue.exchange(nullptr); q != nullptr) CloseMsgQueue(q);
}

}  // namespace vsl::keyboard

namespace VantorSolvane::Keyboard {

namespace {

struct ManagerState {
  KeyboardManager *instance = nullptr;
};
using ManagerSingleton = vsl::common::ProcessState<ManagerState>;

}  // namespace

KeyboardManager::KeyboardManager() : type_(vsl::keyboard::kUnknownType) {}

KeyboardManager *KeyboardManager::GetInstance() {
  auto state = ManagerSingleton::Lock();
  if (state->instance == nullptr) state->instance = new KeyboardManager();
  return state->instance;
}

std::u16string KeyboardManager::GetKeyboardTypeStringCommon() {
  namespace proto = vsl::proto::keyboard;
  // The singleton's lock also guards its text.
  auto state = ManagerSingleton::Lock();
  if (type_ == vsl::keyboard::kUnknownType) {
    vsl::keyboard::DriverModule module;
    auto getInfo = module.Entry<proto::KeybdDriverGetInfoFn>(proto::kGetInfoEntry);
    WCHAR text[proto::kKeyboardTypeChars] = {};
    if (getInfo != nullptr && getInfo(0, proto::kInfoKeyboardType, text) != 0)
      type_.assign(text, vsl::common::BoundedLength(text, proto::kKeyboardTypeChars));
  }
  return type_;
}

// --- the broadcast listener ---------------------------------------------------------

namespace {

// The "Static" class's own procedure, for messages that reach the library's
// procedure when no listener is attached (before it is, and after a stop).
std::atomic<WNDPROC> gStaticProc{nullptr};

}  // namespace

// What the constructor hands its thread; the thread copies it before it lets
// the constructor return.
struct KeyboardWindowMessage::ThreadStart {
  KeyboardWindowMessage *self;
  ThreadHooks hooks;
};

KeyboardWindowMessage::KeyboardWindowMessage() : KeyboardWindowMessage(ThreadHooks{}) {}

KeyboardWindowMessage::KeyboardWindowMessage(const ThreadHooks &hooks) {
  ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ready_ == nullptr) return;
  ThreadStart start{this, hooks};
  thread_ = CreateThread(nullptr, 0, &ThreadMain, &start, 0, &threadId_);
  if (thread_ != nullptr) WaitForSingleObject(ready_, INFINITE);
  CloseHandle(ready_);
  ready_ = nullptr;
}

KeyboardWindowMessage::~KeyboardWindowMessage() { Stop(); }

void KeyboardWindowMessage::OnModifierKeyState(int, int) {}
void KeyboardWindowMessage::OnCurrentKey(int) {}

void KeyboardWindowMessage::Stop() {
  if (thread_ == nullptr) return;
  HANDLE thread = thread_;
  thread_ = nullptr;
  if (window_ != nullptr) {
    // Detached first: whatever the window still gets goes to the class's
    // procedure, never to an object on its way out.
    SetWindowLongPtrW(window_, GWL_USERDATA, 0);
    PostMessageW(window_, WM_QUIT, 0, 0);
  }
  // A slot stopping its own listener cannot wait for itself: the thread
  // ends when the slot returns, touching nothing of the object.
  if (GetCurrentThreadId() != threadId_) WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  window_ = nullptr;
}

DWORD KeyboardWindowMessage::ThreadMain(void *argument) {
  namespace proto = vsl::proto::keyboard;
  const ThreadStart start = *static_cast<const ThreadStart *>(argument);
  KeyboardWindowMessage *self = start.self;
  self->modifierMessage_ = RegisterWindowMessageW(proto::kModifierStatesMessage);
  self->currentKeyMessage_ = RegisterWindowMessageW(proto::kCurrentKeyMessage);
  HWND window = CreateWindowExW(0x08000000u /* no-activate */, u"Static", u"", WS_VISIBLE, 0, 0, 0, 0, nullptr,
                                nullptr, nullptr, nullptr);
  self->window_ = window;
  if (window == nullptr) {
    SetEvent(self->ready_);
    return 0;
  }
  SetWindowLongPtrW(window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(self));
  auto previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&KeyboardWindowMessage::WindowProc)));
  self->previous_ = previous;
  gStaticProc.store(previous);
  SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_HIDEWINDOW);
  void *token = start.hooks.started != nullptr ? start.hooks.started(start.hooks.context) : nullptr;
  SetEvent(self->ready_);
  // From here on only the window's procedure reaches the object, through the
  // window's user data; the loop itself keeps to its own variables.
  MSG msg;
  for (;;) {
    const BOOL got = GetMessageW(&msg, window, 0, 0);
    if (got == 0 || got == -1) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  DestroyWindow(window);
  if (start.hooks.ending != nullptr) start.hooks.ending(start.hooks.context, token);
  return 0;
}

LRESULT KeyboardWindowMessage::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto *self = reinterpret_cast<KeyboardWindowMessage *>(GetWindowLongPtrW(window, GWL_USERDATA));
  if (self == nullptr) {
    WNDPROC fallback = gStaticProc.load();
    return fallback != nullptr ? CallWindowProcW(fallback, window, message, wParam, lParam)
                               : DefWindowProcW(window, message, wParam, lParam);
  }
  if (message != 0 && message == self->modifierMessage_ && static_cast<DWORD>(wParam) != self->lastStamp_) {
    self->lastStamp_ = static_cast<DWORD>(wParam);
    int modifierId = 0;
    int state = 0;
    keyboard_TranslateModifierMessage(static_cast<DWORD>(lParam), &modifierId, &state);
    vsl::common::GuardedBy([&] { self->OnModifierKeyState(modifierId, state); }, [] {}, [] {});
    return 0;
  }
  if (message != 0 && message == self->currentKeyMessage_) {
    vsl::common::GuardedBy([&] { self->OnCurrentKey(static_cast<int>(wParam)); }, [] {}, [] {});
    return 0;
  }
  return CallWindowProcW(self->previous_, window, message, wParam, lParam);
}

}  // namespace VantorSolvane::Keyboard

using namespace vsl::keyboard;
namespace kproto = vsl::proto::keyboard;
using vsl::common::SdkGuarded;

extern "C" {

VSL_API SdkErrorCode keyboard_InjectKeyboardCommand(DWORD command, DWORD parameter, DWORD flags) {
  return SdkGuarded([&]() -> SdkErrorCode {
    HANDLE queue = nullptr;
    if (DWORD error = OpenQueue(&queue); error != ERROR_SUCCESS) return Common(error);
    kproto::KBD_MSG msg{};
    msg.headerSize = kproto::kMessageHeaderSize;
    msg.bodySize = kproto::kMessageBodySize;
    msg.command = command;
    msg.parameter = parameter;
    msg.flags = flags;
    KernelHandle event;
    if ((flags & kproto::kFlagWaitForCompletion) != 0) {
      // A confirmed command is never sent without its event: a caller told
      // of a failure may retry, and the command must not run twice.
      event.Reset(CreateCompletionEvent(msg.eventName));
      if (!event) {
        const DWORD error = GetLastError();
        NKDbgPrintfW(u"KbdMsgApi: Failed to create event (%s).\r\n", msg.eventName);
        return Common(error != 0 ? error : ERROR_GEN_FAILURE);
      }
    }
    BOOL written = WriteMsgQueue(queue, &msg, sizeof msg, 0, 0);
    if (!written && GetLastError() == ERROR_INVALID_HANDLE) {
      // The kept end is gone (the system took it down with the terminal):
      // forgotten, so this command and the next open the queue afresh.
      ForgetQueue(queue);
      if (DWORD error = OpenQueue(&queue); error != ERROR_SUCCESS) return Common(error);
      written = WriteMsgQueue(queue, &msg, sizeof msg, 0, 0);
    }
    if (!written) {
      const DWORD error = GetLastError();
      NKDbgPrintfW(u"KbdMsgApi: Failed to write message.\r\n");
      return Common(error);
    }
    if (!event) return VSL_SUCCESS;
    const DWORD waited = WaitForSingleObject(event.get(), gCompletionTimeout.load());
    return waited == WAIT_OBJECT_0 ? VSL_SUCCESS : Common(WAIT_TIMEOUT);
  });
}

VSL_API SdkErrorCode keyboard_GetModifierState(int modifierId, int *state) {
  return SdkGuarded([&]() -> SdkErrorCode {
    const DWORD index = kproto::ModifierIndex(static_cast<DWORD>(modifierId));
    if (index == 0 || state == nullptr) return VSL_E_INVALID_ARG;
    HWND window = FindWindowW(kproto::kBroadcastWindowClass, nullptr);
    if (window == nullptr) return VSL_E_NOT_SUPPORTED;
    const LRESULT answer = SendMessageW(window, kproto::KBD_MSG_GET_MODIFIER_STATE, 0, static_cast<LPARAM>(index));
    *state = static_cast<int>(answer);
    return answer == -1 ? VSL_E_NOT_SUPPORTED : VSL_SUCCESS;
  });
}

VSL_API SdkErrorCode keyboard_TranslateModifierMessage(DWORD lParam, int *modifierId, int *state) {
  if (modifierId == nullptr || state == nullptr) return VSL_E_INVALID_ARG;
  *modifierId = static_cast<int>(kproto::ModifierId(lParam & 0xFFu));
  *state = static_cast<int>((lParam >> 8) & 0xFFu);
  return VSL_SUCCESS;
}

VSL_API SdkErrorCode keyboard_GetScanCode(DWORD virtualKey, DWORD *scanCode) {
  return SdkGuarded([&]() -> SdkErrorCode {
    if (scanCode == nullptr) return VSL_E_INVALID_ARG;
    DriverModule module;
    auto lookup = module.Entry<kproto::GetKeyboardScanCodeFn>(kproto::kGetScanCodeEntry);
    if (lookup == nullptr) return VSL_E_NOT_SUPPORTED;
    WORD scan = 0;
    const DWORD r = lookup(virtualKey, &scan);
    if (r == kproto::kScanCodeNone) {
      *scanCode = 0xFFFFFFFFu;
      return VSL_SUCCESS;
    }
    *scanCode = scan;
    return r == 0 ? VSL_SUCCESS : Common(r);
  });
}

VSL_API SdkErrorCode keyboard_SetModifierCycle(int modifierId, int cycle) {
  return SdkGuarded([&]() -> SdkErrorCode {
    DriverModule module;
    auto set = module.Entry<kproto::SetModifierCycleFn>(kproto::kSetModifierCycleEntry);
    return ModuleResult(set != nullptr ? set(modifierId, cycle) : kDriverNotSupported);
  });
}

VSL_API SdkErrorCode keyboard_GetModifierCycle(int modifierId, int *cycle) {
  return SdkGuarded([&]() -> SdkErrorCode {
    if (cycle == nullptr) return VSL_E_INVALID_ARG;
    DriverModule module;
    auto get = module.Entry<kproto::GetModifierCycleFn>(kproto::kGetModifierCycleEntry);
    return ModuleResult(get != nullptr ? get(modifierId, cycle) : kDriverNotSupported);
  });
}

VSL_API void keyboard_GetKeyboardType(WCHAR *buffer, int maxChars) {
  if (buffer == nullptr || maxChars <= 0) return;
  vsl::common::GuardedBy(
      [&] {
        const std::u16string text = VantorSolvane::Keyboard::KeyboardManager::GetInstance()->GetKeyboardTypeStringCommon();
        vsl::common::CopyTerminated(text.data(), text.size(), buffer, static_cast<std::size_t>(maxChars));
      },
      [&] { buffer[0] = u'\0'; }, [&] { buffer[0] = u'\0'; });
}

VSL_API SdkErrorCode keyboard_TranslateToTriggerID(DWORD keyCode, DWORD *triggerId) {
  if (triggerId == nullptr) return VSL_E_INVALID_ARG;
  *triggerId = keyCode + 0x100;
  return VSL_SUCCESS;
}

}  // extern "C"
