// Beeper tones: a request to the beeper driver, or, on a terminal without
// one, a square wave played on the audio output; and the tone results' texts.
#include <atomic>
#include <cstring>
#include <new>

#include "common/guard.h"
#include "common/handle.h"
#include "common/platform.h"
#include "common/process_state.h"
#include "common/text_copy.h"
#include "sound/sound_internal.h"
#include "vslproto/beeper.h"

namespace vsl::sound {

namespace {

namespace proto = vsl::proto::beeper;
using common::KernelHandle;

constexpr DWORD kReadWrite = 0xC0000000u;
constexpr DWORD kShareReadWrite = 3u;
constexpr DWORD kToneOpenFlags = 0x80000080u;  // write-through, normal
constexpr DWORD kProbeOpenFlags = 0x80u;

constexpr DWORD kSampleRate = 8000;
constexpr int kMaxSquareDuration = 5000;
// At 8000 samples a second, 4000 Hz gives a period of two samples, one high and one low: the
// shortest square wave possible.
constexpr int kMinSquareFrequency = 100;
constexpr int kMaxSquareFrequency = 4000;

// One tone on the audio output. The callback frees the samples of the header
// it reports and nothing else, so a late report of an old tone can never
// free a newer tone's buffer.
struct Tone {
  // The audio device keeps a pointer to this header while the tone plays, so a Tone lives on the
  // heap and must not move or be freed before its report.
  WAVEHDR header{};
  int16_t *samples = nullptr;
  HANDLE done = nullptr;  // the state's completion event
  // Set in the audio callback and read by EndEarlier on the thread of a later call, hence atomic.
  std::atomic<bool> reported{false};
};

void ToneDone(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  if (message != WOM_DONE) return;
  auto *tone = reinterpret_cast<Tone *>(instance);
  if (reinterpret_cast<WAVEHDR *>(param1) != &tone->header) return;
  delete[] tone->samples;
  // Cleared before the report is published, so that Drop, which runs after the wait in EndEarlier,
  // does not free the samples a second time.
  tone->samples = nullptr;
  tone->reported.store(true);
  SetEvent(tone->done);
}

// Holds at most one tone. Play returns while the sound is still running, so the output and the
// Tone stay here until the next Play ends them. A null output means there is nothing to end.
struct SquareWave {
  HWAVEOUT output = nullptr;
  Tone *tone = nullptr;
  KernelHandle done;  // auto-reset, unnamed, kept

  // Ends the earlier tone: waits for its report, then closes its output.
  void EndEarlier() {
    if (output == nullptr) return;
    // Blocks until the running tone has finished, which can take up to its full five seconds. If
    // the report came earlier the wait is skipped and the event stays signalled; Play resets it.
    if (!tone->reported.load()) WaitForSingleObject(done.get(), INFINITE);
    // The header is unprepared only after the device has handed it back, and before the output it
    // was prepared for is closed.
    waveOutUnprepareHeader(output, &tone->header, sizeof tone->header);
    waveOutReset(output);
    waveOutClose(output);
    output = nullptr;
    Drop();
  }
  void Drop() {
    if (tone == nullptr) return;
    delete[] tone->samples;
    delete tone;
    tone = nullptr;
  }
  // Frees the tone and gives up the event, so the next Play starts with a new one. The output must
  // already be closed or never opened.
  int Fail() {
    Drop();
    done.Reset();
    return SOUND_TONE_WAVE_DEVICE;
  }

  // Volume and a zero duration are refused, while the other values are moved into range: 7000 ms
  // plays as 5000, 20 Hz as 100 and 20000 Hz as 4000. Volume 0 is accepted and plays silence.
  int Play(int duration, int frequency, unsigned volume) {
    if (volume > 100) return SOUND_TONE_SQUARE_VOLUME;
    if (duration == 0) return SOUND_TONE_SQUARE_DURATION;
    if (duration > kMaxSquareDuration) duration = kMaxSquareDuration;
    if (frequency < kMinSquareFrequency) frequency = kMinSquareFrequency;
    if (frequency > kMaxSquareFrequency) frequency = kMaxSquareFrequency;

    // Must come before the event is reset: clearing the earlier tone's signal first could leave
    // EndEarlier waiting forever.
    EndEarlier();
    if (!done.valid() || ResetEvent(done.get()) == FALSE) {
      done.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
      if (!done.valid()) return Fail();
    }
    tone = new (std::nothrow) Tone;
    if (tone == nullptr) return Fail();
    tone->done = done.get();

    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, kSampleRate, kSampleRate * 2, 2, 16, 0};
    // The callback receives the Tone as its instance value, so the Tone has to exist before the
    // output is opened.
    if (waveOutOpen(&output, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&ToneDone),
                    reinterpret_cast<DWORD_PTR>(tone), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
      output = nullptr;
      return Fail();
    }
    // 8 samples of 2 bytes per millisecond.
    const std::size_t count = static_cast<std::size_t>(duration) * 8u;
    tone->samples = new (std::nothrow) int16_t[count]();
    if (tone->samples == nullptr) return CloseAndFail();
    // Whole samples only, so the pitch is approximate: 440 Hz gives 8000 / 440 = 18 samples, 9
    // high and 9 low, which sounds at about 444 Hz.
    int period = static_cast<int>(kSampleRate) / frequency;
    if (period < 2) period = 2;
    // Volume 100 gives 32700, just inside the 16-bit limit of 32767.
    const auto amplitude = static_cast<int16_t>(static_cast<uint16_t>(volume * 327u));
    for (std::size_t i = 0; i < count; ++i)
      tone->samples[i] = static_cast<int>(i % static_cast<std::size_t>(period)) < period / 2 ? amplitude
                                                                                            : static_cast<int16_t>(-amplitude);
    tone->header.lpData = reinterpret_cast<LPSTR>(tone->samples);
    // The length is in bytes: one second is 8000 samples, so 16000 bytes.
    tone->header.dwBufferLength = static_cast<DWORD>(count * 2u);
    if (waveOutPrepareHeader(output, &tone->header, sizeof tone->header) != MMSYSERR_NOERROR) return CloseAndFail();
    if (waveOutWrite(output, &tone->header, sizeof tone->header) != MMSYSERR_NOERROR) {
      // A refused write queues nothing, so no report will come and the samples are freed through
      // Fail instead of the callback.
      waveOutUnprepareHeader(output, &tone->header, sizeof tone->header);
      return CloseAndFail();
    }
    return SOUND_TONE_OK;
  }

  int CloseAndFail() {
    waveOutClose(output);
    // EndEarlier takes a non-null output as a sign that a tone exists, and Fail is about to delete
    // it.
    output = nullptr;
    return Fail();
  }
};

using SquareState = common::ProcessState<SquareWave>;

struct ToneText {
  int code;
  const char *text;
  bool argument;
};
constexpr ToneText kToneTexts[] = {
    {SOUND_TONE_SQUARE_VOLUME, "Volume out of range (must be between 0-100).", true},
    {SOUND_TONE_SQUARE_FREQUENCY, "Frequency out of range (must be between 100-4000).", true},
    {SOUND_TONE_SQUARE_DURATION, "Duration out of range (cannot be 0).", true},
    {SOUND_TONE_WAVE_DEVICE, "Error playing the tone through the wave device.", false},
    {SOUND_TONE_VOLUME, "Volume out of range (must be between 0-100).", true},
    {SOUND_TONE_FREQUENCY, "Frequency out of range (must be between 20-20000).", true},
    {SOUND_TONE_DURATION, "Duration out of range (must be at least 1).", true},
};
constexpr const char *kUnknownTone = "Unknown error - Could not play tone.";

// The narrow text the message functions build, in a buffer of this size.
constexpr int kMessageBytes = 260;

// Checks the wider ranges first, then prefers the beeper driver and falls back to the square wave
// when it cannot be opened. The volume is checked in both cases but shapes only the square wave.
int PlayTone(int frequency, int duration, unsigned volume) {
  if (volume > 100) return SOUND_TONE_VOLUME;
  if (frequency < 20 || frequency > 20000) return SOUND_TONE_FREQUENCY;
  if (duration < 1) return SOUND_TONE_DURATION;
  common::DeviceHandle beeper(
      CreateFileW(proto::kStreamName, kReadWrite, kShareReadWrite, nullptr, OPEN_EXISTING, kToneOpenFlags, nullptr));
  if (beeper.valid()) {
    proto::BEEPER_TONE tone{frequency, duration};
    if (tone.frequency < proto::kMinFrequency) tone.frequency = proto::kMinFrequency;
    if (tone.frequency > proto::kMaxFrequency) tone.frequency = proto::kMaxFrequency;
    if (tone.duration > proto::kMaxDuration) tone.duration = proto::kMaxDuration;
    BYTE answer[proto::kAnswerSize] = {};
    DWORD returned = 0;
    // What the driver answers is not the caller's concern.
    DeviceIoControl(beeper.get(), proto::IOCTL_BEEPER_PLAY_TONE, &tone, sizeof tone, answer, sizeof answer, &returned,
                    nullptr);
    return SOUND_TONE_OK;
  }
  // The lock is held through Play, including its wait for an earlier tone, so simultaneous callers
  // take turns.
  return SquareState::Lock()->Play(duration, frequency, volume);
}

}  // namespace

// An unlisted code gets the general text and is not an argument error. The flag is written in
// every case, so the pointer must not be null.
const char *ToneMessage(int code, bool *isArgumentError) {
  for (const ToneText &t : kToneTexts) {
    if (t.code == code) {
      *isArgumentError = t.argument;
      return t.text;
    }
  }
  *isArgumentError = false;
  return kUnknownTone;
}

namespace {

// Shared checks and the narrow text of both message functions.
SdkErrorCode Message(int code, int size, bool *isArgumentError, const void *buffer, char (&text)[kMessageBytes]) {
  if (buffer == nullptr || isArgumentError == nullptr || size <= 0) return VSL_E_INVALID_ARG;
  // Code 0 has no text: the flag is cleared, an error is returned and the caller's buffer stays
  // untouched.
  if (code == 0) {
    *isArgumentError = false;
    return VSL_MAKE_ERROR(FACILITY_WINCE, ERROR_INVALID_PARAMETER);
  }
  const char *message = ToneMessage(code, isArgumentError);
  std::size_t n = std::strlen(message);
  if (n > kMessageBytes - 1) n = kMessageBytes - 1;
  std::memcpy(text, message, n);
  text[n] = '\0';
  return VSL_SUCCESS;
}

}  // namespace

void ForgetToneStateForTest() {
  auto state = SquareState::Lock();
  // Cleared without closing, so the next Play neither waits for a report from the old host nor
  // uses its output.
  state->output = nullptr;
  state->Drop();
  state->done.Release();
}

}  // namespace vsl::sound

using namespace vsl::sound;

extern "C" {

VSL_API int PlayToneCommon(int frequency, int duration, unsigned int volume) {
  return vsl::common::Guarded(SOUND_TONE_WAVE_DEVICE, SOUND_TONE_WAVE_DEVICE,
                              [&] { return PlayTone(frequency, duration, volume); });
}

VSL_API SdkErrorCode GetPlayToneErrorMessage(int code, char *buffer, int size, bool *isArgumentError) {
  return vsl::common::SdkGuarded([&]() -> SdkErrorCode {
    char text[kMessageBytes];
    const SdkErrorCode r = Message(code, size, isArgumentError, buffer, text);
    if (r != VSL_SUCCESS) return r;
    std::size_t n = std::strlen(text);
    // Message has already refused sizes below 1, so the subtraction cannot wrap. A size of 10
    // yields nine characters and the terminator.
    if (n > static_cast<std::size_t>(size) - 1) n = static_cast<std::size_t>(size) - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return VSL_SUCCESS;
  });
}

VSL_API SdkErrorCode GetWidePlayToneErrorMessage(int code, WCHAR *buffer, int size, bool *isArgumentError) {
  return vsl::common::SdkGuarded([&]() -> SdkErrorCode {
    char text[kMessageBytes];
    const SdkErrorCode r = Message(code, size, isArgumentError, buffer, text);
    if (r != VSL_SUCCESS) return r;
    WCHAR wide[kMessageBytes];
    const std::size_t n = std::strlen(text);
    // Runs up to and including n to carry the terminator over.
    for (std::size_t i = 0; i <= n; ++i) wide[i] = static_cast<unsigned char>(text[i]);  // the texts are ASCII
    // Here the size counts characters, not bytes.
    const std::size_t capacity = size < kMessageBytes ? static_cast<std::size_t>(size) : kMessageBytes;
    vsl::common::CopyTerminated(wide, n, buffer, capacity);
    return VSL_SUCCESS;
  });
}

VSL_API bool HasBeeperCommon(void) {
  return vsl::common::Guarded(false, false, [] {
    // Opens the same stream as PlayTone and closes it again without sounding anything.
    vsl::common::DeviceHandle beeper(CreateFileW(vsl::proto::beeper::kStreamName, kReadWrite, kShareReadWrite, nullptr,
                                                 OPEN_EXISTING, kProbeOpenFlags, nullptr));
    return beeper.valid();
  });
}

}  // extern "C"
