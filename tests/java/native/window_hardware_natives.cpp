// Test-only natives: messages to the library's native windows from outside,
// the way a platform service reaches a window whose handle it was given.
#include <jni.h>

#include <cstdint>
#include <string>

#include "vslhost/control.h"
#include "vslhost/windows.h"

namespace {

HWND Window(jint handle) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(handle))); }

LPARAM Param(jint value) { return static_cast<LPARAM>(static_cast<LONG>(value)); }

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_solvane_test_WindowHardware_post(JNIEnv *, jclass, jint window, jint message,
                                                                     jint wParam, jint lParam) {
  return PostMessageW(Window(window), static_cast<UINT>(message), static_cast<WPARAM>(static_cast<std::uint32_t>(wParam)),
                      Param(lParam))
             ? JNI_TRUE
             : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_solvane_test_WindowHardware_send(JNIEnv *, jclass, jint window, jint message,
                                                                 jint wParam, jint lParam) {
  return static_cast<jint>(SendMessageW(Window(window), static_cast<UINT>(message),
                                        static_cast<WPARAM>(static_cast<std::uint32_t>(wParam)), Param(lParam)));
}

JNIEXPORT jboolean JNICALL Java_com_solvane_test_WindowHardware_isWindow(JNIEnv *, jclass, jint window) {
  return IsWindow(Window(window)) ? JNI_TRUE : JNI_FALSE;
}

// Resets the host and boots it again on the same terminal folder, as a
// terminal's restart under a running application.
JNIEXPORT jboolean JNICALL Java_com_solvane_test_WindowHardware_rebootHost(JNIEnv *, jclass) {
  const char *folder = VslHostTerminalFolder();
  const std::string kept = folder != nullptr ? folder : "";
  return VslHostBoot(kept.empty() ? nullptr : kept.c_str()) ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
