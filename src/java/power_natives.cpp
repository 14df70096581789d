// Natives of the package com.solvane.power: PowerManagement (timeouts,
// sources, power actions, keys, keyguard, suspend threshold, power events)
// and BatteryInformation (the battery status, its properties, battery
// events), over the power manager and the two notification queue pairs.
#include <jni.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "VslSdkCommon/power.h"
#include "java/jni_helpers.h"
#include "power/power_internal.h"

namespace vsl::java::power {
namespace {

using VantorSolvane::PowerManagementManager;
using vsl::power::Broadcast;
using vsl::power::NotificationPair;

// Text of the IllegalStateException that WaitForEvent throws for an invalid handle.
// PowerManagement and BatteryInformation share it, since both wait through that one function.
constexpr char kInvalidHandle[] = "waitForPeripheralsEvent() could not run because of an invalid handle.";
// Thrown by ReadStatus when the status call itself fails. A single field that is unknown has its
// own text, passed to Getter.
constexpr char kNotRead[] = "Battery information could not be read from this device.";

// The pointer is dereferenced without a test, so GetInstance() must yield an object. The callers
// below fetch it afresh inside their guarded body and do not keep the reference.
PowerManagementManager &Manager() { return *PowerManagementManager::GetInstance(); }

// The manager's methods throw standard exceptions; Java gets the matching class.
template <typename Result, typename Body>
Result Managed(JNIEnv *env, Result failed, Body &&body) {
  // The inner try sits inside GuardNative, so the two standard exception kinds are turned into
  // Java exceptions here first. Whatever else the body throws, such as std::bad_alloc, passes both
  // handlers and reaches GuardNative.
  return GuardNative(env, failed, [&]() -> Result {
    try {
      return body();
    } catch (const std::invalid_argument &e) {
      // std::invalid_argument is a logic_error and not a runtime_error, so the two handlers do not
      // overlap and their order does not matter. The manager's own text becomes the Java message.
      ThrowNamed(env, kIllegalArgumentException, e.what());
    } catch (const std::runtime_error &e) {
      ThrowNamed(env, kRuntimeException, e.what());
    }
    // Reached only after a catch. The value is a placeholder for the JNI return, as Java sees the
    // pending exception and not the result.
    return failed;
  });
}

// A source name as the manager takes it; false with the exception pending.
// The whole name is used: a name cut short could name another source.
bool SourceName(JNIEnv *env, jstring s, std::u16string &out) { return JavaStringToText(env, s, out); }

// Method is a pointer to a member function of the manager, so one template serves the suspend,
// system idle and user idle getters. The name is converted inside Managed, so a C++ exception from
// the conversion is caught too.
template <typename Method>
jint GetTimeout(JNIEnv *env, jstring source, Method method) {
  return Managed(env, jint{0}, [&]() -> jint {
    std::u16string name;
    // The exception is already pending here, so the manager is not called and the 0 is never seen
    // by Java.
    if (!SourceName(env, source, name)) return 0;
    return (Manager().*method)(name);
  });
}

template <typename Method>
void SetTimeout(JNIEnv *env, jstring source, jint value, Method method) {
  // Managed needs a result type, so this void operation returns a dummy int that is thrown away.
  Managed(env, 0, [&] {
    std::u16string name;
    // The value goes to the manager as Java gave it. A value the manager refuses with
    // std::invalid_argument comes back to Java as IllegalArgumentException through Managed.
    if (SourceName(env, source, name)) (Manager().*method)(name, value);
    return 0;
  });
}

// Returns a new Java array filled from the manager's list, or null with an exception pending. An
// empty list gives an array of length 0, not null.
template <typename Method>
jintArray GetValid(JNIEnv *env, jstring source, Method method) {
  return Managed(env, static_cast<jintArray>(nullptr), [&]() -> jintArray {
    std::u16string name;
    if (!SourceName(env, source, name)) return nullptr;
    const std::vector<int> values = (Manager().*method)(name);
    jintArray out = env->NewIntArray(static_cast<jsize>(values.size()));
    // A failed allocation leaves an OutOfMemoryError pending, so no further JNI call is made.
    if (out == nullptr) return nullptr;
    // jint need not be the same C++ type as int (on Windows it is long), so the values are copied
    // one by one instead of passing a cast pointer to SetIntArrayRegion.
    std::vector<jint> copy(values.begin(), values.end());
    env->SetIntArrayRegion(out, 0, static_cast<jsize>(copy.size()), copy.data());
    return out;
  });
}

// Finds a class and calls the constructor with the given signature. NewObject takes variable
// arguments and cannot check them, so arity and signature must agree: a mismatch is undefined
// behaviour, not an exception. The caller gets a local reference, or null with the JNI exception
// pending.
jobject Construct(JNIEnv *env, const char *className, const char *signature, jstring a, jstring b, jstring c,
                  jboolean flag, int arity) {
  jclass cls = env->FindClass(className);
  if (cls == nullptr) return nullptr;
  LocalRef clsRef(env, cls);
  jmethodID ctor = env->GetMethodID(cls, "<init>", signature);
  if (ctor == nullptr) return nullptr;
  // Arity picks an argument list and is not always a count: 1 to 3 pass that many strings, while
  // any other value passes a, b and the flag. The status change event uses 4 for its (Object,
  // String, boolean) constructor.
  switch (arity) {
    case 1: return env->NewObject(cls, ctor, a);
    case 2: return env->NewObject(cls, ctor, a, b);
    case 3: return env->NewObject(cls, ctor, a, b, c);
    default: return env->NewObject(cls, ctor, a, b, flag);
  }
}

// Builds the Java event for one filtered power event. The source string fills the constructor's
// Object parameter. A null result means that a JNI call failed, and WaitForEvent then returns it
// instead of waiting on.
jobject PowerEventObject(JNIEnv *env, const vsl::power::PowerEvent &e) {
  jstring source = env->NewStringUTF("Power Management");
  if (source == nullptr) return nullptr;
  LocalRef sourceRef(env, source);
  // Transition and Resume return from inside the switch. StatusChange breaks out to the code
  // below, which would also handle a kind without a case here.
  switch (e.kind) {
    case vsl::power::PowerEventKind::Transition: {
      jstring what = env->NewStringUTF("Power State Transition");
      if (what == nullptr) return nullptr;
      LocalRef whatRef(env, what);
      // Only the transition event carries text from the message itself, the state name. The
      // strings around it are fixed.
      jstring state = NewJavaString(env, e.state);
      if (state == nullptr) return nullptr;
      LocalRef stateRef(env, state);
      return Construct(env, "com/solvane/power/TransitionPowerManagementEvent",
                       "(Ljava/lang/Object;Ljava/lang/String;Ljava/lang/String;)V", source, what, state, JNI_FALSE, 3);
    }
    case vsl::power::PowerEventKind::Resume: {
      jstring what = env->NewStringUTF("Resume From Suspend");
      if (what == nullptr) return nullptr;
      LocalRef whatRef(env, what);
      return Construct(env, "com/solvane/power/ResumePowerManagementEvent", "(Ljava/lang/Object;Ljava/lang/String;)V",
                       source, what, nullptr, JNI_FALSE, 2);
    }
    case vsl::power::PowerEventKind::StatusChange: break;
  }
  jstring what = env->NewStringUTF("AC Line Status Change");
  if (what == nullptr) return nullptr;
  LocalRef whatRef(env, what);
  // The line state is asked for now and not taken from the event. If power is unplugged and
  // plugged in again before this runs, the object says true.
  const jboolean ac = vsl::power::ExternalPowerPresent() ? JNI_TRUE : JNI_FALSE;
  return Construct(env, "com/solvane/power/StatusChangePowerManagementEvent", "(Ljava/lang/Object;Ljava/lang/String;Z)V",
                   source, what, nullptr, ac, 4);
}

// Builds the event in two stages: the constructor takes only the name, then the figures from
// FieldsOf are written straight into the object's int fields. Java receives the object only when
// all of them are set.
jobject BatteryEventObject(JNIEnv *env, const POWER_BROADCAST_POWER_INFO &info) {
  jstring name = env->NewStringUTF("Battery");
  if (name == nullptr) return nullptr;
  LocalRef nameRef(env, name);
  jobject event = Construct(env, "com/solvane/power/BatteryInformationEvent", "(Ljava/lang/String;)V", name, nullptr,
                            nullptr, JNI_FALSE, 1);
  if (event == nullptr) return nullptr;
  jclass cls = env->GetObjectClass(event);
  LocalRef clsRef(env, cls);
  // FieldsOf converts the platform record to the Java side's values once, so the table below only
  // pairs names with numbers.
  const vsl::power::BatteryEventFields f = vsl::power::FieldsOf(info);
  // Each name must match an int field of the Java class exactly. Renaming a field in Java without
  // changing this table makes SetIntFieldByName fail at run time, not at compile time.
  const struct {
    const char *name;
    int value;
  } fields[] = {{"acLineStatus", f.acLineStatus},
                {"batteryStatus", f.batteryStatus},
                {"batteryPercentCapacity", f.batteryPercentCapacity},
                {"batteryLifeTime", f.batteryLifeTime},
                {"batteryFullLifeTime", f.batteryFullLifeTime},
                {"backupBatteryLifeTime", f.backupBatteryLifeTime},
                {"backupBatteryFullLifeTime", f.backupBatteryFullLifeTime},
                {"backupBatteryStatus", f.backupBatteryStatus},
                {"backupBatteryPercentCapacity", f.backupBatteryPercentCapacity}};
  for (const auto &field : fields) {
    if (!SetIntFieldByName(env, cls, event, field.name, field.value)) {
      // A half-filled event is not handed out. Its reference is dropped at once, and the null
      // result ends the wait.
      env->DeleteLocalRef(event);
      return nullptr;
    }
  }
  return event;
}

// Waits on one pair until `make` turns a message into an object (null drops it).
template <typename Make>
jobject WaitForEvent(JNIEnv *env, jclass cls, NotificationPair &pair, Make &&make) {
  // Asked by the pair while it waits. The second test also stops the wait when an exception is
  // pending, because most JNI calls are forbidden in that state and the next message could not be
  // turned into an object.
  const auto interrupted = [&] { return IsJavaThreadInterrupted(env, cls, kWaitThreadField) || env->ExceptionCheck(); };
  for (;;) {
    // Declared inside the loop so that each message starts from a fresh Broadcast. An optional
    // part left by a dropped message could otherwise be taken for part of the next one.
    Broadcast b;
    // Message only leaves the switch and goes on to `make`; the other outcomes end the wait with
    // null. Just the invalid handle raises an exception here, so for Java an interrupt, a closed
    // pair and a failed wait all look like a plain null.
    switch (pair.Next(b, interrupted)) {
      case NotificationPair::Wait::Message: break;
      case NotificationPair::Wait::InvalidHandle:
        ThrowNamed(env, kIllegalStateException, kInvalidHandle);
        return nullptr;
      case NotificationPair::Wait::Interrupted:
      case NotificationPair::Wait::Closed:
      case NotificationPair::Wait::Failed: return nullptr;
    }
    bool dropped = false;
    jobject event = make(b, &dropped);
    // A null event with dropped still false means that building it failed, so it is returned and
    // the pending exception reaches Java. Only a message marked as dropped leads to another wait.
    if (!dropped) return event;
  }
}

// The status record for a getter; false after throwing the read failure.
bool ReadStatus(JNIEnv *env, SYSTEM_POWER_STATUS_EX2 &s) {
  // The caller may pass an uninitialised record, so it is cleared before the call. After a failure
  // it is cleared again, so no partly written fields stay behind.
  s = SYSTEM_POWER_STATUS_EX2{};
  if (power_GetSystemPowerStatusEx2(&s) == VSL_SUCCESS) return true;
  s = SYSTEM_POWER_STATUS_EX2{};
  ThrowNamed(env, kRuntimeException, kNotRead);
  return false;
}

// A getter of one field: 0 after throwing `unknownText` when `unknown` holds.
template <typename Result, typename Value, typename Unknown>
Result Getter(JNIEnv *env, Value value, Unknown unknown, const char *unknownText) {
  // The order matters: read, test for unknown, then convert. The marker for an unknown value is
  // compared in the field's own type, before the cast to the Java type could change it.
  return GuardNative(env, Result{0}, [&]() -> Result {
    SYSTEM_POWER_STATUS_EX2 s;
    if (!ReadStatus(env, s)) return 0;
    // A null text switches the test off, and the predicate is then not called at all.
    // getCurrentConsumption uses this.
    if (unknownText != nullptr && unknown(s)) {
      ThrowNamed(env, kRuntimeException, unknownText);
      return 0;
    }
    return static_cast<Result>(value(s));
  });
}

// Used by the main battery's lifetime getter only.
constexpr char kLifetime[] =
    "The battery's lifetime cannot be determined. Note that the battery full lifetime cannot be determined while an "
    "external power source is present.";
// Shared by the full lifetime getters of the main and the backup battery, so a change of wording
// shows in both.
constexpr char kFullLifetime[] =
    "The battery's full lifetime cannot be determined. Note that the battery full lifetime cannot be determined while an "
    "external power source is present.";
constexpr char kBackupLifetime[] =
    "The battery's lifetime cannot be determined. Note that the battery lifetime cannot be determined while an external "
    "power source is present.";

}  // namespace
}  // namespace vsl::java::power

namespace jh = vsl::java;
namespace jp = vsl::java::power;
using VantorSolvane::BatteryInformation;

extern "C" {

// --- PowerManagement: timeouts and sources ---------------------------------------

JNIEXPORT jint JNICALL Java_com_solvane_power_PowerManagement_getSuspendTimeout(JNIEnv *env, jclass, jstring s) {
  // The member pointer is all that sets this apart from the other timeout getters. Name conversion
  // and exception mapping are in GetTimeout.
  return jp::GetTimeout(env, s, &VantorSolvane::PowerManagementManager::GetSuspendTimeout);
}
JNIEXPORT jint JNICALL Java_com_solvane_power_PowerManagement_getSystemIdleTimeout(JNIEnv *env, jclass, jstring s) {
  return jp::GetTimeout(env, s, &VantorSolvane::PowerManagementManager::GetSystemIdleTimeout);
}
JNIEXPORT jint JNICALL Java_com_solvane_power_PowerManagement_getUserIdleTimeout(JNIEnv *env, jclass, jstring s) {
  return jp::GetTimeout(env, s, &VantorSolvane::PowerManagementManager::GetUserIdleTimeout);
}
// Returns nothing to Java, so a refused source or value is visible only as the exception raised
// through Managed.
JNIEXPORT void JNICALL Java_com_solvane_power_PowerManagement_setSuspendTimeout(JNIEnv *env, jclass, jstring s, jint v) {
  jp::SetTimeout(env, s, v, &VantorSolvane::PowerManagementManager::SetSuspendTimeout);
}
JNIEXPORT void JNICALL Java_com_solvane_power_PowerManagement_setSystemIdleTimeout(JNIEnv *env, jclass, jstring s,
                                                                                   jint v) {
  jp::SetTimeout(env, s, v, &VantorSolvane::PowerManagementManager::SetSystemIdleTimeout);
}
JNIEXPORT void JNICALL Java_com_solvane_power_PowerManagement_setUserIdleTimeout(JNIEnv *env, jclass, jstring s, jint v) {
  jp::SetTimeout(env, s, v, &VantorSolvane::PowerManagementManager::SetUserIdleTimeout);
}
// The valid timeouts depend on the source name, so the list is asked for on each call and not
// cached here.
JNIEXPORT jintArray JNICALL Java_com_solvane_power_PowerManagement_getValidSuspendTimeouts(JNIEnv *env, jclass,
                                                                                            jstring s) {
  return jp::GetValid(env, s, &VantorSolvane::PowerManagementManager::GetValidSuspendTimeouts);
}
JNIEXPORT jintArray JNICALL Java_com_solvane_power_PowerManagement_getValidSystemIdleTimeouts(JNIEnv *env, jclass,
                                                                                               jstring s) {
  return jp::GetValid(env, s, &VantorSolvane::PowerManagementManager::GetValidSystemIdleTimeouts);
}
JNIEXPORT jintArray JNICALL Java_com_solvane_power_PowerManagement_getValidUserIdleTimeouts(JNIEnv *env, jclass,
                                                                                             jstring s) {
  return jp::GetValid(env, s, &VantorSolvane::PowerManagementManager::GetValidUserIdleTimeouts);
}

JNIEXPORT jobjectArray JNICALL Java_com_solvane_power_PowerManagement_enumeratePowerSources(JNIEnv *env, jclass) {
  // Uses GuardNative directly, without the mapping in Managed, so a standard exception from the
  // manager is handled by GuardNative alone.
  return jh::GuardNative(env, static_cast<jobjectArray>(nullptr), [&]() -> jobjectArray {
    return jh::NewJavaStringArray(env, jp::Manager().EnumeratePowerSources());
  });
}

// --- PowerManagement: actions, keys, keyguard, threshold ----------------------------

JNIEXPORT jboolean JNICALL Java_com_solvane_power_PowerManagement_suspend(JNIEnv *env, jclass) {
  // Failure to suspend comes back as false, and this function adds no Java exception for it.
  // warmBoot and coldBoot work the same way.
  return jh::GuardNative(env, JNI_FALSE, [&] { return jp::Manager().Suspend() ? JNI_TRUE : JNI_FALSE; });
}
JNIEXPORT jboolean JNICALL Java_com_solvane_power_PowerManagement_warmBoot(JNIEnv *env, jclass) {
  return jh::GuardNative(env, JNI_FALSE, [&] { return jp::Manager().WarmBoot() ? JNI_TRUE : JNI_FALSE; });
}
JNIEXPORT jboolean JNICALL Java_com_solvane_power_PowerManagement_coldBoot(JNIEnv *env, jclass) {
  return jh::GuardNative(env, JNI_FALSE, [&] { return jp::Manager().ColdBoot() ? JNI_TRUE : JNI_FALSE; });
}

JNIEXPORT jboolean JNICALL Java_com_solvane_power_PowerManagement_getWakeupKey(JNIEnv *env, jclass, jint key) {
  return jh::GuardNative(env, JNI_FALSE, [&] { return power_GetWakeupKey(key) ? JNI_TRUE : JNI_FALSE; });
}
JNIEXPORT void JNICALL Java_com_solvane_power_PowerManagement_setWakeupKey(JNIEnv *env, jclass, jint key,
                                                                           jboolean enable) {
  // Comparing with JNI_FALSE makes each nonzero jboolean count as true. A value of 2 enables the
  // key just as 1 does.
  jh::GuardNative(env, [&] { power_SetWakeupKey(key, enable != JNI_FALSE); });
}

JNIEXPORT jboolean JNICALL Java_com_solvane_power_PowerManagement_getResetKeyEnable(JNIEnv *env, jclass, jint index) {
  return jh::GuardNative(env, JNI_FALSE, [&]() -> jboolean {
    bool enabled = false;
    // One platform function both reads and writes: TRUE as first argument asks for the state,
    // which arrives through the pointer. The setter passes FALSE and uses the same pointer as
    // input.
    const SdkErrorCode rc = power_ResetKeyEnable(TRUE, static_cast<PMDRV_ResetKeyIndex>(index), &enabled);
    if (jh::ThrowErrorInline(rc, env)) return JNI_FALSE;
    return enabled ? JNI_TRUE : JNI_FALSE;
  });
}
JNIEXPORT void JNICALL Java_com_solvane_power_PowerManagement_setResetKeyEnable(JNIEnv *env, jclass, jint index,
                                                                                jboolean enable) {
  jh::GuardNative(env, [&] {
    // The function takes a pointer to bool in both directions, so the Java flag is first turned
    // into a local variable whose address can be passed.
    bool enabled = enable != JNI_FALSE;
    jh::ThrowErrorInline(power_ResetKeyEnable(FALSE, static_cast<PMDRV_ResetKeyIndex>(index), &enabled), env);
  });
}

JNIEXPORT jint JNICALL Java_com_solvane_power_PowerManagement_getPowerOnKeyguard(JNIEnv *env, jclass) {
  return jh::GuardNative(env, jint{0}, [&]() -> jint {
    int value = 0;
    // On an error the exception is pending and the 0 is only a placeholder. Without an exception,
    // 0 is a value that was really read.
    if (jh::ThrowIfError(power_GetPowerOnKeyguard(&value), env)) return 0;
    return value;
  });
}
JNIEXPORT void JNICALL Java_com_solvane_power_PowerManagement_setPowerOnKeyguard(JNIEnv *env, jclass, jint value) {
  jh::GuardNative(env, [&] { jh::ThrowIfError(power_SetPowerOnKeyguard(value), env); });
}

JNIEXPORT jint JNICALL Java_com_solvane_power_PowerManagement_getBatterySuspendThreshold(JNIEnv *env, jclass) {
  // Goes through Managed, unlike the keyguard calls, because the threshold comes from the manager,
  // which reports failure by throwing, and not from an SDK call with an error code.
  return jp::Managed(env, jint{0}, [&] { return static_cast<jint>(jp::Manager().GetBatterySuspendThreshold()); });
}
JNIEXPORT void JNICALL Java_com_solvane_power_PowerManagement_setBatterySuspendThreshold(JNIEnv *env, jclass,
                                                                                         jint percent) {
  jp::Managed(env, 0, [&] {
    // The cast wraps negative input: -1 becomes 4294967295 with a 32-bit unsigned. No range is
    // checked here, so the manager sees that large number.
    jp::Manager().SetBatterySuspendThreshold(static_cast<unsigned>(percent));
    return 0;
  });
}

// --- PowerManagement: external power and events ----------------------------------------

JNIEXPORT jboolean JNICALL Java_com_solvane_power_PowerManagement_isExternalPowerPresent(JNIEnv *env, jclass) {
  return jh::GuardNative(env, JNI_FALSE, [&] { return vsl::power::ExternalPowerPresent() ? JNI_TRUE : JNI_FALSE; });
}

JNIEXPORT jboolean JNICALL Java_com_solvane_power_PowerManagement_initialize(JNIEnv *env, jclass) {
  // Acts on the same PowerPair() that cleanup and waitForPowerManagementEvent use, so its state is
  // shared by all Java threads that call these natives.
  return jh::GuardNative(env, JNI_FALSE, [&] { return vsl::power::PowerPair().Initialize() ? JNI_TRUE : JNI_FALSE; });
}

JNIEXPORT void JNICALL Java_com_solvane_power_PowerManagement_cleanup(JNIEnv *env, jclass) {
  jh::GuardNative(env, [&] { vsl::power::PowerPair().Cleanup(); });
}

JNIEXPORT jobject JNICALL Java_com_solvane_power_PowerManagement_waitForPowerManagementEvent(JNIEnv *env, jclass cls) {
  return jh::GuardNative(env, static_cast<jobject>(nullptr), [&]() -> jobject {
    // Kept as a reference because the pair is needed twice: WaitForEvent waits on it, and the
    // callback asks it to filter each message.
    vsl::power::NotificationPair &pair = vsl::power::PowerPair();
    return jp::WaitForEvent(env, cls, pair, [&](const vsl::power::Broadcast &b, bool *dropped) -> jobject {
      // An empty result marks a message that is no event for Java, and WaitForEvent then waits for
      // the next one.
      const std::optional<vsl::power::PowerEvent> e = pair.Filter(b);
      *dropped = !e.has_value();
      // When an event exists but its object cannot be built, this is null with dropped false,
      // which ends the wait instead of hiding the failure.
      return e ? jp::PowerEventObject(env, *e) : nullptr;
    });
  });
}

// --- BatteryInformation -------------------------------------------------------------------

JNIEXPORT jboolean JNICALL Java_com_solvane_power_BatteryInformation_isSupported(JNIEnv *env, jclass) {
  // Calls the platform directly and not through ReadStatus, which would throw. Here a failed read
  // is the answer false and not an error.
  return jh::GuardNative(env, JNI_FALSE, [&] {
    SYSTEM_POWER_STATUS_EX2 s{};
    return power_GetSystemPowerStatusEx2(&s) == VSL_SUCCESS ? JNI_TRUE : JNI_FALSE;
  });
}

JNIEXPORT jbyte JNICALL Java_com_solvane_power_BatteryInformation_getMainBatteryPercentageCapacity(JNIEnv *env, jclass) {
  // The unknown marker must be caught before the cast to the signed jbyte. A percentage from 0 to
  // 100 fits that type unchanged.
  return jp::Getter<jbyte>(
      env, [](const SYSTEM_POWER_STATUS_EX2 &s) { return s.BatteryLifePercent; },
      [](const SYSTEM_POWER_STATUS_EX2 &s) { return s.BatteryLifePercent == BATTERY_PERCENTAGE_UNKNOWN; },
      "The main battery percent capacity cannot be determined.");
}
JNIEXPORT jint JNICALL Java_com_solvane_power_BatteryInformation_getMainBatteryStatus(JNIEnv *env, jclass) {
  // The raw flag is compared with the unknown marker, and only a known flag is translated by
  // StatusCode. An unknown status is therefore an exception and not one more code.
  return jp::Getter<jint>(
      env, [](const SYSTEM_POWER_STATUS_EX2 &s) { return BatteryInformation::StatusCode(s.BatteryFlag); },
      [](const SYSTEM_POWER_STATUS_EX2 &s) { return s.BatteryFlag == BATTERY_FLAG_UNKNOWN; },
      "The main battery status cannot be determined.");
}
JNIEXPORT jint JNICALL Java_com_solvane_power_BatteryInformation_getCurrentConsumption(JNIEnv *env, jclass) {
  // No value of the current is treated as unknown, so the reading is passed on as it is. The
  // predicate is there only to satisfy the template.
  return jp::Getter<jint>(
      env, [](const SYSTEM_POWER_STATUS_EX2 &s) { return s.BatteryCurrent; },
      [](const SYSTEM_POWER_STATUS_EX2 &) { return false; }, nullptr);
}
JNIEXPORT jint JNICALL Java_com_solvane_power_BatteryInformation_getMainBatteryLifetime(JNIEnv *env, jclass) {
  // The marker has all bits set on Windows, so without the test Java would receive a lifetime of
  // -1.
  return jp::Getter<jint>(
      env, [](const SYSTEM_POWER_STATUS_EX2 &s) { return s.BatteryLifeTime; },
      [](const SYSTEM_POWER_STATUS_EX2 &s) { return s.BatteryLifeTime == BATTERY_LIFE_UNKNOWN; }, jp::kLifetime);
}
JNIEXPORT jint JNICALL Java_com_solvane_power_BatteryInformation_getMainBatteryFullLifetime(JNIEnv *env, jclass) {
  return jp::Getter<jint>(
      env, [](const SYSTEM_POWER_STATUS_EX2 &s) { return s.BatteryFullLifeTime; },
      [](const SYSTEM_POWER_STATUS_EX2 &s) { return s.BatteryFullLifeTime == BATTERY_LIFE_UNKNOWN; },
      jp::kFullLifetime);
}
JNIEXPORT jint JNICALL Java_com_solvane_power_BatteryInformation_getBackupBatteryStatus(JNIEnv *env, jclass) {
  return jp::Getter<jint>(
      env, [](const SYSTEM_POWER_STATUS_EX2 &s) { return BatteryInformation::StatusCode(s.BackupBatteryFlag); },
      [](const SYSTEM_POWER_STATUS_EX2 &s) { return s.BackupBatteryFlag == BATTERY_FLAG_UNKNOWN; },
      "The backup battery status cannot be determined.");
}
JNIEXPORT jbyte JNICALL Java_com_solvane_power_BatteryInformation_getBackupBatteryPercentageCapacity(JNIEnv *env,
                                                                                                   jclass) {
  // Same rule as for the main battery: the marker raises an exception, and only a real percentage
  // is narrowed to jbyte.
  return jp::Getter<jbyte>(
      env, [](const SYSTEM_POWER_STATUS_EX2 &s) { return s.BackupBatteryLifePercent; },
      [](const SYSTEM_POWER_STATUS_EX2 &s) { return s.BackupBatteryLifePercent == BATTERY_PERCENTAGE_UNKNOWN; },
      "The backup battery's percent capacity cannot be determined.");
}
JNIEXPORT jint JNICALL Java_com_solvane_power_BatteryInformation_getBackupBatteryLifetime(JNIEnv *env, jclass) {
  return jp::Getter<jint>(
      env, [](const SYSTEM_POWER_STATUS_EX2 &s) { return s.BackupBatteryLifeTime; },
      [](const SYSTEM_POWER_STATUS_EX2 &s) { return s.BackupBatteryLifeTime == BATTERY_LIFE_UNKNOWN; },
      jp::kBackupLifetime);
}
JNIEXPORT jint JNICALL Java_com_solvane_power_BatteryInformation_getBackupBatteryFullLifetime(JNIEnv *env, jclass) {
  return jp::Getter<jint>(
      env, [](const SYSTEM_POWER_STATUS_EX2 &s) { return s.BackupBatteryFullLifeTime; },
      [](const SYSTEM_POWER_STATUS_EX2 &s) { return s.BackupBatteryFullLifeTime == BATTERY_LIFE_UNKNOWN; },
      jp::kFullLifetime);
}

JNIEXPORT jobject JNICALL Java_com_solvane_power_BatteryInformation_getBatteryInformation(JNIEnv *env, jclass) {
  // Reads the status once and builds all properties from that one record, so the entries belong to
  // the same moment. Separate getter calls each read the status anew.
  return jh::GuardNative(env, static_cast<jobject>(nullptr), [&]() -> jobject {
    SYSTEM_POWER_STATUS_EX2 s;
    // With the failure pending no further JNI call may be made: the list is not built.
    if (!jp::ReadStatus(env, s)) return nullptr;
    jclass cls = env->FindClass("java/util/Properties");
    if (cls == nullptr) return nullptr;
    jh::LocalRef clsRef(env, cls);
    jmethodID ctor = env->GetMethodID(cls, "<init>", "()V");
    if (ctor == nullptr) return nullptr;
    jobject properties = env->NewObject(cls, ctor);
    if (properties == nullptr) return nullptr;
    for (const VantorSolvane::BatteryProperty &p : BatteryInformation::Properties(s)) {
      jh::PutProperty(env, properties, p.key.c_str(), p.value.c_str());
      // Stops at the first failed put, as the next one would call JNI with an exception pending.
      // Java sees the exception and never the partly filled list.
      if (env->ExceptionCheck()) return properties;
    }
    return properties;
  });
}

JNIEXPORT jboolean JNICALL Java_com_solvane_power_BatteryInformation_initialize(JNIEnv *env, jclass) {
  // Works on BatteryPair(), which is separate from the pair of PowerManagement, so each class
  // needs its own initialize and cleanup.
  return jh::GuardNative(env, JNI_FALSE, [&] { return vsl::power::BatteryPair().Initialize() ? JNI_TRUE : JNI_FALSE; });
}

JNIEXPORT void JNICALL Java_com_solvane_power_BatteryInformation_cleanup(JNIEnv *env, jclass) {
  jh::GuardNative(env, [&] { vsl::power::BatteryPair().Cleanup(); });
}

JNIEXPORT jobject JNICALL Java_com_solvane_power_BatteryInformation_waitForBatteryInformationEvent(JNIEnv *env,
                                                                                                  jclass cls) {
  return jh::GuardNative(env, static_cast<jobject>(nullptr), [&]() -> jobject {
    return jp::WaitForEvent(env, cls, vsl::power::BatteryPair(), [&](const vsl::power::Broadcast &b, bool *dropped) {
      // Only a whole power-information payload makes an event.
      *dropped = !b.info.has_value();
      // A message without the payload is dropped and the wait goes on. With it, a null from
      // BatteryEventObject is a failure and is returned to Java with its exception.
      return b.info ? jp::BatteryEventObject(env, *b.info) : nullptr;
    });
  });
}

}  // extern "C"
