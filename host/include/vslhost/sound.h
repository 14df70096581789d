// Sound: the wave output (waveOut*), PlaySoundW and the audio volume, as the
// platform's multimedia API has them; and, for tests and tools, the capture
// of everything played.
//
// The terminal has at most one audio output (device 0; WAVE_MAPPER picks it).
// Buffers play in real time on one audio thread per open output: a buffer
// written at t ends at t + its duration, is then marked WHDR_DONE and
// reported (WOM_DONE) on that thread. Nothing reaches a loudspeaker: every
// buffer that plays lands in a bounded capture (VslSoundCaptured) and, on a
// host booted on a terminal folder, in a WAV file under audio/ in it.
#pragma once

#include "vslhost/types.h"

typedef UINT MMRESULT;
typedef struct HWAVEOUT__ *HWAVEOUT;
typedef HWAVEOUT *LPHWAVEOUT;

#define MMSYSERR_NOERROR 0u
#define MMSYSERR_ERROR 1u
#define MMSYSERR_BADDEVICEID 2u
#define MMSYSERR_ALLOCATED 4u
#define MMSYSERR_INVALHANDLE 5u
#define MMSYSERR_NODRIVER 6u
#define MMSYSERR_NOMEM 7u
#define MMSYSERR_NOTSUPPORTED 8u
#define MMSYSERR_INVALFLAG 10u
#define MMSYSERR_INVALPARAM 11u
#define WAVERR_BADFORMAT 32u
#define WAVERR_STILLPLAYING 33u
#define WAVERR_UNPREPARED 34u

#define WAVE_MAPPER 0xFFFFFFFFu
#define WAVE_FORMAT_PCM 1u

// waveOutOpen flags.
#define WAVE_FORMAT_QUERY 0x00000001u
#define CALLBACK_TYPEMASK 0x00070000u
#define CALLBACK_NULL 0x00000000u
#define CALLBACK_WINDOW 0x00010000u
#define CALLBACK_THREAD 0x00020000u
#define CALLBACK_FUNCTION 0x00030000u
#define CALLBACK_EVENT 0x00050000u

// Messages of the callback function.
#define WOM_OPEN 0x3BBu
#define WOM_CLOSE 0x3BCu
#define WOM_DONE 0x3BDu

// WAVEHDR flags.
#define WHDR_DONE 0x00000001u
#define WHDR_PREPARED 0x00000002u
#define WHDR_BEGINLOOP 0x00000004u
#define WHDR_ENDLOOP 0x00000008u
#define WHDR_INQUEUE 0x00000010u

// PlaySoundW flags.
#define SND_SYNC 0x00000000u
#define SND_ASYNC 0x00000001u
#define SND_NODEFAULT 0x00000002u
#define SND_MEMORY 0x00000004u
#define SND_LOOP 0x00000008u
#define SND_NOSTOP 0x00000010u
#define SND_NOWAIT 0x00002000u
#define SND_ALIAS 0x00010000u
#define SND_FILENAME 0x00020000u

typedef struct tWAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
} WAVEFORMATEX, *LPWAVEFORMATEX;
typedef const WAVEFORMATEX *LPCWAVEFORMATEX;

typedef struct wavehdr_tag {
  LPSTR lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  DWORD dwLoops;
  struct wavehdr_tag *lpNext;
  DWORD_PTR reserved;
} WAVEHDR, *LPWAVEHDR;

// A CALLBACK_FUNCTION callback: (output, WOM_*, the open's instance, the
// header for WOM_DONE, 0). Called on the output's audio thread; it must not
// call waveOut functions on the same output.
typedef void (*LPWAVECALLBACK)(HWAVEOUT waveOut, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

VSLHOST_BEGIN_C

VSLHOST_API UINT waveOutGetNumDevs(void);
// Formats: PCM, 1 or 2 channels, 8 or 16 bits, 1000 to 192000 samples per
// second, block alignment and byte rate consistent with them.
VSLHOST_API MMRESULT waveOutOpen(LPHWAVEOUT waveOut, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                                 DWORD_PTR instance, DWORD flags);
VSLHOST_API MMRESULT waveOutPrepareHeader(HWAVEOUT waveOut, LPWAVEHDR header, UINT headerSize);
VSLHOST_API MMRESULT waveOutUnprepareHeader(HWAVEOUT waveOut, LPWAVEHDR header, UINT headerSize);
VSLHOST_API MMRESULT waveOutWrite(HWAVEOUT waveOut, LPWAVEHDR header, UINT headerSize);
// Stops at once; every buffer still queued is marked done and reported.
VSLHOST_API MMRESULT waveOutReset(HWAVEOUT waveOut);
// WAVERR_STILLPLAYING while buffers are queued. Once it returns, the
// output's callback is never called again.
VSLHOST_API MMRESULT waveOutClose(HWAVEOUT waveOut);
// `waveOut` is an open output or a device id (0) cast to one; the volume's
// low word is the left channel, the high word the right.
VSLHOST_API MMRESULT waveOutGetVolume(HWAVEOUT waveOut, LPDWORD volume);
VSLHOST_API MMRESULT waveOutSetVolume(HWAVEOUT waveOut, DWORD volume);
// Makes the output take the volume stored as REG_DWORD "Volume" under
// HKEY_CURRENT_USER\ControlPanel\Volume (nothing when it is missing).
VSLHOST_API void AudioUpdateFromRegistry(void);

// SND_FILENAME: a terminal file; SND_ALIAS: a sound event, whose file is the
// "Sound" value of HKEY_CURRENT_USER\ControlPanel\Sounds\<name>; SND_MEMORY:
// a RIFF WAVE image (its RIFF size says how long); none of the three: an
// event if one has that name, else a file. A missing sound plays the default
// sound (the event "Default", else a short built-in tone) unless
// SND_NODEFAULT; malformed data is refused (FALSE). SND_LOOP needs
// SND_ASYNC. A null sound stops what plays (also a synchronous play on
// another thread, which then returns).
VSLHOST_API BOOL PlaySoundW(LPCWSTR sound, HMODULE module, DWORD flags);

// --- host control (not platform API) ----------------------------------------

// Whether the terminal has an audio output (a reset removes it). Without one
// waveOutGetNumDevs is 0, waveOutOpen answers MMSYSERR_NODRIVER and
// PlaySoundW fails.
VSLHOST_API void VslHostSetAudioOutput(BOOL present);
VSLHOST_API BOOL VslHostHasAudioOutput(void);

// Makes the next `count` calls of one kind answer `result` instead of doing
// anything (count 0 clears it). Kinds:
#define VSL_SOUND_FAULT_OPEN 1u     // waveOutOpen (also under PlaySoundW)
#define VSL_SOUND_FAULT_PREPARE 2u  // waveOutPrepareHeader
#define VSL_SOUND_FAULT_WRITE 3u    // waveOutWrite
VSLHOST_API void VslHostSoundFault(DWORD kind, MMRESULT result, DWORD count);

// One played buffer in the capture.
typedef struct VslSoundCapture {
  DWORD sequence;        // 1 for the first buffer after a host reset, counting on
  WCHAR source[64];      // "waveOut", "PlaySound:<name>", or what a driver named
  WAVEFORMATEX format;
  DWORD volume;          // the output's volume while it played
  DWORD bytes;           // the sample bytes captured (all of the buffer)
  ULONGLONG startUs;     // monotonic clock, microseconds
  ULONGLONG endUs;       // when it ended or was cut short; 0 while it plays
  BOOL cut;              // stopped (reset, stop of the sound) before its end
} VslSoundCapture;

// Capture bounds: the newest 64 buffers and 16 MiB of samples are kept (the
// oldest go first); the audio/ folder keeps the newest 32 WAV files.
#define VSL_SOUND_CAPTURE_ENTRIES 64u
#define VSL_SOUND_CAPTURE_BYTES (16u * 1024u * 1024u)
#define VSL_SOUND_CAPTURE_FILES 32u

// Copies up to `capacity` of the newest entries, oldest first, into
// `entries` and returns how many the capture holds now.
VSLHOST_API DWORD VslSoundCaptured(VslSoundCapture *entries, DWORD capacity);
// The samples of the entry with `sequence`: copies up to `capacity` bytes and
// returns the entry's size, or 0 when it is no longer (or not yet) kept.
VSLHOST_API DWORD VslSoundCapturedSamples(DWORD sequence, BYTE *buffer, DWORD capacity);
// Forgets the capture (the sequence goes on).
VSLHOST_API void VslSoundClearCapture(void);
// Waits until the capture has seen an entry with at least `sequence` that
// has ended; FALSE on time-out.
VSLHOST_API BOOL VslSoundWaitCaptured(DWORD sequence, DWORD timeoutMs);
// Adds a sound that something other than a wave output played (the emulated
// beeper): `bytes` of samples in `format`, played from now for their duration.
// Returns its sequence, 0 when refused (bad format, no samples).
VSLHOST_API DWORD VslSoundCaptureExternal(LPCWSTR source, LPCWAVEFORMATEX format, const BYTE *samples, DWORD bytes);
// Number of wave outputs open now and of audio threads running (both 0 when
// nothing plays and everything was closed).
VSLHOST_API DWORD VslSoundOpenOutputs(void);
VSLHOST_API DWORD VslSoundRunningThreads(void);

VSLHOST_END_C
