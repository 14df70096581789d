// Natives of com.solvane.display: DisplayInformation over the display and
// touch functions, Orientation over the platform's display change and the
// display window's waiters.
#include <jni.h>

#include "VslSdkCommon/display.h"
#include "display/display_internal.h"
#include "display/orientation_internal.h"
#include "java/jni_helpers.h"

namespace {

using namespace vsl::java;

constexpr char kOrientationUnsupported[] = "This device does not support orientation changes.";
constexpr char kUnknownOrientation[] = "Unknown screen orientation reported.";
constexpr char kNoOrientation[] = "Could not determine the current screen orientation";
constexpr char kInvalidOrientation[] = "Invalid orientation change supported.";
constexpr char kChangeFailed[] = "The screen orientation could not be changed.";

// Tests the four named values and not a range, so nothing here depends on the constants being
// consecutive.
bool IsOrientation(DWORD o) { return o == DMDO_0 || o == DMDO_90 || o == DMDO_180 || o == DMDO_270; }

// Both parts are needed: a query that fails and one that succeeds with an empty mask each mean
// that no change is possible.
bool ChangeSupported() {
  DWORD mask = 0;
  return vsl::display::QuerySupportedOrientations(&mask) && mask != 0;
}

// Reads the orientation; throws and gives false when it cannot be had.
bool CurrentOrientation(JNIEnv *env, DWORD *orientation) {
  if (!vsl::display::QueryOrientation(orientation)) {
    ThrowNamed(env, kRuntimeException, kNoOrientation);
    return false;
  }
  // A value was read but is none of the four. The caller's variable keeps it, so callers must go
  // by the result and not by the variable.
  if (!IsOrientation(*orientation)) {
    ThrowNamed(env, kRuntimeException, kUnknownOrientation);
    return false;
  }
  return true;
}

// Whether the calling Java thread was interrupted; the methods are looked up
// once per wait.
class Interruption {
 public:
  // Each lookup runs only if the one before it succeeded, because JNI lookups must not be made
  // with an exception pending. isInterrupted_ is filled last, so a non-null value there stands for
  // the whole chain.
  explicit Interruption(JNIEnv *env) : env_(env) {
    threadClass_ = env->FindClass("java/lang/Thread");
    if (threadClass_ == nullptr) return;
    currentThread_ = env->GetStaticMethodID(threadClass_, "currentThread", "()Ljava/lang/Thread;");
    if (currentThread_ == nullptr) return;
    isInterrupted_ = env->GetMethodID(threadClass_, "isInterrupted", "()Z");
  }
  ~Interruption() {
    // The class is a local reference and env_ belongs to one thread, so the object must be used
    // and destroyed on the thread that built it, within the same native call.
    if (threadClass_ != nullptr) env_->DeleteLocalRef(threadClass_);
  }
  // A copy would delete the same local reference a second time.
  Interruption(const Interruption &) = delete;
  Interruption &operator=(const Interruption &) = delete;

  bool ready() const { return isInterrupted_ != nullptr && !env_->ExceptionCheck(); }

  // A lookup that raised ends the wait too: the Java caller has an exception to see.
  bool operator()() const {
    // True means "stop waiting", whether for an interrupt or for an exception.
    if (!ready()) return true;
    jobject thread = env_->CallStaticObjectMethod(threadClass_, currentThread_);
    if (thread == nullptr || env_->ExceptionCheck()) return true;
    // Thread.isInterrupted leaves the interrupt flag set, so the Java caller can still see it
    // after the wait has ended.
    const jboolean interrupted = env_->CallBooleanMethod(thread, isInterrupted_);
    // This runs once per poll in a wait of any length; without the delete, local references would
    // pile up until the native returns.
    env_->DeleteLocalRef(thread);
    return env_->ExceptionCheck() || interrupted == JNI_TRUE;
  }

 private:
  JNIEnv *env_;
  jclass threadClass_ = nullptr;
  jmethodID currentThread_ = nullptr;
  jmethodID isInterrupted_ = nullptr;
};

// True only for a touch screen that is both installed and enabled; it serves isTouchScreen and,
// through the alias below, getTouchScreenEnabled.
jboolean TouchScreen(JNIEnv *env) {
  return GuardNative<jboolean>(env, JNI_FALSE, [&] {
    bool enabled = false;
    bool installed = false;
    vsl::display::TouchscreenStatus(&enabled, &installed);
    return enabled && installed ? JNI_TRUE : JNI_FALSE;
  });
}

}  // namespace

extern "C" {

// --- DisplayInformation ------------------------------------------------------------

JNIEXPORT jboolean JNICALL Java_com_solvane_display_DisplayInformation_isColourDisplay(JNIEnv *env, jobject) {
  return GuardNative<jboolean>(env, JNI_FALSE, [] { return display_IsColourDisplay() ? JNI_TRUE : JNI_FALSE; });
}

JNIEXPORT jint JNICALL Java_com_solvane_display_DisplayInformation_getMaximumDisplayColours(JNIEnv *env, jobject) {
  return GuardNative<jint>(env, 0, [] { return static_cast<jint>(display_GetMaximumDisplayColours()); });
}

JNIEXPORT jboolean JNICALL Java_com_solvane_display_DisplayInformation_getTouchScreenInstalled(JNIEnv *env, jobject) {
  return GuardNative<jboolean>(env, JNI_FALSE, [&] {
    bool installed = false;
    // Only the installed flag is asked for. A screen that is fitted but switched off gives true
    // here and false from isTouchScreen.
    vsl::display::TouchscreenStatus(nullptr, &installed);
    return installed ? JNI_TRUE : JNI_FALSE;
  });
}

JNIEXPORT jboolean JNICALL Java_com_solvane_display_DisplayInformation_isTouchScreen(JNIEnv *env, jobject) {
  return TouchScreen(env);
}

// One implementation under both names, as the class library declares them.
JNIEXPORT jboolean JNICALL Java_com_solvane_display_DisplayInformation_getTouchScreenEnabled(JNIEnv *env, jobject)
    __attribute__((alias("Java_com_solvane_display_DisplayInformation_isTouchScreen")));

JNIEXPORT void JNICALL Java_com_solvane_display_DisplayInformation_setTouchScreenEnabled(JNIEnv *env, jobject,
                                                                                        jboolean enabled) {
  GuardNative(env, [&] { ThrowIfError(system_EnableTouchscreen(enabled != JNI_FALSE ? 1 : 0), env); });
}

JNIEXPORT jobject JNICALL Java_com_solvane_display_DisplayInformation_getDisplayProperties(JNIEnv *env, jobject) {
  return GuardNative<jobject>(env, nullptr, [&]() -> jobject {
    jobject properties = NewProperties(env);
    if (properties == nullptr) return nullptr;
    for (const auto &[name, value] : vsl::display::DisplayProperties()) {
      // One failed put drops the whole set: Java gets null, plus the exception if one is pending,
      // and not a partly filled object.
      if (!PutPropertyW(env, properties, name.c_str(), value.c_str()) || env->ExceptionCheck()) {
        env->DeleteLocalRef(properties);
        return nullptr;
      }
    }
    return properties;
  });
}

// --- Orientation ---------------------------------------------------------------------

JNIEXPORT jboolean JNICALL Java_com_solvane_display_Orientation_isOrientationChangeSupported(JNIEnv *env, jobject) {
  return GuardNative<jboolean>(env, JNI_FALSE, [] { return ChangeSupported() ? JNI_TRUE : JNI_FALSE; });
}

JNIEXPORT jint JNICALL Java_com_solvane_display_Orientation_get(JNIEnv *env, jobject) {
  return GuardNative<jint>(env, 0, [&]() -> jint {
    DWORD orientation = 0;
    // The 0 returned here is also the value of DMDO_0, so Java can tell failure from the normal
    // position only by the exception.
    if (!CurrentOrientation(env, &orientation)) return 0;
    return static_cast<jint>(orientation);
  });
}

JNIEXPORT jboolean JNICALL Java_com_solvane_display_Orientation_set(JNIEnv *env, jobject, jint orientation) {
  return GuardNative<jboolean>(env, JNI_FALSE, [&]() -> jboolean {
    // Support is asked first, so a device that cannot rotate throws even when the requested
    // orientation is the present one.
    if (!ChangeSupported()) {
      ThrowNamed(env, kRuntimeException, kOrientationUnsupported);
      return JNI_FALSE;
    }
    DWORD current = 0;
    if (!CurrentOrientation(env, &current)) return JNI_FALSE;
    // Nothing to do when the screen is already there. CurrentOrientation has checked current, so a
    // match is also a valid orientation. The sign is tested before the cast because -1 would
    // become 4294967295.
    if (orientation >= 0 && current == static_cast<DWORD>(orientation)) return JNI_TRUE;
    // Only now is the argument judged: a negative number, or one that is none of the four, is the
    // caller's error and gets IllegalArgumentException, while a refused change below is a
    // RuntimeException.
    if (orientation < 0 || !IsOrientation(static_cast<DWORD>(orientation))) {
      ThrowNamed(env, kIllegalArgumentException, kInvalidOrientation);
      return JNI_FALSE;
    }
    if (vsl::display::ChangeOrientation(static_cast<DWORD>(orientation)) != DISP_CHANGE_SUCCESSFUL) {
      ThrowNamed(env, kRuntimeException, kChangeFailed);
      return JNI_FALSE;
    }
    return JNI_TRUE;
  });
}

JNIEXPORT jboolean JNICALL Java_com_solvane_display_Orientation_initialize(JNIEnv *env, jobject) {
  return GuardNative<jboolean>(env, JNI_FALSE,
                               [] { return vsl::display::OrientationInitialize() ? JNI_TRUE : JNI_FALSE; });
}

JNIEXPORT jboolean JNICALL Java_com_solvane_display_Orientation_waitForOrientationChange(JNIEnv *env, jobject) {
  return GuardNative<jboolean>(env, JNI_FALSE, [&]() -> jboolean {
    Interruption interrupted(env);
    // The lookups failed and their exception is pending; returning at once lets Java see it.
    if (!interrupted.ready()) return JNI_FALSE;
    // The lambda refers to the local object, which outlives the call. kWaitSliceMs is passed along
    // so that the wait can ask about interruption between slices.
    const auto result =
        vsl::display::OrientationWaitForChange([&] { return interrupted(); }, kWaitSliceMs);
    // Only a change gives true; every other result reads as false with no exception added here.
    return result == vsl::display::OrientationWait::kChanged ? JNI_TRUE : JNI_FALSE;
  });
}

JNIEXPORT void JNICALL Java_com_solvane_display_Orientation_cleanup(JNIEnv *env, jobject) {
  GuardNative(env, [] { vsl::display::OrientationCleanup(); });
}

}  // extern "C"
