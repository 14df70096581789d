// The emulated modem's voice calls: 27.007's call states and +CHLD commands,
// the voice settings, and the other party's side for the control commands.
#include "wwan/voice_calls.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "vslemu/changes.h"
#include "vslemu/text.h"
#include "wwan/wwan_internal.h"

namespace vslemu::wwan {

namespace pw = vsl::proto::wwan;

namespace {

constexpr char kFeedSource[] = "UIO2:";

// Copies the bytes instead of casting the pointer, so the alignment of the input does not matter.
// The length is not checked here: input must hold at least sizeof(T) bytes, and T must be
// trivially copyable.
template <class T>
T RecordFrom(const VoiceCalls::Bytes &input) {
  T record;
  std::memcpy(&record, input.data(), sizeof record);
  return record;
}

}  // namespace

// The volume is only a starting value. Restore replaces the settings as a whole, this one
// included.
VoiceCalls::VoiceCalls(bool supported, uint32_t commands, uint32_t volume) : supported_(supported), commands_(commands) {
  settings_.volume = volume;
}

// --- requests ---------------------------------------------------------------------

DWORD VoiceCalls::Request(DWORD oid, const Bytes &input, const Situation &situation, Bytes *answer, Records *records,
                          bool *kept) {
  if (!supported_) return pw::kResultFunctionNotSupported;
  // The network's services need the network.
  const bool service = oid == pw::OID_WWAN_VOICE_GET_FORWARDING || oid == pw::OID_WWAN_VOICE_SET_FORWARDING ||
                       oid == pw::OID_WWAN_VOICE_GET_WAITING || oid == pw::OID_WWAN_VOICE_SET_WAITING ||
                       oid == pw::OID_WWAN_VOICE_GET_CALLER_ID || oid == pw::OID_WWAN_VOICE_SET_CALLER_ID;
  // Volume, mute, hang-up and the like pass without registration. Dial makes its own checks,
  // because it also tells a locked SIM apart.
  if (service && !situation.registered) return situation.simPresent ? pw::kResultMustBeRegistered : pw::kResultSimNotInserted;
  switch (oid) {
    case pw::OID_WWAN_VOICE_DIAL:
      return Dial(input, situation, answer, records);
    case pw::OID_WWAN_VOICE_CALL_CMD:
      return Command(input, records);
    case pw::OID_WWAN_VOICE_SEND_DTMF:
      return SendDtmf(input);
    case pw::OID_WWAN_VOICE_CALL_LIST: {
      // Bit n stands for call id n, so bit 0 stays clear. With call 1 held and call 2 active,
      // Calls is 2 + 4 = 6 and Active is 4.
      pw::WWAN_VOICE_CALL_LIST list{0, 0};
      for (const Call &c : calls_) {
        list.Calls |= 1u << c.id;
        if (c.state == pw::kCallActive) list.Active |= 1u << c.id;
      }
      *answer = BytesOf(list);
      return pw::kResultSuccess;
    }
    case pw::OID_WWAN_VOICE_SET_VOLUME: {
      const auto volume = RecordFrom<DWORD>(input);
      // The value is unsigned, so the upper bound is the only check needed. A refusal leaves both
      // the setting and kept untouched.
      if (volume > pw::kMaxVoiceVolume) return pw::kResultInvalidParameters;
      settings_.volume = volume;
      *kept = true;
      return pw::kResultSuccess;
    }
    case pw::OID_WWAN_VOICE_SET_MUTE: {
      const auto mute = RecordFrom<DWORD>(input);
      if (mute > 1) return pw::kResultInvalidParameters;
      settings_.mute = mute == 1;
      *kept = true;
      return pw::kResultSuccess;
    }
    case pw::OID_WWAN_VOICE_GET_FORWARDING: {
      const auto q = RecordFrom<pw::WWAN_VOICE_FORWARDING_GET>(input);
      // Reason comes from the caller and indexes the forwarding array, so it must be bounded
      // before the lookup below.
      if (q.Reason >= pw::kForwardReasons) return pw::kResultInvalidParameters;
      const VoiceForwarding &f = settings_.forwarding[q.Reason];
      pw::WWAN_VOICE_FORWARDING r{};
      r.Status = f.status;
      r.Reason = q.Reason;
      Put(r.Number, f.number);
      r.Time = f.time;
      *answer = BytesOf(r);
      return pw::kResultSuccess;
    }
    case pw::OID_WWAN_VOICE_SET_FORWARDING: {
      const auto r = RecordFrom<pw::WWAN_VOICE_FORWARDING>(input);
      std::u16string number;
      // The order matters: TakeTerminated fills number before it is examined. An empty number
      // skips the dial-string check, so an entry can be stored with no number at all.
      if (r.Reason >= pw::kForwardReasons || !TakeTerminated(r.Number, &number) ||
          (!number.empty() && !pw::IsDialString(number)))
        return pw::kResultInvalidParameters;
      settings_.forwarding[r.Reason] = {r.Status, std::move(number), r.Time};
      *kept = true;
      return pw::kResultSuccess;
    }
    case pw::OID_WWAN_VOICE_GET_WAITING:
      *answer = BytesOf(pw::WWAN_VOICE_WAITING_RESULT{settings_.waiting ? 1u : 0u, 0});
      return pw::kResultSuccess;
    case pw::OID_WWAN_VOICE_SET_WAITING: {
      const auto w = RecordFrom<pw::WWAN_VOICE_WAITING_SET>(input);
      if (w.Mode != pw::kWaitingOn && w.Mode != pw::kWaitingOff) return pw::kResultInvalidParameters;
      // Ring reads this when another call comes in while one is up. Calls already in the table are
      // not touched by the change.
      settings_.waiting = w.Mode == pw::kWaitingOn;
      *kept = true;
      return pw::kResultSuccess;
    }
    case pw::OID_WWAN_VOICE_GET_CALLER_ID: {
      if (RecordFrom<DWORD>(input) != pw::kCallerIdQuery) return pw::kResultInvalidParameters;
      pw::WWAN_VOICE_CALLER_ID_RESULT r{};
      r.Restriction = settings_.restriction;
      r.Provisioned = 4;  // the own number is shown unless withheld
      r.Presentation = 1;
      *answer = BytesOf(r);
      return pw::kResultSuccess;
    }
    case pw::OID_WWAN_VOICE_SET_CALLER_ID: {
      const auto value = RecordFrom<DWORD>(input);
      if (value > pw::kMaxCallerIdRestriction) return pw::kResultInvalidParameters;
      settings_.restriction = value;
      *kept = true;
      return pw::kResultSuccess;
    }
    default:
      return pw::kResultFunctionNotSupported;
  }
}

// Any oid other than the settings one is handled as a call status query, so input must then point
// to four readable bytes. On success error is left as it was.
bool VoiceCalls::Query(DWORD oid, const BYTE *input, Bytes *answer, DWORD *error) const {
  if (!supported_) {
    *error = ERROR_NOT_SUPPORTED;
    return false;
  }
  if (oid == pw::OID_WWAN_VOICE_SETTINGS) {
    *answer = BytesOf(pw::WWAN_VOICE_SETTINGS{commands_, settings_.volume, settings_.mute ? 1u : 0u});
    return true;
  }
  // The status of one call; an id with no call (any more) answers as gone.
  DWORD id = 0;
  std::memcpy(&id, input, sizeof id);
  // An id outside 1 to kMaxCallId is an error, while an id in range with no call is a normal
  // answer with the state kCallGone.
  if (id == 0 || id > pw::kMaxCallId) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  auto it = std::find_if(calls_.begin(), calls_.end(), [&](const Call &c) { return c.id == id; });
  if (it != calls_.end()) {
    *answer = BytesOf(RecordOf(*it));
  } else {
    // Only the id and state are filled in, so the answer carries an empty number and, incoming
    // being false by default, the outgoing direction.
    Call gone;
    gone.id = id;
    gone.state = pw::kCallGone;
    *answer = BytesOf(RecordOf(gone));
  }
  return true;
}

// The checks run from the SIM outwards to the network, so the result names the first obstacle: no
// SIM, then a locked one, then no registration.
DWORD VoiceCalls::Dial(const Bytes &input, const Situation &situation, Bytes *answer, Records *records) {
  if (!situation.simPresent) return pw::kResultSimNotInserted;
  if (!situation.simReady) return pw::kResultPinRequired;
  if (!situation.registered) return pw::kResultMustBeRegistered;
  const auto dial = RecordFrom<pw::WWAN_VOICE_DIAL>(input);
  std::u16string number;
  if (!TakeTerminated(dial.Number, &number) || !pw::IsDialString(number)) return pw::kResultInvalidParameters;
  // One call is set up at a time, and a ringing call is answered or refused first.
  if (calls_.size() >= pw::kMaxCallId || Any(pw::kCallDialing) || Any(pw::kCallAlerting) || Any(pw::kCallIncoming) ||
      Any(pw::kCallWaiting))
    return pw::kResultNotNow;
  // Must follow the last refusal, otherwise a rejected dial would still put the running
  // conversation on hold. It also places the hold records before the new call's record.
  HoldActive("held for a new call", records);
  // Takes the lowest free id: with calls 1 and 3 in the table the new one becomes 2. The size
  // check above guarantees that a free id exists within kMaxCallId.
  uint32_t id = 1;
  while (Find(id) != nullptr) ++id;
  Call c;
  c.id = id;
  c.state = pw::kCallDialing;
  c.number = std::move(number);
  // NextDue reports this moment to the driver's thread, and Tick moves the call to alerting once
  // it has come.
  c.alertAt = Clock::now() + kAlertDelay;
  // Inserting at the upper bound keeps the table sorted by id, which First relies on to return the
  // lowest id. The insertion may move the elements, so pointers to calls taken earlier are no
  // longer valid.
  calls_.insert(std::upper_bound(calls_.begin(), calls_.end(), id, [](uint32_t i, const Call &o) { return i < o.id; }),
                c);
  Call &added = *Find(id);
  *answer = BytesOf(RecordOf(added));
  records->push_back(RecordOf(added));
  changes::Note(kFeedSource, "call " + std::to_string(id) + " dialing (dialled)");
  return pw::kResultSuccess;
}

DWORD VoiceCalls::Command(const Bytes &input, Records *records) {
  const auto cmd = RecordFrom<pw::WWAN_VOICE_CALL_CMD>(input);
  // Exactly one command bit may be set. Zero, a combination such as 3, or a bit outside kCmdAll is
  // malformed, which is a different result from a valid command this modem was configured without.
  if (std::popcount(cmd.Command) != 1 || (cmd.Command & ~pw::kCmdAll) != 0) return pw::kResultInvalidParameters;
  if ((cmd.Command & commands_) == 0) return pw::kResultFunctionNotSupported;
  switch (cmd.Command) {
    case pw::kCmdAnswer: {
      Call *c = First(pw::kCallIncoming);
      if (c == nullptr) c = First(pw::kCallWaiting);
      if (c == nullptr) return pw::kResultNotNow;
      const uint32_t id = c->id;
      // Only a waiting call can have active calls beside it. Ring gives the incoming state only
      // when the table is empty, and both Ring and Dial refuse while such a call rings.
      if (c->state == pw::kCallWaiting) HoldActive("held to answer another call", records);
      Set(*Find(id), pw::kCallActive, "answered", records);
      return pw::kResultSuccess;
    }
    case pw::kCmdHangUpAll:
      // Here kCallGone selects all calls, whatever their state. With an empty table nothing
      // happens and the command still succeeds.
      End(pw::kCallGone, "hung up", records);
      return pw::kResultSuccess;
    case pw::kCmdHangUpHeld:  // CHLD=0: the waiting call is refused, else the held ones end
      // One command handles one group only. With call 1 held and call 2 waiting, the first command
      // refuses call 2 and leaves call 1 held; a second one ends call 1.
      if (Any(pw::kCallWaiting)) {
        End(pw::kCallWaiting, "refused (busy)", records);
      } else if (Any(pw::kCallHeld)) {
        End(pw::kCallHeld, "hung up (held)", records);
      } else {
        return pw::kResultNotNow;
      }
      return pw::kResultSuccess;
    case pw::kCmdHangUpActive: {  // CHLD=1: the active calls end, the waiting or held one is taken
      // A ringing call goes before a held one. With call 1 active, 2 held and 3 waiting, call 1
      // ends, 3 is answered and 2 stays held.
      Call *other = First(pw::kCallWaiting);
      if (other == nullptr) other = First(pw::kCallIncoming);
      if (other == nullptr) other = First(pw::kCallHeld);
      if (!Any(pw::kCallActive) && other == nullptr) return pw::kResultNotNow;
      // The id and the held flag are read before End, which erases from the table and so leaves
      // the pointer other unusable.
      const uint32_t otherId = other != nullptr ? other->id : 0;
      const bool held = other != nullptr && other->state == pw::kCallHeld;
      End(pw::kCallActive, "hung up (active)", records);
      // Held calls come back as a group: with call 1 active and calls 2 and 3 held, both 2 and 3
      // become active. A ringing call is taken alone.
      if (held)
        for (Call &c : calls_)
          if (c.state == pw::kCallHeld) Set(c, pw::kCallActive, "taken back", records);
      if (!held && otherId != 0) Set(*Find(otherId), pw::kCallActive, "answered", records);
      return pw::kResultSuccess;
    }
    case pw::kCmdHangUpCall:  // CHLD=1x
      // EndCall ignores an unknown id silently, so it is refused here. A known call is ended in
      // whatever state it is, dialing and ringing included.
      if (Find(cmd.CallId) == nullptr) return pw::kResultInvalidParameters;
      EndCall(cmd.CallId, "hung up", records);
      return pw::kResultSuccess;
    case pw::kCmdSwap: {  // CHLD=2: the active calls are held, the waiting or held one is taken
      Call *ringing = First(pw::kCallWaiting);
      if (ringing == nullptr) ringing = First(pw::kCallIncoming);
      // When a call rings, the active ones are held and it is answered; calls that were held
      // before stay held.
      if (ringing != nullptr) {
        const uint32_t id = ringing->id;
        HoldActive("held to answer another call", records);
        Set(*Find(id), pw::kCallActive, "answered", records);
        return pw::kResultSuccess;
      }
      if (!Any(pw::kCallActive) && !Any(pw::kCallHeld)) return pw::kResultNotNow;
      // The held ids are collected before HoldActive, because afterwards the calls just held could
      // not be told from the earlier ones and would be taken straight back. With call 1 active and
      // 2 held, the list is {2}, so 1 ends up held and 2 active. With no held call, the active
      // ones are simply put on hold.
      std::vector<uint32_t> wasHeld;
      for (const Call &c : calls_)
        if (c.state == pw::kCallHeld) wasHeld.push_back(c.id);
      HoldActive("held (swapped)", records);
      for (uint32_t id : wasHeld) Set(*Find(id), pw::kCallActive, "taken back (swapped)", records);
      return pw::kResultSuccess;
    }
    case pw::kCmdActivateCall: {  // CHLD=2x: call x is the conversation, the others are held
      Call *c = Find(cmd.CallId);
      if (c == nullptr) return pw::kResultInvalidParameters;
      // A dialled call becomes active only when the other party answers, through Remote, so it
      // cannot be picked here.
      if (c->state == pw::kCallDialing || c->state == pw::kCallAlerting) return pw::kResultNotNow;
      // If the chosen call already shares the conversation with others, this splits it off: the
      // others are held and the chosen call gets no record, as its state does not change.
      for (Call &o : calls_)
        if (o.id != cmd.CallId && o.state == pw::kCallActive) Set(o, pw::kCallHeld, "held for another call", records);
      c = Find(cmd.CallId);
      if (c->state != pw::kCallActive) Set(*c, pw::kCallActive, c->state == pw::kCallHeld ? "taken back" : "answered", records);
      return pw::kResultSuccess;
    }
    case pw::kCmdRetrieveHeld:  // CHLD=3: the held calls join the conversation
      if (!Any(pw::kCallHeld)) return pw::kResultNotNow;
      for (Call &c : calls_)
        if (c.state == pw::kCallHeld) Set(c, pw::kCallActive, "joined the conversation", records);
      return pw::kResultSuccess;
    case pw::kCmdTransfer: {  // CHLD=4: the two calls are joined and the subscriber leaves both
      const bool connected = Any(pw::kCallActive) || Any(pw::kCallAlerting);
      // Given two calls, one held and one connected, the pair is complete. Call 1 held with call 2
      // alerting can be transferred, but with call 2 still dialing it cannot.
      if (calls_.size() != 2 || !Any(pw::kCallHeld) || !connected) return pw::kResultNotNow;
      End(pw::kCallGone, "transferred", records);
      return pw::kResultSuccess;
    }
    default:
      return pw::kResultInvalidParameters;
  }
}

DWORD VoiceCalls::SendDtmf(const Bytes &input) {
  const auto d = RecordFrom<pw::WWAN_VOICE_SEND_DTMF>(input);
  std::u16string digits;
  if (!TakeTerminated(d.Digits, &digits) || digits.empty() || !std::all_of(digits.begin(), digits.end(), pw::IsDtmfChar))
    return pw::kResultInvalidParameters;
  // Checked after the digits, so a malformed string is reported as invalid even when no call is
  // active.
  if (!Any(pw::kCallActive)) return pw::kResultNotNow;
  dtmf_ += digits;
  // Drops the oldest digits from the front, so the latest kMaxDtmfKept remain: three digits over
  // the limit remove the first three. The end of a call does not clear them.
  if (dtmf_.size() > WwanHardware::kMaxDtmfKept) dtmf_.erase(0, dtmf_.size() - WwanHardware::kMaxDtmfKept);
  return pw::kResultSuccess;
}

// --- the network's side ----------------------------------------------------------------

std::optional<uint32_t> VoiceCalls::Ring(std::u16string_view number, bool registered, Records *records, std::string *why) {
  // The refusals come before any change, so a failed ring leaves the table and the records as they
  // were and only fills why.
  if (!supported_) {
    *why = "the modem carries no voice calls (voice = false in [wwan])";
    return std::nullopt;
  }
  if (!pw::IsDialString(number)) {
    *why = "a caller's number is 1 to 63 dial-string characters (0-9 * # + A-D , P W)";
    return std::nullopt;
  }
  if (!registered) {
    *why = "the modem is not registered with a network";
    return std::nullopt;
  }
  // A dialled call that is still dialing or alerting does not block a ring; the new call then
  // waits beside it if call waiting is on.
  if (calls_.size() >= pw::kMaxCallId || Any(pw::kCallIncoming) || Any(pw::kCallWaiting)) {
    *why = "the line is busy: a call is ringing already, or every call id is taken";
    return std::nullopt;
  }
  if (!calls_.empty() && !settings_.waiting) {
    *why = "the line is busy: a call is up and call waiting is off";
    return std::nullopt;
  }
  uint32_t id = 1;
  while (Find(id) != nullptr) ++id;
  Call c;
  c.id = id;
  // Must be decided before the insertion, while an empty table still means that no other call is
  // up.
  c.state = calls_.empty() ? pw::kCallIncoming : pw::kCallWaiting;
  c.number = std::u16string(number);
  c.incoming = true;
  calls_.insert(std::upper_bound(calls_.begin(), calls_.end(), id, [](uint32_t i, const Call &o) { return i < o.id; }),
                c);
  records->push_back(RecordOf(*Find(id)));
  changes::Note(kFeedSource, "call " + std::to_string(id) + " " + pw::CallStateName(c.state) + " (rings)");
  return id;
}

// An id of 0 means that the caller named no call. Hanging up works on a call in any state, while
// the other actions need one that is dialing or alerting.
bool VoiceCalls::Remote(WwanRemote action, uint32_t id, Records *records, std::string *why) {
  Call *c = nullptr;
  if (action == WwanRemote::HangUp) {
    // Without an id the choice must be unambiguous, so it is made only when the table holds
    // exactly one call.
    if (id == 0 && calls_.size() == 1) c = &calls_.front();
    if (id != 0) c = Find(id);
    if (c == nullptr) {
      *why = id == 0 ? "name the call: there is not exactly one" : "no call " + std::to_string(id);
      return false;
    }
    EndCall(c->id, "the other party hung up", records);
    return true;
  }
  // Answer and busy act on the dialled call.
  c = id != 0 ? Find(id) : First(pw::kCallAlerting);
  // Falls back to a call that is still dialing, so the other party can answer or be busy before
  // kAlertDelay has passed.
  if (c == nullptr && id == 0) c = First(pw::kCallDialing);
  // Also catches an id that names an existing call in the wrong state, such as an active or
  // incoming one.
  if (c == nullptr || (c->state != pw::kCallDialing && c->state != pw::kCallAlerting)) {
    *why = id == 0 ? "no dialled call is ringing out" : "call " + std::to_string(id) + " is not a dialled call ringing out";
    return false;
  }
  if (action == WwanRemote::Answer)
    Set(*c, pw::kCallActive, "the other party answered", records);
  else
    EndCall(c->id, "the other party is busy", records);
  return true;
}

void VoiceCalls::EndAll(std::string_view cause, Records *records) { End(pw::kCallGone, cause, records); }

// Gives the earliest deadline among the dialing calls, or nothing when no call is dialing, in
// which case there is no need to wake for Tick.
std::optional<VoiceCalls::Clock::time_point> VoiceCalls::NextDue() const {
  std::optional<Clock::time_point> due;
  for (const Call &c : calls_)
    if (c.state == pw::kCallDialing && (!due || c.alertAt < *due)) due = c.alertAt;
  return due;
}

// The comparison includes equality, so a thread that wakes exactly at the time from NextDue finds
// the call due. Calling this early changes nothing, and a call leaves the dialing state after one
// hit, so it is not reported twice.
void VoiceCalls::Tick(Clock::time_point now, Records *records) {
  for (Call &c : calls_)
    if (c.state == pw::kCallDialing && c.alertAt <= now) Set(c, pw::kCallAlerting, "the other side rings", records);
}

void VoiceCalls::Fill(WwanState *state) const {
  state->voice = supported_;
  state->voiceCommands = commands_;
  state->volume = settings_.volume;
  state->mute = settings_.mute;
  state->callWaiting = settings_.waiting;
  state->dtmf = dtmf_;
  // Emptied first, so a state object that is filled again does not gather the same calls twice.
  state->calls.clear();
  for (const Call &c : calls_) state->calls.push_back({c.id, c.state, c.number, c.incoming});
}

// --- the table ---------------------------------------------------------------------------

VoiceCalls::Call *VoiceCalls::Find(uint32_t id) {
  // The pointer leads into the vector itself and holds only until the next insertion or erasure.
  auto it = std::find_if(calls_.begin(), calls_.end(), [&](const Call &c) { return c.id == id; });
  return it != calls_.end() ? &*it : nullptr;
}

// The table is sorted by id, so among several calls in the same state this finds the one with the
// lowest id.
VoiceCalls::Call *VoiceCalls::First(uint32_t state) {
  auto it = std::find_if(calls_.begin(), calls_.end(), [&](const Call &c) { return c.state == state; });
  return it != calls_.end() ? &*it : nullptr;
}

bool VoiceCalls::Any(uint32_t state) const {
  return std::any_of(calls_.begin(), calls_.end(), [&](const Call &c) { return c.state == state; });
}

// Does not check whether the transition makes sense; that is up to the caller. It neither adds nor
// removes entries, so loops over the table may call it.
void VoiceCalls::Set(Call &call, uint32_t state, std::string_view cause, Records *records) {
  call.state = state;
  records->push_back(RecordOf(call));
  changes::Note(kFeedSource, "call " + std::to_string(call.id) + " " + pw::CallStateName(state) + " (" + std::string(cause) + ")");
}

void VoiceCalls::End(uint32_t state, std::string_view cause, Records *records) {
  // The ids are collected first, because EndCall erases from the table and would invalidate a loop
  // running over it.
  std::vector<uint32_t> ids;
  for (const Call &c : calls_)
    if (state == pw::kCallGone || c.state == state) ids.push_back(c.id);
  for (uint32_t id : ids) EndCall(id, cause, records);
}

void VoiceCalls::EndCall(uint32_t id, std::string_view cause, Records *records) {
  auto it = std::find_if(calls_.begin(), calls_.end(), [&](const Call &c) { return c.id == id; });
  if (it == calls_.end()) return;
  // Must come before the erasure, so that the last record still carries the call's number and
  // direction.
  Set(*it, pw::kCallGone, cause, records);
  calls_.erase(it);
}

// All active calls are held together, each with its own record. With none active this does
// nothing, so callers need not check first.
void VoiceCalls::HoldActive(std::string_view cause, Records *records) {
  for (Call &c : calls_)
    if (c.state == pw::kCallActive) Set(c, pw::kCallHeld, cause, records);
}

// Builds the one layout used for indications, dial answers and status queries. Put cuts a number
// that is too long for the field and keeps it terminated.
pw::WWAN_VOICE_CALL_DATA VoiceCalls::RecordOf(const Call &call) const {
  pw::WWAN_VOICE_CALL_DATA r{};
  r.CallId = call.id;
  r.State = call.state;
  r.Kind = 0;
  r.Direction = call.incoming ? pw::kDirectionIncoming : pw::kDirectionOutgoing;
  Put(r.Number, call.number);
  return r;
}

}  // namespace vslemu::wwan
