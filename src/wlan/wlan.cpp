// The WLAN configuration API: the shared part of every backend (scans and
// the association through "UIO1:", the default record, the value tables),
// the "not supported" backend, the choice of backend, the flat functions and
// the validators.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/driver_request.h"
#include "common/ndis_requests.h"
#include "common/guard.h"
#include "common/process_state.h"
#include "vslproto/ndisuio.h"
#include "wlan/wlan_internal.h"

namespace uio = vsl::proto::ndisuio;

namespace vsl::wlan {

namespace {

constexpr DWORD kScanBufferBytes = 12124;
// This covers the whole set request, header included, so the data may take at most this size less
// kOidDataOffset.
constexpr DWORD kSetBufferBytes = 512;

// Opened with no access rights requested, as the helpers only send control codes. Each helper
// opens its own handle and must test valid() before using it.
common::DeviceHandle OpenUio() {
  return common::DeviceHandle(CreateFileW(uio::kStreamName, 0, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

// The returned count is cleared before anything can fail, so a caller never sees a stale one, even
// when the driver cannot be opened.
bool QueryOid(const WCHAR *adapter, DWORD oid, void *data, DWORD size, DWORD *returned) {
  if (returned != nullptr) *returned = 0;
  common::DeviceHandle h = OpenUio();
  if (!h.valid()) return false;
  // The query starts from zeroed data.
  if (data != nullptr && size > 0) std::memset(data, 0, size);
  return common::QueryAdapterObject(h.get(), adapter, oid, data, size, returned);
}

bool QueryValue(const WCHAR *adapter, DWORD oid, DWORD *value) {
  DWORD v = 0, returned = 0;
  // A reply shorter than a DWORD counts as a failure, and the output is then left alone.
  // GetCurrentConnection depends on this when it reuses one variable for many queries.
  if (!QueryOid(adapter, oid, &v, sizeof v, &returned) || returned < sizeof v) return false;
  *value = v;
  return true;
}

bool SetOid(const WCHAR *adapter, DWORD oid, const void *data, DWORD size) {
  // Checked first because the data is copied into a fixed stack buffer behind the header.
  if (size > kSetBufferBytes - uio::kOidDataOffset) return false;
  common::DeviceHandle h = OpenUio();
  if (!h.valid()) return false;
  BYTE buffer[kSetBufferBytes] = {};
  // The request carries a pointer to the adapter's name, not the text, so the name must stay valid
  // until DeviceIoControl returns.
  const vsl::proto::DevicePtr name = vsl::proto::ToDevicePtr(adapter);
  std::memcpy(buffer + offsetof(uio::NDISUIO_SET_OID, Oid), &oid, sizeof oid);
  std::memcpy(buffer + offsetof(uio::NDISUIO_SET_OID, ptcDeviceName), &name, sizeof name);
  if (size > 0) std::memcpy(buffer + uio::kOidDataOffset, data, size);
  DWORD bytes = 0;
  // The whole buffer is sent whatever the data size; the unused rest is zero from its initializer.
  return DeviceIoControl(h.get(), uio::IOCTL_NDISUIO_SET_OID_VALUE, buffer, sizeof buffer, nullptr, 0, &bytes, nullptr) != FALSE;
}

std::vector<std::u16string> ListBindings() {
  common::DeviceHandle h = OpenUio();
  if (!h.valid()) return {};
  return common::AdapterBindings(h.get());
}

bool IsWirelessAdapter(const std::u16string &name) {
  common::DeviceHandle h = OpenUio();
  if (!h.valid()) return false;
  return common::IsWirelessAdapterOn(h.get(), name);
}

// Needs at least six bytes and writes 17 characters and a terminator. Bytes 00 1A 2B 3C 4D 5E
// become "00:1A:2B:3C:4D:5E", the last group's separator being replaced by the terminator at index
// 17.
SdkErrorCode MacText(const BYTE *mac, std::size_t bytes, WCHAR *dest, std::size_t destChars) {
  if (mac == nullptr || bytes < 6) return VSL_E_INVALID_DATA;
  if (dest == nullptr || destChars < WLAN_MAC_TEXT_CHARS) return VSL_E_BUFFER_TOO_SMALL;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < 6; ++i) {
    dest[i * 3] = static_cast<WCHAR>(kDigits[mac[i] >> 4]);
    dest[i * 3 + 1] = static_cast<WCHAR>(kDigits[mac[i] & 0xF]);
    dest[i * 3 + 2] = i < 5 ? u':' : u'\0';
  }
  return VSL_SUCCESS;
}

uint32_t FrequencyMHz(DWORD dsConfig) {
  uint32_t f = dsConfig / 1000;
  if (f > 3000) f /= 1000;
  return f;
}

bool IsHexDigit(WCHAR c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// A count of zero gives true, so callers settle the length before asking. The text must hold count
// characters, as no terminator is looked for.
bool AllHex(const WCHAR *text, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!IsHexDigit(text[i])) return false;
  return true;
}

// Length of a text that may fill its field without a terminator. It tests the capacity before each
// read, so it never looks past the field, and a full field gives the capacity itself.
std::size_t FieldLength(const WCHAR *field, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && field[n] != u'\0') ++n;
  return n;
}

namespace {

// The zero-config and "not supported" tables: pairs of API value and NDIS value.
struct Pair {
  int api;
  int backend;
};
// API value 2 maps to -2, which differs from the -1 that means no match, so wlan_IsAuthValid
// accepts it wherever this table is in use.
constexpr Pair kAuth[] = {{0, 0}, {1, 1}, {2, -2}};
// The first two pairs cross over: NDIS value 1 is API value 0, and NDIS value 0 is API value 1.
// Passing a value through without Translate would swap them.
constexpr Pair kEncrypt[] = {{0, 1}, {1, 0}, {2, 2}, {3, 4}, {4, 5}};
constexpr Pair kInfrastructure[] = {{0, 0}, {1, 1}};
// API values 5 and 6 map to -1, the same answer as an unknown value, so this table's validator
// refuses them. The Summit table does translate both.
constexpr Pair kEap[] = {{0, 0}, {1, 4}, {2, 25}, {3, 26}, {4, 13}, {5, -1}, {6, -1}};

// Searches the column that matches the direction, and the first hit wins. With kEncrypt, API value
// 3 gives 4 towards the backend, and 4 gives 3 on the way back.
template <std::size_t N>
int Translate(const Pair (&table)[N], bool toBackend, int value) {
  for (const Pair &p : table) {
    if (toBackend && p.api == value) return p.backend;
    if (!toBackend && p.backend == value) return p.api;
  }
  return -1;
}

// Refuses the configuration and radio calls but inherits the scan and the connection state, which
// still go to the driver. Initialize succeeds, so SelectLocked can always end with this backend.
class NoSupport final : public WLANInterface {
 public:
  SdkErrorCode Initialize() override { return VSL_SUCCESS; }
  int ConfigGetAll(ConfigStruct *, int) override { return 0; }
  SdkErrorCode ConfigRemove(const uint8_t *, int) override { return unsupported_; }
  SdkErrorCode ConfigRemoveAll() override { return unsupported_; }
  SdkErrorCode ConfigSave(const ConfigStruct *) override { return unsupported_; }
  SdkErrorCode Connect(const uint8_t *, int) override { return unsupported_; }
  SdkErrorCode GetConnectToAll(bool *) override { return unsupported_; }
  SdkErrorCode SetConnectToAll(bool) override { return unsupported_; }
  SdkErrorCode SetBitRate(int) override { return unsupported_; }
  SdkErrorCode SetRadioMode(int) override { return unsupported_; }
  SdkErrorCode SetTransmitPower(int) override { return unsupported_; }
  SdkErrorCode GetBitRate(int *) override { return unsupported_; }
  SdkErrorCode GetRadioMode(int *) override { return unsupported_; }
  SdkErrorCode GetTransmitPower(int *) override { return unsupported_; }
  bool IsThirdPartyConfigActive() override { return false; }
};

}  // namespace

std::unique_ptr<WLANInterface> MakeNoSupport() { return std::make_unique<NoSupport>(); }

namespace {

// The backend and the name it was chosen for. A backend replaced while
// other calls still use it is kept until the last call in flight is done.
struct Selection {
  std::unique_ptr<WLANInterface> backend;
  // The backend's interface name after the last selection. SelectLocked compares it with the
  // current name to notice that someone has set another.
  std::u16string rememberedName;
  bool noSupport = false;
  std::vector<std::unique_ptr<WLANInterface>> retired;
  // The number of Lease objects alive. It changes only under the lock, and retired backends are
  // freed when it falls to zero.
  int inFlight = 0;

  // The old backend is moved aside, not destroyed, because a call may still be running in it.
  // Passing null leaves no backend, which makes SelectLocked choose again.
  void Replace(std::unique_ptr<WLANInterface> next) {
    if (backend) retired.push_back(std::move(backend));
    backend = std::move(next);
  }
};
using SelectionState = common::ProcessState<Selection>;

// Goes through the bindings in the driver's order and takes the first adapter that suits a
// backend. Null means that none did, and the caller then falls back to "not supported".
std::unique_ptr<WLANInterface> Choose() {
  for (const std::u16string &name : ListBindings()) {
    std::unique_ptr<WLANInterface> made;
    // The adapter's name is tested before the general wireless test; in the other order this radio
    // could be given the general backend and its own profiles would be out of reach.
    if (name.find(u"SDCCF10G") != std::u16string::npos) {
      made = MakeSummit();
      if (made->IsThirdPartyConfigActive()) {
        // The Summit backend is destroyed first, so its kit is released before the other backend
        // is made.
        made.reset();
        made = MakeWzc();
      }
    } else if (IsWirelessAdapter(name)) {
      made = MakeWzc();
    }
    if (made) {
      // The shared methods address the driver by this name, so it has to be set before the backend
      // is handed out.
      made->SetInterfaceName(name.c_str());
      return made;
    }
  }
  return nullptr;
}

// The chosen backend for the length of one call.
class Lease {
 public:
  explicit Lease(WLANInterface *w) : w_(w) {}
  ~Lease() {
    // Takes the lock again, since it was not held while the call ran. The last lease to end frees
    // the retired backends, as no leased call can still be using them.
    auto state = SelectionState::Lock();
    if (--state->inFlight == 0) state->retired.clear();
  }
  // A copy would lower inFlight twice for one increment and could free a backend still in use.
  Lease(const Lease &) = delete;
  Lease &operator=(const Lease &) = delete;
  WLANInterface &operator*() const { return *w_; }
  WLANInterface *operator->() const { return w_; }
  WLANInterface *get() const { return w_; }

 private:
  WLANInterface *w_;
};

// Runs the selection; the caller holds the lock.
WLANInterface *SelectLocked(Selection &s) {
  // A name changed through SetInterfaceName since the last selection drops the backend, and a new
  // one is chosen below.
  if (s.backend && std::u16string(s.backend->InterfaceName()) != s.rememberedName) s.Replace(nullptr);
  // "Not supported" is not final: a radio bound or a service enabled later
  // is found by the next call.
  if (s.backend && s.noSupport) s.Replace(nullptr);
  if (!s.backend) {
    std::unique_ptr<WLANInterface> made = Choose();
    // Has to be recorded before the next statement moves the pointer away.
    s.noSupport = !made;
    s.Replace(made ? std::move(made) : MakeNoSupport());
  }
  // Runs on each selection, also for a backend kept from before, so one that stops working is
  // replaced here. A Summit backend whose kit did not bind ends up here too.
  if (s.backend->Initialize() != VSL_SUCCESS) {
    s.Replace(MakeNoSupport());
    s.noSupport = true;
  }
  // Taken last, so that it belongs to the backend actually in place, including a fallback made
  // just above.
  s.rememberedName = s.backend->InterfaceName();
  return s.backend.get();
}

// Selects and counts under one lock, so no other thread can retire and free the backend in
// between. The count is raised only after the selection, so an exception thrown there leaves it
// unchanged.
Lease Current() {
  auto state = SelectionState::Lock();
  WLANInterface *w = SelectLocked(*state);
  ++state->inFlight;
  return Lease(w);
}

// The current backend for the validators: the one chosen already, without
// asking the radio again; chosen now only on the process's first use.
Lease Tables() {
  auto state = SelectionState::Lock();
  WLANInterface *w = state->backend ? state->backend.get() : SelectLocked(*state);
  ++state->inFlight;
  return Lease(w);
}

}  // namespace
}  // namespace vsl::wlan

using namespace vsl::wlan;

// --- the shared part of every backend -------------------------------------------

WLANInterface::WLANInterface() { std::memset(interfaceName_, 0, sizeof interfaceName_); }
WLANInterface::~WLANInterface() = default;

void WLANInterface::SetInterfaceName(const WCHAR *name) {
  std::memset(interfaceName_, 0, sizeof interfaceName_);
  if (name == nullptr) return;
  // Longer names are cut to leave room for the terminator, which the zero fill above supplies. A
  // null name leaves the field empty.
  const std::size_t n = FieldLength(name, WLAN_INTERFACE_NAME_CHARS - 1);
  std::memcpy(interfaceName_, name, n * sizeof(WCHAR));
}

int WLANInterface::GetAvailableNetworks(NetworkStruct *networks, int maxCount) {
  if (networks == nullptr || maxCount <= 0) return 0;
  // Asks the driver for a new scan. The outcome is ignored and the list is read at once, so the
  // result is whatever list the driver holds at that moment.
  SetOid(interfaceName_, uio::OID_802_11_BSSID_LIST_SCAN, nullptr, 0);
  std::vector<BYTE> list(kScanBufferBytes, 0);
  DWORD bytes = 0;
  if (!QueryOid(interfaceName_, uio::OID_802_11_BSSID_LIST, list.data(), kScanBufferBytes, &bytes)) return 0;
  if (bytes < uio::kBssidListItemsOffset) return 0;
  DWORD count = 0;
  std::memcpy(&count, list.data(), sizeof count);
  // The count comes from the driver and is only an upper bound; the walk below may end sooner, so
  // the number actually filled is returned.
  const DWORD wanted = std::min<DWORD>(count, static_cast<DWORD>(maxCount));
  // The position never passes the end of the returned bytes: the header was checked above and each
  // step is at most what remains. That keeps the unsigned subtraction in the loop from wrapping.
  DWORD at = uio::kBssidListItemsOffset;
  int filled = 0;
  for (DWORD i = 0; i < wanted; ++i) {
    // Each item is walked by its own length, and only while it lies whole
    // within the bytes the driver returned.
    if (bytes - at < sizeof(uio::NDIS_WLAN_BSSID_EX)) break;
    // Copied out because items follow each other by their own lengths and need not be aligned for
    // direct access.
    uio::NDIS_WLAN_BSSID_EX item{};
    std::memcpy(&item, list.data() + at, sizeof item);
    // A length below the structure's size would make the next item overlap this one, and zero
    // would read the same item again, so the walk ends here.
    if (item.Length < sizeof item || item.Length > bytes - at) break;
    NetworkStruct &n = networks[filled];
    std::memset(&n, 0, sizeof n);
    // The driver's length is capped to the field before it sizes the copy.
    n.ssidLength = std::min<DWORD>(item.Ssid.SsidLength, WLAN_SSID_BYTES);
    std::memcpy(n.ssid, item.Ssid.Ssid, n.ssidLength);
    n.encrypt = MapValue(2, static_cast<int>(item.Privacy));
    n.infrastructure = MapValue(4, static_cast<int>(item.InfrastructureMode));
    MacText(item.MacAddress, sizeof item.MacAddress, n.macAddress, WLAN_MAC_TEXT_CHARS);
    n.signalStrength = item.Rssi;
    n.channelFrequency = FrequencyMHz(item.Configuration.DSConfig);
    ++filled;
    at += item.Length;
  }
  return filled;
}

int WLANInterface::GetCurrentConnection(ConnectionStateStruct *state) {
  DWORD media = 0;
  // Without a confirmed connection the state is left untouched and 0 is returned. Past this point
  // the result is 1, even if single queries fail.
  if (state == nullptr || !QueryValue(interfaceName_, uio::OID_GEN_MEDIA_CONNECT_STATUS, &media) || media != uio::kMediaStateConnected)
    return 0;
  std::memset(state, 0, sizeof *state);
  state->isAssociated = 1;
  uio::NDIS_802_11_SSID ssid{};
  DWORD bytes = 0;
  if (QueryOid(interfaceName_, uio::OID_802_11_SSID, &ssid, sizeof ssid, &bytes) && bytes >= sizeof ssid.SsidLength) {
    // Takes the smallest of the reported length, the field's size and the bytes that really
    // arrived. If the driver reports 10 but returns only 6 SSID bytes, the length is 6.
    state->ssidLength = std::min<DWORD>({ssid.SsidLength, WLAN_SSID_BYTES, bytes - static_cast<DWORD>(sizeof ssid.SsidLength)});
    std::memcpy(state->ssid, ssid.Ssid, state->ssidLength);
  }
  BYTE mac[6] = {};
  // A reply of fewer than six bytes is refused by MacText, and the address stays the empty text
  // set by the zero fill.
  if (QueryOid(interfaceName_, uio::OID_802_11_BSSID, mac, sizeof mac, &bytes))
    MacText(mac, bytes, state->macAddress, WLAN_MAC_TEXT_CHARS);
  DWORD v = 0;
  state->infrastructure = QueryValue(interfaceName_, uio::OID_802_11_INFRASTRUCTURE_MODE, &v) ? MapValue(4, static_cast<int>(v)) : -1;
  DWORD auth = 0;
  // The authentication mode is looked at first, since the two WPA modes fix the API value
  // directly. The encryption status is asked only for other modes or when this query fails.
  const bool haveAuth = QueryValue(interfaceName_, uio::OID_802_11_AUTHENTICATION_MODE, &auth);
  if (haveAuth && auth == uio::kAuthWpa)
    state->encrypt = 4;
  else if (haveAuth && auth == uio::kAuthWpaPsk)
    state->encrypt = 3;
  else
    state->encrypt = QueryValue(interfaceName_, uio::OID_802_11_ENCRYPTION_STATUS, &v) ? MapValue(2, static_cast<int>(v)) : -1;
  // -200 marks a signal strength that could not be read; zero would look like a very strong
  // signal.
  state->signalStrength = QueryValue(interfaceName_, uio::OID_802_11_RSSI, &v) ? static_cast<int32_t>(v) : -200;
  uio::NDIS_802_11_CONFIGURATION config{};
  // The first 16 bytes reach through DSConfig, the fourth 32-bit field, so a reply without the
  // rest of the structure is still enough.
  if (QueryOid(interfaceName_, uio::OID_802_11_CONFIGURATION, &config, sizeof config, &bytes) && bytes >= 16)
    state->channelFrequency = FrequencyMHz(config.DSConfig);
  // NDIS gives the link speed in units of 100 bits per second: 540000 becomes 54000000. This and
  // the counters below stay zero when their query fails.
  if (QueryValue(interfaceName_, uio::OID_GEN_LINK_SPEED, &v)) state->dataRate = v * 100;
  if (QueryValue(interfaceName_, uio::OID_GEN_MAXIMUM_FRAME_SIZE, &v)) state->frameSize = v;
  if (QueryValue(interfaceName_, uio::OID_GEN_RCV_OK, &v)) state->packetsIn = v;
  if (QueryValue(interfaceName_, uio::OID_GEN_XMIT_OK, &v)) state->packetsOut = v;
  if (QueryValue(interfaceName_, uio::OID_GEN_RCV_ERROR, &v)) state->inErrors = v;
  if (QueryValue(interfaceName_, uio::OID_GEN_XMIT_ERROR, &v)) state->outErrors = v;
  return 1;
}

// A null pointer is ignored. Backends may override these values, so the defaults a caller gets
// depend on the radio in use.
void WLANInterface::ConfigSetDefault(ConfigStruct *config) {
  if (config == nullptr) return;
  std::memset(config, 0, sizeof *config);
  config->encrypt = 0;
  config->auth = 0;
  config->eap = 4;
  config->infrastructure = 1;
  config->keyIndex = 1;
}

// Kinds come in pairs: the even one goes from backend to API, the odd one after it from API to
// backend. Being virtual, it makes the shared scan and state code use a backend's own tables. An
// unknown kind gives -1, like an unknown value.
int WLANInterface::MapValue(int kind, int value) {
  switch (kind) {
    case 0: return Translate(kAuth, false, value);
    case 1: return Translate(kAuth, true, value);
    case 2: return Translate(kEncrypt, false, value);
    case 3: return Translate(kEncrypt, true, value);
    case 4: return Translate(kInfrastructure, false, value);
    case 5: return Translate(kInfrastructure, true, value);
    case 6: return Translate(kEap, false, value);
    case 7: return Translate(kEap, true, value);
    default: return -1;
  }
}

WLANInterface *GetWLANInterface() {
  // The backend stays valid until a later call replaces it.
  return vsl::common::GuardedBy(
      [] {
        // The pointer is handed out without a lease, so inFlight does not cover its use. Callers
        // should fetch it anew instead of keeping it.
        auto state = SelectionState::Lock();
        return SelectLocked(*state);
      },
      []() -> WLANInterface * { return nullptr; }, []() -> WLANInterface * { return nullptr; });
}

// --- flat functions -------------------------------------------------------------

namespace {

template <typename Body>
SdkErrorCode WithBackend(Body &&body) noexcept {
  // The temporary lease lives until the whole expression ends, so the backend outlasts the body.
  // The lock itself is released when Current returns, which lets calls run side by side.
  return vsl::common::SdkGuarded([&]() -> SdkErrorCode { return body(*Current()); });
}

// The counterpart for functions that return a count, where 0 takes the place of an error code.
template <typename Body>
int CountWithBackend(Body &&body) noexcept {
  return vsl::common::Guarded(0, 0, [&]() -> int { return body(*Current()); });
}

// A value is valid when the backend in use can translate it, and only -1 counts as a refusal.
// Validators therefore follow the radio: encryption 7 passes on Summit, whose range is 0 to 9, but
// not with the shared table.
SdkErrorCode Mapped(int kind, int value, SdkErrorCode refused) noexcept {
  return vsl::common::SdkGuarded([&]() -> SdkErrorCode { return Tables()->MapValue(kind, value) == -1 ? refused : VSL_SUCCESS; });
}

}  // namespace

extern "C" {

VSL_API int wlan_ConfigGetAll(ConfigStruct *configs, int maxCount) {
  return CountWithBackend([&](WLANInterface &w) { return w.ConfigGetAll(configs, maxCount); });
}
VSL_API SdkErrorCode wlan_ConfigRemove(const unsigned char *ssid, int ssidLength) {
  return WithBackend([&](WLANInterface &w) { return w.ConfigRemove(ssid, ssidLength); });
}
VSL_API SdkErrorCode wlan_ConfigRemoveAll(void) {
  return WithBackend([&](WLANInterface &w) { return w.ConfigRemoveAll(); });
}
VSL_API SdkErrorCode wlan_ConfigSave(const ConfigStruct *config) {
  return WithBackend([&](WLANInterface &w) { return w.ConfigSave(config); });
}
VSL_API int wlan_GetAvailableNetworks(NetworkStruct *networks, int maxCount) {
  return CountWithBackend([&](WLANInterface &w) { return w.GetAvailableNetworks(networks, maxCount); });
}
VSL_API int wlan_GetCurrentConnection(ConnectionStateStruct *state) {
  return CountWithBackend([&](WLANInterface &w) { return w.GetCurrentConnection(state); });
}
VSL_API SdkErrorCode wlan_Connect(const unsigned char *ssid, int ssidLength) {
  return WithBackend([&](WLANInterface &w) { return w.Connect(ssid, ssidLength); });
}
VSL_API SdkErrorCode wlan_GetConnectToAll(bool *connectToAll) {
  return WithBackend([&](WLANInterface &w) { return w.GetConnectToAll(connectToAll); });
}
VSL_API SdkErrorCode wlan_SetConnectToAll(bool connectToAll) {
  return WithBackend([&](WLANInterface &w) { return w.SetConnectToAll(connectToAll); });
}
VSL_API SdkErrorCode wlan_SetBitRate(int value) {
  return WithBackend([&](WLANInterface &w) { return w.SetBitRate(value); });
}
VSL_API SdkErrorCode wlan_SetRadioMode(int value) {
  return WithBackend([&](WLANInterface &w) { return w.SetRadioMode(value); });
}
VSL_API SdkErrorCode wlan_SetTransmitPower(int value) {
  return WithBackend([&](WLANInterface &w) { return w.SetTransmitPower(value); });
}
VSL_API SdkErrorCode wlan_GetBitRate(int *value) {
  return WithBackend([&](WLANInterface &w) { return w.GetBitRate(value); });
}
VSL_API SdkErrorCode wlan_GetRadioMode(int *value) {
  return WithBackend([&](WLANInterface &w) { return w.GetRadioMode(value); });
}
VSL_API SdkErrorCode wlan_GetTransmitPower(int *value) {
  return WithBackend([&](WLANInterface &w) { return w.GetTransmitPower(value); });
}
VSL_API void wlan_ConfigSetDefault(ConfigStruct *config) {
  // The body returns a code only because WithBackend needs one; the function itself reports
  // nothing to its caller.
  WithBackend([&](WLANInterface &w) {
    w.ConfigSetDefault(config);
    return VSL_SUCCESS;
  });
}
VSL_API SdkErrorCode wlan_GetInterfaceName(WCHAR *buffer, int size) {
  return WithBackend([&](WLANInterface &w) -> SdkErrorCode {
    const std::size_t length = FieldLength(w.InterfaceName(), WLAN_INTERFACE_NAME_CHARS);
    // The size is in characters and must leave room for the terminator: an 8-character name needs
    // a size of 9. A buffer that is too small is refused and not filled in part.
    if (buffer == nullptr || size <= 0 || static_cast<std::size_t>(size) <= length) return VSL_E_BAD_ARGUMENTS;
    std::memcpy(buffer, w.InterfaceName(), length * sizeof(WCHAR));
    buffer[length] = u'\0';
    return VSL_SUCCESS;
  });
}

// Needs no backend and takes no lock, so the backends can call it themselves. Any byte values are
// allowed; only the pointer and the length count.
VSL_API SdkErrorCode wlan_IsSSIDValid(const unsigned char *ssid, int ssidLength) {
  return ssid != nullptr && ssidLength >= 1 && ssidLength <= WLAN_SSID_BYTES ? VSL_SUCCESS : 0xE70A0000u;
}
VSL_API SdkErrorCode wlan_IsWEPIndexValid(int keyIndex) { return keyIndex >= 1 && keyIndex <= 4 ? VSL_SUCCESS : 0xE70A0007u; }
// Code 1 stands for 5 characters or 10 hex digits, code 2 for 13 characters or 26 hex digits,
// matching the lengthCode that RecordToProfile stores.
VSL_API SdkErrorCode wlan_GetWEPKeyLength(const WCHAR *key, int length, int *keyLengthCode) {
  int code = 0;
  if (key != nullptr) {
    if (length == 5 || (length == 10 && AllHex(key, 10))) code = 1;
    if (length == 13 || (length == 26 && AllHex(key, 26))) code = 2;
  }
  // The code is written on failure as well, as 0, and a caller that needs only the verdict may
  // pass null.
  if (keyLengthCode != nullptr) *keyLengthCode = code;
  return code != 0 ? VSL_SUCCESS : 0xE70A0006u;
}
VSL_API SdkErrorCode wlan_IsPSKValid(const WCHAR *psk, int length) {
  if (psk == nullptr) return 0xE70A0005u;
  // From 8 to 63 characters the text is a passphrase and its content is not examined. Exactly 64
  // is the raw key and has to be all hex digits.
  if (length >= 8 && length <= 63) return VSL_SUCCESS;
  if (length == 64 && AllHex(psk, 64)) return VSL_SUCCESS;
  return 0xE70A0005u;
}
VSL_API SdkErrorCode wlan_IsAuthValid(int auth) { return Mapped(1, auth, 0xE70A0004u); }
VSL_API SdkErrorCode wlan_IsEncryptValid(int encrypt) { return Mapped(3, encrypt, 0xE70A0001u); }
VSL_API SdkErrorCode wlan_IsInfrastructureValid(int infrastructure) { return Mapped(5, infrastructure, 0xE70A0002u); }
// The answer depends on the radio: EAP value 5 translates to 1 on Summit but to -1 in the shared
// table.
VSL_API SdkErrorCode wlan_IsEAPValid(int eap) { return Mapped(7, eap, 0xE70A0003u); }
// Only the length is tested, against the same limit that RecordToProfile applies before copying;
// the text itself is not looked at.
VSL_API SdkErrorCode wlan_IsUserNameValid(const unsigned char *, int length) {
  return length <= WLAN_CREDENTIAL_BYTES ? VSL_SUCCESS : 0xE70A0012u;
}
VSL_API SdkErrorCode wlan_IsUserPasswordValid(const unsigned char *, int length) {
  return length <= WLAN_CREDENTIAL_BYTES ? VSL_SUCCESS : 0xE70A0013u;
}

}  // extern "C"
