// Natives of the package com.solvane.system: the Peripherals class's docking
// and tether state and its peripherals event pump.
#include <jni.h>

#include <cstdio>
#include <string>
#include <vector>

#include "VslSdkCommon/docking.h"
#include "docking/peripherals_pump.h"
#include "java/jni_helpers.h"

namespace vsl::java::system {
namespace {

using docking::PeripheralsEvent;
using docking::PeripheralsPump;

constexpr char kEventSignature[] = "(Ljava/lang/String;ZLjava/lang/String;)V";

jobject Construct(JNIEnv *env, const char *className, const char *signature, jstring a, jboolean flag, jstring b,
                  bool withFlag) {
  jclass cls = env->FindClass(className);
  if (cls == nullptr) return nullptr;
  LocalRef clsRef(env, cls);
  jmethodID ctor = env->GetMethodID(cls, "<init>", signature);
  if (ctor == nullptr) return nullptr;
  return withFlag ? env->NewObject(cls, ctor, a, flag, b) : env->NewObject(cls, ctor, a, b);
}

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
  const bool named = e.kind == PeripheralsEvent::Kind::Docking || e.kind == PeripheralsEvent::Kind::Tether;
  jstring a = NewJavaString(env, named ? first : e.name);
  if (a == nullptr) return nullptr;
  LocalRef aRef(env, a);
  // Docking and tether events carry the device type second; the others their text.
  jstring b = NewJavaString(env, named ? e.name : e.text);
  if (b == nullptr) return nullptr;
  LocalRef bRef(env, b);
  if (e.kind == PeripheralsEvent::Kind::Adapter)
    return Construct(env, cls, "(Ljava/lang/String;Ljava/lang/String;)V", a, JNI_FALSE, b, false);
  return Construct(env, cls, kEventSignature, a, e.attached ? JNI_TRUE : JNI_FALSE, b, true);
}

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
    env->DeleteLocalRef(s);
  }
  return out;
}

jstring TypeString(JNIEnv *env, std::u16string text) {
  if (text.size() > 259) text.resize(259);
  return NewJavaString(env, text);
}

constexpr char kMutexTimeout[] = "The peripherals list could not be read: its lock was not released within 5 seconds.";

}  // namespace
}  // namespace vsl::java::system

namespace jsys = vsl::java::system;
namespace jh = vsl::java;
using vsl::docking::PeripheralsPump;
using vsl::docking::Pump;

extern "C" {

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

JNIEXPORT jobject JNICALL Java_com_solvane_system_Peripherals_waitForPeripheralsEvent(JNIEnv *env, jclass cls) {
  return jh::GuardNative(env, static_cast<jobject>(nullptr), [&]() -> jobject {
    vsl::docking::PeripheralsEvent event;
    DWORD index = 0;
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
        std::snprintf(text, sizeof text, "Event returned with an invalid index (%u)", static_cast<unsigned>(index));
        jh::ThrowNamed(env, jh::kArrayIndexOutOfBoundsException, text);
        return nullptr;
      }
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
    if (!names) {
      jh::ThrowNamed(env, jh::kRuntimeException, jsys::kMutexTimeout);
      return nullptr;
    }
    return jsys::Strings(env, *names);
  });
}

}  // extern "C"
