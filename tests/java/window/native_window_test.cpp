// The natives of NativeWindowImpl without a virtual machine: a small stand-in
// for the JNI tables (objects, weak and global references, attachment,
// exceptions, the static callback) so that the window threads' life runs
// under every sanitizer. The stand-in checks that no JNI call is made with an
// exception pending, that every reference is given back, and that the
// callback's thread stays attached for the whole callback.
#include <jni.h>

#include <dirent.h>

#include <atomic>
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

#include "java/native_window.h"
#include "support/test_support.h"
#include "vslhost/windows.h"

extern "C" {
// Declared by hand, since a virtual machine would find these by name alone. C linkage does not
// carry the parameter types, so a change to the definitions must be repeated here.
JNIEXPORT jint JNICALL Java_com_solvane_util_nativeWindows_NativeWindowImpl_nativeConstructor(JNIEnv *, jobject,
                                                                                            jstring);
JNIEXPORT void JNICALL Java_com_solvane_util_nativeWindows_NativeWindowImpl_nativeDestructor(JNIEnv *, jobject, jint);
}

namespace {

namespace nw = vsl::java::windows;

constexpr char kWindowClass[] = "com/solvane/util/nativeWindows/NativeWindowImpl";

// Stands for whatever a JNI handle may name here: a class, a string, a plain object or a weak
// reference. The handles the natives hold are plain pointers to these.
struct FakeObject {
  std::string className;
  std::u16string text;
  bool isNull = false;             // a string whose characters cannot be had
  FakeObject *target = nullptr;    // what a weak reference names
};

// The arguments of onNativeWindowEvent in the order of its signature, (IIIJ): three ints and a
// long.
struct Message {
  jint window, message, wParam;
  jlong lParam;
};

// What the Java side does with one message; false lets the default run.
using Handler = std::function<jboolean(JNIEnv *, const Message &)>;

struct Vm {
  std::mutex mu;
  // Owns the fake objects to the end of the process. A handle therefore still points at live
  // memory after its reference was deleted, and the misuse is reported as a violation instead of
  // crashing.
  std::deque<std::unique_ptr<FakeObject>> objects;
  // A multiset, because one object may have several global references and each has to be deleted
  // once.
  std::multiset<FakeObject *> globals;
  std::set<FakeObject *> weaks;
  std::vector<Message> messages;
  std::vector<std::string> violations;
  std::vector<std::string> thrown;  // "class: message"
  Handler handler;
  // Threads attached at this moment: up in AttachCurrentThread, down in DetachCurrentThread.
  int attached = 0;
  int described = 0;

  // Takes mu itself, and std::mutex is not recursive: code that already holds it must push to
  // violations directly, as DeleteGlobalRef does.
  void Violation(const std::string &what) {
    std::lock_guard<std::mutex> lk(mu);
    violations.push_back(what);
  }
};

// A global because the JNI table holds plain function pointers, which can carry no context. SetUp
// sets it before any fake object is made.
Vm *g_vm = nullptr;

// JNI keeps the pending exception and the attachment per thread, and so does this; being
// thread-local it needs no lock.
struct ThreadState {
  FakeObject *pending = nullptr;
  bool attached = false;
  // A count and not a flag, since a callback may cause another message and so another callback on
  // the same thread.
  int callbacks = 0;  // nesting of the static callback
};
thread_local ThreadState t_state;

// One environment serves all threads, as it holds only the table pointer; what differs by thread
// is in t_state.
JNIEnv g_env{};
JavaVM g_javaVm{};
JNINativeInterface_ g_functions{};
JNIInvokeInterface_ g_invoke{};

// Locks mu to file the object, so it must not be called with mu held.
FakeObject *NewFake(const std::string &cls) {
  auto object = std::make_unique<FakeObject>();
  object->className = cls;
  FakeObject *raw = object.get();
  std::lock_guard<std::mutex> lk(g_vm->mu);
  g_vm->objects.push_back(std::move(object));
  return raw;
}

// Undoes the cast that turned a FakeObject into a JNI handle; valid only for handles that came
// from NewFake.
FakeObject *Obj(const void *o) { return static_cast<FakeObject *>(const_cast<void *>(o)); }

// JNI allows only a few functions while an exception is pending. The Delete and Release functions
// are among them, which is why they do not call this.
void CheckNoPending(const char *function) {
  if (t_state.pending != nullptr) g_vm->Violation(std::string(function) + " called with an exception pending");
}

// Gives a new object on each call, so classes are compared by name and not by pointer.
jclass JNICALL FindClass(JNIEnv *, const char *name) {
  CheckNoPending("FindClass");
  return reinterpret_cast<jclass>(NewFake(name));
}

jint JNICALL ThrowNew(JNIEnv *, jclass cls, const char *message) {
  CheckNoPending("ThrowNew");
  // Made before the lock is taken, because NewFake locks mu too. Only the calling thread gets the
  // pending exception.
  t_state.pending = NewFake(Obj(cls)->className);
  std::lock_guard<std::mutex> lk(g_vm->mu);
  g_vm->thrown.push_back(Obj(cls)->className + ": " + message);
  return 0;
}

jboolean JNICALL ExceptionCheck(JNIEnv *) { return t_state.pending != nullptr ? JNI_TRUE : JNI_FALSE; }
void JNICALL ExceptionClear(JNIEnv *) { t_state.pending = nullptr; }
// Only counts, and leaves the exception pending, so the natives still have to call ExceptionClear.
void JNICALL ExceptionDescribe(JNIEnv *) {
  std::lock_guard<std::mutex> lk(g_vm->mu);
  ++g_vm->described;
}

// Hands back the same pointer; the reference exists only as one more entry in globals.
jobject JNICALL NewGlobalRef(JNIEnv *, jobject o) {
  CheckNoPending("NewGlobalRef");
  std::lock_guard<std::mutex> lk(g_vm->mu);
  g_vm->globals.insert(Obj(o));
  return o;
}

void JNICALL DeleteGlobalRef(JNIEnv *, jobject o) {
  std::lock_guard<std::mutex> lk(g_vm->mu);
  auto it = g_vm->globals.find(Obj(o));
  if (it == g_vm->globals.end()) {
    g_vm->violations.push_back("DeleteGlobalRef of no global reference");
    return;
  }
  // Erasing through the iterator removes one entry. Erasing by value would drop all references to
  // the object and hide one that was not given back.
  g_vm->globals.erase(it);
}

// Local references are not tracked: deleting one has no effect, as the object belongs to the
// machine.
void JNICALL DeleteLocalRef(JNIEnv *, jobject) {}

// A weak reference is an object of its own that points at its target, so two for one target are
// told apart and each must be deleted.
jweak JNICALL NewWeakGlobalRef(JNIEnv *, jobject o) {
  CheckNoPending("NewWeakGlobalRef");
  FakeObject *weak = NewFake("weak");
  weak->target = Obj(o);
  std::lock_guard<std::mutex> lk(g_vm->mu);
  g_vm->weaks.insert(weak);
  return reinterpret_cast<jweak>(weak);
}

void JNICALL DeleteWeakGlobalRef(JNIEnv *, jweak o) {
  std::lock_guard<std::mutex> lk(g_vm->mu);
  if (g_vm->weaks.erase(Obj(o)) == 0) g_vm->violations.push_back("DeleteWeakGlobalRef of no weak reference");
}

// Follows a weak reference to its target, so that it compares equal to the object itself. Null
// stays null. Nothing is collected here, so a target does not vanish.
FakeObject *Resolve(jobject o) {
  FakeObject *f = Obj(o);
  return f != nullptr && f->target != nullptr ? f->target : f;
}

jboolean JNICALL IsSameObject(JNIEnv *, jobject a, jobject b) {
  CheckNoPending("IsSameObject");
  return Resolve(a) == Resolve(b) ? JNI_TRUE : JNI_FALSE;
}

// The copy has one unit more than the text, left unwritten: the natives must go by GetStringLength
// and not look for a terminator.
const jchar *JNICALL GetStringChars(JNIEnv *, jstring s, jboolean *) {
  CheckNoPending("GetStringChars");
  if (Obj(s)->isNull) return nullptr;
  auto *copy = new jchar[Obj(s)->text.size() + 1];
  for (std::size_t i = 0; i < Obj(s)->text.size(); ++i) copy[i] = Obj(s)->text[i];
  return copy;
}
void JNICALL ReleaseStringChars(JNIEnv *, jstring, const jchar *chars) { delete[] chars; }
jsize JNICALL GetStringLength(JNIEnv *, jstring s) { return static_cast<jsize>(Obj(s)->text.size()); }

// A wrong class, name or signature is recorded, but the lookup still succeeds, so the test runs on
// and fails in TearDown. The id is merely a non-null address; the callback ignores it.
jmethodID JNICALL GetStaticMethodID(JNIEnv *, jclass cls, const char *name, const char *sig) {
  CheckNoPending("GetStaticMethodID");
  if (Obj(cls)->className != kWindowClass || std::strcmp(name, "onNativeWindowEvent") != 0 ||
      std::strcmp(sig, "(IIIJ)Z") != 0)
    g_vm->Violation(std::string("unexpected method ") + name + sig);
  static char id;
  return reinterpret_cast<jmethodID>(&id);
}

// The variadic CallStaticBooleanMethod of the C++ JNIEnv packs its arguments and calls this slot,
// so this one entry serves the natives' callback.
jboolean JNICALL CallStaticBooleanMethodV(JNIEnv *env, jclass cls, jmethodID, va_list args) {
  CheckNoPending("CallStaticBooleanMethodV");
  if (!t_state.attached) g_vm->Violation("callback on a thread that is not attached");
  if (Obj(cls)->className != kWindowClass) g_vm->Violation("callback on " + Obj(cls)->className);
  Message m{};
  // The arguments must be read in the order and with the types of (IIIJ)Z; any other reading of a
  // va_list is undefined.
  m.window = va_arg(args, jint);
  m.message = va_arg(args, jint);
  m.wParam = va_arg(args, jint);
  m.lParam = va_arg(args, jlong);
  Handler handler;
  {
    // The handler is copied under the lock and run without it: it may cause further callbacks or
    // wait for other threads, and both would hang on mu.
    std::lock_guard<std::mutex> lk(g_vm->mu);
    g_vm->messages.push_back(m);
    handler = g_vm->handler;
  }
  ++t_state.callbacks;
  const jboolean result = handler ? handler(env, m) : JNI_FALSE;
  --t_state.callbacks;
  // Checked again after the handler, which may have ended its own window; the thread must stay
  // attached until the outermost callback returns.
  if (!t_state.attached) g_vm->Violation("thread detached inside its callback");
  return result;
}

jint JNICALL GetJavaVM(JNIEnv *, JavaVM **vm) {
  *vm = &g_javaVm;
  return JNI_OK;
}

// Answers JNI_EDETACHED until the thread has gone through AttachCurrentThread, the sign that the
// caller still has to attach.
jint JNICALL GetEnv(JavaVM *, void **env, jint) {
  if (!t_state.attached) return JNI_EDETACHED;
  *env = &g_env;
  return JNI_OK;
}

// Stricter than JNI, where attaching again does nothing: here it is a violation, and the count
// rises a second time.
jint JNICALL AttachCurrentThread(JavaVM *, void **env, void *) {
  if (t_state.attached) g_vm->Violation("attached twice");
  t_state.attached = true;
  {
    std::lock_guard<std::mutex> lk(g_vm->mu);
    ++g_vm->attached;
  }
  *env = &g_env;
  return JNI_OK;
}

jint JNICALL DetachCurrentThread(JavaVM *) {
  // A detach at this point would take the environment away from the callback still running on this
  // thread.
  if (t_state.callbacks > 0) g_vm->Violation("detached inside a callback");
  t_state.attached = false;
  std::lock_guard<std::mutex> lk(g_vm->mu);
  --g_vm->attached;
  return JNI_OK;
}

[[noreturn]] void Unexpected() {
  std::fprintf(stderr, "native window natives called a JNI function the stand-in does not provide\n");
  std::abort();
}

// Each test's SetUp comes here, but the tables are filled once for the process and stay as they
// are.
void InstallTables() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Both tables are first filled with the trap in every pointer-sized slot, and only then are
    // the provided functions set. The other way round, the fill would overwrite them.
    void (*trap)() = &Unexpected;
    auto *bytes = reinterpret_cast<unsigned char *>(&g_functions);
    for (std::size_t at = 0; at + sizeof trap <= sizeof g_functions; at += sizeof trap)
      std::memcpy(bytes + at, &trap, sizeof trap);
    auto *invokeBytes = reinterpret_cast<unsigned char *>(&g_invoke);
    for (std::size_t at = 0; at + sizeof trap <= sizeof g_invoke; at += sizeof trap)
      std::memcpy(invokeBytes + at, &trap, sizeof trap);
    g_functions.FindClass = FindClass;
    g_functions.ThrowNew = ThrowNew;
    g_functions.ExceptionCheck = ExceptionCheck;
    g_functions.ExceptionClear = ExceptionClear;
    g_functions.ExceptionDescribe = ExceptionDescribe;
    g_functions.NewGlobalRef = NewGlobalRef;
    g_functions.DeleteGlobalRef = DeleteGlobalRef;
    g_functions.DeleteLocalRef = DeleteLocalRef;
    g_functions.NewWeakGlobalRef = NewWeakGlobalRef;
    g_functions.DeleteWeakGlobalRef = DeleteWeakGlobalRef;
    g_functions.IsSameObject = IsSameObject;
    g_functions.GetStringChars = GetStringChars;
    g_functions.ReleaseStringChars = ReleaseStringChars;
    g_functions.GetStringLength = GetStringLength;
    g_functions.GetStaticMethodID = GetStaticMethodID;
    g_functions.CallStaticBooleanMethodV = CallStaticBooleanMethodV;
    g_functions.GetJavaVM = GetJavaVM;
    g_env.functions = &g_functions;
    g_invoke.GetEnv = GetEnv;
    g_invoke.AttachCurrentThread = AttachCurrentThread;
    // Shares the plain attach, so threads attached either way are counted and checked alike.
    g_invoke.AttachCurrentThreadAsDaemon = AttachCurrentThread;
    g_invoke.DetachCurrentThread = DetachCurrentThread;
    g_javaVm.functions = &g_invoke;
  });
}

// Counts the process's live threads: Linux lists one entry for each in this directory, beside "."
// and "..". Gives -1 if it cannot be opened.
int ThreadCount() {
  int n = 0;
  DIR *dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent *e = readdir(dir))
    if (e->d_name[0] != '.') ++n;
  closedir(dir);
  return n;
}

// The buffer starts zeroed, so a handle that names no window gives an empty text. At most 127
// units are returned.
std::u16string WindowText(jint window) {
  WCHAR text[128] = {};
  GetWindowTextW(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(window))), text, 128);
  return text;
}

// The step through uint32_t keeps a handle that is negative as a jint from being sign-extended to
// another 64-bit value.
HWND Hwnd(jint window) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(window))); }

// One stand-in machine for the process: the natives keep the window class
// from the first constructor for good.
Vm &TheVm() {
  // Deliberately not freed, so no order of destruction at exit can take it from under a thread.
  static Vm *const vm = new Vm();
  return *vm;
}

// Starts each test with empty records on the shared machine. TearDown closes what is left, then
// checks that weak references, attachments and window records are gone, so each test here is a
// leak test as well.
class NativeWindowTest : public vsltest::HostTest {
 protected:
  void SetUp() override {
    vsltest::HostTest::SetUp();
    InstallTables();
    g_vm = &vm;
    {
      std::lock_guard<std::mutex> lk(vm.mu);
      vm.messages.clear();
      vm.thrown.clear();
      vm.violations.clear();
      vm.described = 0;
    }
    nw::SetFirstMessagePauseForTest(0);
  }
  void TearDown() override {
    // Comes before the counts, because a window still open holds a weak reference and an attached
    // thread.
    nw::CloseAllNativeWindows();
    {
      std::lock_guard<std::mutex> lk(vm.mu);
      // A handler may refer to locals of the test that has just ended, so it must not be there for
      // the next one.
      vm.handler = nullptr;
      EXPECT_TRUE(vm.weaks.empty()) << vm.weaks.size() << " weak references left";
      // The window class is kept once for the process.
      EXPECT_LE(vm.globals.size(), 1u);
      EXPECT_EQ(vm.attached, 0) << "a thread stayed attached";
      // The text after << is evaluated only when the check fails, so front() is not called on an
      // empty list.
      EXPECT_TRUE(vm.violations.empty()) << vm.violations.front();
    }
    EXPECT_EQ(nw::NativeWindowRecordCount(), 0u);
    EXPECT_EQ(t_state.pending, nullptr);
    // The test's thread serves the next test too, and an exception left here would raise
    // violations there.
    t_state.pending = nullptr;
    vsltest::HostTest::TearDown();
  }

  jobject NewObject() { return reinterpret_cast<jobject>(NewFake("com/solvane/test/Window")); }
  jstring Str(const std::u16string &text) {
    FakeObject *s = NewFake("java/lang/String");
    s->text = text;
    return reinterpret_cast<jstring>(s);
  }
  // Calls the native as a virtual machine would. A result of 0 means refusal and leaves an
  // exception pending on this thread, which TakeThrown clears.
  jint Construct(jobject owner, const std::u16string &name) {
    return Java_com_solvane_util_nativeWindows_NativeWindowImpl_nativeConstructor(&g_env, owner, Str(name));
  }
  void Destruct(jobject owner, jint window) {
    Java_com_solvane_util_nativeWindows_NativeWindowImpl_nativeDestructor(&g_env, owner, window);
  }
  // Locked because a window thread may be copying the handler at this moment.
  void SetHandler(Handler h) {
    std::lock_guard<std::mutex> lk(vm.mu);
    vm.handler = std::move(h);
  }
  // Returns a copy, so a test can go through it while window threads go on adding messages.
  std::vector<Message> Messages() {
    std::lock_guard<std::mutex> lk(vm.mu);
    return vm.messages;
  }
  // Gives the last text thrown, or an empty one, and clears this thread's pending exception. Call
  // it on the thread whose call failed; otherwise the next JNI call there counts as a violation.
  std::string TakeThrown() {
    std::lock_guard<std::mutex> lk(vm.mu);
    std::string last = vm.thrown.empty() ? "" : vm.thrown.back();
    vm.thrown.clear();
    t_state.pending = nullptr;
    return last;
  }

  Vm &vm = TheVm();
};

TEST_F(NativeWindowTest, TwoWindowsOfOneNameGetClassesOfConsecutiveNumbers) {
  jobject a = NewObject(), b = NewObject();
  const jint first = Construct(a, u"Dial");
  const jint second = Construct(b, u"Dial");
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  EXPECT_NE(first, second);
  const std::u16string t1 = WindowText(first), t2 = WindowText(second);
  // The title is the name followed by eight hex digits: 4 + 8 = 12 units.
  ASSERT_EQ(t1.size(), 12u);
  ASSERT_EQ(t1.substr(0, 4), u"Dial");
  // Reads the digits after "Dial" as a number and expects the next one, again padded to eight:
  // 0000000f must be followed by 00000010.
  const unsigned long n1 = std::stoul(vsltest::ToUtf8(t1.substr(4)), nullptr, 16);
  EXPECT_EQ(vsltest::ToUtf8(t2.substr(4)), [&] {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08lx", n1 + 1);
    return std::string(hex);
  }());
  WNDCLASSW info{};
  EXPECT_TRUE(GetClassInfoW(nullptr, t1.c_str(), &info));
  EXPECT_EQ(info.style, CS_HREDRAW | CS_VREDRAW);
  Destruct(a, first);
  Destruct(b, second);
  EXPECT_FALSE(IsWindow(Hwnd(first)));
  // Nothing stays registered once the window went.
  EXPECT_FALSE(GetClassInfoW(nullptr, t1.c_str(), &info));
  EXPECT_EQ(nw::NativeWindowRecordCount(), 0u);
}

TEST_F(NativeWindowTest, PostedAndSentMessagesReachJavaWithTheirParameters) {
  jobject owner = NewObject();
  const jint window = Construct(owner, u"w");
  ASSERT_NE(window, 0);
  // Claims only WM_USER + 1, which is 0x401. The posted WM_USER, 0x400, goes on to the default
  // processing.
  SetHandler([](JNIEnv *, const Message &m) { return m.message == 0x401 ? JNI_TRUE : JNI_FALSE; });
  // Both values show how the parameters are widened: wParam 0xFFFFFFFF has to arrive as -1, and
  // lParam -2 must not turn into 4294967294 in the jlong.
  ASSERT_TRUE(PostMessageW(Hwnd(window), WM_USER, 0xFFFFFFFFu, static_cast<LPARAM>(static_cast<LONG>(-2))));
  EXPECT_EQ(SendMessageW(Hwnd(window), WM_USER + 1, 7, 0x7FFFFFFF), 0);
  // Sent messages go first; the posted one follows from the loop.
  std::vector<Message> user;
  // Polls for up to 2500 times 2 ms, five seconds, since the posted message is handled on the
  // window's own thread. The system's messages lie below 0x400 and are left out.
  for (int i = 0; i < 2500 && user.size() < 2; ++i) {
    user.clear();
    for (const Message &m : Messages())
      if (m.message >= 0x400) user.push_back(m);
    if (user.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(user.size(), 2u);
  // Picked by message number, so the check does not depend on which of the two arrived first.
  const Message &posted = user[0].message == 0x400 ? user[0] : user[1];
  const Message &sent = user[0].message == 0x400 ? user[1] : user[0];
  EXPECT_EQ(posted.window, window);
  EXPECT_EQ(posted.wParam, -1);
  EXPECT_EQ(posted.lParam, -2);  // widened signed
  EXPECT_EQ(sent.message, 0x401);
  EXPECT_EQ(sent.wParam, 7);
  EXPECT_EQ(sent.lParam, 0x7FFFFFFF);
  Destruct(owner, window);
  EXPECT_FALSE(IsWindow(Hwnd(window)));
}

TEST_F(NativeWindowTest, DestructorActsOnlyForTheOwnerOfALiveWindow) {
  jobject owner = NewObject(), other = NewObject();
  const jint window = Construct(owner, u"own");
  ASSERT_NE(window, 0);
  const jint foreign = Construct(other, u"other");
  ASSERT_NE(foreign, 0);
  Destruct(owner, 0);
  // The wrong owner is tried both ways round, besides the zero above and a handle that names no
  // window below.
  Destruct(other, window);
  Destruct(owner, foreign);
  Destruct(owner, 0x7FFFFFF0);
  EXPECT_TRUE(IsWindow(Hwnd(window)));
  EXPECT_TRUE(IsWindow(Hwnd(foreign)));
  // The refused calls must not even have offered Java a close, which a handler could have acted
  // on.
  for (const Message &m : Messages()) EXPECT_NE(m.message, static_cast<jint>(WM_CLOSE));
  Destruct(owner, window);
  EXPECT_FALSE(IsWindow(Hwnd(window)));
  // Twice: the handle names nothing of this object any more.
  Destruct(owner, window);
  Destruct(other, foreign);
  EXPECT_FALSE(IsWindow(Hwnd(foreign)));
  EXPECT_TRUE(TakeThrown().empty());
}

TEST_F(NativeWindowTest, JavaThatHandlesTheCloseKeepsTheWindow) {
  jobject owner = NewObject();
  const jint window = Construct(owner, u"keep");
  ASSERT_NE(window, 0);
  // Changed on the test's thread while the window's thread reads it, hence atomic.
  std::atomic<bool> keep{true};
  SetHandler([&](JNIEnv *, const Message &m) {
    return m.message == static_cast<jint>(WM_CLOSE) && keep.load() ? JNI_TRUE : JNI_FALSE;
  });
  Destruct(owner, window);
  EXPECT_TRUE(IsWindow(Hwnd(window)));
  // The record has to outlast the refused close, or the second Destruct would no longer find the
  // window.
  EXPECT_EQ(nw::NativeWindowRecordCount(), 1u);
  keep = false;
  Destruct(owner, window);
  EXPECT_FALSE(IsWindow(Hwnd(window)));
  EXPECT_EQ(nw::NativeWindowRecordCount(), 0u);
}

TEST_F(NativeWindowTest, DestructorFromTheCallbackEndsTheWindowWithoutDetachingTheCallback) {
  jobject owner = NewObject();
  const jint window = Construct(owner, u"self");
  ASSERT_NE(window, 0);
  std::atomic<int> closesInside{0};
  SetHandler([&](JNIEnv *env, const Message &m) {
    if (m.message == static_cast<jint>(WM_USER)) {
      // Runs on the window's own thread inside a callback, so the native can neither join this
      // thread nor detach it.
      Java_com_solvane_util_nativeWindows_NativeWindowImpl_nativeDestructor(env, owner, window);
      // Still attached here: the stand-in reports a nested detach.
      closesInside = 1;
    }
    return JNI_FALSE;
  });
  // Returns only after the handler has, so the checks below need no waiting.
  SendMessageW(Hwnd(window), WM_USER, 0, 0);
  EXPECT_EQ(closesInside.load(), 1);
  EXPECT_FALSE(IsWindow(Hwnd(window)));
  bool sawClose = false;
  for (const Message &m : Messages()) sawClose = sawClose || m.message == static_cast<jint>(WM_CLOSE);
  EXPECT_TRUE(sawClose);
  // The thread could not join itself: the next constructor collects it.
  jobject next = NewObject();
  const jint another = Construct(next, u"next");
  ASSERT_NE(another, 0);
  Destruct(next, another);
  EXPECT_EQ(nw::NativeWindowRecordCount(), 0u);
}

TEST_F(NativeWindowTest, AnExceptionFromTheCallbackIsClearedAndTheDefaultRuns) {
  jobject owner = NewObject();
  const jint window = Construct(owner, u"throws");
  ASSERT_NE(window, 0);
  SetHandler([](JNIEnv *env, const Message &) {
    jclass cls = env->FindClass("java/lang/IllegalStateException");
    env->ThrowNew(cls, "listener failure");
    // Returned with an exception pending, so it must not count: if it were believed, the close
    // would be taken as handled and the window would stay.
    return JNI_TRUE;
  });
  Destruct(owner, window);
  // The close got the default processing in spite of the true.
  EXPECT_FALSE(IsWindow(Hwnd(window)));
  std::lock_guard<std::mutex> lk(vm.mu);
  EXPECT_GE(vm.described, 1);
  // Cleared by hand, since TakeThrown would lock mu a second time. The exception itself was
  // pending on the window's thread, not on this one.
  vm.thrown.clear();
}

TEST_F(NativeWindowTest, CreationErrors) {
  jobject owner = NewObject();
  // The next class name is taken already.
  const jint probe = Construct(owner, u"taken");
  ASSERT_NE(probe, 0);
  // The digits start after the five letters of "taken". If the probe was numbered 0000002a, the
  // class registered below takes 0000002b, the name the next constructor will try.
  const unsigned long n = std::stoul(vsltest::ToUtf8(WindowText(probe).substr(5)), nullptr, 16);
  Destruct(owner, probe);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08lx", n + 1);
  const std::u16string next = u"taken" + vsltest::ToUtf16(hex);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.lpszClassName = next.c_str();
  ASSERT_NE(RegisterClassW(&windowClass), 0);

  struct Case {
    std::u16string name;
    bool nullName;
    std::string thrown;
  };
  // The second name is given with its length of 3, since otherwise the string would end at the
  // zero inside it. The third case passes a null jstring and goes round Str().
  const Case cases[] = {
      {u"taken", false, "java/lang/IllegalArgumentException: Duplicate/invalid window name."},
      {std::u16string(u"a\0b", 3), false, "java/lang/IllegalArgumentException: Duplicate/invalid window name."},
      {u"", true, "java/lang/IllegalArgumentException: Java string supplied was null."},
  };
  for (const Case &c : cases) {
    const jint window = c.nullName
                            ? Java_com_solvane_util_nativeWindows_NativeWindowImpl_nativeConstructor(&g_env, owner, nullptr)
                            : Construct(owner, c.name);
    EXPECT_EQ(window, 0) << c.thrown;
    EXPECT_EQ(TakeThrown(), c.thrown);
  }
  // The class was registered by this test and not by the natives, so the test has to remove it.
  UnregisterClassW(next.c_str(), nullptr);
  EXPECT_EQ(nw::NativeWindowRecordCount(), 0u);
}

TEST_F(NativeWindowTest, AThousandWindowsLeaveNoThreadClassOrHandle) {
  jobject owner = NewObject();
  // One cycle first: what the runtime starts with the first thread (a
  // sanitizer's own) is not the windows'.
  Destruct(owner, Construct(owner, u"warm"));
  // Both baselines are taken after the warm-up cycle; the thousand cycles must then add nothing to
  // either.
  const DWORD handles = VslHostLiveHandleCount();
  const int threads = ThreadCount();
  std::u16string lastName;
  for (int i = 0; i < 1000; ++i) {
    const jint window = Construct(owner, u"cycle");
    ASSERT_NE(window, 0) << i;
    // The name has to be read while the window lives, to look for its class afterwards.
    if (i == 999) lastName = WindowText(window);
    Destruct(owner, window);
  }
  EXPECT_EQ(nw::NativeWindowRecordCount(), 0u);
  EXPECT_EQ(VslHostLiveHandleCount(), handles);
  WNDCLASSW info{};
  EXPECT_FALSE(GetClassInfoW(nullptr, lastName.c_str(), &info));
  // Host threads end a moment after they are signalled.
  for (int i = 0; i < 500 && ThreadCount() > threads; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // At most and not equal, because a thread counted in the baseline may itself have ended
  // meanwhile.
  EXPECT_LE(ThreadCount(), threads);
}

TEST_F(NativeWindowTest, WindowsMadeAndClosedOnSeveralThreads) {
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    // The worker's number is captured by value, since t changes while the threads start. Failures
    // are counted and not asserted, as a fatal assertion would leave only the lambda.
    workers.emplace_back([&, t] {
      jobject owner = NewObject();
      for (int i = 0; i < 40; ++i) {
        const jint window = Construct(owner, u"par" + vsltest::ToUtf16(std::to_string(t)));
        if (window == 0) {
          ++failures;
          continue;
        }
        const std::u16string name = WindowText(window);
        // The window is closed right behind this message, so it may or may not reach Java; the
        // race is wanted and the result not checked.
        PostMessageW(Hwnd(window), WM_USER, static_cast<WPARAM>(i), 0);
        Destruct(owner, window);
        // The number may name another thread's window by now, never this one.
        if (IsWindow(Hwnd(window)) && WindowText(window) == name) ++failures;
      }
      t_state.pending = nullptr;
    });
  }
  for (std::thread &w : workers) w.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(nw::NativeWindowRecordCount(), 0u);
}

TEST_F(NativeWindowTest, CloseAllEndsWindowsThatJavaKeeps) {
  // Java claims every message, the close included. Destruct therefore leaves the window open,
  // while CloseAllNativeWindows must end both without Java's consent.
  SetHandler([](JNIEnv *, const Message &) { return JNI_TRUE; });
  jobject owner = NewObject();
  const jint a = Construct(owner, u"kept");
  const jint b = Construct(owner, u"kept");
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  Destruct(owner, a);
  EXPECT_TRUE(IsWindow(Hwnd(a)));
  nw::CloseAllNativeWindows();
  EXPECT_FALSE(IsWindow(Hwnd(a)));
  EXPECT_FALSE(IsWindow(Hwnd(b)));
  EXPECT_EQ(nw::NativeWindowRecordCount(), 0u);
}

// A reset takes the host's windows and queues: the windows Java left open
// go first, their threads joined and detached, even those whose Java keeps
// the close, and Java still sees them go.
TEST_F(NativeWindowTest, AHostResetClosesAndJoinsTheWindowsLeftOpen) {
  jobject owner = NewObject();
  Destruct(owner, Construct(owner, u"warm"));
  const int threads = ThreadCount();
  {
    // The warm-up window's close and destroy messages would spoil the counts at the end.
    std::lock_guard<std::mutex> lk(vm.mu);
    vm.messages.clear();
  }
  SetHandler([](JNIEnv *, const Message &) { return JNI_TRUE; });
  const jint a = Construct(owner, u"left");
  const jint b = Construct(NewObject(), u"left");
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  VslHostReset();
  EXPECT_EQ(nw::NativeWindowRecordCount(), 0u);
  EXPECT_FALSE(IsWindow(Hwnd(a)));
  EXPECT_FALSE(IsWindow(Hwnd(b)));
  {
    std::lock_guard<std::mutex> lk(vm.mu);
    // Checked straight after the reset with no waiting, so the threads must have been detached
    // before VslHostReset returned.
    EXPECT_EQ(vm.attached, 0);
    EXPECT_TRUE(vm.weaks.empty());
  }
  int closes = 0, lastDestroys = 0;
  for (const Message &m : Messages()) {
    closes += m.message == static_cast<jint>(WM_CLOSE);
    lastDestroys += m.message == static_cast<jint>(WM_NCDESTROY);
  }
  EXPECT_EQ(closes, 0) << "Java was offered a close it could keep";
  // WM_NCDESTROY is the last message a window gets: one for each of the two.
  EXPECT_EQ(lastDestroys, 2);
  for (int i = 0; i < 500 && ThreadCount() > threads; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_LE(ThreadCount(), threads);
}

// The reset runs the hooks with no lock of the host held: a callback under
// way when it starts may go on using the host (here the boot's own lock),
// and the reset waits for it.
struct ResetStarted {
  // Set on the thread that resets and read on the window's thread.
  std::atomic<bool> started{false};
};
// The host keeps the bare context pointer, so the object has to live until the hook is removed.
void MarkResetStarted(void *context) { static_cast<ResetStarted *>(context)->started = true; }

TEST_F(NativeWindowTest, AResetWaitsForACallbackUnderWayWhichMayStillUseTheHost) {
  jobject owner = NewObject();
  const jint window = Construct(owner, u"busy");
  ASSERT_NE(window, 0);
  // Added after the library's own: it runs first.
  ResetStarted reset;
  ASSERT_TRUE(VslHostAddResetHook(&MarkResetStarted, &reset));
  std::atomic<bool> inside{false}, done{false};
  SetHandler([&](JNIEnv *, const Message &m) {
    if (m.message != static_cast<jint>(WM_USER)) return JNI_FALSE;
    inside = true;
    // Holds the callback open until the reset has begun, for at least five seconds at most tries,
    // so a reset that does not start fails the test instead of hanging it.
    for (int i = 0; i < 5000 && !reset.started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    (void)VslHostTerminalFolder();
    // Makes and closes a handle while the reset is waiting; this would hang if the reset held the
    // host's lock.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event != nullptr) CloseHandle(event);
    // True only if the reset began while this callback was still running.
    done = reset.started.load();
    return JNI_FALSE;
  });
  ASSERT_TRUE(PostMessageW(Hwnd(window), WM_USER, 0, 0));
  // The reset may start only once the callback is inside; otherwise there would be nothing to wait
  // for.
  for (int i = 0; i < 5000 && !inside; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(inside.load());
  VslHostReset();
  EXPECT_TRUE(done.load()) << "the callback ended before the reset began";
  EXPECT_EQ(nw::NativeWindowRecordCount(), 0u);
  EXPECT_FALSE(IsWindow(Hwnd(window)));
  // Removed before reset goes out of scope, or a later reset would write to a dead stack object.
  EXPECT_TRUE(VslHostRemoveResetHook(&MarkResetStarted, &reset));
}

// A callback that resets the host: its own window goes at once and its
// thread, which cannot wait for itself, ends once the callback returns.
TEST_F(NativeWindowTest, AResetFromAWindowsOwnCallbackLetsItsThreadEnd) {
  jobject owner = NewObject();
  Destruct(owner, Construct(owner, u"warm"));
  const int threads = ThreadCount();
  const jint window = Construct(owner, u"resets");
  ASSERT_NE(window, 0);
  SetHandler([](JNIEnv *, const Message &m) {
    // Runs on the window's thread, so the reset has to close this window without joining the
    // thread it is on.
    if (m.message == static_cast<jint>(WM_USER)) VslHostReset();
    return JNI_FALSE;
  });
  // Posted and not sent, so the test's thread is not waiting for an answer from a window that the
  // reset destroys.
  ASSERT_TRUE(PostMessageW(Hwnd(window), WM_USER, 0, 0));
  // Starts at 1 so that the loop runs at least once and reads the real count. It then waits up to
  // five seconds for both the detach and the thread's end.
  int attached = 1;
  for (int i = 0; i < 2500 && (attached != 0 || ThreadCount() > threads); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard<std::mutex> lk(vm.mu);
    attached = vm.attached;
  }
  EXPECT_EQ(attached, 0) << "the window thread stayed attached";
  EXPECT_LE(ThreadCount(), threads);
  EXPECT_EQ(nw::NativeWindowRecordCount(), 0u);
  EXPECT_FALSE(IsWindow(Hwnd(window)));
}

}  // namespace
