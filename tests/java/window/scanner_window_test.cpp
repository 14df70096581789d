// The scanner natives' event window and thread without a virtual machine: a
// small stand-in for the JNI function tables records objects, references,
// exceptions and calls, so that the thread's life (start, delivery, joins,
// cleanup from a callback, concurrent callers) runs under the sanitizers,
// which cannot instrument a real virtual machine.
//
// The stand-in checks the rules the natives promise: no JNI call (other than
// the ones allowed) while an exception is pending, every global reference
// deleted, and no local reference left behind per event on the long-lived
// thread.
#include <jni.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VslSdkCommon/scanner.h"
#include "support/terminal.h"
#include "support/test_support.h"
#include "vslemu/scanner.h"
#include "vslemu/terminal.h"
#include "vslhost/windows.h"

extern "C" {
// Declared by hand here. With C linkage the linker does not compare parameter types, so a change
// to a native's signature must be repeated in these declarations.
JNIEXPORT jboolean JNICALL Java_com_solvane_scanner_Scanner_initialize(JNIEnv *env, jclass cls);
JNIEXPORT void JNICALL Java_com_solvane_scanner_Scanner_cleanup(JNIEnv *env, jclass cls);
JNIEXPORT jstring JNICALL Java_com_solvane_scanner_Scanner_getInternalScannerType(JNIEnv *env, jclass cls);
JNIEXPORT jstring JNICALL Java_com_solvane_scanner_Scanner_getExternalScannerType(JNIEnv *env, jclass cls);
}

namespace {

using namespace std::chrono_literals;

// --- the stand-in virtual machine ------------------------------------------------------

struct FakeObject {
  std::string className;  // the class of an instance, or the name of a class object
  bool isClass = false;
  std::u16string text;    // a string's characters
  bool isString = false;
  // Filled only for a constructor with signature (I)V. NewObjectV puts a single object argument in
  // objectArgs instead.
  std::vector<jvalue> args;                 // constructor arguments
  std::vector<FakeObject *> objectArgs;     // constructor arguments that are objects
  std::string ctorSignature;
  std::u16string barcode, symbology;        // Barcode fields
};

// Method and field ids alike are pointers to one of these. Each lookup makes a new one, so two ids
// for the same member differ as pointers and only their names can be compared.
struct FakeId {
  std::string cls, name, signature;
};

// One event as the static callback received it.
struct Delivered {
  std::string className;
  // Stays 0 for an event built without an int, so 0 means a released trigger only together with
  // the class name.
  jint value = 0;
  std::u16string text;  // double-click character or bar code
  std::u16string symbology;
  std::thread::id thread;
};

// State of one test, shared by the test thread and the threads the natives start. The mutex is not
// recursive: code that holds it must not call Violation, NewFake, Local, Throw or FieldId, which
// all lock it.
struct Vm {
  std::mutex mu;
  std::condition_variable changed;
  // A global reference is the object's own address, so the set holds an object once. A second
  // NewGlobalRef of the same object adds nothing, and its second delete would be recorded as a
  // violation.
  std::set<FakeObject *> globals;
  // Deleting a reference frees nothing here. Pointers that the natives or a test still hold stay
  // readable until the Vm itself is destroyed.
  std::deque<std::unique_ptr<FakeObject>> objects;  // everything ever made (freed at reset)
  std::deque<std::unique_ptr<FakeId>> ids;
  std::vector<Delivered> delivered;
  std::vector<std::string> violations;
  std::set<std::string> missingClasses;
  std::function<void(JNIEnv *)> onEvent;  // runs inside the callback
  bool throwFromCallback = false;
  // The highest count that one frame reached on any thread, not a sum over nested frames.
  int maxLocalsInFrame = 0;
  // Attach calls minus detach calls. The test's own threads call the natives with g_env directly
  // and are not counted unless the natives attach them.
  int attached = 0;

  void Violation(const std::string &what) {
    std::lock_guard<std::mutex> lk(mu);
    violations.push_back(what);
  }
};

Vm *g_vm = nullptr;

// Per thread: the pending exception and the local references of each frame.
struct ThreadState {
  FakeObject *pending = nullptr;
  // Starts with one base frame holding no references. PopLocalFrame keeps that last entry, so
  // back() is valid at all times.
  std::vector<int> frames{0};
  bool attached = false;
};
// JNI ties a pending exception and local references to a thread, so this state is thread local and
// needs no lock.
thread_local ThreadState t_state;

JNIEnv g_env{};
JavaVM g_javaVm{};
JNINativeInterface_ g_functions{};
JNIInvokeInterface_ g_invoke{};

// The Vm owns the object and the caller gets a plain pointer to it. Takes the Vm's mutex, so it
// must be called without it.
FakeObject *NewFake() {
  auto object = std::make_unique<FakeObject>();
  FakeObject *raw = object.get();
  std::lock_guard<std::mutex> lk(g_vm->mu);
  g_vm->objects.push_back(std::move(object));
  return raw;
}

// Counts one more local reference in the current frame and returns the object itself as the
// reference. Null is passed through uncounted. The count belongs to this thread; only the shared
// maximum needs the lock.
FakeObject *Local(FakeObject *object) {
  if (object == nullptr) return nullptr;
  int &count = t_state.frames.back();
  ++count;
  std::lock_guard<std::mutex> lk(g_vm->mu);
  if (count > g_vm->maxLocalsInFrame) g_vm->maxLocalsInFrame = count;
  return object;
}

// References are object addresses in disguise: Obj turns a JNI handle back into the object and Ref
// does the reverse.
FakeObject *Obj(jobject o) { return reinterpret_cast<FakeObject *>(o); }
template <typename T>
T Ref(FakeObject *o) {
  return reinterpret_cast<T>(o);
}

// Records a violation and lets the call go on, so the test fails in TearDown rather than here.
// Functions that JNI allows with an exception pending, such as ExceptionClear, DeleteLocalRef and
// ReleaseStringUTFChars, do not call it.
void CheckNoPending(const char *function) {
  if (t_state.pending != nullptr) g_vm->Violation(std::string(function) + " called with an exception pending");
}

// Makes the exception pending on the calling thread, replacing an earlier one. Its text has the
// form that toString gives, with the slashes kept: class "A/B" and message "m" become "A/B: m".
// CallObjectMethodV later returns this text.
void Throw(const std::string &cls, const std::string &message) {
  FakeObject *thrown = NewFake();
  thrown->className = cls;
  thrown->text = vsltest::ToUtf16(cls + ": " + message);
  t_state.pending = thrown;
}

// Also the base of the method id lookups. It accepts any name and signature, so a misspelt member
// is not detected here; the id only remembers what was asked for.
jfieldID FieldId(const std::string &cls, const char *name, const char *sig) {
  auto id = std::make_unique<FakeId>(FakeId{cls, name, sig});
  FakeId *raw = id.get();
  std::lock_guard<std::mutex> lk(g_vm->mu);
  g_vm->ids.push_back(std::move(id));
  return reinterpret_cast<jfieldID>(raw);
}

// FindClass fails for a name outside this list, so a class that the natives newly look up has to
// be added here.
const std::set<std::string> kKnownClasses = {
    "com/solvane/scanner/ScanFailedEvent",     "com/solvane/scanner/BarcodeScannedEvent",
    "com/solvane/scanner/ScanTriggerEvent",    "com/solvane/scanner/ScanSingleClickEvent",
    "com/solvane/scanner/ScanDoubleClickEvent", "com/solvane/scanner/Barcode",
    "com/solvane/scanner/Scanner",             "java/lang/String",
    "java/lang/RuntimeException",              "java/lang/IllegalArgumentException",
    "java/lang/IllegalStateException",
};

jclass JNICALL FindClass(JNIEnv *, const char *name) {
  CheckNoPending("FindClass");
  bool missing = false;
  {
    // The lock ends with this block because Throw and NewFake below take the same mutex.
    std::lock_guard<std::mutex> lk(g_vm->mu);
    missing = g_vm->missingClasses.count(name) != 0 || kKnownClasses.count(name) == 0;
  }
  if (missing) {
    Throw("java/lang/NoClassDefFoundError", name);
    return nullptr;
  }
  // Each lookup gives a new class object. Later checks therefore compare class names, not
  // pointers.
  FakeObject *cls = NewFake();
  cls->isClass = true;
  cls->className = name;
  return Ref<jclass>(Local(cls));
}

jint JNICALL ThrowNew(JNIEnv *, jclass cls, const char *message) {
  CheckNoPending("ThrowNew");
  Throw(Obj(cls)->className, message);
  return 0;
}

// The returned throwable counts as a local reference, so the caller has to delete it or pop its
// frame. With nothing pending it is null and is not counted.
jthrowable JNICALL ExceptionOccurred(JNIEnv *) { return Ref<jthrowable>(Local(t_state.pending)); }
void JNICALL ExceptionClear(JNIEnv *) { t_state.pending = nullptr; }
jboolean JNICALL ExceptionCheck(JNIEnv *) { return t_state.pending != nullptr ? JNI_TRUE : JNI_FALSE; }

// The requested capacity is ignored; the new frame starts counting at 0.
jint JNICALL PushLocalFrame(JNIEnv *, jint) {
  CheckNoPending("PushLocalFrame");
  t_state.frames.push_back(0);
  return 0;
}

jobject JNICALL PopLocalFrame(JNIEnv *, jobject result) {
  // Dropping the frame releases all its references at once. The size check keeps the base frame in
  // place if pops outnumber pushes.
  if (t_state.frames.size() > 1) t_state.frames.pop_back();
  return result;
}

// Returns the same address but leaves the local count alone: the local reference it was made from
// still has to be released separately.
jobject JNICALL NewGlobalRef(JNIEnv *, jobject o) {
  CheckNoPending("NewGlobalRef");
  std::lock_guard<std::mutex> lk(g_vm->mu);
  g_vm->globals.insert(Obj(o));
  return o;
}

void JNICALL DeleteGlobalRef(JNIEnv *, jobject o) {
  std::lock_guard<std::mutex> lk(g_vm->mu);
  // Added to the list directly because Violation would lock the mutex that is already held here.
  if (g_vm->globals.erase(Obj(o)) == 0) g_vm->violations.push_back("DeleteGlobalRef of no global reference");
}

void JNICALL DeleteLocalRef(JNIEnv *, jobject o) {
  if (o == nullptr) return;
  // Only the number is tracked, not which reference is deleted. A reference made in an outer frame
  // would be taken from the current frame's count.
  int &count = t_state.frames.back();
  if (count == 0) {
    g_vm->Violation("DeleteLocalRef of more references than were made");
    return;
  }
  --count;
}

jclass JNICALL GetObjectClass(JNIEnv *, jobject o) {
  CheckNoPending("GetObjectClass");
  FakeObject *cls = NewFake();
  cls->isClass = true;
  cls->className = Obj(o)->className;
  return Ref<jclass>(Local(cls));
}

jmethodID JNICALL GetMethodID(JNIEnv *, jclass cls, const char *name, const char *sig) {
  CheckNoPending("GetMethodID");
  return reinterpret_cast<jmethodID>(FieldId(Obj(cls)->className, name, sig));
}

jmethodID JNICALL GetStaticMethodID(JNIEnv *env, jclass cls, const char *name, const char *sig) {
  CheckNoPending("GetStaticMethodID");
  return GetMethodID(env, cls, name, sig);
}

jfieldID JNICALL GetFieldID(JNIEnv *, jclass cls, const char *name, const char *sig) {
  CheckNoPending("GetFieldID");
  return FieldId(Obj(cls)->className, name, sig);
}

// The C++ wrapper NewObject in jni.h forwards to this va_list form, which is why the V variants
// are the ones provided.
jobject JNICALL NewObjectV(JNIEnv *, jclass cls, jmethodID id, va_list args) {
  CheckNoPending("NewObjectV");
  const auto *ctor = reinterpret_cast<const FakeId *>(id);
  FakeObject *object = NewFake();
  object->className = Obj(cls)->className;
  object->ctorSignature = ctor->signature;
  // The signature decides how the argument list is read: "(I)V" takes one jint, "()V" takes
  // nothing, and any other signature is read as one object. A constructor of another shape needs
  // its own branch, or its arguments are misread or lost.
  if (ctor->signature == "(I)V") {
    jvalue v{};
    v.i = va_arg(args, jint);
    object->args.push_back(v);
  } else if (ctor->signature != "()V") {
    object->objectArgs.push_back(Obj(va_arg(args, jobject)));
  }
  return Ref<jobject>(Local(object));
}

jstring JNICALL NewString(JNIEnv *, const jchar *chars, jsize length) {
  CheckNoPending("NewString");
  FakeObject *s = NewFake();
  s->className = "java/lang/String";
  s->isString = true;
  // Copies by length, not up to a terminator, so a zero character inside a bar code survives.
  for (jsize i = 0; i < length; ++i) s->text.push_back(static_cast<char16_t>(chars[i]));
  return Ref<jstring>(Local(s));
}

void JNICALL SetObjectField(JNIEnv *, jobject o, jfieldID id, jobject value) {
  CheckNoPending("SetObjectField");
  const auto *field = reinterpret_cast<const FakeId *>(id);
  // Fields are told apart by name alone and their text is copied at once. The value has to be a
  // string object; other field names are ignored.
  if (field->name == "barcode") Obj(o)->barcode = Obj(value)->text;
  if (field->name == "symbology") Obj(o)->symbology = Obj(value)->text;
}

jobject JNICALL CallObjectMethodV(JNIEnv *, jobject o, jmethodID, va_list) {
  CheckNoPending("CallObjectMethodV");
  // toString of a throwable: its text.
  FakeObject *s = NewFake();
  s->className = "java/lang/String";
  s->isString = true;
  s->text = Obj(o)->text;
  return Ref<jobject>(Local(s));
}

const char *JNICALL GetStringUTFChars(JNIEnv *, jstring s, jboolean *) {
  CheckNoPending("GetStringUTFChars");
  const std::string utf8 = vsltest::ToUtf8(Obj(s)->text);
  // A separate copy with its terminator, owned by the caller until ReleaseStringUTFChars frees it
  // with the matching delete[].
  char *copy = new char[utf8.size() + 1];
  std::memcpy(copy, utf8.c_str(), utf8.size() + 1);
  return copy;
}

void JNICALL ReleaseStringUTFChars(JNIEnv *, jstring, const char *chars) { delete[] chars; }

// Where the natives hand an event to Java. It flattens the event into a Delivered record, wakes
// waiting tests, then runs the test's hook and raises the requested exception, in that order and
// on the calling thread.
void JNICALL CallStaticVoidMethodV(JNIEnv *env, jclass cls, jmethodID, va_list args) {
  CheckNoPending("CallStaticVoidMethodV");
  FakeObject *event = Obj(va_arg(args, jobject));
  Delivered d;
  d.className = event->className;
  d.thread = std::this_thread::get_id();
  if (!event->args.empty()) d.value = event->args[0].i;
  if (!event->objectArgs.empty()) {
    FakeObject *arg = event->objectArgs[0];
    // A string argument is the double-click character; any other object is taken as a Barcode
    // whose two fields were set through SetObjectField.
    if (arg->isString) {
      d.text = arg->text;
    } else {
      d.text = arg->barcode;
      d.symbology = arg->symbology;
    }
  }
  if (Obj(cls)->className != "com/solvane/scanner/Scanner") g_vm->Violation("callback on " + Obj(cls)->className);
  // The hook is copied under the lock and called after it is released, because a hook may call
  // cleanup or take the mutex itself. The event is recorded first, so WaitDelivered can return
  // while the hook still runs.
  std::function<void(JNIEnv *)> hook;
  bool raise = false;
  {
    std::lock_guard<std::mutex> lk(g_vm->mu);
    g_vm->delivered.push_back(d);
    hook = g_vm->onEvent;
    raise = g_vm->throwFromCallback;
  }
  g_vm->changed.notify_all();
  if (hook) hook(env);
  // Raised after the hook, so that JNI calls made by the hook do not find an exception pending.
  if (raise) Throw("java/lang/IllegalStateException", "listener failure");
}

jint JNICALL GetJavaVM(JNIEnv *, JavaVM **vm) {
  *vm = &g_javaVm;
  return JNI_OK;
}

jint JNICALL GetEnv(JavaVM *, void **env, jint) {
  // Reports the attachment of the calling thread only. A detached thread gets the error and its
  // output pointer is left untouched.
  if (!t_state.attached) return JNI_EDETACHED;
  *env = &g_env;
  return JNI_OK;
}

jint JNICALL AttachCurrentThread(JavaVM *, void **env, void *) {
  t_state.attached = true;
  {
    std::lock_guard<std::mutex> lk(g_vm->mu);
    // Counts every call, even on a thread already attached. Attaches and detaches therefore have
    // to pair up, or TearDown finds a count other than 0.
    ++g_vm->attached;
  }
  *env = &g_env;
  return JNI_OK;
}

jint JNICALL DetachCurrentThread(JavaVM *) {
  if (t_state.frames.size() != 1 || t_state.frames.back() != 0) {
    // Locals of the base frame go with the attachment; count what was left.
    std::lock_guard<std::mutex> lk(g_vm->mu);
    g_vm->violations.push_back("thread detached with " + std::to_string(t_state.frames.back()) +
                               " local references in its base frame");
  }
  t_state.attached = false;
  // The lock in the block above has ended by now; taking it twice on one thread would deadlock.
  std::lock_guard<std::mutex> lk(g_vm->mu);
  --g_vm->attached;
  return JNI_OK;
}

// Any function the natives are not expected to call.
[[noreturn]] void Unexpected() {
  // All unfilled slots share this function, so the message cannot name the one called; the call
  // stack shows it.
  std::fprintf(stderr, "scanner natives called a JNI function the stand-in does not provide\n");
  std::abort();
}

// The tables are filled once per process and shared by all tests. What changes from test to test
// is reached through g_vm.
void InstallTables() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Every slot first traps, then the ones the natives use are filled in.
    void (*trap)() = &Unexpected;
    static_assert(sizeof trap == sizeof(void *));
    auto *bytes = reinterpret_cast<unsigned char *>(&g_functions);
    // Copying the pointer as bytes fills every slot whatever its function type, including the
    // reserved ones. The assertion above makes one step equal one slot.
    for (std::size_t at = 0; at + sizeof trap <= sizeof g_functions; at += sizeof trap)
      std::memcpy(bytes + at, &trap, sizeof trap);
    auto *invokeBytes = reinterpret_cast<unsigned char *>(&g_invoke);
    for (std::size_t at = 0; at + sizeof trap <= sizeof g_invoke; at += sizeof trap)
      std::memcpy(invokeBytes + at, &trap, sizeof trap);
    g_functions.FindClass = FindClass;
    g_functions.ThrowNew = ThrowNew;
    g_functions.ExceptionOccurred = ExceptionOccurred;
    g_functions.ExceptionClear = ExceptionClear;
    g_functions.ExceptionCheck = ExceptionCheck;
    g_functions.PushLocalFrame = PushLocalFrame;
    g_functions.PopLocalFrame = PopLocalFrame;
    g_functions.NewGlobalRef = NewGlobalRef;
    g_functions.DeleteGlobalRef = DeleteGlobalRef;
    g_functions.DeleteLocalRef = DeleteLocalRef;
    g_functions.GetObjectClass = GetObjectClass;
    g_functions.GetMethodID = GetMethodID;
    g_functions.GetStaticMethodID = GetStaticMethodID;
    g_functions.GetFieldID = GetFieldID;
    g_functions.NewObjectV = NewObjectV;
    g_functions.NewString = NewString;
    g_functions.SetObjectField = SetObjectField;
    g_functions.CallObjectMethodV = CallObjectMethodV;
    g_functions.GetStringUTFChars = GetStringUTFChars;
    g_functions.ReleaseStringUTFChars = ReleaseStringUTFChars;
    g_functions.CallStaticVoidMethodV = CallStaticVoidMethodV;
    g_functions.GetJavaVM = GetJavaVM;
    g_env.functions = &g_functions;
    g_invoke.GetEnv = GetEnv;
    g_invoke.AttachCurrentThread = AttachCurrentThread;
    // Both ways of attaching count alike, so the tests do not depend on which one the natives
    // choose.
    g_invoke.AttachCurrentThreadAsDaemon = AttachCurrentThread;
    g_invoke.DetachCurrentThread = DetachCurrentThread;
    g_javaVm.functions = &g_invoke;
  });
}

// --- the tests ----------------------------------------------------------------------------

class ScannerWindowTest : public vsltest::TerminalTest {
 protected:
  void SetUp() override {
    vsltest::TerminalTest::SetUp();
    InstallTables();
    g_vm = &vm;
    std::string error;
    ASSERT_TRUE(terminal.Install(&error)) << error;
    scanner = vslemu::ScannerHardware::Installed();
    ASSERT_NE(scanner, nullptr);
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lk(vm.mu);
      // The hook may refer to local variables of the test body, which are gone by now, while an
      // event can still be delivered until cleanup has finished.
      vm.onEvent = nullptr;
    }
    // Ends a thread that the test left running, so the checks below see a final state. Many tests
    // have already called cleanup, so a repeated call has to be harmless.
    Java_com_solvane_scanner_Scanner_cleanup(&g_env, nullptr);
    if (driverPresent) {
      EXPECT_TRUE(scanner->Windows().empty());
    }
    {
      std::lock_guard<std::mutex> lk(vm.mu);
      EXPECT_TRUE(vm.globals.empty()) << vm.globals.size() << " global references left";
      EXPECT_EQ(vm.attached, 0) << "a thread stayed attached";
      // GoogleTest evaluates the streamed message only when the check fails, so front() is not
      // reached on an empty list.
      EXPECT_TRUE(vm.violations.empty()) << vm.violations.front();
    }
    EXPECT_EQ(t_state.pending, nullptr);
    // The test thread lives on into the next test, and its thread-local state with it, so a
    // leftover exception would spoil that test too.
    t_state.pending = nullptr;
    Scanner_SCS_EndInstance();
    vsltest::TerminalTest::TearDown();
    g_vm = nullptr;
  }

  // The class argument is null in these tests, so the natives have to obtain their classes by
  // name.
  bool Initialize() { return Java_com_solvane_scanner_Scanner_initialize(&g_env, nullptr) == JNI_TRUE; }
  void Cleanup() { Java_com_solvane_scanner_Scanner_cleanup(&g_env, nullptr); }

  bool WaitDelivered(std::size_t count) {
    std::unique_lock<std::mutex> lk(vm.mu);
    // The condition is tested under the lock before waiting, so events that arrived earlier count
    // as well. It is met by more events than asked for, and gives up after five seconds.
    return vm.changed.wait_for(lk, 5s, [&] { return vm.delivered.size() >= count; });
  }
  std::vector<Delivered> Events() {
    std::lock_guard<std::mutex> lk(vm.mu);
    return vm.delivered;
  }
  // Polls for states that have no notification, such as a window disappearing. The condition runs
  // at least once and must not need a mutex that the caller already holds.
  template <typename Condition>
  static bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  Vm vm;
  vslemu::ScannerHardware *scanner = nullptr;
  bool driverPresent = true;
};

TEST_F(ScannerWindowTest, EventsArriveOnOneThreadAndCleanupJoinsIt) {
  ASSERT_TRUE(Initialize());
  ASSERT_EQ(scanner->Windows().size(), 1u);
  // The length is given explicitly; without it the string would end at the zero character and hold
  // only "a".
  const std::u16string data(u"a\0b", 3);
  ASSERT_EQ(scanner->Scan(11, data), vslemu::ScanStatus::Queued);
  ASSERT_EQ(scanner->ScanFailed(2), vslemu::ScanStatus::Queued);
  ASSERT_EQ(scanner->Trigger(true), vslemu::ScanStatus::Queued);
  ASSERT_EQ(scanner->Trigger(false), vslemu::ScanStatus::Queued);
  ASSERT_EQ(scanner->SingleClick(), vslemu::ScanStatus::Queued);
  ASSERT_EQ(scanner->DoubleClick(u'Q'), vslemu::ScanStatus::Queued);
  ASSERT_TRUE(WaitDelivered(6));
  const auto events = Events();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].className, "com/solvane/scanner/BarcodeScannedEvent");
  EXPECT_EQ(events[0].text, data);
  EXPECT_EQ(events[0].symbology, u"EAN 13");
  EXPECT_EQ(events[1].className, "com/solvane/scanner/ScanFailedEvent");
  EXPECT_EQ(events[1].value, 2);
  EXPECT_EQ(events[2].className, "com/solvane/scanner/ScanTriggerEvent");
  // Pressing the trigger arrives as 1 and releasing it as 0. Order matters here, since events[3]
  // is checked by its value alone.
  EXPECT_EQ(events[2].value, 1);
  EXPECT_EQ(events[3].value, 0);
  EXPECT_EQ(events[4].className, "com/solvane/scanner/ScanSingleClickEvent");
  EXPECT_EQ(events[5].className, "com/solvane/scanner/ScanDoubleClickEvent");
  EXPECT_EQ(events[5].text, u"Q");
  for (const auto &e : events) {
    EXPECT_EQ(e.thread, events[0].thread);
    EXPECT_NE(e.thread, std::this_thread::get_id());
  }
  Cleanup();
  // Joined: the thread has detached and its window is gone.
  EXPECT_TRUE(scanner->Windows().empty());
  std::lock_guard<std::mutex> lk(vm.mu);
  EXPECT_EQ(vm.attached, 0);
  EXPECT_TRUE(vm.globals.empty());
}

TEST_F(ScannerWindowTest, EachEventReleasesItsLocalReferences) {
  ASSERT_TRUE(Initialize());
  for (int i = 0; i < 200; ++i) ASSERT_EQ(scanner->Scan(11, u"1234"), vslemu::ScanStatus::Queued);
  ASSERT_TRUE(WaitDelivered(200));
  Cleanup();
  // The detach check sees the base frame; the deepest frame stays small.
  std::lock_guard<std::mutex> lk(vm.mu);
  // If each event left one reference behind in the same frame, the count would reach 200, far
  // above this limit.
  EXPECT_LE(vm.maxLocalsInFrame, 16);
}

TEST_F(ScannerWindowTest, SecondInitializeWhileRunningStartsNoSecondThread) {
  ASSERT_TRUE(Initialize());
  ASSERT_TRUE(Initialize());
  EXPECT_EQ(scanner->Windows().size(), 1u);
  std::lock_guard<std::mutex> lk(vm.mu);
  EXPECT_EQ(vm.attached, 1);
}

// Here cleanup runs on the event thread, which cannot join itself. It has to return to the
// callback, and the thread then ends on its own.
TEST_F(ScannerWindowTest, CleanupFromTheCallbackLetsTheThreadEndByItself) {
  std::atomic<bool> returned{false};
  {
    std::lock_guard<std::mutex> lk(vm.mu);
    vm.onEvent = [&](JNIEnv *env) {
      Java_com_solvane_scanner_Scanner_cleanup(env, nullptr);
      returned = true;
    };
  }
  ASSERT_TRUE(Initialize());
  ASSERT_EQ(scanner->Scan(11, u"stop"), vslemu::ScanStatus::Queued);
  ASSERT_TRUE(WaitDelivered(1));
  // Delivery is recorded before the hook runs, so the wait above does not show that cleanup has
  // returned.
  ASSERT_TRUE(Eventually([&] { return returned.load(); }));
  EXPECT_TRUE(Eventually([&] { return scanner->Windows().empty(); }));
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> lk(vm.mu);
    return vm.attached == 0;
  }));
  {
    std::lock_guard<std::mutex> lk(vm.mu);
    // Otherwise the "again" event would run cleanup inside its callback and stop the new thread as
    // well.
    vm.onEvent = nullptr;
  }
  // The next initialize collects the ended thread and starts a new one.
  ASSERT_TRUE(Initialize());
  ASSERT_EQ(scanner->Scan(11, u"again"), vslemu::ScanStatus::Queued);
  // The list still holds the first event, so the new one is number 2, at index 1.
  ASSERT_TRUE(WaitDelivered(2));
  EXPECT_EQ(Events()[1].text, u"again");
}

TEST_F(ScannerWindowTest, ACallbackExceptionIsClearedAndDeliveryGoesOn) {
  {
    std::lock_guard<std::mutex> lk(vm.mu);
    vm.throwFromCallback = true;
  }
  vsltest::DebugCapture debug;
  ASSERT_TRUE(Initialize());
  ASSERT_EQ(scanner->SingleClick(), vslemu::ScanStatus::Queued);
  ASSERT_EQ(scanner->SingleClick(), vslemu::ScanStatus::Queued);
  ASSERT_TRUE(WaitDelivered(2));
  // The exception is raised after the event is recorded, so the log line may come a little later
  // than the delivery.
  EXPECT_TRUE(Eventually([&] { return debug.Contains("Java callback raised an exception"); }));
}

TEST_F(ScannerWindowTest, AClassThatCannotBeFoundFailsInitialize) {
  {
    std::lock_guard<std::mutex> lk(vm.mu);
    vm.missingClasses.insert("com/solvane/scanner/Barcode");
  }
  vsltest::DebugCapture debug;
  EXPECT_FALSE(Initialize());
  EXPECT_TRUE(debug.Contains("LoadStaticScannerClasses [ FAIL ]: FindClass [ Barcode ] "));
  EXPECT_TRUE(debug.Contains("HandleNativeException [ EXCEPTION ]: java/lang/NoClassDefFoundError"));
  EXPECT_EQ(t_state.pending, nullptr);
  EXPECT_TRUE(scanner->Windows().empty());
  std::lock_guard<std::mutex> lk(vm.mu);
  // References to classes found before the failing one must be given back too.
  EXPECT_TRUE(vm.globals.empty());
}

TEST_F(ScannerWindowTest, MalformedBarcodeMessagesAreDropped) {
  ASSERT_TRUE(Initialize());
  HWND window = FindWindowW(u"ScannerJNIClass", u"ScannerJNIClass");
  ASSERT_NE(window, nullptr);
  vsltest::DebugCapture debug;
  const char16_t text[] = u"xyz";
  // Five bytes are two and a half UTF-16 units, so this cannot be a whole text. The next message
  // claims four bytes but points at nothing.
  COPYDATASTRUCT odd{11, 5, const_cast<char16_t *>(text)};
  COPYDATASTRUCT noData{11, 4, nullptr};
  EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&odd)), 1);
  EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&noData)), 1);
  EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, 0), 1);
  // No wait is needed: SendMessageW returns only after the window has handled the message. The
  // result is 1 even for the dropped ones.
  EXPECT_TRUE(Events().empty());
  EXPECT_TRUE(debug.Contains("odd size"));
  EXPECT_TRUE(debug.Contains("without data"));
  // Nothing to point at is fine for an empty bar code; the high bits of
  // dwData are not the symbology's.
  COPYDATASTRUCT empty{0x1A1, 0, nullptr};
  EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&empty)), 1);
  ASSERT_TRUE(WaitDelivered(1));
  EXPECT_EQ(Events()[0].text, u"");
  EXPECT_EQ(Events()[0].symbology, u"Korean Post");
}

TEST_F(ScannerWindowTest, ConcurrentInitializeCleanupAndScans) {
  std::atomic<bool> stop{false};
  std::thread scans([&] {
    while (!stop) {
      // The status is ignored on purpose: between a cleanup and the next initialize there may be
      // no window to receive the scan.
      scanner->Scan(11, u"5");
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Neighbouring callers run in opposite phase: at i = 0, callers 0 and 2 initialize while
        // caller 1 cleans up, and at i = 1 they swap.
        if ((i + t) % 2 == 0) {
          EXPECT_TRUE(Initialize());
        } else {
          Cleanup();
        }
      }
      t_state.pending = nullptr;
    });
  }
  for (auto &c : callers) c.join();
  stop = true;
  scans.join();
  // Caller 1 ends with an initialize (19 + 1 is even), so the event thread may still be running at
  // this point.
  Cleanup();
  EXPECT_TRUE(scanner->Windows().empty());
}

// The type texts come from one buffer per type that every call refills:
// callers on several Java threads each get the whole text, never one that
// another call is clearing or writing at that moment.
TEST_F(ScannerWindowTest, ScannerTypesAreWholeUnderConcurrentCallers) {
  using Native = jstring(JNICALL *)(JNIEnv *, jclass);
  const Native natives[2] = {Java_com_solvane_scanner_Scanner_getInternalScannerType,
                             Java_com_solvane_scanner_Scanner_getExternalScannerType};
  std::u16string expected[2];
  for (int which = 0; which < 2; ++which) {
    // Read before any other caller starts, so these texts serve as the reference for the
    // concurrent reads.
    jstring text = natives[which](&g_env, nullptr);
    ASSERT_NE(text, nullptr);
    expected[which] = Obj(text)->text;
  }
  ASSERT_FALSE(expected[0].empty());
  std::atomic<int> torn{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      // Four threads over two types put two callers on each buffer, besides those using the other
      // one.
      const int which = t % 2;
      for (int i = 0; i < 200; ++i) {
        jstring text = natives[which](&g_env, nullptr);
        if (text == nullptr || Obj(text)->text != expected[which]) ++torn;
      }
      t_state.frames = {0};  // the stand-in's count of this thread's locals
    });
  }
  for (auto &c : callers) c.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(ScannerWindowTest, CleanupStopsTheThreadEvenWhenTheDriverHasGone) {
  ASSERT_TRUE(Initialize());
  scanner->Deactivate();
  // Tells TearDown not to ask the deactivated scanner for its windows.
  driverPresent = false;
  Cleanup();
  std::lock_guard<std::mutex> lk(vm.mu);
  // With the driver gone, the detached thread is the evidence that cleanup ended it without the
  // scanner's help.
  EXPECT_EQ(vm.attached, 0) << "the event thread still runs";
  EXPECT_TRUE(vm.globals.empty());
}

}  // namespace
