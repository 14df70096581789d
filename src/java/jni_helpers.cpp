/*
 * Carries errors, strings, fields and property sets between native code and Java through JNI, and
 * lets native threads reach the VM. Many helpers look a class, field or method up by name on each
 * call and give false, null or an error number when that fails, often with the Java exception left
 * pending. Error codes pass from ThrowIfError to ThrowNamed, which keeps an exception already
 * raised. Text crosses as 16-bit units, copied one by one. The only process-wide state is the VM
 * pointer: KeepJavaVM must have stored it before KeptJavaVM can hand it to a thread for
 * AttachedThread.
 */
#include "java/jni_helpers.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace vsl::java {

namespace {

// Set at most once, by the first KeepJavaVM that succeeds, and never cleared here.
std::atomic<JavaVM *> g_vm{nullptr};

// Java characters are 16-bit units like WCHAR but a distinct type: copy, do not alias.
std::vector<jchar> ToJavaChars(const WCHAR *text, std::size_t length) {
  std::vector<jchar> out(length);
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<jchar>(text[i]);
  return out;
}

// The text must be non-null and terminated. The result counts 16-bit units, so a character outside
// the basic plane counts as 2.
std::size_t TextLength(const WCHAR *text) {
  std::size_t n = 0;
  while (text[n] != u'\0') ++n;
  return n;
}

}  // namespace

// Always returns true, meaning that an exception is pending, so callers can return its result
// directly.
bool ThrowNamed(JNIEnv *env, const char *className, const char *message) {
  // The first exception wins: it is nearer the cause, and FindClass must not be called while one
  // is pending.
  if (env->ExceptionCheck()) return true;
  jclass cls = env->FindClass(className);
  if (cls == nullptr) {
    // The class name may come from the error mapping and not exist in this VM. The lookup error is
    // cleared so that RuntimeException can carry the same message in its place.
    env->ExceptionClear();
    cls = env->FindClass(kRuntimeException);
    if (cls == nullptr) return true;  // its NoClassDefFoundError stands
  }
  env->ThrowNew(cls, message);
  env->DeleteLocalRef(cls);
  return true;
}

// Returns false for 0 and true for any other code, so callers can write "if (ThrowIfError(...))
// return". The mapping supplies the class name and the message; without a class name a
// RuntimeException is thrown, so no failing code passes silently.
bool ThrowIfError(SdkErrorCode code, JNIEnv *env) {
  if (code == 0) return false;
  char className[kExceptionTextSize] = {};
  char message[kExceptionTextSize] = {};
  vslsdkerrors_getJavaExceptionInfo(code, className, message);
  if (className[0] == '\0') {
    // Nothing in the mapping for a code that stands for Win32 0, yet the
    // operation failed: reporting nothing would turn it into a success.
    if (message[0] == '\0') vslsdkerrors_getErrorDetails(code, message);
    return ThrowNamed(env, kRuntimeException, message);
  }
  return ThrowNamed(env, className, message);
}

// Null means that an exception is pending. Any other result must be given back through
// ReleaseJavaStringChars with the same string.
const jchar *GetJavaStringChars(JNIEnv *env, jstring s) {
  if (env->ExceptionCheck()) return nullptr;
  if (s == nullptr) {
    ThrowNamed(env, kIllegalArgumentException, "Java string supplied was null.");
    return nullptr;
  }
  const jchar *chars = env->GetStringChars(s, nullptr);
  if (chars == nullptr) {
    // The VM may have raised OutOfMemoryError itself; ours replaces it.
    env->ExceptionClear();
    ThrowNamed(env, kIllegalArgumentException, "Java string supplied was invalid/corrupt.");
    return nullptr;
  }
  return chars;
}

void ReleaseJavaStringChars(JNIEnv *env, jstring s, const jchar *chars) {
  if (s != nullptr && chars != nullptr) env->ReleaseStringChars(s, chars);
}

// False leaves out unchanged and an exception pending, for a null string too. Zero characters
// inside the text are kept, since the copy goes by length.
bool JavaStringToText(JNIEnv *env, jstring s, std::u16string &out) {
  const jchar *chars = GetJavaStringChars(env, s);
  if (chars == nullptr) return false;
  // GetStringChars gives no terminator: the length bounds the copy.
  const jsize length = env->GetStringLength(s);
  out.assign(static_cast<std::size_t>(length > 0 ? length : 0), u'\0');
  // Copied unit by unit because jchar and WCHAR are distinct types.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<WCHAR>(chars[i]);
  ReleaseJavaStringChars(env, s, chars);
  return true;
}

jstring NewJavaString(JNIEnv *env, const WCHAR *text, std::size_t length) {
  // jsize is a signed 32-bit number; a longer text would turn negative or be cut in the cast
  // below.
  if (length > static_cast<std::size_t>(INT32_MAX)) {
    ThrowNamed(env, kOutOfMemoryError, "Internal memory allocation failure.");
    return nullptr;
  }
  const std::vector<jchar> chars = ToJavaChars(text, length);
  return env->NewString(chars.data(), static_cast<jsize>(length));
}

jstring NewJavaString(JNIEnv *env, const std::u16string &text) { return NewJavaString(env, text.data(), text.size()); }

// Gives null if any string cannot be made; a partly filled array is not returned.
jobjectArray NewJavaStringArray(JNIEnv *env, const std::vector<std::u16string> &texts) {
  jclass stringClass = env->FindClass("java/lang/String");
  if (stringClass == nullptr) return nullptr;
  LocalRef classRef(env, stringClass);
  jobjectArray out = env->NewObjectArray(static_cast<jsize>(texts.size()), stringClass, nullptr);
  if (out == nullptr) return nullptr;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    jstring s = NewJavaString(env, texts[i]);
    if (s == nullptr) return nullptr;
    env->SetObjectArrayElement(out, static_cast<jsize>(i), s);
    env->DeleteLocalRef(s);
  }
  return out;
}

// The "Z" must match the Java declaration: a field of another type counts as not found. GetFieldID
// then leaves NoSuchFieldError pending and the function returns false. The other field helpers
// work the same way with their own type codes.
bool SetBooleanFieldByName(JNIEnv *env, jclass cls, jobject obj, const char *name, bool value) {
  jfieldID id = env->GetFieldID(cls, name, "Z");
  if (id == nullptr) return false;
  env->SetBooleanField(obj, id, value ? JNI_TRUE : JNI_FALSE);
  return true;
}

bool SetIntFieldByName(JNIEnv *env, jclass cls, jobject obj, const char *name, jint value) {
  jfieldID id = env->GetFieldID(cls, name, "I");
  if (id == nullptr) return false;
  env->SetIntField(obj, id, value);
  return true;
}

bool SetStringFieldByName(JNIEnv *env, jclass cls, jobject obj, const char *name, const WCHAR *text) {
  jfieldID id = env->GetFieldID(cls, name, "Ljava/lang/String;");
  if (id == nullptr) return false;
  jstring value = nullptr;
  // A null text stores a Java null, while an empty text stores an empty string, so Java can tell
  // the two apart.
  if (text != nullptr) {
    value = NewJavaString(env, text, TextLength(text));
    if (value == nullptr) return false;
  }
  env->SetObjectField(obj, id, value);
  if (value != nullptr) env->DeleteLocalRef(value);
  return true;
}

bool GetIntFieldByName(JNIEnv *env, jclass cls, jobject obj, const char *name, jint *out) {
  jfieldID id = env->GetFieldID(cls, name, "I");
  if (id == nullptr) return false;
  const jint value = env->GetIntField(obj, id);
  if (out != nullptr) *out = value;
  return true;
}

// Copies the field into a buffer of size characters, terminator included. Text that does not fit
// is cut and still gives true; a null field gives empty text and true. False means a bad buffer, a
// missing field or a failed copy.
bool GetStringFieldByName(JNIEnv *env, jclass cls, jobject obj, const char *name, WCHAR *buffer, int size) {
  if (buffer == nullptr || size <= 0) return false;
  buffer[0] = u'\0';
  jfieldID id = env->GetFieldID(cls, name, "Ljava/lang/String;");
  if (id == nullptr) return false;
  auto value = static_cast<jstring>(env->GetObjectField(obj, id));
  if (value == nullptr) return true;
  LocalRef ref(env, value);
  const jsize length = env->GetStringLength(value);
  // One place is kept for the terminator: with size 8 and a string of 10, 7 units are copied and
  // buffer[7] ends the text.
  const jsize take = length < size - 1 ? length : size - 1;
  // The extra element keeps the vector from being empty when take is 0.
  std::vector<jchar> chars(static_cast<std::size_t>(take) + 1);
  env->GetStringRegion(value, 0, take, chars.data());
  if (env->ExceptionCheck()) return false;
  for (jsize i = 0; i < take; ++i) buffer[i] = static_cast<WCHAR>(chars[static_cast<std::size_t>(i)]);
  buffer[take] = u'\0';
  return true;
}

// Returns 0 or the number 13, not a bool. A null field counts as an empty array: length 0 and
// success.
int GetByteArrayFieldByName(JNIEnv *env, jclass cls, jobject obj, const char *name, unsigned char *buffer,
                            int capacity, int *length) {
  constexpr int kInvalidData = 13;
  jfieldID id = env->GetFieldID(cls, name, "[B");
  if (id == nullptr) return kInvalidData;
  auto array = static_cast<jbyteArray>(env->GetObjectField(obj, id));
  if (array == nullptr) {
    if (length != nullptr) *length = 0;
    return 0;
  }
  LocalRef ref(env, array);
  const jsize n = env->GetArrayLength(array);
  // An array that does not fit is refused whole and not cut: 20 bytes for a capacity of 16 give
  // 13, with buffer and length untouched.
  if (n > capacity || (n > 0 && buffer == nullptr)) return kInvalidData;
  std::vector<jbyte> bytes(static_cast<std::size_t>(n));
  if (n > 0) {
    env->GetByteArrayRegion(array, 0, n, bytes.data());
    if (env->ExceptionCheck()) return kInvalidData;
  }
  for (jsize i = 0; i < n; ++i) buffer[i] = static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  if (length != nullptr) *length = n;
  return 0;
}

// Stores a new Java array holding a copy, so the caller keeps its own bytes. A length of 0 returns
// success before the field is looked up, and so leaves its present value in place.
int SetByteArrayFieldByName(JNIEnv *env, jclass cls, jobject obj, const char *name, const unsigned char *bytes,
                            int length) {
  constexpr int kInvalidData = 13;
  constexpr int kOutOfMemory = 14;
  if (length == 0) return 0;
  if (length < 0 || bytes == nullptr) return kInvalidData;
  jfieldID id = env->GetFieldID(cls, name, "[B");
  if (id == nullptr) return kInvalidData;
  jbyteArray array = env->NewByteArray(length);
  if (array == nullptr) return kOutOfMemory;
  // The field keeps the array alive once it is set; this local reference is needed only until the
  // return.
  LocalRef ref(env, array);
  std::vector<jbyte> copy(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) copy[static_cast<std::size_t>(i)] = static_cast<jbyte>(bytes[i]);
  env->SetByteArrayRegion(array, 0, length, copy.data());
  if (env->ExceptionCheck()) return kInvalidData;
  env->SetObjectField(obj, id, array);
  return 0;
}

bool SetInetAddressFieldByName(JNIEnv *env, jclass cls, jobject obj, const char *name, unsigned char b0,
                               unsigned char b1, unsigned char b2, unsigned char b3) {
  jfieldID id = env->GetFieldID(cls, name, "Ljava/net/InetAddress;");
  if (id == nullptr) return false;
  // Four numbers of up to three digits and three dots make 15 characters; the terminator fills the
  // 16th.
  char text[16] = {};
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>(b0), static_cast<unsigned>(b1),
                static_cast<unsigned>(b2), static_cast<unsigned>(b3));

  jobject address = nullptr;
  jclass inet = env->FindClass("java/net/InetAddress");
  if (inet != nullptr) {
    LocalRef inetRef(env, inet);
    // getByName only parses a numeric address and makes no name service request, so this does not
    // block on the network.
    jmethodID getByName = env->GetStaticMethodID(inet, "getByName", "(Ljava/lang/String;)Ljava/net/InetAddress;");
    jstring textString = getByName != nullptr ? env->NewStringUTF(text) : nullptr;
    if (textString != nullptr) {
      LocalRef textRef(env, textString);
      address = env->CallStaticObjectMethod(inet, getByName, textString);
    }
  }
  // A failed lookup is ours to absorb: the field gets null instead.
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    address = nullptr;
  }
  // Reached after a failed conversion too, so no old address stays in the field. The exception had
  // to be cleared first, as SetObjectField must not run with one pending.
  env->SetObjectField(obj, id, address);
  if (address != nullptr) env->DeleteLocalRef(address);
  return true;
}

bool GetInetAddressFieldByName(JNIEnv *env, jclass cls, jobject obj, const char *name, unsigned char *b0,
                               unsigned char *b1, unsigned char *b2, unsigned char *b3) {
  // Any of the four targets may be null. They are zeroed before the first lookup, so every early
  // return leaves zeros and not old values.
  unsigned char *const out[4] = {b0, b1, b2, b3};
  for (unsigned char *p : out) {
    if (p != nullptr) *p = 0;
  }
  jfieldID id = env->GetFieldID(cls, name, "Ljava/net/InetAddress;");
  if (id == nullptr) return false;
  jobject address = env->GetObjectField(obj, id);
  if (address == nullptr) return true;
  LocalRef addressRef(env, address);
  jclass addressClass = env->GetObjectClass(address);
  LocalRef classRef(env, addressClass);
  jmethodID getAddress = env->GetMethodID(addressClass, "getAddress", "()[B");
  if (getAddress == nullptr) return false;
  auto bytes = static_cast<jbyteArray>(env->CallObjectMethod(address, getAddress));
  if (env->ExceptionCheck()) return false;
  if (bytes == nullptr) return true;
  LocalRef bytesRef(env, bytes);
  // An IPv6 address has 16 bytes and does not fit the four targets; it gives zeros and true, as a
  // null address does.
  if (env->GetArrayLength(bytes) != 4) return true;
  jbyte raw[4] = {};
  env->GetByteArrayRegion(bytes, 0, 4, raw);
  if (env->ExceptionCheck()) return false;
  for (int i = 0; i < 4; ++i) {
    // Java bytes are signed: the cast turns -64 back into 192.
    if (out[i] != nullptr) *out[i] = static_cast<unsigned char>(raw[i]);
  }
  return true;
}

namespace {

// Takes over both string references, including when it fails. The wrappers are built before the
// null test, so a key made before its value failed is covered as well.
bool PutStrings(JNIEnv *env, jobject properties, jstring key, jstring value) {
  LocalRef keyRef(env, key);
  LocalRef valueRef(env, value);
  if (key == nullptr || value == nullptr) return false;
  jclass cls = env->FindClass("java/util/Properties");
  if (cls == nullptr) return false;
  LocalRef classRef(env, cls);
  jmethodID put = env->GetMethodID(cls, "put", "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;");
  if (put == nullptr) return false;
  jobject previous = env->CallObjectMethod(properties, put, key, value);
  // put returns the value that the key had before, or null; a replaced value comes back as one
  // more local reference to drop.
  if (previous != nullptr) env->DeleteLocalRef(previous);
  return !env->ExceptionCheck();
}

}  // namespace

bool PutProperty(JNIEnv *env, jobject properties, const char *key, const char *value) {
  if (env == nullptr || properties == nullptr || key == nullptr || value == nullptr) return false;
  if (env->ExceptionCheck()) return false;
  jstring k = env->NewStringUTF(key);
  // If the key could not be made an exception is pending, so no second string is attempted;
  // PutStrings treats the null as failure.
  jstring v = k != nullptr ? env->NewStringUTF(value) : nullptr;
  return PutStrings(env, properties, k, v);
}

jobject NewProperties(JNIEnv *env) {
  jclass cls = env->FindClass("java/util/Properties");
  if (cls == nullptr) return nullptr;
  LocalRef classRef(env, cls);
  jmethodID init = env->GetMethodID(cls, "<init>", "()V");
  return init != nullptr ? env->NewObject(cls, init) : nullptr;
}

// The same as PutProperty for 16-bit text. Both texts must be terminated, since their lengths are
// counted here.
bool PutPropertyW(JNIEnv *env, jobject properties, const WCHAR *key, const WCHAR *value) {
  if (env == nullptr || properties == nullptr || key == nullptr || value == nullptr) return false;
  if (env->ExceptionCheck()) return false;
  jstring k = NewJavaString(env, key, TextLength(key));
  jstring v = k != nullptr ? NewJavaString(env, value, TextLength(value)) : nullptr;
  return PutStrings(env, properties, k, v);
}

// Asks the thread held in a static field of cls, which need not be the calling thread. False
// covers "not interrupted", "no thread stored" and a failed lookup alike; callers that must tell
// the last apart check for a pending exception, as WaitForQueueMessage does.
bool IsJavaThreadInterrupted(JNIEnv *env, jclass cls, const char *fieldName) {
  if (env->ExceptionCheck()) return false;
  jfieldID id = env->GetStaticFieldID(cls, fieldName, "Ljava/lang/Thread;");
  if (id == nullptr) return false;
  jobject thread = env->GetStaticObjectField(cls, id);
  if (thread == nullptr) return false;
  LocalRef threadRef(env, thread);
  jclass threadClass = env->FindClass("java/lang/Thread");
  if (threadClass == nullptr) return false;
  LocalRef classRef(env, threadClass);
  jmethodID isInterrupted = env->GetMethodID(threadClass, "isInterrupted", "()Z");
  if (isInterrupted == nullptr) return false;
  const jboolean answer = env->CallBooleanMethod(thread, isInterrupted);
  if (env->ExceptionCheck()) return false;
  return answer == JNI_TRUE;
}

QueueWait WaitForQueueMessage(JNIEnv *env, jclass cls, HANDLE readEnd, void *buffer, DWORD bufferSize,
                              DWORD *bytesRead, DWORD *flags, DWORD sliceMs, const char *threadField) {
  // Waits in slices because an interrupt in Java does not wake a native wait. It is looked at only
  // when a slice runs out, so with a sliceMs of 1000 it is noticed about a second later at most.
  for (;;) {
    const DWORD woken = WaitForSingleObject(readEnd, sliceMs);
    if (woken == WAIT_TIMEOUT) {
      if (IsJavaThreadInterrupted(env, cls, threadField)) return QueueWait::kInterrupted;
      // A lookup that raised leaves the Java caller an exception to see; the
      // wait cannot go on asking.
      if (env->ExceptionCheck()) return QueueWait::kFailed;
      continue;
    }
    if (woken != WAIT_OBJECT_0) return QueueWait::kFailed;
    DWORD read = 0;
    DWORD readFlags = 0;
    // The wait has reported a message, so the read uses a timeout of 0: if the message is gone by
    // now the call fails instead of blocking beyond the slice.
    if (!ReadMsgQueue(readEnd, buffer, bufferSize, &read, 0, &readFlags)) return QueueWait::kFailed;
    if (bytesRead != nullptr) *bytesRead = read;
    if (flags != nullptr) *flags = readFlags;
    return QueueWait::kMessage;
  }
}

// Can be called from any native; after the first success it is only a load. A failure stores
// nothing, so a later call tries again.
void KeepJavaVM(JNIEnv *env) {
  if (g_vm.load(std::memory_order_acquire) != nullptr || env == nullptr) return;
  JavaVM *vm = nullptr;
  if (env->GetJavaVM(&vm) != JNI_OK || vm == nullptr) return;
  JavaVM *expected = nullptr;
  // If two threads arrive together the first pointer stays and the other exchange does nothing.
  g_vm.compare_exchange_strong(expected, vm, std::memory_order_acq_rel);
}

JavaVM *KeptJavaVM() { return g_vm.load(std::memory_order_acquire); }

// Fills the caller's slot with a global reference, as a local one ends when the native returns. A
// class that is not found leaves the slot null and no exception pending, so a later call looks
// again.
void KeepGlobalClass(JNIEnv *env, const char *name, std::atomic<jclass> &slot) {
  if (slot.load(std::memory_order_acquire) != nullptr) return;
  jclass local = env->FindClass(name);
  if (local == nullptr) {
    env->ExceptionClear();
    return;
  }
  auto global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  if (global == nullptr) return;
  jclass expected = nullptr;
  // Another thread filled the slot in the meantime: its reference stays, and ours is deleted so
  // that it does not leak.
  if (!slot.compare_exchange_strong(expected, global, std::memory_order_acq_rel)) env->DeleteGlobalRef(global);
}

// Gives the current thread a JNIEnv for the object's lifetime. As a daemon the thread does not
// hold up the VM's shutdown.
AttachedThread::AttachedThread(JavaVM *vm, bool daemon) : vm_(vm) {
  if (vm_ == nullptr) return;
  void *env = nullptr;
  const jint state = vm_->GetEnv(&env, JNI_VERSION_1_6);
  // Already attached, by Java or further up the stack: the environment is borrowed and
  // attachedHere_ is not set.
  if (state == JNI_OK) {
    env_ = static_cast<JNIEnv *>(env);
    return;
  }
  // Any other answer, such as an unsupported JNI version, cannot be cured by attaching.
  if (state != JNI_EDETACHED) return;
  const jint attached =
      daemon ? vm_->AttachCurrentThreadAsDaemon(&env, nullptr) : vm_->AttachCurrentThread(&env, nullptr);
  if (attached != JNI_OK) return;
  env_ = static_cast<JNIEnv *>(env);
  attachedHere_ = true;
}

AttachedThread::~AttachedThread() {
  // Detaches only what this object attached; otherwise code further up the stack would lose its
  // JNIEnv. The object must therefore be destroyed on the thread that built it.
  if (attachedHere_) vm_->DetachCurrentThread();
}

}  // namespace vsl::java
