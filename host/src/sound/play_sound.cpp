// PlaySoundW: one sound at a time, played on a wave output of its own, from
// a terminal file, a sound event of the registry or a RIFF image in memory.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "internal.h"
#include "sound/sound_internal.h"
#include "vslhost/devices.h"
#include "vslhost/files.h"
#include "vslhost/kernel.h"
#include "vslhost/registry.h"

namespace vslhost::sound {

namespace {

// Largest wave file or memory image played at all.
constexpr std::size_t kMaxImageBytes = 16u * 1024u * 1024u;
constexpr std::size_t kMaxEventNameChars = 255;

// Only Missing makes PlaySoundW fall back to the default sound; Malformed ends the call with
// ERROR_INVALID_DATA.
enum class Found { Yes, Missing, Malformed };

struct Loaded {
  WAVEFORMATEX format{};
  std::vector<BYTE> pcm;
  std::u16string source;
};

// The samples are copied because the parsed image only points into `bytes`, which FromFile frees
// when it returns.
Found FromImage(const BYTE *bytes, std::size_t size, Loaded *out) {
  WaveImage image;
  if (ParseWave(bytes, size, &image) != WaveStatus::Ok) return Found::Malformed;
  out->format = image.format;
  out->pcm.assign(image.data, image.data + image.bytes);
  return Found::Yes;
}

Found FromFile(const std::u16string &name, Loaded *out) {
  const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Found::Missing;
  Found result = Found::Malformed;
  const DWORD size = GetFileSize(file, nullptr);
  // A device opened by its stream name has no size: it is no wave file.
  if (size != 0xFFFFFFFFu && size <= kMaxImageBytes) {
    std::vector<BYTE> bytes(size);
    DWORD got = 0;
    // An empty file skips the read and reaches the parser with no bytes, so it counts as
    // Malformed, not Missing. The parser gets `got`, not `size`, so a short read never exposes
    // bytes that were not filled.
    if (size == 0 || ReadFile(file, bytes.data(), size, &got, nullptr) != FALSE)
      result = FromImage(bytes.data(), got, out);
  }
  CloseHandle(file);
  out->source = u"PlaySound:" + name;
  return result;
}

// The file of a sound event, or false when the registry has none.
bool EventFile(const std::u16string &event, std::u16string *file) {
  if (event.empty() || event.size() > kMaxEventNameChars) return false;
  const std::u16string path = u"ControlPanel\\Sounds\\" + event;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, 0, &key) != ERROR_SUCCESS) return false;
  WCHAR text[260] = {};
  DWORD type = 0;
  // One WCHAR is held back, so the zeroed buffer stays terminated even if the stored value has no
  // terminator: 520 - 2 = 518 bytes, or 259 characters.
  DWORD size = sizeof text - sizeof(WCHAR);
  const LONG r = RegQueryValueExW(key, u"Sound", nullptr, &type, reinterpret_cast<BYTE *>(text), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  std::u16string value(text, std::char_traits<char16_t>::length(text));
  if (value.empty()) return false;
  *file = std::move(value);
  return true;
}

Found FromEvent(const std::u16string &event, Loaded *out) {
  std::u16string file;
  if (!EventFile(event, &file)) return Found::Missing;
  const Found f = FromFile(file, out);
  // Replaces the file name FromFile put there, so the sound is recorded under its event name.
  out->source = u"PlaySound:" + event;
  return f;
}

// The built-in default: a 200 ms 1 kHz square tone at a quarter of full scale.
void BuiltInDefault(Loaded *out) {
  // Mono at 8000 samples per second and 16 bits gives 2 bytes a frame and 16000 bytes a second.
  // The 1600 samples last 200 ms, and a period of 8 samples makes 1000 Hz.
  out->format = WAVEFORMATEX{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  constexpr int kSamples = 1600;
  out->pcm.resize(kSamples * 2);
  for (int i = 0; i < kSamples; ++i) {
    const int16_t v = (i % 8) < 4 ? 8192 : -8192;
    std::memcpy(out->pcm.data() + 2 * i, &v, 2);
  }
  out->source = u"PlaySound:Default";
}

// SND_MEMORY is tested first because `sound` then points at bytes, not at a string. The image has
// to be readable for its RIFF size plus 8 bytes, since no other length is passed in.
Found Load(LPCWSTR sound, DWORD flags, Loaded *out) {
  if ((flags & SND_MEMORY) != 0) {
    // The image's own RIFF size says how far it reaches, as on the platform.
    const auto *p = reinterpret_cast<const BYTE *>(sound);
    if (std::memcmp(p, "RIFF", 4) != 0) return Found::Malformed;
    uint32_t riff = 0;
    std::memcpy(&riff, p + 4, 4);
    // Comparing before adding keeps `riff + 8` within the limit and from wrapping around 32 bits.
    if (riff > kMaxImageBytes - 8) return Found::Malformed;
    out->source = u"PlaySound:memory";
    return FromImage(p, riff + 8u, out);
  }
  const std::u16string name(sound);
  if ((flags & SND_ALIAS) != 0) return FromEvent(name, out);
  if ((flags & SND_FILENAME) != 0) return FromFile(name, out);
  std::u16string file;
  // This lookup only decides which way to go. Once the event names a file, a failure to open that
  // file is final, and `name` is not tried as a file name.
  if (EventFile(name, &file)) return FromEvent(name, out);
  return FromFile(name, out);
}

// Owns the header and the samples that the output's queue points at, so it must live until the
// output has returned the buffer.
struct Sound {
  std::shared_ptr<Output> out;
  WAVEHDR header{};
  std::vector<BYTE> pcm;
  bool loop = false;
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;

  void Finish() {
    std::lock_guard<std::mutex> lk(mu);
    finished = true;
    cv.notify_all();
  }
  bool Playing() {
    std::lock_guard<std::mutex> lk(mu);
    return !finished;
  }
  // Runs on the audio thread when the buffer comes back. A looping sound queues the same header
  // again, which is still prepared and no longer in the queue; a stop or a failed write finishes
  // it instead.
  void Done() {
    if (loop && !stop.load() && WriteChecked(*out, &header, sizeof header) == MMSYSERR_NOERROR) return;
    Finish();
  }
};

struct Player {
  std::mutex mu;  // one PlaySoundW setting up or stopping at a time
  std::shared_ptr<Sound> current;
};

// Never deleted, so no destructor at exit takes the player away from a thread still using it.
Player &P() {
  static Player *const player = new Player;
  return *player;
}

// The caller holds p.mu. `stop` must be set before Reset(), or a looping sound would requeue its
// buffer from Done() and Reset() would find the queue filled again. Close() comes after Reset()
// because it refuses while buffers are queued.
void StopLocked(Player &p) {
  std::shared_ptr<Sound> s = std::move(p.current);
  if (s == nullptr) return;
  s->stop.store(true);
  s->out->Reset();
  s->out->Close();
  s->Finish();
}

}  // namespace

void ResetPlayer() {
  Player &p = P();
  std::lock_guard<std::mutex> lk(p.mu);
  StopLocked(p);
}

}  // namespace vslhost::sound

using namespace vslhost::sound;

extern "C" BOOL PlaySoundW(LPCWSTR sound, HMODULE, DWORD flags) {
  return vslhost::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    vslhost::EnsureBooted();
    Player &p = P();
    if (sound == nullptr) {
      std::lock_guard<std::mutex> lk(p.mu);
      StopLocked(p);
      return TRUE;
    }
    if (!AudioOutputPresent()) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
    // A synchronous call waits for the end of the sound, which a loop does not reach by itself.
    if ((flags & SND_LOOP) != 0 && (flags & SND_ASYNC) == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    Loaded loaded;
    // Loading happens before the player is locked, so slow file access blocks no other caller and
    // a failed load leaves the current sound playing.
    Found found = Load(sound, flags, &loaded);
    if (found == Found::Missing && (flags & SND_NODEFAULT) == 0) {
      loaded = Loaded{};
      found = FromEvent(u"Default", &loaded);
      if (found != Found::Yes) {
        loaded = Loaded{};
        BuiltInDefault(&loaded);
        found = Found::Yes;
      }
    }
    if (found != Found::Yes) {
      SetLastError(found == Found::Missing ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_DATA);
      return FALSE;
    }
    auto s = std::make_shared<Sound>();
    {
      std::lock_guard<std::mutex> lk(p.mu);
      // A sound that has played out stays in p.current until the next stop, so Playing() has to be
      // asked as well.
      if ((flags & SND_NOSTOP) != 0 && p.current != nullptr && p.current->Playing()) return FALSE;
      StopLocked(p);
      s->pcm = std::move(loaded.pcm);
      s->loop = (flags & SND_LOOP) != 0;
      s->header.lpData = reinterpret_cast<LPSTR>(s->pcm.data());
      s->header.dwBufferLength = static_cast<DWORD>(s->pcm.size());
      // A plain pointer, because a shared one would form a cycle: the sound owns the output, and
      // the output owns this callback.
      Sound *raw = s.get();
      MMRESULT r = OpenOutput(loaded.format, CALLBACK_NULL, 0, 0, [raw](WAVEHDR *) { raw->Done(); },
                              std::move(loaded.source), &s->out);
      if (r != MMSYSERR_NOERROR) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
      }
      r = PrepareChecked(&s->header, sizeof s->header);
      if (r == MMSYSERR_NOERROR) r = WriteChecked(*s->out, &s->header, sizeof s->header);
      if (r != MMSYSERR_NOERROR) {
        s->out->Close();
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
      }
      p.current = s;
    }
    // The wait is outside p.mu, so another thread can stop this sound; `s` keeps it alive
    // meanwhile.
    if ((flags & SND_ASYNC) == 0) {
      std::unique_lock<std::mutex> lk(s->mu);
      s->cv.wait(lk, [&] { return s->finished; });
    }
    return TRUE;
  });
}
