// Test-only natives: com.solvane.test.Hardware plays the emulated terminal's
// trigger hardware for the JUnit suite, through the emulator's control API.
#include <jni.h>

#include <chrono>
#include <cstdint>

#include "vslemu/trigger.h"
#include "vslhost/control.h"

namespace {

vslemu::TriggerHardware *Hardware() {
  // The terminal boots on first use of the platform; asking for its folder
  // is such a use.
  static_cast<void>(VslHostTerminalFolder());
  return vslemu::TriggerHardware::Installed();
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_solvane_test_Hardware_present(JNIEnv *, jclass) {
  return Hardware() != nullptr ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_solvane_test_Hardware_press(JNIEnv *, jclass, jint sourceId) {
  auto *hardware = Hardware();
  return hardware != nullptr && hardware->Press(static_cast<uint32_t>(sourceId)) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_solvane_test_Hardware_release(JNIEnv *, jclass, jint sourceId) {
  auto *hardware = Hardware();
  return hardware != nullptr && hardware->Release(static_cast<uint32_t>(sourceId)) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_solvane_test_Hardware_waitForObserved(JNIEnv *, jclass, jlong records,
                                                                          jint timeoutMs) {
  auto *hardware = Hardware();
  return hardware != nullptr && hardware->WaitForObserved(static_cast<uint64_t>(records),
                                                          std::chrono::milliseconds(timeoutMs))
             ? JNI_TRUE
             : JNI_FALSE;
}

JNIEXPORT jlong JNICALL Java_com_solvane_test_Hardware_observed(JNIEnv *, jclass) {
  auto *hardware = Hardware();
  if (hardware == nullptr) return -1;
  const auto counters = hardware->Observer();
  return static_cast<jlong>(counters.routed + counters.dropped);
}

}  // extern "C"
