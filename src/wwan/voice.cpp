// Voice calls: WirelessWANImpl's voice requests, and the .NET binding's call
// handles and call-control functions over the voice call manager, which
// tracks the calls in progress from the modem's voice indications, copies
// each call record into the applications' event queues, switches the voice
// audio path ("WAV1:") and keeps the terminal from suspending during a call.
//
// The manager belongs to one opening of the channel: it is made by the first
// flat voice function after Initialize and ended (its suspend guard joined,
// its event queues closed) when the channel closes or the library unloads.
// Its lock is never held across a modem request.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "VslSdkCommon/wwan.h"
#include "common/critical_section.h"
#include "common/driver_request.h"
#include "common/guard.h"
#include "common/handle.h"
#include "common/reg_key.h"
#include "common/text_copy.h"
#include "vslproto/wwan.h"
#include "wwan/channel.h"
#include "wwan/objects.h"

namespace pw = vsl::proto::wwan;
using VantorSolvane::WWANImpl::WirelessWANImpl;

// The public structures are handed to the modem as they lie in memory, and its answers are copied
// straight into them. Their sizes and the offsets checked here must therefore equal the
// protocol's, or requests would carry shifted fields.
static_assert(sizeof(WWAN_VOICE_DIAL) == pw::kVoiceDialBytes);
static_assert(sizeof(WWAN_VOICE_CALL_DATA) == pw::kVoiceCallDataBytes);
static_assert(offsetof(WWAN_VOICE_CALL_DATA, number) == offsetof(pw::WWAN_VOICE_CALL_DATA, Number));
static_assert(sizeof(WWAN_VOICE_CALL_CMD) == pw::kVoiceCallCmdBytes);
static_assert(sizeof(WWAN_VOICE_SEND_DTMF) == pw::kVoiceDtmfBytes);
static_assert(sizeof(WWAN_VOICE_CALL_LIST) == pw::kVoiceCallListBytes);
static_assert(sizeof(WWAN_VOICE_SETTINGS) == pw::kVoiceSettingsBytes);
static_assert(sizeof(WWAN_VOICE_FORWARDING_GET) == pw::kVoiceForwardingGetBytes);
static_assert(sizeof(WWAN_VOICE_FORWARDING_GET_RESULT) == pw::kVoiceForwardingBytes);
static_assert(offsetof(WWAN_VOICE_FORWARDING_GET_RESULT, number) == offsetof(pw::WWAN_VOICE_FORWARDING, Number));
static_assert(offsetof(WWAN_VOICE_FORWARDING_GET_RESULT, time) == offsetof(pw::WWAN_VOICE_FORWARDING, Time));
static_assert(sizeof(WWAN_VOICE_FORWARDING_SET) == pw::kVoiceForwardingBytes);
static_assert(offsetof(WWAN_VOICE_FORWARDING_SET, time) == offsetof(pw::WWAN_VOICE_FORWARDING, Time));
static_assert(sizeof(WWAN_VOICE_WAITING_GET_RESULT) == pw::kVoiceWaitingBytes);
static_assert(sizeof(WWAN_VOICE_WAITING_SET) == pw::kVoiceWaitingBytes);
static_assert(sizeof(WWAN_VOICE_CALLER_ID_GET) == pw::kVoiceCallerIdGetBytes);
static_assert(sizeof(WWAN_VOICE_CALLER_ID_GET_RESULT) == pw::kVoiceCallerIdResultBytes);

namespace vsl::wwan {
namespace {

using common::ScopedLock;

constexpr DWORD kMaxNumberChars = 63;  // numbers and digits, in 64-unit fields
constexpr DWORD kStatusQueryCompleted = 1003;  // ERROR_CAN_NOT_COMPLETE: the answer came anyway
constexpr WCHAR kTimeoutsKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts";
constexpr DWORD kDefaultSuspendSeconds = 30;
constexpr DWORD kNameAttempts = 101;
constexpr DWORD kNameStep = 500;  // after a taken name; the next try adds one more

// Runs a body so that no exception leaves it: the exported functions and the requests report
// failures as a status only.
template <class Body>
DWORD Guard(Body &&body) noexcept {
  return common::Guarded<DWORD>(kNoMemory, kNotIssued, body);
}

// A call handle is just a call id. It holds nothing of the call's state, which is asked from the
// modem each time, so it may outlive the call.
class WWANVoiceCall final : public CommonObjectDestruction {
 public:
  explicit WWANVoiceCall(DWORD callId) : id(callId) {}
  const DWORD id;
};

// Both ends of one application queue. The manager writes to one; the other is the handle the
// application reads from and later uses to stop. With allCalls set, callId is not looked at.
struct EventListener {
  HANDLE write;
  HANDLE read;
  DWORD callId;
  bool allCalls;
};

// An incoming call does not count until it is answered, so ringing alone neither switches the
// audio path nor holds off suspend.
bool InProgress(DWORD state) {
  return state == pw::kCallActive || state == pw::kCallHeld || state == pw::kCallDialing ||
         state == pw::kCallAlerting || state == pw::kCallWaiting;
}

// One request to the audio driver, opened for it and closed at once. The
// audio path is not the caller's business: a missing driver changes nothing.
void Audio(DWORD code, DWORD value) {
  common::DriverRequest::Issue(pw::kAudioStreamName, 0, code, &value, sizeof value, nullptr, 0, nullptr);
}

// Shared by the modem's indications, the application's threads and the suspend guard. The guard
// thread uses only the two events and never takes the lock, which is why it can be joined without
// a deadlock.
class WWANVoiceCallManager final : public VoiceSink {
 public:
  void OnVoiceIndication(const BYTE *data, DWORD size) override;

  common::CriticalSection lock;  // everything below but the guard's handles
  bool live = false;
  // Calls 1 and 3 in progress give binary 1010, which is 10. The audio path and callActive are
  // given up only when the mask returns to 0.
  DWORD inProgress = 0;  // bit n: call n is in progress
  DWORD supported = 0;   // the commands the modem supports
  std::vector<EventListener> listeners;
  DWORD counter = 0;  // of queue names

  // Made with the manager, closed when it ends (after the guard has gone).
  HANDLE callActive = nullptr;  // manual reset: set while a call is in progress
  HANDLE stopTimer = nullptr;   // manual reset: the guard ends
  HANDLE guard = nullptr;

  // Its callers hold the manager's lock and take the listener out of the list right after, so no
  // indication writes to a closed queue.
  void CloseListener(const EventListener &l) {
    CloseMsgQueue(l.write);
    CloseMsgQueue(l.read);
  }
};

// Called with each voice indication. It first brings the mask, the audio path and the guard's
// event up to date, then passes the record to the listeners, all under the lock, so a listener is
// never added or closed halfway through.
void WWANVoiceCallManager::OnVoiceIndication(const BYTE *data, DWORD size) {
  pw::WWAN_VOICE_CALL_DATA call;
  // A record too short to hold the structure is dropped before it is copied. The copy also frees
  // the code from the alignment of `data`.
  if (size < sizeof call) return;
  std::memcpy(&call, data, sizeof call);
  // Only a call's state is acted on; a call id without a bit has no state here.
  if (call.Kind != 0 || call.CallId >= 32) return;
  ScopedLock held(lock);
  // The check above keeps the id below 32; a larger shift would be undefined.
  const DWORD bit = 1u << call.CallId;
  if (InProgress(call.State)) {
    Audio(pw::IOCTL_WAV_VOICE_ROUTE, 1);
    SetEvent(callActive);
    inProgress |= bit;
  } else if ((inProgress & bit) != 0) {
    // Only a call that was counted can end the audio path. An indication for a call never in
    // progress, such as a missed one, changes nothing here, and with two calls the first to end
    // leaves the path switched on.
    inProgress &= ~bit;
    if (inProgress == 0) {
      Audio(pw::IOCTL_WAV_VOICE_ROUTE, 0);
      ResetEvent(callActive);
    }
  }
  BYTE record[sizeof call];
  std::memcpy(record, data, sizeof record);
  for (auto it = listeners.begin(); it != listeners.end();) {
    if (!it->allCalls && it->callId != call.CallId) {
      ++it;
      continue;
    }
    // Never waits: a full queue loses this record, for this listener only.
    if (!WriteMsgQueue(it->write, record, sizeof record, 0, 0)) {
      const DWORD error = GetLastError();
      // The queue's other end or the handle itself is gone, so the listener is dropped. Other
      // errors, a full queue among them, keep it for the next record.
      if (error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_INVALID_HANDLE) {
        CloseListener(*it);
        it = listeners.erase(it);
        continue;
      }
    }
    ++it;
  }
}

// Where both locks are needed, `creation` is taken first and the manager's own lock inside it.
// Taking them the other way round could deadlock with EnsureManager or EndVoiceCalls.
struct Voice {
  common::CriticalSection creation;  // making and ending the manager
  WWANVoiceCallManager manager;
};

// Set once the object exists, so that EndVoiceCalls can tell whether voice was used at all without
// creating it by asking.
std::atomic<Voice *> g_voice{nullptr};

Voice &TheVoice() {
  // Never destroyed: an application's thread may still call at unload.
  static Voice *const voice = [] {
    Voice *v = new Voice();
    g_voice = v;
    return v;
  }();
  return *voice;
}

bool InstallVoiceNotificationListener(WWANVoiceCallManager *manager) { return InstallVoiceSink(manager); }
void RemoveVoiceNotificationListener(WWANVoiceCallManager *manager) { RemoveVoiceSink(manager); }

// Half the shorter suspend timeout, in milliseconds.
DWORD GuardInterval() {
  DWORD seconds = kDefaultSuspendSeconds;
  common::RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kTimeoutsKey, KEY_READ)) {
    DWORD battery = key.ReadDword(u"BattSuspendTimeout", 0);
    DWORD ac = key.ReadDword(u"ACSuspendTimeout", 0);
    // A timeout that is missing or 0 counts as 30 seconds. Battery 60 and AC 0 give min(60, 30),
    // so the guard acts every 15000 ms.
    if (battery == 0) battery = kDefaultSuspendSeconds;
    if (ac == 0) ac = kDefaultSuspendSeconds;
    seconds = std::min(battery, ac);
  }
  // In milliseconds before halving, so a 1 s timeout is 500 ms, not 0.
  const uint64_t ms = uint64_t{seconds} * 1000 / 2;
  // The largest registry value, 4294967295 seconds, would overflow 32 bits once multiplied. The
  // cap stays one below INFINITE, which would make the wait endless and the timer would never be
  // reset.
  return static_cast<DWORD>(std::min<uint64_t>(ms, INFINITE - 1));
}

// While a call is in progress, resets the system idle timer every half of
// the shorter suspend timeout; otherwise waits without a time limit.
DWORD SuspendGuard(LPVOID argument) {
  auto *m = static_cast<WWANVoiceCallManager *>(argument);
  // Read once when the thread starts, so a changed timeout counts only from the next manager on.
  const DWORD interval = GuardInterval();
  HANDLE waits[2] = {m->stopTimer, m->callActive};
  for (;;) {
    // When both events are set, the wait reports the lower index. The stop event therefore stands
    // first, and a call in progress cannot keep the guard from ending.
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
    // Sleeps on the stop event instead of using Sleep, so Dismantle does not have to wait for the
    // interval to pass. callActive is manual reset and stays set, so the loop comes straight back
    // here while a call lasts.
    if (WaitForSingleObject(m->stopTimer, interval) != WAIT_TIMEOUT) break;
    SystemIdleTimerReset();
  }
  ResetEvent(m->stopTimer);
  return 0;
}

// A missing key or value reads as 0, which leaves voice switched off.
DWORD GlobalFlags() {
  common::RegKey key;
  if (!key.Open(HKEY_LOCAL_MACHINE, pw::kRegistryKey, KEY_READ)) return 0;
  return key.ReadDword(pw::kGlobalFlagsValue, 0);
}

// Under the creation lock, after the sink is out: the guard joined, the
// queues and events closed.
void Dismantle(WWANVoiceCallManager &m) {
  // The guard is joined first because it waits on the two events closed at the end. The handles
  // are null when creation failed early, so every step copes with a manager made only in part.
  if (m.guard != nullptr) {
    SetEvent(m.stopTimer);
    WaitForSingleObject(m.guard, INFINITE);
    CloseHandle(std::exchange(m.guard, nullptr));
  }
  {
    ScopedLock held(m.lock);
    // From here on a thread that passed EnsureManager earlier sees that the manager has ended, and
    // the next EnsureManager makes a new one.
    m.live = false;
    for (const EventListener &l : m.listeners) m.CloseListener(l);
    m.listeners.clear();
    m.inProgress = 0;
    m.supported = 0;
    m.counter = 0;  // every queue of this manager is closed: its names are free again
  }
  if (m.callActive != nullptr) CloseHandle(std::exchange(m.callActive, nullptr));
  if (m.stopTimer != nullptr) CloseHandle(std::exchange(m.stopTimer, nullptr));
}

// Makes the manager on the first call of this opening of the channel. False
// when it cannot be made, with the status to return in *status and the
// modem's result code in *result.
bool EnsureManager(DWORD *result, DWORD *status) {
  Voice &v = TheVoice();
  // Held through the whole creation, modem requests included, so two first callers cannot both
  // make a manager: the second waits and then finds it live.
  ScopedLock creating(v.creation);
  WWANVoiceCallManager &m = v.manager;
  {
    ScopedLock held(m.lock);
    if (m.live) return true;
  }
  WWanRequestParameters p{nullptr, 0};
  _WWAN_READY_STATE *ready = nullptr;
  *status = WirelessWANImpl::GetReadyState(p, &ready);
  DWORD flags = 0;
  // Only the leading flags word of the answer is needed. It is copied out before the block is
  // freed, and a missing answer leaves the flags at 0, which reads as not ready for voice.
  if (ready != nullptr) std::memcpy(&flags, ready, sizeof flags);
  std::free(ready);
  if (*status != kMade) return false;
  *result = p.resultCode;
  // Returns false although the status is kMade: the request went through and the modem refused.
  // Callers hand on both values unchanged.
  if (p.resultCode != 0) return false;
  if ((flags & pw::kReadyFlagVoice) == 0) {
    *result = pw::kResultNotReady;
    return false;
  }
  if ((GlobalFlags() & pw::kGlobalFlagVoice) == 0) {
    *status = kNotSupported;
    return false;
  }
  // Both events must exist before the sink goes in, because an indication may set callActive at
  // once.
  m.callActive = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m.stopTimer = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (m.callActive == nullptr || m.stopTimer == nullptr) {
    Dismantle(m);
    *status = kNoMemory;
    return false;
  }
  // The sink goes in before the call list is read, so a call that starts between the two steps is
  // not missed.
  InstallVoiceNotificationListener(&m);
  WWAN_VOICE_CALL_LIST list{};
  WWAN_VOICE_SETTINGS settings{};
  *status = WirelessWANImpl::VoiceGetCallList(p, list);
  if (*status == kMade) *result = p.resultCode;
  if (*status == kMade && p.resultCode == 0) *status = WirelessWANImpl::VoiceGetSettings(settings);
  if (*status == kMade && *result == 0) {
    {
      ScopedLock held(m.lock);
      // Indications since the sink went in may have found calls already.
      m.inProgress |= list.active;
      m.supported = settings.commands;
      // A call that was already running when the manager was made must hold off suspend too,
      // without waiting for its next indication.
      if (m.inProgress != 0) SetEvent(m.callActive);
    }
    m.guard = CreateThread(nullptr, 0, &SuspendGuard, &m, 0, nullptr);
    if (m.guard == nullptr) *status = StatusOfFailure(GetLastError());
  }
  if (*status != kMade || *result != 0) {
    // The sink must be out before the events and queues are closed, as an indication uses both.
    RemoveVoiceNotificationListener(&m);
    Dismantle(m);
    return false;
  }
  ScopedLock held(m.lock);
  // Set last, when nothing can fail any more. Listeners are accepted only while this is true.
  m.live = true;
  return true;
}

WWANVoiceCallManager &Manager() { return TheVoice().manager; }

// Copies the id out under the objects' lock, so the caller can go on to slow modem requests while
// another thread frees the handle.
bool CallIdOf(void *handle, DWORD *id) {
  ScopedLock lock(TheObjects().lock);
  const WWANVoiceCall *call = Live<WWANVoiceCall>(handle);
  if (call == nullptr) return false;
  *id = call->id;
  return true;
}

void *NewCall(DWORD id) {
  ScopedLock lock(TheObjects().lock);
  auto *call = new WWANVoiceCall(id);
  try {
    // Keep can run out of memory while the list grows. The object is not registered then, so it is
    // deleted here.
    return Keep(call);
  } catch (...) {
    delete call;
    throw;
  }
}

template <std::size_t N>
void PutText(WCHAR (&field)[N], const WCHAR *text) {
  // The whole field is cleared first, since it goes to the modem as it is. At most 63 units
  // follow, so a 64-unit field always ends in a null; longer text is cut without an error.
  std::fill(std::begin(field), std::end(field), u'\0');
  std::copy_n(text, common::BoundedLength(text, kMaxNumberChars), field);
}

// --- the call summary and the commands ---------------------------------------------------

struct Summary {
  DWORD calls = 0;
  DWORD active = 0;
  bool held = false;
  bool waiting = false;
  bool incoming = false;
};

// The calls mask and the active mask, and the states of every call.
bool TakeSummary(Summary *s, DWORD *result, DWORD *status) {
  WWanRequestParameters p{nullptr, 0};
  WWAN_VOICE_CALL_LIST list{};
  *status = WirelessWANImpl::VoiceGetCallList(p, list);
  if (*status != kMade) return false;
  *result = p.resultCode;
  if (p.resultCode != 0) return false;
  *s = Summary{};
  s->calls = list.calls;
  s->active = list.active;
  // The list names the calls but not which are held, waiting or incoming, so each call costs one
  // more request. With calls at binary 110, ids 1 and 2 are asked. One failure gives up the whole
  // summary, since a rule must not act on half of it.
  for (DWORD id = 0; id <= pw::kMaxCallId; ++id) {
    if ((list.calls & (1u << id)) == 0) continue;
    WWAN_VOICE_CALL_DATA call{};
    call.callId = id;
    *status = WirelessWANImpl::VoiceGetCallStatus(call);
    if (*status != kMade) return false;
    s->held |= call.state == pw::kCallHeld;
    s->waiting |= call.state == pw::kCallWaiting;
    s->incoming |= call.state == pw::kCallIncoming;
  }
  return true;
}

// A sequence of commands: each is sent only while the ones before it
// succeeded; the status is that of the last one sent.
class Commands {
 public:
  explicit Commands(DWORD *result) : result_(result) {}

  // True only when the modem accepted the command, so rules can chain commands with &&.
  bool Send(DWORD command, DWORD callId) {
    if (stopped_) return false;
    DWORD supported = 0;
    {
      // Copied under the lock, which is released before the request goes out.
      WWANVoiceCallManager &m = Manager();
      ScopedLock held(m.lock);
      supported = m.supported;
    }
    // Each command is a bit of the mask the modem reported. One it lacks is never sent; the caller
    // gets status kMade with the "not supported" code in *result, as if the modem had refused it.
    if ((supported & command) == 0) {
      *result_ = pw::kResultNotSupported;
      status_ = kMade;
      stopped_ = true;
      return false;
    }
    WWanRequestParameters p{nullptr, 0};
    WWAN_VOICE_CALL_CMD cmd{callId, command};
    status_ = WirelessWANImpl::VoiceCallCmd(p, cmd);
    if (status_ == kMade) *result_ = p.resultCode;
    stopped_ = status_ != kMade || p.resultCode != 0;
    return !stopped_;
  }

  DWORD status() const { return status_; }
  DWORD *result() const { return result_; }

 private:
  DWORD *result_;
  DWORD status_ = kMade;
  bool stopped_ = false;
};

DWORD Swap(const Summary &s, Commands &c) {
  // Nothing is sent while a call waits, because Answer uses this same command to take a waiting
  // call. Doing nothing still counts as kMade.
  if (s.calls != 0 && !s.waiting) c.Send(pw::kCmdSwap, 0);
  return c.status();
}

// With an active call the held one is joined to it. With none, a swap brings it back, but not
// while another call waits, since the swap would concern that call.
DWORD Retrieve(const Summary &s, Commands &c) {
  if (!s.held) return kMade;
  if (s.active != 0) {
    c.Send(pw::kCmdRetrieveHeld, 0);
  } else {
    if (s.waiting) return kWrongState;
    c.Send(pw::kCmdSwap, 0);
  }
  return c.status();
}

DWORD Answer(const Summary &s, Commands &c) {
  if (s.incoming || !s.waiting) {
    c.Send(pw::kCmdAnswer, 0);
  } else if (!s.held || c.Send(pw::kCmdRetrieveHeld, 0)) {
    c.Send(pw::kCmdSwap, 0);
  }
  return c.status();
}

DWORD HoldActive(const Summary &s, Commands &c) {
  // The same two steps as in Answer: an existing held call is retrieved before the swap, and the
  // swap is left out if that fails.
  if (s.active != 0 && !s.waiting && (!s.held || c.Send(pw::kCmdRetrieveHeld, 0))) c.Send(pw::kCmdSwap, 0);
  return c.status();
}

// Makes one call the only active one. With calls 0 and 1, call 0 active and call 1 held, a plain
// swap does it. Otherwise held calls are retrieved first, and the modem is then told to keep `id`
// active apart from the rest.
DWORD Activate(const Summary &s, Commands &c, DWORD id) {
  // Call handles can be made with any id, so the shift is guarded. An id of 32 or more gives bit 0
  // and ends as an unknown call on the next line.
  const DWORD bit = id < 32 ? 1u << id : 0;
  if ((s.calls & bit) == 0) return kNotIssued;
  if (s.active == bit) return kMade;
  int count = 0;
  for (DWORD i = 0; i <= pw::kMaxCallId; ++i) count += (s.calls >> i) & 1;
  if (count == 2 && s.active != 0 && !s.waiting && (s.active & bit) == 0) return Swap(s, c);
  Summary now = s;
  if (s.held) {
    DWORD status = Retrieve(s, c);
    if (status != kMade) return status;
    // The modem refused the retrieve. Its code is already in *result, so the status stays kMade.
    if (*c.result() != 0) return kMade;
    // The retrieve changed which calls are active, so the old summary no longer holds.
    if (!TakeSummary(&now, c.result(), &status)) return status;
  }
  // With active calls at binary 111 and id 0, the others are 110 and the command is sent. If `id`
  // is alone by now, for instance after the swap inside Retrieve, none is needed.
  if ((now.active & ~bit) != 0) c.Send(pw::kCmdActivateCall, id);
  return c.status();
}

// A call-control function: null result 4; then the manager, the summary
// and the rule, which gives the status.
template <class Rule>
DWORD Control(DWORD *result, Rule &&rule) {
  if (result == nullptr) return kBadParameter;
  return Guard([&] {
    *result = 0;
    DWORD status = kMade;
    if (!EnsureManager(result, &status)) return status;
    Summary s;
    if (!TakeSummary(&s, result, &status)) return status;
    Commands c(result);
    return rule(s, c);
  });
}

// The id of a live call handle; false for a freed or foreign one.
bool LiveCall(void *call, DWORD *id) {
  return Guard([&] { return CallIdOf(call, id) ? DWORD{kMade} : DWORD{kBadParameter}; }) == kMade;
}

// The same for a function of one call: its handle must be a live call.
template <class Rule>
DWORD ControlCall(void *call, DWORD *result, Rule &&rule) {
  DWORD id = 0;
  // The handle is checked before anything is asked of the modem, so a bad one does not cause a
  // manager to be made.
  if (result == nullptr || !LiveCall(call, &id)) return kBadParameter;
  return Control(result, [&](const Summary &s, Commands &c) { return rule(s, c, id); });
}

// A function that makes one request: the manager first, then body().
template <class Body>
DWORD Request(DWORD *result, Body &&body) {
  return Guard([&] {
    if (result != nullptr) *result = 0;
    DWORD ignored = 0;
    DWORD status = kMade;
    // `result` may be null for functions that have no such output, but EnsureManager needs a place
    // to write the code.
    if (!EnsureManager(result != nullptr ? result : &ignored, &status)) return status;
    return body();
  });
}

// The modem's result code into *result when the request was made.
DWORD Made(DWORD status, const WWanRequestParameters &p, DWORD *result) {
  if (status == kMade) *result = p.resultCode;
  return status;
}

}  // namespace

// Ends the manager in the order its parts depend on each other: indications stop, then Dismantle
// joins the guard and closes the rest. Calling it again finds `live` false and does nothing. The
// next voice function makes a new manager.
void EndVoiceCalls() {
  Voice *v = g_voice.load();
  if (v == nullptr) return;  // voice calls were never used
  ScopedLock creating(v->creation);
  WWANVoiceCallManager &m = v->manager;
  {
    ScopedLock held(m.lock);
    if (!m.live) return;
  }
  RemoveVoiceNotificationListener(&m);  // the reader is out of it from here on
  Dismantle(m);
}

bool VoiceCallActiveForTests() {
  Voice *v = g_voice.load();
  if (v == nullptr) return false;
  // Keeps the event from being closed between the null check and the wait. A zero wait on a manual
  // reset event only looks at it and changes nothing.
  ScopedLock creating(v->creation);
  return v->manager.callActive != nullptr && WaitForSingleObject(v->manager.callActive, 0) == WAIT_OBJECT_0;
}

namespace {

// Unloading joins the guard of a manager still alive (a process that ends
// without Shutdown); the host's objects outlive the library's destructors.
struct EndAtUnload {
  ~EndAtUnload() { EndVoiceCalls(); }
} g_endAtUnload;

}  // namespace
}  // namespace vsl::wwan

using namespace vsl::wwan;
namespace common = vsl::common;

// --- the requests ------------------------------------------------------------------------

namespace VantorSolvane {
namespace WWANImpl {

// The pattern of the requests below: the public structure goes out as raw bytes under its OID,
// with FixedAnswer for a structure that comes back and {} where there is no data in the answer.
DWORD WirelessWANImpl::VoiceDial(WWanRequestParameters &params, WWAN_VOICE_DIAL &dial, WWAN_VOICE_CALL_DATA &call) {
  return Guard([&] { return Submit(params, pw::OID_WWAN_VOICE_DIAL, &dial, sizeof dial, FixedAnswer(call)); });
}

DWORD WirelessWANImpl::VoiceCallCmd(WWanRequestParameters &params, WWAN_VOICE_CALL_CMD &command) {
  return Guard([&] { return Submit(params, pw::OID_WWAN_VOICE_CALL_CMD, &command, sizeof command, {}); });
}

DWORD WirelessWANImpl::VoiceCallSendDtmf(WWanRequestParameters &params, WWAN_VOICE_SEND_DTMF &digits) {
  return Guard([&] { return Submit(params, pw::OID_WWAN_VOICE_SEND_DTMF, &digits, sizeof digits, {}); });
}

DWORD WirelessWANImpl::VoiceGetCallList(WWanRequestParameters &params, WWAN_VOICE_CALL_LIST &list) {
  return Guard([&] { return Submit(params, pw::OID_WWAN_VOICE_CALL_LIST, nullptr, 0, FixedAnswer(list)); });
}

// Has no request parameters, so there is no modem result code: the status alone tells how it went.
DWORD WirelessWANImpl::VoiceGetCallStatus(WWAN_VOICE_CALL_DATA &call) {
  return Guard([&] {
    // The query works in one buffer for input and answer. It uses a copy, so the caller's record
    // is untouched if the request fails outright.
    WWAN_VOICE_CALL_DATA answer = call;  // its call id is the query's input
    DWORD size = 0, error = 0;
    const DWORD status = QueryInPlace(pw::OID_WWAN_VOICE_CALL_STATUS, &answer, sizeof answer, &size, &error);
    if (status == kMade) {
      std::memcpy(&call, &answer, size);
      return DWORD{kMade};
    }
    // These two statuses say something definite and are passed on. Any other failure ends as
    // kNotIssued unless the error shows that an answer came.
    if (status == kNotInitialized || status == kNoMemory) return status;
    // A driver that could not complete the query may still have answered:
    // a state that says the call is anything but active is taken.
    if (error == kStatusQueryCompleted) {
      call = answer;
      return call.state != 0 ? DWORD{kMade} : DWORD{kNotIssued};
    }
    return DWORD{kNotIssued};
  });
}

DWORD WirelessWANImpl::VoiceSetVolume(WWanRequestParameters &params, WWAN_VOICE_VOLUME &volume) {
  return Guard([&] { return Submit(params, pw::OID_WWAN_VOICE_SET_VOLUME, &volume, sizeof volume, {}); });
}

DWORD WirelessWANImpl::VoiceSetMute(WWanRequestParameters &params, WWAN_VOICE_MUTE &mute) {
  return Guard([&] { return Submit(params, pw::OID_WWAN_VOICE_SET_MUTE, &mute, sizeof mute, {}); });
}

DWORD WirelessWANImpl::VoiceGetSettings(WWAN_VOICE_SETTINGS &settings) {
  return Guard([&] {
    WWAN_VOICE_SETTINGS answer = settings;
    DWORD size = 0, error = 0;
    const DWORD status = QueryInPlace(pw::OID_WWAN_VOICE_SETTINGS, &answer, sizeof answer, &size, &error);
    // Copies just the bytes that were returned; fields behind a shorter answer keep the caller's
    // values.
    if (status == kMade) std::memcpy(&settings, &answer, size);
    if (status == kMade || status == kNotInitialized || status == kNoMemory) return status;
    return DWORD{kNotIssued};
  });
}

DWORD WirelessWANImpl::VoiceGetForwarding(WWanRequestParameters &params, WWAN_VOICE_FORWARDING_GET &request,
                                          WWAN_VOICE_FORWARDING_GET_RESULT &result) {
  return Guard(
      [&] { return Submit(params, pw::OID_WWAN_VOICE_GET_FORWARDING, &request, sizeof request, FixedAnswer(result)); });
}

DWORD WirelessWANImpl::VoiceSetForwarding(WWanRequestParameters &params, WWAN_VOICE_FORWARDING_SET &forwarding) {
  return Guard([&] { return Submit(params, pw::OID_WWAN_VOICE_SET_FORWARDING, &forwarding, sizeof forwarding, {}); });
}

DWORD WirelessWANImpl::VoiceGetWaiting(WWanRequestParameters &params, WWAN_VOICE_WAITING_GET &request,
                                       WWAN_VOICE_WAITING_GET_RESULT &result) {
  return Guard(
      [&] { return Submit(params, pw::OID_WWAN_VOICE_GET_WAITING, &request, sizeof request, FixedAnswer(result)); });
}

DWORD WirelessWANImpl::VoiceSetWaiting(WWanRequestParameters &params, WWAN_VOICE_WAITING_SET &waiting) {
  return Guard([&] { return Submit(params, pw::OID_WWAN_VOICE_SET_WAITING, &waiting, sizeof waiting, {}); });
}

DWORD WirelessWANImpl::VoiceGetCallerId(WWanRequestParameters &params, WWAN_VOICE_CALLER_ID_GET &request,
                                        WWAN_VOICE_CALLER_ID_GET_RESULT &result) {
  return Guard(
      [&] { return Submit(params, pw::OID_WWAN_VOICE_GET_CALLER_ID, &request, sizeof request, FixedAnswer(result)); });
}

DWORD WirelessWANImpl::VoiceSetCallerId(WWanRequestParameters &params, WWAN_VOICE_CALLER_ID_SET &callerId) {
  return Guard([&] { return Submit(params, pw::OID_WWAN_VOICE_SET_CALLER_ID, &callerId, sizeof callerId, {}); });
}

}  // namespace WWANImpl
}  // namespace VantorSolvane

// --- the .NET binding's functions ------------------------------------------------------------

extern "C" {

VSL_API DWORD WWANVoiceDialNumber(void **callOut, DWORD *callIdOut, const WCHAR *number, DWORD *result) {
  if (callOut == nullptr || callIdOut == nullptr || number == nullptr || result == nullptr) return kBadParameter;
  return Request(result, [&]() -> DWORD {
    // EnsureManager checks this flag only while it makes the manager. Asking again here lets a
    // change in the registry stop dialling at once.
    if ((GlobalFlags() & pw::kGlobalFlagVoice) == 0) return kNotSupported;
    WWAN_VOICE_DIAL dial;
    PutText(dial.number, number);
    WWAN_VOICE_CALL_DATA call{};
    WWanRequestParameters p{nullptr, 0};
    const DWORD status = Made(WirelessWANImpl::VoiceDial(p, dial, call), p, result);
    // Outputs are written only when the call exists. The caller then owns the handle and frees it
    // with WWANFreeHandle.
    if (status == kMade && p.resultCode == 0) {
      *callOut = NewCall(call.callId);
      *callIdOut = call.callId;
    }
    return status;
  });
}

// Wraps an id, such as one from a received event, without asking the modem whether that call
// exists.
VSL_API DWORD WWANCreateVoiceCallInternal(void **callOut, DWORD callId) {
  if (callOut == nullptr) return kBadParameter;
  return Request(nullptr, [&]() -> DWORD {
    *callOut = NewCall(callId);
    return kMade;
  });
}

// The copy is a second handle for the same call; each is freed on its own, and neither hangs up.
VSL_API DWORD WWANCopyPrivateVoiceCallInformation(void *call, void **copyOut) {
  if (call == nullptr || copyOut == nullptr) return kBadParameter;
  return Guard([&]() -> DWORD {
    DWORD id = 0;
    if (!CallIdOf(call, &id)) return kBadParameter;
    *copyOut = NewCall(id);
    return kMade;
  });
}

VSL_API DWORD WWANVoiceHangUp(void *call, DWORD *result) {
  return ControlCall(call, result, [](const Summary &s, Commands &c, DWORD id) {
    // A call that has already ended is not an error: no command goes out and the status is kMade.
    if (id < 32 && (s.calls & (1u << id)) != 0) c.Send(pw::kCmdHangUpCall, id);
    return c.status();
  });
}

VSL_API DWORD WWANVoiceAnswer(void *call, DWORD *result) {
  return ControlCall(call, result, [](const Summary &s, Commands &c, DWORD) { return Answer(s, c); });
}

VSL_API DWORD WWANVoiceRejectIncoming(void *call, DWORD *result) {
  return ControlCall(call, result, [](const Summary &s, Commands &c, DWORD) {
    // An incoming call is ended by hanging up all. A waiting one is refused with the command for
    // held calls, which leaves the active call running.
    if (s.incoming) c.Send(pw::kCmdHangUpAll, 0);
    else if (s.waiting) c.Send(pw::kCmdHangUpHeld, 0);
    return c.status();
  });
}

VSL_API DWORD WWANVoiceActivateAndHoldOthers(void *call, DWORD *result) {
  return ControlCall(call, result, [](const Summary &s, Commands &c, DWORD id) { return Activate(s, c, id); });
}

VSL_API DWORD WWANVoiceHangUpAll(DWORD *result) {
  return Control(result, [](const Summary &s, Commands &c) {
    if (s.calls != 0) c.Send(pw::kCmdHangUpAll, 0);
    return c.status();
  });
}

VSL_API DWORD WWANVoiceHangUpHeld(DWORD *result) {
  return Control(result, [](const Summary &s, Commands &c) {
    // Not sent while a call waits: WWANVoiceRejectIncoming uses the same command to refuse a
    // waiting call, so it would hit the wrong one.
    if (s.held && !s.waiting) c.Send(pw::kCmdHangUpHeld, 0);
    return c.status();
  });
}

VSL_API DWORD WWANVoiceHangUpActive(DWORD *result) {
  return Control(result, [](const Summary &s, Commands &c) {
    if (s.active != 0) c.Send(pw::kCmdHangUpActive, 0);
    return c.status();
  });
}

VSL_API DWORD WWANVoiceHoldActive(DWORD *result) { return Control(result, HoldActive); }
VSL_API DWORD WWANVoiceSwapHeldAndActive(DWORD *result) { return Control(result, Swap); }
VSL_API DWORD WWANVoiceRetrieveHeld(DWORD *result) { return Control(result, Retrieve); }

VSL_API DWORD WWANVoiceTransfer(DWORD *result) {
  return Control(result, [](const Summary &, Commands &c) {
    // Sent whatever the summary says; whether a transfer is possible is left to the modem.
    c.Send(pw::kCmdTransfer, 0);
    return c.status();
  });
}

VSL_API DWORD WWANVoiceGetStatus(void *call, DWORD *stateOut) {
  DWORD id = 0;
  if (stateOut == nullptr || !LiveCall(call, &id)) return kBadParameter;
  return Request(nullptr, [&] {
    WWAN_VOICE_CALL_DATA data{};
    data.callId = id;
    const DWORD status = WirelessWANImpl::VoiceGetCallStatus(data);
    if (status == kMade) *stateOut = data.state;
    return status;
  });
}

VSL_API DWORD WWANVoiceGetOtherPartyCallerId(void *call, WCHAR *buffer) {
  DWORD id = 0;
  if (buffer == nullptr || !LiveCall(call, &id)) return kBadParameter;
  return Request(nullptr, [&] {
    WWAN_VOICE_CALL_DATA data{};
    data.callId = id;
    const DWORD status = WirelessWANImpl::VoiceGetCallStatus(data);
    // The modem's field may be filled to its 64th unit without a terminator, so its length is
    // bounded. The caller's buffer must hold 64 units.
    if (status == kMade) common::CopyTerminated(data.number, common::BoundedLength(data.number, 64), buffer, 64);
    return status;
  });
}

VSL_API DWORD WWANVoiceSendDTMF(const WCHAR *digits, DWORD *result) {
  if (digits == nullptr || result == nullptr) return kBadParameter;
  return Request(result, [&] {
    WWAN_VOICE_SEND_DTMF record;
    // Digits past the 63rd are dropped, not sent in a second request.
    PutText(record.digits, digits);
    WWanRequestParameters p{nullptr, 0};
    return Made(WirelessWANImpl::VoiceCallSendDtmf(p, record), p, result);
  });
}

VSL_API DWORD WWANVoiceGetVolume(DWORD *volumeOut) {
  if (volumeOut == nullptr) return kBadParameter;
  return Request(nullptr, [&] {
    WWAN_VOICE_SETTINGS settings{};
    const DWORD status = WirelessWANImpl::VoiceGetSettings(settings);
    if (status == kMade) *volumeOut = settings.volume;
    return status;
  });
}

VSL_API DWORD WWANVoiceSetVolume(const DWORD *volume, DWORD *result) {
  if (volume == nullptr || result == nullptr) return kBadParameter;
  return Request(result, [&]() -> DWORD {
    {
      WWANVoiceCallManager &m = Manager();
      // The lock covers only the check and is released before the modem request, so the call may
      // end in between; the modem then decides.
      ScopedLock held(m.lock);
      if (m.inProgress == 0) return kWrongState;
    }
    // Anything above 100 becomes 100, and both the modem and the audio driver get this capped
    // value.
    WWAN_VOICE_VOLUME v{std::min<DWORD>(*volume, 100)};
    WWanRequestParameters p{nullptr, 0};
    const DWORD status = Made(WirelessWANImpl::VoiceSetVolume(p, v), p, result);
    // The audio path follows only a volume the modem took.
    if (status == kMade && p.resultCode == 0) Audio(pw::IOCTL_WAV_VOICE_VOLUME, v.volume);
    return status;
  });
}

VSL_API DWORD WWANVoiceGetMute(DWORD *muteOut) {
  if (muteOut == nullptr) return kBadParameter;
  return Request(nullptr, [&] {
    WWAN_VOICE_SETTINGS settings{};
    const DWORD status = WirelessWANImpl::VoiceGetSettings(settings);
    if (status == kMade) *muteOut = settings.mute;
    return status;
  });
}

VSL_API DWORD WWANVoiceSetMute(DWORD mute, DWORD *result) {
  if (result == nullptr) return kBadParameter;
  return Request(result, [&] {
    WWAN_VOICE_MUTE m{mute};
    WWanRequestParameters p{nullptr, 0};
    return Made(WirelessWANImpl::VoiceSetMute(p, m), p, result);
  });
}

VSL_API DWORD WWANVoiceGetCallWaiting(DWORD *statusOut, DWORD *result) {
  if (statusOut == nullptr || result == nullptr) return kBadParameter;
  return Request(result, [&] {
    WWAN_VOICE_WAITING_GET request{0};
    WWAN_VOICE_WAITING_GET_RESULT answer{};
    WWanRequestParameters p{nullptr, 0};
    const DWORD status = Made(WirelessWANImpl::VoiceGetWaiting(p, request, answer), p, result);
    if (status == kMade && p.resultCode == 0) *statusOut = answer.status;
    return status;
  });
}

VSL_API DWORD WWANVoiceSetCallWaiting(DWORD enable, DWORD *result) {
  if (result == nullptr) return kBadParameter;
  return Request(result, [&] {
    // The modem's status runs the other way round from `enable`: 0 is sent as 1, and any other
    // value as 0.
    WWAN_VOICE_WAITING_SET waiting{enable == 0 ? 1u : 0u, 0};
    WWanRequestParameters p{nullptr, 0};
    return Made(WirelessWANImpl::VoiceSetWaiting(p, waiting), p, result);
  });
}

VSL_API DWORD WWANVoiceGetCallerIdStatus(DWORD *out1, DWORD *out2, DWORD *out3, DWORD *result) {
  if (out1 == nullptr || out2 == nullptr || out3 == nullptr || result == nullptr) return kBadParameter;
  return Request(result, [&] {
    WWAN_VOICE_CALLER_ID_GET request{4};
    WWAN_VOICE_CALLER_ID_GET_RESULT answer{};
    WWanRequestParameters p{nullptr, 0};
    const DWORD status = Made(WirelessWANImpl::VoiceGetCallerId(p, request, answer), p, result);
    if (status == kMade && p.resultCode == 0) {
      *out1 = answer.words[3];
      *out2 = answer.words[4];
      *out3 = answer.words[5];
    }
    return status;
  });
}

VSL_API DWORD WWANVoiceSetOwnCallerId(DWORD value, DWORD *result) {
  if (result == nullptr) return kBadParameter;
  return Request(result, [&] {
    WWAN_VOICE_CALLER_ID_SET record{value};
    WWanRequestParameters p{nullptr, 0};
    return Made(WirelessWANImpl::VoiceSetCallerId(p, record), p, result);
  });
}

VSL_API DWORD WWANVoiceGetForwardingData(DWORD *reason, DWORD *statusOut, WCHAR *numberBuffer, DWORD *timeOut,
                                         DWORD *result) {
  if (reason == nullptr || statusOut == nullptr || numberBuffer == nullptr || timeOut == nullptr || result == nullptr)
    return kBadParameter;
  return Request(result, [&] {
    // `reason` is input and output: it selects the rule to read, and is overwritten with the
    // reason in the answer when that succeeds.
    WWAN_VOICE_FORWARDING_GET request{0, *reason};
    WWAN_VOICE_FORWARDING_GET_RESULT answer{};
    WWanRequestParameters p{nullptr, 0};
    const DWORD status = Made(WirelessWANImpl::VoiceGetForwarding(p, request, answer), p, result);
    if (status == kMade && p.resultCode == 0) {
      *reason = answer.reason;
      *statusOut = answer.status;
      *timeOut = answer.time;
      common::CopyTerminated(answer.number, common::BoundedLength(answer.number, 64), numberBuffer, 64);
    }
    return status;
  });
}

VSL_API DWORD WWANVoiceSetForwardingData(const WCHAR *number, DWORD reason, DWORD status, int time, DWORD *result) {
  // A negative time is refused here, because the cast below would turn -1 into 4294967295.
  if (number == nullptr || result == nullptr || time < 0) return kBadParameter;
  return Request(result, [&] {
    WWAN_VOICE_FORWARDING_SET record{};
    record.status = status;
    record.reason = reason;
    PutText(record.number, number);
    record.time = static_cast<DWORD>(time);
    WWanRequestParameters p{nullptr, 0};
    return Made(WirelessWANImpl::VoiceSetForwarding(p, record), p, result);
  });
}

// Makes a queue with a name not in use, keeps the write end for indications and gives the
// application the read end. The lock is held throughout, so counter and listener list change
// together. The queue is closed by WWANVoiceStopReceivingEvents or when the manager ends.
VSL_API DWORD WWANVoiceStartReceivingEvents(HANDLE *queueOut, DWORD callId, bool allCalls, DWORD *result) {
  if (queueOut == nullptr || result == nullptr) return kBadParameter;
  return Request(result, [&]() -> DWORD {
    WWANVoiceCallManager &m = Manager();
    ScopedLock held(m.lock);
    if (!m.live) return kNotInitialized;  // the channel closed meanwhile
    WCHAR name[32] = {};
    common::QueueHandle write;
    for (DWORD attempt = 0;; ++attempt) {
      if (attempt == kNameAttempts) return kNotIssued;
      ++m.counter;
      static constexpr char16_t kPrefix[] = u"WWANVoiceEventQueue_";
      static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
      std::copy(std::begin(kPrefix), std::end(kPrefix), name);
      // Writes the counter as eight hex digits over the prefix's terminator: 1 gives
      // "WWANVoiceEventQueue_00000001". The 28 characters fit the 32-unit array, whose zeroed rest
      // ends the name.
      for (int i = 0; i < 8; ++i) name[std::size(kPrefix) - 1 + i] = kDigits[(m.counter >> (28 - 4 * i)) & 0xF];
      MSGQUEUEOPTIONS o{sizeof o, 0, 0, pw::kVoiceCallDataBytes, FALSE};
      write.Reset(CreateMsgQueue(name, &o));
      // Creating a queue whose name exists opens that queue and succeeds, so the error code has to
      // be checked as well. Sharing another one would mix up the events of two listeners.
      if (write && GetLastError() != ERROR_ALREADY_EXISTS) break;
      write.Reset();
      // If 1 is taken, the counter goes to 501 and the next try uses 502, which is 000001F6. The
      // jump gets past a run of names in use quickly.
      m.counter += kNameStep;
    }
    MSGQUEUEOPTIONS o{sizeof o, 0, 0, pw::kVoiceCallDataBytes, TRUE};
    common::QueueHandle read(CreateMsgQueue(name, &o));
    if (!read) return kNotIssued;
    // The two wrappers still own the handles while the list grows, so running out of memory here
    // closes both. They let go only after the listener is stored.
    m.listeners.push_back(EventListener{write.get(), read.get(), callId, allCalls});
    write.Release();
    *queueOut = read.Release();
    return kMade;
  });
}

VSL_API DWORD WWANVoiceStopReceivingEvents(HANDLE queue) {
  return Request(nullptr, [&] {
    WWANVoiceCallManager &m = Manager();
    ScopedLock held(m.lock);
    for (auto it = m.listeners.begin(); it != m.listeners.end(); ++it) {
      // A listener is known by the read handle the application was given. An unknown queue changes
      // nothing and still returns kMade.
      if (it->read != queue) continue;
      m.CloseListener(*it);
      m.listeners.erase(it);
      break;
    }
    return DWORD{kMade};
  });
}

VSL_API DWORD WWANVoiceWaitForEvent(HANDLE queue, WWAN_VOICE_CALL_DATA *callDataOut) {
  if (callDataOut == nullptr) return kBadParameter;
  return Request(nullptr, [&]() -> DWORD {
    if (queue == nullptr || queue == INVALID_HANDLE_VALUE) return kBadEvent;
    // Zeroed, so a message shorter than the structure leaves the remaining fields at 0 instead of
    // stack contents.
    BYTE record[sizeof(WWAN_VOICE_CALL_DATA)] = {};
    DWORD read = 0, flags = 0;
    // No lock is held: the wait has no time limit.
    if (!ReadMsgQueue(queue, record, sizeof record, &read, INFINITE, &flags)) return kBadEvent;
    std::memcpy(callDataOut, record, sizeof record);
    return kMade;
  });
}

}  // extern "C"
