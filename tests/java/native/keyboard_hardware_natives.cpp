// Test-only natives: com.solvane.test.KeyboardHardware plays the emulated
// keyboard for the JUnit suite, through the emulator's control API.
#include <jni.h>

#include <chrono>
#include <string>

#include "vslemu/keyboard.h"
#include "vslhost/control.h"

namespace {

// The boot has to come before Installed() is asked. Null means the terminal has no emulated
// keyboard, and callers test for it.
vslemu::KeyboardHardware *Keyboard() {
  static_cast<void>(VslHostTerminalFolder());  // boots the terminal on first use
  return vslemu::KeyboardHardware::Installed();
}

// Writes *scan only when it returns true. The name is released before the result is examined, so
// the found and not-found paths both give it back.
bool KeyByName(JNIEnv *env, jstring name, uint16_t *scan) {
  auto *kb = Keyboard();
  if (kb == nullptr || name == nullptr) return false;
  const char *chars = env->GetStringUTFChars(name, nullptr);
  if (chars == nullptr) return false;
  const auto found = kb->FindKey(chars);
  env->ReleaseStringUTFChars(name, chars);
  if (!found) return false;
  *scan = *found;
  return true;
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_solvane_test_KeyboardHardware_present(JNIEnv *, jclass) {
  return Keyboard() != nullptr ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_solvane_test_KeyboardHardware_tap(JNIEnv *env, jclass, jstring name) {
  uint16_t scan = 0;
  if (!KeyByName(env, name, &scan)) return JNI_FALSE;
  // KeyByName succeeded, so Keyboard() is not null here. A refused press skips the release.
  return Keyboard()->Press(scan) && Keyboard()->Release(scan) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_solvane_test_KeyboardHardware_scanCode(JNIEnv *env, jclass, jstring name) {
  uint16_t scan = 0;
  // Scan codes are unsigned 16-bit values, 0 to 65535, so -1 can't be mistaken for one.
  return KeyByName(env, name, &scan) ? scan : -1;
}

JNIEXPORT jint JNICALL Java_com_solvane_test_KeyboardHardware_resolvedData(JNIEnv *, jclass, jint scan, jint table,
                                                                          jlong reloadsAtLeast) {
  auto *kb = Keyboard();
  if (kb == nullptr) return -1;
  // Lets a test wait for a table change to take effect before resolving. The result of the wait is
  // ignored: after five seconds the key is resolved against whatever is loaded then.
  kb->WaitForReloads(static_cast<uint64_t>(reloadsAtLeast), std::chrono::seconds(5));
  const auto action = kb->Resolve(static_cast<uint16_t>(scan), table);
  // -1 stands for a missing keyboard as well as for a key with no action in that table.
  return action ? action->data : -1;
}

JNIEXPORT jlong JNICALL Java_com_solvane_test_KeyboardHardware_reloads(JNIEnv *, jclass) {
  auto *kb = Keyboard();
  return kb != nullptr ? static_cast<jlong>(kb->Reloads()) : -1;
}

}  // extern "C"
