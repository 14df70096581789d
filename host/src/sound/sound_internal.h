// Pieces the sound module's files share (not exported).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sound/riff.h"
#include "vslhost/folder.h"
#include "vslhost/sound.h"

namespace vslhost::sound {

// One open wave output and its audio thread.
class Output {
 public:
  // `internal`, when set, takes every finished buffer instead of the
  // platform callback (PlaySoundW's own outputs).
  Output(HWAVEOUT handle, const WAVEFORMATEX &format, DWORD callbackType, DWORD_PTR callback, DWORD_PTR instance,
         std::function<void(WAVEHDR *)> internal, std::u16string source);
  ~Output();
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  HWAVEOUT handle() const { return handle_; }
  MMRESULT Write(WAVEHDR *header);
  // Returns every queued buffer (done, reported) and waits until they are reported.
  void Reset();
  // Joins the audio thread; WAVERR_STILLPLAYING while buffers are queued.
  MMRESULT Close();

  struct Thread;

 private:
  friend MMRESULT OpenOutput(const WAVEFORMATEX &, DWORD, DWORD_PTR, DWORD_PTR, std::function<void(WAVEHDR *)>,
                             std::u16string, std::shared_ptr<Output> *);
  void Notify(UINT message, WAVEHDR *header);
  bool OnAudioThread() const;

  const HWAVEOUT handle_;
  WAVEFORMATEX format_;
  const DWORD callbackType_;
  const DWORD_PTR callback_;
  const DWORD_PTR instance_;
  const std::function<void(WAVEHDR *)> internal_;
  const std::u16string source_;

  std::mutex mu_;
  std::condition_variable wake_;  // the audio thread: a buffer, a reset, the close
  std::condition_variable idle_;  // waiters for the reported buffers
  std::deque<WAVEHDR *> queue_;     // the front one plays
  std::deque<WAVEHDR *> returned_;  // done, to be reported
  uint64_t resetGeneration_ = 0;
  bool delivering_ = false;
  bool closing_ = false;
  std::thread thread_;
  std::thread::id threadId_;
};

MMRESULT OpenOutput(const WAVEFORMATEX &format, DWORD callbackType, DWORD_PTR callback, DWORD_PTR instance,
                    std::function<void(WAVEHDR *)> internal, std::u16string source, std::shared_ptr<Output> *out);
MMRESULT CheckOpen(UINT deviceId, const WAVEFORMATEX *format);
MMRESULT PrepareChecked(WAVEHDR *header, UINT size);
MMRESULT WriteChecked(Output &out, WAVEHDR *header, UINT size);
bool AudioOutputPresent();
// Closes every output (their queued buffers reported first) and forgets
// faults, volume and the audio output.
void ResetOutputs();
// Stops what PlaySoundW plays.
void ResetPlayer();

// The bounded record of what played.
struct Capture {
  // Starts an entry; returns its sequence.
  static DWORD Begin(const std::u16string &source, const WAVEFORMATEX &format, DWORD volume, const BYTE *samples,
                     DWORD bytes);
  // Ends it (`cut` when stopped early) and writes its WAV file when the host
  // has a terminal folder.
  static void End(DWORD sequence, bool cut);
  static void Attach(std::shared_ptr<const folder::Dir> folder);
  static void Reset();
};

}  // namespace vslhost::sound
