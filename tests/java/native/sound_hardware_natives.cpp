// Test-only natives: com.solvane.test.SoundHardware shows the JUnit suites
// what the emulated beeper, the audio output and the LEDs did, through the
// emulator's control API and the host's sound capture.
#include <jni.h>

#include <vector>

#include "vslemu/led.h"
#include "vslemu/sound.h"
#include "vslhost/control.h"
#include "vslhost/platform.h"

namespace {

// The natives that look at a device, a capture or the registry call this first, so that any of
// them may be a test's first call.
void Booted() {
  // The terminal boots on first use of the platform; asking for its folder
  // is such a use.
  static_cast<void>(VslHostTerminalFolder());
}

// The struct starts zeroed and room for one capture is offered; where nothing is filled in, the
// sequence reads 0 and the source is empty.
VslSoundCapture Newest() {
  VslSoundCapture e{};
  VslSoundCaptured(&e, 1);
  return e;
}

}  // namespace

extern "C" {

// Flattens the tones to frequency, duration, frequency, duration: two tones give four entries. No
// beeper and no tones both give an empty array.
JNIEXPORT jintArray JNICALL Java_com_solvane_test_SoundHardware_beeperTones(JNIEnv *env, jclass) {
  Booted();
  std::vector<jint> pairs;
  if (auto *beeper = vslemu::BeeperHardware::Installed())
    for (const auto &t : beeper->Tones()) {
      pairs.push_back(t.frequency);
      pairs.push_back(t.duration);
    }
  jintArray out = env->NewIntArray(static_cast<jsize>(pairs.size()));
  if (out != nullptr) env->SetIntArrayRegion(out, 0, static_cast<jsize>(pairs.size()), pairs.data());
  return out;
}

// The unsigned number is carried as a jint. waitPlayed casts it back, so even one past 0x7FFFFFFF
// makes the round trip unchanged.
JNIEXPORT jint JNICALL Java_com_solvane_test_SoundHardware_newestSequence(JNIEnv *, jclass) {
  Booted();
  return static_cast<jint>(Newest().sequence);
}

JNIEXPORT jstring JNICALL Java_com_solvane_test_SoundHardware_newestSource(JNIEnv *env, jclass) {
  Booted();
  const VslSoundCapture e = Newest();
  // Counts units up to the first zero but stops at 63, so the loop ends even if the name fills the
  // field without a terminator.
  jsize n = 0;
  while (n < 63 && e.source[n] != 0) ++n;
  return env->NewString(reinterpret_cast<const jchar *>(e.source), n);
}

JNIEXPORT jboolean JNICALL Java_com_solvane_test_SoundHardware_waitPlayed(JNIEnv *, jclass, jint sequence,
                                                                          jint timeoutMs) {
  return VslSoundWaitCaptured(static_cast<DWORD>(sequence), static_cast<DWORD>(timeoutMs)) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_solvane_test_SoundHardware_setAudioOutput(JNIEnv *, jclass, jboolean present) {
  Booted();
  VslHostSetAudioOutput(present == JNI_TRUE ? TRUE : FALSE);
}

// Returned as a jlong so the whole DWORD range fits: a stored 0xFFFFFFFF comes back as 4294967295
// and is not mistaken for -1, which means the key or value could not be read.
JNIEXPORT jlong JNICALL Java_com_solvane_test_SoundHardware_storedVolume(JNIEnv *, jclass) {
  Booted();
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, u"ControlPanel\\Volume", 0, 0, &key) != ERROR_SUCCESS) return -1;
  // On entry size must give the room in value; the query overwrites it with the stored length.
  // Data longer than four bytes makes the query fail, which gives -1.
  DWORD value = 0, type = 0, size = sizeof value;
  const LONG r = RegQueryValueExW(key, u"Volume", nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS ? static_cast<jlong>(value) : -1;
}

JNIEXPORT jint JNICALL Java_com_solvane_test_SoundHardware_ledColour(JNIEnv *, jclass, jint index) {
  Booted();
  auto *leds = vslemu::LedHardware::Installed();
  if (leds == nullptr) return -1;
  // One copy of the list serves both the range check and the read, so the index cannot go stale
  // between them.
  const auto all = leds->Leds();
  // The sign is tested before the cast to an unsigned type. With three LEDs, 0 to 2 are valid and
  // anything else gives -1.
  if (index < 0 || static_cast<std::size_t>(index) >= all.size()) return -1;
  return static_cast<jint>(all[static_cast<std::size_t>(index)].current);
}

}  // extern "C"
