// The wave output: one audio thread per open output plays its queued buffers
// in real time, marks each done and reports it, and every buffer lands in
// the capture.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "internal.h"
#include "sound/sound_internal.h"
#include "vslhost/kernel.h"
#include "vslhost/registry.h"
#include "vslhost/windows.h"

namespace vslhost::sound {

namespace {

std::atomic<bool> g_audioOutput{false};
// One volume shared by the outputs; the audio thread reads it when a buffer starts and hands it to
// the capture.
std::atomic<DWORD> g_volume{0xFFFFFFFFu};
std::atomic<DWORD> g_threads{0};

std::mutex g_faultMu;
// A planned failure: `result` is returned for the next `count` calls. Zero means none, and
// 0xFFFFFFFF never runs down.
struct FaultSlot {
  MMRESULT result = MMSYSERR_NOERROR;
  DWORD count = 0;
};
FaultSlot g_faults[4];

// On the heap for the whole process: an audio thread still running at exit
// may reach it.
struct Table {
  std::mutex mu;
  std::map<uintptr_t, std::shared_ptr<Output>> outputs;
  uintptr_t next = 0x57000;  // never reused within a process
};
Table &Outputs() {
  static Table *const table = new Table;
  return *table;
}
#define g_tableMu (Outputs().mu)
#define g_outputs (Outputs().outputs)
#define g_nextHandle (Outputs().next)

// The flags change on the audio thread while other threads may read them, hence the atomic access
// to a plain field.
DWORD Flags(const WAVEHDR *h) { return std::atomic_ref<DWORD>(const_cast<WAVEHDR *>(h)->dwFlags).load(); }
void SetFlags(WAVEHDR *h, DWORD flags) { std::atomic_ref<DWORD>(h->dwFlags).store(flags); }

// Returns a counted reference, so the output survives a close on another thread while the caller
// still uses it.
std::shared_ptr<Output> Find(HWAVEOUT handle) {
  std::lock_guard<std::mutex> lk(g_tableMu);
  auto it = g_outputs.find(reinterpret_cast<uintptr_t>(handle));
  return it == g_outputs.end() ? nullptr : it->second;
}

}  // namespace

struct Output::Thread {
  static void Run(const std::shared_ptr<Output> &out) {
    out->Notify(WOM_OPEN, nullptr);
    std::unique_lock<std::mutex> lk(out->mu_);
    for (;;) {
      // Finished buffers go before new playback and before the check for closing, so the thread
      // does not end with a report outstanding.
      if (!out->returned_.empty()) {
        WAVEHDR *h = out->returned_.front();
        out->returned_.pop_front();
        // The buffer has already left returned_, so this flag is what tells Reset() that its
        // callback is still running. The lock is dropped for the call, which lets the callback
        // write or reset.
        out->delivering_ = true;
        lk.unlock();
        out->Notify(WOM_DONE, h);
        lk.lock();
        out->delivering_ = false;
        out->idle_.notify_all();
        continue;
      }
      if (out->queue_.empty()) {
        out->idle_.notify_all();
        if (out->closing_) break;
        out->wake_.wait(lk);
        continue;
      }
      WAVEHDR *h = out->queue_.front();
      // Remembered so that a reset can be noticed both during the wait and after the lock was
      // dropped for the capture.
      const uint64_t generation = out->resetGeneration_;
      const DWORD align = out->format_.nBlockAlign;
      // A trailing part of a frame is not played: 1001 bytes at an alignment of 4 become 1000.
      const DWORD bytes = h->dwBufferLength - h->dwBufferLength % align;
      const DWORD sequence =
          Capture::Begin(out->source_, out->format_, g_volume.load(), reinterpret_cast<const BYTE *>(h->lpData), bytes);
      // 88200 bytes at 176400 bytes per second give 500000 microseconds. The product is made in 64
      // bits because it would overflow 32.
      const auto length = std::chrono::microseconds(static_cast<uint64_t>(bytes) * 1000000u / out->format_.nAvgBytesPerSec);
      // The buffer stays at the front of the queue while it plays, so Close() still sees it as
      // queued. New writes also signal wake_, but the predicate ends the wait early only for a
      // reset. An empty buffer does not wait and is not cut.
      const bool cut = bytes != 0 && out->wake_.wait_until(lk, std::chrono::steady_clock::now() + length,
                                                           [&] { return out->resetGeneration_ != generation; });
      // Ending the capture may write a file, so writers and resets are not held up by it.
      lk.unlock();
      Capture::End(sequence, cut);
      lk.lock();
      // A reset while the capture ended has returned the buffer already.
      if (out->resetGeneration_ != generation) continue;
      // Without a reset, others can only have appended to the queue, so the front is still `h`.
      // WHDR_DONE is set before the callback is told.
      out->queue_.pop_front();
      SetFlags(h, (Flags(h) | WHDR_DONE) & ~WHDR_INQUEUE);
      out->returned_.push_back(h);
    }
    lk.unlock();
    out->Notify(WOM_CLOSE, nullptr);
  }
};

Output::Output(HWAVEOUT handle, const WAVEFORMATEX &format, DWORD callbackType, DWORD_PTR callback, DWORD_PTR instance,
               std::function<void(WAVEHDR *)> internal, std::u16string source)
    : handle_(handle),
      format_(format),
      callbackType_(callbackType),
      callback_(callback),
      instance_(instance),
      internal_(std::move(internal)),
      source_(std::move(source)) {}

// Destroying a std::thread that is still joinable terminates the process, so Close() must have
// joined it before the last reference goes.
Output::~Output() = default;

// Called without mu_ held, so that a callback may call back into the output. An internal receiver
// gets finished buffers only, not the open and close messages.
void Output::Notify(UINT message, WAVEHDR *header) {
  try {
    if (internal_) {
      if (message == WOM_DONE) internal_(header);
      return;
    }
    switch (callbackType_) {
      case CALLBACK_FUNCTION:
        reinterpret_cast<LPWAVECALLBACK>(callback_)(handle_, message, instance_, reinterpret_cast<DWORD_PTR>(header), 0);
        break;
      case CALLBACK_EVENT:
        // The event is set for open, done and close alike, so a waiter has to look at the header's
        // flags to tell them apart.
        SetEvent(reinterpret_cast<HANDLE>(callback_));
        break;
      case CALLBACK_WINDOW:
        PostMessageW(reinterpret_cast<HWND>(callback_), message, reinterpret_cast<WPARAM>(handle_),
                     reinterpret_cast<LPARAM>(header));
        break;
      default:
        break;
    }
  } catch (...) {
    // A callback's failure is its own; the output plays on.
  }
}

// Call with mu_ held: threadId_ is stored under that lock, so even a callback for WOM_OPEN sees
// the right value.
bool Output::OnAudioThread() const { return std::this_thread::get_id() == threadId_; }

// Queues the pointer without copying, so the header and its samples must stay in place until the
// buffer is done. Testing and setting the flags under mu_ keeps two writers of one output from
// queueing the same header twice.
MMRESULT Output::Write(WAVEHDR *h) {
  std::lock_guard<std::mutex> lk(mu_);
  if (closing_) return MMSYSERR_INVALHANDLE;
  const DWORD flags = Flags(h);
  if ((flags & WHDR_PREPARED) == 0) return WAVERR_UNPREPARED;
  if ((flags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
  SetFlags(h, (flags & ~WHDR_DONE) | WHDR_INQUEUE);
  queue_.push_back(h);
  wake_.notify_all();
  return MMSYSERR_NOERROR;
}

// Moves the queue to returned_ and raises the generation, which cuts the playing buffer short. It
// then waits for the reports and repeats if a callback queued something new.
void Output::Reset() {
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    for (WAVEHDR *h : queue_) {
      SetFlags(h, (Flags(h) | WHDR_DONE) & ~WHDR_INQUEUE);
      returned_.push_back(h);
    }
    queue_.clear();
    ++resetGeneration_;
    wake_.notify_all();
    // From a callback the buffers are reported once it returns.
    if (OnAudioThread()) return;
    idle_.wait(lk, [&] { return returned_.empty() && !delivering_; });
    // A callback that was running may have written a buffer again.
    if (queue_.empty()) return;
  }
}

// Succeeds only with an empty queue, so reset first to close early. Once closing_ is set Write()
// refuses, and the audio thread reports what is left and ends.
MMRESULT Output::Close() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (OnAudioThread()) return MMSYSERR_ERROR;  // it would wait for itself
    if (closing_) return MMSYSERR_INVALHANDLE;
    if (!queue_.empty()) return WAVERR_STILLPLAYING;
    closing_ = true;
    wake_.notify_all();
  }
  // Joined without mu_, which the audio thread needs in order to finish. The handle leaves the
  // table only afterwards, so callbacks up to WOM_CLOSE can still look it up.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lk(g_tableMu);
  g_outputs.erase(reinterpret_cast<uintptr_t>(handle_));
  return MMSYSERR_NOERROR;
}

bool AudioOutputPresent() { return g_audioOutput.load(); }

// With a count of 2, two calls fail and the third succeeds.
MMRESULT TakeFault(DWORD kind) {
  std::lock_guard<std::mutex> lk(g_faultMu);
  FaultSlot &slot = g_faults[kind];
  if (slot.count == 0) return MMSYSERR_NOERROR;
  if (slot.count != 0xFFFFFFFFu) --slot.count;
  return slot.result;
}

MMRESULT CheckOpen(UINT deviceId, const WAVEFORMATEX *format) {
  if (!g_audioOutput.load()) return MMSYSERR_NODRIVER;
  if (deviceId != 0 && deviceId != WAVE_MAPPER) return MMSYSERR_BADDEVICEID;
  if (format == nullptr) return MMSYSERR_INVALPARAM;
  if (!FormatPlayable(*format)) return WAVERR_BADFORMAT;
  return MMSYSERR_NOERROR;
}

MMRESULT OpenOutput(const WAVEFORMATEX &format, DWORD callbackType, DWORD_PTR callback, DWORD_PTR instance,
                    std::function<void(WAVEHDR *)> internal, std::u16string source, std::shared_ptr<Output> *out) {
  if (const MMRESULT fault = TakeFault(VSL_SOUND_FAULT_OPEN); fault != MMSYSERR_NOERROR) return fault;
  HWAVEOUT handle;
  {
    std::lock_guard<std::mutex> lk(g_tableMu);
    handle = reinterpret_cast<HWAVEOUT>(g_nextHandle);
    // Handles run 0x57000, 0x57004, 0x57008 and so on.
    g_nextHandle += 4;
  }
  auto output = std::make_shared<Output>(handle, format, callbackType, callback, instance, std::move(internal),
                                         std::move(source));
  output->format_.cbSize = 0;
  {
    // Entered before the thread starts, because its WOM_OPEN callback may already use the handle.
    std::lock_guard<std::mutex> lk(g_tableMu);
    g_outputs.emplace(reinterpret_cast<uintptr_t>(handle), output);
  }
  // The thread keeps the output alive until it ends, the table until close.
  std::lock_guard<std::mutex> lk(output->mu_);
  try {
    // Counted before the thread exists, so its own decrement cannot come first; the handler below
    // takes the count back if the start fails.
    g_threads.fetch_add(1);
    output->thread_ = std::thread([output] {
      Output::Thread::Run(output);
      g_threads.fetch_sub(1);
    });
  } catch (...) {
    g_threads.fetch_sub(1);
    std::lock_guard<std::mutex> tl(g_tableMu);
    g_outputs.erase(reinterpret_cast<uintptr_t>(handle));
    return MMSYSERR_NOMEM;
  }
  // mu_ is still held, so the audio thread cannot enter its loop before its id is known.
  output->threadId_ = output->thread_.get_id();
  *out = std::move(output);
  return MMSYSERR_NOERROR;
}

// A null data pointer is accepted only with a length of zero. The arguments are checked before a
// fault is taken, so a bad call does not use one up.
MMRESULT PrepareChecked(WAVEHDR *h, UINT size) {
  if (h == nullptr || size < sizeof(WAVEHDR) || (h->lpData == nullptr && h->dwBufferLength != 0))
    return MMSYSERR_INVALPARAM;
  if (const MMRESULT fault = TakeFault(VSL_SOUND_FAULT_PREPARE); fault != MMSYSERR_NOERROR) return fault;
  const DWORD flags = Flags(h);
  if ((flags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
  SetFlags(h, flags | WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT WriteChecked(Output &out, WAVEHDR *h, UINT size) {
  if (h == nullptr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  // Tested here so that an unprepared header does not consume a planned fault; Write() tests it
  // again under the lock.
  if ((Flags(h) & WHDR_PREPARED) == 0) return WAVERR_UNPREPARED;
  if (const MMRESULT fault = TakeFault(VSL_SOUND_FAULT_WRITE); fault != MMSYSERR_NOERROR) return fault;
  return out.Write(h);
}

void ResetOutputs() {
  std::map<uintptr_t, std::shared_ptr<Output>> outputs;
  {
    std::lock_guard<std::mutex> lk(g_tableMu);
    // Works on a copy because Close() locks the table and erases from it, which would deadlock or
    // upset the iteration.
    outputs = g_outputs;
  }
  // Every buffer still queued is reported before its output goes, so no
  // caller waits for a callback that never comes.
  for (auto &[handle, out] : outputs) {
    out->Reset();
    out->Close();
  }
  {
    std::lock_guard<std::mutex> lk(g_faultMu);
    for (auto &f : g_faults) f = FaultSlot{};
  }
  g_volume.store(0xFFFFFFFFu);
  g_audioOutput.store(false);
}

}  // namespace vslhost::sound

using vslhost::Guarded;
using namespace vslhost::sound;

extern "C" {

// Whether there is an audio output is the terminal's: these boot it first.
UINT waveOutGetNumDevs(void) {
  vslhost::EnsureBooted();
  return g_audioOutput.load() ? 1u : 0u;
}

MMRESULT waveOutOpen(LPHWAVEOUT waveOut, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                     DWORD flags) {
  return Guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
    vslhost::EnsureBooted();
    if ((flags & ~(WAVE_FORMAT_QUERY | CALLBACK_TYPEMASK)) != 0) return MMSYSERR_INVALFLAG;
    if (const MMRESULT r = CheckOpen(deviceId, format); r != MMSYSERR_NOERROR) return r;
    // A query ends before the test of `waveOut`, so it may pass null there.
    if ((flags & WAVE_FORMAT_QUERY) != 0) return MMSYSERR_NOERROR;
    if (waveOut == nullptr) return MMSYSERR_INVALPARAM;
    const DWORD type = flags & CALLBACK_TYPEMASK;
    switch (type) {
      case CALLBACK_NULL:
        break;
      case CALLBACK_FUNCTION:
      case CALLBACK_EVENT:
      case CALLBACK_WINDOW:
        if (callback == 0) return MMSYSERR_INVALPARAM;
        break;
      default:
        return MMSYSERR_INVALFLAG;
    }
    std::shared_ptr<Output> out;
    const MMRESULT r = OpenOutput(*format, type, callback, instance, nullptr, u"waveOut", &out);
    if (r != MMSYSERR_NOERROR) return r;
    *waveOut = out->handle();
    return MMSYSERR_NOERROR;
  });
}

MMRESULT waveOutPrepareHeader(HWAVEOUT waveOut, LPWAVEHDR header, UINT headerSize) {
  return Guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
    if (Find(waveOut) == nullptr) return MMSYSERR_INVALHANDLE;
    return PrepareChecked(header, headerSize);
  });
}

// Refuses while the buffer is queued; unpreparing a header that was not prepared succeeds.
MMRESULT waveOutUnprepareHeader(HWAVEOUT waveOut, LPWAVEHDR header, UINT headerSize) {
  return Guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
    if (Find(waveOut) == nullptr) return MMSYSERR_INVALHANDLE;
    if (header == nullptr || headerSize < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    const DWORD flags = Flags(header);
    if ((flags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
    SetFlags(header, flags & ~WHDR_PREPARED);
    return MMSYSERR_NOERROR;
  });
}

MMRESULT waveOutWrite(HWAVEOUT waveOut, LPWAVEHDR header, UINT headerSize) {
  return Guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
    auto out = Find(waveOut);
    if (out == nullptr) return MMSYSERR_INVALHANDLE;
    return WriteChecked(*out, header, headerSize);
  });
}

MMRESULT waveOutReset(HWAVEOUT waveOut) {
  return Guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
    auto out = Find(waveOut);
    if (out == nullptr) return MMSYSERR_INVALHANDLE;
    out->Reset();
    return MMSYSERR_NOERROR;
  });
}

MMRESULT waveOutClose(HWAVEOUT waveOut) {
  return Guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
    auto out = Find(waveOut);
    if (out == nullptr) return MMSYSERR_INVALHANDLE;
    return out->Close();
  });
}

MMRESULT waveOutGetVolume(HWAVEOUT waveOut, LPDWORD volume) {
  return Guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
    vslhost::EnsureBooted();
    // A null handle stands for the device and needs an audio output to be present; any other
    // handle must be open.
    if (waveOut != nullptr && Find(waveOut) == nullptr) return MMSYSERR_INVALHANDLE;
    if (waveOut == nullptr && !g_audioOutput.load()) return MMSYSERR_BADDEVICEID;
    if (volume == nullptr) return MMSYSERR_INVALPARAM;
    *volume = g_volume.load();
    return MMSYSERR_NOERROR;
  });
}

MMRESULT waveOutSetVolume(HWAVEOUT waveOut, DWORD volume) {
  return Guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
    vslhost::EnsureBooted();
    if (waveOut != nullptr && Find(waveOut) == nullptr) return MMSYSERR_INVALHANDLE;
    if (waveOut == nullptr && !g_audioOutput.load()) return MMSYSERR_BADDEVICEID;
    // Applies to buffers that start later; one already playing was captured with the old value.
    g_volume.store(volume);
    return MMSYSERR_NOERROR;
  });
}

void AudioUpdateFromRegistry(void) {
  Guarded<int>(0, [&] {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"ControlPanel\\Volume", 0, 0, &key) != ERROR_SUCCESS) return 0;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    const LONG r = RegQueryValueExW(key, u"Volume", nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
    RegCloseKey(key);
    // A missing value, or one that is not a full DWORD, leaves the volume as it was.
    if (r == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value) g_volume.store(value);
    return 0;
  });
}

// Only gates new opens and device queries; outputs already open play on.
void VslHostSetAudioOutput(BOOL present) { g_audioOutput.store(present != FALSE); }
BOOL VslHostHasAudioOutput(void) { return g_audioOutput.load() ? TRUE : FALSE; }

void VslHostSoundFault(DWORD kind, MMRESULT result, DWORD count) {
  // The range check keeps `kind` a valid index into g_faults. A count of zero cancels an earlier
  // fault.
  if (kind < VSL_SOUND_FAULT_OPEN || kind > VSL_SOUND_FAULT_WRITE) return;
  std::lock_guard<std::mutex> lk(g_faultMu);
  g_faults[kind] = FaultSlot{result, count};
}

// Includes PlaySoundW's own output, which stays open after its sound ends until the next stop.
DWORD VslSoundOpenOutputs(void) {
  std::lock_guard<std::mutex> lk(g_tableMu);
  return static_cast<DWORD>(g_outputs.size());
}

// An output's thread lowers this count before it ends, so after a successful Close() it is no
// longer included.
DWORD VslSoundRunningThreads(void) { return g_threads.load(); }

}  // extern "C"
