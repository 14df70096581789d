// Test-only natives: com.solvane.test.PeripheralHardware plays the emulated
// docking station, tether port, serial ports and network adapters.
#include <jni.h>

#include <optional>
#include <string>

#include "vslemu/docking.h"
#include "vslemu/ndisuio.h"
#include "vslemu/peripherals.h"
#include "vslemu/power.h"
#include "vslemu/serial.h"
#include "vslemu/terminal.h"
#include "vslhost/control.h"

namespace {

// The length is passed explicitly because GetStringChars doesn't promise a terminator. Null gives
// an empty string, as does a failure to get the characters.
std::u16string Text(JNIEnv *env, jstring s) {
  if (s == nullptr) return {};
  const jchar *chars = env->GetStringChars(s, nullptr);
  if (chars == nullptr) return {};
  std::u16string text(reinterpret_cast<const char16_t *>(chars), static_cast<std::size_t>(env->GetStringLength(s)));
  env->ReleaseStringChars(s, chars);
  return text;
}

// Must run before any Installed() lookup, which is why natives that have no use for the returned
// terminal still call it.
vslemu::Terminal *Booted() {
  static_cast<void>(VslHostTerminalFolder());  // boots the terminal
  return vslemu::CurrentTerminal();
}

// Keeps "no type given" (null) apart from an empty type, which Text alone would merge.
std::optional<std::u16string> Type(JNIEnv *env, jstring type) {
  if (type == nullptr) return std::nullopt;
  return Text(env, type);
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_solvane_test_PeripheralHardware_dock(JNIEnv *env, jclass, jboolean in, jstring type) {
  Booted();
  auto *d = vslemu::DockingHardware::Installed();
  // The type is converted only once the docking hardware is known to exist. False covers both
  // missing hardware and a refused change.
  return d != nullptr && d->Dock(in == JNI_TRUE, Type(env, type)) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_solvane_test_PeripheralHardware_tether(JNIEnv *env, jclass, jboolean on, jstring type) {
  Booted();
  auto *d = vslemu::DockingHardware::Installed();
  return d != nullptr && d->Tether(on == JNI_TRUE, Type(env, type)) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_solvane_test_PeripheralHardware_attachPort(JNIEnv *env, jclass, jstring name,
                                                                              jboolean attached) {
  vslemu::Terminal *t = Booted();
  if (t == nullptr) return JNI_FALSE;
  // Ports are looked up by name within one terminal, so this native needs the pointer from
  // Booted() and checks it for null.
  auto *p = vslemu::SerialPortHardware::Find(*t, Text(env, name));
  return p != nullptr && p->SetAttached(attached == JNI_TRUE) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_solvane_test_PeripheralHardware_bindAdapter(JNIEnv *env, jclass, jstring name,
                                                                               jboolean bound) {
  Booted();
  auto *n = vslemu::NdisuioHardware::Installed();
  // Java gets false both when the hardware is missing and when SetBound refuses the name or the
  // change.
  return n != nullptr && n->SetBound(Text(env, name), bound == JNI_TRUE) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_solvane_test_PeripheralHardware_setRadioPower(JNIEnv *, jclass, jboolean on) {
  Booted();
  // Without power hardware this does nothing, and the void return leaves Java unable to tell.
  if (auto *p = vslemu::PowerHardware::Installed()) p->SetDevicePower(1, on == JNI_TRUE);
}

JNIEXPORT jboolean JNICALL Java_com_solvane_test_PeripheralHardware_slotPower(JNIEnv *, jclass) {
  Booted();
  auto *p = vslemu::PeripheralsHardware::Installed();
  // Missing hardware reads the same as a slot without power.
  return p != nullptr && p->State().slotPower ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
