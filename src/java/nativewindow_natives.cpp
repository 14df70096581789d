// The natives of com.solvane.util.nativeWindows.NativeWindowImpl: a hidden
// window on a thread of its own whose messages go to the static Java method
// onNativeWindowEvent, for services that talk to applications only through
// window messages.
//
// A window belongs to the Java object that made it: its record keeps a weak
// global reference to the object, and the destructor acts only for that
// object, so Java cannot close another object's window or a window of the
// library's own (the scanner's) whose handle it happens to know. Handles are
// reused by the host; the records are the only way back from a number to a
// window of ours.
//
// Every window thread is joined: by the destructor once the close ended its
// loop, or, when the destructor ran on the window's own thread (from the
// callback) or Java kept the window, by a later constructor or destructor
// that finds it ended, or by CloseAllNativeWindows (the library's unload), or
// by a reset of the host, which would otherwise take the windows from under
// their threads and leave them waiting, attached, for good.
#include <jni.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/process_state.h"
#include "java/jni_helpers.h"
#include "java/native_window.h"

namespace vsl::java::windows {

namespace {

constexpr char kWindowClass[] = "com/solvane/util/nativeWindows/NativeWindowImpl";
constexpr char kCallbackMethod[] = "onNativeWindowEvent";
constexpr char kCallbackSignature[] = "(IIIJ)Z";
constexpr char kInvalidName[] = "Duplicate/invalid window name.";
constexpr char kNotCreated[] = "The native window could not be created.";

struct WindowRecord {
  std::u16string className;
  std::atomic<HWND> window{nullptr};
  HANDLE ready = nullptr;  // auto-reset; the constructor's until the thread reports
  bool failed = false;
  DWORD error = 0;
  jweak owner = nullptr;  // the Java object that made the window
  HANDLE thread = nullptr;
  DWORD threadId = 0;
  // The window was destroyed: its loop ends (or has ended).
  std::atomic<bool> destroyed{false};
  // The library is closing every window (Closing below).
  std::atomic<int> closing{0};
  // A destructor is sending the close (under the table's lock).
  bool sending = false;
  // Held by the table, the window thread and a destructor at work.
  std::atomic<int> refs{1};
};

// A counted hold on a record. Not std::shared_ptr: its control block's
// type information would be exported from the library.
class RecordRef {
 public:
  RecordRef() = default;
  explicit RecordRef(WindowRecord *record) : record_(record) {}  // takes the record's first reference
  RecordRef(const RecordRef &other) : record_(other.record_) {
    if (record_ != nullptr) record_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  RecordRef(RecordRef &&other) noexcept : record_(other.record_) { other.record_ = nullptr; }
  RecordRef &operator=(RecordRef other) noexcept {
    std::swap(record_, other.record_);
    return *this;
  }
  ~RecordRef() {
    if (record_ != nullptr && record_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete record_;
  }
  WindowRecord *operator->() const { return record_; }
  WindowRecord &operator*() const { return *record_; }
  WindowRecord *get() const { return record_; }
  explicit operator bool() const { return record_ != nullptr; }

 private:
  WindowRecord *record_ = nullptr;
};

// Why every window is being closed. At an unload Java is not called any
// more; at a host reset the virtual machine stays, so Java still sees the
// window go (its object forgets the handle), but it is not offered the close,
// which it could keep.
enum Closing : int { kOpen = 0, kReset = 1, kUnload = 2 };

struct WindowTable {
  std::vector<RecordRef> records;
};

using Table = common::ProcessState<WindowTable>;

std::atomic<DWORD> g_sequence{0};
std::atomic<DWORD> g_pauseMs{kFirstMessagePauseMs};
std::atomic<jclass> g_windowClass{nullptr};

// The record of the window thread running here; null on other threads.
thread_local WindowRecord *t_record = nullptr;

std::u16string ClassName(const jchar *name, jsize length, DWORD sequence) {
  std::u16string out;
  out.reserve(static_cast<std::size_t>(length) + 8);
  for (jsize i = 0; i < length; ++i) out.push_back(static_cast<WCHAR>(name[i]));
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = 28; shift >= 0; shift -= 4) out.push_back(static_cast<WCHAR>(kDigits[(sequence >> shift) & 0xFu]));
  return out;
}

jint HandleToJava(HWND window) {
  return static_cast<jint>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window)));
}

HWND HandleFromJava(jint value) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(value)));
}

// The window thread's hold on the virtual machine, for its life: attached as
// a daemon when it starts (so it never holds up the machine's exit) and
// detached when it ends, with the callback looked up once. Attaching for
// each message made a Java thread object per message and cost more than the
// message itself. The thread is never attached by anybody else, and a
// destructor called from the callback re-enters the procedure on the same
// attachment, so nothing is detached from under a callback.
thread_local JNIEnv *t_env = nullptr;
thread_local jmethodID t_callback = nullptr;

// Hands one message to Java; true when Java handled it.
bool CallJava(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  JNIEnv *env = t_env;
  jclass cls = g_windowClass.load(std::memory_order_acquire);
  if (env == nullptr || t_callback == nullptr || cls == nullptr) return false;
  // The second parameter is the platform's signed LPARAM, 32 bits wide there.
  const jboolean handled =
      env->CallStaticBooleanMethod(cls, t_callback, HandleToJava(window), static_cast<jint>(message),
                                   static_cast<jint>(static_cast<std::uint32_t>(wParam)),
                                   static_cast<jlong>(static_cast<std::int32_t>(static_cast<std::uint32_t>(lParam))));
  if (env->ExceptionCheck()) {
    // No Java caller to hand it to: described, cleared, and the message
    // gets the default processing.
    env->ExceptionDescribe();
    env->ExceptionClear();
    return false;
  }
  return handled == JNI_TRUE;
}

LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    if (t_record != nullptr) {
      t_record->destroyed.store(true, std::memory_order_release);
      t_record->window.store(nullptr, std::memory_order_release);
    }
    PostQuitMessage(0);
    return DefWindowProcW(window, message, wParam, lParam);
  }
  const int closing = t_record == nullptr ? kOpen : t_record->closing.load(std::memory_order_acquire);
  const bool javaToo = closing == kOpen || (closing == kReset && message != WM_CLOSE);
  try {
    if (javaToo && CallJava(window, message, wParam, lParam)) return 0;
  } catch (...) {
    NKDbgPrintfW(u"Native window: message 0x%x could not reach Java.\r\n", message);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void Report(WindowRecord *record, bool failed, DWORD error) {
  record->failed = failed;
  record->error = error;
  SetEvent(record->ready);
}

DWORD WindowThread(void *argument) {
  // The thread holds the record as long as it runs.
  RecordRef record = *static_cast<RecordRef *>(argument);
  delete static_cast<RecordRef *>(argument);

  // The library is not a module of the host's loader: the class and window
  // carry no module handle.
  WNDCLASSW windowClass{};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.lpszClassName = record->className.c_str();
  if (RegisterClassW(&windowClass) == 0) {
    Report(record.get(), true, GetLastError());
    return 0;
  }
  t_record = record.get();
  HWND window = CreateWindowExW(0, record->className.c_str(), record->className.c_str(), WS_POPUP, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) {
    const DWORD error = GetLastError();
    t_record = nullptr;
    UnregisterClassW(record->className.c_str(), nullptr);
    Report(record.get(), true, error);
    return 0;
  }
  record->window.store(window, std::memory_order_release);
  Report(record.get(), false, 0);

  Sleep(g_pauseMs.load(std::memory_order_relaxed));
  {
    AttachedThread attached(KeptJavaVM(), /*daemon=*/true);
    t_env = attached.env();
    jclass cls = g_windowClass.load(std::memory_order_acquire);
    if (t_env != nullptr && cls != nullptr) {
      t_callback = t_env->GetStaticMethodID(cls, kCallbackMethod, kCallbackSignature);
      if (t_callback == nullptr) t_env->ExceptionClear();
    }
    if (t_callback == nullptr) NKDbgPrintfW(u"Native window: messages cannot reach Java; they get the default.\r\n");
    MSG msg{};
    // Destroyed also ends the loop: a host reset made from this window's
    // callback takes the quit message with the thread's queue.
    while (!record->destroyed.load(std::memory_order_acquire) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // A failed GetMessage may leave the window behind; its last messages
    // still reach Java.
    if (!record->destroyed.load(std::memory_order_acquire) && IsWindow(window)) DestroyWindow(window);
    t_callback = nullptr;
    t_env = nullptr;
  }
  record->destroyed.store(true, std::memory_order_release);
  record->window.store(nullptr, std::memory_order_release);
  t_record = nullptr;
  UnregisterClassW(record->className.c_str(), nullptr);
  return 0;
}

// Joins a record's ended thread and frees what it holds. Not on the record's
// own thread. `env` may be null when no Java thread is at hand (the weak
// reference then stays with the virtual machine, which is going).
void Release(JNIEnv *env, const RecordRef &record) {
  if (record->thread != nullptr) {
    WaitForSingleObject(record->thread, INFINITE);
    CloseHandle(record->thread);
    record->thread = nullptr;
  }
  if (env != nullptr && record->owner != nullptr) env->DeleteWeakGlobalRef(record->owner);
  record->owner = nullptr;
}

// Takes the records whose windows are gone out of the table, except the one
// of this thread (which cannot join itself), and joins them.
void CollectEnded(JNIEnv *env) {
  std::vector<RecordRef> ended;
  {
    auto table = Table::Lock();
    auto &records = table->records;
    for (auto it = records.begin(); it != records.end();) {
      WindowRecord &r = **it;
      if (r.destroyed.load(std::memory_order_acquire) && !r.sending && r.threadId != GetCurrentThreadId()) {
        ended.push_back(std::move(*it));
        it = records.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const RecordRef &record : ended) Release(env, record);
}

// Closes every window of the table and joins its thread; windows a callback
// makes meanwhile are closed too. On a window's own thread (a callback that
// resets the host) that window is closed but its thread, which cannot join
// itself, ends by itself once the callback returns.
void CloseAll(Closing why) {
  JavaVM *vm = KeptJavaVM();
  std::unique_ptr<AttachedThread> attached;
  if (vm != nullptr) attached = std::make_unique<AttachedThread>(vm);
  JNIEnv *env = attached ? attached->env() : nullptr;
  for (;;) {
    std::vector<RecordRef> all;
    {
      auto table = Table::Lock();
      all.swap(table->records);
    }
    if (all.empty()) return;
    for (const RecordRef &record : all) {
      record->closing.store(why, std::memory_order_release);
      HWND window = record->window.load(std::memory_order_acquire);
      if (window != nullptr && !record->destroyed.load(std::memory_order_acquire)) SendMessageW(window, WM_CLOSE, 0, 0);
    }
    for (const RecordRef &record : all) {
      if (record->threadId == GetCurrentThreadId() && record->thread != nullptr) {
        CloseHandle(record->thread);  // it cannot wait for itself
        record->thread = nullptr;
      }
      Release(env, record);
    }
  }
}

void ResetHook(void *) {
  common::GuardedBy([] { CloseAll(kReset); }, [] {}, [] {});
}

// Once, by the first constructor; it stays for the process (the unload
// removes it).
void AddResetHook() {
  static std::once_flag once;
  std::call_once(once, [] { VslHostAddResetHook(&ResetHook, nullptr); });
}

void CloseForUnload() {
  CloseAll(kUnload);
  VslHostRemoveResetHook(&ResetHook, nullptr);
}

jint Construct(JNIEnv *env, jobject self, jstring name) {
  KeepJavaVM(env);
  AddResetHook();
  KeepGlobalClass(env, kWindowClass, g_windowClass);
  CollectEnded(env);

  const jchar *chars = GetJavaStringChars(env, name);
  if (chars == nullptr) return 0;
  const jsize length = env->GetStringLength(name);
  bool hasNul = false;
  for (jsize i = 0; i < length; ++i) hasNul = hasNul || chars[i] == 0;
  RecordRef record(new WindowRecord());
  record->className = ClassName(chars, length, g_sequence.fetch_add(1, std::memory_order_relaxed));
  ReleaseJavaStringChars(env, name, chars);
  if (hasNul) {
    // The class would be registered under the part before the NUL, without
    // its sequence number: a name the platform cannot hold.
    ThrowNamed(env, kIllegalArgumentException, kInvalidName);
    return 0;
  }

  record->ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (record->ready == nullptr) {
    ThrowNamed(env, kRuntimeException, kNotCreated);
    return 0;
  }
  auto *argument = new RecordRef(record);
  DWORD threadId = 0;
  HANDLE thread = CreateThread(nullptr, 0, WindowThread, argument, 0, &threadId);
  if (thread == nullptr) {
    delete argument;
    record->failed = true;
    record->error = GetLastError();
  } else {
    record->thread = thread;
    record->threadId = threadId;
    WaitForSingleObject(record->ready, INFINITE);
  }
  CloseHandle(record->ready);
  record->ready = nullptr;

  if (record->failed) {
    Release(env, record);  // the thread ends right after it reported
    const DWORD error = record->error;
    const bool badName =
        error == static_cast<DWORD>(ERROR_INVALID_PARAMETER) || error == static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS);
    ThrowNamed(env, badName ? kIllegalArgumentException : kRuntimeException, badName ? kInvalidName : kNotCreated);
    return 0;
  }
  record->owner = env->NewWeakGlobalRef(self);
  HWND window = record->window.load(std::memory_order_acquire);
  {
    auto table = Table::Lock();
    table->records.push_back(record);
  }
  if (record->owner == nullptr) {
    // Without its owner nobody could close it: close it now.
    env->ExceptionClear();
    SendMessageW(window, WM_CLOSE, 0, 0);
    CollectEnded(env);
    ThrowNamed(env, kRuntimeException, kNotCreated);
    return 0;
  }
  return HandleToJava(window);
}

void Destruct(JNIEnv *env, jobject self, jint handle) {
  if (handle == 0) return;
  HWND window = HandleFromJava(handle);
  RecordRef record;
  {
    auto table = Table::Lock();
    for (const RecordRef &r : table->records) {
      if (r->window.load(std::memory_order_acquire) != window || r->destroyed.load(std::memory_order_acquire) ||
          r->sending)
        continue;
      if (r->owner == nullptr || env->IsSameObject(r->owner, self) != JNI_TRUE) continue;
      r->sending = true;
      record = r;
      break;
    }
  }
  if (!record) return;  // not a live window of this object
  SendMessageW(window, WM_CLOSE, 0, 0);
  {
    auto table = Table::Lock();
    record->sending = false;
  }
  // On the window's own thread (from the callback) the loop ends after the
  // callback returns: a later collection joins it.
  if (record->threadId != GetCurrentThreadId()) CollectEnded(env);
}

}  // namespace

void SetFirstMessagePauseForTest(DWORD milliseconds) { g_pauseMs.store(milliseconds, std::memory_order_relaxed); }

void CloseAllNativeWindows() { CloseAll(kUnload); }

std::size_t NativeWindowRecordCount() {
  auto table = Table::Lock();
  return table->records.size();
}

}  // namespace vsl::java::windows

extern "C" {

JNIEXPORT jint JNICALL Java_com_solvane_util_nativeWindows_NativeWindowImpl_nativeConstructor(JNIEnv *env,
                                                                                            jobject self,
                                                                                            jstring name) {
  return vsl::java::GuardNative(env, jint{0}, [&] { return vsl::java::windows::Construct(env, self, name); });
}

JNIEXPORT void JNICALL Java_com_solvane_util_nativeWindows_NativeWindowImpl_nativeDestructor(JNIEnv *env,
                                                                                           jobject self,
                                                                                           jint window) {
  vsl::java::GuardNative(env, [&] { vsl::java::windows::Destruct(env, self, window); });
}

// The virtual machine unloads the library: no window may call into it again.
JNIEXPORT void JNICALL JNI_OnUnload(JavaVM *, void *) {
  vsl::common::GuardedBy([] { vsl::java::windows::CloseForUnload(); }, [] {}, [] {});
}

}  // extern "C"
