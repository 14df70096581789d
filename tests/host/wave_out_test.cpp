// The wave output and PlaySoundW as the platform documents them, and the
// capture of what played.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "sound/riff.h"
#include "support/test_support.h"
#include "support/wave_file.h"
#include "vslhost/platform.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One sample takes 2 bytes, so 8000 samples a second make 16000 bytes a second, or 16 bytes per
// millisecond. Buffer and the byte counts checked below rest on that figure.
constexpr WAVEFORMATEX kMono8k{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};

class WaveTest : public vsltest::HostTest {
 protected:
  // Gives each test an output to start with; the test of a missing output switches it off again.
  void SetUp() override {
    HostTest::SetUp();
    VslHostSetAudioOutput(TRUE);
  }
};

// A snapshot of the captured plays, the newest last. The vector starts at full capacity, the call
// answers how many entries it filled, and the unused rest is cut off. A play shows up once it has
// started, not when it ends, so tests poll this to learn that a sound is running.
std::vector<VslSoundCapture> Captured() {
  std::vector<VslSoundCapture> all(VSL_SOUND_CAPTURE_ENTRIES);
  const DWORD n = VslSoundCaptured(all.data(), static_cast<DWORD>(all.size()));
  all.resize(n);
  return all;
}

// Milliseconds of 8 kHz 16-bit mono silence.
struct Buffer {
  // At 16 bytes per millisecond, 100 ms become 1600 bytes. The header points into samples, so the
  // vector must not grow afterwards, and a copied Buffer would still point at the first one's
  // bytes.
  explicit Buffer(DWORD ms) : samples(ms * 16u, 0) {
    header.lpData = reinterpret_cast<LPSTR>(samples.data());
    header.dwBufferLength = static_cast<DWORD>(samples.size());
  }
  std::vector<BYTE> samples;
  WAVEHDR header{};
};

// What a function callback saw.
struct Calls {
  struct Call {
    UINT message;
    DWORD_PTR header;
    std::thread::id thread;
    // Taken at the moment of the call, because the header's own flags can change before the test
    // looks at them.
    DWORD flags;
  };
  // Guards calls, which the audio thread appends to while the test thread reads.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Call> calls;

  // The instance value handed to waveOutOpen is the address of the Calls object, which therefore
  // has to outlive the open output. p1 is the WAVEHDR for WOM_DONE and 0 for open and close, hence
  // the test before the flags are read.
  static void Callback(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
    auto *self = reinterpret_cast<Calls *>(instance);
    const DWORD flags = p1 != 0 ? reinterpret_cast<WAVEHDR *>(p1)->dwFlags : 0;
    std::lock_guard<std::mutex> lk(self->mu);
    self->calls.push_back({message, p1, std::this_thread::get_id(), flags});
    self->cv.notify_all();
  }
  // Counts every matching call since the start, not just new ones, so a message that came before
  // the wait still satisfies it. A timeout of 0 ms merely asks whether it is already there. The
  // answer is false if fewer than count arrived in time.
  bool WaitFor(UINT message, std::size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, timeout, [&] {
      std::size_t n = 0;
      for (const auto &c : calls) n += c.message == message ? 1 : 0;
      return n >= count;
    });
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lk(mu);
    return calls.size();
  }
};

HWAVEOUT OpenWithCallback(Calls &calls) {
  HWAVEOUT out = nullptr;
  // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and this
  // function has to return a handle.
  EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &kMono8k, reinterpret_cast<DWORD_PTR>(&Calls::Callback),
                        reinterpret_cast<DWORD_PTR>(&calls), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  return out;
}

TEST_F(WaveTest, WithoutAnAudioOutputNothingOpens) {
  VslHostSetAudioOutput(FALSE);
  HWAVEOUT out = nullptr;
  EXPECT_EQ(waveOutGetNumDevs(), 0u);
  EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &kMono8k, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
  // A query needs no place for a handle, yet without a device it fails just as the real open does.
  EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &kMono8k, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NODRIVER);
  DWORD volume = 0;
  EXPECT_EQ(waveOutGetVolume(nullptr, &volume), MMSYSERR_BADDEVICEID);
  const std::string image = vsltest::SquareWaveFile(10);
  // With SND_MEMORY the name argument is the address of the WAVE image itself, so the byte pointer
  // goes through void to reach the type the call takes.
  EXPECT_FALSE(PlaySoundW(static_cast<LPCWSTR>(static_cast<const void *>(image.data())), nullptr, SND_MEMORY));
}

TEST_F(WaveTest, OpenChecksDeviceFormatAndFlags) {
  EXPECT_EQ(waveOutGetNumDevs(), 1u);
  // Copies kMono8k and changes one field, so a refused row differs from an accepted format in that
  // field alone.
  auto format = [](auto change) {
    WAVEFORMATEX f = kMono8k;
    change(f);
    return f;
  };
  struct Case {
    const char *what;
    UINT device;
    WAVEFORMATEX format;
    DWORD_PTR callback;
    DWORD flags;
    MMRESULT result;
  };
  // For the accepted stereo row, 2 channels of 2 bytes give an alignment of 4, and 44100 times 4
  // gives 176400. The row with the byte rate off says 8000 where 8000 samples of 2 bytes need
  // 16000. There is one device, so 0 and WAVE_MAPPER are accepted and 1 is not.
  const Case cases[] = {
      {"query", WAVE_MAPPER, kMono8k, 0, WAVE_FORMAT_QUERY, MMSYSERR_NOERROR},
      {"query of device 0", 0, kMono8k, 0, WAVE_FORMAT_QUERY, MMSYSERR_NOERROR},
      {"stereo 44.1 kHz", WAVE_MAPPER, {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0}, 0, WAVE_FORMAT_QUERY,
       MMSYSERR_NOERROR},
      {"device 1", 1, kMono8k, 0, WAVE_FORMAT_QUERY, MMSYSERR_BADDEVICEID},
      {"not PCM", WAVE_MAPPER, format([](WAVEFORMATEX &f) { f.wFormatTag = 2; }), 0, 0, WAVERR_BADFORMAT},
      {"24 bits", WAVE_MAPPER, format([](WAVEFORMATEX &f) { f.wBitsPerSample = 24; }), 0, 0, WAVERR_BADFORMAT},
      {"byte rate off", WAVE_MAPPER, format([](WAVEFORMATEX &f) { f.nAvgBytesPerSec = 8000; }), 0, 0,
       WAVERR_BADFORMAT},
      {"unknown flag", WAVE_MAPPER, kMono8k, 0, 0x80, MMSYSERR_INVALFLAG},
      {"thread callback", WAVE_MAPPER, kMono8k, 1, CALLBACK_THREAD, MMSYSERR_INVALFLAG},
      {"function callback without a function", WAVE_MAPPER, kMono8k, 0, CALLBACK_FUNCTION, MMSYSERR_INVALPARAM},
  };
  for (const Case &c : cases) {
    // No row leaves an output to close: each is either a query or expected to be refused.
    HWAVEOUT out = nullptr;
    EXPECT_EQ(waveOutOpen(&out, c.device, &c.format, c.callback, 0, c.flags), c.result) << c.what;
  }
  EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, nullptr, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_INVALPARAM);
  EXPECT_EQ(VslSoundOpenOutputs(), 0u) << "a query opens nothing";
}

TEST_F(WaveTest, ABufferPlaysInRealTimeAndIsReportedOnTheAudioThread) {
  Calls calls;
  HWAVEOUT out = OpenWithCallback(calls);
  ASSERT_TRUE(calls.WaitFor(WOM_OPEN, 1));
  Buffer b(100);
  // A mark in otherwise silent data, looked for in the capture at the end.
  b.samples[0] = 0x12;
  ASSERT_EQ(waveOutPrepareHeader(out, &b.header, sizeof b.header), MMSYSERR_NOERROR);
  // Taken before the write, so the measured time cannot come out shorter than the play. The limit
  // of 95 ms leaves 5 ms of tolerance under the buffer's 100 ms.
  const auto start = Clock::now();
  ASSERT_EQ(waveOutWrite(out, &b.header, sizeof b.header), MMSYSERR_NOERROR);
  // The audio thread sets the flags while the caller looks at them, as
  // callers polling WHDR_DONE do: read them as it writes them.
  EXPECT_NE(std::atomic_ref<DWORD>(b.header.dwFlags).load() & (WHDR_INQUEUE | WHDR_DONE), 0u);
  ASSERT_TRUE(calls.WaitFor(WOM_DONE, 1));
  EXPECT_GE(Clock::now() - start, 95ms);
  {
    std::lock_guard<std::mutex> lk(calls.mu);
    const auto &done = calls.calls.back();
    EXPECT_EQ(done.header, reinterpret_cast<DWORD_PTR>(&b.header));
    EXPECT_NE(done.thread, std::this_thread::get_id());
    EXPECT_EQ(done.flags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE) << "done before it is reported";
  }
  ASSERT_EQ(waveOutUnprepareHeader(out, &b.header, sizeof b.header), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  // There is no wait here, so WOM_CLOSE has to be delivered before waveOutClose returns. The count
  // is compared again after a pause to catch a late callback.
  const std::size_t seen = calls.Count();
  EXPECT_EQ(calls.calls.back().message, WOM_CLOSE);
  EXPECT_EQ(VslSoundRunningThreads(), 0u);

  const auto played = Captured();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(std::u16string(played[0].source), u"waveOut");
  EXPECT_EQ(played[0].bytes, 1600u);
  EXPECT_GE(played[0].endUs - played[0].startUs, 95000u);
  EXPECT_FALSE(played[0].cut);
  BYTE first = 0;
  // There is room for one byte only, but the answer is the size of the whole recording: 100 ms
  // times 16 is 1600.
  EXPECT_EQ(VslSoundCapturedSamples(played[0].sequence, &first, 1), 1600u);
  EXPECT_EQ(first, 0x12);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(calls.Count(), seen) << "no callback after close";
}

TEST_F(WaveTest, AnEventCallbackIsSetForEveryBuffer) {
  // Auto-reset and initially unset, so each successful wait uses up one signal. The first wait
  // takes the one for the open, which would otherwise pass for the end of a buffer.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HWAVEOUT out = nullptr;
  ASSERT_EQ(waveOutOpen(&out, 0, &kMono8k, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT), MMSYSERR_NOERROR);
  ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);  // WOM_OPEN
  Buffer a(20), b(20);
  for (Buffer *x : {&a, &b}) {
    ASSERT_EQ(waveOutPrepareHeader(out, &x->header, sizeof x->header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(out, &x->header, sizeof x->header), MMSYSERR_NOERROR);
  }
  // An event holds one signal at most, not a count. The two ends are told apart because b finishes
  // about 20 ms after a, which leaves the first wait time to consume its signal.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  EXPECT_NE(a.header.dwFlags & WHDR_DONE, 0u);
  EXPECT_NE(b.header.dwFlags & WHDR_DONE, 0u);
  EXPECT_EQ(Captured().size(), 2u);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  CloseHandle(event);
}

TEST_F(WaveTest, HeadersFollowPrepareWriteUnprepareAndResetReturnsThem) {
  Calls calls;
  HWAVEOUT out = OpenWithCallback(calls);
  // Two seconds, long enough that the buffer is still queued during all the refused calls below.
  Buffer b(2000);
  EXPECT_EQ(waveOutWrite(out, &b.header, sizeof b.header), WAVERR_UNPREPARED);
  // A size one byte short of the structure is refused, and the header stays unprepared, so the
  // next call can prepare it properly.
  EXPECT_EQ(waveOutPrepareHeader(out, &b.header, sizeof b.header - 1), MMSYSERR_INVALPARAM);
  ASSERT_EQ(waveOutPrepareHeader(out, &b.header, sizeof b.header), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(out, &b.header, sizeof b.header), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutWrite(out, &b.header, sizeof b.header), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutUnprepareHeader(out, &b.header, sizeof b.header), WAVERR_STILLPLAYING);
  // A queued buffer blocks the close; the handle stays valid and the reset below can still use it.
  EXPECT_EQ(waveOutClose(out), WAVERR_STILLPLAYING);

  while (Captured().empty()) std::this_thread::sleep_for(1ms);  // it plays
  // Nearly two seconds of sound remain at this point, so a return within one second shows that the
  // reset did not let the buffer play out.
  const auto start = Clock::now();
  ASSERT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
  EXPECT_LT(Clock::now() - start, 1000ms);
  EXPECT_EQ(b.header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
  EXPECT_TRUE(calls.WaitFor(WOM_DONE, 1, 0ms)) << "reported before the reset returns";
  ASSERT_EQ(waveOutUnprepareHeader(out, &b.header, sizeof b.header), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutWrite(out, &b.header, sizeof b.header), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_INVALHANDLE);
  // The entry exists from the start of the play, so the test waits for the capture before it reads
  // the cut mark.
  ASSERT_TRUE(VslSoundWaitCaptured(1, 1000));
  EXPECT_TRUE(Captured().at(0).cut);
}

TEST_F(WaveTest, VolumeIsTheOutputsAndFollowsTheRegistry) {
  DWORD volume = 0;
  ASSERT_EQ(waveOutGetVolume(nullptr, &volume), MMSYSERR_NOERROR);
  EXPECT_EQ(volume, 0xFFFFFFFFu);
  // The low word is the left channel and the high word the right, so this asks for about half
  // volume on both.
  ASSERT_EQ(waveOutSetVolume(nullptr, 0x7FFF7FFFu), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutGetVolume(nullptr, &volume), MMSYSERR_NOERROR);
  EXPECT_EQ(volume, 0x7FFF7FFFu);
  EXPECT_EQ(waveOutSetVolume(reinterpret_cast<HWAVEOUT>(0x999), 0), MMSYSERR_INVALHANDLE);

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"ControlPanel\\Volume", 0, nullptr, 0, 0, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // Differs from both the initial and the just-set volume, so reading it back shows that
  // AudioUpdateFromRegistry really took it from the registry.
  const DWORD stored = 0x12341234u;
  ASSERT_EQ(RegSetValueExW(key, u"Volume", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&stored), sizeof stored),
            ERROR_SUCCESS);
  RegCloseKey(key);
  AudioUpdateFromRegistry();
  ASSERT_EQ(waveOutGetVolume(nullptr, &volume), MMSYSERR_NOERROR);
  EXPECT_EQ(volume, stored);
}

TEST_F(WaveTest, InjectedFaultsAnswerInsteadOfTheOutput) {
  // The last argument is how many calls the fault answers: with 1, the first open fails and the
  // second goes through.
  VslHostSoundFault(VSL_SOUND_FAULT_OPEN, MMSYSERR_NOMEM, 1);
  HWAVEOUT out = nullptr;
  EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &kMono8k, 0, 0, CALLBACK_NULL), MMSYSERR_NOMEM);
  ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &kMono8k, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  Buffer b(10);
  ASSERT_EQ(waveOutPrepareHeader(out, &b.header, sizeof b.header), MMSYSERR_NOERROR);
  VslHostSoundFault(VSL_SOUND_FAULT_WRITE, MMSYSERR_ERROR, 1);
  EXPECT_EQ(waveOutWrite(out, &b.header, sizeof b.header), MMSYSERR_ERROR);
  // A failed write must leave the header out of the queue; otherwise the close below would answer
  // WAVERR_STILLPLAYING.
  EXPECT_EQ(b.header.dwFlags & WHDR_INQUEUE, 0u);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  VslHostSoundFault(VSL_SOUND_FAULT_OPEN, MMSYSERR_ALLOCATED, 1);
  const std::string image = vsltest::SquareWaveFile(10);
  EXPECT_FALSE(PlaySoundW(static_cast<LPCWSTR>(static_cast<const void *>(image.data())), nullptr, SND_MEMORY)) << "PlaySoundW opens one too";
}

// --- PlaySoundW ---------------------------------------------------------------------

LPCWSTR Image(const std::string &image) { return static_cast<LPCWSTR>(static_cast<const void *>(image.data())); }

TEST_F(WaveTest, ASynchronousSoundReturnsWhenItEnded) {
  const std::string image = vsltest::SquareWaveFile(100);
  const auto start = Clock::now();
  ASSERT_TRUE(PlaySoundW(Image(image), nullptr, SND_MEMORY));
  EXPECT_GE(Clock::now() - start, 95ms);
  const auto played = Captured();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(std::u16string(played[0].source), u"PlaySound:memory");
  // Checked without a wait, since a synchronous play must have its end recorded by the time it
  // returns.
  EXPECT_NE(played[0].endUs, 0u);
}

TEST_F(WaveTest, AnAsynchronousSoundStopsAtOnce) {
  const std::string image = vsltest::SquareWaveFile(3000);
  const auto start = Clock::now();
  ASSERT_TRUE(PlaySoundW(Image(image), nullptr, SND_MEMORY | SND_ASYNC));
  EXPECT_FALSE(PlaySoundW(Image(image), nullptr, SND_MEMORY | SND_ASYNC | SND_NOSTOP)) << "one plays already";
  while (Captured().empty()) std::this_thread::sleep_for(1ms);
  // A null sound plays nothing and stops the current one. It is sent only after the capture shows
  // the sound running, so there is something to cut.
  ASSERT_TRUE(PlaySoundW(nullptr, nullptr, 0));
  EXPECT_LT(Clock::now() - start, 1000ms);
  const auto played = Captured();
  // One entry only: the call refused under SND_NOSTOP neither played nor replaced the first sound.
  ASSERT_EQ(played.size(), 1u);
  EXPECT_TRUE(played[0].cut);
  EXPECT_EQ(VslSoundOpenOutputs(), 0u);
}

TEST_F(WaveTest, ALoopRepeatsUntilStopped) {
  const std::string image = vsltest::SquareWaveFile(20);
  EXPECT_FALSE(PlaySoundW(Image(image), nullptr, SND_MEMORY | SND_LOOP)) << "a loop is asynchronous";
  ASSERT_TRUE(PlaySoundW(Image(image), nullptr, SND_MEMORY | SND_ASYNC | SND_LOOP));
  // Each repeat is an entry of its own, so three entries mean the 20 ms image came round again.
  ASSERT_TRUE(VslSoundWaitCaptured(3, 5000));
  ASSERT_TRUE(PlaySoundW(nullptr, nullptr, 0));
  const std::size_t plays = Captured().size();
  // Long enough for two more repeats of 20 ms, so a loop that survived the stop would raise the
  // count.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Captured().size(), plays);
}

TEST_F(WaveTest, StopEndsASynchronousSoundOfAnotherThread) {
  const std::string image = vsltest::SquareWaveFile(3000);
  std::atomic<bool> returned{false};
  const auto start = Clock::now();
  // The thread uses the locals by reference, so it is joined before they go out of scope. Its 3 s
  // sound can only let the join finish within 1.5 s if the stop reached it.
  std::thread player([&] {
    PlaySoundW(Image(image), nullptr, SND_MEMORY);
    returned = true;
  });
  while (Captured().empty()) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(PlaySoundW(nullptr, nullptr, 0));
  player.join();
  EXPECT_TRUE(returned);
  EXPECT_LT(Clock::now() - start, 1500ms);
}

TEST_F(WaveTest, FilesEventsAndTheDefaultSound) {
  vsltest::TempDir root;
  ASSERT_TRUE(VslHostSetFileRoot(root.path().c_str()));
  std::ofstream(root.path() + "/ding.wav", std::ios::binary) << vsltest::SquareWaveFile(10);
  std::ofstream(root.path() + "/bad.wav", std::ios::binary) << "RIFF\x04\0\0\0WAVE";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"ControlPanel\\Sounds\\Ding", 0, nullptr, 0, 0, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char16_t file[] = u"\\ding.wav";
  // The size is in bytes and includes the terminator: 10 characters of 2 bytes make 20.
  ASSERT_EQ(RegSetValueExW(key, u"Sound", 0, REG_SZ, reinterpret_cast<const BYTE *>(file), sizeof file), ERROR_SUCCESS);
  RegCloseKey(key);

  struct Case {
    const char16_t *sound;
    DWORD flags;
    BOOL result;
    const char16_t *source;  // of what played; null: nothing
  };
  // With no flags a name works both as an event and as a file. The source repeats the name that
  // was asked for, so the alias reports Ding and not its file. A missing sound falls back to the
  // default and still succeeds unless SND_NODEFAULT is set, while an unreadable file fails without
  // the fallback. The path that climbs out of the root carries SND_NODEFAULT so that a default
  // sound cannot hide the refusal.
  const Case cases[] = {
      {u"\\ding.wav", SND_FILENAME, TRUE, u"PlaySound:\\ding.wav"},
      {u"Ding", SND_ALIAS, TRUE, u"PlaySound:Ding"},
      {u"Ding", 0, TRUE, u"PlaySound:Ding"},
      {u"\\ding.wav", 0, TRUE, u"PlaySound:\\ding.wav"},
      {u"\\missing.wav", SND_FILENAME, TRUE, u"PlaySound:Default"},
      {u"NoSuchEvent", SND_ALIAS, TRUE, u"PlaySound:Default"},
      {u"\\missing.wav", SND_FILENAME | SND_NODEFAULT, FALSE, nullptr},
      {u"\\bad.wav", SND_FILENAME, FALSE, nullptr},
      {u"\\..\\..\\etc\\passwd", SND_FILENAME | SND_NODEFAULT, FALSE, nullptr},
  };
  for (const Case &c : cases) {
    // Each row expects one entry or none, so the plays of the row before have to go first.
    VslSoundClearCapture();
    EXPECT_EQ(PlaySoundW(c.sound, nullptr, c.flags), c.result) << vsltest::ToUtf8(c.sound);
    const auto played = Captured();
    if (c.source == nullptr) {
      EXPECT_TRUE(played.empty()) << vsltest::ToUtf8(c.sound);
    } else {
      ASSERT_EQ(played.size(), 1u) << vsltest::ToUtf8(c.sound);
      EXPECT_EQ(std::u16string(played[0].source), c.source);
    }
  }
  VslHostSetFileRoot(nullptr);
}

TEST_F(WaveTest, ManyPlaysAndStopsLeaveNoOutputOrThread) {
  const std::string image = vsltest::SquareWaveFile(50);
  // The baseline for the comparison at the end: a single handle leaked per round would show up as
  // 1000 more.
  const DWORD handles = VslHostLiveHandleCount();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(PlaySoundW(Image(image), nullptr, SND_MEMORY | SND_ASYNC));
    ASSERT_TRUE(PlaySoundW(nullptr, nullptr, 0));
  }
  EXPECT_EQ(VslSoundOpenOutputs(), 0u);
  EXPECT_EQ(VslSoundRunningThreads(), 0u);
  EXPECT_EQ(VslHostLiveHandleCount(), handles);
  EXPECT_LE(Captured().size(), VSL_SOUND_CAPTURE_ENTRIES);
}

TEST_F(WaveTest, TheCaptureKeepsTheNewestWithinItsBounds) {
  // A quarter of the byte limit each, so four fit. After six, the first two are gone and the
  // newest has sequence 6.
  const std::vector<BYTE> big(VSL_SOUND_CAPTURE_BYTES / 4, 0);
  for (int i = 0; i < 6; ++i)
    ASSERT_NE(VslSoundCaptureExternal(u"big", &kMono8k, big.data(), static_cast<DWORD>(big.size())), 0u);
  auto held = Captured();
  EXPECT_EQ(held.size(), 4u) << "16 MiB of samples";
  EXPECT_EQ(held.back().sequence, 6u);
  const BYTE small[2] = {};
  DWORD last = 0;
  // At 2 bytes each these run into the limit on entries instead of the one on bytes. The loop has
  // to add enough to fill VSL_SOUND_CAPTURE_ENTRIES, so it must grow if that limit does.
  for (int i = 0; i < 100; ++i) last = VslSoundCaptureExternal(u"small", &kMono8k, small, sizeof small);
  held = Captured();
  EXPECT_EQ(held.size(), VSL_SOUND_CAPTURE_ENTRIES);
  EXPECT_EQ(held.back().sequence, last);
  EXPECT_EQ(VslSoundCaptureExternal(u"odd", &kMono8k, small, 1), 0u) << "less than a frame";
}

TEST_F(WaveTest, OnATerminalFolderEachPlayIsAWavFileWithinABound) {
  vsltest::TempDir folder;
  ASSERT_TRUE(VslHostBoot(folder.path().c_str()));
  // Repeated here because the call in SetUp came before the boot.
  VslHostSetAudioOutput(TRUE);
  const BYTE samples[4] = {1, 0, 2, 0};
  // Five plays beyond the limit, so the file count shows whether the bound holds.
  for (DWORD i = 0; i < VSL_SOUND_CAPTURE_FILES + 5; ++i)
    ASSERT_NE(VslSoundCaptureExternal(u"beeper", &kMono8k, samples, sizeof samples), 0u);
  std::size_t files = 0;
  for (const auto &e : std::filesystem::directory_iterator(folder.path() + "/audio")) {
    ++files;
    EXPECT_EQ(e.path().extension(), ".wav");
  }
  EXPECT_EQ(files, VSL_SOUND_CAPTURE_FILES);
  std::ifstream in(folder.path() + "/audio/play-00.wav", std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. The stream
  // iterators take the bytes raw, without skipping whitespace values.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  vslhost::sound::WaveImage image;
  ASSERT_EQ(vslhost::sound::ParseWave(reinterpret_cast<const BYTE *>(bytes.data()), bytes.size(), &image),
            vslhost::sound::WaveStatus::Ok);
  EXPECT_EQ(image.bytes, sizeof samples);
  struct stat st{};
  ASSERT_EQ(stat((folder.path() + "/audio").c_str(), &st), 0);
  // The mask 077 covers all rights of group and others, so only the owner may have access.
  EXPECT_EQ(st.st_mode & 077, 0u);
  VslHostReset();
}

}  // namespace
