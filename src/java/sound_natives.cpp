// The natives of com.solvane.sound: Beeper and WaveSound.
#include <jni.h>

#include <cstring>
#include <vector>

#include "VslSdkCommon/sound.h"
#include "common/process_state.h"
#include "common/reg_key.h"
#include "java/jni_helpers.h"

namespace vsl::java::sound {

namespace {

namespace jh = vsl::java;

constexpr char kNotSupported[] = "This operation is not supported on this device.";
constexpr char kCouldNotPlay[] = "Could not play the specified wave file.";

// The terminal lacks an audio output only when the wave mapper says there
// is no driver for a plain format.
bool HasAudioOutput() {
  // One 16-bit mono channel at 11025 Hz gives a block of 2 bytes and 22050 bytes per second; the
  // fields must agree in this way for the format to be valid.
  const WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 11025, 22050, 2, 16, 0};
  // WAVE_FORMAT_QUERY only asks whether the format could be played, so no device is opened, the
  // handle pointer may be null and there is nothing to close. Errors other than MMSYSERR_NODRIVER,
  // such as a busy device, still count as having an output.
  return waveOutOpen(nullptr, WAVE_MAPPER, &format, 0, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NODRIVER;
}

// True means a RuntimeException is already pending, so the caller has to return to Java at once.
bool RefusedWithoutAudio(JNIEnv *env) {
  if (HasAudioOutput()) return false;
  jh::ThrowNamed(env, jh::kRuntimeException, kNotSupported);
  return true;
}

// Bit 0: asynchronous; bits 0 and 2: asynchronous and looping.
DWORD SoundFlags(jint flags) {
  // Only bits 0 and 2 are looked at: 1 gives SND_ASYNC, 5 gives SND_ASYNC and SND_LOOP, and 4
  // alone gives 0, a single synchronous play, because SND_LOOP needs SND_ASYNC. Other bits are
  // dropped and never reach PlaySoundW.
  DWORD out = 0;
  if ((flags & 1) != 0) out |= SND_ASYNC;
  if ((flags & 5) == 5) out |= SND_LOOP;
  return out;
}

// The copy of the wave data an asynchronous play plays from: kept until the
// next wave data replaces it or a stop ends the sound.
struct PlayedData {
  std::vector<BYTE> bytes;
};
using PlayedState = common::ProcessState<PlayedData>;

// A name, or the exception of `nullText` / `badText`.
bool Name(JNIEnv *env, jstring s, const char *nullText, const char *badText, std::u16string *out) {
  if (s == nullptr) {
    jh::ThrowNamed(env, jh::kIllegalArgumentException, nullText);
    return false;
  }
  // The length is fetched separately because the characters JNI hands out need not end in a null.
  const jsize length = env->GetStringLength(s);
  const jchar *chars = env->GetStringChars(s, nullptr);
  if (chars == nullptr) {
    // A failed GetStringChars leaves its own exception pending; it is cleared so that the
    // IllegalArgumentException can take its place.
    env->ExceptionClear();
    jh::ThrowNamed(env, jh::kIllegalArgumentException, badText);
    return false;
  }
  out->assign(reinterpret_cast<const char16_t *>(chars), static_cast<std::size_t>(length));
  env->ReleaseStringChars(s, chars);
  return true;
}

// `kind` tells PlaySoundW how to read the name, as a file (SND_FILENAME) or as a system event
// (SND_ALIAS). The audio check comes first, so without an output even a null name ends in the "not
// supported" RuntimeException. Without SND_ASYNC the call returns only when the sound is over.
void PlayNamed(JNIEnv *env, jstring s, jint flags, DWORD kind, const char *nullText, const char *badText) {
  if (RefusedWithoutAudio(env)) return;
  std::u16string name;
  if (!Name(env, s, nullText, badText, &name)) return;
  if (PlaySoundW(name.c_str(), nullptr, SoundFlags(flags) | kind) == FALSE)
    jh::ThrowNamed(env, jh::kRuntimeException, kCouldNotPlay);
}

// A RIFF image whose own size reaches past the array would be read past it:
// the platform trusts that size, so it is checked here.
bool WholeImage(const std::vector<BYTE> &bytes) {
  // Twelve bytes hold the "RIFF" tag, the size and the form type. The size leaves out the first 8
  // bytes: an array of 144 bytes passes with a size of up to 136 and fails with 137. The sum is
  // made in 64 bits, since 0xFFFFFFFF + 8 would wrap to 7 in 32 bits and pass.
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return false;
  uint32_t riff = 0;
  std::memcpy(&riff, bytes.data() + 4, 4);
  return static_cast<uint64_t>(riff) + 8u <= bytes.size();
}

}  // namespace

}  // namespace vsl::java::sound

namespace jh = vsl::java;
namespace jsnd = vsl::java::sound;

extern "C" {

// --- com.solvane.sound.Beeper ------------------------------------------------------------

JNIEXPORT jboolean JNICALL Java_com_solvane_sound_Beeper_hasBeeper(JNIEnv *, jclass) {
  return HasBeeperCommon() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_solvane_sound_Beeper_playTone(JNIEnv *env, jclass, jint frequency, jint duration,
                                                              jint volume) {
  jh::GuardNative(env, [&] {
    const int r = PlayToneCommon(frequency, duration, static_cast<unsigned int>(volume));
    if (r == 0) return;
    char message[256] = {};
    bool argument = false;
    // `argument` comes back set when the error lies in the caller's values, and that picks the
    // exception class below.
    GetPlayToneErrorMessage(r, message, sizeof message, &argument);
    jh::ThrowNamed(env, argument ? jh::kIllegalArgumentException : jh::kRuntimeException, message);
  });
}

// --- com.solvane.sound.WaveSound ---------------------------------------------------------

JNIEXPORT void JNICALL Java_com_solvane_sound_WaveSound_playWaveFile(JNIEnv *env, jclass, jstring fileName,
                                                                     jint flags) {
  jh::GuardNative(env, [&] {
    jsnd::PlayNamed(env, fileName, flags, SND_FILENAME, "No filename specified.", "The file name specified was invalid.");
  });
}

JNIEXPORT void JNICALL Java_com_solvane_sound_WaveSound_playWaveSystem(JNIEnv *env, jclass, jstring eventName,
                                                                       jint flags) {
  jh::GuardNative(env, [&] {
    jsnd::PlayNamed(env, eventName, flags, SND_ALIAS, "No system event specified.",
                    "The system event specified was invalid.");
  });
}

JNIEXPORT void JNICALL Java_com_solvane_sound_WaveSound_playWaveData(JNIEnv *env, jclass, jbyteArray data, jint flags) {
  jh::GuardNative(env, [&] {
    if (jsnd::RefusedWithoutAudio(env)) return;
    if (data == nullptr) {
      jh::ThrowNamed(env, jh::kIllegalArgumentException, "No wave file data supplied.");
      return;
    }
    const jsize length = env->GetArrayLength(data);
    // The play needs memory of its own: an asynchronous sound goes on after this native has
    // returned, when the Java array may have been moved or collected.
    std::vector<BYTE> copy(static_cast<std::size_t>(length));
    env->GetByteArrayRegion(data, 0, length, reinterpret_cast<jbyte *>(copy.data()));
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
      jh::ThrowNamed(env, jh::kIllegalArgumentException, "Invalid wave file data supplied.");
      return;
    }
    if (!jsnd::WholeImage(copy)) {
      jh::ThrowNamed(env, jh::kRuntimeException, jsnd::kCouldNotPlay);
      return;
    }
    const DWORD soundFlags = jsnd::SoundFlags(flags) | SND_MEMORY;
    BOOL ok = FALSE;
    if ((soundFlags & SND_ASYNC) == 0) {
      // Plays from the copy on this thread; not under the lock, so that a
      // stop on another thread can end it.
      ok = PlaySoundW(reinterpret_cast<LPCWSTR>(copy.data()), nullptr, soundFlags);
    } else {
      // Starting the sound and storing its copy happen under one lock, which stopWave takes too.
      // Otherwise a stop could come between the two steps and miss the new copy.
      auto played = jsnd::PlayedState::Lock();
      ok = PlaySoundW(reinterpret_cast<LPCWSTR>(copy.data()), nullptr, soundFlags);
      // The sound of the old copy has been stopped by now; this one plays
      // from the new copy until another replaces it.
      if (ok != FALSE) played->bytes = std::move(copy);
    }
    if (ok == FALSE) jh::ThrowNamed(env, jh::kRuntimeException, jsnd::kCouldNotPlay);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_sound_WaveSound_stopWave(JNIEnv *env, jclass) {
  jh::GuardNative(env, [&] {
    if (jsnd::RefusedWithoutAudio(env)) return;
    auto played = jsnd::PlayedState::Lock();
    // A null sound stops what is playing. This has to come before the bytes are released, because
    // an asynchronous sound reads from them until it ends.
    PlaySoundW(nullptr, nullptr, 0);
    // Swapping with an empty vector frees the memory itself; clear() would keep the capacity
    // allocated.
    std::vector<BYTE>().swap(played->bytes);
  });
}

JNIEXPORT jint JNICALL Java_com_solvane_sound_WaveSound_getVolume(JNIEnv *env, jclass) {
  return jh::GuardNative(env, jint{0}, [&]() -> jint {
    if (jsnd::RefusedWithoutAudio(env)) return 0;
    DWORD value = 0;
    if (waveOutGetVolume(nullptr, &value) != MMSYSERR_NOERROR) {
      jh::ThrowNamed(env, jh::kRuntimeException, "Could not determine the volume level on this device.");
      return -1;
    }
    // The low word holds the left channel's level, 0 to 0xFFFF, and it alone is reported. 0xFFFF
    // gives 100 and 0x8000 gives 3276800 / 65535 = 50, with the fraction cut off.
    return static_cast<jint>((value & 0xFFFFu) * 100u / 65535u);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_sound_WaveSound_setVolume(JNIEnv *env, jclass, jint volume) {
  jh::GuardNative(env, [&] {
    if (jsnd::RefusedWithoutAudio(env)) return;
    // The cast turns negative values into very large ones, so one comparison covers both ends of
    // the range.
    if (static_cast<unsigned int>(volume) > 100u) {
      jh::ThrowNamed(env, jh::kIllegalArgumentException,
                     "Invalid volume specified. The volume must be a value between 0 and 100.");
      return;
    }
    const DWORD level = static_cast<DWORD>(volume) * 65535u / 100u;
    // The same level goes into both channels, left in the low word and right in the high one: 100
    // gives 0xFFFF and so 0xFFFFFFFF, 50 gives 0x7FFF and so 0x7FFF7FFF.
    const DWORD value = level | level << 16;
    vsl::common::RegKey key;
    // The control panel's copy; the audio system takes it below.
    if (key.Create(HKEY_CURRENT_USER, u"ControlPanel\\Volume")) key.WriteDword(u"Volume", value);
    if (waveOutSetVolume(nullptr, value) != MMSYSERR_NOERROR) {
      jh::ThrowNamed(env, jh::kRuntimeException, "Could not set the volume level on this device.");
      return;
    }
    // Has to follow the registry write above, as it makes the audio system read its settings from
    // there.
    AudioUpdateFromRegistry();
  });
}

JNIEXPORT void JNICALL Java_com_solvane_sound_WaveSound_playRepeatingWave(JNIEnv *env, jclass, jstring fileName,
                                                                          jint interval) {
  jh::GuardNative(env, [&] {
    std::u16string name;
    // A null file name is not refused here but passed on as a null pointer, and the result of
    // Sound_PlayRepeatingWave decides whether an exception follows.
    const bool have = fileName != nullptr;
    if (have) {
      const jsize length = env->GetStringLength(fileName);
      name.resize(static_cast<std::size_t>(length));
      env->GetStringRegion(fileName, 0, length, reinterpret_cast<jchar *>(name.data()));
      if (env->ExceptionCheck()) return;
    }
    jh::ThrowIfError(Sound_PlayRepeatingWave(have ? name.c_str() : nullptr, interval), env);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_sound_WaveSound_stopRepeatingWave(JNIEnv *env, jclass) {
  jh::GuardNative(env, [&] {
    const int r = Sound_StopRepeatingWave();
    if (r != 0) jh::ThrowIfError(static_cast<SdkErrorCode>(r), env);
  });
}

}  // extern "C"
