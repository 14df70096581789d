// Test-only natives: com.solvane.test.SecurityHardware plays the emulated
// security service (readiness, level, passwords, its dialogs) and gives the
// JUnit suite a native window of its own that records the change messages.
#include <jni.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/window_thread.h"
#include "vslemu/security.h"
#include "vslhost/control.h"

namespace {

// Null when no security service is installed. The natives that return something then answer
// JNI_FALSE or -1, the setters without a result do nothing, and openWindow works all the same.
vslemu::SecurityHardware *Service() {
  static_cast<void>(VslHostTerminalFolder());  // boots the terminal
  return vslemu::SecurityHardware::Installed();
}

// Passes the change messages from the window's procedure to the Java thread waiting in messages().
// Both touch pairs only under mu, and cv tells the waiter that it has grown.
struct Recorded {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<jint> pairs;  // wParam, lParam of each change message
};
// Kept outside the window because a window procedure has no context argument of ours; the records
// also stay readable after closeWindow.
Recorded g_recorded;
// Holds one window at a time and has no lock, so openWindow and closeWindow must not run at the
// same time.
std::unique_ptr<vsltest::WindowThread> g_window;

LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == 0xCCCCu) {  // the Java windows' change message
    {
      // Both halves go in under one lock, so a reader finds an even number of entries. A change
      // from level 1 to 2 adds 2, then 1.
      std::lock_guard<std::mutex> lk(g_recorded.mu);
      g_recorded.pairs.push_back(static_cast<jint>(wParam));
      g_recorded.pairs.push_back(static_cast<jint>(lParam));
    }
    // Notified after the lock is given up, so the woken waiter can take the mutex at once.
    g_recorded.cv.notify_all();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_solvane_test_SecurityHardware_present(JNIEnv *, jclass) {
  return Service() != nullptr ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_solvane_test_SecurityHardware_setReady(JNIEnv *, jclass, jboolean ready) {
  if (auto *s = Service()) s->SetReady(ready == JNI_TRUE);
}

JNIEXPORT void JNICALL Java_com_solvane_test_SecurityHardware_setLevel(JNIEnv *, jclass, jint level) {
  if (auto *s = Service()) s->SetLevel(static_cast<uint32_t>(level));
}

// -1 means no service; a level is otherwise passed on as the service's state has it.
JNIEXPORT jint JNICALL Java_com_solvane_test_SecurityHardware_level(JNIEnv *, jclass) {
  auto *s = Service();
  return s != nullptr ? static_cast<jint>(s->State().level) : -1;
}

JNIEXPORT jboolean JNICALL Java_com_solvane_test_SecurityHardware_setPassword(JNIEnv *env, jclass, jint level,
                                                                            jstring password) {
  auto *s = Service();
  const jchar *chars = env->GetStringChars(password, nullptr);
  if (s == nullptr || chars == nullptr) return JNI_FALSE;
  // The view only borrows the characters, so they are released after SetPassword has returned. The
  // length comes from JNI, since the characters need not end in a zero.
  const bool ok = s->SetPassword(static_cast<uint32_t>(level),
                                 std::u16string_view(reinterpret_cast<const char16_t *>(chars),
                                                     static_cast<std::size_t>(env->GetStringLength(password))),
                                 16);
  env->ReleaseStringChars(password, chars);
  return ok ? JNI_TRUE : JNI_FALSE;
}

// JNI_FALSE means a time-out or no service.
JNIEXPORT jboolean JNICALL Java_com_solvane_test_SecurityHardware_waitForDialog(JNIEnv *, jclass, jint ms) {
  auto *s = Service();
  return s != nullptr && s->WaitForDialog(std::chrono::milliseconds(ms)) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_solvane_test_SecurityHardware_answerDialog(JNIEnv *, jclass, jint level) {
  auto *s = Service();
  return s != nullptr && s->AnswerDialog(static_cast<uint32_t>(level)) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_solvane_test_SecurityHardware_cancelDialog(JNIEnv *, jclass) {
  auto *s = Service();
  return s != nullptr && s->CancelDialog() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_solvane_test_SecurityHardware_openWindow(JNIEnv *, jclass) {
  // Called for the boot alone: the host has to be up before a window is made on it.
  Service();
  {
    // Cleared before the window exists, so no message sent to the new window can be lost.
    std::lock_guard<std::mutex> lk(g_recorded.mu);
    g_recorded.pairs.clear();
  }
  g_window = std::make_unique<vsltest::WindowThread>(vsltest::WindowOptions(u"SecurityJavaTestWindow", &RecordingProc));
  return static_cast<jint>(reinterpret_cast<UINT_PTR>(g_window->window()));
}

// Does nothing when no window is open. The recorded messages stay until the next openWindow.
JNIEXPORT void JNICALL Java_com_solvane_test_SecurityHardware_closeWindow(JNIEnv *, jclass) { g_window.reset(); }

// The first `count` change messages as pairs (new level, level before), or
// what arrived within the time-out.
JNIEXPORT jintArray JNICALL Java_com_solvane_test_SecurityHardware_messages(JNIEnv *env, jclass, jint count, jint ms) {
  std::vector<jint> pairs;
  {
    std::unique_lock<std::mutex> lk(g_recorded.mu);
    // The condition is tested before the first wait and after each wake-up: messages already there
    // return at once, and a spurious wake-up does not end the wait. For a count of 2 it needs 4
    // entries.
    g_recorded.cv.wait_for(lk, std::chrono::milliseconds(ms),
                           [&] { return g_recorded.pairs.size() >= 2 * static_cast<std::size_t>(count); });
    // The whole list is taken, so the result is longer than two entries per counted message when
    // more have come. Copying lets the JNI calls below run without the lock the window's procedure
    // needs.
    pairs = g_recorded.pairs;
  }
  jintArray out = env->NewIntArray(static_cast<jsize>(pairs.size()));
  if (out != nullptr) env->SetIntArrayRegion(out, 0, static_cast<jsize>(pairs.size()), pairs.data());
  return out;
}

}  // extern "C"
