// Natives of com.solvane.system's PeripheralDevice and Bluetooth classes:
// peripheral power and the GSM setting, and serial-profile pairing.
#include <jni.h>

#include <optional>
#include <string>

#include "VslSdkCommon/peripherals.h"
#include "common/secret.h"
#include "java/jni_helpers.h"

namespace {

namespace jh = vsl::java;

// The pairing's status 0 is success in the Bluetooth facility.
constexpr SdkErrorCode kPaired = VSL_MAKE_ERROR(FACILITY_BLUETOOTH, 0);

// A Java text that may be null (the library refuses that itself); false with
// an exception pending when its characters cannot be had.
struct Text {
  std::u16string chars;
  bool null = true;
  const WCHAR *get() const { return null ? nullptr : chars.c_str(); }
  ~Text() { vsl::common::ClearSecret(chars.data(), chars.size() * sizeof(char16_t)); }
};

bool Read(JNIEnv *env, jstring s, Text &out) {
  if (s == nullptr) return true;
  out.null = false;
  return jh::JavaStringToText(env, s, out.chars);
}

void Pair(JNIEnv *env, jstring address, jstring name, jstring passkey, int scanner) {
  jh::GuardNative(env, [&] {
    Text a, n, p;  // the passkey's copy is cleared when it goes
    if (!Read(env, address, a) || !Read(env, name, n) || !Read(env, passkey, p)) return;
    const SdkErrorCode code = Peripheral_BluetoothNativePairSPP(a.get(), n.get(), p.get(), scanner);
    if (code != kPaired) jh::ThrowIfError(code, env);
  });
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_solvane_system_PeripheralDevice_boolSetting(JNIEnv *env, jclass, jint type, jint get,
                                                                               jint settingId, jboolean value) {
  return jh::GuardNative(env, JNI_FALSE, [&]() -> jboolean {
    int v = value == JNI_TRUE ? 1 : 0;
    if (jh::ThrowIfError(PeripheralBoolSetting(type, get, settingId, &v), env)) return JNI_FALSE;
    return v == 1 ? JNI_TRUE : JNI_FALSE;
  });
}

JNIEXPORT jint JNICALL Java_com_solvane_system_PeripheralDevice_setting(JNIEnv *env, jclass, jint type, jint get,
                                                                       jint settingId, jint value) {
  return jh::GuardNative(env, static_cast<jint>(0), [&]() -> jint {
    unsigned v = static_cast<unsigned>(value);
    if (jh::ThrowIfError(PeripheralSetting(type, get, settingId, &v), env)) return 0;
    return static_cast<jint>(v);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_system_Bluetooth_pairSerialProfileDevice(JNIEnv *env, jclass, jstring address,
                                                                                jstring name, jstring passkey) {
  Pair(env, address, name, passkey, 0);
}

JNIEXPORT void JNICALL Java_com_solvane_system_Bluetooth_pairSerialProfileScanner(JNIEnv *env, jclass, jstring address,
                                                                                 jstring name, jstring passkey) {
  Pair(env, address, name, passkey, 1);
}

JNIEXPORT void JNICALL Java_com_solvane_system_Bluetooth_unpairSerialProfileDevice(JNIEnv *env, jclass, jstring address) {
  jh::GuardNative(env, [&] {
    Text a;
    if (!Read(env, address, a)) return;
    const SdkErrorCode code = Peripheral_BluetoothNativeUnpairSPP(a.get());
    if (code != kPaired) jh::ThrowIfError(code, env);
  });
}

}  // extern "C"
