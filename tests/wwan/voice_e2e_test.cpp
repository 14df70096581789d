// Voice calls through the library as applications link it, on the emulated
// modem: a call dialled, answered by the other party, held, swapped with
// one that rings meanwhile and hung up, with its events in a listener queue
// and the terminal kept awake while it lasts.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "VslSdkCommon/wwan.h"
#include "support/terminal.h"
#include "vslemu/control.h"
#include "vslemu/wwan.h"
#include "vslhost/platform.h"
#include "vslproto/wwan.h"

namespace {

namespace pw = vsl::proto::wwan;
using VantorSolvane::WWANImpl::WirelessWANImpl;
using Params = VantorSolvane::WWAN::WWanRequestParameters;

void SetDword(const char16_t *key, const char16_t *name, DWORD value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, 0, nullptr, &k, nullptr), ERROR_SUCCESS);
  RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
  RegCloseKey(k);
}

std::size_t ThreadCount() {
  std::size_t n = 0;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

class VoiceE2eTest : public vsltest::TerminalTest {
 protected:
  void SetUp() override {
    vsltest::TerminalTest::SetUp();
    std::string error;
    ASSERT_TRUE(terminal.Install(Profile(), &error)) << error;
    modem_ = vslemu::WwanHardware::Installed();
    ASSERT_NE(modem_, nullptr);
  }
  void TearDown() override {
    WirelessWANImpl::Shutdown();
    vsltest::TerminalTest::TearDown();
  }
  virtual std::string Profile() const { return "[wwan]\n[wave]\n"; }

  void OpenAndUnlock() {
    ASSERT_EQ(WirelessWANImpl::Initialize(), 0u);
    SetDword(pw::kRegistryKey, pw::kAccessFlagsValue, 1);
    pw::WWAN_SET_PIN pin{};
    pin.PinType = pw::kPinTypePin1;
    pin.PinOperation = pw::kPinOpEnter;
    const std::u16string code = u"1234";
    std::copy(code.begin(), code.end(), pin.Pin);
    _WWAN_SET_PIN raw;
    std::memcpy(&raw, &pin, sizeof raw);
    Params p{nullptr, 99};
    ASSERT_EQ(SetPinNative(&p, &raw), 0u);
    ASSERT_EQ(p.resultCode, 0u);
  }

  static vslemu::control::Result Control(std::vector<std::string> args) {
    return vslemu::control::Execute(args, false);
  }
  // The wave driver's voice audio, as its control command shows it.
  static std::string Audio() { return vslemu::control::Execute({"audio-state"}, true).out; }

  // Reads the queue's records until call `id` is in `state`; false after 3 s.
  static bool AwaitState(HANDLE queue, DWORD id, DWORD state) {
    for (;;) {
      WWAN_VOICE_CALL_DATA call{};
      DWORD read = 0, flags = 0;
      if (!ReadMsgQueue(queue, &call, sizeof call, &read, 3000, &flags)) return false;
      if (read == sizeof call && call.callId == id && call.state == state) return true;
    }
  }

  static DWORD StateOf(DWORD id) {
    void *call = nullptr;
    if (WWANCreateVoiceCallInternal(&call, id) != 0) return 0xFFFFFFFF;
    DWORD state = 0xFFFFFFFF;
    if (WWANVoiceGetStatus(call, &state) != 0) state = 0xFFFFFFFF;
    WWANFreeHandle(call);
    return state;
  }

  vslemu::WwanHardware *modem_ = nullptr;
};

TEST_F(VoiceE2eTest, ACallIsDialledAnsweredHeldSwappedWithARingingOneAndHungUp) {
  // The power manager suspends after a minute without activity; the voice
  // calls' suspend timeouts say 1 s, so the guard resets the timer every 500 ms.
  constexpr char16_t kTimeouts[] = u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts";
  VslHostPowerSetTimeUnit(60000);
  SetDword(kTimeouts, u"ACSuspend", 1);
  SetDword(kTimeouts, u"BattSuspend", 1);
  PowerPolicyNotify(PPN_REEVALUATESTATE, 0);
  SetDword(kTimeouts, u"BattSuspendTimeout", 1);
  SetDword(kTimeouts, u"ACSuspendTimeout", 1);
  OpenAndUnlock();

  HANDLE events = nullptr;
  DWORD result = 99;
  ASSERT_EQ(WWANVoiceStartReceivingEvents(&events, 0, true, &result), 0u);
  void *first = nullptr;
  DWORD firstId = 0;
  ASSERT_EQ(WWANVoiceDialNumber(&first, &firstId, u"+4930123456", &result), 0u);
  ASSERT_EQ(result, 0u);
  EXPECT_EQ(firstId, 1u);
  ASSERT_TRUE(AwaitState(events, firstId, pw::kCallAlerting));
  EXPECT_NE(Audio().find("\"routed\":true"), std::string::npos) << Audio();
  ASSERT_EQ(Control({"call-remote", "answer"}).exit, 0);
  ASSERT_TRUE(AwaitState(events, firstId, pw::kCallActive));
  WCHAR number[64];
  ASSERT_EQ(WWANVoiceGetOtherPartyCallerId(first, number), 0u);
  EXPECT_EQ(std::u16string(number), u"+4930123456");

  // The guard keeps the terminal awake while the call lasts: the time to
  // suspend goes up again without any user activity.
  bool reset = false;
  DWORD previous = VSL_POWER_NEVER;
  for (int i = 0; i < 100 && !reset; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    VslHostPowerInfo now{};
    VslHostPowerGetInfo(&now);
    reset = previous != VSL_POWER_NEVER && now.msToSuspend != VSL_POWER_NEVER && now.msToSuspend > previous;
    previous = now.msToSuspend;
  }
  EXPECT_TRUE(reset);

  ASSERT_EQ(WWANVoiceHoldActive(&result), 0u);
  EXPECT_EQ(result, 0u);
  ASSERT_TRUE(AwaitState(events, firstId, pw::kCallHeld));
  const auto ring = Control({"call-ring", "+4940999"});
  ASSERT_EQ(ring.exit, 0) << ring.err;
  const DWORD secondId = static_cast<DWORD>(std::stoul(ring.out));
  ASSERT_TRUE(AwaitState(events, secondId, pw::kCallWaiting));
  void *second = nullptr;
  ASSERT_EQ(WWANCreateVoiceCallInternal(&second, secondId), 0u);
  ASSERT_EQ(WWANVoiceAnswer(second, &result), 0u);
  EXPECT_EQ(result, 0u);
  ASSERT_TRUE(AwaitState(events, secondId, pw::kCallActive));
  EXPECT_EQ(StateOf(firstId), pw::kCallHeld);

  ASSERT_EQ(WWANVoiceSwapHeldAndActive(&result), 0u);
  ASSERT_TRUE(AwaitState(events, firstId, pw::kCallActive));
  EXPECT_EQ(StateOf(secondId), pw::kCallHeld);

  const DWORD loud = 150;
  ASSERT_EQ(WWANVoiceSetVolume(&loud, &result), 0u);
  EXPECT_EQ(modem_->State().volume, 100u);
  EXPECT_NE(Audio().find("\"volume\":100"), std::string::npos) << Audio();

  ASSERT_EQ(WWANVoiceHangUp(first, &result), 0u);
  ASSERT_TRUE(AwaitState(events, firstId, pw::kCallGone));
  ASSERT_EQ(WWANVoiceHangUpAll(&result), 0u);
  ASSERT_TRUE(AwaitState(events, secondId, pw::kCallGone));
  EXPECT_TRUE(modem_->State().calls.empty());
  // The reader routed the audio off before it wrote the last record.
  EXPECT_NE(Audio().find("\"routed\":false"), std::string::npos) << Audio();
  EXPECT_EQ(WWANVoiceSetVolume(&loud, &result), 8u);  // no call in progress
  EXPECT_EQ(WWANVoiceHangUpAll(&result), 0u);          // nothing to hang up

  WWANFreeHandle(first);
  WWANFreeHandle(second);
  EXPECT_EQ(WWANVoiceStopReceivingEvents(events), 0u);
}

TEST_F(VoiceE2eTest, ARecordWaitedForArrivesAndTheSettingsGoToTheModem) {
  OpenAndUnlock();
  HANDLE events = nullptr;
  DWORD result = 99;
  ASSERT_EQ(WWANVoiceStartReceivingEvents(&events, 1, false, &result), 0u);
  std::thread ring([] { Control({"call-ring", "+4940999"}); });
  WWAN_VOICE_CALL_DATA call{};
  ASSERT_EQ(WWANVoiceWaitForEvent(events, &call), 0u);
  ring.join();
  EXPECT_EQ(call.callId, 1u);
  EXPECT_EQ(call.state, pw::kCallIncoming);
  EXPECT_EQ(std::u16string(call.number), u"+4940999");
  void *incoming = nullptr;
  ASSERT_EQ(WWANCreateVoiceCallInternal(&incoming, 1), 0u);
  ASSERT_EQ(WWANVoiceRejectIncoming(incoming, &result), 0u);
  ASSERT_EQ(WWANVoiceWaitForEvent(events, &call), 0u);
  EXPECT_EQ(call.state, pw::kCallGone);
  WWANFreeHandle(incoming);

  ASSERT_EQ(WWANVoiceSetMute(1, &result), 0u);
  DWORD mute = 0;
  ASSERT_EQ(WWANVoiceGetMute(&mute), 0u);
  EXPECT_EQ(mute, 1u);
  ASSERT_EQ(WWANVoiceSetCallWaiting(0, &result), 0u);
  DWORD waiting = 99;
  ASSERT_EQ(WWANVoiceGetCallWaiting(&waiting, &result), 0u);
  EXPECT_EQ(waiting, 0u);
  EXPECT_FALSE(modem_->State().callWaiting);
  ASSERT_EQ(WWANVoiceSetForwardingData(u"+4917012", pw::kForwardBusy, 1, 20, &result), 0u);
  EXPECT_EQ(result, 0u);
  DWORD reason = pw::kForwardBusy, status = 0, time = 0;
  WCHAR number[64];
  ASSERT_EQ(WWANVoiceGetForwardingData(&reason, &status, number, &time, &result), 0u);
  EXPECT_EQ(std::u16string(number), u"+4917012");
  EXPECT_EQ(time, 20u);
  EXPECT_EQ(WWANVoiceStopReceivingEvents(events), 0u);
}

TEST_F(VoiceE2eTest, InitializeAndShutdownWithVoiceInUseLeaveNoThreadBehind) {
  OpenAndUnlock();
  WirelessWANImpl::Shutdown();
  const std::size_t threads = ThreadCount();
  const DWORD handles = VslHostLiveHandleCount();
  // A request the modem never answers is in flight at each Shutdown.
  modem_->SetFault(vslemu::WwanFault::Silent, pw::OID_WWAN_PIN_STATE, 0);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(WirelessWANImpl::Initialize(), 0u);
    DWORD volume = 0;
    ASSERT_EQ(WWANVoiceGetVolume(&volume), 0u);  // the manager and its guard
    Params a{event, 99};
    _WWAN_PIN_STATE pin{};
    ASSERT_EQ(WirelessWANImpl::GetPinState(a, pin), 0u);
    ASSERT_EQ(WirelessWANImpl::Shutdown(), 0u);
    ASSERT_EQ(a.resultCode, pw::kResultFailure);
    ResetEvent(event);
  }
  CloseHandle(event);
  // Threads are joined by their handles; the system lets a detached one go a moment later.
  // One that was still ending when the count was taken may be gone now: fewer is no leak.
  for (int i = 0; i < 200 && ThreadCount() > threads; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_LE(ThreadCount(), threads);
  EXPECT_EQ(VslHostLiveHandleCount(), handles);
  EXPECT_EQ(modem_->OpenHandleCount(), 0u);
}

}  // namespace
