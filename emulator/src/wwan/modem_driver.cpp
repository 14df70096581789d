// The emulated cellular modem behind the user-mode I/O driver "UIO2:".
//
// Queries are answered on the caller's thread. A submitted request is
// answered at once into an outbox, and the modem's own thread posts the
// completion into the queue registered through the same handle, so callers
// see what they see of a real modem: the submit returns first, the answer
// comes later on the queue. Indications (ready state, PIN, registration,
// packet service, signal, new SMS) go into every registered queue. The SIM's
// codes and counters and the SMS store are kept in the terminal folder.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ndisuio/ndisuio_internal.h"
#include "terminal/drivers.h"
#include "util/debug.h"
#include "vslemu/terminal.h"
#include "vslemu/text.h"
#include "vslhost/folder.h"
#include "vslhost/kernel.h"
#include "vslhost/msgqueue.h"
#include "vslhost/registry.h"
#include "vslproto/wwan.h"
#include "wwan/voice_calls.h"
#include "wwan/wwan_internal.h"

namespace vslemu {

namespace pw = vsl::proto::wwan;

WwanHardware::~WwanHardware() = default;

WwanHardware *WwanHardware::Of(const Terminal &terminal) { return terminal.Driver<WwanHardware>(pw::kStreamName); }

// Null when no terminal is current; otherwise whatever Of finds for that terminal.
WwanHardware *WwanHardware::Installed() {
  Terminal *t = CurrentTerminal();
  return t != nullptr ? Of(*t) : nullptr;
}

namespace {

using wwan::SimCard;
using wwan::WwanConfig;
using Bytes = std::vector<BYTE>;
using ndisuio::SameName;  // adapter names compare as NDIS compares them

using wwan::BytesOf;
using wwan::Put;
using wwan::Take;

// A PIN or PUK field as digits; never longer than the field.
template <std::size_t N>
std::string CodeOf(const WCHAR (&field)[N]) {
  std::string code;
  // A character outside ASCII becomes '?', which matches no digit. Cutting it to a byte could
  // forge one: U+0131 would turn into 0x31, the digit 1.
  for (std::size_t i = 0; i < N && field[i] != u'\0'; ++i)
    code.push_back(field[i] < 0x80 ? static_cast<char>(field[i]) : '?');
  return code;
}

// Overwrites before clearing, because clear alone sets the length and leaves the characters in the
// buffer. It reaches this one string; copies have to be wiped on their own.
void Wipe(std::string &secret) {
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

// The driver's own write end of a caller's queue; closed when the last
// message that needs it is posted.
struct QueueEnd {
  explicit QueueEnd(HANDLE h) : handle(h) {}
  ~QueueEnd() { CloseMsgQueue(handle); }
  // A copy would close the same handle twice, so the end is shared through shared_ptr instead.
  QueueEnd(const QueueEnd &) = delete;
  QueueEnd &operator=(const QueueEnd &) = delete;
  HANDLE handle;
};

// Ties a queue to the handle that registered it. `open` serves as an identity to compare and is
// not dereferenced; OnClose removes the entry when that handle closes.
struct Registration {
  const OpenContext *open = nullptr;
  DWORD id = 0;
  std::shared_ptr<QueueEnd> queue;
};

// A message with its destination. Holding the queue end here lets a registration vanish while its
// messages still wait.
struct Outgoing {
  std::shared_ptr<QueueEnd> queue;
  Bytes message;
};

// The answer of one request: a result code and the answer's bytes.
struct Reply {
  // A default Reply means success without an answer, which is why handlers end with `return {}`.
  Reply() = default;
  Reply(DWORD r, Bytes a) : result(r), answer(std::move(a)) {}
  DWORD result = pw::kResultSuccess;
  Bytes answer;
  bool list = false;          // a list answer: start, one completion per item, the end
  std::vector<Bytes> items;
};

// One mutex, mu_, guards the modem's changing state; methods ending in Locked expect it to be
// held. Requests and control calls change the state, let RecomputeLocked derive the rest and put
// messages into outbox_. The modem's thread takes them out in order and writes them to the queues.
class WwanDriver final : public WwanHardware {
 public:
  WwanDriver(WwanConfig config, std::string stateFile)
      : WwanHardware(pw::kStreamName),
        c_(std::move(config)),
        stateFile_(std::move(stateFile)),
        voice_(c_.voice, c_.voiceCommands, c_.voiceVolume) {
    adapter_ = c_.miniport + u"1";
    // Profile values go in first: LoadState starts from sim_ and measures phonebook entries
    // against sizes_, so both must be set before it runs.
    sim_ = c_.sim;
    sizes_[0] = c_.simPhonebook;
    sizes_[1] = c_.modemPhonebook;
    LoadState();
    rssi_ = c_.rssi;
    smsConfig_ = {};
    Put(smsConfig_.ServiceCenter, u"+491710760000");
    smsConfig_.Format = 1;
    smsConfig_.MaxMessages = kMaxSmsMessages;
    // No queue is registered yet, so the changes found by this first computation have nobody to go
    // to.
    std::vector<Ind> ignored;
    RecomputeLocked(ignored);
    // Started last, because Run uses the members set up above from its first step.
    thread_ = std::thread([this] { Run(); });
  }

  ~WwanDriver() override {
    Deactivate();
    {
      // Set under the lock so that Run cannot test the flag, miss the change and then sleep
      // through the notification.
      std::lock_guard<std::mutex> lk(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    // The thread must be gone before the members it uses are destroyed. Run leaves as soon as it
    // sees stopping_, so messages still in the outbox are not posted.
    if (thread_.joinable()) thread_.join();
    Wipe(sim_.pin);
    Wipe(sim_.puk);
  }

  // --- control ----------------------------------------------------------------

  WwanState State() const override {
    // One lock for the whole copy, so the fields belong to the same moment.
    std::lock_guard<std::mutex> lk(mu_);
    WwanState s;
    s.adapter = adapter_;
    s.driverMajor = c_.driverMajor;
    s.driverMinor = c_.driverMinor;
    s.simPresent = sim_.present;
    s.iccid = sim_.present ? sim_.iccid : u"";
    s.pinEnabled = sim_.pinEnabled;
    s.pinVerified = verified_;
    s.pinAttempts = sim_.pinAttempts;
    s.pukAttempts = sim_.pukAttempts;
    s.blocked = sim_.pinAttempts == 0;
    s.readyState = ready_;
    s.registerState = registration_.RegisterState;
    s.provider = Take(registration_.ProviderName);
    s.networkUp = networkUp_;
    s.packetState = packet_.State;
    s.rssi = rssi_;
    s.lineUp = lineUp_;
    s.contexts = contexts_;
    s.registrations = registrations_.size();
    // An answer held back by the out-of-order fault counts as pending, though Flush does not wait
    // for it.
    s.pending = outbox_.size() + (held_ ? 1 : 0);
    s.posted = posted_;
    s.dropped = dropped_;
    s.messages = messages_;
    s.phonebookSizes = {sizes_[0], sizes_[1]};
    s.entries = entries_;
    voice_.Fill(&s);
    return s;
  }

  void InsertSim(bool present) override {
    Change([&](std::vector<Ind> &) {
      // The return value tells Change whether to write the state file. Setting the same presence
      // again changes nothing and writes nothing.
      if (sim_.present == present) return false;
      sim_.present = present;
      // A newly inserted card wants its PIN again. The attempt counters stay as they are, since
      // they belong to the card and not to the insertion.
      verified_ = false;
      return true;
    });
  }

  void SetNetworkUp(bool up) override {
    Change([&](std::vector<Ind> &) {
      if (networkUp_ == up) return false;
      networkUp_ = up;
      // A manual choice does not survive the network going or coming: registration falls back to
      // automatic either way.
      manual_.clear();
      return false;  // nothing to keep
    });
  }

  bool SetSignal(uint32_t rssi) override {
    if (rssi > 31 && rssi != pw::kRssiUnknown) return false;
    Change([&](std::vector<Ind> &out) {
      // Must be set before SignalLocked reads it. With the network down, the indication says
      // unknown while the value is kept: set 20 then, and 20 is reported once the network is back
      // and the signal is next asked for.
      rssi_ = rssi;
      out.push_back({pw::kIndicationSignalState, BytesOf(SignalLocked())});
      return false;
    });
    return true;
  }

  void SetLine(bool up) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (lineUp_ == up) return;
    lineUp_ = up;
    // A bare status header without data. It goes straight to the queues, as nothing that
    // RecomputeLocked derives depends on the line.
    pw::WWAN_MESSAGE_HEADER h{0, up ? pw::kStatusLineUp : pw::kStatusLineDown};
    BroadcastLocked(BytesOf(h));
  }

  void CloseAdapter() override {
    std::lock_guard<std::mutex> lk(mu_);
    pw::WWAN_MESSAGE_HEADER h{0, pw::kStatusClosing};
    // Queued before the registrations are cleared; the other way round the message would reach
    // nobody. Afterwards a submit fails with ERROR_NOT_READY until its handle registers a queue
    // again.
    BroadcastLocked(BytesOf(h));
    registrations_.clear();  // the queued message keeps its queue end until posted
  }

  bool DeliverSms(const std::u16string &from, const std::u16string &text) override {
    if (from.empty() || from.size() > pw::kMaxSmsAddressChars || text.size() > kMaxSmsChars) return false;
    bool stored = false;
    Change([&](std::vector<Ind> &out) {
      // Null means the store is full: the message is then neither kept nor indicated, and the
      // caller gets false.
      WwanSms *m = StoreLocked(from, text, pw::kSmsNew);
      if (m == nullptr) return false;
      stored = true;
      out.push_back({pw::kIndicationNewSms, BytesOf(pw::SMS_LOCATION{m->index})});
      return true;
    });
    return stored;
  }

  std::optional<uint32_t> RingCall(const std::u16string &number, std::string *why) override {
    std::optional<uint32_t> id;
    Change([&](std::vector<Ind> &out) {
      wwan::VoiceCalls::Records records;
      // The registration is the one last computed, so a network change made just before already
      // counts.
      id = voice_.Ring(number, RegisteredLocked(), &records, why);
      AddVoiceIndications(records, out);
      // Calls are not part of the state file, so there is nothing to save.
      return false;
    });
    return id;
  }

  bool RemoteParty(WwanRemote action, uint32_t id, std::string *why) override {
    bool done = false;
    Change([&](std::vector<Ind> &out) {
      wwan::VoiceCalls::Records records;
      done = voice_.Remote(action, id, &records, why);
      AddVoiceIndications(records, out);
      return false;
    });
    return done;
  }

  void SetFault(WwanFault fault, std::optional<uint32_t> oid, uint32_t times) override {
    std::lock_guard<std::mutex> lk(mu_);
    // Replaces an earlier fault. No oid means that requests of any kind are hit, and a count of 0
    // sets no limit. An answer already held back stays held.
    fault_ = fault;
    faultOid_ = oid;
    faultTimes_ = times;
  }

  void InjectMessage(const std::vector<uint8_t> &message) override {
    std::lock_guard<std::mutex> lk(mu_);
    // Sent byte for byte without a header, so a test can feed callers messages that the modem
    // itself would not build.
    BroadcastLocked(Bytes(message.begin(), message.end()));
  }

  void Flush() override {
    std::unique_lock<std::mutex> lk(mu_);
    // posting_ is needed beside the empty outbox: Run takes a message out first and may release
    // the lock while it reports a failed write. Stopping ends the wait as well, so a caller is not
    // left hanging.
    idle_.wait(lk, [&] { return (outbox_.empty() && !posting_) || stopping_; });
  }

 protected:
  BOOL IoControl(OpenContext &open, DWORD code, const BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    // The handlers copy fixed records out of the buffers without checking lengths themselves, so a
    // size here must not fall below what its handler reads or writes.
    static constexpr Request<WwanDriver> kTable[] = {
        {pw::IOCTL_WWAN_GET_ADAPTERS, {0, false, pw::kAdapterListBytes}, &WwanDriver::Adapters},
        {pw::IOCTL_WWAN_QUERY, {pw::kQueryInputBytes, true, pw::kQueryInputBytes}, &WwanDriver::Query},
        {pw::IOCTL_WWAN_SUBMIT, {sizeof(pw::WWAN_SUBMIT), false, 0}, &WwanDriver::Submit},
        {pw::IOCTL_WWAN_REGISTER_QUEUE, {sizeof(pw::WWAN_REGISTER_QUEUE), true, 0}, &WwanDriver::Register},
        {pw::IOCTL_WWAN_UNREGISTER_QUEUE, {sizeof(DWORD), true, 0}, &WwanDriver::Unregister},
    };
    // The cast is needed because Register writes the new registration's id back into the caller's
    // input record.
    IoRequest r{open, code, const_cast<BYTE *>(in), inSize, out, outSize, returned};
    return Dispatch<WwanDriver>(*this, kTable, RequestErrors{ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER,
                                                            ERROR_NOT_SUPPORTED},
                                r);
  }

  // The log keeps no PIN, PUK or context password: the inputs that carry
  // them are blanked past their header.
  void RedactRecorded(DWORD code, std::vector<BYTE> &input) const override {
    if (code != pw::IOCTL_WWAN_SUBMIT || input.size() < sizeof(pw::WWAN_SUBMIT)) return;
    DWORD oid = 0;
    // The OID is the first field of WWAN_SUBMIT, so it can be read without parsing the rest.
    std::memcpy(&oid, input.data(), sizeof oid);
    std::size_t keep = input.size();
    // The fields before the PIN stay readable, so the log still shows which kind of PIN request
    // was made.
    if (oid == pw::OID_WWAN_SET_PIN) keep = sizeof(pw::WWAN_SUBMIT) + offsetof(pw::WWAN_SET_PIN, Pin);
    if (oid == pw::OID_WWAN_PROVISIONED_CONTEXTS) keep = sizeof(pw::WWAN_SUBMIT) + sizeof(pw::WWAN_CONTEXT_LIST);
    // Zeroes in place and keeps the length, so the recorded size is still true. An input shorter
    // than `keep` ends before the part to be hidden begins.
    if (keep < input.size()) std::fill(input.begin() + static_cast<std::ptrdiff_t>(keep), input.end(), BYTE{0});
  }

  void OnClose(OpenContext &open) override {
    std::lock_guard<std::mutex> lk(mu_);
    // Removes what this handle registered before its address can serve another one. Messages
    // already queued keep their own hold on the queue.
    std::erase_if(registrations_, [&](const Registration &g) { return g.open == &open; });
  }

 private:
  struct Ind {
    DWORD type;
    Bytes data;
  };

  // --- channel requests ----------------------------------------------------------

  static BOOL Adapters(WwanDriver &d, IoRequest &r) {
    std::u16string list;
    {
      std::lock_guard<std::mutex> lk(d.mu_);
      list = d.adapter_;
    }
    // The list is a double-NUL-terminated string list with one name: "WWAN1" gives 5 + 2 = 7
    // characters, 14 bytes.
    list.push_back(u'\0');
    list.push_back(u'\0');
    const DWORD bytes = static_cast<DWORD>(list.size() * sizeof(WCHAR));
    // Clears the whole buffer first, so nothing old is left behind the list.
    std::memset(r.out, 0, r.outSize);
    std::memcpy(r.out, list.data(), bytes);
    *r.returned = bytes;
    return TRUE;
  }

  // The adapter a record names; false unless it is ours.
  bool OurAdapter(vsl::proto::DevicePtr pointer) const {
    const char16_t *text = vsl::proto::FromDevicePtr<const char16_t>(pointer);
    if (text == nullptr) return false;
    // Looks for the terminator within the longest allowed name and gives up after that, so an
    // unterminated name is refused instead of being read on and on.
    for (std::size_t i = 0; i <= pw::kMaxAdapterNameChars; ++i)
      if (text[i] == u'\0') return SameName(std::u16string_view(text, i), adapter_);
    return false;
  }

  static BOOL Query(WwanDriver &d, IoRequest &r) {
    pw::WWAN_QUERY q;
    // Copies only the fixed part; the query's own data stays in the input and is handed to
    // QueryLocked as a pointer.
    std::memcpy(&q, r.in, pw::kQueryDataOffset);
    const pw::RequestShape *shape = pw::ShapeOf(q.Oid);
    // Some OIDs are answered at once and others by a completion. The shape's query flag decides,
    // and Submit refuses the opposite kind.
    if (shape == nullptr || !shape->query) return Fail(ERROR_NOT_SUPPORTED);
    Bytes answer;
    DWORD error = 0;
    {
      std::lock_guard<std::mutex> lk(d.mu_);
      if (!d.OurAdapter(q.AdapterName)) return Fail(ERROR_FILE_NOT_FOUND);
      answer = d.QueryLocked(q.Oid, r.in + pw::kQueryDataOffset, &error);
    }
    if (error != 0) return Fail(error);
    // The subtraction relies on the output size demanded in the IoControl table, which must be at
    // least kQueryDataOffset.
    if (answer.size() > r.outSize - pw::kQueryDataOffset) return Fail(ERROR_INSUFFICIENT_BUFFER);
    // The answer goes behind the query's fixed part, while the returned count covers the answer
    // alone.
    std::memcpy(r.out + pw::kQueryDataOffset, answer.data(), answer.size());
    *r.returned = static_cast<DWORD>(answer.size());
    return TRUE;
  }

  static BOOL Submit(WwanDriver &d, IoRequest &r) {
    pw::WWAN_SUBMIT s;
    std::memcpy(&s, r.in, sizeof s);
    // One block: the input right behind the record, nothing else.
    if (s.InputSize > r.inSize - sizeof s || sizeof s + s.InputSize != r.inSize ||
        s.InputOffset != (s.InputSize == 0 ? 0 : pw::kSubmitInputOffset))
      return Fail(ERROR_INVALID_PARAMETER);
    const pw::RequestShape *shape = pw::ShapeOf(s.Oid);
    if (shape == nullptr || shape->query) return Fail(ERROR_NOT_SUPPORTED);
    // Requests of variable length check their own layout in their handler, where they set *error.
    if (shape->inputBytes != pw::kVariableInput && s.InputSize != shape->inputBytes) return Fail(ERROR_INVALID_PARAMETER);
    // The input is copied now: the caller may reuse its block once the submit returns.
    const Bytes input(r.in + sizeof s, r.in + sizeof s + s.InputSize);
    std::vector<Ind> indications;
    std::string save;
    {
      std::lock_guard<std::mutex> lk(d.mu_);
      if (!d.OurAdapter(s.AdapterName)) return Fail(ERROR_FILE_NOT_FOUND);
      // The completion goes to the first queue this handle registered. The check comes before
      // AnswerLocked, so a submit without a queue changes nothing.
      auto reg = std::find_if(d.registrations_.begin(), d.registrations_.end(),
                              [&](const Registration &g) { return g.open == &r.open; });
      if (reg == d.registrations_.end()) return Fail(ERROR_NOT_READY);
      bool changed = false;
      DWORD error = 0;
      // Two ways to fail: `error` makes the call itself fail with no completion, for input that
      // cannot be parsed, while a refusal by the modem travels in the reply. A wrong PIN therefore
      // gives a successful submit and a completion with kResultBadPin.
      Reply reply = d.AnswerLocked(s.Oid, input, indications, &changed, &error);
      if (error != 0) return Fail(error);
      // Only now do ready state and registration follow the request; AnswerLocked has worked with
      // the values from before it.
      d.RecomputeLocked(indications);
      // The completion is queued ahead of the indications, so a caller sees the answer to its PIN
      // before the ready state changes.
      d.CompleteLocked(reg->queue, s.Oid, s.RequestId, reply);
      for (Ind &i : indications) d.IndicateLocked(i);
      // The text is made under the lock, so it is one consistent state, and written after the lock
      // is released, so the disk does not hold up the modem.
      if (changed) save = d.StateTextLocked();
    }
    d.Save(save);
    return TRUE;
  }

  static BOOL Register(WwanDriver &d, IoRequest &r) {
    pw::WWAN_REGISTER_QUEUE q;
    std::memcpy(&q, r.in, sizeof q);
    MSGQUEUEOPTIONS o{};
    o.dwSize = sizeof o;
    // Opens the end for writing, since the driver posts into the queue and does not read from it.
    o.bReadAccess = FALSE;
    std::lock_guard<std::mutex> lk(d.mu_);
    if (!d.OurAdapter(q.AdapterName)) return Fail(ERROR_FILE_NOT_FOUND);
    // Our own end of the caller's queue: the caller may close its handle.
    HANDLE end = OpenMsgQueue(GetCurrentProcess(), pw::HandleFromField(q.Queue), &o);
    if (end == nullptr) return Fail(ERROR_INVALID_HANDLE);
    // Ids come from a counter that is raised first, so the first one is 1. If push_back or a later
    // step drops the registration, QueueEnd closes the handle.
    Registration g{&r.open, ++d.nextRegistration_, std::make_shared<QueueEnd>(end)};
    q.Registration = g.id;
    // The id goes back to the caller inside its own input record; Unregister expects it.
    std::memcpy(r.in, &q, sizeof q);
    d.registrations_.push_back(std::move(g));
    return TRUE;
  }

  static BOOL Unregister(WwanDriver &d, IoRequest &r) {
    uint32_t id = 0;
    ReadValue(r.in, r.inSize, &id);
    std::lock_guard<std::mutex> lk(d.mu_);
    // Both the id and the handle must match, so one handle cannot remove another's registration.
    const auto gone = std::erase_if(d.registrations_, [&](const Registration &g) { return g.id == id && g.open == &r.open; });
    return gone != 0 ? TRUE : Fail(ERROR_NOT_FOUND);
  }

  // --- the modem ---------------------------------------------------------------------

  // `data` is the query's input beyond the OID and the adapter: 4 bytes.
  Bytes QueryLocked(DWORD oid, const BYTE *data, DWORD *error) {
    switch (oid) {
      case pw::OID_WWAN_DEVICE_CAPS: {
        pw::WWAN_DEVICE_CAPS caps{};
        caps.DeviceType = 1;
        caps.CellularClass = pw::kCellularGsm;
        caps.VoiceClass = c_.voice ? 1 : 0;
        caps.SimClass = 2;
        caps.DataClass = pw::kDataClassGprs | pw::kDataClassEdge | pw::kDataClassUmts | pw::kDataClassHsdpa;
        caps.SmsCaps = 3;
        caps.MaxActivatedContexts = 1;
        Put(caps.Manufacturer, u"Solvane");
        Put(caps.Model, u"Emulated HSPA modem");
        Put(caps.FirmwareInfo, u"1.0");
        return BytesOf(caps);
      }
      case pw::OID_WWAN_DRIVER_VERSION:
        // Major in the high 16 bits, minor in the low 16: 1.10003 becomes 0x00012713. ParseWwan
        // holds both to 65535, so they cannot run into each other.
        return BytesOf(static_cast<DWORD>(c_.driverMajor << 16 | c_.driverMinor));
      case pw::OID_WWAN_SMS_CAPS:
        return BytesOf(pw::SMS_CAPS{3, kMaxSmsMessages, 0, pw::kSmsCapsHeaderBytes});
      case pw::OID_WWAN_VOICE_SETTINGS:
      case pw::OID_WWAN_VOICE_CALL_STATUS: {
        Bytes answer;
        if (!voice_.Query(oid, data, &answer, error)) return {};
        return answer;
      }
      default:
        *error = ERROR_NOT_SUPPORTED;
        return {};
    }
  }

  // Reads the ready state last computed. After a change to the SIM or its PIN it is out of date
  // until RecomputeLocked has run.
  bool SimReadyLocked() const { return ready_ == pw::kReadyInitialized; }

  bool RegisteredLocked() const {
    return registration_.RegisterState == pw::kRegisterHome || registration_.RegisterState == pw::kRegisterRoaming;
  }

  // Each change of a call is one voice indication.
  static void AddVoiceIndications(const wwan::VoiceCalls::Records &records, std::vector<Ind> &out) {
    for (const pw::WWAN_VOICE_CALL_DATA &r : records) out.push_back({pw::kIndicationVoice, BytesOf(r)});
  }

  pw::WWAN_SIGNAL_STATE SignalLocked() const {
    // While the network is down the strength is reported as unknown, whatever rssi_ holds.
    return {networkUp_ ? rssi_ : pw::kRssiUnknown, pw::kRssiUnknown, signalInterval_};
  }

  // Says which code the SIM wants next. A used-up PIN counter comes first and asks for the PUK
  // with the PUK's own counter, even when the PIN is switched off; after that comes a PIN that is
  // on but not yet entered.
  pw::WWAN_PIN_STATE PinStateLocked() const {
    pw::WWAN_PIN_STATE p{pw::kPinTypeNone, pw::kPinStateUnlocked, 0, 1, 8};
    if (!sim_.present) return p;
    if (sim_.pinAttempts == 0) {
      p.PinType = pw::kPinTypePuk1;
      p.PinState = pw::kPinStateEnter;
      p.AttemptsRemaining = sim_.pukAttempts;
    } else if (sim_.pinEnabled && !verified_) {
      p.PinType = pw::kPinTypePin1;
      p.PinState = pw::kPinStateEnter;
      p.AttemptsRemaining = sim_.pinAttempts;
    }
    return p;
  }

  Bytes ReadyStateLocked() const {
    pw::WWAN_READY_STATE s{};
    s.Flags = c_.voice ? pw::kReadyFlagVoice : 0;
    s.ReadyState = ready_;
    if (sim_.present) Put(s.SimIccId, sim_.iccid);
    Bytes b;
    // Subscriber and number belong to an unlocked SIM and are left out otherwise; the message then
    // ends after its header.
    if (SimReadyLocked()) {
      Put(s.SubscriberId, c_.subscriber);
      s.TelephoneNumberCount = 1;
      s.DataSize = pw::kTelephoneNumberChars * sizeof(WCHAR);
    }
    s.DataOffset = pw::kReadyStateHeaderBytes;
    b = BytesOf(s);
    if (s.TelephoneNumberCount == 1) {
      WCHAR number[pw::kTelephoneNumberChars];
      Put(number, c_.number);
      // The whole field is appended, not just the characters used, to match the DataSize given
      // above.
      b.insert(b.end(), reinterpret_cast<const BYTE *>(number), reinterpret_cast<const BYTE *>(number) + sizeof number);
    }
    return b;
  }

  // The pointer leads into c_, which is const, so it stays good for the driver's lifetime.
  const WwanNetwork *NetworkLocked(std::u16string_view id) const {
    for (const WwanNetwork &n : c_.networks)
      if (n.id == id) return &n;
    return nullptr;
  }

  // Ready state, registration and packet service follow the SIM and the
  // network; whatever changed is indicated.
  void RecomputeLocked(std::vector<Ind> &out) {
    // The order matters: a SIM whose PUK attempts are used up also has no PIN attempts left, so
    // testing the PIN first would call it merely locked.
    DWORD ready = pw::kReadyInitialized;
    if (!sim_.present) ready = pw::kReadySimNotInserted;
    else if (sim_.pukAttempts == 0) ready = pw::kReadyBadSim;
    else if (sim_.pinAttempts == 0 || (sim_.pinEnabled && !verified_)) ready = pw::kReadyDeviceLocked;
    // Zeroed because the record is compared as raw bytes below; leftovers behind a short name
    // would look like a change.
    pw::WWAN_REGISTRATION reg{};
    reg.RegisterMode = manual_.empty() ? pw::kRegisterModeAutomatic : pw::kRegisterModeManual;
    reg.RegisterState = pw::kRegisterDeregistered;
    if (ready == pw::kReadyInitialized) {
      const WwanNetwork *net = nullptr;
      if (networkUp_) {
        if (!manual_.empty()) {
          net = NetworkLocked(manual_);
        } else {
          // The loop does not stop at a match, so with several home networks that are not
          // forbidden the last one listed is taken.
          for (const WwanNetwork &n : c_.networks)
            if (n.home && !n.forbidden) net = &n;
        }
      }
      if (net == nullptr) {
        // With the network up but no network to use the SIM is denied; with it down the modem is
        // still searching.
        reg.RegisterState = networkUp_ ? pw::kRegisterDenied : pw::kRegisterSearching;
      } else {
        // A network chosen by hand that is not a home network counts as roaming.
        reg.RegisterState = net->home ? pw::kRegisterHome : pw::kRegisterRoaming;
        Put(reg.ProviderId, net->id);
        Put(reg.ProviderName, net->name);
        reg.DataClass = pw::kDataClassHsdpa;
      }
    }
    const bool registered = reg.RegisterState == pw::kRegisterHome || reg.RegisterState == pw::kRegisterRoaming;
    pw::WWAN_PACKET_SERVICE packet{registered ? pw::kPacketAttached : pw::kPacketDetached,
                                   registered ? pw::kDataClassHsdpa : 0u};
    const pw::WWAN_PIN_STATE pin = PinStateLocked();
    if (std::memcmp(&pin, &pinState_, sizeof pin) != 0) out.push_back({pw::kIndicationPinState, BytesOf(pin)});
    if (ready != ready_) {
      // Must come before ReadyStateLocked, which builds the record from ready_.
      ready_ = ready;
      out.push_back({pw::kIndicationReadyState, ReadyStateLocked()});
    }
    if (std::memcmp(&reg, &registration_, sizeof reg) != 0) out.push_back({pw::kIndicationRegisterState, BytesOf(reg)});
    if (std::memcmp(&packet, &packet_, sizeof packet) != 0) out.push_back({pw::kIndicationPacketService, BytesOf(packet)});
    // Stored only after the comparisons, so each change is indicated once, by the run that finds
    // it.
    pinState_ = pin;
    registration_ = reg;
    packet_ = packet;
    // Calls need the SIM and the network.
    if (!registered) {
      wwan::VoiceCalls::Records records;
      voice_.EndAll(!sim_.present                   ? "the SIM was removed"
                    : ready != pw::kReadyInitialized ? "the SIM is locked"
                                                     : "the network was lost",
                    &records);
      AddVoiceIndications(records, out);
    }
  }

  // Checks a code against the SIM's, counting a wrong one. Clears its copy.
  DWORD CheckPinLocked(std::string code, bool *changed) {
    const bool right = code == sim_.pin;
    Wipe(code);
    *changed = true;
    if (right) {
      sim_.pinAttempts = wwan::kPinAttempts;
      return pw::kResultSuccess;
    }
    // With 2 attempts left a wrong PIN gives 1 and kResultBadPin; the next wrong one gives 0 and
    // kResultPukRequired.
    if (sim_.pinAttempts > 0) --sim_.pinAttempts;
    return sim_.pinAttempts == 0 ? pw::kResultPukRequired : pw::kResultBadPin;
  }

  // Handles entering, changing and switching the PIN, and unblocking with the PUK. It alters sim_
  // and verified_ only; the ready state and the registration follow when Submit calls
  // RecomputeLocked.
  DWORD SetPinLocked(const Bytes &input, bool *changed) {
    pw::WWAN_SET_PIN p;
    std::memcpy(&p, input.data(), sizeof p);
    std::string code = CodeOf(p.Pin);
    std::string next = CodeOf(p.NewPin);
    const DWORD type = p.PinType;
    const DWORD operation = p.PinOperation;
    std::fill(reinterpret_cast<BYTE *>(&p), reinterpret_cast<BYTE *>(&p) + sizeof p, BYTE{0});
    // Clears both codes on whichever return is taken, so a new return path needs no cleanup of its
    // own.
    struct Wiper {
      std::string &a, &b;
      ~Wiper() {
        Wipe(a);
        Wipe(b);
      }
    } wiper{code, next};
    if (!sim_.present) return pw::kResultSimNotInserted;
    // Once the PUK attempts are used up no code helps any more. This test also keeps the decrement
    // further down from wrapping below 0.
    if (sim_.pukAttempts == 0) return pw::kResultFailure;
    if (sim_.pinAttempts == 0) {
      // Blocked: only the PUK with a new PIN opens it.
      if (type != pw::kPinTypePuk1) return pw::kResultPukRequired;
      // Checked before the PUK is compared, so a malformed new PIN does not cost a PUK attempt.
      if (!wwan::ValidCode(next, 4, 8)) return pw::kResultInvalidParameters;
      *changed = true;
      if (code != sim_.puk) {
        --sim_.pukAttempts;
        return pw::kResultBadPin;
      }
      sim_.pukAttempts = wwan::kPukAttempts;
      sim_.pinAttempts = wwan::kPinAttempts;
      sim_.pin = next;
      // Unblocking leaves the PIN switched on, even if it was off before, and counts as having
      // entered it.
      sim_.pinEnabled = true;
      verified_ = true;
      return pw::kResultSuccess;
    }
    switch (operation) {
      case pw::kPinOpEnter:
        // With nothing to unlock the code is not looked at, so a wrong one costs no attempt.
        if (!sim_.pinEnabled || verified_) return pw::kResultPinUnlocked;
        if (const DWORD r = CheckPinLocked(code, changed); r != pw::kResultSuccess) return r;
        verified_ = true;
        return pw::kResultSuccess;
      case pw::kPinOpEnable:
      case pw::kPinOpDisable: {
        // Switching the PIN on or off needs the present PIN, and a wrong one counts against the
        // same attempts as entering it.
        if (const DWORD r = CheckPinLocked(code, changed); r != pw::kResultSuccess) return r;
        sim_.pinEnabled = operation == pw::kPinOpEnable;
        verified_ = true;
        return pw::kResultSuccess;
      }
      case pw::kPinOpChange:
        // As with the PUK, a bad new PIN is refused before the old one is checked and costs no
        // attempt.
        if (!wwan::ValidCode(next, 4, 8)) return pw::kResultInvalidParameters;
        if (const DWORD r = CheckPinLocked(code, changed); r != pw::kResultSuccess) return r;
        sim_.pin = next;
        verified_ = true;
        return pw::kResultSuccess;
      default:
        return pw::kResultInvalidParameters;
    }
  }

  DWORD SetRegisterLocked(const Bytes &input) {
    pw::WWAN_REGISTRATION reg;
    std::memcpy(&reg, input.data(), sizeof reg);
    if (!SimReadyLocked()) return sim_.present ? pw::kResultPinRequired : pw::kResultSimNotInserted;
    if (reg.RegisterMode == pw::kRegisterModeAutomatic) {
      // Clearing the choice is enough; RecomputeLocked then picks the home network.
      manual_.clear();
      return pw::kResultSuccess;
    }
    if (reg.RegisterMode != pw::kRegisterModeManual) return pw::kResultInvalidParameters;
    const WwanNetwork *net = NetworkLocked(Take(reg.ProviderId));
    // Forbidden networks must be stopped here, because RecomputeLocked takes a manual choice as it
    // is and does not look at that flag.
    if (net == nullptr || net->forbidden || !networkUp_) return pw::kResultFailure;
    manual_ = net->id;
    return pw::kResultSuccess;
  }

  // Keeps a received or sent message. The pointer it returns leads into messages_ and is good only
  // until the vector changes next.
  WwanSms *StoreLocked(const std::u16string &address, const std::u16string &text, DWORD status) {
    if (messages_.size() >= kMaxSmsMessages) return nullptr;
    // Takes the lowest free index from 1 up: with 1, 2 and 4 in use the new message gets 3.
    // Indexes of deleted messages are therefore used again.
    uint32_t index = 1;
    while (std::any_of(messages_.begin(), messages_.end(), [&](const WwanSms &m) { return m.index == index; })) ++index;
    WwanSms m;
    m.index = index;
    m.status = status;
    m.address = address;
    m.text = text;
    m.timestamp = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
    messages_.push_back(std::move(m));
    return &messages_.back();
  }

  Reply ReadSmsLocked(const Bytes &input, bool *changed) {
    pw::SMS_READ_REQUEST q;
    std::memcpy(&q, input.data(), sizeof q);
    // end() stands for not found in both searches. The first new message is the one stored
    // earliest, which need not have the lowest index.
    auto it = messages_.end();
    if (q.Flag == pw::kSmsReadIndex)
      it = std::find_if(messages_.begin(), messages_.end(), [&](const WwanSms &m) { return m.index == q.Index; });
    else if (q.Flag == pw::kSmsReadFirstNew)
      it = std::find_if(messages_.begin(), messages_.end(), [&](const WwanSms &m) { return m.status == pw::kSmsNew; });
    else
      return {pw::kResultInvalidParameters, {}};
    if (it == messages_.end()) return {pw::kResultInvalidMessageIndex, {}};
    pw::SMS_READ_RESULT h{};
    h.Index = it->index;
    // Copied before the status changes below, so the reader still sees the message as new the
    // first time.
    h.MessageStatus = it->status;
    Put(h.Address, it->address);
    h.Format = 1;
    // The length is in bytes without a terminator: a text of two characters gives 4.
    h.DataSize = static_cast<DWORD>(it->text.size() * sizeof(WCHAR));
    h.DataOffset = pw::kSmsReadResultHeaderBytes;
    h.Timestamp = it->timestamp;
    Bytes b = BytesOf(h);
    const BYTE *text = reinterpret_cast<const BYTE *>(it->text.data());
    b.insert(b.end(), text, text + h.DataSize);
    if (it->status == pw::kSmsNew) {
      // Reading turns a new message old, which is why a mere read may need the state file written.
      it->status = pw::kSmsOld;
      *changed = true;
    }
    return {pw::kResultSuccess, std::move(b)};
  }

  Reply SendSmsLocked(const Bytes &input, bool *changed, DWORD *error) {
    pw::SMS_SEND_REQUEST h;
    if (input.size() < sizeof h) {
      *error = ERROR_INVALID_PARAMETER;
      return {};
    }
    std::memcpy(&h, input.data(), sizeof h);
    // The text must follow the header directly and hold whole characters. Structural errors like
    // these fail the submit itself; the checks further down answer with a result code.
    if (h.DataOffset != sizeof h || h.DataSize > input.size() - sizeof h || h.DataSize % sizeof(WCHAR) != 0) {
      *error = ERROR_INVALID_PARAMETER;
      return {};
    }
    const std::u16string address = Take(h.Address);
    if (address.empty() || address.size() > pw::kMaxSmsAddressChars) return {pw::kResultAddressTooLong, {}};
    std::u16string text(h.DataSize / sizeof(WCHAR), u'\0');
    std::memcpy(text.data(), input.data() + sizeof h, h.DataSize);
    if (text.size() > kMaxSmsChars) return {pw::kResultMessageTooLong, {}};
    if (registration_.RegisterState != pw::kRegisterHome && registration_.RegisterState != pw::kRegisterRoaming)
      return {pw::kResultMustBeRegistered, {}};
    // A sent message takes a place in the same store as received ones, so a full store refuses
    // sending too.
    if (StoreLocked(address, text, pw::kSmsSent) == nullptr) return {0x104, {}};
    *changed = true;
    return {};
  }

  DWORD SetContextsLocked(const Bytes &input, DWORD *error) {
    pw::WWAN_CONTEXT_LIST h;
    if (input.size() < sizeof h) {
      *error = ERROR_INVALID_PARAMETER;
      return 0;
    }
    std::memcpy(&h, input.data(), sizeof h);
    // The count is bounded first, so the multiplication that follows works on a small number.
    if (h.Count > pw::kMaxContexts || h.DataOffset != sizeof h || h.DataSize != h.Count * pw::kContextBytes ||
        input.size() != sizeof h + h.DataSize) {
      *error = ERROR_INVALID_PARAMETER;
      return 0;
    }
    contexts_ = h.Count;  // what they hold (a password among it) is not kept
    return pw::kResultSuccess;
  }

  // --- phonebooks ---------------------------------------------------------------------

  static Bytes EntryBytes(const WwanPhonebookEntry &e) {
    pw::WWAN_PHONEBOOK_ENTRY r{};
    r.Phonebook = static_cast<int16_t>(e.phonebook);
    r.Entry = static_cast<int16_t>(e.index);
    r.EntryWord = e.word;
    Put(r.Number, e.number);
    Put(r.Name, e.name);
    return BytesOf(r);
  }

  // The phonebook and entry a location names, or the result code that refuses it.
  DWORD LocateLocked(int16_t book, int16_t index) const {
    // The range test on the book also protects sizes_, which has two elements. Negative values are
    // caught before the cast to unsigned, which would turn them into large numbers.
    if (book < 0 || book > 1) return pw::kResultInvalidPhonebook;
    if (index < 0 || static_cast<uint32_t>(index) >= sizes_[book]) return pw::kResultNoEntry;
    return pw::kResultSuccess;
  }

  // Gives end() for an empty place. The iterator must be used before entries_ changes.
  std::vector<WwanPhonebookEntry>::iterator FindEntryLocked(int16_t book, int16_t index) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const WwanPhonebookEntry &e) {
      return e.phonebook == static_cast<uint32_t>(book) && e.index == static_cast<uint32_t>(index);
    });
  }

  Reply PhonebookLocked(DWORD oid, const Bytes &input, bool *changed) {
    if (!SimReadyLocked()) return {pw::kResultNotReady, {}};
    switch (oid) {
      case pw::OID_WWAN_PHONEBOOK_CAPS: {
        Bytes b = BytesOf(pw::WWAN_PHONEBOOK_LIST{0, 2, 0, sizeof(pw::WWAN_PHONEBOOK_LIST)});
        for (int16_t i = 0; i < 2; ++i) {
          const int16_t n = static_cast<int16_t>(sizes_[i]);
          // Entries count from 0, so the last one is n - 1: a phonebook of 100 has places 0 to 99.
          const Bytes item = BytesOf(pw::WWAN_PHONEBOOK_CAPS_ITEM{0xF, static_cast<DWORD>(i), 0, n, 0,
                                                                   static_cast<int16_t>(n - 1)});
          b.insert(b.end(), item.begin(), item.end());
        }
        return {pw::kResultSuccess, std::move(b)};
      }
      case pw::OID_WWAN_PHONEBOOK_READ:
      case pw::OID_WWAN_PHONEBOOK_DELETE: {
        pw::WWAN_PHONEBOOK_LOCATION l;
        std::memcpy(&l, input.data(), sizeof l);
        if (const DWORD r = LocateLocked(l.Phonebook, l.Entry); r != pw::kResultSuccess) return {r, {}};
        auto it = FindEntryLocked(l.Phonebook, l.Entry);
        // An empty place inside the phonebook gets the same code as a place past its end.
        if (it == entries_.end()) return {pw::kResultNoEntry, {}};
        if (oid == pw::OID_WWAN_PHONEBOOK_READ) return {pw::kResultSuccess, EntryBytes(*it)};
        entries_.erase(it);
        *changed = true;
        return {};
      }
      case pw::OID_WWAN_PHONEBOOK_WRITE: {
        pw::WWAN_PHONEBOOK_ENTRY r;
        std::memcpy(&r, input.data(), sizeof r);
        // For a write, a place past the end is answered as an invalid phonebook, unlike for a read
        // or delete.
        if (const DWORD res = LocateLocked(r.Phonebook, r.Entry); res != pw::kResultSuccess)
          return {res == pw::kResultNoEntry ? pw::kResultInvalidPhonebook : res, {}};
        WwanPhonebookEntry e;
        e.phonebook = static_cast<uint32_t>(r.Phonebook);
        e.index = static_cast<uint32_t>(r.Entry);
        e.word = r.EntryWord;
        // Cut to the lengths ParseState accepts; a longer entry would be saved now and dropped at
        // the next start.
        e.number = Take(r.Number).substr(0, 63);
        e.name = Take(r.Name).substr(0, 127);
        auto it = FindEntryLocked(r.Phonebook, r.Entry);
        // Replaces an entry already at this place, which keeps phonebook and index unique, as the
        // search by them needs.
        if (it != entries_.end())
          *it = std::move(e);
        else
          entries_.push_back(std::move(e));
        *changed = true;
        return {};
      }
      case pw::OID_WWAN_PHONEBOOK_LIST: {
        // Read as unsigned, so a negative number becomes a large one and fails the test below.
        uint16_t book = 0;
        std::memcpy(&book, input.data(), sizeof book);
        if (book > 1) return {pw::kResultInvalidPhonebook, {}};
        Reply reply;
        reply.list = true;
        std::vector<const WwanPhonebookEntry *> in;
        for (const WwanPhonebookEntry &e : entries_)
          if (e.phonebook == book) in.push_back(&e);
        // entries_ is in the order of writing, while the list goes out by index: entries written
        // as 5, then 2 are sent as 2, then 5. An empty phonebook still yields a start and an end.
        std::sort(in.begin(), in.end(), [](auto *a, auto *b) { return a->index < b->index; });
        for (const WwanPhonebookEntry *e : in) reply.items.push_back(EntryBytes(*e));
        return reply;
      }
      default:
        return {pw::kResultNotSupported, {}};
    }
  }

  // Carries out one submitted request. Handlers put a refusal into the reply's result, set
  // *changed when the state file must be written, and add to `out` the indications that
  // RecomputeLocked would not find by itself.
  Reply AnswerLocked(DWORD oid, const Bytes &input, std::vector<Ind> &out, bool *changed, DWORD *error) {
    switch (oid) {
      case pw::OID_WWAN_READY_STATE:
        return {pw::kResultSuccess, ReadyStateLocked()};
      case pw::OID_WWAN_PIN_STATE:
        // The PIN record goes along with the refusal, since CompleteLocked sends an answer
        // whatever the result is.
        if (!sim_.present) return {pw::kResultSimNotInserted, BytesOf(PinStateLocked())};
        return {pw::kResultSuccess, BytesOf(PinStateLocked())};
      case pw::OID_WWAN_SET_PIN:
        return {SetPinLocked(input, changed), {}};
      case pw::OID_WWAN_PROVIDERS: {
        if (!sim_.present) return {pw::kResultSimNotInserted, {}};
        std::vector<pw::WWAN_PROVIDER> list;
        // With the network down the list is empty but the request succeeds.
        if (networkUp_) {
          for (const WwanNetwork &n : c_.networks) {
            pw::WWAN_PROVIDER p{};
            Put(p.ProviderId, n.id);
            Put(p.ProviderName, n.name);
            // Forbidden networks are listed as well, with their flag; choosing one is what
            // SetRegisterLocked refuses.
            p.State = pw::kProviderVisible | (n.home ? pw::kProviderHome : 0) | (n.forbidden ? pw::kProviderForbidden : 0);
            p.DataClass = pw::kDataClassHsdpa;
            list.push_back(p);
          }
        }
        const DWORD size = static_cast<DWORD>(list.size() * sizeof(pw::WWAN_PROVIDER));
        Bytes b = BytesOf(pw::WWAN_PROVIDER_LIST{static_cast<DWORD>(list.size()), size, pw::kProviderListHeaderBytes});
        const BYTE *items = reinterpret_cast<const BYTE *>(list.data());
        b.insert(b.end(), items, items + size);
        return {pw::kResultSuccess, std::move(b)};
      }
      case pw::OID_WWAN_REGISTER_STATE:
        return {pw::kResultSuccess, BytesOf(registration_)};
      case pw::OID_WWAN_SET_REGISTER_STATE:
        return {SetRegisterLocked(input), {}};
      case pw::OID_WWAN_PACKET_SERVICE:
        return {pw::kResultSuccess, BytesOf(packet_)};
      case pw::OID_WWAN_SIGNAL_SUGGESTION: {
        pw::WWAN_SIGNAL_STATE s;
        std::memcpy(&s, input.data(), sizeof s);
        // Of the suggestion the interval alone is kept; the indication repeats the present
        // strength with it.
        signalInterval_ = s.RssiInterval;
        out.push_back({pw::kIndicationSignalState, BytesOf(SignalLocked())});
        return {};
      }
      case pw::OID_WWAN_PROVISIONED_CONTEXTS:
        return {SetContextsLocked(input, error), {}};
      case pw::OID_WWAN_SIM_ID: {
        if (!sim_.present) return {pw::kResultSimNotInserted, {}};
        std::u16string id = sim_.iccid;
        id.push_back(u'\0');
        const BYTE *b = reinterpret_cast<const BYTE *>(id.data());
        return {pw::kResultSuccess, Bytes(b, b + id.size() * sizeof(WCHAR))};
      }
      case pw::OID_WWAN_SMS_READ:
        if (!SimReadyLocked()) return {pw::kResultNotReady, {}};
        return ReadSmsLocked(input, changed);
      case pw::OID_WWAN_SMS_DELETE: {
        if (!SimReadyLocked()) return {pw::kResultNotReady, {}};
        pw::SMS_LOCATION l;
        std::memcpy(&l, input.data(), sizeof l);
        if (std::erase_if(messages_, [&](const WwanSms &m) { return m.index == l.Index; }) == 0)
          return {pw::kResultInvalidMessageIndex, {}};
        *changed = true;
        return {};
      }
      case pw::OID_WWAN_SMS_SEND:
        return SendSmsLocked(input, changed, error);
      case pw::OID_WWAN_SMS_CONFIGURATION:
        return {pw::kResultSuccess, BytesOf(smsConfig_)};
      case pw::OID_WWAN_PHONEBOOK_CAPS:
      case pw::OID_WWAN_PHONEBOOK_READ:
      case pw::OID_WWAN_PHONEBOOK_DELETE:
      case pw::OID_WWAN_PHONEBOOK_WRITE:
      case pw::OID_WWAN_PHONEBOOK_LIST:
        return PhonebookLocked(oid, input, changed);
      case pw::OID_WWAN_SET_SMS_CONFIGURATION:
        std::memcpy(&smsConfig_, input.data(), sizeof smsConfig_);
        // Ends the text at its last place, so later readers find a terminator even if the caller
        // sent none. These settings are not in the state file and start afresh with the driver.
        smsConfig_.ServiceCenter[31] = u'\0';
        return {};
      case pw::OID_WWAN_VOICE_DIAL:
      case pw::OID_WWAN_VOICE_CALL_CMD:
      case pw::OID_WWAN_VOICE_SEND_DTMF:
      case pw::OID_WWAN_VOICE_CALL_LIST:
      case pw::OID_WWAN_VOICE_SET_VOLUME:
      case pw::OID_WWAN_VOICE_SET_MUTE:
      case pw::OID_WWAN_VOICE_GET_FORWARDING:
      case pw::OID_WWAN_VOICE_SET_FORWARDING:
      case pw::OID_WWAN_VOICE_GET_WAITING:
      case pw::OID_WWAN_VOICE_SET_WAITING:
      case pw::OID_WWAN_VOICE_GET_CALLER_ID:
      case pw::OID_WWAN_VOICE_SET_CALLER_ID: {
        // The call logic knows nothing of SIM or network, so what it may do right now is handed to
        // it with each request.
        const wwan::VoiceCalls::Situation situation{sim_.present, SimReadyLocked(), RegisteredLocked()};
        wwan::VoiceCalls::Records records;
        Reply reply;
        reply.result = voice_.Request(oid, input, situation, &reply.answer, &records, changed);
        // A failed voice request carries no answer, even if part of one was already built.
        if (reply.result != pw::kResultSuccess) reply.answer.clear();
        AddVoiceIndications(records, out);
        return reply;
      }
      default:
        return {pw::kResultNotSupported, {}};
    }
  }

  // --- posting -----------------------------------------------------------------------

  bool FaultDueLocked(DWORD oid) {
    if (fault_ == WwanFault::None || (faultOid_ && *faultOid_ != oid)) return false;
    if (faultTimes_ != 0 && --faultTimes_ == 0) {
      pendingFault_ = fault_;
      fault_ = WwanFault::None;
      return true;
    }
    pendingFault_ = fault_;
    return true;
  }

  void CompleteLocked(const std::shared_ptr<QueueEnd> &queue, DWORD oid, DWORD id, const Reply &reply) {
    // Each part passes through here as a completion of its own, so a fault may hit a single item
    // and uses up one time per part.
    if (reply.list) {
      // The list's start, one completion per item, then its end.
      CompleteLocked(queue, oid, id, Reply{pw::kResultListStart, {}});
      for (const Bytes &item : reply.items) CompleteLocked(queue, oid, id, Reply{pw::kResultListEntry, item});
      CompleteLocked(queue, oid, id, Reply{reply.result, {}});
      return;
    }
    pw::WWAN_COMPLETION c{0, pw::kStatusCompleted, id, reply.result, static_cast<DWORD>(reply.answer.size()),
                          sizeof(pw::WWAN_COMPLETION) - pw::kMessageOffsetBase};
    // An answer too big for one message becomes a failure without data, so the request is still
    // completed.
    if (sizeof c + reply.answer.size() > pw::kMaxMessageBytes) {
      c.Result = pw::kResultFailure;
      c.AnswerSize = 0;
    }
    WwanFault fault = WwanFault::None;
    if (FaultDueLocked(oid)) fault = pendingFault_;
    // The request itself has taken effect; just its completion is missing. An answer held back
    // earlier is not released either.
    if (fault == WwanFault::Silent) return;
    // Flipping one bit makes the id differ from the real one whatever that is.
    if (fault == WwanFault::UnknownId) c.RequestId = id ^ 0x80000000u;
    // Points the answer beyond the longest message, so a reader that does not check offsets goes
    // wrong.
    if (fault == WwanFault::Garbage) c.AnswerOffset = pw::kMaxMessageBytes;
    Bytes m = BytesOf(c);
    if (c.AnswerSize != 0) m.insert(m.end(), reply.answer.begin(), reply.answer.end());
    // Keeps this answer back until a later completion has been queued, which swaps the two. There
    // is room for one: a second out-of-order hit goes out normally and leaves the first waiting.
    if (fault == WwanFault::OutOfOrder && !held_) {
      held_ = Outgoing{queue, std::move(m)};
      return;
    }
    // Copied and not moved, since the fault on the next line may send the same message again.
    outbox_.push_back(Outgoing{queue, m});
    if (fault == WwanFault::Twice) outbox_.push_back(Outgoing{queue, m});
    if (held_ && fault != WwanFault::OutOfOrder) {
      outbox_.push_back(std::move(*held_));
      held_.reset();
    }
    wake_.notify_all();
  }

  void BroadcastLocked(const Bytes &message) {
    // Each registration gets its own copy, so a handle that registered twice receives the message
    // twice.
    for (const Registration &g : registrations_) outbox_.push_back(Outgoing{g.queue, message});
    wake_.notify_all();
  }

  void IndicateLocked(const Ind &i) {
    // The data follows the header directly; its offset is counted from kMessageOffsetBase and not
    // from the start of the message.
    pw::WWAN_INDICATION h{0, pw::kStatusIndication, i.type, static_cast<DWORD>(i.data.size()),
                          sizeof(pw::WWAN_INDICATION) - pw::kMessageOffsetBase};
    Bytes m = BytesOf(h);
    m.insert(m.end(), i.data.begin(), i.data.end());
    BroadcastLocked(m);
  }

  // Runs a control change under the lock, recomputes what follows, posts the
  // indications and keeps the state when `change` says it changed.
  template <class F>
  void Change(F &&change) {
    std::string save;
    {
      std::lock_guard<std::mutex> lk(mu_);
      std::vector<Ind> out;
      const bool keep = change(out);
      RecomputeLocked(out);
      for (Ind &i : out) IndicateLocked(i);
      if (keep) save = StateTextLocked();
    }
    // An empty text means nothing to keep, and Save then does nothing. The lock is already
    // released here.
    Save(save);
  }

  // The modem's thread: sleeps until a message waits, a call is due or the driver stops, then
  // posts one message per round. The due time is worked out anew each round; dialling queues a
  // completion, which wakes the thread and so lets it see a new due time.
  void Run() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      const auto ready = [&] { return stopping_ || !outbox_.empty(); };
      // A dialled call starts alerting on the modem's own time.
      if (const auto due = voice_.NextDue())
        wake_.wait_until(lk, *due, ready);
      else
        wake_.wait(lk, ready);
      if (stopping_) break;
      {
        wwan::VoiceCalls::Records records;
        // Runs every round and not only when a call is due. What it yields goes behind the
        // messages already waiting.
        voice_.Tick(wwan::VoiceCalls::Clock::now(), &records);
        std::vector<Ind> out;
        AddVoiceIndications(records, out);
        for (Ind &i : out) IndicateLocked(i);
      }
      // A wake-up for a due call can leave nothing to post.
      if (outbox_.empty()) continue;
      Outgoing o = std::move(outbox_.front());
      outbox_.pop_front();
      // Marks the message as under way for Flush, because it is no longer in the outbox.
      posting_ = true;
      // The write never waits (time-out 0): a queue that is full loses it.
      const bool written = WriteMsgQueue(o.queue->handle, o.message.data(), static_cast<DWORD>(o.message.size()), 0, 0);
      if (written) {
        ++posted_;
      } else {
        ++dropped_;
        // Fetched at once, before another call can overwrite it.
        const DWORD error = GetLastError();
        // Logging happens without the lock, so callers are not held up by it. Emptying `o` here
        // also lets go of the queue end outside the lock, which may close it.
        lk.unlock();
        DebugLine("UIO2: a queue did not take a message (error " + std::to_string(error) + "); it is lost");
        o = Outgoing{};
        lk.lock();
      }
      posting_ = false;
      if (outbox_.empty()) idle_.notify_all();
    }
    // Releases anyone in Flush when the loop ends with messages left over.
    idle_.notify_all();
  }

  // --- the state file ------------------------------------------------------------------

  void LoadState() {
    if (stateFile_.empty()) return;
    std::string text;
    vslhost::folder::Error err;
    const auto read =
        vslhost::folder::ReadPath(stateFile_, vslhost::folder::MaxBytes(vslhost::folder::Kind::Settings), &text, &err);
    // No file is the normal case at the first start and is not worth a message.
    if (read == vslhost::folder::ReadResult::Missing) return;
    if (read != vslhost::folder::ReadResult::Ok) {
      Debug(err.text + "; the modem starts from the profile");
      return;
    }
    wwan::KeptState kept;
    // Starts from the profile's SIM, so keys absent from the file keep the profile's values.
    kept.sim = sim_;
    std::vector<std::string> problems;
    wwan::ParseState(text, &kept, &problems);
    // The text holds the PIN and PUK, so it is overwritten once parsed.
    std::fill(text.begin(), text.end(), '\0');
    for (const auto &p : problems) Debug(stateFile_ + ": " + p);
    if (kept.hasSim) sim_ = kept.sim;
    if (kept.hasVoice) voice_.Restore(kept.voice);
    messages_ = std::move(kept.messages);
    for (WwanPhonebookEntry &e : kept.entries) {
      // The profile may have been given smaller phonebooks since the file was written: with 100
      // places, an entry at 150 is dropped. ParseState lets only phonebooks 0 and 1 through, so
      // the lookup stays inside sizes_.
      if (e.index < sizes_[e.phonebook])
        entries_.push_back(std::move(e));
      else
        Debug(stateFile_ + ": a phonebook entry past its phonebook's end (dropped)");
    }
  }

  std::string StateTextLocked() const {
    wwan::KeptState kept;
    kept.hasSim = true;
    kept.sim = sim_;
    kept.messages = messages_;
    kept.entries = entries_;
    // Without this flag FormatState would leave out the voice settings and forwardings.
    kept.hasVoice = true;
    kept.voice = voice_.Settings();
    std::string text = wwan::FormatState(kept);
    // Clears the two codes in the temporary copy. The returned text contains them too and is
    // cleared by Save after writing.
    Wipe(kept.sim.pin);
    Wipe(kept.sim.puk);
    return text;
  }

  // Takes the text by reference so that it can overwrite the caller's own string after writing.
  // Call it without mu_, as it does file work.
  void Save(std::string &text) {
    if (text.empty() || stateFile_.empty()) return;
    std::lock_guard<std::mutex> lk(saveMu_);
    vslhost::folder::Error err;
    // Mode 0600 leaves the file to its owner, since it holds the codes in the clear. A failed
    // write is logged and the modem goes on with what it has in memory.
    if (!vslhost::folder::WritePath(stateFile_, text, 0600, &err)) Debug("modem state not kept: " + err.text);
    std::fill(text.begin(), text.end(), '\0');
  }

  // Const after construction, so it can be read without the lock. It must stay declared before
  // voice_, whose initializer reads it.
  const WwanConfig c_;
  const std::string stateFile_;
  wwan::VoiceCalls voice_;
  mutable std::mutex mu_;
  std::mutex saveMu_;  // keeps two saves from passing each other
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::u16string adapter_;
  SimCard sim_;
  // Whether the PIN was given since the SIM went in. It is not saved, so a locked SIM asks again
  // after each start.
  bool verified_ = false;
  DWORD ready_ = 0xFFFFFFFFu;  // none yet: the first computation is a change
  pw::WWAN_PIN_STATE pinState_{};
  pw::WWAN_REGISTRATION registration_{};
  pw::WWAN_PACKET_SERVICE packet_{};
  // Holds the id alone; RecomputeLocked looks the network up each time.
  std::u16string manual_;  // the network chosen by hand, or none
  bool networkUp_ = true;
  bool lineUp_ = false;
  DWORD rssi_ = 0;
  DWORD signalInterval_ = 0;
  std::size_t contexts_ = 0;
  pw::SMS_CONFIG smsConfig_{};
  std::vector<WwanSms> messages_;
  uint32_t sizes_[2] = {};
  std::vector<WwanPhonebookEntry> entries_;
  std::vector<Registration> registrations_;
  DWORD nextRegistration_ = 0;
  std::deque<Outgoing> outbox_;
  // The one answer kept back by the out-of-order fault, released by a later completion.
  std::optional<Outgoing> held_;
  bool posting_ = false;
  bool stopping_ = false;
  uint64_t posted_ = 0;
  uint64_t dropped_ = 0;
  WwanFault fault_ = WwanFault::None;
  // Hands the fault from FaultDueLocked to CompleteLocked, because fault_ may already be cleared
  // by its last use.
  WwanFault pendingFault_ = WwanFault::None;
  std::optional<uint32_t> faultOid_;
  uint32_t faultTimes_ = 0;
  std::thread thread_;
};

// "MiniportName" and "GlobalFlags" as the terminal's image sets them: from
// the profile, only where nothing is set yet.
void WriteRegistryDefaults(const WwanConfig &c) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, pw::kRegistryKey, 0, nullptr, 0, 0, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  // Asks with no buffers, which tells whether the value exists without reading it. A value already
  // there, whoever set it, is left alone.
  if (RegQueryValueExW(key, pw::kMiniportNameValue, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    const std::u16string name = c.miniport;
    // The size is in bytes and includes the terminating NUL: "WWAN" takes (4 + 1) * 2 = 10.
    RegSetValueExW(key, pw::kMiniportNameValue, 0, REG_SZ, reinterpret_cast<const BYTE *>(name.c_str()),
                   static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR)));
  }
  if (RegQueryValueExW(key, pw::kGlobalFlagsValue, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    const DWORD flags = c.globalFlags;
    RegSetValueExW(key, pw::kGlobalFlagsValue, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&flags), sizeof flags);
  }
  RegCloseKey(key);
}

}  // namespace

bool MakeWwanDriver(Terminal &terminal, std::string *error) {
  // A profile without the section has no modem, and that is success: the terminal simply gets no
  // driver.
  if (!terminal.profile().HasSection("wwan")) return true;
  const toml::table *section = ProfileDocument(terminal.profile()).get_as<toml::table>("wwan");
  // Holds the defaults, which stay in force when the section cannot be had as a table.
  WwanConfig config;
  if (section != nullptr) {
    ProfileDiagnostics diag;
    diag.file = terminal.profile().source();
    if (!wwan::ParseWwan(*section, diag, &config)) {
      // A false result means ParseWwan added at least one error, so front() has something to
      // return. Only the first is passed on.
      if (error != nullptr) *error = diag.errors.front();
      return false;
    }
  }
  // Must run before config is moved into the driver below.
  WriteRegistryDefaults(config);
  // A terminal without a folder gets an empty path, which turns off both loading and saving.
  const std::string file = terminal.folder().empty() ? std::string() : terminal.folder() + "/wwan-state.txt";
  return terminal.AddDriver(std::make_unique<WwanDriver>(std::move(config), file), error);
}

}  // namespace vslemu
