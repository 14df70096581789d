// The natives of com.solvane.system.Security: the security level, its
// dialogs and the registration of native windows for its change messages
// (0xCCCC). Each first checks, without waiting, that the service is ready.
#include <jni.h>

#include <string>

#include "VslSdkCommon/security.h"
#include "common/secret.h"
#include "java/jni_helpers.h"
#include "security/security_internal.h"

namespace vsl::java::security {

namespace {

namespace jh = vsl::java;

constexpr char kNotAvailable[] = "The Security API is not available on this device.";
constexpr char kGetFailed[] = "Failed to retrieve the current security level.";
constexpr char kSetFailed[] = "Failed to change the security level. The password supplied was incorrect.";
constexpr char kConfigFailed[] = "Failed to open the Security Configuration dialog.";
constexpr char kChangeFailed[] = "Failed to open the Security Change Configuration dialog.";
constexpr char kRegisterFailed[] = "Failed to register the window event handle.";
constexpr char kDeregisterFailed[] = "Failed to deregister the window event handle.";
constexpr char kNativeWindowClass[] = "com/solvane/util/nativeWindows/NativeWindowImpl";
constexpr char kWindowHandleField[] = "myNativeWindowHandle";
// The longest password the natives pass on; a longer one is refused as the
// service would refuse it.
constexpr jsize kMaxPasswordChars = 4096;

// A false return leaves a RuntimeException pending, so callers must return at once, before making
// any further JNI call.
bool Available(JNIEnv *env) {
  if (vsl::security::ApiIsReady(false) == SOLSECURITY_OK) return true;
  jh::ThrowNamed(env, jh::kRuntimeException, kNotAvailable);
  return false;
}

// The window handle of a NativeWindowImpl, false with nothing pending for
// anything that is not one.
bool WindowHandle(JNIEnv *env, jobject window, HWND *handle) {
  // Null has to be turned away here, because JNI's IsInstanceOf answers JNI_TRUE for a null
  // reference and the field read below would then run on no object.
  if (window == nullptr) return false;
  jclass cls = env->FindClass(kNativeWindowClass);
  // Unlike a null or foreign object, a failed lookup returns false with the virtual machine's own
  // exception pending; WindowRequest tells the two cases apart.
  if (cls == nullptr) return false;
  jh::LocalRef classRef(env, cls);
  // The type is checked before the field is read, since a field ID is only valid on instances of
  // the class it was looked up in.
  if (env->IsInstanceOf(window, cls) != JNI_TRUE) return false;
  // The Java int goes through DWORD so that it is widened without its sign: 0x80000000, negative
  // as a jint, becomes 0x0000000080000000 in a 64-bit handle, not 0xFFFFFFFF80000000. The caller's
  // handle is written only on success.
  jint value = 0;
  if (!jh::GetIntFieldByName(env, cls, window, kWindowHandleField, &value)) return false;
  *handle = reinterpret_cast<HWND>(static_cast<UINT_PTR>(static_cast<DWORD>(value)));
  return true;
}

// Registering and deregistering share these steps and differ only in the function passed as
// request and in the failure text.
void WindowRequest(JNIEnv *env, jobject window, DWORD (*request)(HWND, UINT), const char *failed) {
  if (!Available(env)) return;
  HWND handle = nullptr;
  if (!WindowHandle(env, window, &handle)) {
    // An exception already raised by the class or field lookup is kept, as it names the real
    // cause; only a null or foreign object gets the failed text.
    if (env->ExceptionCheck() == JNI_FALSE) jh::ThrowNamed(env, jh::kRuntimeException, failed);
    return;
  }
  // Both requests pass the same message number, so a deregistration names the same window and
  // message pair as the registration did.
  if (request(handle, SOLSECURITY_JAVA_WINDOW_MESSAGE) != SOLSECURITY_OK) jh::ThrowNamed(env, jh::kRuntimeException, failed);
}

void Dialog(JNIEnv *env, DWORD (*show)(), const char *failed) {
  if (!Available(env)) return;
  if (show() != SOLSECURITY_OK) jh::ThrowNamed(env, jh::kRuntimeException, failed);
}

}  // namespace

}  // namespace vsl::java::security

namespace jsec = vsl::java::security;
namespace jh = vsl::java;

extern "C" {

JNIEXPORT jint JNICALL Java_com_solvane_system_Security_getSecurityLevelNative(JNIEnv *env, jclass) {
  return jh::GuardNative(env, jint{0}, [&]() -> jint {
    // The 0 is only a filler: with an exception pending, the Java caller gets the exception and no
    // return value.
    if (!jsec::Available(env)) return 0;
    DWORD level = 0;
    if (SolSecurity_GetLevel(&level) != SOLSECURITY_OK) {
      jh::ThrowNamed(env, jh::kRuntimeException, jsec::kGetFailed);
      return 0;
    }
    return static_cast<jint>(level);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_system_Security_setSecurityLevelNative(JNIEnv *env, jclass, jint level,
                                                                              jstring password) {
  jh::GuardNative(env, [&] {
    // Readiness comes first, so a null password on a device without the service gives
    // RuntimeException, not IllegalArgumentException.
    if (!jsec::Available(env)) return;
    if (password == nullptr) {
      jh::ThrowNamed(env, jh::kIllegalArgumentException, "Java string supplied was null.");
      return;
    }
    // Copied into memory of our own, which is cleared afterwards; the
    // virtual machine's own copy is its business.
    const jsize length = env->GetStringLength(password);
    // The length counts UTF-16 units, so a character outside the basic plane counts twice. 4096
    // units pass and 4097 are refused, before any buffer is allocated.
    if (length > jsec::kMaxPasswordChars) {
      jh::ThrowNamed(env, jh::kIllegalArgumentException, jsec::kSetFailed);
      return;
    }
    // GetStringRegion writes no terminator, so one zero unit is added: a password of 8 units gets
    // a buffer of 9. As that unit is part of size(), the clearing below covers all 18 bytes.
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    env->GetStringRegion(password, 0, length, reinterpret_cast<jchar *>(text.data()));
    // Starting from failure means that a copy that throws never counts as a change of level; the
    // service is then not called at all.
    DWORD result = SOLSECURITY_FAILED;
    if (env->ExceptionCheck() == JNI_FALSE) result = SolSecurity_SetLevel(static_cast<DWORD>(level), text.c_str());
    // This runs whether or not the copy or the change succeeded, and comes before the throw below,
    // so no path after the copy skips it.
    vsl::common::ClearSecret(text.data(), text.size() * sizeof(char16_t));
    if (env->ExceptionCheck() == JNI_FALSE && result != SOLSECURITY_OK)
      jh::ThrowNamed(env, jh::kIllegalArgumentException, jsec::kSetFailed);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_system_Security_showConfigDialogNative(JNIEnv *env, jclass) {
  jh::GuardNative(env, [&] { jsec::Dialog(env, &SolSecurity_ShowConfigDialog, jsec::kConfigFailed); });
}

JNIEXPORT void JNICALL Java_com_solvane_system_Security_showChangeDialogNative(JNIEnv *env, jclass) {
  jh::GuardNative(env, [&] { jsec::Dialog(env, &SolSecurity_ShowChangeDialog, jsec::kChangeFailed); });
}

JNIEXPORT void JNICALL Java_com_solvane_system_Security_registerNativeWindowForEvents(JNIEnv *env, jclass,
                                                                                     jobject window) {
  jh::GuardNative(env, [&] {
    jsec::WindowRequest(env, window, &SolSecurity_RegisterNotificationHandlerMessage, jsec::kRegisterFailed);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_system_Security_deregisterNativeWindowForEvents(JNIEnv *env, jclass,
                                                                                       jobject window) {
  // The handle is read from the window object again; nothing is remembered here from the
  // registration.
  jh::GuardNative(env, [&] {
    jsec::WindowRequest(env, window, &SolSecurity_DeRegisterNotificationHandlerMessage, jsec::kDeregisterFailed);
  });
}

}  // extern "C"
