// The natives of the com.solvane.scanner package: Scanner (scan control,
// settings, detection and the scanner event window), ImageCaptureDevice
// (enumeration) and PixeluneImager (the imager on a handle of its own).
//
// The scanner event window. initialize starts one thread that owns a hidden
// window registered with the scan-control driver; the driver's messages are
// turned into Java events on that thread, which stays attached to the
// virtual machine for its whole life. Two locks:
//   - the state lock guards what the natives share with that thread: its
//     handle, its window, its class references and whether it was asked to
//     stop. It is held only for short steps and never across a wait, since
//     the event thread takes it too;
//   - the lifecycle lock serialises initialize and cleanup on Java threads
//     and is held while they wait for the event thread. The event thread
//     never takes it, so that waiting for it under this lock cannot deadlock.
// cleanup closes the window and waits for the thread to end. A Java listener
// runs on the event thread, and a thread cannot wait for itself: cleanup (or
// initialize) called from a listener only asks the window to close and
// returns; the thread then ends by itself and the next initialize or cleanup
// on a Java thread collects it.
#include <jni.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "VslSdkCommon/scanner.h"
#include "common/critical_section.h"
#include "common/process_state.h"
#include "common/text_copy.h"
#include "java/jni_helpers.h"
#include "scanner/scanner_internal.h"
#include "vslproto/imager.h"
#include "vslproto/scan_control.h"

namespace vsl::java::scanner {

namespace {

namespace proto = vsl::proto::scanner;

constexpr char kNotSupported[] = "The requested operation is not supported by this device";
constexpr char kNotFired[] = "Operation failed - scanner could not be fired.";
constexpr char kStateUnknown[] = "Operation failed - scanner state could not be determined.";
constexpr char kNotReloaded[] = "Operation failed - scanner settings could not be reloaded.";
constexpr char kBufferTooSmall[] = "Operation failed - buffer too small.";
constexpr char kInvalidSettingName[] = "Operation failed - setting name is invalid.";
constexpr char kReadFailed[] = "Operation failed - failed to read SCS setting.";
constexpr char kInvalidRegistryKey[] = "Operation failed - registry key was invalid.";
constexpr char kWriteFailed[] = "Operation failed - failed to write to the registry.";
constexpr char kIndexOutOfRange[] = "Operation failed - setting index is out of range.";

constexpr char kDisposed[] = "This object has been disposed and is no longer valid.";
constexpr char kImagerNotFound[] = "The imager device specified was not found.";
constexpr char kImagerInUse[] = "The imager device is being used by another application.";
constexpr char kCaptureFailed[] = "Image capture failed.";
constexpr char kInvalidFileName[] = "Invalid file name.";
constexpr char kTriggerCaptureFailed[] = "Could not change the trigger capture state on the imager.";

constexpr char kDeviceHandleField[] = "myDeviceHandle";
constexpr char kWindowHandleField[] = "myNativeWindowHandle";
constexpr char kStringClass[] = "java/lang/String";
constexpr char kFileClass[] = "java/io/File";
constexpr char kSavedEventClass[] = "com/solvane/scanner/ImageCaptureSavedEvent";
constexpr char kSavedEventSignature[] = "(Lcom/solvane/scanner/ImageCaptureDevice;Ljava/io/File;)V";

constexpr WCHAR kWindowClass[] = u"ScannerJNIClass";
constexpr WCHAR kUnknownSymbology[] = u"Unknown";
constexpr char kCallbackMethod[] = "onScannerEvent";
constexpr char kCallbackSignature[] = "(Lcom/solvane/scanner/ScannerEvent;)V";

// Win32 errors the setting natives tell apart.
constexpr DWORD kErrorAccessDenied = 5;
constexpr DWORD kErrorInvalidData = 13;
constexpr DWORD kErrorInsufficientBuffer = 122;
constexpr DWORD kErrorNotFound = 1168;

// A driver claiming more settings than this is answering garbage; an array
// of its size would only exhaust the heap.
constexpr DWORD kMaxSettings = 0x10000;

// Local references one event needs at most (event, bar code, strings, class
// lookups), with room to spare.
constexpr jint kEventFrameCapacity = 16;

// --- the classes the event thread uses -------------------------------------------

enum ClassIndex : int {
  kScanFailedEvent,
  kBarcodeScannedEvent,
  kScanTriggerEvent,
  kScanSingleClickEvent,
  kScanDoubleClickEvent,
  kBarcode,
  kScanner,
  kClassCount,
};

struct ClassName {
  const char *path;
  const char *shortName;
};

// In the order they are loaded.
constexpr ClassName kClasses[kClassCount] = {
    {"com/solvane/scanner/ScanFailedEvent", "ScanFailedEvent"},
    {"com/solvane/scanner/BarcodeScannedEvent", "BarcodeScannedEvent"},
    {"com/solvane/scanner/ScanTriggerEvent", "ScanTriggerEvent"},
    {"com/solvane/scanner/ScanSingleClickEvent", "ScanSingleClickEvent"},
    {"com/solvane/scanner/ScanDoubleClickEvent", "ScanDoubleClickEvent"},
    {"com/solvane/scanner/Barcode", "Barcode"},
    {"com/solvane/scanner/Scanner", "Scanner"},
};

// Reports the pending Java exception to the debug output and clears it.
void HandleNativeException(JNIEnv *env) {
  jthrowable thrown = env->ExceptionOccurred();
  if (thrown == nullptr) return;
  env->ExceptionClear();
  std::string text = "(no description)";
  jclass cls = env->GetObjectClass(thrown);
  jmethodID toString = cls != nullptr ? env->GetMethodID(cls, "toString", "()Ljava/lang/String;") : nullptr;
  if (toString != nullptr) {
    auto description = static_cast<jstring>(env->CallObjectMethod(thrown, toString));
    if (!env->ExceptionCheck() && description != nullptr) {
      const char *utf = env->GetStringUTFChars(description, nullptr);
      if (utf != nullptr) {
        text = utf;
        env->ReleaseStringUTFChars(description, utf);
      }
    }
    if (description != nullptr) env->DeleteLocalRef(description);
  }
  env->ExceptionClear();  // whatever describing it raised
  if (cls != nullptr) env->DeleteLocalRef(cls);
  env->DeleteLocalRef(thrown);
  NKDbgPrintfW(u"HandleNativeException [ EXCEPTION ]: %hs \r\n", text.c_str());
}

// --- the event thread and its state ------------------------------------------------

// One run of the event thread. Made by initialize, freed by whoever collects
// the ended thread.
struct EventThread {
  JavaVM *vm = nullptr;
  jclass classes[kClassCount] = {};  // global references; the thread deletes them as it ends
  HANDLE ready = nullptr;            // set once the start-up has finished, either way
  bool started = false;              // written before `ready` is set
  bool endInstance = false;          // cleanup asked from a listener: end the instance last
  // Looked up by the event thread at the first event that needs them, and
  // valid while it holds the classes: no lookup per event.
  jmethodID inits[kClassCount] = {};  // each class's one constructor the events use
  jmethodID callback = nullptr;
  jfieldID barcodeText = nullptr;
  jfieldID barcodeSymbology = nullptr;
};

// Never destroyed (see ProcessState): the virtual machine may still run the
// event thread while static destructors run at exit.
struct ScannerState {
  // Under the state lock.
  HANDLE thread = nullptr;         // the event thread until it is collected
  EventThread *run = nullptr;      // its run record, owned
  HWND window = nullptr;           // its window while the window exists
  bool stopping = false;           // cleanup has asked the window to close

  vsl::common::CriticalSection lifecycle;
};

using SharedState = vsl::common::ProcessState<ScannerState>;
// The fields under the state lock, which the caller holds.
ScannerState &State() { return SharedState::Unlocked(); }
CRITICAL_SECTION *StateLock() { return SharedState::Section(); }

using Guard = vsl::common::ScopedLock;

// Set on the event thread for its life.
thread_local EventThread *t_run = nullptr;
thread_local JNIEnv *t_env = nullptr;

void DeleteClasses(JNIEnv *env, EventThread *run) {
  for (jclass &cls : run->classes) {
    if (cls != nullptr) env->DeleteGlobalRef(cls);
    cls = nullptr;
  }
}

// Calls Scanner.onScannerEvent with a new event made by `make`, in a local
// frame of its own: the thread lives long, and references it kept would add
// up event after event.
template <typename Make>
void Deliver(Make make) {
  JNIEnv *env = t_env;
  EventThread *run = t_run;
  if (env == nullptr || run == nullptr) return;
  if (env->PushLocalFrame(kEventFrameCapacity) != 0) {
    HandleNativeException(env);
    NKDbgPrintfW(u"Scanner event dropped: no room for its references.\r\n");
    return;
  }
  jobject event = make(env, run);
  if (run->callback == nullptr && event != nullptr && !env->ExceptionCheck()) {
    run->callback = env->GetStaticMethodID(run->classes[kScanner], kCallbackMethod, kCallbackSignature);
    if (run->callback == nullptr) {
      env->ExceptionClear();
      NKDbgPrintfW(u"Java callback method not found.\r\n");
      env->PopLocalFrame(nullptr);
      return;
    }
  }
  if (event == nullptr || env->ExceptionCheck()) {
    HandleNativeException(env);
    NKDbgPrintfW(u"Scanner event dropped: it could not be made.\r\n");
  } else {
    env->CallStaticVoidMethod(run->classes[kScanner], run->callback, event);
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
      NKDbgPrintfW(u"Java callback raised an exception; cleared.\r\n");
    }
  }
  env->PopLocalFrame(nullptr);
}

// A new object of `cls` through its constructor of `signature`.
template <typename... Args>
jobject Construct(JNIEnv *env, jclass cls, const char *signature, Args... args) {
  jmethodID init = env->GetMethodID(cls, "<init>", signature);
  if (init == nullptr) return nullptr;
  return env->NewObject(cls, init, args...);
}

// The same for an event class on the event thread, with the constructor kept.
template <typename... Args>
jobject ConstructEvent(JNIEnv *env, EventThread *run, ClassIndex cls, const char *signature, Args... args) {
  jmethodID &init = run->inits[cls];
  if (init == nullptr) init = env->GetMethodID(run->classes[cls], "<init>", signature);
  if (init == nullptr) return nullptr;
  return env->NewObject(run->classes[cls], init, args...);
}

bool SetStringField(JNIEnv *env, jclass cls, jobject obj, jfieldID &id, const char *name, const WCHAR *text,
                    std::size_t length) {
  if (id == nullptr) id = env->GetFieldID(cls, name, "Ljava/lang/String;");
  if (id == nullptr) return false;
  jstring value = NewJavaString(env, text, length);
  if (value == nullptr) return false;
  env->SetObjectField(obj, id, value);
  return true;
}

void DeliverBarcode(LPARAM lParam) {
  const auto *data = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
  if (data == nullptr) {
    NKDbgPrintfW(u"Scanner: bar-code message without its data record; dropped.\r\n");
    return;
  }
  if (data->cbData % sizeof(WCHAR) != 0) {
    NKDbgPrintfW(u"Scanner: bar-code message of an odd size (%u bytes); dropped.\r\n", data->cbData);
    return;
  }
  if (data->cbData > 0 && data->lpData == nullptr) {
    NKDbgPrintfW(u"Scanner: bar-code message of %u bytes without data; dropped.\r\n", data->cbData);
    return;
  }
  // The text has no terminator and may hold any unit, NUL included; copied
  // out byte by byte, as the sender's buffer need not be aligned.
  std::u16string text(data->cbData / sizeof(WCHAR), u'\0');
  if (!text.empty()) std::memcpy(text.data(), data->lpData, data->cbData);

  WCHAR name[SCANNER_SYMBOLOGY_NAME_CHARS] = {};
  if (Scanner_SCS_GetSymbologyName(vsl::scanner::SymbologyCodeOfCopyData(data->dwData), name,
                                   SCANNER_SYMBOLOGY_NAME_CHARS) != 0) {
    std::memcpy(name, kUnknownSymbology, sizeof kUnknownSymbology);
  }
  const std::size_t nameLength = vsl::common::BoundedLength(name, SCANNER_SYMBOLOGY_NAME_CHARS);

  Deliver([&](JNIEnv *env, EventThread *run) -> jobject {
    jobject barcode = ConstructEvent(env, run, kBarcode, "()V");
    if (barcode == nullptr) return nullptr;
    jclass cls = run->classes[kBarcode];
    if (!SetStringField(env, cls, barcode, run->barcodeText, "barcode", text.data(), text.size())) return nullptr;
    if (!SetStringField(env, cls, barcode, run->barcodeSymbology, "symbology", name, nameLength)) return nullptr;
    return ConstructEvent(env, run, kBarcodeScannedEvent, "(Lcom/solvane/scanner/Barcode;)V", barcode);
  });
}

void DeliverInt(ClassIndex cls, jint value) {
  Deliver([&](JNIEnv *env, EventThread *run) { return ConstructEvent(env, run, cls, "(I)V", value); });
}

LRESULT HandleScannerMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COPYDATA:
      DeliverBarcode(lParam);
      return 1;
    case proto::SCS_MSG_SCAN_FAILED:
      DeliverInt(kScanFailedEvent, static_cast<jint>(wParam));
      return 1;
    case proto::SCS_MSG_TRIGGER_ACTIVE:
      DeliverInt(kScanTriggerEvent, 1);
      return 1;
    case proto::SCS_MSG_TRIGGER_INACTIVE:
      DeliverInt(kScanTriggerEvent, 0);
      return 1;
    case proto::SCS_MSG_SINGLE_CLICK:
      Deliver([](JNIEnv *env, EventThread *run) { return ConstructEvent(env, run, kScanSingleClickEvent, "()V"); });
      return 1;
    case proto::SCS_MSG_DOUBLE_CLICK: {
      const WCHAR character = static_cast<WCHAR>(wParam & 0xFFFFu);
      Deliver([&](JNIEnv *env, EventThread *run) -> jobject {
        jstring text = NewJavaString(env, &character, 1);
        if (text == nullptr) return nullptr;
        return ConstructEvent(env, run, kScanDoubleClickEvent, "(Ljava/lang/String;)V", text);
      });
      return 1;
    }
    case WM_DESTROY: {
      // From now on nobody may address the window: its number may be reused.
      Guard guard(StateLock());
      if (State().window == window) State().window = nullptr;
    }
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// The window procedure runs inside the platform's message dispatch: an event
// that cannot be built (no memory) is dropped rather than unwound through it.
LRESULT ScannerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    return HandleScannerMessage(window, message, wParam, lParam);
  } catch (...) {
    NKDbgPrintfW(u"Scanner: event 0x%x could not be delivered; dropped.\r\n", message);
    return 1;
  }
}

void SignalReady(EventThread *run, bool started) {
  run->started = started;
  SetEvent(run->ready);
}

DWORD EventThreadMain(void *argument) {
  auto *run = static_cast<EventThread *>(argument);
  AttachedThread attached(run->vm, /*daemon=*/true);
  JNIEnv *env = attached.env();
  if (env == nullptr) {
    NKDbgPrintfW(u"Scanner event thread: could not attach to the Java VM.\r\n");
    SignalReady(run, false);
    return 1;
  }
  t_run = run;
  t_env = env;

  // The library is not a module of the host's loader: the class and window
  // carry no module handle.
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = ScannerWindowProc;
  windowClass.lpszClassName = kWindowClass;
  const bool classRegistered = RegisterClassW(&windowClass) != 0;
  if (!classRegistered) NKDbgPrintfW(u"Scanner event thread: RegisterClass failed (%u).\r\n", GetLastError());

  HWND window = nullptr;
  if (classRegistered) {
    window = CreateWindowExW(0, kWindowClass, kWindowClass, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (window == nullptr) NKDbgPrintfW(u"Scanner event thread: CreateWindow failed (%u).\r\n", GetLastError());
  }
  if (window != nullptr) {
    Guard guard(StateLock());
    State().window = window;
  }

  bool registered = false;
  if (window != nullptr) {
    const SdkErrorCode code = Scanner_SCS_Register(window);
    registered = code == 0;
    if (!registered) {
      NKDbgPrintfW(u"Scanner event thread: registering the window failed (0x%08X).\r\n", code);
      Scanner_SCS_EndInstance();
    }
  }
  if (registered) static_cast<void>(Scanner_SCS_SetEnabled(true));
  SignalReady(run, registered);

  if (registered) {
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    static_cast<void>(Scanner_SCS_DeRegister(window));
  }

  bool endInstance = false;
  {
    Guard guard(StateLock());
    endInstance = run->endInstance;
  }
  if (endInstance) Scanner_SCS_EndInstance();
  // The loop may have ended on a failed GetMessage with the window still there.
  if (window != nullptr && IsWindow(window)) DestroyWindow(window);
  {
    Guard guard(StateLock());
    if (State().window == window) State().window = nullptr;
    DeleteClasses(env, run);
  }
  if (classRegistered) UnregisterClassW(kWindowClass, nullptr);
  t_run = nullptr;
  t_env = nullptr;
  return 0;
}

// Waits for an event thread that is ending (or has ended) and frees what it
// leaves. On a Java thread, under the lifecycle lock. With `close`, a thread
// that still runs is asked to end by closing its window first.
void CollectEventThread(JNIEnv *env, bool close) {
  HANDLE thread = nullptr;
  HWND unposted = nullptr;
  {
    Guard guard(StateLock());
    thread = State().thread;
    if (thread == nullptr) return;
    if (close && State().window != nullptr) {
      State().stopping = true;
      // Posted under the lock: the window cannot be destroyed in between, so
      // the message cannot reach another window under a reused number.
      if (!PostMessageW(State().window, WM_CLOSE, 0, 0)) unposted = State().window;
    }
  }
  // A full message queue refuses the post; a sent message still gets in.
  if (unposted != nullptr) SendMessageW(unposted, WM_CLOSE, 0, 0);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  Guard guard(StateLock());
  EventThread *run = State().run;
  State().thread = nullptr;
  State().run = nullptr;
  State().window = nullptr;
  State().stopping = false;
  if (run != nullptr) {
    DeleteClasses(env, run);  // a thread that never attached left them
    if (run->ready != nullptr) CloseHandle(run->ready);
    delete run;
  }
}

// Whether an event thread runs and delivers: started, window alive, not asked to stop.
bool RunningLocked() { return State().thread != nullptr && State().window != nullptr && !State().stopping; }

bool LoadClasses(JNIEnv *env, EventThread *run) {
  for (int i = 0; i < kClassCount; ++i) {
    jclass local = env->FindClass(kClasses[i].path);
    if (local == nullptr) {
      NKDbgPrintfW(u"LoadStaticScannerClasses [ FAIL ]: FindClass [ %hs ] \r\n", kClasses[i].shortName);
      HandleNativeException(env);
      return false;
    }
    run->classes[i] = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    if (run->classes[i] == nullptr) {
      NKDbgPrintfW(u"LoadStaticScannerClasses [ FAIL ]: NewGlobalRef [ %hs ] \r\n", kClasses[i].shortName);
      HandleNativeException(env);
      return false;
    }
  }
  return true;
}

void FreeUnstarted(JNIEnv *env, EventThread *run) {
  DeleteClasses(env, run);
  if (run->ready != nullptr) CloseHandle(run->ready);
  delete run;
}

jboolean Initialize(JNIEnv *env) {
  if (!Scanner_SCS_Supported()) return JNI_TRUE;
  if (t_run != nullptr) {
    // A listener on the event thread: the thread is this one. It still runs
    // unless cleanup asked it to stop, and it cannot be replaced from here.
    Guard guard(StateLock());
    return State().stopping ? JNI_FALSE : JNI_TRUE;
  }
  Guard lifecycle(State().lifecycle);
  {
    Guard guard(StateLock());
    if (RunningLocked()) return JNI_TRUE;
  }
  // A thread that is ending (asked from a listener, or failed) is collected first.
  CollectEventThread(env, /*close=*/false);

  auto *run = new (std::nothrow) EventThread();
  if (run == nullptr) {
    ThrowNamed(env, kOutOfMemoryError, "Internal memory allocation failure.");
    return JNI_FALSE;
  }
  if (!LoadClasses(env, run)) {
    FreeUnstarted(env, run);
    return JNI_FALSE;
  }
  KeepJavaVM(env);
  run->vm = KeptJavaVM();
  run->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (run->vm == nullptr || run->ready == nullptr) {
    NKDbgPrintfW(u"Scanner initialize: no Java VM or start event.\r\n");
    FreeUnstarted(env, run);
    return JNI_FALSE;
  }
  HANDLE thread = CreateThread(nullptr, 0, EventThreadMain, run, 0, nullptr);
  if (thread == nullptr) {
    NKDbgPrintfW(u"Scanner initialize: the event thread could not be created (%u).\r\n", GetLastError());
    FreeUnstarted(env, run);
    Scanner_SCS_EndInstance();
    return JNI_FALSE;
  }
  {
    Guard guard(StateLock());
    State().thread = thread;
    State().run = run;
    State().stopping = false;
  }
  // Events can arrive from the moment this returns true.
  const HANDLE waits[2] = {run->ready, thread};
  WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  const bool started = WaitForSingleObject(run->ready, 0) == WAIT_OBJECT_0 && run->started;
  if (!started) {
    // A window that cannot receive the scanner's messages is no event
    // delivery: report it rather than a success that delivers nothing.
    CollectEventThread(env, /*close=*/true);
    return JNI_FALSE;
  }
  return JNI_TRUE;
}

void Cleanup(JNIEnv *env) {
  // Without the driver there is no instance to end; an event thread started
  // while there was one still has to be stopped.
  const bool supported = Scanner_SCS_Supported();
  if (t_run != nullptr) {
    // A listener on the event thread: ask the window to close and let the
    // thread end by itself once the listener has returned; it ends the
    // instance after deregistering its window.
    Guard guard(StateLock());
    State().stopping = true;
    t_run->endInstance = supported;
    if (State().window != nullptr && !PostMessageW(State().window, WM_CLOSE, 0, 0)) {
      // This thread owns the window: it can destroy it itself.
      DestroyWindow(State().window);
    }
    return;
  }
  Guard lifecycle(State().lifecycle);
  CollectEventThread(env, /*close=*/true);
  if (supported) Scanner_SCS_EndInstance();
}

// --- Scanner: settings, state, detection -----------------------------------------------

// The not-supported guard of every Scanner native but isSupported, initialize
// and cleanup. True when it threw.
bool NotSupported(JNIEnv *env) {
  if (Scanner_SCS_Supported()) return false;
  ThrowNamed(env, kRuntimeException, kNotSupported);
  return true;
}

void ThrowUnexpected(JNIEnv *env, SdkErrorCode code) {
  char message[96] = {};
  std::snprintf(message, sizeof message, "Operation failed - unexpected error %u", static_cast<unsigned>(code & 0xFFFFu));
  ThrowNamed(env, kRuntimeException, message);
}

// A setting name for the driver. A name holding a NUL would reach the driver
// cut short, naming another setting: it is an invalid name.
bool SettingName(JNIEnv *env, jstring name, const char *invalid, std::u16string &out) {
  if (!JavaStringToText(env, name, out)) return false;
  if (out.find(u'\0') != std::u16string::npos) {
    ThrowNamed(env, kRuntimeException, invalid);
    return false;
  }
  return true;
}

// The type text through the copying form: the copy is made under the lock
// that guards the shared type buffer, which another thread's call may be
// refilling the moment the pointer form has returned.
jstring TypeText(JNIEnv *env, void (*copy)(WCHAR *, DWORD)) {
  WCHAR text[SCANNER_TYPE_CHARS] = {};
  copy(text, SCANNER_TYPE_CHARS);
  return NewJavaString(env, text, vsl::common::BoundedLength(text, SCANNER_TYPE_CHARS));
}

// --- PixeluneImager ------------------------------------------------------------------

HANDLE HandleFromJava(jint value) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(value)));
}

jint HandleToJava(HANDLE handle) {
  return static_cast<jint>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle)));
}

// The imager object's handle; false (with an exception pending) when the
// object was disposed or has no such field.
bool DeviceHandle(JNIEnv *env, jobject self, HANDLE *out) {
  if (env->ExceptionCheck()) return false;
  jclass cls = env->GetObjectClass(self);
  if (cls == nullptr) return false;
  LocalRef classRef(env, cls);
  jint value = 0;
  if (!GetIntFieldByName(env, cls, self, kDeviceHandleField, &value)) return false;
  if (value == 0) {
    ThrowNamed(env, kRuntimeException, kDisposed);
    return false;
  }
  *out = HandleFromJava(value);
  return true;
}

// A getter's 32-bit answer; a failed request or an answer of any other size
// throws `message`.
bool GetValue(JNIEnv *env, jobject self, DWORD code, const char *message, DWORD *value) {
  HANDLE device = nullptr;
  if (!DeviceHandle(env, self, &device)) return false;
  if (!vsl::scanner::ImagerGetValue(device, code, value)) {
    ThrowNamed(env, kRuntimeException, message);
    return false;
  }
  return true;
}

jint GetInt(JNIEnv *env, jobject self, DWORD code, const char *message) {
  DWORD value = 0;
  return GetValue(env, self, code, message, &value) ? static_cast<jint>(value) : 0;
}

void SetValue(JNIEnv *env, jobject self, DWORD code, DWORD value, const char *exceptionClass, const char *message) {
  HANDLE device = nullptr;
  if (!DeviceHandle(env, self, &device)) return;
  if (!vsl::scanner::ImagerSetValue(device, code, value)) ThrowNamed(env, exceptionClass, message);
}

void Request(JNIEnv *env, jobject self, DWORD code, const char *message) {
  HANDLE device = nullptr;
  if (!DeviceHandle(env, self, &device)) return;
  if (!vsl::scanner::ImagerCommand(device, code)) ThrowNamed(env, kRuntimeException, message);
}

// The name part of a file, for the driver. The driver stores the image in
// its own folder: a name that is empty, "." or "..", or holds a separator or
// a NUL (which would cut it short), could leave that folder or name another
// file, and is refused.
bool CaptureFileName(JNIEnv *env, jobject file, std::u16string &out) {
  if (file == nullptr) {
    ThrowNamed(env, kIllegalArgumentException, kInvalidFileName);
    return false;
  }
  jclass cls = env->GetObjectClass(file);
  if (cls == nullptr) return false;
  LocalRef classRef(env, cls);
  jmethodID getName = env->GetMethodID(cls, "getName", "()Ljava/lang/String;");
  if (getName == nullptr) return false;
  auto name = static_cast<jstring>(env->CallObjectMethod(file, getName));
  if (env->ExceptionCheck()) return false;
  if (name == nullptr) {
    ThrowNamed(env, kIllegalArgumentException, kInvalidFileName);
    return false;
  }
  LocalRef nameRef(env, name);
  if (!JavaStringToText(env, name, out)) return false;
  const bool bad = out.empty() || out == u"." || out == u".." || out.find_first_of(u"/\\") != std::u16string::npos ||
                   out.find(u'\0') != std::u16string::npos;
  if (bad) {
    ThrowNamed(env, kIllegalArgumentException, kInvalidFileName);
    return false;
  }
  return true;
}

// Sends a capture request; the new java.io.File of the path the driver
// stored the image under, or null with an exception pending.
jobject Capture(JNIEnv *env, jobject self, jobject file, DWORD code) {
  HANDLE device = nullptr;
  if (!DeviceHandle(env, self, &device)) return nullptr;
  std::u16string name;
  if (!CaptureFileName(env, file, name)) return nullptr;
  std::u16string stored;
  if (!vsl::scanner::ImagerCapture(device, code, name, stored)) {
    ThrowNamed(env, kRuntimeException, kCaptureFailed);
    return nullptr;
  }
  jstring path = NewJavaString(env, stored);
  if (path == nullptr) return nullptr;
  LocalRef pathRef(env, path);
  jclass fileClass = env->FindClass(kFileClass);
  if (fileClass == nullptr) return nullptr;
  LocalRef fileClassRef(env, fileClass);
  return Construct(env, fileClass, "(Ljava/lang/String;)V", path);
}

}  // namespace

}  // namespace vsl::java::scanner

namespace js = vsl::java::scanner;
namespace jh = vsl::java;

extern "C" {

// --- com.solvane.scanner.Scanner ----------------------------------------------------------

JNIEXPORT jboolean JNICALL Java_com_solvane_scanner_Scanner_isSupported(JNIEnv *, jclass) {
  return Scanner_SCS_Supported() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_solvane_scanner_Scanner_initialize(JNIEnv *env, jclass) {
  return jh::GuardNative(env, JNI_FALSE, [&]() -> jboolean {
    return js::Initialize(env);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_scanner_Scanner_cleanup(JNIEnv *env, jclass) {
  jh::GuardNative(env, [&] {
    js::Cleanup(env);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_scanner_Scanner_scan(JNIEnv *env, jclass) {
  jh::GuardNative(env, [&] {
    if (js::NotSupported(env)) return;
    bool busy = false;
    // A busy scanner is already scanning: nothing to report.
    if (Scanner_SCS_SoftScan(&busy) != 0) jh::ThrowNamed(env, jh::kRuntimeException, js::kNotFired);
  });
}

JNIEXPORT jboolean JNICALL Java_com_solvane_scanner_Scanner_isScannerEnabled(JNIEnv *env, jclass) {
  return jh::GuardNative(env, JNI_FALSE, [&]() -> jboolean {
    if (js::NotSupported(env)) return JNI_FALSE;
    bool enabled = false;
    if (Scanner_SCS_IsEnabled(&enabled) != 0) {
      jh::ThrowNamed(env, jh::kRuntimeException, js::kStateUnknown);
      return JNI_FALSE;
    }
    return enabled ? JNI_TRUE : JNI_FALSE;
  });
}

JNIEXPORT void JNICALL Java_com_solvane_scanner_Scanner_setScannerEnabled(JNIEnv *env, jclass, jboolean enable) {
  jh::GuardNative(env, [&] {
    if (js::NotSupported(env)) return;
    if (Scanner_SCS_SetEnabled(enable == JNI_TRUE) != 0) jh::ThrowNamed(env, jh::kRuntimeException, js::kStateUnknown);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_scanner_Scanner_applySettingChanges(JNIEnv *env, jclass) {
  jh::GuardNative(env, [&] {
    if (js::NotSupported(env)) return;
    if (Scanner_SCS_ReloadSettings() != 0) jh::ThrowNamed(env, jh::kRuntimeException, js::kNotReloaded);
  });
}

JNIEXPORT jint JNICALL Java_com_solvane_scanner_Scanner_getIntegerSetting(JNIEnv *env, jclass, jstring name) {
  return jh::GuardNative(env, 0, [&]() -> jint {
    if (js::NotSupported(env)) return 0;
    std::u16string key;
    if (!js::SettingName(env, name, js::kInvalidSettingName, key)) return 0;
    DWORD value = 0;
    const SdkErrorCode code = Scanner_SCS_GetSettingValue(key.c_str(), &value);
    if (code == 0) return static_cast<jint>(value);
    switch (code & 0xFFFFu) {
      case js::kErrorNotFound: jh::ThrowNamed(env, jh::kRuntimeException, js::kInvalidSettingName); break;
      case js::kErrorInsufficientBuffer: jh::ThrowNamed(env, jh::kRuntimeException, js::kBufferTooSmall); break;
      case js::kErrorAccessDenied: jh::ThrowNamed(env, jh::kRuntimeException, js::kReadFailed); break;
      default: js::ThrowUnexpected(env, code); break;
    }
    return 0;
  });
}

JNIEXPORT void JNICALL Java_com_solvane_scanner_Scanner_setIntegerSetting(JNIEnv *env, jclass, jstring name,
                                                                          jint value) {
  jh::GuardNative(env, [&] {
    if (js::NotSupported(env)) return;
    std::u16string key;
    if (!js::SettingName(env, name, js::kInvalidRegistryKey, key)) return;
    const SdkErrorCode code = Scanner_SCS_SetSettingValue(key.c_str(), static_cast<DWORD>(value));
    if (code == 0) return;
    switch (code & 0xFFFFu) {
      case js::kErrorNotFound: jh::ThrowNamed(env, jh::kRuntimeException, js::kInvalidRegistryKey); break;
      case js::kErrorInsufficientBuffer: jh::ThrowNamed(env, jh::kRuntimeException, js::kBufferTooSmall); break;
      case js::kErrorAccessDenied: jh::ThrowNamed(env, jh::kRuntimeException, js::kWriteFailed); break;
      default: js::ThrowUnexpected(env, code); break;
    }
  });
}

JNIEXPORT jobjectArray JNICALL Java_com_solvane_scanner_Scanner_enumerateScannerSettings(JNIEnv *env, jclass) {
  return jh::GuardNative(env, static_cast<jobjectArray>(nullptr), [&]() -> jobjectArray {
    if (js::NotSupported(env)) return nullptr;
    DWORD count = 0;
    SdkErrorCode code = Scanner_SCS_GetSettingCount(&count);
    if (code == 0 && count > js::kMaxSettings) code = 0xE7010000u | js::kErrorInvalidData;
    if (code != 0) {
      if ((code & 0xFFFFu) == js::kErrorInsufficientBuffer)
        jh::ThrowNamed(env, jh::kRuntimeException, js::kBufferTooSmall);
      else
        js::ThrowUnexpected(env, code);
      return nullptr;
    }
    jclass stringClass = env->FindClass(js::kStringClass);
    if (stringClass == nullptr) return nullptr;
    jh::LocalRef stringClassRef(env, stringClass);
    jobjectArray keys = env->NewObjectArray(static_cast<jsize>(count), stringClass, nullptr);
    if (keys == nullptr) return nullptr;
    for (DWORD i = 0; i < count; ++i) {
      WCHAR key[SCANNER_SETTING_KEY_CHARS] = {};
      code = Scanner_SCS_GetSettingKey(i, key, SCANNER_SETTING_KEY_CHARS);
      if (code != 0) {
        env->DeleteLocalRef(keys);
        switch (code & 0xFFFFu) {
          case js::kErrorNotFound: jh::ThrowNamed(env, jh::kRuntimeException, js::kIndexOutOfRange); break;
          case js::kErrorInsufficientBuffer: jh::ThrowNamed(env, jh::kRuntimeException, js::kBufferTooSmall); break;
          default: js::ThrowUnexpected(env, code); break;
        }
        return nullptr;
      }
      jstring text = jh::NewJavaString(env, key, vsl::common::BoundedLength(key, SCANNER_SETTING_KEY_CHARS));
      if (text == nullptr) {
        env->DeleteLocalRef(keys);
        return nullptr;
      }
      env->SetObjectArrayElement(keys, static_cast<jsize>(i), text);
      env->DeleteLocalRef(text);
      if (env->ExceptionCheck()) {
        env->DeleteLocalRef(keys);
        return nullptr;
      }
    }
    return keys;
  });
}

JNIEXPORT jboolean JNICALL Java_com_solvane_scanner_Scanner_isScannerPresent(JNIEnv *env, jclass) {
  return jh::GuardNative(env, JNI_FALSE, [&]() -> jboolean {
    if (js::NotSupported(env)) return JNI_FALSE;
    return isScannerPresent() != FALSE ? JNI_TRUE : JNI_FALSE;
  });
}

JNIEXPORT jstring JNICALL Java_com_solvane_scanner_Scanner_getInternalScannerType(JNIEnv *env, jclass) {
  return jh::GuardNative(env, static_cast<jstring>(nullptr), [&]() -> jstring {
    if (js::NotSupported(env)) return nullptr;
    return js::TypeText(env, getInternalScannerType);
  });
}

JNIEXPORT jstring JNICALL Java_com_solvane_scanner_Scanner_getExternalScannerType(JNIEnv *env, jclass) {
  return jh::GuardNative(env, static_cast<jstring>(nullptr), [&]() -> jstring {
    if (js::NotSupported(env)) return nullptr;
    return js::TypeText(env, getExternalScannerType);
  });
}

// --- com.solvane.scanner.ImageCaptureDevice -------------------------------------------------

JNIEXPORT jobjectArray JNICALL
Java_com_solvane_scanner_ImageCaptureDevice_enumerateImageCaptureDevicesNative(JNIEnv *env, jclass) {
  return jh::GuardNative(env, static_cast<jobjectArray>(nullptr), [&]() -> jobjectArray {
    std::vector<vsl::scanner::ImageCaptureDeviceEntry> devices;
    try {
      devices = vsl::scanner::EnumerateImageCaptureDevices();
    } catch (...) {
      jh::ThrowNamed(env, jh::kOutOfMemoryError, "Internal memory allocation failure.");
      return nullptr;
    }
    jclass stringClass = env->FindClass(js::kStringClass);
    if (stringClass == nullptr) return nullptr;
    jh::LocalRef stringClassRef(env, stringClass);
    jobjectArray names = env->NewObjectArray(static_cast<jsize>(devices.size()), stringClass, nullptr);
    if (names == nullptr) return nullptr;
    for (std::size_t i = 0; i < devices.size(); ++i) {
      jstring name = jh::NewJavaString(env, devices[i].deviceName);
      if (name == nullptr) {
        env->DeleteLocalRef(names);
        return nullptr;
      }
      env->SetObjectArrayElement(names, static_cast<jsize>(i), name);
      env->DeleteLocalRef(name);
      if (env->ExceptionCheck()) {
        env->DeleteLocalRef(names);
        return nullptr;
      }
    }
    return names;
  });
}

// --- com.solvane.scanner.PixeluneImager -----------------------------------------------------

JNIEXPORT jint JNICALL Java_com_solvane_scanner_PixeluneImager_constructorNative(JNIEnv *env, jobject,
                                                                                jstring deviceName) {
  return jh::GuardNative(env, 0, [&]() -> jint {
    std::u16string wanted;
    if (!jh::JavaStringToText(env, deviceName, wanted)) return 0;
    std::u16string stream;
    bool found = false;
    try {
      for (const auto &device : vsl::scanner::EnumerateImageCaptureDevices()) {
        if (device.deviceName == wanted) {
          stream = device.streamName;
          found = true;
          break;
        }
      }
    } catch (...) {
      jh::ThrowNamed(env, jh::kOutOfMemoryError, "Internal memory allocation failure.");
      return 0;
    }
    if (!found) {
      jh::ThrowNamed(env, jh::kIllegalArgumentException, js::kImagerNotFound);
      return 0;
    }
    const HANDLE device = vsl::scanner::OpenImagerDevice(stream);
    if (device == nullptr) {
      jh::ThrowNamed(env, jh::kRuntimeException, js::kImagerInUse);
      return 0;
    }
    return js::HandleToJava(device);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_scanner_PixeluneImager_disposeNative(JNIEnv *, jobject, jint handle) {
  if (handle != 0) CloseHandle(js::HandleFromJava(handle));
  Scanner_PSD_EndInstance();
}

JNIEXPORT void JNICALL Java_com_solvane_scanner_PixeluneImager_defaultSettingsNative(JNIEnv *env, jobject self) {
  jh::GuardNative(env, [&] {
    js::Request(env, self, js::proto::IOCTL_PSD_DEFAULT_SETTINGS,
                "The image capture device settings could not be changed to their default values.");
  });
}

// The imager's 32-bit settings: each getter and setter native is one line of
// these tables (name, request, the failure's text). A failed get throws
// RuntimeException, a failed set IllegalArgumentException.
#define VSL_IMAGER_GETTERS(X) \
  X(Brightness, IOCTL_PSD_GET_BRIGHTNESS, "Could not get the brightness setting.") \
  X(Contrast, IOCTL_PSD_GET_CONTRAST, "Could not get the contrast setting.") \
  X(ExposureTime, IOCTL_PSD_GET_EXPOSURE_TIME, "Could not get the exposure time setting.") \
  X(HorizontalImageSize, IOCTL_PSD_GET_HORIZONTAL_SIZE, "Could not get the horizontal size setting.") \
  X(MaximumHorizontalImageSize, IOCTL_PSD_GET_MAX_HORIZONTAL_SIZE, "Could not get the maximum horizontal image size setting.") \
  X(MinimumHorizontalImageSize, IOCTL_PSD_GET_MIN_HORIZONTAL_SIZE, "Could not get the minimum horizontal image size setting.") \
  X(VerticalImageSize, IOCTL_PSD_GET_VERTICAL_SIZE, "Could not get the vertical size setting.") \
  X(MaximumVerticalImageSize, IOCTL_PSD_GET_MAX_VERTICAL_SIZE, "Could not get the maximum vertical image size setting.") \
  X(MinimumVerticalImageSize, IOCTL_PSD_GET_MIN_VERTICAL_SIZE, "Could not get the minimum vertical image size setting.") \
  X(SubSamplingFactor, IOCTL_PSD_GET_SUB_SAMPLING, "Could not get the sub-sampling factor setting.") \
  X(MaximumSubSamplingFactor, IOCTL_PSD_GET_MAX_SUB_SAMPLING, "Could not get the maximum sampling factor setting.") \
  X(MaximumFileSize, IOCTL_PSD_GET_MAX_FILE_SIZE, "Could not get the maximum file size setting.")

#define VSL_IMAGER_SETTERS(X) \
  X(Brightness, IOCTL_PSD_SET_BRIGHTNESS, "Could not set the brightness. Value out of range.") \
  X(Contrast, IOCTL_PSD_SET_CONTRAST, "Could not set the contrast. Value out of range.") \
  X(ExposureTime, IOCTL_PSD_SET_EXPOSURE_TIME, "Could not set the exposure time. Value out of range.") \
  X(HorizontalImageSize, IOCTL_PSD_SET_HORIZONTAL_SIZE, "Could not set the horizontal image size. Value out of range.") \
  X(VerticalImageSize, IOCTL_PSD_SET_VERTICAL_SIZE, "Could not set the vertical image size. Value out of range.") \
  X(SubSamplingFactor, IOCTL_PSD_SET_SUB_SAMPLING, "Could not set the sub-sampling factor. Value out of range.")

#define VSL_IMAGER_GETTER(Name, code, message)                                                                  \
  JNIEXPORT jint JNICALL Java_com_solvane_scanner_PixeluneImager_get##Name##Native(JNIEnv *env, jobject self) { \
    return jh::GuardNative(env, 0, [&]() -> jint { return js::GetInt(env, self, js::proto::code, message); });   \
  }
#define VSL_IMAGER_SETTER(Name, code, message)                                                                     \
  JNIEXPORT void JNICALL Java_com_solvane_scanner_PixeluneImager_set##Name##Native(JNIEnv *env, jobject self,      \
                                                                                 jint value) {                   \
    jh::GuardNative(env, [&] {                                                                                   \
      js::SetValue(env, self, js::proto::code, static_cast<DWORD>(value), jh::kIllegalArgumentException, message); \
    });                                                                                                          \
  }

VSL_IMAGER_GETTERS(VSL_IMAGER_GETTER)
VSL_IMAGER_SETTERS(VSL_IMAGER_SETTER)

#undef VSL_IMAGER_SETTER
#undef VSL_IMAGER_GETTER
#undef VSL_IMAGER_SETTERS
#undef VSL_IMAGER_GETTERS

JNIEXPORT jboolean JNICALL Java_com_solvane_scanner_PixeluneImager_getAutoExposureNative(JNIEnv *env, jobject self) {
  return jh::GuardNative(env, JNI_FALSE, [&]() -> jboolean {
    DWORD value = 0;
    if (!js::GetValue(env, self, js::proto::IOCTL_PSD_GET_AUTO_EXPOSURE, "Could not get the Auto Exposure setting.",
                      &value))
      return JNI_FALSE;
    return value != 0 ? JNI_TRUE : JNI_FALSE;
  });
}

JNIEXPORT void JNICALL Java_com_solvane_scanner_PixeluneImager_setAutoExposureNative(JNIEnv *env, jobject self,
                                                                                    jboolean on) {
  jh::GuardNative(env, [&] {
    js::SetValue(env, self, js::proto::IOCTL_PSD_SET_AUTO_EXPOSURE, on == JNI_TRUE ? 1u : 0u,
                 jh::kIllegalArgumentException, "Could not set the AutoExposure Value.");
  });
}

JNIEXPORT jboolean JNICALL Java_com_solvane_scanner_PixeluneImager_getImagerScanningStateNative(JNIEnv *env,
                                                                                               jobject self) {
  return jh::GuardNative(env, JNI_FALSE, [&]() -> jboolean {
    DWORD value = 0;
    if (!js::GetValue(env, self, js::proto::IOCTL_PSD_GET_SCANNING_STATE,
                      "Failed to get the scanning state on the imager.", &value))
      return JNI_FALSE;
    return value != 0 ? JNI_TRUE : JNI_FALSE;
  });
}

JNIEXPORT void JNICALL Java_com_solvane_scanner_PixeluneImager_setImagerScanningStateNative(JNIEnv *env, jobject self,
                                                                                           jint state) {
  jh::GuardNative(env, [&] {
    js::Request(env, self, state == 1 ? js::proto::IOCTL_PSD_SCANNING_ON : js::proto::IOCTL_PSD_SCANNING_OFF,
                "Failed to change the scanning state on the imager.");
  });
}

JNIEXPORT void JNICALL Java_com_solvane_scanner_PixeluneImager_setTriggerEventCaptureStateNative(JNIEnv *env,
                                                                                                jobject self,
                                                                                                jobject window,
                                                                                                jint state) {
  jh::GuardNative(env, [&] {
    HANDLE device = nullptr;
    if (!js::DeviceHandle(env, self, &device)) return;
    if (state != 1) {
      if (!vsl::scanner::ImagerCommand(device, js::proto::IOCTL_PSD_TRIGGER_CAPTURE_OFF))
        jh::ThrowNamed(env, jh::kRuntimeException, js::kTriggerCaptureFailed);
      return;
    }
    if (window == nullptr) {
      jh::ThrowNamed(env, jh::kIllegalArgumentException, js::kTriggerCaptureFailed);
      return;
    }
    jclass cls = env->GetObjectClass(window);
    if (cls == nullptr) return;
    jh::LocalRef classRef(env, cls);
    jint handle = 0;
    if (!jh::GetIntFieldByName(env, cls, window, js::kWindowHandleField, &handle)) return;
    if (!vsl::scanner::ImagerTriggerCaptureOn(device, static_cast<DWORD>(handle)))
      jh::ThrowNamed(env, jh::kRuntimeException, js::kTriggerCaptureFailed);
  });
}

JNIEXPORT jobject JNICALL Java_com_solvane_scanner_PixeluneImager_captureImageNative(JNIEnv *env, jobject self,
                                                                                    jobject file) {
  return jh::GuardNative(env, static_cast<jobject>(nullptr), [&]() -> jobject {
    jobject saved = js::Capture(env, self, file, js::proto::IOCTL_PSD_CAPTURE_IMAGE);
    if (saved == nullptr) return nullptr;
    jh::LocalRef savedRef(env, saved);
    jclass eventClass = env->FindClass(js::kSavedEventClass);
    if (eventClass == nullptr) return nullptr;
    jh::LocalRef eventClassRef(env, eventClass);
    return js::Construct(env, eventClass, js::kSavedEventSignature, self, saved);
  });
}

JNIEXPORT jobject JNICALL Java_com_solvane_scanner_PixeluneImager_captureLastValidImageNative(JNIEnv *env,
                                                                                             jobject self,
                                                                                             jobject file) {
  return jh::GuardNative(env, static_cast<jobject>(nullptr), [&]() -> jobject {
    return js::Capture(env, self, file, js::proto::IOCTL_PSD_CAPTURE_LAST_VALID_IMAGE);
  });
}

JNIEXPORT jboolean JNICALL Java_com_solvane_scanner_PixeluneImager_getPowerStateNative(JNIEnv *env, jobject) {
  return jh::GuardNative(env, JNI_FALSE, [&]() -> jboolean {
    bool state = false;
    if (jh::ThrowIfError(Scanner_PSD_PowerState(TRUE, &state), env)) return JNI_FALSE;
    return state ? JNI_TRUE : JNI_FALSE;
  });
}

JNIEXPORT void JNICALL Java_com_solvane_scanner_PixeluneImager_setPowerStateNative(JNIEnv *env, jobject,
                                                                                  jboolean on) {
  jh::GuardNative(env, [&] {
    bool state = on == JNI_TRUE;
    jh::ThrowIfError(Scanner_PSD_PowerState(FALSE, &state), env);
  });
}

}  // extern "C"
