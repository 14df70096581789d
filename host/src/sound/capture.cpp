// The capture of what played: the newest buffers with their samples, in
// memory within fixed bounds, and one WAV file per buffer under audio/ in
// the terminal folder, the oldest replaced past a bound.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "internal.h"
#include "sound/sound_internal.h"
#include "vslhost/kernel.h"

namespace vslhost::sound {

namespace {

uint64_t NowUs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

struct Entry {
  VslSoundCapture info{};
  std::vector<BYTE> samples;
};

// Everything here is read and written under mu. bytes equals the sum of the samples sizes in
// entries, so each change to the deque must adjust it too. next starts at 1, which leaves 0 free
// to mean that nothing was captured.
struct State {
  std::mutex mu;
  std::condition_variable ended;
  std::deque<Entry> entries;
  std::size_t bytes = 0;
  DWORD next = 1;
  DWORD newestEnded = 0;
  std::shared_ptr<const folder::Dir> folder;
  DWORD fileSlot = 0;
};

// Allocated once and not destroyed, so the mutex stays usable for threads that still run while the
// process exits.
State &S() {
  static State *const state = new State;
  return *state;
}

// Drops from the front, the oldest first, until both bounds hold. Add caps one buffer at the byte
// bound, so the newest entry is not dropped for its size.
void Trim(State &s) {
  while (!s.entries.empty() && (s.entries.size() > VSL_SOUND_CAPTURE_ENTRIES || s.bytes > VSL_SOUND_CAPTURE_BYTES)) {
    s.bytes -= s.entries.front().samples.size();
    s.entries.pop_front();
  }
}

// The caller holds mu, and the pointer is good only that long, since a trim or clear destroys
// entries. Null means the sequence is unknown or already gone.
Entry *FindLocked(State &s, DWORD sequence) {
  for (auto &e : s.entries)
    if (e.info.sequence == sequence) return &e;
  return nullptr;
}

void SetSource(VslSoundCapture &info, const std::u16string &source) {
  const std::size_t n = std::min<std::size_t>(source.size(), std::size(info.source) - 1);
  std::copy_n(source.data(), n, info.source);
  info.source[n] = u'\0';
}

// endUs is a length, not a time: it is added to the start stamp, and 0 leaves the entry open until
// Capture::End stamps it.
DWORD Add(const std::u16string &source, const WAVEFORMATEX &format, DWORD volume, const BYTE *samples, DWORD bytes,
          uint64_t endUs) {
  // A buffer larger than the whole capture keeps its start only.
  const DWORD kept = std::min<DWORD>(bytes, VSL_SOUND_CAPTURE_BYTES);
  Entry e;
  // The samples are copied before the lock is taken, so a large buffer does not hold up other
  // callers.
  e.samples.assign(samples, samples + kept);
  State &s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  // Numbering and appending happen under one lock, which keeps entries in sequence order.
  e.info.sequence = s.next++;
  SetSource(e.info, source);
  e.info.format = format;
  e.info.volume = volume;
  e.info.bytes = kept;
  e.info.startUs = NowUs();
  e.info.endUs = endUs == 0 ? 0 : e.info.startUs + endUs;
  s.bytes += e.samples.size();
  const DWORD sequence = e.info.sequence;
  s.entries.push_back(std::move(e));
  Trim(s);
  return sequence;
}

// Failures are only logged; the entry in memory is unaffected.
void WriteWaveFile(const std::shared_ptr<const folder::Dir> &dir, DWORD slot, const WAVEFORMATEX &format,
               const std::vector<BYTE> &samples) {
  folder::Dir audio;
  folder::Error err;
  if (!dir->OpenSub("audio", true, 0700, &audio, &err)) {
    NKDbgPrintfW(u"VslHost: sound capture: %S\r\n", err.text.c_str());
    return;
  }
  char name[32];
  std::snprintf(name, sizeof name, "play-%02u.wav", static_cast<unsigned>(slot));
  if (!audio.Write(name, EncodeWave(format, samples.data(), samples.size()), 0600, &err))
    NKDbgPrintfW(u"VslHost: sound capture: %S\r\n", err.text.c_str());
}

// Wakes waiters before the file is written, so a finished wait does not mean the WAV exists.
// Folder, samples and slot are copied under the lock and the disk work follows outside it; the
// shared pointer keeps the folder alive through a Reset in between.
void Finished(State &s, DWORD sequence) {
  std::shared_ptr<const folder::Dir> dir;
  std::vector<BYTE> samples;
  WAVEFORMATEX format{};
  DWORD slot = 0;
  {
    std::lock_guard<std::mutex> lk(s.mu);
    s.newestEnded = std::max(s.newestEnded, sequence);
    s.ended.notify_all();
    Entry *e = FindLocked(s, sequence);
    if (s.folder == nullptr || e == nullptr) return;
    dir = s.folder;
    samples = e->samples;
    format = e->info.format;
    slot = s.fileSlot;
    s.fileSlot = (s.fileSlot + 1) % VSL_SOUND_CAPTURE_FILES;
  }
  WriteWaveFile(dir, slot, format, samples);
}

}  // namespace

DWORD Capture::Begin(const std::u16string &source, const WAVEFORMATEX &format, DWORD volume, const BYTE *samples,
                     DWORD bytes) {
  return Add(source, format, volume, samples, bytes, 0);
}

// The inner scope must release mu before Finished, which locks it again. A cut buffer still keeps
// all its samples; only the flag and end time tell.
void Capture::End(DWORD sequence, bool cut) {
  State &s = S();
  {
    std::lock_guard<std::mutex> lk(s.mu);
    if (Entry *e = FindLocked(s, sequence)) {
      e->info.endUs = NowUs();
      e->info.cut = cut ? TRUE : FALSE;
    }
  }
  Finished(s, sequence);
}

void Capture::Attach(std::shared_ptr<const folder::Dir> folder) {
  State &s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  s.folder = std::move(folder);
  s.fileSlot = 0;
}

void Capture::Reset() {
  State &s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  s.entries.clear();
  s.bytes = 0;
  s.next = 1;
  s.newestEnded = 0;
  s.folder.reset();
}

void Reset() {
  ResetPlayer();
  ResetOutputs();
  Capture::Reset();
}

void Attach(std::shared_ptr<const folder::Dir> folder) { Capture::Attach(std::move(folder)); }

}  // namespace vslhost::sound

using namespace vslhost::sound;

extern "C" {

DWORD VslSoundCaptured(VslSoundCapture *entries, DWORD capacity) {
  State &s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  const DWORD held = static_cast<DWORD>(s.entries.size());
  if (entries != nullptr) {
    const DWORD n = std::min(held, capacity);
    // Copies the newest n, oldest of them first: with 5 held and room for 2, indices 3 and 4.
    for (DWORD i = 0; i < n; ++i) entries[i] = s.entries[held - n + i].info;
  }
  return held;
}

// Returns the full size even when capacity cuts the copy short, so a null buffer serves to ask for
// the size.
DWORD VslSoundCapturedSamples(DWORD sequence, BYTE *buffer, DWORD capacity) {
  State &s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  const Entry *e = FindLocked(s, sequence);
  if (e == nullptr) return 0;
  if (buffer != nullptr) std::memcpy(buffer, e->samples.data(), std::min<std::size_t>(capacity, e->samples.size()));
  return static_cast<DWORD>(e->samples.size());
}

// next and newestEnded stay, so sequence numbers keep rising and waits on ended buffers still
// succeed.
void VslSoundClearCapture(void) {
  State &s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  s.entries.clear();
  s.bytes = 0;
}

BOOL VslSoundWaitCaptured(DWORD sequence, DWORD timeoutMs) {
  State &s = S();
  std::unique_lock<std::mutex> lk(s.mu);
  // Compares with the highest ended sequence, so the end of 5 also satisfies a wait for 3.
  const auto ready = [&] { return s.newestEnded >= sequence; };
  // As a plain number, INFINITE would time out after about 49.7 days.
  if (timeoutMs == INFINITE) {
    s.ended.wait(lk, ready);
    return TRUE;
  }
  return s.ended.wait_for(lk, std::chrono::milliseconds(timeoutMs), ready) ? TRUE : FALSE;
}

DWORD VslSoundCaptureExternal(LPCWSTR source, LPCWAVEFORMATEX format, const BYTE *samples, DWORD bytes) {
  return vslhost::Guarded<DWORD>(0, [&]() -> DWORD {
    if (format == nullptr || !FormatPlayable(*format) || samples == nullptr || bytes < format->nBlockAlign) return 0;
    std::u16string name = source != nullptr ? std::u16string(source) : std::u16string(u"external");
    // Drops a trailing partial block: 10 bytes with a block of 4 become 8.
    const DWORD whole = bytes - bytes % format->nBlockAlign;
    const uint64_t lengthUs = static_cast<uint64_t>(whole) * 1000000u / format->nAvgBytesPerSec;
    // A length that rounds down to 0 becomes 1, because Add takes 0 as still playing.
    const DWORD sequence = Add(name, *format, 0xFFFFFFFFu, samples, whole, lengthUs == 0 ? 1 : lengthUs);
    Finished(S(), sequence);
    return sequence;
  });
}

}  // extern "C"
