// The emulated modem's voice calls: dialling, the other party, the +CHLD
// commands in the call situations they act on, the indications each change
// posts, what ends calls, the settings, and the control commands.
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/wwan_modem_fixture.h"
#include "vslemu/changes.h"
#include "vslemu/control.h"

namespace {

namespace pw = vsl::proto::wwan;
using Record = pw::WWAN_VOICE_CALL_DATA;

// Drives calls from both ends: requests go through the driver as a program would send them, while
// control commands play the other party and the network. Ask and Run both finish with Drain, which
// empties the queue, hands back the completion asked for and appends each voice indication to
// voice_ in order. Tests then compare three views of the same calls: the indications in voice_,
// the driver's answers and the modem's own State. voice_ keeps growing until a test clears it, so
// indexes into it count from the last clear.
class VoiceTest : public emutest::ModemTest {
 protected:
  // Without a PIN the SIM is ready at once, so the tests can dial without unlocking it.
  std::string Profile() const override { return "[wwan]\npin_enabled = false\n"; }

  // Reads everything the modem has posted: voice indications go to voice_,
  // the completion of request `id` (if any) is returned.
  std::optional<pw::WWAN_COMPLETION> Drain(DWORD id = 0, std::vector<BYTE> *answer = nullptr) {
    // Flushing first means the modem's pending messages are in the queue, so the reads below need
    // no waiting time.
    modem_->Flush();
    std::optional<pw::WWAN_COMPLETION> done;
    for (std::vector<BYTE> m = Next(0); !m.empty(); m = Next(0)) Take(m, id, answer, &done);
    return done;
  }

  void Take(const std::vector<BYTE> &m, DWORD id, std::vector<BYTE> *answer, std::optional<pw::WWAN_COMPLETION> *done) {
    // The message is first read as a completion and then as an indication; its status decides
    // which reading holds. Copying no more than the message's size leaves missing fields zero.
    pw::WWAN_COMPLETION c{};
    std::memcpy(&c, m.data(), std::min(m.size(), sizeof c));
    // Ids handed out by AskRaw start at 1, so Drain with the default id 0 matches none of its
    // requests.
    if (c.Status == pw::kStatusCompleted && c.RequestId == id) {
      *done = c;
      if (answer != nullptr)
        answer->assign(m.begin() + pw::kMessageOffsetBase + c.AnswerOffset,
                       m.begin() + pw::kMessageOffsetBase + c.AnswerOffset + c.AnswerSize);
      return;
    }
    pw::WWAN_INDICATION i{};
    std::memcpy(&i, m.data(), std::min(m.size(), sizeof i));
    // Other indications, such as registration changes, are dropped here and cannot be checked
    // later.
    if (i.Status != pw::kStatusIndication || i.Type != pw::kIndicationVoice) return;
    EXPECT_EQ(i.DataSize, sizeof(Record));
    Record r{};
    std::memcpy(&r, m.data() + pw::kMessageOffsetBase + i.DataOffset, sizeof r);
    EXPECT_EQ(r.Kind, 0u);
    voice_.push_back(r);
  }

  // One request, its result code (and answer).
  template <class T>
  DWORD Ask(DWORD oid, const T &input, std::vector<BYTE> *answer = nullptr) {
    // The size sent is that of the argument's type, which is why callers write DWORD{40} for a
    // request that takes four bytes.
    return AskRaw(oid, &input, sizeof input, answer);
  }
  DWORD AskRaw(DWORD oid, const void *input, DWORD size, std::vector<BYTE> *answer = nullptr) {
    const DWORD id = ++ids_;
    EXPECT_TRUE(Submit(oid, id, input, size)) << std::hex << oid;
    const auto done = Drain(id, answer);
    EXPECT_TRUE(done.has_value()) << "no completion of " << std::hex << oid;
    // Without a completion there is no code to return, so all bits set stands in and the
    // comparison in the test fails as well.
    return done ? done->Result : 0xFFFFFFFFu;
  }

  DWORD Dial(const std::u16string &number, Record *call = nullptr) {
    pw::WWAN_VOICE_DIAL d{};
    // The record is zeroed, so any number shorter than the field ends up terminated.
    std::copy(number.begin(), number.end(), d.Number);
    std::vector<BYTE> answer;
    const DWORD result = Ask(pw::OID_WWAN_VOICE_DIAL, d, &answer);
    // The caller's record is filled only from an answer of the full size; after a refused dial it
    // keeps its old content.
    if (call != nullptr && answer.size() == sizeof *call) std::memcpy(call, answer.data(), sizeof *call);
    return result;
  }

  // The request record holds the call id before the command, the reverse of this method's
  // parameters.
  DWORD Cmd(DWORD command, DWORD id = 0) { return Ask(pw::OID_WWAN_VOICE_CALL_CMD, pw::WWAN_VOICE_CALL_CMD{id, command}); }

  vslemu::control::Result Run(const std::vector<std::string> &args, bool json = false) {
    auto r = vslemu::control::Execute(args, json);
    // The command changes calls directly in the modem, so its indications are collected here,
    // before the test looks at voice_.
    Drain();
    return r;
  }

  // A dialled call the other party answered.
  void Connect(const std::u16string &number) {
    // Dialling while another call is active puts that one on hold, so two Connects in a row leave
    // call 1 held and call 2 active.
    ASSERT_EQ(Dial(number), pw::kResultSuccess);
    ASSERT_EQ(Run({"call-remote", "answer"}).exit, vslemu::control::kOk);
  }

  // A synchronous voice query with `room` bytes for its answer.
  bool Query(DWORD oid, DWORD input, std::vector<BYTE> *answer, DWORD room) {
    // The input DWORD needs its four bytes even when the test offers less room for the answer.
    std::vector<BYTE> record(pw::kQueryDataOffset + std::max<DWORD>(room, sizeof input));
    pw::WWAN_QUERY q{};
    q.Oid = oid;
    q.AdapterName = vsl::proto::ToDevicePtr(emutest::kAdapter);
    std::memcpy(record.data(), &q, pw::kQueryDataOffset);
    // Input and answer share the same place in the record: the modem reads the id here and then
    // writes the answer over it.
    std::memcpy(record.data() + pw::kQueryDataOffset, &input, sizeof input);
    DWORD returned = 0;
    if (!DeviceIoControl(device_, pw::IOCTL_WWAN_QUERY, record.data(), pw::kQueryInputBytes, record.data(),
                         static_cast<DWORD>(record.size()), &returned, nullptr))
      return false;
    // The returned count leaves out the header, so it is added to the data offset to find the end.
    answer->assign(record.begin() + pw::kQueryDataOffset, record.begin() + pw::kQueryDataOffset + returned);
    return true;
  }

  Record Status(DWORD id) {
    std::vector<BYTE> answer;
    Record r{};
    EXPECT_TRUE(Query(pw::OID_WWAN_VOICE_CALL_STATUS, id, &answer, sizeof r));
    // On a size mismatch the zeroed record is returned instead of a partly filled one.
    if (answer.size() == sizeof r) std::memcpy(&r, answer.data(), sizeof r);
    return r;
  }

  pw::WWAN_VOICE_SETTINGS Settings() {
    std::vector<BYTE> answer;
    pw::WWAN_VOICE_SETTINGS s{};
    EXPECT_TRUE(Query(pw::OID_WWAN_VOICE_SETTINGS, 0, &answer, sizeof s));
    if (answer.size() == sizeof s) std::memcpy(&s, answer.data(), sizeof s);
    return s;
  }

  static std::string Describe(const std::map<uint32_t, uint32_t> &calls) {
    std::ostringstream out;
    // The map is sorted by id, so the text does not depend on the order of changes: call 2 active
    // and call 1 held give "1 held, 2 active". No calls give an empty string.
    for (const auto &[id, state] : calls) out << (out.tellp() == 0 ? "" : ", ") << id << " " << pw::CallStateName(state);
    return out.str();
  }

  // Reads the modem directly, past the driver, as a reference to hold the indications against.
  std::map<uint32_t, uint32_t> Calls() const {
    std::map<uint32_t, uint32_t> calls;
    for (const vslemu::WwanCall &c : modem_->State().calls) calls[c.id] = c.state;
    return calls;
  }

  std::vector<Record> voice_;
  // Incremented before use, which keeps 0 free to mean no request.
  DWORD ids_ = 0;
};

TEST_F(VoiceTest, ADialledCallAlertsIsAnsweredAndHungUpRemotely) {
  // Nothing can follow the highest sequence number, so this fetches only the feed's present
  // position. Entries made from here on are searched below.
  const uint64_t feed = vslemu::changes::Since(UINT64_MAX).seq;
  Record call{};
  ASSERT_EQ(Dial(u"+4930123456", &call), pw::kResultSuccess);
  EXPECT_EQ(call.CallId, 1u);
  EXPECT_EQ(call.State, pw::kCallDialing);
  EXPECT_EQ(call.Direction, pw::kDirectionOutgoing);
  EXPECT_EQ(std::u16string(call.Number), u"+4930123456");

  // Alerting comes on the modem's own time: wait for its indication.
  while (voice_.size() < 2) {
    const std::vector<BYTE> m = Next();
    ASSERT_FALSE(m.empty()) << "the call never alerted";
    // Take needs somewhere to put a completion, though none is expected for id 0.
    std::optional<pw::WWAN_COMPLETION> none;
    Take(m, 0, nullptr, &none);
  }
  EXPECT_EQ(voice_[0].State, pw::kCallDialing);
  EXPECT_EQ(voice_[1].State, pw::kCallAlerting);
  EXPECT_EQ(Status(1).State, pw::kCallAlerting);
  bool noted = false;
  for (const auto &e : vslemu::changes::Since(feed).entries)
    noted = noted || (e.source == "UIO2:" && e.text == "call 1 alerting (the other side rings)");
  EXPECT_TRUE(noted);

  std::vector<BYTE> answer;
  ASSERT_EQ(Run({"call-remote", "answer"}).exit, vslemu::control::kOk);
  ASSERT_EQ(AskRaw(pw::OID_WWAN_VOICE_CALL_LIST, nullptr, 0, &answer), pw::kResultSuccess);
  pw::WWAN_VOICE_CALL_LIST list{};
  ASSERT_EQ(answer.size(), sizeof list);
  std::memcpy(&list, answer.data(), sizeof list);
  // Both fields are bit masks in which bit n stands for call n, so call 1 alone gives 1 << 1, or
  // 2.
  EXPECT_EQ(list.Calls, 1u << 1);
  EXPECT_EQ(list.Active, 1u << 1);

  ASSERT_EQ(Run({"call-remote", "hangup"}).exit, vslemu::control::kOk);
  // Four records for the call's whole life: dialling, alerting, active and gone.
  ASSERT_EQ(voice_.size(), 4u);
  EXPECT_EQ(voice_[2].State, pw::kCallActive);
  EXPECT_EQ(voice_[3].State, pw::kCallGone);
  EXPECT_EQ(std::u16string(voice_[3].Number), u"+4930123456");  // the last record still names the call
  // A finished call can still be queried: the query succeeds and reports it as gone.
  EXPECT_EQ(Status(1).State, pw::kCallGone);
  EXPECT_TRUE(modem_->State().calls.empty());
}

TEST_F(VoiceTest, CommandsActOnTheCallSituation) {
  // Each entry builds its situation from an idle line. Ids are given out from 1 in order of
  // creation, so the expected texts below can name them.
  const std::map<std::string, std::function<void()>> situations = {
      {"incoming", [&] { Run({"call-ring", "+4911"}); }},
      {"active", [&] { Connect(u"+4911"); }},
      {"held", [&] { Connect(u"+4911"); Cmd(pw::kCmdSwap); }},
      {"active+waiting", [&] { Connect(u"+4911"); Run({"call-ring", "+4922"}); }},
      {"held+active", [&] { Connect(u"+4911"); Connect(u"+4922"); }},
      {"held+active+waiting", [&] { Connect(u"+4911"); Connect(u"+4922"); Run({"call-ring", "+4933"}); }},
  };
  // One row is one command in one situation; id 0 is used where the command names no call. With
  // held, active and waiting calls, HangUpActive ends call 2 and answers call 3, giving "1 held, 3
  // active". HangUpHeld in the same situation drops the waiting call 3 and leaves the held one
  // alone.
  struct Case {
    const char *situation;
    DWORD command;
    DWORD id;
    DWORD result;
    const char *after;
  } cases[] = {
      {"incoming", pw::kCmdAnswer, 0, pw::kResultSuccess, "1 active"},
      {"incoming", pw::kCmdHangUpAll, 0, pw::kResultSuccess, ""},
      {"incoming", pw::kCmdHangUpHeld, 0, pw::kResultNotNow, "1 incoming"},
      {"active", pw::kCmdAnswer, 0, pw::kResultNotNow, "1 active"},
      {"active", pw::kCmdSwap, 0, pw::kResultSuccess, "1 held"},
      {"active", pw::kCmdRetrieveHeld, 0, pw::kResultNotNow, "1 active"},
      {"active", pw::kCmdTransfer, 0, pw::kResultNotNow, "1 active"},
      {"active", pw::kCmdHangUpActive, 0, pw::kResultSuccess, ""},
      {"held", pw::kCmdSwap, 0, pw::kResultSuccess, "1 active"},
      {"held", pw::kCmdRetrieveHeld, 0, pw::kResultSuccess, "1 active"},
      {"held", pw::kCmdHangUpHeld, 0, pw::kResultSuccess, ""},
      {"active+waiting", pw::kCmdAnswer, 0, pw::kResultSuccess, "1 held, 2 active"},
      {"active+waiting", pw::kCmdHangUpHeld, 0, pw::kResultSuccess, "1 active"},
      {"active+waiting", pw::kCmdHangUpActive, 0, pw::kResultSuccess, "2 active"},
      {"active+waiting", pw::kCmdSwap, 0, pw::kResultSuccess, "1 held, 2 active"},
      {"active+waiting", pw::kCmdHangUpCall, 2, pw::kResultSuccess, "1 active"},
      {"active+waiting", pw::kCmdActivateCall, 2, pw::kResultSuccess, "1 held, 2 active"},
      {"held+active", pw::kCmdHangUpHeld, 0, pw::kResultSuccess, "2 active"},
      {"held+active", pw::kCmdHangUpActive, 0, pw::kResultSuccess, "1 active"},
      {"held+active", pw::kCmdSwap, 0, pw::kResultSuccess, "1 active, 2 held"},
      {"held+active", pw::kCmdActivateCall, 1, pw::kResultSuccess, "1 active, 2 held"},
      {"held+active", pw::kCmdActivateCall, 2, pw::kResultSuccess, "1 held, 2 active"},
      {"held+active", pw::kCmdRetrieveHeld, 0, pw::kResultSuccess, "1 active, 2 active"},
      {"held+active", pw::kCmdTransfer, 0, pw::kResultSuccess, ""},
      {"held+active", pw::kCmdHangUpCall, 3, pw::kResultInvalidParameters, "1 held, 2 active"},
      {"held+active", pw::kCmdHangUpAll, 0, pw::kResultSuccess, ""},
      {"held+active", pw::kCmdHangUpAll | pw::kCmdSwap, 0, pw::kResultInvalidParameters, "1 held, 2 active"},
      {"held+active", 0x200, 0, pw::kResultInvalidParameters, "1 held, 2 active"},
      {"held+active+waiting", pw::kCmdHangUpActive, 0, pw::kResultSuccess, "1 held, 3 active"},
      {"held+active+waiting", pw::kCmdHangUpHeld, 0, pw::kResultSuccess, "1 held, 2 active"},
      {"held+active+waiting", pw::kCmdTransfer, 0, pw::kResultNotNow, "1 held, 2 active, 3 waiting"},
  };
  for (const Case &c : cases) {
    std::ostringstream trace;
    trace << c.situation << ", command 0x" << std::hex << c.command;
    SCOPED_TRACE(trace.str());
    situations.at(c.situation)();
    const std::map<uint32_t, uint32_t> before = Calls();
    // Clears the records left by building the situation, so the replay starts from the snapshot
    // just taken.
    voice_.clear();
    EXPECT_EQ(Cmd(c.command, c.id), c.result);
    const std::map<uint32_t, uint32_t> after = Calls();
    EXPECT_EQ(Describe(after), c.after);
    // Every change was indicated: the records, in order, lead from before to after.
    std::map<uint32_t, uint32_t> replayed = before;
    // For a swap of a single active call, the snapshot is "1 active" and the one record says held,
    // so the replay ends at "1 held". A change without its record, or a record without a change,
    // makes the texts differ.
    for (const Record &r : voice_) {
      if (r.State == pw::kCallGone)
        replayed.erase(r.CallId);
      else
        replayed[r.CallId] = r.State;
    }
    EXPECT_EQ(Describe(replayed), Describe(after));
    // Returns to an idle line so that the next row's ids start at 1 again. The result is ignored,
    // as some rows leave no call to hang up.
    Cmd(pw::kCmdHangUpAll);
  }
}

TEST_F(VoiceTest, DiallingNeedsTheSimTheNetworkAndRoom) {
  pw::WWAN_VOICE_DIAL unterminated{};
  // Fills the whole field, leaving no terminator, which Dial could not produce with a shorter
  // number.
  std::fill(std::begin(unterminated.Number), std::end(unterminated.Number), u'1');
  EXPECT_EQ(Ask(pw::OID_WWAN_VOICE_DIAL, unterminated), pw::kResultInvalidParameters);
  EXPECT_EQ(Dial(u""), pw::kResultInvalidParameters);
  EXPECT_EQ(Dial(u"12; rm"), pw::kResultInvalidParameters);

  modem_->SetNetworkUp(false);
  EXPECT_EQ(Dial(u"123"), pw::kResultMustBeRegistered);
  // The network comes back before the SIM is pulled, so the next refusal is due to the SIM alone.
  modem_->SetNetworkUp(true);
  modem_->InsertSim(false);
  EXPECT_EQ(Dial(u"123"), pw::kResultSimNotInserted);
  Stop();
  const std::string kept = terminal.folder() + "/wwan-state.txt";  // the SIM is kept as it was left
  // Must happen between Stop and Start: with the file in place, the next modem would start without
  // its SIM.
  std::remove(kept.c_str());
  Start("[wwan]\n");  // a SIM that asks for its PIN
  EXPECT_EQ(Dial(u"123"), pw::kResultPinRequired);
  Stop();
  // Removed again so that the default profile, with its PIN switched off, starts from a fresh
  // state.
  std::remove(kept.c_str());
  Start();

  // 63 digits is still an accepted length; with the terminator that makes 64 characters.
  EXPECT_EQ(Dial(std::u16string(63, u'5')), pw::kResultSuccess);
  EXPECT_EQ(Dial(u"123"), pw::kResultNotNow);  // one call is set up at a time
  // The long call has to be answered first, since the next dial is refused while it is being set
  // up.
  ASSERT_EQ(Run({"call-remote", "answer"}).exit, vslemu::control::kOk);
  // Adds calls 2 to 10, each putting the one before on hold. The last digit is i % 10, so the
  // tenth call dials "120".
  for (int i = 2; i <= 10; ++i) Connect(u"12" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)));
  EXPECT_EQ(modem_->State().calls.size(), 10u);
  EXPECT_EQ(Dial(u"123"), pw::kResultNotNow);  // every id is taken
  // An incoming call needs a free id too, so the network side fails for the same reason.
  EXPECT_EQ(Run({"call-ring", "+4911"}).exit, vslemu::control::kFailed);
}

TEST_F(VoiceTest, LosingTheSimOrTheNetworkEndsEveryCall) {
  // Keep the SIM last. The network is up again after a restart, but a removed SIM is remembered,
  // and a case after it could not connect.
  const std::function<void(vslemu::WwanHardware &)> losses[] = {
      [](vslemu::WwanHardware &m) { m.SetNetworkUp(false); },
      [](vslemu::WwanHardware &m) { m.InsertSim(false); },
  };
  for (const auto &lose : losses) {
    Stop();
    Start();  // the network is up again
    Connect(u"+4911");
    Run({"call-ring", "+4922"});
    // Only the records caused by the loss should remain, one for each of the two calls.
    voice_.clear();
    lose(*modem_);
    Drain();
    EXPECT_TRUE(modem_->State().calls.empty());
    // Both the active and the waiting call end with a record of their own, in order of their ids.
    ASSERT_EQ(voice_.size(), 2u);
    EXPECT_EQ(voice_[0].CallId, 1u);
    EXPECT_EQ(voice_[0].State, pw::kCallGone);
    EXPECT_EQ(voice_[1].CallId, 2u);
    EXPECT_EQ(voice_[1].State, pw::kCallGone);
  }
}

TEST_F(VoiceTest, RequestsOfTheWrongSizeAreRefused) {
  struct Case {
    DWORD oid;
    DWORD size;
  } cases[] = {
      {pw::OID_WWAN_VOICE_DIAL, pw::kVoiceDialBytes}, {pw::OID_WWAN_VOICE_CALL_CMD, pw::kVoiceCallCmdBytes},
      {pw::OID_WWAN_VOICE_SEND_DTMF, pw::kVoiceDtmfBytes}, {pw::OID_WWAN_VOICE_CALL_LIST, 0},
      {pw::OID_WWAN_VOICE_SET_VOLUME, 4}, {pw::OID_WWAN_VOICE_SET_MUTE, 4},
      {pw::OID_WWAN_VOICE_GET_FORWARDING, pw::kVoiceForwardingGetBytes},
      {pw::OID_WWAN_VOICE_SET_FORWARDING, pw::kVoiceForwardingBytes}, {pw::OID_WWAN_VOICE_GET_WAITING, 4},
      {pw::OID_WWAN_VOICE_SET_WAITING, pw::kVoiceWaitingBytes}, {pw::OID_WWAN_VOICE_GET_CALLER_ID, 4},
      {pw::OID_WWAN_VOICE_SET_CALLER_ID, 4},
  };
  // Submit copies the stated number of bytes from here, so this must stay longer than the largest
  // size in the table plus one.
  const std::vector<BYTE> input(200);
  for (const Case &c : cases) {
    // Tries one byte too many and one too few. A request without input cannot go below zero, so it
    // is tried with 1 and 4 bytes instead.
    for (DWORD size : {c.size + 1, c.size == 0 ? 4 : c.size - 1}) {
      EXPECT_FALSE(Submit(c.oid, 1, input.data(), size)) << std::hex << c.oid << " size " << std::dec << size;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
  }
  // Call status is answered only by the synchronous query, so submitting it is refused even with a
  // full-sized record.
  EXPECT_FALSE(Submit(pw::OID_WWAN_VOICE_CALL_STATUS, 1, input.data(), pw::kVoiceCallDataBytes));  // a query
  EXPECT_FALSE(Submit(0x0E010D05u, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  std::vector<BYTE> answer;
  // One byte short of the answer: the query is refused as a whole and nothing is cut off.
  EXPECT_FALSE(Query(pw::OID_WWAN_VOICE_CALL_STATUS, 1, &answer, pw::kVoiceCallDataBytes - 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_FALSE(Query(pw::OID_WWAN_VOICE_SETTINGS, 0, &answer, pw::kVoiceSettingsBytes - 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Here the room is sufficient and the id is the fault, so the error is about the parameter and
  // not the buffer.
  EXPECT_FALSE(Query(pw::OID_WWAN_VOICE_CALL_STATUS, pw::kMaxCallId + 1, &answer, pw::kVoiceCallDataBytes));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(voice_.empty());
}

TEST_F(VoiceTest, CommandsOutsideTheModemsSetAndAModemWithoutVoiceAreRefused) {
  Stop();
  // The mask limits the modem to some commands: HangUpAll is within 0x3, Swap is not.
  Start("[wwan]\npin_enabled = false\nvoice_commands = 0x3\nvoice_volume = 35\n");
  EXPECT_EQ(Settings().Commands, 0x3u);
  EXPECT_EQ(Settings().Volume, 35u);
  Connect(u"+4911");
  // A known command outside the mask gets its own result code, different from that of a malformed
  // command, and leaves the call as it was.
  EXPECT_EQ(Cmd(pw::kCmdSwap), pw::kResultFunctionNotSupported);
  EXPECT_EQ(Describe(Calls()), "1 active");
  EXPECT_EQ(Cmd(pw::kCmdHangUpAll), pw::kResultSuccess);

  Stop();
  Start("[wwan]\npin_enabled = false\nvoice = false\n");
  // Without voice, submitted requests are still accepted and fail in their completion, whereas the
  // synchronous query below fails at once with a system error.
  EXPECT_EQ(Dial(u"123"), pw::kResultFunctionNotSupported);
  EXPECT_EQ(Ask(pw::OID_WWAN_VOICE_SET_VOLUME, DWORD{10}), pw::kResultFunctionNotSupported);
  std::vector<BYTE> answer;
  EXPECT_FALSE(Query(pw::OID_WWAN_VOICE_SETTINGS, 0, &answer, pw::kVoiceSettingsBytes));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(Run({"call-ring", "+4911"}).exit, vslemu::control::kFailed);
}

TEST_F(VoiceTest, SettingsAreKeptAndAnswered) {
  EXPECT_EQ(Settings().Commands, pw::kCmdAll);
  EXPECT_EQ(Ask(pw::OID_WWAN_VOICE_SET_VOLUME, DWORD{40}), pw::kResultSuccess);
  // The volume runs to 100. The refused 101 must not replace the 40 set before, which the settings
  // query below confirms.
  EXPECT_EQ(Ask(pw::OID_WWAN_VOICE_SET_VOLUME, DWORD{101}), pw::kResultInvalidParameters);
  EXPECT_EQ(Ask(pw::OID_WWAN_VOICE_SET_MUTE, DWORD{1}), pw::kResultSuccess);
  EXPECT_EQ(Settings().Volume, 40u);
  EXPECT_EQ(Settings().Mute, 1u);

  pw::WWAN_VOICE_FORWARDING set{};
  set.Status = 1;
  set.Reason = pw::kForwardBusy;
  std::u16string number = u"+4930999";
  std::copy(number.begin(), number.end(), set.Number);
  set.Time = 20;
  EXPECT_EQ(Ask(pw::OID_WWAN_VOICE_SET_FORWARDING, set), pw::kResultSuccess);
  std::vector<BYTE> answer;
  ASSERT_EQ(Ask(pw::OID_WWAN_VOICE_GET_FORWARDING, pw::WWAN_VOICE_FORWARDING_GET{0, pw::kForwardBusy}, &answer),
            pw::kResultSuccess);
  pw::WWAN_VOICE_FORWARDING got{};
  ASSERT_EQ(answer.size(), sizeof got);
  std::memcpy(&got, answer.data(), sizeof got);
  EXPECT_EQ(got.Status, 1u);
  EXPECT_EQ(std::u16string(got.Number), number);
  EXPECT_EQ(got.Time, 20u);
  ASSERT_EQ(Ask(pw::OID_WWAN_VOICE_GET_FORWARDING, pw::WWAN_VOICE_FORWARDING_GET{0, pw::kForwardNoReply}, &answer),
            pw::kResultSuccess);
  std::memcpy(&got, answer.data(), sizeof got);
  EXPECT_EQ(got.Status, 0u);  // each reason on its own
  // kForwardReasons is itself the first reason out of range.
  EXPECT_EQ(Ask(pw::OID_WWAN_VOICE_GET_FORWARDING, pw::WWAN_VOICE_FORWARDING_GET{0, pw::kForwardReasons}),
            pw::kResultInvalidParameters);

  EXPECT_EQ(Ask(pw::OID_WWAN_VOICE_SET_CALLER_ID, DWORD{1}), pw::kResultSuccess);
  // A refused value leaves the stored one alone: the restriction read back below is still 1.
  EXPECT_EQ(Ask(pw::OID_WWAN_VOICE_SET_CALLER_ID, DWORD{3}), pw::kResultInvalidParameters);
  ASSERT_EQ(Ask(pw::OID_WWAN_VOICE_GET_CALLER_ID, pw::kCallerIdQuery, &answer), pw::kResultSuccess);
  pw::WWAN_VOICE_CALLER_ID_RESULT id{};
  ASSERT_EQ(answer.size(), sizeof id);
  std::memcpy(&id, answer.data(), sizeof id);
  EXPECT_EQ(id.Restriction, 1u);

  // Call waiting off: a second caller finds the line busy.
  EXPECT_EQ(Ask(pw::OID_WWAN_VOICE_SET_WAITING, pw::WWAN_VOICE_WAITING_SET{pw::kWaitingOff, 0}), pw::kResultSuccess);
  ASSERT_EQ(Ask(pw::OID_WWAN_VOICE_GET_WAITING, DWORD{0}, &answer), pw::kResultSuccess);
  pw::WWAN_VOICE_WAITING_RESULT waiting{};
  std::memcpy(&waiting, answer.data(), sizeof waiting);
  EXPECT_EQ(waiting.Status, 0u);
  Connect(u"+4911");
  EXPECT_EQ(Run({"call-ring", "+4922"}).exit, vslemu::control::kFailed);

  // The network's services need the network; the volume does not.
  modem_->SetNetworkUp(false);
  // Losing the network also ended the call connected above, so nothing is left over for the
  // restart.
  EXPECT_EQ(Ask(pw::OID_WWAN_VOICE_GET_WAITING, DWORD{0}), pw::kResultMustBeRegistered);
  EXPECT_EQ(Ask(pw::OID_WWAN_VOICE_SET_VOLUME, DWORD{25}), pw::kResultSuccess);

  // The settings outlive the modem; the calls do not.
  Stop();
  // Starting again brings the network back, which the forwarding and caller id queries below
  // depend on.
  Start();
  EXPECT_TRUE(modem_->State().calls.empty());
  EXPECT_EQ(Settings().Volume, 25u);
  EXPECT_EQ(Settings().Mute, 1u);
  EXPECT_FALSE(modem_->State().callWaiting);
  ASSERT_EQ(Ask(pw::OID_WWAN_VOICE_GET_FORWARDING, pw::WWAN_VOICE_FORWARDING_GET{0, pw::kForwardBusy}, &answer),
            pw::kResultSuccess);
  // got last held the empty answer for another reason, so the number found here must come from
  // this answer.
  std::memcpy(&got, answer.data(), sizeof got);
  EXPECT_EQ(std::u16string(got.Number), number);
  EXPECT_EQ(got.Time, 20u);
  ASSERT_EQ(Ask(pw::OID_WWAN_VOICE_GET_CALLER_ID, pw::kCallerIdQuery, &answer), pw::kResultSuccess);
  std::memcpy(&id, answer.data(), sizeof id);
  EXPECT_EQ(id.Restriction, 1u);
}

TEST_F(VoiceTest, DtmfDigitsAreSentOnlyDuringAnActiveCall) {
  const auto dtmf = [](const std::u16string &digits) {
    pw::WWAN_VOICE_SEND_DTMF d{};
    std::copy(digits.begin(), digits.end(), d.Digits);
    return d;
  };
  // Valid digits, but no call to send them in.
  EXPECT_EQ(Ask(pw::OID_WWAN_VOICE_SEND_DTMF, dtmf(u"12")), pw::kResultNotNow);
  Connect(u"+4911");
  EXPECT_EQ(Ask(pw::OID_WWAN_VOICE_SEND_DTMF, dtmf(u"12#")), pw::kResultSuccess);
  // One bad character refuses the whole string: the valid 9 in front of it is not sent either.
  EXPECT_EQ(Ask(pw::OID_WWAN_VOICE_SEND_DTMF, dtmf(u"9x")), pw::kResultInvalidParameters);
  EXPECT_EQ(Ask(pw::OID_WWAN_VOICE_SEND_DTMF, dtmf(u"*0")), pw::kResultSuccess);
  // Digits from successive requests are appended, so "12#" and "*0" read as one string.
  EXPECT_EQ(modem_->State().dtmf, u"12#*0");
  const auto r = Run({"wwan-state"}, true);
  EXPECT_NE(r.out.find("\"dtmf\":\"12#*0\""), std::string::npos) << r.out;
}

TEST_F(VoiceTest, ControlCommandsPlayTheNetworkSide) {
  using vslemu::control::kFailed;
  using vslemu::control::kOk;
  using vslemu::control::kUsage;
  EXPECT_EQ(Run({"call-ring"}).exit, kUsage);
  EXPECT_EQ(Run({"call-ring", "+49 30"}).exit, kUsage);
  // 64 digits are one more than the longest number dialled above, and count as wrong usage, not as
  // a failed call.
  EXPECT_EQ(Run({"call-ring", std::string(64, '1')}).exit, kUsage);
  EXPECT_EQ(Run({"call-remote", "answer"}).exit, kFailed);  // nothing dialled
  EXPECT_EQ(Run({"call-remote", "pickup"}).exit, kUsage);
  // Ids end at 10, so 11 is a usage error. An id in range without a call fails instead, as call 2
  // does further down.
  EXPECT_EQ(Run({"call-remote", "hangup", "11"}).exit, kUsage);

  auto r = Run({"call-ring", "+4930"});
  EXPECT_EQ(r.exit, kOk) << r.err;
  // On success the command prints the new call's id, which later commands can name.
  EXPECT_EQ(r.out, "1\n");
  ASSERT_EQ(voice_.size(), 1u);
  EXPECT_EQ(voice_[0].State, pw::kCallIncoming);
  EXPECT_EQ(voice_[0].Direction, pw::kDirectionIncoming);
  EXPECT_EQ(Run({"call-ring", "+4931"}).exit, kFailed);  // one call rings at a time
  r = Run({"wwan-state"}, true);
  EXPECT_NE(r.out.find("\"calls\":[{\"id\":1,\"state\":\"incoming\",\"number\":\"+4930\",\"direction\":\"incoming\"}]"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Run({"call-remote", "busy"}).exit, kFailed);  // busy is for a dialled call

  EXPECT_EQ(Cmd(pw::kCmdAnswer), pw::kResultSuccess);
  ASSERT_EQ(Dial(u"+4940"), pw::kResultSuccess);
  // Compares only the six characters of "1 held", because the dialled call 2 may be dialling or
  // already alerting by now.
  EXPECT_EQ(Describe(Calls()).substr(0, 6), "1 held");
  EXPECT_EQ(Run({"call-remote", "busy"}).exit, kOk);
  // Busy ends only the call being dialled; the held one is not picked up again by itself.
  EXPECT_EQ(Describe(Calls()), "1 held");
  EXPECT_EQ(Run({"call-remote", "hangup", "2"}).exit, kFailed);
  r = Run({"wwan-state"});
  EXPECT_NE(r.out.find("call 1     held  from +4930"), std::string::npos) << r.out;
  // With the id given, the other party can hang up a call even while it is held.
  EXPECT_EQ(Run({"call-remote", "hangup", "1"}).exit, kOk);
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
