// Test-only natives: com.solvane.test.JniHelpers runs the library's JNI
// helpers (linked into this test library from the library's objects, as the
// library keeps them hidden) inside a real virtual machine.
#include <jni.h>

#include <cstdint>
#include <string>
#include <vector>

#include "java/jni_helpers.h"

namespace jh = vsl::java;

namespace {

// Returns a copy, so the characters can go back to the virtual machine before the caller uses
// them. s must not be null, so putProperty tests its arguments first. If the characters can't be
// had, the result is empty and the virtual machine's exception is left pending.
std::string Utf8(JNIEnv *env, jstring s) {
  const char *chars = env->GetStringUTFChars(s, nullptr);
  if (chars == nullptr) return {};
  std::string out(chars);
  env->ReleaseStringUTFChars(s, chars);
  return out;
}

// Null and "" both come back as an empty string. A caller that must tell them apart tests the
// jstring itself, as setFields and putProperty do.
std::u16string Text(JNIEnv *env, jstring s) {
  std::u16string out;
  if (s != nullptr) jh::JavaStringToText(env, s, out);
  return out;
}

// When the allocation fails, the result is null with an OutOfMemoryError pending. The copy is then
// skipped, because there is no array to fill.
jintArray Ints(JNIEnv *env, const std::vector<jint> &values) {
  jintArray array = env->NewIntArray(static_cast<jsize>(values.size()));
  if (array != nullptr) env->SetIntArrayRegion(array, 0, static_cast<jsize>(values.size()), values.data());
  return array;
}

// Both ends of a queue are opened with the same limits: four messages of up to 16 bytes, enough
// for the 4-byte values that writeQueue sends. MSGQUEUE_ALLOW_BROKEN lets a test open and use one
// end while the other does not exist.
MSGQUEUEOPTIONS QueueOptions(bool read) {
  MSGQUEUEOPTIONS options{};
  options.dwSize = sizeof(options);
  options.dwFlags = MSGQUEUE_ALLOW_BROKEN;
  options.dwMaxMessages = 4;
  options.cbMaxMessage = 16;
  options.bReadAccess = read ? TRUE : FALSE;
  return options;
}

}  // namespace

extern "C" {

// Java has no unsigned int, so a code with its top bit set arrives negative: 0xE7010057 is passed
// as -419364777. Java sees the returned boolean only when no exception is pending on return;
// otherwise the exception is raised and the value is dropped.
JNIEXPORT jboolean JNICALL Java_com_solvane_test_JniHelpers_throwIfError(JNIEnv *env, jclass, jint code) {
  return jh::ThrowIfError(static_cast<SdkErrorCode>(code), env) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_solvane_test_JniHelpers_throwErrorInline(JNIEnv *env, jclass, jint code) {
  return jh::ThrowErrorInline(static_cast<SdkErrorCode>(code), env) ? JNI_TRUE : JNI_FALSE;
}

// The length counts UTF-16 units, so a character outside the basic plane counts as two. -1 means
// the helper gave no characters, in which case there is nothing to release.
JNIEXPORT jint JNICALL Java_com_solvane_test_JniHelpers_stringLength(JNIEnv *env, jclass, jstring s) {
  const jchar *chars = jh::GetJavaStringChars(env, s);
  if (chars == nullptr) return -1;
  const jint length = env->GetStringLength(s);
  jh::ReleaseJavaStringChars(env, s, chars);
  return length;
}

JNIEXPORT jboolean JNICALL Java_com_solvane_test_JniHelpers_setFields(JNIEnv *env, jclass, jobject obj,
                                                                      jboolean flag, jint number, jstring text) {
  jclass cls = env->GetObjectClass(obj);
  const std::u16string wide = Text(env, text);
  // The chain stops at the first helper that fails, so later fields keep their values and no
  // further lookup runs after a failure. The null test is on text itself, because wide is empty
  // for both null and "".
  const bool ok = jh::SetBooleanFieldByName(env, cls, obj, "flag", flag == JNI_TRUE) &&
                  jh::SetIntFieldByName(env, cls, obj, "number", number) &&
                  jh::SetStringFieldByName(env, cls, obj, "text", text != nullptr ? wide.c_str() : nullptr);
  // DeleteLocalRef is one of the few JNI calls allowed while an exception is pending, so it needs
  // no check of how the helpers ended.
  env->DeleteLocalRef(cls);
  return ok ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_solvane_test_JniHelpers_getIntField(JNIEnv *env, jclass, jobject obj,
                                                                    jstring name) {
  jclass cls = env->GetObjectClass(obj);
  // The helper's own result is ignored, so -1 is what Java gets if the helper stores nothing. A
  // field that really holds -1 looks the same.
  jint value = -1;
  jh::GetIntFieldByName(env, cls, obj, Utf8(env, name).c_str(), &value);
  env->DeleteLocalRef(cls);
  return value;
}

// The helper's buffer as a Java string, read up to its terminator.
JNIEXPORT jstring JNICALL Java_com_solvane_test_JniHelpers_getStringField(JNIEnv *env, jclass, jobject obj,
                                                                          jstring name, jint size) {
  jclass cls = env->GetObjectClass(obj);
  // The '#' fill makes sure that a terminator found below was written by the helper. With size 4,
  // "abc" and its terminator stop the scan at 3 and give "abc", while four characters without one
  // reach 4 and give null. The extra element lies beyond the size the helper is told. size must
  // not be negative.
  std::vector<WCHAR> buffer(static_cast<std::size_t>(size) + 1, u'#');
  const bool ok = jh::GetStringFieldByName(env, cls, obj, Utf8(env, name).c_str(), buffer.data(), size);
  env->DeleteLocalRef(cls);
  if (!ok) return nullptr;
  std::size_t end = 0;
  while (end < static_cast<std::size_t>(size) && buffer[end] != u'\0') ++end;
  if (end == static_cast<std::size_t>(size)) return nullptr;  // not terminated within size
  return jh::NewJavaString(env, buffer.data(), end);
}

// { result, length, buffer bytes... } with the buffer pre-filled with 0x5A.
JNIEXPORT jintArray JNICALL Java_com_solvane_test_JniHelpers_getByteArrayField(JNIEnv *env, jclass, jobject obj,
                                                                               jstring name, jint capacity) {
  jclass cls = env->GetObjectClass(obj);
  std::vector<unsigned char> buffer(static_cast<std::size_t>(capacity), 0x5A);
  // Starts at a value no real length has, so Java can tell whether the helper stored one.
  int length = -1;
  const int result =
      jh::GetByteArrayFieldByName(env, cls, obj, Utf8(env, name).c_str(), buffer.data(), capacity, &length);
  env->DeleteLocalRef(cls);
  // No array may be created while an exception is pending; returning at once lets Java see the
  // exception itself.
  if (env->ExceptionCheck()) return nullptr;
  std::vector<jint> out{result, length};
  // Widening from unsigned char keeps bytes positive: 0xFF arrives as 255, and a byte the helper
  // left alone as 90. The array has capacity + 2 elements.
  for (unsigned char b : buffer) out.push_back(b);
  return Ints(env, out);
}

// length goes to the helper as given and is not derived from the array. A null array and an empty
// one both reach the helper as a null pointer, since copy is empty in either case.
JNIEXPORT jint JNICALL Java_com_solvane_test_JniHelpers_setByteArrayField(JNIEnv *env, jclass, jobject obj,
                                                                          jstring name, jbyteArray bytes,
                                                                          jint length) {
  jclass cls = env->GetObjectClass(obj);
  std::vector<unsigned char> copy;
  if (bytes != nullptr) {
    const jsize n = env->GetArrayLength(bytes);
    std::vector<jbyte> raw(static_cast<std::size_t>(n));
    env->GetByteArrayRegion(bytes, 0, n, raw.data());
    for (jbyte b : raw) copy.push_back(static_cast<unsigned char>(b));
  }
  const int result = jh::SetByteArrayFieldByName(env, cls, obj, Utf8(env, name).c_str(),
                                                 copy.empty() ? nullptr : copy.data(), length);
  env->DeleteLocalRef(cls);
  return result;
}

JNIEXPORT jboolean JNICALL Java_com_solvane_test_JniHelpers_setInetAddressField(JNIEnv *env, jclass, jobject obj,
                                                                                jint b0, jint b1, jint b2, jint b3) {
  jclass cls = env->GetObjectClass(obj);
  // Each cast keeps the low eight bits, so Java can pass 192 as a plain int rather than as the
  // negative byte -64.
  const bool ok = jh::SetInetAddressFieldByName(env, cls, obj, "address", static_cast<unsigned char>(b0),
                                                static_cast<unsigned char>(b1), static_cast<unsigned char>(b2),
                                                static_cast<unsigned char>(b3));
  env->DeleteLocalRef(cls);
  return ok ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jintArray JNICALL Java_com_solvane_test_JniHelpers_getInetAddressField(JNIEnv *env, jclass,
                                                                                 jobject obj) {
  jclass cls = env->GetObjectClass(obj);
  // The nines show up in Java if the helper reports success without storing an octet.
  unsigned char b[4] = {9, 9, 9, 9};
  const bool ok = jh::GetInetAddressFieldByName(env, cls, obj, "address", &b[0], &b[1], &b[2], &b[3]);
  env->DeleteLocalRef(cls);
  if (!ok) return nullptr;
  return Ints(env, {b[0], b[1], b[2], b[3]});
}

JNIEXPORT jboolean JNICALL Java_com_solvane_test_JniHelpers_putProperty(JNIEnv *env, jclass, jobject properties,
                                                                        jstring key, jstring value, jboolean wide) {
  // wide selects the UTF-16 helper, otherwise the char one runs. On both paths a null key or value
  // is handed on as a null pointer, not as an empty string.
  if (wide == JNI_TRUE) {
    const std::u16string k = Text(env, key);
    const std::u16string v = Text(env, value);
    return jh::PutPropertyW(env, properties, key != nullptr ? k.c_str() : nullptr,
                            value != nullptr ? v.c_str() : nullptr)
               ? JNI_TRUE
               : JNI_FALSE;
  }
  const std::string k = key != nullptr ? Utf8(env, key) : std::string();
  const std::string v = value != nullptr ? Utf8(env, value) : std::string();
  return jh::PutProperty(env, properties, key != nullptr ? k.c_str() : nullptr, value != nullptr ? v.c_str() : nullptr)
             ? JNI_TRUE
             : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_solvane_test_JniHelpers_isInterrupted(JNIEnv *env, jclass, jclass owner,
                                                                          jstring field) {
  return jh::IsJavaThreadInterrupted(env, owner, Utf8(env, field).c_str()) ? JNI_TRUE : JNI_FALSE;
}

// The handle travels through Java as a jint, so its value must fit in 32 bits. A queue that could
// not be created comes back as 0.
JNIEXPORT jint JNICALL Java_com_solvane_test_JniHelpers_openQueue(JNIEnv *env, jclass, jstring name, jboolean read) {
  const std::u16string text = Text(env, name);
  MSGQUEUEOPTIONS options = QueueOptions(read == JNI_TRUE);
  HANDLE queue = CreateMsgQueue(text.c_str(), &options);
  return static_cast<jint>(reinterpret_cast<std::uintptr_t>(queue));
}

JNIEXPORT void JNICALL Java_com_solvane_test_JniHelpers_closeQueue(JNIEnv *, jclass, jint queue) {
  // The step through uint32_t prevents sign extension: a handle 0x80000010 is negative as a jint
  // and would otherwise widen to 0xFFFFFFFF80000010.
  CloseMsgQueue(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(static_cast<uint32_t>(queue))));
}

// The timeout of 0 makes a write to a full queue fail at once instead of blocking the test; with
// the limit in QueueOptions, that is the fifth unread message.
JNIEXPORT jboolean JNICALL Java_com_solvane_test_JniHelpers_writeQueue(JNIEnv *, jclass, jint queue, jint value) {
  uint32_t message = static_cast<uint32_t>(value);
  return WriteMsgQueue(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(static_cast<uint32_t>(queue))), &message,
                       sizeof message, 0, 0)
             ? JNI_TRUE
             : JNI_FALSE;
}

// { outcome (0 message, 1 interrupted, 2 failed), bytes read, the value read }.
JNIEXPORT jintArray JNICALL Java_com_solvane_test_JniHelpers_waitForMessage(JNIEnv *env, jclass, jclass owner,
                                                                            jint queue, jint sliceMs) {
  // Zeroed so that the interrupted and failed outcomes also return defined numbers.
  uint32_t message = 0;
  DWORD bytes = 0;
  DWORD flags = 0;
  const jh::QueueWait outcome = jh::WaitForQueueMessage(
      env, owner, reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(static_cast<uint32_t>(queue))), &message,
      sizeof message, &bytes, &flags, static_cast<DWORD>(sliceMs));
  if (env->ExceptionCheck()) return nullptr;
  // Spelled out case by case so that the numbers Java relies on don't depend on the order of the
  // enum.
  const jint code = outcome == jh::QueueWait::kMessage ? 0 : outcome == jh::QueueWait::kInterrupted ? 1 : 2;
  return Ints(env, {code, static_cast<jint>(bytes), static_cast<jint>(message)});
}

}  // extern "C"
