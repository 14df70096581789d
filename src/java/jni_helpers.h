// What every Java native of the library has in common: turning result codes
// into Java exceptions, reading Java strings and fields, the blocking wait of
// the event natives, and calling back into Java from the library's own
// threads.
//
// JNI is reached through the JNIEnv and JavaVM function tables only; the
// library never links the virtual machine. No helper calls JNI while a Java
// exception is pending: each one checks after every call that can raise and
// stops there, leaving the exception for the Java caller, unless it says that
// it clears it.
#pragma once

#include <jni.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "VslSdkCommon/errors.h"
#include "common/guard.h"
#include "common/platform.h"

namespace vsl::java {

// Sizes of the buffers the exception lookup fills, in bytes.
inline constexpr std::size_t kExceptionTextSize = 260;

// Classes of the exceptions with fixed texts.
inline constexpr char kRuntimeException[] = "java/lang/RuntimeException";
inline constexpr char kIllegalArgumentException[] = "java/lang/IllegalArgumentException";
inline constexpr char kIllegalStateException[] = "java/lang/IllegalStateException";
inline constexpr char kArrayIndexOutOfBoundsException[] = "java/lang/ArrayIndexOutOfBoundsException";
inline constexpr char kOutOfMemoryError[] = "java/lang/OutOfMemoryError";

// Throws `className` with `message`. When the class cannot be found, its
// NoClassDefFoundError is replaced by a RuntimeException with the same
// message, so that the caller always sees the failure it reported. Nothing
// is thrown over an exception already pending. Returns true when an
// exception is pending afterwards.
bool ThrowNamed(JNIEnv *env, const char *className, const char *message);

// Runs a native's body so that nothing thrown in C++ reaches the virtual
// machine: lack of memory becomes OutOfMemoryError, anything else a
// RuntimeException, and the native then returns `failed`.
template <typename Result, typename Body>
Result GuardNative(JNIEnv *env, Result failed, Body &&body) noexcept {
  return common::GuardedBy(
      [&]() -> Result { return body(); },
      [&] {
        ThrowNamed(env, kOutOfMemoryError, "Internal memory allocation failure.");
        return failed;
      },
      [&] {
        ThrowNamed(env, kRuntimeException, "Internal error.");
        return failed;
      });
}

template <typename Body>
void GuardNative(JNIEnv *env, Body &&body) noexcept {
  GuardNative(env, 0, [&] {
    body();
    return 0;
  });
}

// Throws the exception that the error texts name for `code`, with the detail
// text as its message; nothing for 0. Returns true when an exception is
// pending afterwards.
//
// A failure whose code stands for Win32 0 (0xE7020000: a failed call that
// left no last error) has no class of its own in the mapping; it is still a
// failure and raises a RuntimeException with its detail text, never silence.
bool ThrowIfError(SdkErrorCode code, JNIEnv *env);

// The form some natives use in place: fill both texts and throw, without
// asking whether a class was named. Same effect as ThrowIfError for every
// code, the Win32-0 failures included.
inline bool ThrowErrorInline(SdkErrorCode code, JNIEnv *env) {
  if (code == 0) return false;
  char className[kExceptionTextSize] = {};
  char message[kExceptionTextSize] = {};
  vslsdkerrors_getJavaExceptionInfo(code, className, message);
  if (className[0] == '\0') {
    if (message[0] == '\0') vslsdkerrors_getErrorDetails(code, message);
    return ThrowNamed(env, kRuntimeException, message);
  }
  return ThrowNamed(env, className, message);
}

// The UTF-16 characters of `s`, or null after throwing IllegalArgumentException
// ("Java string supplied was null." / "Java string supplied was invalid/corrupt.").
// The characters are not terminated: their count is GetStringLength. Release
// them with ReleaseJavaStringChars.
const jchar *GetJavaStringChars(JNIEnv *env, jstring s);
void ReleaseJavaStringChars(JNIEnv *env, jstring s, const jchar *chars);

// Copies a Java string into `out` through GetJavaStringChars; false (with
// the exception pending) for a null or unreadable string.
bool JavaStringToText(JNIEnv *env, jstring s, std::u16string &out);

// A new Java string of the UTF-16 text, or null with an exception pending.
jstring NewJavaString(JNIEnv *env, const WCHAR *text, std::size_t length);
jstring NewJavaString(JNIEnv *env, const std::u16string &text);
// A new String[] of the texts, or null with an exception pending.
jobjectArray NewJavaStringArray(JNIEnv *env, const std::vector<std::u16string> &texts);

// Field helpers. Each looks the field up by name and signature on every call
// (`cls` is the object's class). A missing field leaves NoSuchFieldError
// pending; the booleans report whether the helper did its work.
bool SetBooleanFieldByName(JNIEnv *env, jclass cls, jobject obj, const char *name, bool value);
bool SetIntFieldByName(JNIEnv *env, jclass cls, jobject obj, const char *name, jint value);
bool SetStringFieldByName(JNIEnv *env, jclass cls, jobject obj, const char *name, const WCHAR *text);
bool GetIntFieldByName(JNIEnv *env, jclass cls, jobject obj, const char *name, jint *out);
// `buffer` starts empty; a string field gives at most size - 1 characters, terminated.
bool GetStringFieldByName(JNIEnv *env, jclass cls, jobject obj, const char *name, WCHAR *buffer, int size);
// A null field gives length 0 and 0. An array longer than `capacity` gives 13
// (ERROR_INVALID_DATA) and copies nothing; a missing field gives 13 as well.
// Otherwise the bytes are copied, `length` is set, and the result is 0.
int GetByteArrayFieldByName(JNIEnv *env, jclass cls, jobject obj, const char *name, unsigned char *buffer,
                            int capacity, int *length);
// Length 0 leaves the field as it is and gives 0; a negative length or a
// missing field gives 13; an array that cannot be made gives 14
// (ERROR_OUTOFMEMORY); otherwise the field gets a new array with the bytes.
int SetByteArrayFieldByName(JNIEnv *env, jclass cls, jobject obj, const char *name, const unsigned char *bytes,
                            int length);
// Stores InetAddress.getByName("b0.b1.b2.b3"); null when the lookup raised
// (its exception is cleared: the lookup is the library's own business).
bool SetInetAddressFieldByName(JNIEnv *env, jclass cls, jobject obj, const char *name, unsigned char b0,
                               unsigned char b1, unsigned char b2, unsigned char b3);
// The four bytes of the address in the field, in order; all 0 when the field
// is null or does not hold four bytes.
bool GetInetAddressFieldByName(JNIEnv *env, jclass cls, jobject obj, const char *name, unsigned char *b0,
                               unsigned char *b1, unsigned char *b2, unsigned char *b3);

// properties.put(key, value) on a java.util.Properties, when the environment,
// the key and the value are all present.
bool PutProperty(JNIEnv *env, jobject properties, const char *key, const char *value);
bool PutPropertyW(JNIEnv *env, jobject properties, const WCHAR *key, const WCHAR *value);
// A new, empty java.util.Properties, or null with the exception pending.
jobject NewProperties(JNIEnv *env);

// Whether the java.lang.Thread in the static field `fieldName` of `cls` is
// interrupted; false for a null field or a failed lookup.
bool IsJavaThreadInterrupted(JNIEnv *env, jclass cls, const char *fieldName);

// The blocking wait of the wait-for-event natives: waits on the read end of a
// notification queue `sliceMs` at a time and, between slices, asks whether the
// Java thread in the class's `threadField` was interrupted, so that
// interrupting it ends the wait within one slice. On a message, reads it
// without waiting.
enum class QueueWait { kMessage, kInterrupted, kFailed };
inline constexpr DWORD kWaitSliceMs = 1000;
inline constexpr char kWaitThreadField[] = "myThread";
QueueWait WaitForQueueMessage(JNIEnv *env, jclass cls, HANDLE readEnd, void *buffer, DWORD bufferSize,
                              DWORD *bytesRead, DWORD *flags, DWORD sliceMs = kWaitSliceMs,
                              const char *threadField = kWaitThreadField);

// The virtual machine kept for callbacks from the library's threads. Kept
// once, from the first environment offered; null until then.
void KeepJavaVM(JNIEnv *env);
JavaVM *KeptJavaVM();

// Keeps, once, a global reference to the class `name` in `slot`, found on
// this Java thread: FindClass on a natively attached thread sees only the
// system class path, so the library's threads use the class kept here.
// Nothing is kept (and no exception left) when the class cannot be found.
void KeepGlobalClass(JNIEnv *env, const char *name, std::atomic<jclass> &slot);

// A native thread attached to the virtual machine for the life of the
// object; a thread that was attached already stays attached afterwards.
// A long-lived thread attaches as a daemon, so that it never holds up the
// virtual machine's exit.
class AttachedThread {
 public:
  explicit AttachedThread(JavaVM *vm, bool daemon = false);
  ~AttachedThread();
  AttachedThread(const AttachedThread &) = delete;
  AttachedThread &operator=(const AttachedThread &) = delete;

  // Null when the thread could not be attached.
  JNIEnv *env() const { return env_; }

 private:
  JavaVM *vm_;
  JNIEnv *env_ = nullptr;
  bool attachedHere_ = false;
};

// Calls a static void method of `cls` from a native thread (attached by the
// caller). An exception the method raises has no Java caller to reach: it is
// reported to the debug output and cleared. False when the method is missing
// or raised.
template <typename... Args>
bool CallStaticVoidCallback(JNIEnv *env, jclass cls, const char *method, const char *signature, Args... args) {
  jmethodID id = env->GetStaticMethodID(cls, method, signature);
  if (id == nullptr) {
    env->ExceptionClear();
    NKDbgPrintfW(u"Java callback method not found.\r\n");
    return false;
  }
  env->CallStaticVoidMethod(cls, id, args...);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    NKDbgPrintfW(u"Java callback raised an exception; cleared.\r\n");
    return false;
  }
  return true;
}

// Deletes a local reference at the end of a scope.
class LocalRef {
 public:
  LocalRef(JNIEnv *env, jobject ref) : env_(env), ref_(ref) {}
  ~LocalRef() {
    if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
  }
  LocalRef(const LocalRef &) = delete;
  LocalRef &operator=(const LocalRef &) = delete;
  jobject get() const { return ref_; }

 private:
  JNIEnv *env_;
  jobject ref_;
};

}  // namespace vsl::java
