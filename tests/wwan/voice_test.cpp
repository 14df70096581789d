// The voice call functions against a scripted modem: a "UIO2:" driver that
// holds a call table the test sets, answers the voice requests from it and
// records every command, and a "WAV1:" that records the audio path. The
// command rules, the manager's making, the voice indications and the event
// queues are checked here; tests/wwan/voice_e2e_test.cpp plays whole calls
// on the emulated modem.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "VslSdkCommon/wwan.h"
#include "support/test_support.h"
#include "vslhost/platform.h"
#include "vslproto/wwan.h"
#include "wwan/channel.h"

namespace {

namespace pw = vsl::proto::wwan;
using VantorSolvane::WWANImpl::WirelessWANImpl;
using Command = std::pair<DWORD, DWORD>;  // call id, command

// The tables and logs of the scripted modem. The driver functions reach it through the driver
// context, and mu guards it because indications, requests and the test's own checks touch the same
// fields. A test changes a field under mu and sees the effect at the next query or submit.
struct FakeModem {
  std::mutex mu;
  HANDLE queue = nullptr;          // our write end of the library's queue
  std::map<DWORD, DWORD> calls;    // call id -> state
  // Handed out in the answer to the settings query. A test that clears a bit here has to do so
  // before the voice manager reads the settings, as the manager keeps what it read.
  DWORD supported = pw::kCmdAll;
  DWORD readyFlags = pw::kReadyFlagVoice;
  DWORD volume = 40;
  // A command without an entry completes with result 0.
  std::map<DWORD, DWORD> commandResults;  // command -> result code
  DWORD statusError = 0;        // the call-status query fails with this last error...
  DWORD statusErrorState = 0;   // ...having written this state
  std::vector<Command> commands;
  std::vector<DWORD> volumes;
  std::vector<DWORD> oids;      // every submit
  std::u16string dialled;
  std::u16string forwardingNumber;

  // Takes no lock itself: Indicate and Submit call it with mu held, and mu is not recursive.
  // Before a queue is registered, and after it is unregistered, the message is dropped. The cast
  // is there because WriteMsgQueue takes a pointer to non-const data, and the timeout of 0 means
  // it does not wait on a full queue.
  void Post(const std::vector<BYTE> &message) {
    if (queue != nullptr) WriteMsgQueue(queue, const_cast<BYTE *>(message.data()), static_cast<DWORD>(message.size()), 0, 0);
  }

  // A message of the driver's: the header's words, then the data at offset 8 + dataOffset.
  static std::vector<BYTE> Message(std::vector<DWORD> words, DWORD dataOffset, const void *data, DWORD size) {
    // The words have to fill the 8 + dataOffset bytes before the data exactly. An indication has
    // five words and an offset of 12, so 20 bytes and then the data at 20; a completion has six
    // words and an offset of 16, so its data starts at 24.
    std::vector<BYTE> m(8 + dataOffset + size);
    std::memcpy(m.data(), words.data(), words.size() * 4);
    if (size != 0) std::memcpy(m.data() + 8 + dataOffset, data, size);
    return m;
  }

  // Only posts the message. The table in calls stays as it was, so what the library learns from an
  // indication and what a later status or list request answers are set separately by the test.
  void Indicate(DWORD id, DWORD state) {
    pw::WWAN_VOICE_CALL_DATA call{};
    call.CallId = id;
    call.State = state;
    std::lock_guard<std::mutex> lk(mu);
    Post(Message({0, pw::kStatusIndication, pw::kIndicationVoice, sizeof call, 12}, 12, &call, sizeof call));
  }

  // One bit for each call id, so ids have to stay below 32. With call 1 active and call 2 held,
  // Calls is 0x6 and Active is 0x2. The caller holds mu.
  pw::WWAN_VOICE_CALL_LIST List() const {
    pw::WWAN_VOICE_CALL_LIST l{};
    for (auto [id, state] : calls) {
      l.Calls |= 1u << id;
      // Held, incoming and waiting calls appear in Calls alone; the library has to ask for a
      // call's status to tell them apart.
      if (state == pw::kCallActive) l.Active |= 1u << id;
    }
    return l;
  }

  // The record is both question and answer: the OID stands at its start, and the call id lies
  // where the answer's data will go. Both are therefore copied out before anything is written. An
  // OID or call that is not known fails with ERROR_NOT_FOUND.
  BOOL Query(BYTE *record, DWORD room, DWORD *returned) {
    DWORD oid = 0, id = 0;
    std::memcpy(&oid, record, 4);
    std::memcpy(&id, record + pw::kQueryDataOffset, 4);
    BYTE *data = record + pw::kQueryDataOffset;
    auto answer = [&](const auto &value) {
      // The room counts from the start of the record, so the bytes before the data are part of the
      // sum.
      if (room < pw::kQueryDataOffset + sizeof value) return FALSE;
      std::memcpy(data, &value, sizeof value);
      *returned = sizeof value;
      return TRUE;
    };
    std::lock_guard<std::mutex> lk(mu);
    switch (oid) {
      case pw::OID_WWAN_DRIVER_VERSION: return answer(DWORD{(1u << 16) | 10003u});
      case pw::OID_WWAN_VOICE_SETTINGS: return answer(pw::WWAN_VOICE_SETTINGS{supported, volume, 0});
      case pw::OID_WWAN_VOICE_CALL_STATUS: {
        pw::WWAN_VOICE_CALL_DATA call{};
        call.CallId = id;
        // Plays a driver that fills in the record and then fails all the same. The state is
        // written before the error is set, and the returned size is left alone, so the caller has
        // just the last error and the state to judge by.
        if (statusError != 0) {
          call.State = statusErrorState;
          std::memcpy(data, &call, sizeof call);
          SetLastError(statusError);
          return FALSE;
        }
        auto it = calls.find(id);
        if (it == calls.end()) break;
        call.State = it->second;
        const std::u16string number = u"+4930123456";
        std::copy(number.begin(), number.end(), call.Number);
        return answer(call);
      }
      default: break;
    }
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }

  // Answers a request on the spot: the completion is already in the queue when this returns, so
  // the library's reader may see it before the submitting thread goes on. A refused command still
  // returns TRUE, because the refusal travels as the result word of the completion.
  BOOL Submit(const BYTE *block, DWORD size) {
    pw::WWAN_SUBMIT s;
    if (size < sizeof s) return FALSE;
    std::memcpy(&s, block, sizeof s);
    const BYTE *input = block + sizeof s;
    std::lock_guard<std::mutex> lk(mu);
    oids.push_back(s.Oid);
    DWORD result = 0;
    std::vector<BYTE> answer;
    auto put = [&](const auto &value) {
      answer.resize(sizeof value);
      std::memcpy(answer.data(), &value, sizeof value);
    };
    switch (s.Oid) {
      case pw::OID_WWAN_READY_STATE: {
        pw::WWAN_READY_STATE r{};
        r.Flags = readyFlags;
        r.ReadyState = pw::kReadyInitialized;
        r.DataOffset = sizeof r;
        put(r);
        break;
      }
      case pw::OID_WWAN_VOICE_CALL_LIST: put(List()); break;
      case pw::OID_WWAN_VOICE_CALL_CMD: {
        pw::WWAN_VOICE_CALL_CMD c;
        std::memcpy(&c, input, sizeof c);
        // Recorded before the result is looked up, so a command the modem refuses shows in the
        // list as well.
        commands.emplace_back(c.CallId, c.Command);
        if (auto it = commandResults.find(c.Command); it != commandResults.end()) result = it->second;
        break;
      }
      case pw::OID_WWAN_VOICE_DIAL: {
        WCHAR number[64];
        std::memcpy(number, input, sizeof number);
        // The search stops at 64 units, so a number without a terminator would be recorded whole
        // instead of being read past its end.
        dialled.assign(number, std::find(number, number + 64, u'\0'));
        pw::WWAN_VOICE_CALL_DATA call{};
        call.CallId = 1;
        call.State = pw::kCallDialing;
        // A dialled call is always call 1, and it enters the table so that a status query through
        // the new handle finds it.
        calls[1] = pw::kCallDialing;
        put(call);
        break;
      }
      case pw::OID_WWAN_VOICE_SET_VOLUME: {
        DWORD v;
        std::memcpy(&v, input, 4);
        volumes.push_back(v);
        break;
      }
      case pw::OID_WWAN_VOICE_GET_FORWARDING: {
        pw::WWAN_VOICE_FORWARDING f{};
        // The reason asked for is the second word of the input. It is echoed in the answer, which
        // lets a test see that its value reached the modem.
        std::memcpy(&f.Reason, input + 4, 4);
        std::fill(std::begin(f.Number), std::end(f.Number), u'7');  // no terminator
        f.Time = 20;
        put(f);
        break;
      }
      case pw::OID_WWAN_VOICE_SET_FORWARDING: {
        pw::WWAN_VOICE_FORWARDING f;
        std::memcpy(&f, input, sizeof f);
        forwardingNumber.assign(f.Number, std::find(f.Number, f.Number + 64, u'\0'));
        break;
      }
      default: break;
    }
    // The request id is copied from the submit, as it is what ties the completion to its request.
    // An OID with no case above completes with result 0 and no data.
    Post(Message({0, pw::kStatusCompleted, s.RequestId, result, static_cast<DWORD>(answer.size()), 16}, 16,
                 answer.data(), static_cast<DWORD>(answer.size())));
    return TRUE;
  }
};

struct FakeAudio {
  std::mutex mu;
  std::vector<Command> requests;  // code, value
  std::vector<Command> Requests() {
    std::lock_guard<std::mutex> lk(mu);
    return requests;
  }
};

// The driver context is handed on unchanged: Init returns it as the device, Open returns the
// device as the open handle, and so each control function gets back the FakeModem or FakeAudio it
// was activated with. One set of four functions serves both drivers.
DWORD_PTR Init(void *context, LPCWSTR) { return reinterpret_cast<DWORD_PTR>(context); }
BOOL Deinit(DWORD_PTR) { return TRUE; }
DWORD_PTR Open(DWORD_PTR device, DWORD, DWORD) { return device; }
BOOL Close(DWORD_PTR) { return TRUE; }

BOOL ModemControl(DWORD_PTR open, DWORD code, BYTE *in, DWORD inSize, BYTE *out, DWORD outSize, DWORD *returned) {
  auto *m = reinterpret_cast<FakeModem *>(open);
  switch (code) {
    case pw::IOCTL_WWAN_GET_ADAPTERS: {
      // The written terminator plus the literal's own end the list with two zeros: 7 units, 14
      // bytes, for a single name.
      static const char16_t kList[] = u"WWAN1\0";
      if (outSize < sizeof kList) return FALSE;
      std::memcpy(out, kList, sizeof kList);
      *returned = sizeof kList;
      return TRUE;
    }
    case pw::IOCTL_WWAN_REGISTER_QUEUE: {
      pw::WWAN_REGISTER_QUEUE r;
      std::memcpy(&r, in, sizeof r);
      // The last field is bReadAccess: FALSE opens the write end of the queue whose handle the
      // library passed in.
      MSGQUEUEOPTIONS o{sizeof o, 0, 0, 0, FALSE};
      std::lock_guard<std::mutex> lk(m->mu);
      m->queue = OpenMsgQueue(GetCurrentProcess(), pw::HandleFromField(r.Queue), &o);
      r.Registration = 1;
      // The registration number goes back in the input record, not in the output buffer.
      std::memcpy(in, &r, sizeof r);
      return m->queue != nullptr;
    }
    case pw::IOCTL_WWAN_UNREGISTER_QUEUE: {
      std::lock_guard<std::mutex> lk(m->mu);
      // The pointer is cleared as the queue is closed, so a later Post drops its message and a
      // second unregister closes nothing.
      if (m->queue != nullptr) CloseMsgQueue(std::exchange(m->queue, nullptr));
      return TRUE;
    }
    case pw::IOCTL_WWAN_QUERY: return m->Query(out, outSize, returned);
    case pw::IOCTL_WWAN_SUBMIT: return m->Submit(in, inSize);
    default: SetLastError(ERROR_NOT_SUPPORTED); return FALSE;
  }
}

// Takes 4-byte requests only and logs code and value in order of arrival, so a test can compare
// the entire sequence.
BOOL AudioControl(DWORD_PTR open, DWORD code, BYTE *in, DWORD inSize, BYTE *, DWORD, DWORD *) {
  auto *a = reinterpret_cast<FakeAudio *>(open);
  DWORD value = 0;
  if (inSize != 4) return FALSE;
  std::memcpy(&value, in, 4);
  std::lock_guard<std::mutex> lk(a->mu);
  a->requests.emplace_back(code, value);
  return TRUE;
}

void SetGlobalFlags(DWORD value) {
  HKEY key = nullptr;
  // A failed ASSERT leaves just this helper; the calling test runs on with the failure recorded.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, pw::kRegistryKey, 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegSetValueExW(key, pw::kGlobalFlagsValue, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
  RegCloseKey(key);
}

// Puts both scripted drivers in place and opens the library on them. The voice manager is not made
// here: the first voice call does that, which gives a test the chance to change the modem's
// settings beforehand.
class VoiceRulesTest : public vsltest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    VslStreamDriver d{};
    d.Init = Init;
    d.Deinit = Deinit;
    d.Open = Open;
    d.Close = Close;
    d.IOControl = ModemControl;
    d.driverContext = &modem_;
    modemDevice_ = VslActivateStreamDriver(pw::kStreamName, &d, nullptr);
    ASSERT_NE(modemDevice_, nullptr);
    // The same driver record serves for the audio device, with only the control function and the
    // context exchanged.
    d.IOControl = AudioControl;
    d.driverContext = &audio_;
    audioDevice_ = VslActivateStreamDriver(pw::kAudioStreamName, &d, nullptr);
    ASSERT_NE(audioDevice_, nullptr);
    SetGlobalFlags(pw::kGlobalFlagVoice);
    // Counted after both devices are active and before Initialize, so that whatever the library
    // opens from here on has to be gone again after Shutdown.
    baseline_ = VslHostLiveHandleCount();
    ASSERT_EQ(WirelessWANImpl::Initialize(), 0u);
  }
  // The library is shut down while the drivers still exist, because closing the channel has to
  // reach the modem's unregister request.
  void TearDown() override {
    WirelessWANImpl::Shutdown();
    DeactivateDevice(modemDevice_);
    DeactivateDevice(audioDevice_);
    HostTest::TearDown();
  }

  void SetCalls(std::map<DWORD, DWORD> calls) {
    std::lock_guard<std::mutex> lk(modem_.mu);
    modem_.calls = std::move(calls);
  }
  std::vector<Command> Commands() {
    std::lock_guard<std::mutex> lk(modem_.mu);
    return modem_.commands;
  }
  // Clears the submit log too, so that a test can ask whether any request at all was sent, not
  // just a call command.
  void ClearCommands() {
    std::lock_guard<std::mutex> lk(modem_.mu);
    modem_.commands.clear();
    modem_.oids.clear();
  }
  // Indications are handled on the reader: a request answered after them
  // has its completion read after them.
  void Settle() {
    DWORD volume = 0;
    ASSERT_EQ(WWANVoiceGetVolume(&volume), 0u);
    WWAN_VOICE_CALL_LIST list{};
    WWanRequestParameters p{nullptr, 0};
    // The null event makes this call wait for its completion. That completion is posted to the
    // same queue behind the earlier indications, so its return shows that the reader has got past
    // them.
    ASSERT_EQ(WirelessWANImpl::VoiceGetCallList(p, list), 0u);
  }

  FakeModem modem_;
  FakeAudio audio_;
  HANDLE modemDevice_ = nullptr;
  HANDLE audioDevice_ = nullptr;
  DWORD baseline_ = 0;
};

struct RuleCase {
  const char *name;
  std::map<DWORD, DWORD> calls;     // call id -> state
  // A plain function pointer. Functions that take no call are wrapped in a lambda that ignores the
  // handle, and those rows give a target of 0.
  DWORD (*run)(void *call, DWORD *result);
  DWORD target;                     // the call handle's id
  // The exact commands in order; an empty list demands that none was sent.
  std::vector<Command> sent;
  // What the function returns, as against result, which it stores through its pointer.
  DWORD status = 0;
  DWORD result = 0;
};

constexpr DWORD A = pw::kCallActive, H = pw::kCallHeld, I = pw::kCallIncoming, W = pw::kCallWaiting;

TEST_F(VoiceRulesTest, CommandsFollowTheCallSituation) {
  // In the pairs sent, a call id of 0 means the command names no call; only 0x10 and 0x40 name
  // one. Holding with calls {1 active, 2 held} sends 0x80 and then 0x20. Hanging up the held call
  // and rejecting a waiting one both send 0x4, and with {1 held, 2 waiting} hanging up the held
  // call sends nothing. A row that sends nothing mostly still ends in status 0; the two exceptions
  // give 8 and 1.
  const RuleCase cases[] = {
      {"hang up all, no call", {}, [](void *, DWORD *r) { return WWANVoiceHangUpAll(r); }, 0, {}},
      {"hang up all", {{1, A}, {2, H}}, [](void *, DWORD *r) { return WWANVoiceHangUpAll(r); }, 0, {{0, 0x2}}},
      {"answer incoming", {{1, I}}, WWANVoiceAnswer, 1, {{0, 0x1}}},
      {"answer waiting", {{1, A}, {2, W}}, WWANVoiceAnswer, 2, {{0, 0x20}}},
      {"answer waiting, one held", {{1, H}, {2, W}}, WWANVoiceAnswer, 2, {{0, 0x80}, {0, 0x20}}},
      {"reject incoming", {{1, I}}, WWANVoiceRejectIncoming, 1, {{0, 0x2}}},
      {"reject waiting", {{1, A}, {2, W}}, WWANVoiceRejectIncoming, 2, {{0, 0x4}}},
      {"reject, nothing ringing", {{1, A}}, WWANVoiceRejectIncoming, 1, {}},
      {"hang up held", {{1, A}, {2, H}}, [](void *, DWORD *r) { return WWANVoiceHangUpHeld(r); }, 0, {{0, 0x4}}},
      {"hang up held, one waiting", {{1, H}, {2, W}}, [](void *, DWORD *r) { return WWANVoiceHangUpHeld(r); }, 0, {}},
      {"hang up active", {{1, A}}, [](void *, DWORD *r) { return WWANVoiceHangUpActive(r); }, 0, {{0, 0x8}}},
      {"hang up active, none", {{1, H}}, [](void *, DWORD *r) { return WWANVoiceHangUpActive(r); }, 0, {}},
      {"hang up one call", {{1, A}, {2, H}}, WWANVoiceHangUp, 2, {{2, 0x10}}},
      {"hang up a call that is gone", {{1, A}}, WWANVoiceHangUp, 3, {}},
      {"hold active", {{1, A}}, [](void *, DWORD *r) { return WWANVoiceHoldActive(r); }, 0, {{0, 0x20}}},
      {"hold active, one held", {{1, A}, {2, H}}, [](void *, DWORD *r) { return WWANVoiceHoldActive(r); }, 0,
       {{0, 0x80}, {0, 0x20}}},
      {"hold active, one waiting", {{1, A}, {2, W}}, [](void *, DWORD *r) { return WWANVoiceHoldActive(r); }, 0, {}},
      {"swap", {{1, A}, {2, H}}, [](void *, DWORD *r) { return WWANVoiceSwapHeldAndActive(r); }, 0, {{0, 0x20}}},
      {"swap, one waiting", {{1, A}, {2, W}}, [](void *, DWORD *r) { return WWANVoiceSwapHeldAndActive(r); }, 0, {}},
      {"retrieve held", {{1, H}}, [](void *, DWORD *r) { return WWANVoiceRetrieveHeld(r); }, 0, {{0, 0x20}}},
      {"retrieve held, one active", {{1, H}, {2, A}}, [](void *, DWORD *r) { return WWANVoiceRetrieveHeld(r); }, 0,
       {{0, 0x80}}},
      {"retrieve held, one waiting", {{1, H}, {2, W}}, [](void *, DWORD *r) { return WWANVoiceRetrieveHeld(r); }, 0,
       {}, 8},
      {"retrieve, nothing held", {{1, A}}, [](void *, DWORD *r) { return WWANVoiceRetrieveHeld(r); }, 0, {}},
      {"transfer", {}, [](void *, DWORD *r) { return WWANVoiceTransfer(r); }, 0, {{0, 0x100}}},
      {"activate, the only active", {{1, A}, {2, H}}, WWANVoiceActivateAndHoldOthers, 1, {}},
      {"activate, not a call", {{1, A}}, WWANVoiceActivateAndHoldOthers, 3, {}, 1},
      {"activate, two calls: swap", {{1, A}, {2, H}}, WWANVoiceActivateAndHoldOthers, 2, {{0, 0x20}}},
      {"activate in a conference with one held", {{1, A}, {2, A}, {3, H}}, WWANVoiceActivateAndHoldOthers, 1,
       {{0, 0x80}, {1, 0x40}}},
  };
  for (const RuleCase &c : cases) {
    SetCalls(c.calls);
    ClearCommands();
    void *call = nullptr;
    // A handle can be made for any id, whether the call exists or not. The rows with target 3 rely
    // on that to reach the functions with a call that is gone.
    ASSERT_EQ(WWANCreateVoiceCallInternal(&call, c.target), 0u) << c.name;
    // No row expects 99, so a function that left the result unwritten would show, including in the
    // rows with a status of 8 or 1.
    DWORD result = 99;
    EXPECT_EQ(c.run(call, &result), c.status) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(Commands(), c.sent) << c.name;
    WWANFreeHandle(call);
  }
}

TEST_F(VoiceRulesTest, AnUnsupportedOrRefusedCommandEndsTheSequence) {
  SetCalls({{1, H}, {2, W}});
  {
    std::lock_guard<std::mutex> lk(modem_.mu);
    // Done before the first voice call of this test, since the manager made by that call reads the
    // supported commands once.
    modem_.supported = pw::kCmdAll & ~pw::kCmdSwap;
  }
  void *call = nullptr;
  ASSERT_EQ(WWANCreateVoiceCallInternal(&call, 2), 0u);
  DWORD result = 0;
  // 0x80 is sent, 0x20 is not the modem's: result 21, status 0.
  EXPECT_EQ(WWANVoiceAnswer(call, &result), 0u);
  EXPECT_EQ(result, pw::kResultNotSupported);
  EXPECT_EQ(Commands(), (std::vector<Command>{{0, 0x80}}));

  WirelessWANImpl::Shutdown();  // the next manager reads the settings again
  ASSERT_EQ(WirelessWANImpl::Initialize(), 0u);
  {
    std::lock_guard<std::mutex> lk(modem_.mu);
    modem_.supported = pw::kCmdAll;
    // Now the first command of the sequence is the one to fail. It is sent and recorded, and the
    // 0x20 that would follow must stay away.
    modem_.commandResults[pw::kCmdRetrieveHeld] = pw::kResultFailure;
  }
  ClearCommands();
  // The handle was made before the Shutdown and still works with the new manager.
  EXPECT_EQ(WWANVoiceAnswer(call, &result), 0u);
  EXPECT_EQ(result, pw::kResultFailure);
  EXPECT_EQ(Commands(), (std::vector<Command>{{0, 0x80}}));
  WWANFreeHandle(call);
}

TEST_F(VoiceRulesTest, TheManagerNeedsVoiceInTheReadyStateAndGlobalFlags) {
  WirelessWANImpl::Shutdown();
  DWORD result = 99;
  EXPECT_EQ(WWANVoiceHangUpAll(&result), 2u);  // before Initialize
  ASSERT_EQ(WirelessWANImpl::Initialize(), 0u);
  {
    std::lock_guard<std::mutex> lk(modem_.mu);
    modem_.readyFlags = 0;
  }
  // Without the voice flag the call itself succeeds with status 0, and the refusal is in the
  // result. No manager is left behind by this, as the later calls in this test try again and get
  // further.
  EXPECT_EQ(WWANVoiceHangUpAll(&result), 0u);
  EXPECT_EQ(result, pw::kResultNotReady);
  {
    std::lock_guard<std::mutex> lk(modem_.mu);
    modem_.readyFlags = pw::kReadyFlagVoice;
  }
  SetGlobalFlags(0x1FF);
  EXPECT_EQ(WWANVoiceHangUpAll(&result), 10u);
  SetGlobalFlags(pw::kGlobalFlagVoice);
  // Succeeds without another Initialize, so the flags and the ready state are looked at anew after
  // a failed attempt.
  EXPECT_EQ(WWANVoiceHangUpAll(&result), 0u);
  EXPECT_EQ(result, 0u);
}

TEST_F(VoiceRulesTest, BadArgumentsAndHandlesAreRefusedBeforeAnythingIsSent) {
  void *call = nullptr;
  ASSERT_EQ(WWANCreateVoiceCallInternal(&call, 1), 0u);
  // A handle that was once real: a copy of call, released at once. It has to be told from a live
  // one, just like the address of a plain int below.
  void *freed = nullptr;
  ASSERT_EQ(WWANCopyPrivateVoiceCallInformation(call, &freed), 0u);
  WWANFreeHandle(freed);
  ClearCommands();
  DWORD result = 0, value = 0;
  WCHAR text[64];
  int foreign = 0;
  EXPECT_EQ(WWANVoiceHangUp(freed, &result), 4u);
  EXPECT_EQ(WWANVoiceAnswer(&foreign, &result), 4u);
  EXPECT_EQ(WWANVoiceGetStatus(nullptr, &value), 4u);
  EXPECT_EQ(WWANVoiceGetStatus(call, nullptr), 4u);
  EXPECT_EQ(WWANVoiceGetOtherPartyCallerId(freed, text), 4u);
  EXPECT_EQ(WWANVoiceHangUpAll(nullptr), 4u);
  EXPECT_EQ(WWANVoiceDialNumber(nullptr, &value, u"123", &result), 4u);
  EXPECT_EQ(WWANVoiceSendDTMF(nullptr, &result), 4u);
  EXPECT_EQ(WWANVoiceSetForwardingData(u"123", 0, 1, -1, &result), 4u);
  EXPECT_EQ(WWANVoiceGetForwardingData(&value, &value, nullptr, &value, &result), 4u);
  EXPECT_EQ(WWANVoiceStartReceivingEvents(nullptr, 0, true, &result), 4u);
  EXPECT_EQ(WWANCopyPrivateVoiceCallInformation(nullptr, &freed), 4u);
  EXPECT_EQ(WWANCopyPrivateVoiceCallInformation(freed, &freed), 4u);
  EXPECT_TRUE(Commands().empty());
  {
    std::lock_guard<std::mutex> lk(modem_.mu);
    // Every submit is logged here, so this also rules out a ready-state or call-list request,
    // which Commands would not show.
    EXPECT_TRUE(modem_.oids.empty());
  }
  WWANFreeHandle(call);
}

TEST_F(VoiceRulesTest, NumbersAreCutAndTheForwardingNumberTerminated) {
  // Longer than the 64-unit field: of the 80 digits 63 are to arrive, which leaves one unit for
  // the terminator.
  const std::u16string longNumber(80, u'5');
  void *call = nullptr;
  DWORD id = 0, result = 99;
  ASSERT_EQ(WWANVoiceDialNumber(&call, &id, longNumber.c_str(), &result), 0u);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(id, 1u);
  {
    std::lock_guard<std::mutex> lk(modem_.mu);
    EXPECT_EQ(modem_.dialled, longNumber.substr(0, 63));
  }
  DWORD state = 99;
  EXPECT_EQ(WWANVoiceGetStatus(call, &state), 0u);
  EXPECT_EQ(state, pw::kCallDialing);
  WCHAR other[64];
  EXPECT_EQ(WWANVoiceGetOtherPartyCallerId(call, other), 0u);
  EXPECT_EQ(std::u16string(other), u"+4930123456");

  // The reason goes in as well as out: 2 is passed to the modem, which echoes it.
  DWORD reason = 2, status = 0, time = 0;
  WCHAR number[64];
  // Filled with a visible letter, so that the zero checked at the last unit can only have been
  // written by the call. The modem sends 64 sevens with no terminator, and 63 of them remain.
  std::fill(std::begin(number), std::end(number), u'x');
  ASSERT_EQ(WWANVoiceGetForwardingData(&reason, &status, number, &time, &result), 0u);
  EXPECT_EQ(reason, 2u);
  EXPECT_EQ(time, 20u);
  EXPECT_EQ(number[63], u'\0');
  EXPECT_EQ(std::u16string(number), std::u16string(63, u'7'));

  ASSERT_EQ(WWANVoiceSetForwardingData(longNumber.c_str(), 1, 1, 30, &result), 0u);
  std::lock_guard<std::mutex> lk(modem_.mu);
  EXPECT_EQ(modem_.forwardingNumber, longNumber.substr(0, 63));
  WWANFreeHandle(call);
}

TEST_F(VoiceRulesTest, ACallStatusTheDriverCouldNotCompleteCountsByItsState) {
  void *call = nullptr;
  ASSERT_EQ(WWANCreateVoiceCallInternal(&call, 1), 0u);
  // With error 1003 a nonzero state is taken as the answer: held gives status 0 and is stored. The
  // same state under ERROR_GEN_FAILURE gives status 1, so the error and the state both count.
  struct Case {
    DWORD error, state, status;
  } cases[] = {
      {1003, pw::kCallHeld, 0},
      {1003, pw::kCallActive, 1},  // a state of 0 is no answer
      {ERROR_GEN_FAILURE, pw::kCallHeld, 1},
  };
  for (const Case &c : cases) {
    {
      std::lock_guard<std::mutex> lk(modem_.mu);
      modem_.statusError = c.error;
      modem_.statusErrorState = c.state;
    }
    DWORD state = 99;
    EXPECT_EQ(WWANVoiceGetStatus(call, &state), c.status) << c.error << " " << c.state;
    if (c.status == 0) {
      EXPECT_EQ(state, c.state);
    }
  }
  WWANFreeHandle(call);
}

TEST_F(VoiceRulesTest, VolumeNeedsACallAndIsCutTo100ForTheModemAndTheAudio) {
  DWORD result = 99;
  const DWORD loud = 150;
  EXPECT_EQ(WWANVoiceSetVolume(&loud, &result), 8u);
  // The modem's own table stays empty in this test; the library knows of the call from this
  // indication.
  modem_.Indicate(1, pw::kCallDialing);
  Settle();
  EXPECT_EQ(WWANVoiceSetVolume(&loud, &result), 0u);
  EXPECT_EQ(result, 0u);
  {
    std::lock_guard<std::mutex> lk(modem_.mu);
    EXPECT_EQ(modem_.volumes, (std::vector<DWORD>{100}));
  }
  const auto audio = audio_.Requests();
  ASSERT_FALSE(audio.empty());
  // Only the last audio request is compared, as the call's start may have caused others before it.
  EXPECT_EQ(audio.back(), Command(pw::IOCTL_WAV_VOICE_VOLUME, 100));
}

TEST_F(VoiceRulesTest, TheLastCallEndingStopsTheAudioAndClearsCallActive) {
  DWORD result = 0;
  ASSERT_EQ(WWANVoiceHangUpAll(&result), 0u);  // makes the manager
  modem_.Indicate(1, pw::kCallActive);
  modem_.Indicate(2, pw::kCallIncoming);  // not in progress: nothing routed
  // Call 2 turns from incoming to waiting, which counts as in progress, so the audio is routed a
  // second time.
  modem_.Indicate(2, pw::kCallWaiting);
  Settle();
  EXPECT_TRUE(vsl::wwan::VoiceCallActiveForTests());
  modem_.Indicate(1, pw::kCallGone);
  Settle();
  EXPECT_TRUE(vsl::wwan::VoiceCallActiveForTests());  // call 2 still waits
  modem_.Indicate(2, pw::kCallGone);
  Settle();
  EXPECT_FALSE(vsl::wwan::VoiceCallActiveForTests());
  // Traced: call 1 active routes 1, call 2 incoming routes nothing, call 2 waiting routes 1, call
  // 1 gone changes nothing while call 2 remains, and call 2 gone routes 0.
  const std::vector<Command> expected = {
      {pw::IOCTL_WAV_VOICE_ROUTE, 1}, {pw::IOCTL_WAV_VOICE_ROUTE, 1}, {pw::IOCTL_WAV_VOICE_ROUTE, 0}};
  EXPECT_EQ(audio_.Requests(), expected);
  const DWORD volume = 50;
  EXPECT_EQ(WWANVoiceSetVolume(&volume, &result), 8u);
}

TEST_F(VoiceRulesTest, EventQueuesGetTheirCallsRecordsAndATakenNameIsSkipped) {
  DWORD result = 0;
  ASSERT_EQ(WWANVoiceHangUpAll(&result), 0u);
  // The first name the manager would take is in use.
  MSGQUEUEOPTIONS o{sizeof o, 0, 0, 148, TRUE};
  // Kept open to the end of the test, since the name is taken only while a handle to the queue
  // exists.
  HANDLE squatter = CreateMsgQueue(u"WWANVoiceEventQueue_00000001", &o);
  ASSERT_NE(squatter, nullptr);
  HANDLE all = nullptr, two = nullptr;
  ASSERT_EQ(WWANVoiceStartReceivingEvents(&all, 0, true, &result), 0u);
  // 1 + 500 + 1: the name after the taken one.
  o.bReadAccess = FALSE;
  // 502 is 0x1F6. CreateMsgQueue opens a queue that already exists and reports
  // ERROR_ALREADY_EXISTS, which proves the library made it under this name. The probe asks for the
  // write end, so it does not compete with the reader.
  HANDLE probe = CreateMsgQueue(u"WWANVoiceEventQueue_000001F6", &o);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseMsgQueue(probe);
  // Asks for the records of call 2 alone, where the queue above gets those of both calls.
  ASSERT_EQ(WWANVoiceStartReceivingEvents(&two, 2, false, &result), 0u);

  modem_.Indicate(1, pw::kCallDialing);
  modem_.Indicate(2, pw::kCallIncoming);
  WWAN_VOICE_CALL_DATA record{};
  ASSERT_EQ(WWANVoiceWaitForEvent(all, &record), 0u);
  EXPECT_EQ(record.callId, 1u);
  EXPECT_EQ(record.state, pw::kCallDialing);
  ASSERT_EQ(WWANVoiceWaitForEvent(all, &record), 0u);
  EXPECT_EQ(record.callId, 2u);
  ASSERT_EQ(WWANVoiceWaitForEvent(two, &record), 0u);  // only call 2's
  EXPECT_EQ(record.callId, 2u);
  EXPECT_EQ(record.state, pw::kCallIncoming);

  // A reader that went away loses its queue at the next record for it.
  CloseMsgQueue(two);
  // Counted after the test closed its own end, so the one handle that goes next is the library's.
  const DWORD before = VslHostLiveHandleCount();
  modem_.Indicate(2, pw::kCallGone);
  Settle();
  EXPECT_EQ(VslHostLiveHandleCount(), before - 1);
  EXPECT_EQ(WWANVoiceWaitForEvent(nullptr, &record), 5u);
  EXPECT_EQ(WWANVoiceWaitForEvent(INVALID_HANDLE_VALUE, &record), 5u);
  EXPECT_EQ(WWANVoiceStopReceivingEvents(all), 0u);
  EXPECT_EQ(WWANVoiceStopReceivingEvents(all), 0u);  // none left: still 0
  CloseMsgQueue(squatter);
}

TEST_F(VoiceRulesTest, ShutdownEndsTheManagerItsGuardAndItsQueues) {
  DWORD result = 0;
  HANDLE queue = nullptr;
  ASSERT_EQ(WWANVoiceStartReceivingEvents(&queue, 0, true, &result), 0u);
  modem_.Indicate(1, pw::kCallActive);
  Settle();
  ASSERT_EQ(WirelessWANImpl::Shutdown(), 0u);
  // The test never closes its queue handle, so the count returns to the baseline only if Shutdown
  // closes the reading end too.
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_);  // guard thread, events and both queue ends gone
  // No indication ended call 1, so it is Shutdown itself that has to clear the mark.
  EXPECT_FALSE(vsl::wwan::VoiceCallActiveForTests());
  WWAN_VOICE_CALL_DATA record{};
  EXPECT_EQ(WWANVoiceWaitForEvent(queue, &record), 2u);  // the channel is closed
}

}  // namespace
