// Beeper tones, the square wave measured from what the audio output
// played, the tone texts and the repeating wave.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sound/sound_fixture.h"
#include "VslSdkCommon/sound.h"
#include "sound/sound_internal.h"
#include "support/wave_file.h"
#include "vslemu/sound.h"

namespace {

using namespace soundtest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Plays tones and repeating waves through the library and judges them by what reached the emulated
// beeper or the host's sound capture. Installing a terminal is left to the tests, because the
// profile decides the path: with a beeper the tone goes to its driver, with audio only it becomes
// a square wave. Library state lasts as long as the process, so it is forgotten before each test,
// and a repeating wave is stopped before the base fixture removes the terminal under it.
// RepeatingWaveTest builds on this with an audio-only terminal and a short wave file.
class ToneTest : public vsltest::TerminalTest {
 protected:
  void SetUp() override {
    TerminalTest::SetUp();
    vsl::sound::ForgetProcessStateForTest();
  }
  void TearDown() override {
    Sound_StopRepeatingWave();
    TerminalTest::TearDown();
  }
  void InstallBeeper() { ASSERT_TRUE(terminal.Install(kBeeperProfile)); }
  void InstallAudioOnly() { ASSERT_TRUE(terminal.Install(kAudioOnlyProfile)); }
};

TEST_F(ToneTest, ArgumentsAreCheckedBeforeAnyDriver) {
  InstallBeeper();
  struct Case {
    int frequency, duration;
    unsigned volume;
    int result;
  };
  // Each row has one bad argument, so the order of the checks is not pinned down. 19 and 20001 lie
  // just outside 20-20000, and -1 as unsigned becomes the largest value, which is far above 100.
  const Case cases[] = {
      {1000, 100, 101, SOUND_TONE_VOLUME},  {1000, 100, static_cast<unsigned>(-1), SOUND_TONE_VOLUME},
      {19, 100, 50, SOUND_TONE_FREQUENCY},  {20001, 100, 50, SOUND_TONE_FREQUENCY},
      {1000, 0, 50, SOUND_TONE_DURATION},   {1000, -1, 50, SOUND_TONE_DURATION},
      {1000, 100, 101, SOUND_TONE_VOLUME},
  };
  for (const Case &c : cases)
    EXPECT_EQ(PlayToneCommon(c.frequency, c.duration, c.volume), c.result) << c.frequency << "/" << c.duration;
  // The return codes alone would not show whether a rejected tone had still been sent, so the
  // driver's request log must be empty.
  EXPECT_TRUE(vslemu::BeeperHardware::Installed()->Requests().empty());
}

TEST_F(ToneTest, TheBeeperGetsTheToneClamped) {
  InstallBeeper();
  EXPECT_TRUE(HasBeeperCommon());
  struct Case {
    int frequency, duration;
    unsigned volume;
    int32_t sentFrequency, sentDuration;
  };
  // Frequency is held within 800-3000 and duration to at most 2000: 5000 for 10000 ms arrives as
  // 3000 for 2000 ms, and 20 is raised to 800. The third row is in range and arrives unchanged.
  // Volume has no expected value, but a tone at volume 0 must still reach the beeper.
  const Case cases[] = {
      {5000, 10000, 0, 3000, 2000},
      {20, 1, 100, 800, 1},
      {1000, 100, 50, 1000, 100},
      {20000, 2000, 100, 3000, 2000},
  };
  auto *beeper = vslemu::BeeperHardware::Installed();
  for (const Case &c : cases) EXPECT_EQ(PlayToneCommon(c.frequency, c.duration, c.volume), 0);
  const auto tones = beeper->Tones();
  // Has to hold before the loop, which uses the index of a recorded tone to pick the row it came
  // from.
  ASSERT_EQ(tones.size(), std::size(cases));
  for (std::size_t i = 0; i < tones.size(); ++i) {
    EXPECT_EQ(tones[i].frequency, cases[i].sentFrequency) << i;
    EXPECT_EQ(tones[i].duration, cases[i].sentDuration) << i;
  }
  for (const auto &r : beeper->IoControlRequests()) EXPECT_EQ(r.outSize, 4u);
  EXPECT_EQ(VslSoundOpenOutputs(), 0u) << "the audio output is not used";
}

TEST_F(ToneTest, ABeeperThatRefusesIsNotReported) {
  InstallBeeper();
  // The driver fails the next request, yet the call below still returns 0. A caller cannot tell a
  // refused tone from one that sounded; only the empty tone log shows it.
  vslemu::BeeperHardware::Installed()->FailNext(ERROR_GEN_FAILURE);
  EXPECT_EQ(PlayToneCommon(1000, 100, 50), 0);
  EXPECT_TRUE(vslemu::BeeperHardware::Installed()->Tones().empty());
}

TEST_F(ToneTest, WithoutABeeperTheSquareWaveMeasuresAsAsked) {
  InstallAudioOnly();
  EXPECT_FALSE(HasBeeperCommon());
  struct Case {
    int frequency, duration;
    unsigned volume;
    std::size_t samples, period;
    int amplitude;
    double frequencyHz;
  };
  // At 8000 samples a second, 100 ms is 800 samples and 20 ms is 160. The period is 8000 /
  // frequency, so 1000 Hz gives 8 samples. 20 Hz would need 400 samples but is raised to 100 Hz,
  // which gives 80. The amplitude is 327 times the volume: 50 gives 16350 and 100 gives 32700.
  const Case cases[] = {
      {1000, 100, 50, 800, 8, 16350, 1000},
      {20, 100, 50, 800, 80, 16350, 100},
      // Periods are whole samples: 3000 Hz plays at 4000 Hz.
      {3000, 20, 100, 160, 2, 32700, 4000},
  };
  for (const Case &c : cases) {
    // Without this the entries of earlier rows would stay, and neither the count of 1 nor index 0
    // would mean the tone of this row.
    VslSoundClearCapture();
    ASSERT_EQ(PlayToneCommon(c.frequency, c.duration, c.volume), 0);
    // The tone call can return before the audio thread has started the buffer, so the capture is
    // polled instead of being read once.
    auto played = CapturedAtLeast(1);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].format.nSamplesPerSec, 8000u);
    EXPECT_EQ(played[0].format.wBitsPerSample, 16u);
    const auto samples = Samples(played[0]);
    EXPECT_EQ(samples.size(), c.samples) << c.frequency;
    const Measured m = Measure(samples, 8000);
    EXPECT_EQ(m.period, c.period) << c.frequency;
    EXPECT_EQ(m.high, c.amplitude) << c.frequency;
    EXPECT_EQ(m.low, -c.amplitude) << c.frequency;
    EXPECT_NEAR(m.frequency, c.frequencyHz, c.frequencyHz / 100) << c.frequency;
    ASSERT_TRUE(VslSoundWaitCaptured(played[0].sequence, 5000));
  }
}

TEST_F(ToneTest, TheLongestSquareWaveAndSilence) {
  InstallAudioOnly();
  // Both values are over their limits. 10000 ms is cut to 5000 ms, which is 40000 samples of 2
  // bytes, or 80000 bytes. 20000 Hz ends at the shortest period of 2 samples, one high and one
  // low.
  ASSERT_EQ(PlayToneCommon(20000, 10000, 100), 0);
  auto played = CapturedAtLeast(1);
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].bytes, 80000u) << "5000 ms at 8 kHz";
  EXPECT_EQ(Measure(Samples(played[0]), 8000).period, 2u);
  VslHostReset();  // ends it without waiting five seconds
  // The same call as in SetUp, so that the second half starts like a new test, with no library
  // state left from the tone that was just ended.
  vsl::sound::ForgetProcessStateForTest();
  terminal.Uninstall();
  InstallAudioOnly();
  // Volume 0 is a valid tone: a buffer is still played and captured, and its samples are all 0.
  ASSERT_EQ(PlayToneCommon(1000, 10, 0), 0);
  played = CapturedAtLeast(1);
  ASSERT_EQ(played.size(), 1u);
  for (int16_t s : Samples(played[0])) ASSERT_EQ(s, 0);
}

TEST_F(ToneTest, ASecondToneStartsOnlyAfterTheFirstEnded) {
  InstallAudioOnly();
  ASSERT_EQ(PlayToneCommon(1000, 100, 50), 0);
  // Issued while the first tone of 100 ms should still be sounding. It must neither cut that tone
  // short nor play over it.
  ASSERT_EQ(PlayToneCommon(2000, 50, 50), 0);
  // Sequence 2 is the second tone, which relies on the numbering starting at 1 for this test.
  ASSERT_TRUE(VslSoundWaitCaptured(2, 5000));
  const auto played = Captured();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_FALSE(played[0].cut);
  // The full length is 100000 microseconds; 5 ms of slack is left for timing.
  EXPECT_GE(played[0].endUs - played[0].startUs, 95000u);
  EXPECT_GE(played[1].startUs, played[0].endUs);
}

TEST_F(ToneTest, EveryAudioFailureGivesMinus4AndLeavesNothingOpen) {
  InstallAudioOnly();
  // Counted after the terminal is installed, so that a difference later can only come from the
  // tone calls.
  const DWORD handles = VslHostLiveHandleCount();
  // The later the stage that fails, the more there is to undo: a failed prepare leaves an output
  // to close, and a failed write leaves a prepared buffer as well.
  for (DWORD fault : {VSL_SOUND_FAULT_OPEN, VSL_SOUND_FAULT_PREPARE, VSL_SOUND_FAULT_WRITE}) {
    VslHostSoundFault(fault, MMSYSERR_ERROR, 1);
    EXPECT_EQ(PlayToneCommon(1000, 10, 50), SOUND_TONE_WAVE_DEVICE) << fault;
    EXPECT_EQ(VslSoundOpenOutputs(), 0u) << fault;
    EXPECT_EQ(VslHostLiveHandleCount(), handles) << "the completion event is gone too";
  }
  VslHostSetAudioOutput(FALSE);
  EXPECT_EQ(PlayToneCommon(1000, 10, 50), SOUND_TONE_WAVE_DEVICE);
  VslHostSetAudioOutput(TRUE);
  EXPECT_EQ(PlayToneCommon(1000, 10, 50), 0) << "the next tone plays";
  // Exactly one entry also shows that none of the four failed calls above got a buffer into the
  // capture.
  EXPECT_EQ(CapturedAtLeast(1).size(), 1u);
}

TEST_F(ToneTest, ToneTextsAndTheirFlags) {
  struct Case {
    int code;
    const char *text;
    bool argument;
  };
  // The flag is true when an argument was to blame, so the device error -4 and the unknown codes
  // give false. -2 and -6 both concern the frequency but name different ranges, while -1 and -5
  // share one text. Positive codes such as 3 count as unknown; 0 is an error of the call itself
  // and is tested separately.
  const Case cases[] = {
      {-1, "Volume out of range (must be between 0-100).", true},
      {-2, "Frequency out of range (must be between 100-4000).", true},
      {-3, "Duration out of range (cannot be 0).", true},
      {-4, "Error playing the tone through the wave device.", false},
      {-5, "Volume out of range (must be between 0-100).", true},
      {-6, "Frequency out of range (must be between 20-20000).", true},
      {-7, "Duration out of range (must be at least 1).", true},
      {3, "Unknown error - Could not play tone.", false},
      {-8, "Unknown error - Could not play tone.", false},
  };
  for (const Case &c : cases) {
    char text[256];
    // Starts as the opposite of the expected value, so a call that leaves the flag alone fails the
    // check.
    bool flag = !c.argument;
    ASSERT_EQ(GetPlayToneErrorMessage(c.code, text, sizeof text, &flag), 0u) << c.code;
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(flag, c.argument) << c.code;
    WCHAR wide[256];
    ASSERT_EQ(GetWidePlayToneErrorMessage(c.code, wide, 256, &flag), 0u);
    EXPECT_EQ(vsltest::ToUtf8(wide), c.text);
  }
}

TEST_F(ToneTest, ToneTextsAreCutAndBadBuffersTouchNothing) {
  char text[16];
  bool flag = false;
  // The size includes the terminator: 10 leaves room for the nine letters of "Frequency". The cut
  // is not an error, and the flag is still set.
  ASSERT_EQ(GetPlayToneErrorMessage(-6, text, 10, &flag), 0u);
  EXPECT_STREQ(text, "Frequency");
  EXPECT_TRUE(flag);
  WCHAR wide[8];
  // The wide size counts characters, not bytes: 5 is four letters and the terminator.
  ASSERT_EQ(GetWidePlayToneErrorMessage(-6, wide, 5, &flag), 0u);
  EXPECT_EQ(std::u16string(wide), u"Freq");

  flag = true;
  std::memset(text, 'x', sizeof text);
  // 0 means the tone was played, so there is no text for it. The call fails and leaves the buffer
  // as it was, but it does write the flag, which goes from true to false.
  EXPECT_EQ(GetPlayToneErrorMessage(0, text, sizeof text, &flag), 0xE7020057u);
  EXPECT_FALSE(flag);
  EXPECT_EQ(text[0], 'x');
  // A size of 0 has no room even for the terminator, and a negative size must not be taken for a
  // huge unsigned one.
  for (int size : {0, -1}) {
    EXPECT_EQ(GetPlayToneErrorMessage(-6, text, size, &flag), VSL_E_INVALID_ARG);
    EXPECT_EQ(GetWidePlayToneErrorMessage(-6, wide, size, &flag), VSL_E_INVALID_ARG);
  }
  EXPECT_EQ(GetPlayToneErrorMessage(-6, nullptr, 10, &flag), VSL_E_INVALID_ARG);
  EXPECT_EQ(GetPlayToneErrorMessage(-6, text, 10, nullptr), VSL_E_INVALID_ARG);
  EXPECT_EQ(GetWidePlayToneErrorMessage(-6, nullptr, 10, &flag), VSL_E_INVALID_ARG);
  // The marker from the memset is still there after all the refused calls, so none of them wrote
  // even an empty string.
  EXPECT_EQ(text[0], 'x');
}

// --- the repeating wave -------------------------------------------------------------

class RepeatingWaveTest : public ToneTest {
 protected:
  // The base SetUp comes first because the terminal must exist before it can be installed or asked
  // for its folder. The tests open the file as \Temp\tick.wav, which the terminal serves from
  // files/Temp in that folder.
  void SetUp() override {
    ToneTest::SetUp();
    InstallAudioOnly();
    std::filesystem::create_directories(terminal.folder() + "/files/Temp");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a test can play it.
    std::ofstream(terminal.folder() + "/files/Temp/tick.wav", std::ios::binary) << vsltest::SquareWaveFile(20);
  }
};

TEST_F(RepeatingWaveTest, PlaysAtItsIntervalAndStopsAtOnce) {
  // The 60 ms run from the end of one play to the start of the next. With 20 ms of sound, starts
  // are about 80 ms apart; the check below accepts 75 ms.
  ASSERT_EQ(Sound_PlayRepeatingWave(u"\\Temp\\tick.wav", 60), 0u);
  ASSERT_TRUE(VslSoundWaitCaptured(3, 5000));
  const auto start = Clock::now();
  EXPECT_EQ(Sound_StopRepeatingWave(), 0);
  EXPECT_LT(Clock::now() - start, 500ms);
  const auto played = Captured();
  ASSERT_GE(played.size(), 3u);
  for (std::size_t i = 1; i < played.size(); ++i)
    EXPECT_GE(played[i].startUs - played[i - 1].startUs, 75000u) << "20 ms of sound and 60 ms of pause";
  // Longer than one 80 ms round, so a loop that was still alive would have added an entry by now.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Captured().size(), played.size());
  EXPECT_EQ(VslSoundRunningThreads(), 0u);
}

TEST_F(RepeatingWaveTest, BadArgumentsLeaveTheLoopAndAMissingFileStopsIt) {
  ASSERT_EQ(Sound_PlayRepeatingWave(u"\\Temp\\tick.wav", 10), 0u);
  EXPECT_EQ(Sound_PlayRepeatingWave(nullptr, 10), 0xE7030003u);
  EXPECT_EQ(Sound_PlayRepeatingWave(u"\\Temp\\tick.wav", -1), 0xE7030003u);
  // Two more entries are awaited, because the next one may already have been on its way when the
  // bad calls were made.
  const std::size_t before = Captured().size();
  ASSERT_TRUE(VslSoundWaitCaptured(static_cast<DWORD>(before) + 2, 5000)) << "the earlier loop plays on";
  // The same code as for the bad arguments above, but with a different effect: the arguments are
  // checked before the running loop is touched, while the file is looked up after it has been
  // stopped.
  EXPECT_EQ(Sound_PlayRepeatingWave(u"\\Temp\\missing.wav", 10), 0xE7030003u);
  const std::size_t after = Captured().size();
  // A round takes about 30 ms, 20 of sound and 10 of pause, so 80 ms would show at least two more
  // plays.
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(Captured().size(), after) << "stopped before the file was found missing";
  const auto start = Clock::now();
  // Stopping with no loop running also returns 0, so callers need not keep track of whether one is
  // active.
  EXPECT_EQ(Sound_StopRepeatingWave(), 0);
  EXPECT_LT(Clock::now() - start, 100ms) << "nothing to stop";
}

TEST_F(RepeatingWaveTest, ConcurrentStartsLeaveOneLoopAndCyclesLeakNothing) {
  const DWORD handles = VslHostLiveHandleCount();
  std::vector<std::thread> starters;
  for (int t = 0; t < 4; ++t)
    starters.emplace_back([] {
      // The results are not checked here, because the four threads keep replacing each other's
      // loop. What counts is the state after all 40 starts.
      for (int i = 0; i < 10; ++i) Sound_PlayRepeatingWave(u"\\Temp\\tick.wav", 5);
    });
  // The threads must be finished before the stop, or a late start would leave a new loop running
  // behind it.
  for (auto &s : starters) s.join();
  EXPECT_EQ(Sound_StopRepeatingWave(), 0);
  const std::size_t after = Captured().size();
  // More than two rounds of 25 ms, so a loop that a racing start had lost track of would be heard.
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(Captured().size(), after) << "no second loop survived";
  for (int i = 0; i < 50; ++i) {
    // An interval of 0 is valid and means no pause. Stopping right after the start also covers a
    // loop that may not have played anything yet.
    ASSERT_EQ(Sound_PlayRepeatingWave(u"\\Temp\\tick.wav", 0), 0u);
    ASSERT_EQ(Sound_StopRepeatingWave(), 0);
  }
  EXPECT_EQ(VslSoundRunningThreads(), 0u);
  EXPECT_EQ(VslSoundOpenOutputs(), 0u);
  // The count was taken before the first start, so one handle left behind by any of the 90 starts
  // would show here.
  EXPECT_EQ(VslHostLiveHandleCount(), handles);
}

}  // namespace
