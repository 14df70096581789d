// Natives of the package com.solvane.serial: the SerialPorts class.
#include <jni.h>

#include <string>
#include <vector>

#include "VslSdkCommon/serial.h"
#include "java/jni_helpers.h"
#include "serial/serial_port_manager.h"

namespace jh = vsl::java;

namespace {

// The natives' port check: the name, or none with IllegalArgumentException pending.
bool PortName(JNIEnv *env, jstring port, std::u16string &out) {
  // Null gets its own message and never reaches the conversion.
  if (port == nullptr) {
    jh::ThrowNamed(env, jh::kIllegalArgumentException, "Invalid COM port specified.");
    return false;
  }
  // The validity check runs only on text that was converted. Both failures end in the same
  // exception, so callers need not tell them apart.
  if (!jh::JavaStringToText(env, port, out) || IsValidPort(out.c_str()) == FALSE) {
    // A failed conversion may have left its own exception, and JNI forbids most calls while one is
    // pending. With none pending, this does nothing.
    env->ExceptionClear();
    jh::ThrowNamed(env, jh::kIllegalArgumentException, "Invalid COM port string specified.");
    return false;
  }
  return true;
}

jobject MakeEvent(JNIEnv *env, const vsl::serial::JavaEvent &e) {
  jclass cls = env->FindClass(e.attached ? "com/solvane/serial/SerialPortAttachedEvent"
                                         : "com/solvane/serial/SerialPortDetachedEvent");
  // Each null return in this function follows a failed JNI step, whose exception is left for the
  // Java caller.
  if (cls == nullptr) return nullptr;
  jh::LocalRef clsRef(env, cls);
  jmethodID ctor = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V");
  if (ctor == nullptr) return nullptr;
  jstring name = jh::NewJavaString(env, e.port);
  if (name == nullptr) return nullptr;
  jh::LocalRef nameRef(env, name);
  return env->NewObject(cls, ctor, name);
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_solvane_serial_SerialPorts_initialize(JNIEnv *env, jclass) {
  jh::GuardNative(env, [&] { vsl::serial::Initialize(); });
}

JNIEXPORT jobjectArray JNICALL Java_com_solvane_serial_SerialPorts_enumeratePorts(JNIEnv *env, jclass) {
  return jh::GuardNative(env, static_cast<jobjectArray>(nullptr), [&]() -> jobjectArray {
    std::vector<std::u16string> ports;
    vsl::serial::InitializedManager().GetPresentPorts(ports);
    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr) return nullptr;
    jh::LocalRef classRef(env, stringClass);
    // The array is sized from the list just fetched, so no ports gives an array of length 0, not
    // null.
    jobjectArray out = env->NewObjectArray(static_cast<jsize>(ports.size()), stringClass, nullptr);
    if (out == nullptr) return nullptr;
    for (std::size_t i = 0; i < ports.size(); ++i) {
      jstring s = jh::NewJavaString(env, ports[i]);
      // A failure part way drops the whole array; a partly filled one is never returned.
      if (s == nullptr) return nullptr;
      env->SetObjectArrayElement(out, static_cast<jsize>(i), s);
      // The array keeps the string alive, so the local reference can go. Otherwise 40 ports would
      // hold 40 references until the native returns, while JNI promises room for only 16.
      env->DeleteLocalRef(s);
    }
    return out;
  });
}

JNIEXPORT jstring JNICALL Java_com_solvane_serial_SerialPorts_getPortDescription(JNIEnv *env, jclass, jstring port) {
  return jh::GuardNative(env, static_cast<jstring>(nullptr), [&]() -> jstring {
    // The manager is fetched before the name is checked, so this step runs even for a null or
    // malformed port.
    auto &manager = vsl::serial::InitializedManager();
    std::u16string name;
    if (!PortName(env, port, name)) return nullptr;
    return jh::NewJavaString(env, manager.GetDescription(name));
  });
}

JNIEXPORT jint JNICALL Java_com_solvane_serial_SerialPorts_getPortLocation(JNIEnv *env, jclass, jstring port) {
  return jh::GuardNative(env, static_cast<jint>(-1), [&]() -> jint {
    auto &manager = vsl::serial::InitializedManager();
    std::u16string name;
    // PortName has left an exception pending, so Java never sees this -1 as a location.
    if (!PortName(env, port, name)) return -1;
    return static_cast<jint>(manager.GetLocation(name));
  });
}

JNIEXPORT jobject JNICALL Java_com_solvane_serial_SerialPorts_waitForSerialPortEvent(JNIEnv *env, jclass) {
  return jh::GuardNative(env, static_cast<jobject>(nullptr), [&]() -> jobject {
    // Called for its effect alone, ahead of the request for an event; the returned manager is not
    // needed.
    vsl::serial::InitializedManager();
    vsl::serial::JavaEvent event;
    // No event gives null without an exception being raised here, so the Java side must accept
    // null as an ordinary answer.
    if (!vsl::serial::NextJavaEvent(event, 2000)) return nullptr;
    return MakeEvent(env, event);
  });
}

}  // extern "C"
