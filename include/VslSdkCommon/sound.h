// Sound: beeper tones (the beeper driver "BEP1:", or a square wave on the
// audio output when the terminal has no beeper), their result codes and
// texts, and a wave file played over and over with a pause between plays.
//
// Every function has C linkage and lets no exception out. bool is one byte.
#pragma once

#include "VslSdkCommon/sdk_types.h"

// Results of PlayToneCommon (0 is success). -1 to -3 are the square-wave
// path's own checks, which PlayToneCommon's checks already exclude; the
// texts answer for them all the same.
#define SOUND_TONE_OK 0
#define SOUND_TONE_SQUARE_VOLUME (-1)
#define SOUND_TONE_SQUARE_FREQUENCY (-2)
#define SOUND_TONE_SQUARE_DURATION (-3)
#define SOUND_TONE_WAVE_DEVICE (-4)
#define SOUND_TONE_VOLUME (-5)
#define SOUND_TONE_FREQUENCY (-6)
#define SOUND_TONE_DURATION (-7)

#ifdef __cplusplus
extern "C" {
#endif

// Sounds a tone: frequency 20 to 20000 Hz, duration at least 1 ms, volume 0
// to 100 (the beeper driver has no volume; the square wave does). The
// beeper gets the frequency clamped into 800..3000 and the duration to at
// most 2000; the square wave (8 kHz, 16-bit mono) clamps into 100..4000 Hz
// and 5000 ms, and a second tone waits for the first to end. Returns as soon
// as the tone was handed on.
VSL_API int PlayToneCommon(int frequency, int duration, unsigned int volume);

// The text of a tone result, cut to size - 1 characters and terminated, and
// whether it reports a bad argument. 0xE7010057 (nothing written) for a null
// buffer or flag or a size below 1; 0xE7020057 for code 0 (no text, the flag
// false).
VSL_API SdkErrorCode GetPlayToneErrorMessage(int code, char *buffer, int size, bool *isArgumentError);
// The same in UTF-16, for at most min(size, 260) characters, terminated.
VSL_API SdkErrorCode GetWidePlayToneErrorMessage(int code, WCHAR *buffer, int size, bool *isArgumentError);

// Whether the beeper driver opens.
VSL_API bool HasBeeperCommon(void);

// Plays the wave file, waits intervalMs, plays it again, until stopped; an
// earlier loop is stopped first. 0xE7030003 for a null name, a negative
// interval (both leave an earlier loop running) or a file that does not open
// for reading; 0xE7030002 without memory; 0xE7030001 when the thread does
// not start.
VSL_API SdkErrorCode Sound_PlayRepeatingWave(const WCHAR *fileName, int intervalMs);
// Stops the loop and the sound now playing, returning once the loop's thread
// has ended: 0 when the platform confirmed the stop, 1 when it did not.
VSL_API int Sound_StopRepeatingWave(void);

#ifdef __cplusplus
}
#endif
