// A wave file played over and over with a pause between plays, on a thread
// of its own. Starting and stopping are serialised, so two starts at once
// cannot leave two loops, and a stop joins the loop's thread before its
// record goes.
#include <memory>
#include <new>
#include <string>

#include "common/guard.h"
#include "common/handle.h"
#include "common/platform.h"
#include "common/process_state.h"
#include "common/simple_thread.h"
#include "sound/sound_internal.h"

namespace vsl::sound {

namespace {

constexpr SdkErrorCode kThreadFailed = 0xE7030001u;
constexpr SdkErrorCode kNoMemory = 0xE7030002u;
constexpr SdkErrorCode kBadParameter = 0xE7030003u;

// How often a stop says "stop" again while the loop's thread has not ended:
// a play that started just after the first stop is ended by the next.
constexpr DWORD kStopRepeatMs = 10;

struct PlayRecord {
  std::u16string file;
  DWORD interval = 0;
  HANDLE stop = nullptr;
  HANDLE finished = nullptr;
};

DWORD Loop(void *argument) {
  const auto *record = static_cast<const PlayRecord *>(argument);
  for (;;) {
    if (WaitForSingleObject(record->stop, 0) == WAIT_OBJECT_0) break;
    PlaySoundW(record->file.c_str(), nullptr, 0);
    if (WaitForSingleObject(record->stop, record->interval) != WAIT_TIMEOUT) break;
  }
  SetEvent(record->finished);
  return 0;
}

struct RepeatingWave {
  common::KernelHandle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  common::KernelHandle finished{CreateEventW(nullptr, TRUE, TRUE, nullptr)};
  std::unique_ptr<PlayRecord> record;
  std::unique_ptr<common::SimpleThread> thread;

  int Stop() {
    SetEvent(stop.get());
    const BOOL stopped = PlaySoundW(nullptr, nullptr, 0);
    if (thread != nullptr) {
      while (WaitForSingleObject(thread->ThreadHandle(), kStopRepeatMs) == WAIT_TIMEOUT) PlaySoundW(nullptr, nullptr, 0);
    }
    WaitForSingleObject(finished.get(), INFINITE);
    ResetEvent(stop.get());
    thread.reset();
    record.reset();
    return stopped != FALSE ? 0 : 1;
  }

  SdkErrorCode Start(const WCHAR *fileName, int intervalMs) {
    if (fileName == nullptr || intervalMs < 0) return kBadParameter;
    Stop();
    {
      common::DeviceHandle file(
          CreateFileW(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
      if (!file.valid()) return kBadParameter;
    }
    auto made = std::unique_ptr<PlayRecord>(new (std::nothrow) PlayRecord);
    if (made == nullptr) return kNoMemory;
    made->file = fileName;
    made->interval = static_cast<DWORD>(intervalMs);
    made->stop = stop.get();
    made->finished = finished.get();
    ResetEvent(finished.get());
    try {
      auto started = std::make_unique<common::SimpleThread>(&Loop, made.get());
      started->Start();
      thread = std::move(started);
      record = std::move(made);
    } catch (...) {
      SetEvent(finished.get());
      return kThreadFailed;
    }
    return VSL_SUCCESS;
  }
};

using LoopState = common::ProcessState<RepeatingWave>;

}  // namespace

void ForgetLoopStateForTest() {
  auto state = LoopState::Lock();
  state->stop.Release();
  state->finished.Release();
  state->thread.reset();
  state->record.reset();
  state->stop.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  state->finished.Reset(CreateEventW(nullptr, TRUE, TRUE, nullptr));
}

}  // namespace vsl::sound

using vsl::sound::LoopState;

extern "C" {

VSL_API SdkErrorCode Sound_PlayRepeatingWave(const WCHAR *fileName, int intervalMs) {
  return vsl::common::Guarded(0xE7030002u, 0xE7030001u,
                              [&] { return LoopState::Lock()->Start(fileName, intervalMs); });
}

VSL_API int Sound_StopRepeatingWave(void) {
  return vsl::common::Guarded(1, 1, [] { return LoopState::Lock()->Stop(); });
}

}  // extern "C"
