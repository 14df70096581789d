// The WWAN request layer's interface: WirelessWANImpl, the listener and its
// delivery, the .NET binding's flat functions and the result-code texts.
#include "VslSdkCommon/wwan.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <cstring>

#include "common/critical_section.h"
#include "common/guard.h"
#include "common/reg_key.h"
#include "common/secret.h"
#include "vslproto/wwan.h"
#include "wwan/channel.h"
#include "wwan/listener_dispatch.h"
#include "wwan/request_status.h"

namespace pw = vsl::proto::wwan;
using VantorSolvane::WWANImpl::IndicationsListener;
using VantorSolvane::WWANImpl::WirelessWANImpl;

namespace vsl::wwan {
namespace {

using common::ScopedLock;

// The listener slot shared by the reader, which delivers indications, and the API calls that
// change it. Both fields are read and written under the lock. Because the lock is held through a
// callback, a listener that blocks also holds up SetIndicationsListener and SetIndicationsState.
struct ListenerState {
  common::CriticalSection lock;  // the reader holds it while a listener runs
  IndicationsListener *listener = nullptr;
  // Starts false, so setting a listener delivers nothing until SetIndicationsState(true) is called
  // as well.
  bool enabled = false;
};

// The state is allocated on first use and not freed, so no destructor runs at process exit and a
// delivery still under way then finds a live lock.
ListenerState &Listeners() {
  static ListenerState *const state = new ListenerState();
  return *state;
}

// The record an operation takes, from data of at least its size, aligned.
template <class Record>
bool Take(const BYTE *data, DWORD size, Record *record) {
  // A longer record passes and its tail is ignored. A short one leaves *record unset, so the
  // caller must test the result before using it.
  if (size < sizeof(Record)) return false;
  std::memcpy(record, data, sizeof(Record));
  return true;
}

template <class T>
void Clear(T &record) {
  common::ClearSecret(&record, sizeof record);
}

// Every call lets no C++ exception out; a lack of memory is status 6.
template <class Body>
DWORD Guard(Body &&body) noexcept {
  return common::Guarded<DWORD>(kNoMemory, kNotIssued, body);
}

}  // namespace

// Turns one raw indication into one typed callback. Indications are dropped, not queued, when
// delivery is off, no listener is set, the type is unknown or the data is too short. The pointer a
// callback gets is to a local or temporary copy, so a listener must copy what it wants to keep
// after it returns.
void DeliverIndication(DWORD type, const BYTE *data, DWORD size) {
  ListenerState &s = Listeners();
  // Held until the callback returns. Releasing it earlier would let another thread replace the
  // listener, and perhaps destroy it, while it is still being called.
  ScopedLock lock(s.lock);
  if (!s.enabled || s.listener == nullptr) return;
  IndicationsListener *l = s.listener;
  switch (type) {
    case pw::kIndicationReadyState: {
      // The data as an answer has it: the header, then its data.
      void *block = CopyVariable(data, size, pw::kReadyStateHeaderBytes, offsetof(pw::WWAN_READY_STATE, DataSize),
                                 offsetof(pw::WWAN_READY_STATE, DataOffset));
      // No block means there is nothing well formed to show, so the listener is not called at all.
      if (block == nullptr) return;
      l->OnReadyState(static_cast<const _WWAN_READY_STATE *>(block));
      std::free(block);
      return;
    }
    case pw::kIndicationSignalState: {
      _WWAN_SIGNAL_STATE r;
      if (Take(data, size, &r)) l->OnSignalState(&r);
      return;
    }
    case pw::kIndicationPinState: {
      _WWAN_PIN_STATE r;
      if (Take(data, size, &r)) l->OnPinState(&r);
      return;
    }
    case pw::kIndicationRegisterState: {
      _WWAN_REGISTRATION r;
      if (Take(data, size, &r)) l->OnRegisterState(&r);
      return;
    }
    case pw::kIndicationPacketService: {
      _WWAN_PACKET_SERVICE r;
      if (Take(data, size, &r)) l->OnPacketService(&r);
      return;
    }
    case pw::kIndicationNewSms: {
      SMS_LOCATION r;
      if (Take(data, size, &r)) l->OnNewSmsMessage(&r);
      return;
    }
    default:
      return;
  }
}

// Shares the lock and the two conditions of DeliverIndication, so a listener gets status callbacks
// under the same rules as indications. A status other than the three tested here makes no
// callback.
void DeliverStatus(DWORD status) {
  ListenerState &s = Listeners();
  ScopedLock lock(s.lock);
  if (!s.enabled || s.listener == nullptr) return;
  if (status == pw::kStatusLineUp) s.listener->OnStatusWanLineUp();
  if (status == pw::kStatusLineDown) s.listener->OnStatusWanLineDown();
  if (status == pw::kStatusClosing) s.listener->OnStatusClosingIndicated();
}

// The listener the .NET adapter functions replace.
void ReplaceListener(IndicationsListener *listener) {
  // Done before the lock is taken, so the listener lock is not held during this call.
  ReleaseAdapterHold();
  ListenerState &s = Listeners();
  ScopedLock lock(s.lock);  // once we have it, the reader is out of the old one
  // Null is allowed and stops delivery, since both delivery functions test for it. The enabled
  // flag is left as it was, so a later listener starts receiving at once if delivery was on.
  s.listener = listener;
}

}  // namespace vsl::wwan

namespace {

using namespace vsl::wwan;

// Describes an answer that is returned as a block through the caller's pointer. The pointer is not
// checked here; the methods using this test it for null first. It must stay valid until the
// request is over.
template <class Record>
AnswerTarget Block(Record **block) {
  AnswerTarget t;
  t.kind = AnswerTarget::Kind::Block;
  t.block = reinterpret_cast<void **>(block);
  return t;
}

// The caller's header and data buffer; the header's size field gives the
// data buffer's room.
template <class Header>
AnswerTarget Split(Header *header, BYTE *data, DWORD sizeField) {
  AnswerTarget t;
  t.kind = AnswerTarget::Kind::Split;
  t.out = header;
  t.outSize = sizeof *header;
  // sizeField is the byte offset of the size field within the header, not a size. The field is
  // read now, before any answer can overwrite it, so the caller must set it before the call: 64
  // there with a buffer gives a room of 64.
  std::memcpy(&t.dataRoom, reinterpret_cast<const BYTE *>(header) + sizeField, 4);
  t.data = data;
  // Without a buffer the room is 0 whatever the header says, so a stale size cannot lead to a
  // write through null.
  if (data == nullptr) t.dataRoom = 0;
  return t;
}

// A synchronous variable answer into one block.
DWORD QueryBlock(DWORD oid, DWORD room, void **out) {
  // Runs the query into a scratch buffer of room bytes, then gives the caller a block of its own,
  // to be released with std::free. The shape is used without a test, so oid must be one that
  // ShapeOf knows. The caller may use *out only when the status is kMade.
  const pw::RequestShape *shape = pw::ShapeOf(oid);
  BYTE *answer = static_cast<BYTE *>(std::malloc(room));
  if (answer == nullptr) return kNoMemory;
  DWORD size = 0;
  DWORD status = Query(oid, answer, room, &size);
  if (status == kMade) {
    // A variable answer goes through CopyVariable with the offsets from its shape, because its
    // header says where the data lies. Other answers are copied byte for byte.
    if (shape->answer == pw::Answer::Variable) {
      *out = CopyVariable(answer, size, shape->answerBytes, shape->sizeField, shape->offsetField);
      // An answer that yields no block is reported as kNotIssued, although the query itself
      // succeeded.
      if (*out == nullptr) status = kNotIssued;
    } else {
      *out = std::malloc(std::max<DWORD>(size, 1));
      // At least one byte is asked for above because malloc(0) may return null, which would make
      // an empty answer look like a lack of memory here.
      if (*out == nullptr) status = kNoMemory;
      else std::memcpy(*out, answer, size);
    }
  }
  std::free(answer);
  return status;
}

// Copies a variable block into the caller's header and data buffer, as the
// asynchronous split answers do.
void SplitCopy(const BYTE *block, DWORD headerBytes, DWORD sizeField, DWORD offsetField, BYTE *header, BYTE *data) {
  // The header's size field is the caller's room on entry and the number of bytes delivered on
  // return. It must therefore be read before the block's header is copied over it.
  DWORD room = 0, dataSize = 0;
  std::memcpy(&room, header + sizeField, 4);
  if (data == nullptr) room = 0;
  std::memcpy(&dataSize, block + sizeField, 4);
  // With room for 100 bytes and 250 in the block, 100 are copied and the size field is set to 100;
  // with room for 300, all 250 are.
  const DWORD copied = std::min(room, dataSize);
  std::memcpy(header, block, headerBytes);
  // These two writes must follow the header copy, which would otherwise put the block's own values
  // back.
  std::memcpy(header + sizeField, &copied, 4);
  std::memcpy(header + offsetField, &headerBytes, 4);
  // Takes the data to lie directly behind the header in the block. The test also keeps a null data
  // pointer away from memcpy, since its room was set to 0.
  if (copied != 0) std::memcpy(data, block + headerBytes, copied);
}

}  // namespace

namespace VantorSolvane {
namespace WWAN {

// This listener type is distinct from the WWANImpl one below, and the delivery functions above
// work with the WWANImpl type. The two sets of empty bodies must be kept in step by hand.
IndicationsListener::~IndicationsListener() = default;
void IndicationsListener::OnReadyState(const _WWAN_READY_STATE *) {}
void IndicationsListener::OnSignalState(const _WWAN_SIGNAL_STATE *) {}
void IndicationsListener::OnPinState(const _WWAN_PIN_STATE *) {}
void IndicationsListener::OnRegisterState(const _WWAN_REGISTRATION *) {}
void IndicationsListener::OnPacketService(const _WWAN_PACKET_SERVICE *) {}
void IndicationsListener::OnNewSmsMessage(const SMS_LOCATION *) {}
void IndicationsListener::OnStatusWanLineUp() {}
void IndicationsListener::OnStatusWanLineDown() {}
void IndicationsListener::OnStatusClosingIndicated() {}

}  // namespace WWAN

namespace WWANImpl {

// The type that DeliverIndication and DeliverStatus call. The empty bodies let a derived listener
// supply just the callbacks it needs.
IndicationsListener::~IndicationsListener() = default;
void IndicationsListener::OnReadyState(const _WWAN_READY_STATE *) {}
void IndicationsListener::OnSignalState(const _WWAN_SIGNAL_STATE *) {}
void IndicationsListener::OnPinState(const _WWAN_PIN_STATE *) {}
void IndicationsListener::OnRegisterState(const _WWAN_REGISTRATION *) {}
void IndicationsListener::OnPacketService(const _WWAN_PACKET_SERVICE *) {}
void IndicationsListener::OnNewSmsMessage(const SMS_LOCATION *) {}
void IndicationsListener::OnStatusWanLineUp() {}
void IndicationsListener::OnStatusWanLineDown() {}
void IndicationsListener::OnStatusClosingIndicated() {}

// Opens the channel, then settles which request ids to use from the driver's version. A call while
// the channel is already open returns kMade and changes nothing.
DWORD WirelessWANImpl::Initialize() {
  return Guard([] {
    // DWORD{...} gives each return in the lambda the same type, which return type deduction
    // requires.
    if (IsOpen()) return DWORD{kMade};
    const DWORD status = OpenChannel();
    if (status != kMade) return status;
    // Must come after OpenChannel, as the answer comes from a query to the driver. If that query
    // fails the result is false, and Initialize still succeeds.
    SetUniqueIds(WWANDrv_IsUniqueOIDSupported());
    return DWORD{kMade};
  });
}

DWORD WirelessWANImpl::Shutdown() {
  return Guard([] { return CloseChannel(); });
}

DWORD WirelessWANImpl::GetCurrentAccessFlags(DWORD &flags) {
  return Guard([&] { return ReadAccessFlags(&flags) ? DWORD{kMade} : DWORD{kNotIssued}; });
}

// Stores the flags under HKEY_LOCAL_MACHINE, so they outlast the process and the caller normally
// needs administrative rights. kMade means that the key could be opened or created. The channel
// need not be open.
DWORD WirelessWANImpl::SetCurrentAccessFlags(DWORD flags) {
  return Guard([&] {
    vsl::common::RegKey key;
    if (!key.Create(HKEY_LOCAL_MACHINE, pw::kRegistryKey)) return DWORD{kNotIssued};
    key.WriteDword(pw::kAccessFlagsValue, flags);  // a failed write is not reported
    return DWORD{kMade};
  });
}

// When called from another thread, this waits for a running callback to finish. After it returns
// the old listener gets no further calls and may be destroyed.
void WirelessWANImpl::SetIndicationsListener(IndicationsListener *listener) { ReplaceListener(listener); }

// Waits for a running callback like SetIndicationsListener does. Indications that arrive while
// this is off are lost and do not come again when it is turned on.
void WirelessWANImpl::SetIndicationsState(bool enabled) {
  ListenerState &s = Listeners();
  ScopedLock lock(s.lock);
  s.enabled = enabled;
}

// Synchronous: the block is ready on return and belongs to the caller, who releases it with
// std::free. A null pointer gives kBadParameter whether or not the channel is open, unlike in the
// methods that submit requests.
DWORD WirelessWANImpl::GetDeviceCaps(_WWAN_DEVICE_CAPS **caps) {
  if (caps == nullptr) return kBadParameter;
  return Guard([&] { return QueryBlock(pw::OID_WWAN_DEVICE_CAPS, pw::kDeviceCapsRoom, reinterpret_cast<void **>(caps)); });
}

// The driver packs its version into one DWORD, major in the high 16 bits and minor in the low:
// 0x00012713 gives major 1 and minor 10003. On failure, or on an answer shorter than a DWORD,
// neither output is written.
DWORD WirelessWANImpl::GetDriverVersion(int &major, int &minor) {
  return Guard([&] {
    DWORD version = 0, size = 0;
    const DWORD status = Query(pw::OID_WWAN_DRIVER_VERSION, &version, sizeof version, &size);
    if (status != kMade) return status;
    if (size < sizeof version) return DWORD{kNotIssued};
    major = static_cast<int>(version >> 16);
    minor = static_cast<int>(version & 0xFFFF);
    return DWORD{kMade};
  });
}

DWORD WirelessWANImpl::GetSmsCaps(SMS_CAPS **caps) {
  if (caps == nullptr) return kBadParameter;
  return Guard([&] {
    return QueryBlock(pw::OID_WWAN_SMS_CAPS, pw::kSmsCapsQueryBytes - pw::kQueryInputBytes, reinterpret_cast<void **>(caps));
  });
}

// True from version 1.10003 on: 1.10002 is still false, while 2.0 is true whatever its minor
// number. A failed version query counts as an old driver. Each call queries the driver anew.
bool WirelessWANImpl::WWANDrv_IsUniqueOIDSupported() {
  int major = 0, minor = 0;
  if (GetDriverVersion(major, minor) != kMade) return false;
  return major > 1 || (major == 1 && minor > 10002);
}

DWORD WirelessWANImpl::GetReadyState(WWanRequestParameters &params, _WWAN_READY_STATE **state) {
  // A closed channel takes precedence over a bad argument, so a caller who forgot Initialize
  // learns that first. The other request methods with a pointer to check keep the same order.
  if (state == nullptr) return IsOpen() ? DWORD{kBadParameter} : DWORD{kNotInitialized};
  return Guard([&] { return Submit(params, pw::OID_WWAN_READY_STATE, nullptr, 0, Block(state)); });
}

// The answer is a fixed record written into the caller's own object, so state must stay alive
// until the request is over, not just until this returns.
DWORD WirelessWANImpl::GetPinState(WWanRequestParameters &params, _WWAN_PIN_STATE &state) {
  return Guard([&] { return Submit(params, pw::OID_WWAN_PIN_STATE, nullptr, 0, FixedAnswer(state)); });
}

// SetPin, SetRegisterState and SetProvisionedContexts pass an access constant of their own to
// Submit; the other requests leave that argument at its default. The empty braces mean that no
// answer data is wanted.
DWORD WirelessWANImpl::SetPin(WWanRequestParameters &params, const _WWAN_SET_PIN &pin) {
  return Guard([&] { return Submit(params, pw::OID_WWAN_SET_PIN, &pin, sizeof pin, {}, pw::kAccessSetPin); });
}

DWORD WirelessWANImpl::GetAvailableNetworks(WWanRequestParameters &params, _WWAN_PROVIDER_LIST **list) {
  if (list == nullptr) return IsOpen() ? DWORD{kBadParameter} : DWORD{kNotInitialized};
  return Guard([&] { return Submit(params, pw::OID_WWAN_PROVIDERS, nullptr, 0, Block(list)); });
}

DWORD WirelessWANImpl::GetRegisterState(WWanRequestParameters &params, _WWAN_REGISTRATION &state) {
  return Guard([&] { return Submit(params, pw::OID_WWAN_REGISTER_STATE, nullptr, 0, FixedAnswer(state)); });
}

DWORD WirelessWANImpl::SetRegisterState(WWanRequestParameters &params, const _WWAN_REGISTRATION &state) {
  return Guard([&] {
    return Submit(params, pw::OID_WWAN_SET_REGISTER_STATE, &state, sizeof state, {}, pw::kAccessSetRegisterState);
  });
}

DWORD WirelessWANImpl::GetPacketService(WWanRequestParameters &params, _WWAN_PACKET_SERVICE &state) {
  return Guard([&] { return Submit(params, pw::OID_WWAN_PACKET_SERVICE, nullptr, 0, FixedAnswer(state)); });
}

DWORD WirelessWANImpl::SetSignalSuggestion(WWanRequestParameters &params, const _WWAN_SIGNAL_STATE &suggestion) {
  return Guard([&] { return Submit(params, pw::OID_WWAN_SIGNAL_SUGGESTION, &suggestion, sizeof suggestion, {}); });
}

// Expects the contexts directly behind the header in the same memory, because header and data are
// submitted as one run of bytes starting at the list.
DWORD WirelessWANImpl::SetProvisionedContexts(WWanRequestParameters &params, const _WWAN_CONTEXT_LIST &list) {
  return Guard([&] {
    pw::WWAN_CONTEXT_LIST h;
    std::memcpy(&h, &list, sizeof h);
    // Count is tested first, so the product is evaluated just for counts within the limit. For two
    // contexts DataSize must be exactly 2 * kContextBytes. An empty list passes and sends the
    // header alone.
    if (h.Count > pw::kMaxContexts || h.DataOffset != sizeof h || h.DataSize != h.Count * pw::kContextBytes)
      return IsOpen() ? DWORD{kBadParameter} : DWORD{kNotInitialized};
    return Submit(params, pw::OID_WWAN_PROVISIONED_CONTEXTS, &list, sizeof h + h.DataSize, {}, pw::kAccessSetContexts);
  });
}

DWORD WirelessWANImpl::ReadSms(WWanRequestParameters &params, const SMS_READ_REQUEST &request, SMS_READ_RESULT **result) {
  if (result == nullptr) return IsOpen() ? DWORD{kBadParameter} : DWORD{kNotInitialized};
  return Guard([&] { return Submit(params, pw::OID_WWAN_SMS_READ, &request, sizeof request, Block(result)); });
}

DWORD WirelessWANImpl::DeleteSms(WWanRequestParameters &params, const SMS_LOCATION &location) {
  return Guard([&] { return Submit(params, pw::OID_WWAN_SMS_DELETE, &location, sizeof location, {}); });
}

// The message must follow the header directly in memory, as DataSize bytes are read from there. A
// size of exactly kMaxSmsBytes is still accepted. SendSmsNative serves callers that hold the
// message apart.
DWORD WirelessWANImpl::SendSms(WWanRequestParameters &params, const SMS_SEND_REQUEST &request) {
  return Guard([&] {
    pw::SMS_SEND_REQUEST h;
    std::memcpy(&h, &request, sizeof h);
    if (h.DataOffset != sizeof h || h.DataSize > pw::kMaxSmsBytes)
      return IsOpen() ? DWORD{kBadParameter} : DWORD{kNotInitialized};
    return Submit(params, pw::OID_WWAN_SMS_SEND, &request, sizeof h + h.DataSize, {});
  });
}

DWORD WirelessWANImpl::GetSmsConfiguration(WWanRequestParameters &params, SMS_CONFIG &config) {
  return Guard([&] { return Submit(params, pw::OID_WWAN_SMS_CONFIGURATION, nullptr, 0, FixedAnswer(config)); });
}

DWORD WirelessWANImpl::SetSmsConfiguration(WWanRequestParameters &params, const SMS_CONFIG &config) {
  return Guard([&] { return Submit(params, pw::OID_WWAN_SET_SMS_CONFIGURATION, &config, sizeof config, {}); });
}

DWORD WirelessWANImpl::GetPhonebookCaps(WWanRequestParameters &params, WWAN_PHONEBOOK_LIST **list) {
  // Checked before anything else because the version test below has to query the driver. With the
  // channel closed that query would fail and be mistaken for an old driver.
  if (!IsOpen()) return kNotInitialized;
  if (list == nullptr) return kBadParameter;
  return Guard([&] {
    // The capabilities have no request id of their own on older drivers.
    if (!WWANDrv_IsUniqueOIDSupported()) return DWORD{kDriverMissing};
    AnswerTarget t;
    t.kind = AnswerTarget::Kind::Caps;
    t.block = reinterpret_cast<void **>(list);
    return Submit(params, pw::OID_WWAN_PHONEBOOK_CAPS, nullptr, 0, t);
  });
}

// The entry is both input and output: its first kPhonebookLocationBytes bytes say which entry to
// read, and the answer is then written over the whole record. The caller must fill in the location
// before the call.
DWORD WirelessWANImpl::ReadPhonebookEntry(WWanRequestParameters &params, WWAN_PHONEBOOK_ENTRY &entry) {
  return Guard([&] { return Submit(params, pw::OID_WWAN_PHONEBOOK_READ, &entry, pw::kPhonebookLocationBytes, FixedAnswer(entry)); });
}

DWORD WirelessWANImpl::DeletePhonebookEntry(WWanRequestParameters &params, WWAN_PHONEBOOK_LOCATION &location) {
  return Guard([&] { return Submit(params, pw::OID_WWAN_PHONEBOOK_DELETE, &location, sizeof location, {}); });
}

// Sends the whole record, so the location at its start must be set as well as the contents.
DWORD WirelessWANImpl::WritePhonebookEntry(WWanRequestParameters &params, WWAN_PHONEBOOK_ENTRY &entry) {
  return Guard([&] { return Submit(params, pw::OID_WWAN_PHONEBOOK_WRITE, &entry, sizeof entry, {}); });
}

DWORD WirelessWANImpl::ReadPhonebookEntryList(WWanRequestParameters &params, unsigned phonebook,
                                              WWAN_PHONEBOOK_ENTRY_LIST &list) {
  return Guard([&] {
    // The low 16 bits of the phonebook index are sent, followed by a zero half. The array is a
    // local, so this relies on Submit being done with its input when it returns, as the flat
    // functions with local copies do.
    const uint16_t input[2] = {static_cast<uint16_t>(phonebook), 0};
    AnswerTarget t;
    t.kind = AnswerTarget::Kind::List;
    t.list = &list;
    return Submit(params, pw::OID_WWAN_PHONEBOOK_LIST, input, sizeof input, t);
  });
}

}  // namespace WWANImpl
}  // namespace VantorSolvane

// Phonebook records cross to the driver as raw bytes, so the public types must match the
// protocol's layout. The offset check catches a field that has moved while the total size stayed
// the same.
static_assert(sizeof(WWAN_PHONEBOOK_ENTRY) == vsl::proto::wwan::kPhonebookEntryBytes);
static_assert(offsetof(WWAN_PHONEBOOK_ENTRY, secondText) == offsetof(vsl::proto::wwan::WWAN_PHONEBOOK_ENTRY, Name));
static_assert(sizeof(WWAN_PHONEBOOK_LOCATION) == vsl::proto::wwan::kPhonebookLocationBytes);

// --- flat functions --------------------------------------------------------------------------

namespace {

// Indexed directly by result code, from 0 to 21, so the order is part of the interface: code 3 is
// the missing SIM. An entry inserted in the middle would shift the codes after it. The second
// string names the .NET exception type for the code.
constexpr vsl::wwan::RequestStatusText kResultTexts[] = {
    {u"Succeeded", u""},
    {u"Succeeded, partial results given", u"System.ApplicationException"},
    {u"Failed, no reason given", u"System.ApplicationException"},
    {u"Failed, SIM is not present", u"System.ApplicationException"},
    {u"Failed, SIM is invalid", u"System.ApplicationException"},
    {u"Failed, SIM was rejected", u"System.ApplicationException"},
    {u"Failed, device not ready", u"System.ApplicationException"},
    {u"Failed, Device is subsidy locked", u"System.ApplicationException"},
    {u"Failed, operation requires PIN", u"System.ApplicationException"},
    {u"Failed, operation requires PUK", u"System.ApplicationException"},
    {u"Failed, operation requires PIN2", u"System.ApplicationException"},
    {u"Failed, operation requires PUK2", u"System.ApplicationException"},
    {u"Failed, requires network pwd", u"System.ApplicationException"},
    {u"Failed, requires device pwd", u"System.ApplicationException"},
    {u"Failed, password/PIN is incorrect", u"System.ApplicationException"},
    {u"Failed, password type is unlocked", u"System.ApplicationException"},
    {u"Failed, emergency calls okay", u"System.ApplicationException"},
    {u"Failed, still searching", u"System.ApplicationException"},
    {u"Failed, must be registered", u"System.ApplicationException"},
    {u"Failed, must be packet attached", u"System.ApplicationException"},
    {u"Failed, max active contexts", u"System.ApplicationException"},
    {u"Failed, e.g. no packet roaming", u"System.ApplicationException"},
};

// Indexed by code minus 0x100, covering 0x100 to 0x111; 0x109 is the unknown error. As above, new
// entries may be added just at the end.
constexpr vsl::wwan::RequestStatusText kSmsResultTexts[] = {
    {u"Invalid mailbox index", u"System.IndexOutOfRangeException"},
    {u"Invalid message index", u"System.IndexOutOfRangeException"},
    {u"The data coding scheme of the message can't be converted to the requested data coding scheme",
     u"System.FormatException"},
    {u"A GSM SMS PDU read from the modem could not be decoded", u"System.ApplicationException"},
    {u"The modem or driver state does not allow the request to be processed at this time",
     u"System.ApplicationException"},
    {u"The mailbox index in a send request points to a mailbox that is read-only", u"System.ApplicationException"},
    {u"The address in a send request is too long", u"System.ArgumentException"},
    {u"The address in a send request contains invalid characters", u"System.ArgumentException"},
    {u"The message in a send request is too long and length checking had been requested", u"System.ArgumentException"},
    {u"Unknown Error", u"System.ApplicationException"},
    {u"The phonebook index used is invalid", u"System.IndexOutOfRangeException"},
    {u"The entry index does not exist in this phonebook", u"System.IndexOutOfRangeException"},
    {u"SMSResultListStart", u""},
    {u"SMSResultListEntry", u""},
    {u"The phonebook is full", u"System.ApplicationException"},
    {u"The modem in use does not support this function", u"System.ApplicationException"},
    {u"One or more of the parameter values or the combination of parametervalues is not allowed",
     u"System.ApplicationException"},
    {u"The modem has reported an error after trying to process the request", u"System.ApplicationException"},
};

// Used for codes outside both tables, such as 0x16 to 0xFF and 0x112 upwards.
constexpr vsl::wwan::RequestStatusText kInvalidResult{
    u"The errorCode provided is not a valid WWAN_RESULT_CODE or WWAN_SMS_RESULT_CODE", u"System.SystemException"};

// Copies as much as fits and always terminates, so chars must be at least 1 and the callers check
// that. With chars 5, "Failed" becomes "Fail" and the terminator; with chars 1 just the terminator
// is written.
void CopyCut(WCHAR *out, unsigned chars, const char16_t *text) {
  unsigned i = 0;
  for (; i + 1 < chars && text[i] != u'\0'; ++i) out[i] = text[i];
  out[i] = u'\0';
}

}  // namespace

using VantorSolvane::WWAN::WWanRequestParameters;

extern "C" {

// Both sizes count characters, not bytes, and longer texts are cut to fit. The message buffer is
// required: without it the type name is not written either, while the type name may be left out.
VSL_API void WWANResultCodeToString(unsigned code, WCHAR *message, unsigned messageChars, WCHAR *typeName,
                                    unsigned typeNameChars) {
  if (message == nullptr || messageChars == 0) return;
  vsl::wwan::RequestStatusText entry = kInvalidResult;
  // The lower bound of 0x100 is tested before the subtraction, which would otherwise wrap for
  // small codes. 0x101 picks entry 1 of the second table, and 0x50 matches neither and keeps
  // kInvalidResult.
  if (code < std::size(kResultTexts)) entry = kResultTexts[code];
  else if (code >= 0x100 && code - 0x100 < std::size(kSmsResultTexts)) entry = kSmsResultTexts[code - 0x100];
  CopyCut(message, messageChars, entry.text);
  if (typeName != nullptr && typeNameChars != 0) CopyCut(typeName, typeNameChars, entry.typeName);
}

VSL_API DWORD wwan_GetSIMID(WWanRequestParameters *params, WCHAR *buffer, int chars) {
  if (params == nullptr || buffer == nullptr || chars < 1) return IsOpen() ? DWORD{kBadParameter} : DWORD{kNotInitialized};
  return Guard([&] {
    AnswerTarget t;
    t.kind = AnswerTarget::Kind::Text;
    t.text = buffer;
    t.textChars = static_cast<DWORD>(chars);
    // Terminated before the request goes out, so the caller finds a valid empty string if no
    // answer is written. The check above guarantees room for this one character.
    buffer[0] = u'\0';
    return Submit(*params, pw::OID_WWAN_SIM_ID, nullptr, 0, t);
  });
}

VSL_API DWORD InitializeNative(void) { return WirelessWANImpl::Initialize(); }
VSL_API DWORD ShutdownNative(void) { return WirelessWANImpl::Shutdown(); }

// The flat functions take pointers where the class takes references, so null must be turned away
// before the dereference.
VSL_API DWORD GetCurrentAccessFlagsNative(DWORD *flags) {
  if (flags == nullptr) return kBadParameter;
  return WirelessWANImpl::GetCurrentAccessFlags(*flags);
}
VSL_API DWORD SetCurrentAccessFlagsNative(DWORD flags) { return WirelessWANImpl::SetCurrentAccessFlags(flags); }
VSL_API void SetIndicationsStateNative(bool enabled) { WirelessWANImpl::SetIndicationsState(enabled); }

VSL_API DWORD GetDriverVersionNative(int *major, int *minor) {
  if (major == nullptr || minor == nullptr) return kBadParameter;
  return WirelessWANImpl::GetDriverVersion(*major, *minor);
}

// Fills a record the caller owns instead of allocating one as GetDeviceCaps does.
VSL_API DWORD GetDeviceCapsNative(_WWAN_DEVICE_CAPS *caps) {
  if (caps == nullptr) return kBadParameter;
  return Guard([&] {
    BYTE answer[pw::kDeviceCapsRoom];
    DWORD size = 0;
    const DWORD status = Query(pw::OID_WWAN_DEVICE_CAPS, answer, sizeof answer, &size);
    // Copies the smaller of the answer and the record. A longer answer is cut, and a shorter one
    // leaves the rest of the caller's record as it was, so a caller who needs defined contents
    // should clear it first.
    if (status == kMade) std::memcpy(caps, answer, std::min<DWORD>(size, sizeof *caps));
    return status;
  });
}

// Returns from the function it is used in, so that function must return a DWORD. With a null
// argument the result is kNotInitialized on a closed channel and kBadParameter on an open one. The
// variadic form lets the condition contain commas, and the do-while makes the macro one statement.
#define VSL_WWAN_NEEDS(...)                                                                   \
  do {                                                                                         \
    if (!(__VA_ARGS__)) return IsOpen() ? DWORD{kBadParameter} : DWORD{kNotInitialized};       \
  } while (0)

VSL_API DWORD GetPinStateNative(WWanRequestParameters *params, _WWAN_PIN_STATE *state) {
  VSL_WWAN_NEEDS(params != nullptr && state != nullptr);
  // No Guard is needed here or in the similar wrappers, because the class method already keeps
  // exceptions in.
  return WirelessWANImpl::GetPinState(*params, *state);
}
VSL_API DWORD GetRegisterStateNative(WWanRequestParameters *params, _WWAN_REGISTRATION *state) {
  VSL_WWAN_NEEDS(params != nullptr && state != nullptr);
  return WirelessWANImpl::GetRegisterState(*params, *state);
}
VSL_API DWORD GetPacketServiceNative(WWanRequestParameters *params, _WWAN_PACKET_SERVICE *state) {
  VSL_WWAN_NEEDS(params != nullptr && state != nullptr);
  return WirelessWANImpl::GetPacketService(*params, *state);
}
VSL_API DWORD SetSignalSuggestionNative(WWanRequestParameters *params, const _WWAN_SIGNAL_STATE *suggestion) {
  VSL_WWAN_NEEDS(params != nullptr && suggestion != nullptr);
  return WirelessWANImpl::SetSignalSuggestion(*params, *suggestion);
}
VSL_API DWORD DeleteSmsNative(WWanRequestParameters *params, const SMS_LOCATION *location) {
  VSL_WWAN_NEEDS(params != nullptr && location != nullptr);
  return WirelessWANImpl::DeleteSms(*params, *location);
}
VSL_API DWORD GetSmsConfigurationNative(WWanRequestParameters *params, SMS_CONFIG *config) {
  VSL_WWAN_NEEDS(params != nullptr && config != nullptr);
  return WirelessWANImpl::GetSmsConfiguration(*params, *config);
}

VSL_API DWORD SetPinNative(WWanRequestParameters *params, const _WWAN_SET_PIN *pin) {
  VSL_WWAN_NEEDS(params != nullptr && pin != nullptr);
  // The PIN copy is held in Cleared rather than in a plain local as in the two setters below. Keep
  // it so if this is changed, since the record carries a secret.
  vsl::common::Cleared<_WWAN_SET_PIN> copy;
  std::memcpy(copy.get(), pin, sizeof *pin);
  return WirelessWANImpl::SetPin(*params, *copy);
}
VSL_API DWORD SetRegisterStateNative(WWanRequestParameters *params, const _WWAN_REGISTRATION *state) {
  VSL_WWAN_NEEDS(params != nullptr && state != nullptr);
  const _WWAN_REGISTRATION copy = *state;
  return WirelessWANImpl::SetRegisterState(*params, copy);
}
VSL_API DWORD SetSmsConfigurationNative(WWanRequestParameters *params, const SMS_CONFIG *config) {
  VSL_WWAN_NEEDS(params != nullptr && config != nullptr);
  const SMS_CONFIG copy = *config;
  return WirelessWANImpl::SetSmsConfiguration(*params, copy);
}

// The caller puts the size of its data buffer in the header's DataSize before the call. Header and
// buffer must both stay valid until the request is over. A null data pointer is allowed and counts
// as no room.
VSL_API DWORD GetReadyStateNative(WWanRequestParameters *params, _WWAN_READY_STATE *header, BYTE *data) {
  VSL_WWAN_NEEDS(params != nullptr && header != nullptr);
  return Guard([&] {
    return Submit(*params, pw::OID_WWAN_READY_STATE, nullptr, 0,
                  Split(header, data, offsetof(pw::WWAN_READY_STATE, DataSize)));
  });
}

VSL_API DWORD GetAvailableNetworksNative(WWanRequestParameters *params, _WWAN_PROVIDER_LIST *header, BYTE *data) {
  VSL_WWAN_NEEDS(params != nullptr && header != nullptr);
  return Guard([&] {
    return Submit(*params, pw::OID_WWAN_PROVIDERS, nullptr, 0,
                  Split(header, data, offsetof(pw::WWAN_PROVIDER_LIST, DataSize)));
  });
}

// Takes its room from the result header's DataSize, like GetReadyStateNative; the request record
// is input and says nothing about the buffer.
VSL_API DWORD ReadSmsNative(WWanRequestParameters *params, const SMS_READ_REQUEST *request, SMS_READ_RESULT *header,
                            BYTE *data) {
  VSL_WWAN_NEEDS(params != nullptr && request != nullptr && header != nullptr);
  return Guard([&] {
    return Submit(*params, pw::OID_WWAN_SMS_READ, request, sizeof *request,
                  Split(header, data, offsetof(pw::SMS_READ_RESULT, DataSize)));
  });
}

// The capabilities come back synchronously as a block, so they are divided with SplitCopy here
// instead of by a Split target. An answer that does not fit is cut and still returns kMade.
VSL_API DWORD GetSmsCapsNative(SMS_CAPS *header, BYTE *data) {
  if (header == nullptr) return IsOpen() ? DWORD{kBadParameter} : DWORD{kNotInitialized};
  return Guard([&] {
    SMS_CAPS *block = nullptr;
    const DWORD status = WirelessWANImpl::GetSmsCaps(&block);
    // No block is left to free on this path: GetSmsCaps either leaves the pointer as it was, which
    // is null, or sets it to null.
    if (status != kMade) return status;
    SplitCopy(reinterpret_cast<const BYTE *>(block), pw::kSmsCapsHeaderBytes, offsetof(pw::SMS_CAPS, DataSize),
              offsetof(pw::SMS_CAPS, DataOffset), reinterpret_cast<BYTE *>(header), data);
    std::free(block);
    return DWORD{kMade};
  });
}

// Joins the caller's header and separate message into the single run of bytes that the request
// takes. A null message is accepted when DataSize is 0.
VSL_API DWORD SendSmsNative(WWanRequestParameters *params, const SMS_SEND_REQUEST *header, const BYTE *message) {
  VSL_WWAN_NEEDS(params != nullptr && header != nullptr);
  return Guard([&] {
    pw::SMS_SEND_REQUEST h;
    std::memcpy(&h, header, sizeof h);
    // Longer messages are refused whole: nothing is sent.
    if (h.DataSize > pw::kMaxSmsBytes || (h.DataSize != 0 && message == nullptr))
      return IsOpen() ? DWORD{kBadParameter} : DWORD{kNotInitialized};
    // Large enough for the longest message that the check above lets through, so that check must
    // stay ahead of the copy.
    BYTE block[sizeof h + pw::kMaxSmsBytes];
    // The caller's DataOffset is ignored and replaced, since the message now sits directly behind
    // the header.
    h.DataOffset = sizeof h;
    std::memcpy(block, &h, sizeof h);
    if (h.DataSize != 0) std::memcpy(block + sizeof h, message, h.DataSize);
    return Submit(*params, pw::OID_WWAN_SMS_SEND, block, sizeof h + h.DataSize, {});
  });
}

VSL_API DWORD SetProvisionedContextsNative(WWanRequestParameters *params, const _WWAN_CONTEXT_LIST *header,
                                           const _WWAN_CONTEXT *contexts) {
  VSL_WWAN_NEEDS(params != nullptr && header != nullptr);
  return Guard([&] {
    pw::WWAN_CONTEXT_LIST h;
    std::memcpy(&h, header, sizeof h);
    // Contexts beyond the limit are dropped, whereas SetProvisionedContexts refuses such a list.
    // The cut also bounds the size computed below.
    h.Count = std::min(h.Count, pw::kMaxContexts);
    if (h.Count != 0 && contexts == nullptr) return DWORD{kBadParameter};
    h.DataOffset = sizeof h;
    // DataOffset and DataSize are worked out from Count rather than taken from the caller, so the
    // header meets the checks in SetProvisionedContexts.
    h.DataSize = h.Count * pw::kContextBytes;
    const std::size_t bytes = sizeof h + h.DataSize;
    BYTE *block = static_cast<BYTE *>(std::malloc(bytes));
    if (block == nullptr) return DWORD{kNoMemory};
    std::memcpy(block, &h, sizeof h);
    if (h.DataSize != 0) std::memcpy(block + sizeof h, contexts, h.DataSize);
    const DWORD status = WirelessWANImpl::SetProvisionedContexts(*params, *static_cast<_WWAN_CONTEXT_LIST *>(static_cast<void *>(block)));
    // Must come after the call has used the block and before free, which does not wipe memory.
    // SetProvisionedContexts lets no exception out, so this and the free are reached on failure
    // too.
    vsl::common::ClearSecret(block, bytes);  // the contexts' passwords
    std::free(block);
    return status;
  });
}

}  // extern "C"
