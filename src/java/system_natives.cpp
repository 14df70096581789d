// Natives of the package com.solvane.system: the Peripherals class's docking
// and tether state, its peripherals event pump, peripheral power and the
// network adapters of the pump's list over its "UIO1:" handle.
#include <jni.h>

#include <cstdio>
#include <string>
#include <vector>

#include "VslSdkCommon/docking.h"
#include "VslSdkCommon/peripherals.h"
#include "common/ndis_requests.h"
#include "docking/peripherals_pump.h"
#include "java/jni_helpers.h"
#include "peripherals/adapters.h"

namespace vsl::java::system {
namespace {

using docking::PeripheralsEvent;
using docking::PeripheralsPump;

// The constructor shape (String, boolean, String) shared by the docking, tether and interface
// events; adapter events have no flag and use a signature of their own.
constexpr char kEventSignature[] = "(Ljava/lang/String;ZLjava/lang/String;)V";

// Creates an event object, or returns null with the exception of the failed JNI step pending.
// `signature` and `withFlag` must agree: NewObject takes its arguments unchecked, so a constructor
// without the boolean called with one would read the flag as its second string.
jobject Construct(JNIEnv *env, const char *className, const char *signature, jstring a, jboolean flag, jstring b,
                  bool withFlag) {
  jclass cls = env->FindClass(className);
  if (cls == nullptr) return nullptr;
  LocalRef clsRef(env, cls);
  jmethodID ctor = env->GetMethodID(cls, "<init>", signature);
  if (ctor == nullptr) return nullptr;
  return withFlag ? env->NewObject(cls, ctor, a, flag, b) : env->NewObject(cls, ctor, a, b);
}

// Turns a pump event into its Java object. A docking event whose name is "X" becomes
// DockingStationEvent("Docking Station", attached, "X"), while an interface event passes its own
// name first and its text last. A new kind needs a case here and a decision on which strings it
// carries.
jobject MakeEvent(JNIEnv *env, const PeripheralsEvent &e) {
  std::u16string first;
  const char *cls = nullptr;
  switch (e.kind) {
    case PeripheralsEvent::Kind::Docking:
      first = u"Docking Station";
      cls = "com/solvane/system/DockingStationEvent";
      break;
    case PeripheralsEvent::Kind::Tether:
      first = u"Tether Port Device";
      cls = "com/solvane/system/TetherPortEvent";
      break;
    case PeripheralsEvent::Kind::Interface:
      cls = "com/solvane/system/InterfaceEvent";
      break;
    case PeripheralsEvent::Kind::Adapter:
      cls = "com/solvane/system/AdapterEvent";
      break;
  }
  // For these two kinds the first string is the fixed label chosen above, which moves e.name to
  // second place and leaves e.text unused.
  const bool named = e.kind == PeripheralsEvent::Kind::Docking || e.kind == PeripheralsEvent::Kind::Tether;
  jstring a = NewJavaString(env, named ? first : e.name);
  if (a == nullptr) return nullptr;
  LocalRef aRef(env, a);
  // Docking and tether events carry the device type second; the others their text.
  jstring b = NewJavaString(env, named ? e.name : e.text);
  if (b == nullptr) return nullptr;
  LocalRef bRef(env, b);
  // Adapter events have no attached state to report, so JNI_FALSE is only a filler that Construct
  // ignores when `withFlag` is false.
  if (e.kind == PeripheralsEvent::Kind::Adapter)
    return Construct(env, cls, "(Ljava/lang/String;Ljava/lang/String;)V", a, JNI_FALSE, b, false);
  return Construct(env, cls, kEventSignature, a, e.attached ? JNI_TRUE : JNI_FALSE, b, true);
}

// An empty list gives an array of length 0, never null; null means that a JNI call failed and its
// exception is pending.
jobjectArray Strings(JNIEnv *env, const std::vector<std::u16string> &names) {
  jclass stringClass = env->FindClass("java/lang/String");
  if (stringClass == nullptr) return nullptr;
  LocalRef classRef(env, stringClass);
  jobjectArray out = env->NewObjectArray(static_cast<jsize>(names.size()), stringClass, nullptr);
  if (out == nullptr) return nullptr;
  for (std::size_t i = 0; i < names.size(); ++i) {
    jstring s = NewJavaString(env, names[i]);
    if (s == nullptr) return nullptr;
    env->SetObjectArrayElement(out, static_cast<jsize>(i), s);
    // Each string's local reference is dropped once the array holds it. Without this a long list
    // would pile up references until the native returns, and JNI guarantees room for only a few.
    env->DeleteLocalRef(s);
  }
  return out;
}

jstring TypeString(JNIEnv *env, std::u16string text) {
  // Text of 259 units or less passes unchanged; of 300 units the first 259 are kept. `text` is
  // taken by value, so the cut touches only this copy.
  if (text.size() > 259) text.resize(259);
  return NewJavaString(env, text);
}

constexpr char kBadAdapterName[] = "The peripheral/adapter name supplied was invalid or null.";

// The name of an adapter native's argument; false with IllegalArgumentException pending.
bool AdapterName(JNIEnv *env, jstring name, std::u16string &text) {
  if (name != nullptr && JavaStringToText(env, name, text)) return true;
  // The conversion may have left an exception of its own, and most JNI calls are not allowed while
  // one is pending, so it is cleared before the new one is raised. For a null name there is
  // nothing to clear and the call does no harm.
  env->ExceptionClear();
  ThrowNamed(env, kIllegalArgumentException, kBadAdapterName);
  return false;
}

// A new java.util.Properties, filled by put(key, value) calls; null with an
// exception pending.
class JavaProperties {
 public:
  // A constructor cannot return failure, so a failed step leaves object_ null with the exception
  // pending. Put then returns false and Take returns null, which lets callers go on without a
  // check of their own.
  explicit JavaProperties(JNIEnv *env) : env_(env) {
    jclass cls = env->FindClass("java/util/Properties");
    if (cls == nullptr) return;
    LocalRef clsRef(env, cls);
    jmethodID ctor = env->GetMethodID(cls, "<init>", "()V");
    set_ = env->GetMethodID(cls, "setProperty", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;");
    if (ctor == nullptr || set_ == nullptr) return;
    object_ = env->NewObject(cls, ctor);
  }
  bool Put(const char *key, const std::u16string &value) {
    if (object_ == nullptr) return false;
    jstring k = env_->NewStringUTF(key);
    if (k == nullptr) return false;
    // Both strings are released at the end of each call, so that filling a large set of properties
    // does not use up the local references.
    LocalRef kRef(env_, k);
    jstring v = NewJavaString(env_, value);
    if (v == nullptr) return false;
    LocalRef vRef(env_, v);
    // setProperty returns the value that the key had before, or null for a new key. That is one
    // more local reference to release, and the call can also throw, hence the check below.
    jobject old = env_->CallObjectMethod(object_, set_, k, v);
    if (old != nullptr) env_->DeleteLocalRef(old);
    return !env_->ExceptionCheck();
  }
  // Hands out the local reference itself, which nothing in this class deletes; it stays valid
  // until the native returns it to Java.
  jobject Take() { return object_; }

 private:
  JNIEnv *env_;
  jmethodID set_ = nullptr;
  // Null until construction has succeeded in full, so it also serves as the sign that set_ can be
  // used.
  jobject object_ = nullptr;
};

// The peripheral type of a power native's name; 0 with IllegalArgumentException
// pending for a null or unreadable name (`nullMessage`) or an unknown type.
int PowerType(JNIEnv *env, jstring name, const char *nullMessage) {
  std::u16string text;
  if (name == nullptr || !JavaStringToText(env, name, text)) {
    env->ExceptionClear();
    ThrowNamed(env, kIllegalArgumentException, nullMessage);
    return PERIPHERAL_TYPE_UNKNOWN;
  }
  // Both failures, an unreadable name and an unknown type, give PERIPHERAL_TYPE_UNKNOWN with an
  // exception pending. Callers therefore test only for that value and return without throwing
  // again.
  const int type = Peripheral_GetType(text.c_str());
  if (type == PERIPHERAL_TYPE_UNKNOWN) ThrowNamed(env, kIllegalArgumentException, "Unknown port/socket/hardware specified.");
  return type;
}

constexpr char kMutexTimeout[] = "The peripherals list could not be read: its lock was not released within 5 seconds.";

// The adapter name of a native's argument and whether the adapter list holds
// it; none with an exception pending (a bad name, the list's lock not had).
std::optional<bool> ListedAdapter(JNIEnv *env, jstring name, std::u16string &text) {
  if (!AdapterName(env, name, text)) return std::nullopt;
  const auto names = docking::Pump().AdapterNames();
  if (!names) {
    ThrowNamed(env, kRuntimeException, kMutexTimeout);
    return std::nullopt;
  }
  for (const auto &n : *names)
    if (n == text) return true;
  return false;
}

}  // namespace
}  // namespace vsl::java::system

namespace jsys = vsl::java::system;
namespace jh = vsl::java;
using vsl::docking::PeripheralsPump;
using vsl::docking::Pump;

extern "C" {

// True is the only result without an exception: each failure listed throws a RuntimeException
// naming the step that failed, and the JNI_FALSE after the switch merely accompanies it.
JNIEXPORT jboolean JNICALL Java_com_solvane_system_Peripherals_initialize(JNIEnv *env, jclass) {
  return jh::GuardNative(env, JNI_FALSE, [&]() -> jboolean {
    switch (Pump().Initialize()) {
      case PeripheralsPump::Init::Ok: return JNI_TRUE;
      case PeripheralsPump::Init::KernelObject:
        jh::ThrowNamed(env, jh::kRuntimeException, "Initialization failure: Kernel object could not be allocated.");
        break;
      case PeripheralsPump::Init::DeviceNotifications:
        jh::ThrowNamed(env, jh::kRuntimeException,
                       "Initialization failure: Device interface notification registration failed.");
        break;
      case PeripheralsPump::Init::AdapterNotifications:
        jh::ThrowNamed(env, jh::kRuntimeException, "Initialization failure: Adapter event notification registration failed.");
        break;
    }
    return JNI_FALSE;
  });
}

JNIEXPORT void JNICALL Java_com_solvane_system_Peripherals_cleanup(JNIEnv *env, jclass) {
  jh::GuardNative(env, [&] { Pump().Cleanup(); });
}

// Blocks in the pump until an event comes or the wait ends in another way. Null does not always
// come with an exception: a closed or failed wait adds none here, so the Java side has to accept
// null as "no event".
JNIEXPORT jobject JNICALL Java_com_solvane_system_Peripherals_waitForPeripheralsEvent(JNIEnv *env, jclass cls) {
  return jh::GuardNative(env, static_cast<jobject>(nullptr), [&]() -> jobject {
    vsl::docking::PeripheralsEvent event;
    DWORD index = 0;
    // Handed to the pump so that the wait can be given up when the Java thread is interrupted.
    // Looking up that state can itself throw; a pending exception counts as interrupted too, since
    // waiting on would only delay it.
    const auto interrupted = [&] {
      const bool yes = jh::IsJavaThreadInterrupted(env, cls, jh::kWaitThreadField);
      return yes || env->ExceptionCheck();
    };
    switch (Pump().WaitForEvent(event, interrupted, &index)) {
      case PeripheralsPump::Wait::Event: return jsys::MakeEvent(env, event);
      case PeripheralsPump::Wait::InvalidHandle:
        jh::ThrowNamed(env, jh::kIllegalStateException,
                       "waitForPeripheralsEvent() could not run because of an invalid handle.");
        return nullptr;
      case PeripheralsPump::Wait::BadIndex: {
        char text[64];
        // The largest index, 4294967295, makes a text of 49 characters, which fits the buffer with
        // its terminator.
        std::snprintf(text, sizeof text, "Event returned with an invalid index (%u)", static_cast<unsigned>(index));
        jh::ThrowNamed(env, jh::kArrayIndexOutOfBoundsException, text);
        return nullptr;
      }
      // Nothing is thrown here for these three; an exception already raised by the interruption
      // check stays pending and reaches Java with the null.
      case PeripheralsPump::Wait::Interrupted:
      case PeripheralsPump::Wait::Closed:
      case PeripheralsPump::Wait::Failed: return nullptr;
    }
    return nullptr;
  });
}

JNIEXPORT jboolean JNICALL Java_com_solvane_system_Peripherals_isInDockingStation(JNIEnv *env, jclass) {
  return jh::GuardNative(env, JNI_FALSE, [&] { return inDockingStationCommon() ? JNI_TRUE : JNI_FALSE; });
}

JNIEXPORT jboolean JNICALL Java_com_solvane_system_Peripherals_isTetherPortConnected(JNIEnv *env, jclass) {
  return jh::GuardNative(env, JNI_FALSE, [&] { return tetherPortConnectedCommon() ? JNI_TRUE : JNI_FALSE; });
}

JNIEXPORT jstring JNICALL Java_com_solvane_system_Peripherals_getDockingStationType(JNIEnv *env, jclass) {
  return jh::GuardNative(env, static_cast<jstring>(nullptr),
                         [&] { return jsys::TypeString(env, dockingStationDeviceTypeCommon()); });
}

JNIEXPORT jstring JNICALL Java_com_solvane_system_Peripherals_getTetherPortDeviceType(JNIEnv *env, jclass) {
  return jh::GuardNative(env, static_cast<jstring>(nullptr),
                         [&] { return jsys::TypeString(env, tetherPortDeviceTypeCommon()); });
}

JNIEXPORT jboolean JNICALL Java_com_solvane_system_Peripherals_isDeviceInterfacePresent(JNIEnv *env, jclass, jstring name) {
  return jh::GuardNative(env, JNI_FALSE, [&]() -> jboolean {
    std::u16string text;
    if (name == nullptr || !jh::JavaStringToText(env, name, text)) {
      env->ExceptionClear();
      jh::ThrowNamed(env, jh::kIllegalArgumentException, "The device interface name supplied was invalid or null.");
      return JNI_FALSE;
    }
    const std::optional<bool> present = Pump().IsInterfacePresent(text);
    // No value is different from false: it means that the list could not be locked in time, so
    // nothing is known about the interface.
    if (!present) {
      jh::ThrowNamed(env, jh::kRuntimeException, jsys::kMutexTimeout);
      return JNI_FALSE;
    }
    return *present ? JNI_TRUE : JNI_FALSE;
  });
}

JNIEXPORT jobjectArray JNICALL Java_com_solvane_system_Peripherals_enumerateDeviceInterfaces(JNIEnv *env, jclass) {
  return jh::GuardNative(env, static_cast<jobjectArray>(nullptr), [&]() -> jobjectArray {
    const auto names = Pump().InterfaceNames();
    // Only a missing list is an error; a list without entries goes on to Strings and becomes an
    // empty array.
    if (!names) {
      jh::ThrowNamed(env, jh::kRuntimeException, jsys::kMutexTimeout);
      return nullptr;
    }
    return jsys::Strings(env, *names);
  });
}

// Gives 1 for on, 0 for off and -1 when the setting cannot be read, the last without an exception.
// The 0 for a bad name or unknown type comes with an IllegalArgumentException, so Java never sees
// it as "off".
JNIEXPORT jint JNICALL Java_com_solvane_system_Peripherals_getPowerState(JNIEnv *env, jclass, jstring name) {
  return jh::GuardNative(env, static_cast<jint>(0), [&]() -> jint {
    const int type = jsys::PowerType(env, name, "The slot/socket/device name supplied was null or invalid.");
    if (type == PERIPHERAL_TYPE_UNKNOWN) return 0;
    int on = 0;
    // The second argument chooses the direction: 1 reads the setting into `on`, and 0, in
    // setPowerState, writes it from there.
    if (PeripheralBoolSetting(type, 1, PERIPHERAL_SETTING_POWER, &on) != 0) return -1;
    return on == 1 ? 1 : 0;
  });
}

JNIEXPORT jboolean JNICALL Java_com_solvane_system_Peripherals_setPowerState(JNIEnv *env, jclass, jstring name, jint state) {
  return jh::GuardNative(env, JNI_FALSE, [&]() -> jboolean {
    // The state is checked before the name, so when both are bad the exception speaks of the
    // state.
    if (state != 0 && state != 1) {
      jh::ThrowNamed(env, jh::kIllegalArgumentException, "Invalid power state specified.");
      return JNI_FALSE;
    }
    const int type = jsys::PowerType(env, name, "The slot/socket/device name supplied is null or invalid.");
    if (type == PERIPHERAL_TYPE_UNKNOWN) return JNI_FALSE;
    // The setting call takes a pointer for reading and writing alike, so the new state goes in
    // through a local variable.
    int on = state;
    if (jh::ThrowIfError(PeripheralBoolSetting(type, 0, PERIPHERAL_SETTING_POWER, &on), env)) return JNI_FALSE;
    return JNI_TRUE;
  });
}

JNIEXPORT jobjectArray JNICALL Java_com_solvane_system_Peripherals_enumerateAdapters(JNIEnv *env, jclass) {
  return jh::GuardNative(env, static_cast<jobjectArray>(nullptr), [&]() -> jobjectArray {
    const auto names = Pump().AdapterNames();
    if (!names) {
      jh::ThrowNamed(env, jh::kRuntimeException, jsys::kMutexTimeout);
      return nullptr;
    }
    return jsys::Strings(env, *names);
  });
}

JNIEXPORT jboolean JNICALL Java_com_solvane_system_Peripherals_isAdapterPresent(JNIEnv *env, jclass, jstring name) {
  return jh::GuardNative(env, JNI_FALSE, [&]() -> jboolean {
    std::u16string text;
    const std::optional<bool> listed = jsys::ListedAdapter(env, name, text);
    // False covers both an adapter that is not listed and the case of no answer; in the second an
    // exception is pending and Java sees that instead.
    return listed && *listed ? JNI_TRUE : JNI_FALSE;
  });
}

// Asks the driver directly and does not consult the adapter list, so a name that is not listed
// gives no exception of its own here.
JNIEXPORT jboolean JNICALL Java_com_solvane_system_Peripherals_isWirelessAdapter(JNIEnv *env, jclass, jstring name) {
  return jh::GuardNative(env, JNI_FALSE, [&]() -> jboolean {
    std::u16string text;
    if (!jsys::AdapterName(env, name, text)) return JNI_FALSE;
    return vsl::common::IsWirelessAdapterOn(Pump().AdapterDriver(), text) ? JNI_TRUE : JNI_FALSE;
  });
}

JNIEXPORT jobject JNICALL Java_com_solvane_system_Peripherals_getAdapterProperties(JNIEnv *env, jclass, jstring name) {
  return jh::GuardNative(env, static_cast<jobject>(nullptr), [&]() -> jobject {
    std::u16string text;
    const std::optional<bool> listed = jsys::ListedAdapter(env, name, text);
    if (!listed) return nullptr;
    jsys::JavaProperties properties(env);
    // An adapter that is not listed gives an empty Properties object, neither null nor an
    // exception, unlike getAdapterStatistics. A listed one gets three entries: its name, type
    // "adapter" and adapterType "wireless" or "wired".
    if (*listed) {
      const bool wireless = vsl::common::IsWirelessAdapterOn(Pump().AdapterDriver(), text);
      if (!properties.Put("name", text) || !properties.Put("type", u"adapter") ||
          !properties.Put("adapterType", wireless ? u"wireless" : u"wired"))
        return nullptr;
    }
    return properties.Take();
  });
}

JNIEXPORT jobject JNICALL Java_com_solvane_system_Peripherals_getAdapterStatistics(JNIEnv *env, jclass, jstring name) {
  return jh::GuardNative(env, static_cast<jobject>(nullptr), [&]() -> jobject {
    std::u16string text;
    const std::optional<bool> listed = jsys::ListedAdapter(env, name, text);
    if (!listed) return nullptr;
    // An empty result would look like an adapter without statistics, so an unlisted name is
    // reported as an exception instead.
    if (!*listed) {
      jh::ThrowNamed(env, jh::kIllegalArgumentException,
                     "The peripheral/adapter supplied was not found or does not return statistics.");
      return nullptr;
    }
    // The queries run outside the list's lock.
    jsys::JavaProperties properties(env);
    for (const auto &p : vsl::peripherals::AdapterStatistics(Pump().AdapterDriver(), text))
      if (!properties.Put(p.key, p.value)) return nullptr;
    return properties.Take();
  });
}

}  // extern "C"
