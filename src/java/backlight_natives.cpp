// Natives of com.solvane.backlight.BacklightControl over the flat backlight
// functions.
#include <jni.h>

#include <atomic>

#include "VslSdkCommon/display.h"
#include "java/jni_helpers.h"
#include "vslproto/backlight.h"

namespace {

using namespace vsl::java;
namespace bkl = vsl::proto::backlight;

constexpr char kNotSupported[] = "This operation is not supported on this device.";

// Asked once per process, as the class library expects.
bool Supported() {
  // The static is set by the first caller; C++ makes other threads wait until it is ready, and a
  // later change in the answer is not seen.
  static const bool supported = backlight_Supported();
  return supported;
}

// Copies one of the fixed tables of times into a new Java int array. The parameter is a reference
// to an array of exactly 8, so a table of another length does not compile and the loop and the
// region copy cannot run past it. Where the backlight is unsupported it throws instead of giving
// an empty array.
jintArray TimeList(JNIEnv *env, const DWORD (&times)[8]) {
  return GuardNative<jintArray>(env, nullptr, [&]() -> jintArray {
    if (!Supported()) {
      ThrowNamed(env, kRuntimeException, kNotSupported);
      return nullptr;
    }
    jint values[8];
    // Java has no unsigned int and the bits are kept, so 0xFFFFFFFF in a table would read as -1.
    for (int i = 0; i < 8; ++i) values[i] = static_cast<jint>(times[i]);
    jintArray array = env->NewIntArray(8);
    if (array == nullptr) return nullptr;
    env->SetIntArrayRegion(array, 0, 8, values);
    return array;
  });
}

jboolean HasSensor(JNIEnv *env, int light) {
  return GuardNative<jboolean>(env, JNI_FALSE, [&] {
    // Starts as FALSE so that a request that fails without writing it reads as no sensor.
    BOOL has = FALSE;
    // No sensor is an answer, not a failure: the request's result is not thrown.
    backlight_hasLightSensor(light, &has);
    return has != FALSE ? JNI_TRUE : JNI_FALSE;
  });
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_solvane_backlight_BacklightControl_isSupported(JNIEnv *env, jobject) {
  // Asks the backlight function on each call; the answer kept by Supported() serves TimeList only.
  return GuardNative<jboolean>(env, JNI_FALSE, [] { return backlight_Supported() ? JNI_TRUE : JNI_FALSE; });
}

JNIEXPORT jint JNICALL Java_com_solvane_backlight_BacklightControl_getSetting(JNIEnv *env, jobject, jint setting) {
  return GuardNative<jint>(env, 0, [&]() -> jint {
    LONG value = 0;
    // The first argument picks the direction: 1 reads into value, while the 0 in setSetting writes
    // from it. After an error the exception is pending and Java ignores the returned 0.
    if (ThrowIfError(backlight_Setting(1, setting, &value), env)) return 0;
    return static_cast<jint>(value);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_backlight_BacklightControl_setSetting(JNIEnv *env, jobject, jint setting,
                                                                              jint value) {
  GuardNative(env, [&] {
    // The call takes a pointer in both directions, so the new value goes in through a local.
    LONG v = static_cast<LONG>(value);
    ThrowIfError(backlight_Setting(0, setting, &v), env);
  });
}

JNIEXPORT jboolean JNICALL Java_com_solvane_backlight_BacklightControl_getBoolSetting(JNIEnv *env, jobject,
                                                                                     jint setting) {
  return GuardNative<jboolean>(env, JNI_FALSE, [&]() -> jboolean {
    DWORD value = 0;
    if (ThrowIfError(backlight_BoolSetting(1, setting, &value), env)) return JNI_FALSE;
    return value != 0 ? JNI_TRUE : JNI_FALSE;
  });
}

JNIEXPORT void JNICALL Java_com_solvane_backlight_BacklightControl_setBoolSetting(JNIEnv *env, jobject, jint setting,
                                                                                  jboolean value) {
  GuardNative(env, [&] {
    // Java's boolean is brought to exactly 1 or 0 before it is handed on as a DWORD.
    DWORD v = value != JNI_FALSE ? 1u : 0u;
    ThrowIfError(backlight_BoolSetting(0, setting, &v), env);
  });
}

JNIEXPORT jboolean JNICALL Java_com_solvane_backlight_BacklightControl_hasDisplayLightSensor(JNIEnv *env, jobject) {
  // The selector is 1 for the display's sensor and 0 for the keyboard's.
  return HasSensor(env, 1);
}

JNIEXPORT jboolean JNICALL Java_com_solvane_backlight_BacklightControl_hasKeyboardLightSensor(JNIEnv *env, jobject) {
  return HasSensor(env, 0);
}

JNIEXPORT jintArray JNICALL
Java_com_solvane_backlight_BacklightControl_getValidDisplayBacklightDimTimes(JNIEnv *env, jobject) {
  return TimeList(env, bkl::kValidDisplayDimTimes);
}

JNIEXPORT jintArray JNICALL
Java_com_solvane_backlight_BacklightControl_getValidDisplayBacklightOnTimes(JNIEnv *env, jobject) {
  return TimeList(env, bkl::kValidDisplayOnTimes);
}

JNIEXPORT jintArray JNICALL
Java_com_solvane_backlight_BacklightControl_getValidKeyboardBacklightOnTimes(JNIEnv *env, jobject) {
  return TimeList(env, bkl::kValidKeyboardOnTimes);
}

}  // extern "C"
