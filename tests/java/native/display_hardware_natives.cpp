// Test-only natives: the emulated display hardware, played as vsl plays it
// from another shell.
#include <jni.h>

#include <chrono>
#include <string>

#include "vslemu/control.h"
#include "vslemu/display.h"

extern "C" {

// What `vsl display rotate DEGREES` runs in the terminal's owner.
JNIEXPORT jboolean JNICALL Java_com_solvane_test_DisplayHardware_rotate(JNIEnv *, jclass, jint degrees) {
  const auto r = vslemu::control::Execute({"display-rotate", std::to_string(degrees)}, false);
  return r.exit == vslemu::control::kOk ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_solvane_test_DisplayHardware_touchEnabled(JNIEnv *, jclass) {
  auto *panel = vslemu::TouchHardware::Installed();
  return panel != nullptr && panel->State().enabled ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_solvane_test_DisplayHardware_displayLightTimeout(JNIEnv *, jclass) {
  auto *light = vslemu::BacklightHardware::Installed();
  return light != nullptr ? static_cast<jint>(light->State().display.timeoutMs) : -1;
}

}  // extern "C"
