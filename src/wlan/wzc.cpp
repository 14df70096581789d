// The zero-configuration backend: configurations are the service's
// preferred-network list of the adapter, read and rewritten through the
// service's client library "wzcsapi.dll".
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/critical_section.h"
#include "common/handle.h"
#include "common/process_state.h"
#include "common/secret.h"
#include "vslproto/wlan_wzc.h"
#include "wlan/wlan_internal.h"

namespace vsl::wlan {

namespace {

namespace wzc = vsl::proto::wzc;
namespace uio = vsl::proto::ndisuio;
using common::ClearSecret;

// Reads and changes an adapter's wireless configuration through a service library that is loaded
// once per process. Initialize loads the library and resolves its functions into the shared
// Service state; until that has happened, calls that need the service return early. A change to
// the preferred list takes the rewrite lock, reads the whole list, edits a local copy and writes
// the whole list back. Queries run through Entry, which hands the service's allocations back when
// it goes out of scope. List copies can hold key material, so they are wiped after use.
DWORD g_scanWaitMs = 3000;

// The loaded library, shared by every zero-config backend of the process.
struct Service {
  HMODULE module = nullptr;
  bool loaded = false;
  // Counts the Wzc objects alive, initialized or not; the library may go only when this returns to
  // zero.
  int live = 0;
  wzc::QueryInterfaceExFn query = nullptr;
  wzc::SetInterfaceExFn set = nullptr;
  wzc::RefreshInterfaceExFn refresh = nullptr;
  wzc::DeleteIntfObjExFn free = nullptr;
  wzc::Password2KeyFn password2Key = nullptr;

  void Unload() {
    if (module != nullptr) FreeLibrary(module);
    // The count must survive the reset, because Initialize also unloads after a failed lookup
    // while backends exist. With one backend alive, a reset to 0 would make its destructor count
    // down to -1 and miss the zero test from then on.
    const int keep = live;
    *this = Service{};
    live = keep;
  }
};
using ServiceState = common::ProcessState<Service>;
// Every rewrite of a preferred list: a read, a change, a write, as one.
struct Rewrites {};
using RewriteState = common::ProcessState<Rewrites>;

// A missing export comes back as a null pointer of the wanted type, so the caller has to test the
// result before calling through it.
template <typename Fn>
Fn Lookup(HMODULE module, const WCHAR *name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddressW(module, name)));
}

// The service's key-material mask: its registry value, or the default.
void KeyMask(BYTE (&mask)[wzc::kKeyMaskBytes]) {
  // The default goes in first, so each early exit or failed check below leaves a complete mask.
  std::memcpy(mask, wzc::kDefaultKeyMask, sizeof mask);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wzc::kParamsKey, 0, 0, &key) != ERROR_SUCCESS) return;
  common::KeyHandle owned(key);
  BYTE value[wzc::kKeyMaskBytes] = {};
  // The size goes in as the room in the buffer and comes back as the length of the stored value. A
  // longer value makes the registry call fail and a shorter one fails the size test, so a partial
  // mask is not used.
  DWORD type = 0, size = sizeof value;
  if (RegQueryValueExW(key, wzc::kKeyMaskValue, nullptr, &type, value, &size) == ERROR_SUCCESS && type == REG_BINARY &&
      size == sizeof value)
    std::memcpy(mask, value, sizeof mask);
}

// Changes the buffer in place. The mask is fetched anew on each call, so a changed registry value
// takes effect at the next save, and the local copy is wiped before returning.
void Mask(BYTE *material, std::size_t size) {
  BYTE mask[wzc::kKeyMaskBytes];
  KeyMask(mask);
  wzc::MaskKeyMaterial(material, size, mask);
  ClearSecret(mask, sizeof mask);
}

// The entries of a network list block, never past the block.
std::vector<wzc::WZC_WLAN_CONFIG> Entries(const wzc::RAW_DATA &block) {
  std::vector<wzc::WZC_WLAN_CONFIG> out;
  const BYTE *data = vsl::proto::FromDevicePtr<const BYTE>(block.pData);
  // This test also protects the subtraction below: the lengths are unsigned, so a block shorter
  // than its header would wrap round to a huge number of entries.
  if (data == nullptr || block.dwDataLen < wzc::kListItemsOffset) return out;
  DWORD count = 0;
  std::memcpy(&count, data, sizeof count);
  const DWORD fits = (block.dwDataLen - wzc::kListItemsOffset) / sizeof(wzc::WZC_WLAN_CONFIG);
  // The count in the block is trusted only as far as its bytes reach. If it claims 5 entries but
  // there is room for two and a half, the division gives 2 and 2 are copied.
  count = std::min(count, fits);
  out.resize(count);
  if (count > 0) std::memcpy(out.data(), data + wzc::kListItemsOffset, count * sizeof(wzc::WZC_WLAN_CONFIG));
  return out;
}

class Wzc final : public WLANInterface {
 public:
  // Only counts the object; the library is loaded later, by Initialize.
  Wzc() { ++ServiceState::Lock()->live; }
  ~Wzc() override {
    auto s = ServiceState::Lock();
    // The last backend to go unloads the library. An Entry calls into it from its destructor, so
    // none may outlive its backend.
    if (--s->live == 0 && s->loaded) s->Unload();
  }

  SdkErrorCode Initialize() override {
    {
      auto s = ServiceState::Lock();
      // Only the first successful Initialize in the process loads the library; later backends find
      // it loaded and go on to their own adapter check.
      if (!s->loaded) {
        HMODULE m = LoadLibraryW(wzc::kModuleName);
        if (m == nullptr) return VSL_MAKE_ERROR(FACILITY_WINCE, GetLastError());
        s->module = m;
        s->query = Lookup<wzc::QueryInterfaceExFn>(m, wzc::kQueryInterfaceEx);
        s->set = Lookup<wzc::SetInterfaceExFn>(m, wzc::kSetInterfaceEx);
        s->refresh = Lookup<wzc::RefreshInterfaceExFn>(m, wzc::kRefreshInterfaceEx);
        s->free = Lookup<wzc::DeleteIntfObjExFn>(m, wzc::kDeleteIntfObjEx);
        // These three exports are required to be present but are not kept, as nothing here calls
        // them.
        const bool rest = GetProcAddressW(m, wzc::kEnumEapExtensions) != nullptr && GetProcAddressW(m, wzc::kQueryContext) != nullptr &&
                          GetProcAddressW(m, wzc::kSetContext) != nullptr;
        if (s->query == nullptr || s->set == nullptr || s->refresh == nullptr || s->free == nullptr || !rest) {
          // Read before Unload, because FreeLibrary may replace the thread's last error.
          const DWORD error = GetLastError();
          s->Unload();
          return VSL_MAKE_ERROR(FACILITY_WINCE, error);
        }
        // Optional: without it, pass phrases cannot be saved.
        s->password2Key = Lookup<wzc::Password2KeyFn>(m, wzc::kPassword2Key);
        s->loaded = true;
      }
    }
    // Set only after a successful check, so a backend that was refused asks the service again at
    // its next Initialize. The library stays loaded after a refusal.
    if (checked_) return VSL_SUCCESS;
    // Each backend asks once whether the service runs on its adapter.
    Entry e(*this);
    if (e.Query(wzc::INTF_ENABLED) != 0 || (e.entry.dwCtlFlags & wzc::INTF_ENABLED) == 0) return unsupported_;
    checked_ = true;
    return VSL_SUCCESS;
  }

  int ConfigGetAll(ConfigStruct *configs, int maxCount) override {
    if (!Loaded()) return 0;
    Entry e(*this);
    if (e.Query(wzc::INTF_PREFLIST) != 0) return 0;
    std::vector<wzc::WZC_WLAN_CONFIG> items = Entries(e.entry.rdStSSIDList);
    const int count = static_cast<int>(items.size());
    // All or nothing: when the array is null or too small, nothing is written and the needed count
    // is returned. With 5 saved networks and room for 3, the caller gets 5 and an untouched array,
    // and can call again with more room.
    if (count == 0 || configs == nullptr || count > maxCount) {
      ClearSecret(items.data(), items.size() * sizeof(wzc::WZC_WLAN_CONFIG));
      return count;
    }
    for (int i = 0; i < count; ++i) {
      const wzc::WZC_WLAN_CONFIG &item = items[static_cast<std::size_t>(i)];
      ConfigStruct &c = configs[i];
      ConfigSetDefault(&c);
      // The length comes from the service, so it is cut to the size of the field before it drives
      // the copy.
      c.ssidLength = std::min<DWORD>(item.Ssid.SsidLength, WLAN_SSID_BYTES);
      std::memcpy(c.ssid, item.Ssid.Ssid, c.ssidLength);
      // The even MapValue tables (0, 2, 4, 6) turn service values into the SDK's, and Save uses
      // the odd ones (1, 3, 5, 7) for the way back. A changed mapping has to be changed in both
      // tables of its pair.
      c.encrypt = MapValue(2, static_cast<int>(item.Privacy));
      // Both WPA modes are recognized by the authentication mode and override the encryption
      // mapped from Privacy. This mirrors Save, which turns encrypt 4 into kAuthWpa and encrypt 3
      // into kAuthWpaPsk.
      if (item.AuthenticationMode == static_cast<LONG>(uio::kAuthWpa)) {
        c.encrypt = 4;
        c.auth = 2;
      } else if (item.AuthenticationMode == static_cast<LONG>(uio::kAuthWpaPsk)) {
        c.encrypt = 3;
        c.auth = 2;
      } else {
        c.auth = MapValue(0, item.AuthenticationMode);
      }
      c.eap = MapValue(6, static_cast<int>(item.EapolParams.dwEapType));
      c.infrastructure = MapValue(4, static_cast<int>(item.InfrastructureMode));
      // The service counts keys from 0 and the SDK from 1, so stored index 0 is reported as key 1.
      // Without a key present, the default from ConfigSetDefault stays.
      if ((item.dwCtlFlags & wzc::WZCCTL_WEPK_PRESENT) != 0) c.keyIndex = static_cast<int32_t>(item.KeyIndex) + 1;
    }
    ClearSecret(items.data(), items.size() * sizeof(wzc::WZC_WLAN_CONFIG));
    return count;
  }

  SdkErrorCode ConfigRemove(const uint8_t *ssid, int ssidLength) override {
    if (!Loaded()) return unsupported_;
    // Held from the read to the write. Otherwise two backends could read the same list, and the
    // second write would undo the first one's change.
    auto rewriting = RewriteState::Lock();
    if (wlan_IsSSIDValid(ssid, ssidLength) != VSL_SUCCESS) return 0xE70A0000u;
    std::vector<wzc::WZC_WLAN_CONFIG> items;
    SdkErrorCode rc = ReadPreferred(&items);
    if (rc != VSL_SUCCESS) return rc;
    auto it = std::find_if(items.begin(), items.end(), [&](const wzc::WZC_WLAN_CONFIG &c) { return SameSsid(c, ssid, ssidLength); });
    // An SSID that is not in the list counts as success, and the service is neither written to nor
    // refreshed.
    if (it != items.end()) {
      items.erase(it);
      rc = WritePreferred(items);
      if (rc == VSL_SUCCESS) Refresh(wzc::INTF_PREFLIST);
    }
    ClearSecret(items.data(), items.size() * sizeof(wzc::WZC_WLAN_CONFIG));
    return rc;
  }

  SdkErrorCode ConfigRemoveAll() override {
    if (!Loaded()) return unsupported_;
    auto rewriting = RewriteState::Lock();
    std::vector<wzc::WZC_WLAN_CONFIG> items;
    // The entries themselves are not needed; the read serves as a check, and if it fails its error
    // is returned and the list is left alone.
    SdkErrorCode rc = ReadPreferred(&items);
    ClearSecret(items.data(), items.size() * sizeof(wzc::WZC_WLAN_CONFIG));
    if (rc != VSL_SUCCESS) return rc;
    rc = WritePreferred({});
    if (rc == VSL_SUCCESS) Refresh(wzc::INTF_PREFLIST);
    return rc;
  }

  SdkErrorCode ConfigSave(const ConfigStruct *config) override {
    if (!Loaded()) return unsupported_;
    auto rewriting = RewriteState::Lock();
    std::vector<wzc::WZC_WLAN_CONFIG> items;
    const SdkErrorCode rc = Save(config, &items);
    ClearSecret(items.data(), items.size() * sizeof(wzc::WZC_WLAN_CONFIG));
    return rc;
  }

  int GetAvailableNetworks(NetworkStruct *networks, int maxCount) override {
    if (!Loaded() || networks == nullptr || maxCount <= 0) return 0;
    auto e = std::make_unique<Entry>(*this);
    if (e->Query(wzc::INTF_ALL) != 0) return 0;
    std::vector<wzc::WZC_WLAN_CONFIG> visible = Entries(e->entry.rdBSSIDList);
    // Scans only when the service has no networks to show, and at most three times. At the default
    // wait this can block the caller for about 9 seconds. The pause is skipped when the scan
    // request fails, but the list is still queried again.
    for (int attempt = 0; visible.empty() && attempt < 3; ++attempt) {
      if (Refresh(wzc::INTF_LIST_SCAN) == 0) Sleep(g_scanWaitMs);
      e = std::make_unique<Entry>(*this);
      if (e->Query(wzc::INTF_ALL) != 0) return 0;
      visible = Entries(e->entry.rdBSSIDList);
    }
    if (visible.empty()) return 0;
    // Taken from the same entry as the final list. The capability block belongs to that entry, so
    // it must be read while the entry is alive.
    const DWORD caps = e->entry.dwCapabilities;
    const bool aesPair = HasAesPair(e->entry.rdNicCapabilities);
    const int n = std::min(static_cast<int>(visible.size()), maxCount);
    for (int i = 0; i < n; ++i) {
      const wzc::WZC_WLAN_CONFIG &v = visible[static_cast<std::size_t>(i)];
      NetworkStruct &out = networks[i];
      std::memset(&out, 0, sizeof out);
      out.ssidLength = std::min<DWORD>(v.Ssid.SsidLength, WLAN_SSID_BYTES);
      std::memcpy(out.ssid, v.Ssid.Ssid, out.ssidLength);
      MacText(v.MacAddress, sizeof v.MacAddress, out.macAddress, WLAN_MAC_TEXT_CHARS);
      out.infrastructure = MapValue(4, static_cast<int>(v.InfrastructureMode));
      out.signalStrength = v.Rssi;
      const DWORD f = v.Configuration.DSConfig;
      out.channelFrequency = f > 3000 ? f / 1000 : f;
      const LONG m = v.AuthenticationMode;
      const DWORD p = v.Privacy;
      // A WPA or WPA2 mode counts only if the adapter reports that capability. Mode 6 with privacy
      // 6 gives auth 2 and encrypt 6 on a WPA2 adapter; without the capability it falls to the
      // last branch and gives auth 0 and encrypt 2.
      const bool wpa2 = (caps & wzc::INTFCAP_WPA2) != 0, wpa = (caps & wzc::INTFCAP_WPA) != 0;
      if (wpa2 && m == 6) {
        out.auth = 2;
        out.encrypt = p == 6 ? 6 : 11;
      } else if (wpa2 && m == 7) {
        out.auth = 2;
        out.encrypt = p == 6 ? 5 : 13;
      } else if (wpa && m == 3) {
        out.auth = 2;
        // The AES result needs both the network's privacy value and an AES pair offered by the
        // adapter. In the branch below, mode 4 with privacy 6 gives 12 with such a pair and 3
        // without.
        out.encrypt = aesPair && p == 6 ? 10 : 4;
      } else if (wpa && m == 4) {
        out.auth = 2;
        out.encrypt = aesPair && p == 6 ? 12 : 3;
      } else {
        out.auth = m == 1 ? 1 : 0;
        out.encrypt = p == 1 ? 0 : 2;
      }
    }
    return n;
  }

  int GetCurrentConnection(ConnectionStateStruct *state) override {
    // The base class fills the state first; this override only refines the infrastructure and
    // encryption fields with what the service knows.
    if (!Loaded() || WLANInterface::GetCurrentConnection(state) == 0) return 0;
    Entry e(*this);
    if (e.Query(wzc::INTF_ALL) != 0) {
      // The base call has already reported a connection, so its flag is withdrawn to agree with
      // the return value of 0.
      state->isAssociated = 0;
      return 0;
    }
    state->infrastructure = MapValue(4, e.entry.nInfraMode);
    if (e.entry.nAuthMode == static_cast<LONG>(uio::kAuthWpa))
      state->encrypt = 4;
    else if (e.entry.nAuthMode == static_cast<LONG>(uio::kAuthWpaPsk))
      state->encrypt = 3;
    else
      state->encrypt = MapValue(2, e.entry.nWepStatus);
    return 1;
  }

  // Connects by preference order: the network is moved to the front of the list and the service is
  // asked to refresh. Success therefore means the list was accepted, not that the adapter has
  // associated.
  SdkErrorCode Connect(const uint8_t *ssid, int ssidLength) override {
    if (!Loaded()) return unsupported_;
    auto rewriting = RewriteState::Lock();
    if (wlan_IsSSIDValid(ssid, ssidLength) != VSL_SUCCESS) return 0xE70A0000u;
    std::vector<wzc::WZC_WLAN_CONFIG> items;
    SdkErrorCode rc = ReadPreferred(&items);
    if (rc == VSL_SUCCESS) {
      auto it = std::find_if(items.begin(), items.end(), [&](const wzc::WZC_WLAN_CONFIG &c) { return SameSsid(c, ssid, ssidLength); });
      // Tested first, because a search in an empty list also ends at end() and would report the
      // code for an unknown network.
      if (items.empty()) {
        rc = 0xE70A000Du;
      } else if (it == items.end()) {
        // A network must have been saved before it can be connected to; nothing is added here.
        rc = 0xE70A000Eu;
      } else if (it != items.begin()) {
        // Moves the one entry and keeps the order of the rest: with A, B, C and a request for C,
        // the list becomes C, A, B. If the entry is already first, the call succeeds without a
        // write or a refresh.
        std::rotate(items.begin(), it, it + 1);
        rc = WritePreferred(items);
        if (rc == VSL_SUCCESS) Refresh(wzc::INTF_PREFLIST);
      }
    }
    ClearSecret(items.data(), items.size() * sizeof(wzc::WZC_WLAN_CONFIG));
    return rc;
  }

  SdkErrorCode GetConnectToAll(bool *connectToAll) override {
    if (!Loaded()) return VSL_SUCCESS;
    if (connectToAll == nullptr) return VSL_E_INVALID_DATA;
    Entry e(*this);
    if (e.Query(wzc::INTF_FALLBACK) != 0) return VSL_MAKE_ERROR(FACILITY_SDK_COMMON, GetLastError());
    *connectToAll = (e.entry.dwCtlFlags & wzc::INTF_FALLBACK) != 0;
    return VSL_SUCCESS;
  }

  SdkErrorCode SetConnectToAll(bool on) override {
    if (!Loaded()) return unsupported_;
    wzc::INTF_ENTRY_EX e = Blank();
    // Only the fallback bit is named in the mask of the call below, so this entry carries no other
    // settings.
    e.dwCtlFlags = on ? wzc::INTF_FALLBACK : 0;
    DWORD flags = 0;
    if (Api().set(nullptr, wzc::INTF_FALLBACK, &e, &flags) != 0) return VSL_MAKE_ERROR(FACILITY_SDK_COMMON, GetLastError());
    Refresh(wzc::INTF_FALLBACK);
    return VSL_SUCCESS;
  }

  SdkErrorCode SetBitRate(int) override { return unsupported_; }
  SdkErrorCode SetRadioMode(int) override { return unsupported_; }
  SdkErrorCode SetTransmitPower(int) override { return unsupported_; }
  SdkErrorCode GetBitRate(int *) override { return unsupported_; }
  SdkErrorCode GetRadioMode(int *) override { return unsupported_; }
  SdkErrorCode GetTransmitPower(int *) override { return unsupported_; }
  bool IsThirdPartyConfigActive() override { return true; }

 private:
  // One queried entry; what the service allocated for it is freed with it.
  struct Entry {
    // Starts from a blank entry that holds only the adapter name, which tells the service which
    // adapter is meant.
    explicit Entry(Wzc &owner) : backend(owner), entry(owner.Blank()) {}
    ~Entry() {
      // A failed query is not followed by a free. Query an Entry once only, since the destructor
      // makes a single free call; GetAvailableNetworks makes a new Entry for each attempt.
      if (queried) backend.Api().free(&entry);
    }
    // A copy would hold the same service pointers and free them a second time.
    Entry(const Entry &) = delete;
    Entry &operator=(const Entry &) = delete;
    DWORD Query(DWORD mask) {
      DWORD flags = 0;
      const DWORD rc = backend.Api().query(nullptr, mask, &entry, &flags);
      queried = rc == 0;
      return rc;
    }
    Wzc &backend;
    wzc::INTF_ENTRY_EX entry;
    bool queried = false;
  };

  // The entry points; valid while loaded (a backend holds the library).
  const Service &Api() const { return ServiceState::Unlocked(); }
  // The answer is for the process, not for this object: it becomes true for a backend once any
  // backend has loaded the library.
  bool Loaded() const {
    auto s = ServiceState::Lock();
    return s->loaded;
  }

  wzc::INTF_ENTRY_EX Blank() const {
    wzc::INTF_ENTRY_EX e{};
    // The entry points into interfaceName_ rather than holding the text, so it must not be used
    // after the backend is gone.
    e.wszGuid = vsl::proto::ToDevicePtr(interfaceName_);
    return e;
  }

  DWORD Refresh(DWORD mask) {
    wzc::INTF_ENTRY_EX e = Blank();
    DWORD flags = 0;
    return Api().refresh(nullptr, mask, &e, &flags);
  }

  static bool SameSsid(const wzc::WZC_WLAN_CONFIG &c, const uint8_t *ssid, int length) {
    // Lengths are compared first, so "shop" does not match "shop2" and memcmp stays within the
    // given bytes. The match is exact, upper and lower case included.
    return c.Ssid.SsidLength == static_cast<DWORD>(length) && std::memcmp(c.Ssid.Ssid, ssid, static_cast<std::size_t>(length)) == 0;
  }

  static bool HasAesPair(const wzc::RAW_DATA &block) {
    const BYTE *data = vsl::proto::FromDevicePtr<const BYTE>(block.pData);
    if (data == nullptr || block.dwDataLen < wzc::kCapabilityPairsOffset) return false;
    DWORD pairs = 0;
    std::memcpy(&pairs, data + 4, sizeof pairs);
    // Limits the reported number of pairs to those that fit in the block, as Entries does for
    // networks.
    pairs = std::min<DWORD>(pairs, (block.dwDataLen - wzc::kCapabilityPairsOffset) / sizeof(wzc::AUTH_ENCRYPT_PAIR));
    for (DWORD i = 0; i < pairs; ++i) {
      wzc::AUTH_ENCRYPT_PAIR p{};
      std::memcpy(&p, data + wzc::kCapabilityPairsOffset + i * sizeof p, sizeof p);
      if ((p.authMode == uio::kAuthWpa || p.authMode == uio::kAuthWpaPsk) && p.cipher == uio::kEncryptionAes) return true;
    }
    return false;
  }

  SdkErrorCode ReadPreferred(std::vector<wzc::WZC_WLAN_CONFIG> *items) {
    Entry e(*this);
    const DWORD rc = e.Query(wzc::INTF_PREFLIST);
    if (rc != 0) return VSL_MAKE_ERROR(FACILITY_WINCE, rc);
    *items = Entries(e.entry.rdStSSIDList);
    return VSL_SUCCESS;
  }

  SdkErrorCode WritePreferred(const std::vector<wzc::WZC_WLAN_CONFIG> &items) {
    // Builds the same layout that Entries reads: the count at the start, the items from
    // kListItemsOffset on, zeros between. An empty list still gives a valid block with count 0,
    // which is how ConfigRemoveAll clears the list.
    std::vector<BYTE> block(wzc::kListItemsOffset + items.size() * sizeof(wzc::WZC_WLAN_CONFIG), 0);
    const DWORD count = static_cast<DWORD>(items.size());
    std::memcpy(block.data(), &count, sizeof count);
    if (!items.empty()) std::memcpy(block.data() + wzc::kListItemsOffset, items.data(), items.size() * sizeof(wzc::WZC_WLAN_CONFIG));
    wzc::INTF_ENTRY_EX e = Blank();
    e.rdStSSIDList.dwDataLen = static_cast<DWORD>(block.size());
    e.rdStSSIDList.pData = vsl::proto::ToDevicePtr(block.data());
    DWORD flags = 0;
    const DWORD rc = Api().set(nullptr, wzc::INTF_PREFLIST, &e, &flags);
    // The block holds a second copy of the key material, so it is wiped whether or not the write
    // succeeded.
    ClearSecret(block.data(), block.size());
    return rc == 0 ? VSL_SUCCESS : VSL_MAKE_ERROR(FACILITY_WINCE, rc);
  }

  // A WEP key text into the entry, masked, under its own 0-based index.
  SdkErrorCode PutWepKey(wzc::WZC_WLAN_CONFIG *item, const WCHAR *key, DWORD index) {
    if (item == nullptr) return VSL_E_INVALID_DATA;
    if (key == nullptr) return 0xE70A0006u;
    // Clears the previous key, so a 5-byte key stored over a 13-byte one leaves no old bytes
    // behind it.
    std::memset(item->KeyMaterial, 0, sizeof item->KeyMaterial);
    const std::size_t chars = FieldLength(key, WLAN_WEP_KEY_CHARS - 1);
    std::size_t bytes = 0;
    // The length alone decides the form: 5 or 13 characters are the key bytes themselves, 10 or 26
    // are hex digits. "12345" and "3132333435" both give the bytes 0x31 to 0x35.
    if (chars == 5 || chars == 13) {
      for (std::size_t i = 0; i < chars; ++i) {
        // A wider character would lose its upper half in the cast and silently store a different
        // key.
        if (key[i] > 0xFF) return 0xE70A0006u;
        item->KeyMaterial[i] = static_cast<BYTE>(key[i]);
      }
      bytes = chars;
    } else if (chars == 10 || chars == 26) {
      if (!AllHex(key, chars)) return 0xE70A0006u;
      for (std::size_t i = 0; i < chars / 2; ++i) item->KeyMaterial[i] = static_cast<BYTE>(HexPair(key + 2 * i));
      bytes = chars / 2;
    } else {
      return 0xE70A0006u;
    }
    // Covers the whole field, including the zeros after a short key, and so must come after the
    // last key byte is written.
    Mask(item->KeyMaterial, sizeof item->KeyMaterial);
    item->KeyLength = static_cast<DWORD>(bytes);
    item->KeyIndex = index;
    item->EapolParams.bEnable8021x = 0;
    item->EapolParams.dwEapFlags = 0;
    item->Privacy = uio::kEncryptionWep;
    item->InfrastructureMode = uio::kInfrastructure;
    if (bytes == 5)
      item->dwCtlFlags |= wzc::WZCCTL_40BIT;
    else
      item->dwCtlFlags &= ~wzc::WZCCTL_40BIT;
    item->dwCtlFlags &= ~(wzc::WZCCTL_WEPK_XFORMAT | wzc::WZCCTL_ONEX_ENABLED);
    item->dwCtlFlags |= wzc::WZCCTL_WEPK_PRESENT;
    return VSL_SUCCESS;
  }

  // Does not check its input: any other character is treated as an upper-case letter, so callers
  // run AllHex first. "AF" gives 10 << 4 | 15, which is 175.
  static unsigned HexPair(const WCHAR *p) {
    auto v = [](WCHAR c) -> unsigned {
      if (c >= u'0' && c <= u'9') return static_cast<unsigned>(c - u'0');
      if (c >= u'a' && c <= u'f') return static_cast<unsigned>(c - u'a' + 10);
      return static_cast<unsigned>(c - u'A' + 10);
    };
    return v(p[0]) << 4 | v(p[1]);
  }

  SdkErrorCode Save(const ConfigStruct *c, std::vector<wzc::WZC_WLAN_CONFIG> *items) {
    if (c == nullptr || c->ssidLength < 1 || c->ssidLength > WLAN_SSID_BYTES) return 0xE70A0000u;
    const int ssidLength = static_cast<int>(c->ssidLength);
    SdkErrorCode rc = ReadPreferred(items);
    if (rc != VSL_SUCCESS) return rc;
    auto it = std::find_if(items->begin(), items->end(), [&](const wzc::WZC_WLAN_CONFIG &x) { return SameSsid(x, c->ssid, ssidLength); });
    if (it == items->end()) {
      items->push_back(wzc::WZC_WLAN_CONFIG{});
      items->back().Length = sizeof(wzc::WZC_WLAN_CONFIG);
      // push_back may move the storage, so the iterator is taken again. The reference below relies
      // on the list not growing after this point.
      it = items->end() - 1;
    }
    wzc::WZC_WLAN_CONFIG &item = *it;
    item.Ssid.SsidLength = c->ssidLength;
    std::memset(item.Ssid.Ssid, 0, sizeof item.Ssid.Ssid);
    std::memcpy(item.Ssid.Ssid, c->ssid, c->ssidLength);
    // All four values are mapped before any is stored in the item. An unknown one returns its own
    // error code, and since only the local list was touched, the service's list stays as it was.
    const int infra = MapValue(5, c->infrastructure);
    if (infra == -1) return 0xE70A000Au;
    const int privacy = MapValue(3, c->encrypt);
    if (privacy == -1) return 0xE70A0009u;
    const int auth = MapValue(1, c->auth);
    if (auth == -1) return 0xE70A000Cu;
    const int eap = MapValue(7, c->eap);
    if (eap == -1) return 0xE70A000Bu;
    item.InfrastructureMode = static_cast<DWORD>(infra);
    item.Privacy = static_cast<DWORD>(privacy);
    item.AuthenticationMode = auth;
    item.EapolParams.dwEapType = static_cast<DWORD>(eap);
    item.dwCtlFlags |= wzc::WZCCTL_40BIT;
    switch (c->encrypt) {
      case 0:
        if (item.AuthenticationMode == -2) item.AuthenticationMode = 0;
        break;
      case 1: {
        if (c->keyIndex < 1 || c->keyIndex > 4) return 0xE70A0007u;
        const WCHAR *keys[4] = {c->wepKey1, c->wepKey2, c->wepKey3, c->wepKey4};
        const int transmit = c->keyIndex - 1;
        int order[4], n = 0;
        for (int k = 0; k < 4; ++k)
          if (k != transmit) order[n++] = k;
        // The transmit key goes last, because each write stores the entry with one key and its
        // index, and the last write decides what the entry shows. With keyIndex 2 the order is 0,
        // 2, 3, 1.
        order[n] = transmit;
        bool any = false;
        for (int k : order) {
          if (keys[k][0] == u'\0') continue;
          rc = PutWepKey(&item, keys[k], static_cast<DWORD>(k));
          if (rc != VSL_SUCCESS) return rc;
          rc = WritePreferred(*items);
          if (rc != VSL_SUCCESS) return rc;
          any = true;
        }
        // A WEP network without a key would be saved as nothing at all.
        return any ? VSL_SUCCESS : 0xE70A0006u;
      }
      case 2:
        item.EapolParams.bEnable8021x = 1;
        item.dwCtlFlags = (item.dwCtlFlags & ~DWORD{3}) | wzc::WZCCTL_40BIT;
        if (item.AuthenticationMode == -2) item.AuthenticationMode = 0;
        item.KeyLength = 0;
        break;
      case 3: {
        item.AuthenticationMode = static_cast<LONG>(uio::kAuthWpaPsk);
        item.EapolParams.bEnable8021x = 1;
        const std::size_t chars = FieldLength(c->psk, WLAN_PSK_CHARS);
        // 8 to 63 characters are a pass phrase and exactly 64 are the key itself in hex, which
        // gives the 32 bytes of KeyLength.
        if (chars < 8 || chars > 64) return 0xE70A0005u;
        item.KeyLength = 32;
        item.dwCtlFlags |= 0x8003u;
        std::memset(item.KeyMaterial, 0, sizeof item.KeyMaterial);
        if (chars == 64) {
          if (!AllHex(c->psk, 64)) return 0xE70A0005u;
          for (std::size_t i = 0; i < 32; ++i) item.KeyMaterial[i] = static_cast<BYTE>(HexPair(c->psk + 2 * i));
        } else {
          if (Api().password2Key == nullptr) return VSL_E_NOT_SUPPORTED;
          common::Cleared<char[256]> phrase;
          const int bytes = WideCharToMultiByte(CP_UTF8, 0, c->psk, static_cast<int>(chars), *phrase, 255, nullptr, nullptr);
          // The limit is on UTF-8 bytes, not characters: 40 characters of two bytes each pass the
          // length test above but make 80 bytes and are refused here.
          if (bytes <= 0 || bytes > 63) return 0xE70A0005u;
          (*phrase)[bytes] = '\0';
          // WPA derives the key from the phrase and the SSID together, so the item's SSID must
          // already be set when this is called.
          if (Api().password2Key(&item, *phrase) != 0) return 0xE70A0005u;
        }
        Mask(item.KeyMaterial, sizeof item.KeyMaterial);
        break;
      }
      case 4:
        item.AuthenticationMode = static_cast<LONG>(uio::kAuthWpa);
        item.EapolParams.bEnable8021x = 1;
        item.dwCtlFlags = (item.dwCtlFlags & ~DWORD{3}) | wzc::WZCCTL_40BIT;
        // Replaces the privacy value mapped above, so this mode is stored with TKIP whatever the
        // table returned.
        item.Privacy = uio::kEncryptionTkip;
        break;
      default: break;
    }
    // Shared ending that keeps the EAP flags in line with the 802.1X switch. The WEP case returns
    // before this, as PutWepKey has already cleared those fields.
    if (item.EapolParams.bEnable8021x != 0) {
      item.EapolParams.dwEapFlags = wzc::kEapFlags8021x;
      item.dwCtlFlags |= wzc::WZCCTL_ONEX_ENABLED;
    } else {
      item.EapolParams.dwEapFlags = 0;
    }
    return WritePreferred(*items);
  }

  bool checked_ = false;
};

}  // namespace

// The result still needs a successful Initialize; creating it neither loads the library nor
// contacts the service.
std::unique_ptr<WLANInterface> MakeWzc() { return std::make_unique<Wzc>(); }

// Applies to all zero-config backends in the process, from their next pause on.
void SetScanWaitForTest(DWORD milliseconds) { g_scanWaitMs = milliseconds; }

}  // namespace vsl::wlan
