// The radio environment: access points, one radio per wireless adapter with
// its connection state machine, the zero-configuration service's state and
// the Summit kit's store, and the two modules that front them.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "ndisuio/ndisuio_internal.h"
#include "terminal/drivers.h"
#include "util/debug.h"
#include "vslemu/ndisuio.h"
#include "vslemu/terminal.h"
#include "vslemu/text.h"
#include "vslemu/wlan.h"
#include "vslhost/kernel.h"
#include "vslhost/modules.h"
#include "vslhost/registry.h"
#include "vslproto/wlan_summit.h"
#include "vslproto/wlan_wzc.h"
#include "wlan/wlan_internal.h"

namespace vslemu {

WlanEnvironment::~WlanEnvironment() = default;

const char *LinkStateName(LinkState state) {
  switch (state) {
    case LinkState::Disconnected: return "disconnected";
    case LinkState::Associating: return "associating";
    case LinkState::Authenticating: return "authenticating";
    case LinkState::Connected: return "connected";
  }
  return "unknown";
}

// Channels 1 to 13 lie 5 MHz apart, so channel 6 gives 2407000 + 30000 = 2437000. Channel 14 is
// off that grid: the formula would give 2477000 instead of 2484000.
uint32_t ChannelKHz(uint32_t channel) { return channel == 14 ? 2484000u : 2407000u + 5000u * channel; }

namespace wlan {
namespace {

namespace uio = vsl::proto::ndisuio;
namespace wzc = vsl::proto::wzc;
namespace kit = vsl::proto::summit;

// The kit keeps credentials masked in its store, as the service does.
void MaskKitSecrets(kit::SDC_CONFIG &p) {
  // Masking is its own inverse: KitSave calls this before writing and KitLoad after reading. The
  // fields and the mask must stay the same on both sides or stored profiles become unreadable.
  wzc::MaskKeyMaterial(p.userPassword, sizeof p.userPassword, wzc::kDefaultKeyMask);
  wzc::MaskKeyMaterial(reinterpret_cast<BYTE *>(p.psk), sizeof p.psk, wzc::kDefaultKeyMask);
  for (auto &k : p.wepKeys) wzc::MaskKeyMaterial(k.key, sizeof k.key, wzc::kDefaultKeyMask);
}

// Starts from the default mask and replaces it only by a binary registry value of exactly the
// right size. The value is read into a buffer of its own so that a failed or short read cannot
// leave a mixture of the two.
void ServiceMask(BYTE (&mask)[wzc::kKeyMaskBytes]) {
  std::memcpy(mask, wzc::kDefaultKeyMask, sizeof mask);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wzc::kParamsKey, 0, 0, &key) != ERROR_SUCCESS) return;
  BYTE value[wzc::kKeyMaskBytes];
  DWORD type = 0, size = sizeof value;
  if (RegQueryValueExW(key, wzc::kKeyMaskValue, nullptr, &type, value, &size) == ERROR_SUCCESS && type == REG_BINARY &&
      size == sizeof value)
    std::memcpy(mask, value, sizeof mask);
  RegCloseKey(key);
}

// Asks for the size first and then for the data. A missing key, another type, a value above 1 MiB
// and a failed read all give an empty vector, so callers cannot tell these from an empty value.
std::vector<BYTE> ReadBinary(HKEY root, const std::u16string &path, const WCHAR *name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, 0, &key) != ERROR_SUCCESS) return {};
  DWORD type = 0, size = 0;
  std::vector<BYTE> out;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_BINARY && size <= (1u << 20)) {
    out.resize(size);
    if (RegQueryValueExW(key, name, nullptr, &type, out.data(), &size) != ERROR_SUCCESS) out.clear();
    // The second query reports the size it really delivered, so a value that shrank between the
    // two calls is cut to fit.
    out.resize(std::min<std::size_t>(out.size(), size));
  }
  RegCloseKey(key);
  return out;
}

// Creates the key when it is missing. The size is in bytes, and for strings the callers include
// the terminating zero.
bool WriteValue(HKEY root, const std::u16string &path, const WCHAR *name, DWORD type, const void *data, DWORD size) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, 0, nullptr, &key, &disposition) != ERROR_SUCCESS) return false;
  const bool ok = RegSetValueExW(key, name, 0, type, static_cast<const BYTE *>(data), size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

// The fallback is returned for a missing key, a missing value or one that is not four bytes long.
// KitPrepareStore uses this to tell an absent value from a stored 0.
DWORD ReadDword(const std::u16string &path, const WCHAR *name, DWORD fallback) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, 0, &key) != ERROR_SUCCESS) return fallback;
  DWORD type = 0, v = 0, size = sizeof v;
  const bool ok = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(&v), &size) == ERROR_SUCCESS && size == 4;
  RegCloseKey(key);
  return ok ? v : fallback;
}

// Two decimal digits, so 7 gives \Config07 and 12 gives \Config12. Profile keys count from 1, and
// an index above 99 would not fit.
std::u16string ConfigKey(DWORD index) {
  char16_t digits[3] = {static_cast<char16_t>(u'0' + index / 10), static_cast<char16_t>(u'0' + index % 10), 0};
  return std::u16string(kit::kStoreKey) + u"\\Config" + digits;
}

// Accepts exactly 64 hexadecimal digits. An empty result is no error for KitMatches, which then
// takes the text as a pass phrase.
std::optional<Psk> HexPsk(const char *text, std::size_t size) {
  if (size != 64) return std::nullopt;
  Psk p{};
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned v = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = text[2 * i + static_cast<std::size_t>(k)];
      unsigned d = 0;
      if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
      else return std::nullopt;
      // "4F" becomes 4 and then 4 * 16 + 15 = 79.
      v = v * 16 + d;
    }
    p[i] = static_cast<uint8_t>(v);
  }
  return p;
}

// A given key wins over the pass phrase. The SSID goes into the derivation, so renaming an access
// point changes the key its pass phrase yields. That derivation runs its 4096 rounds again on each
// call.
Psk ApPsk(const AccessPoint &ap) { return ap.psk ? *ap.psk : DerivePsk(ap.passphrase, ap.ssid); }

bool IsPsk(ApSecurity s) { return s == ApSecurity::WpaPsk || s == ApSecurity::Wpa2Psk; }
bool IsEnterprise(ApSecurity s) { return s == ApSecurity::Wpa || s == ApSecurity::Wpa2; }

// What the zero-configuration service knows about one adapter. A new adapter is enabled, does not
// fall back to open networks, and has an empty list until LoadPreferred or ServiceSet fills it.
struct ServiceAdapter {
  bool enabled = true;
  bool fallback = false;
  // Kept in the order received, which is also the order in which Target tries the networks. Key
  // material in here is still masked.
  std::vector<wzc::WZC_WLAN_CONFIG> preferred;
  // The WEP keys written for each network, unmasked, by 0-based index; the
  // transmit key is the one written last.
  std::map<std::vector<uint8_t>, std::pair<std::array<std::vector<uint8_t>, 4>, DWORD>> wep;
};

// One radio with its link. The access point is remembered by address and not by pointer, because
// adding to or erasing from aps_ moves its elements.
struct RadioSlot {
  RadioInfo info;
  std::optional<MacAddress> current;
  // Tick count at the moment of connecting, from which Fill works out the traffic.
  DWORD since = 0;
};

class Environment;
// Guards g_env alone. The pointer is weak, so this global does not keep an environment alive after
// its owners have let go.
std::mutex g_envMu;
std::weak_ptr<Environment> g_env;

std::shared_ptr<Environment> Current() {
  // The strong reference returned here keeps the environment alive for the length of one exported
  // call, even if the terminal goes away meanwhile.
  std::lock_guard<std::mutex> lk(g_envMu);
  return g_env.lock();
}

// mu_ guards the access points, radios, service entries and allocated blocks, and it is not
// recursive. The private helpers that use this state expect it to be held, while EvaluateAll takes
// it itself, so public methods close their locked scope before calling that. Calls to uio_ are
// made with mu_ released, since Fill takes it from the hardware's side. Access points and store
// contents are the input; the link state of each radio is derived from them again after a change.
class Environment final : public WlanEnvironment, public std::enable_shared_from_this<Environment> {
 public:
  Environment(WlanConfig config, NdisuioHardware *uio) : aps_(std::move(config.aps)), threshold_(config.threshold), uio_(uio) {}
  ~Environment() override = default;

  // Does not connect anything yet: EvaluateAll has to follow once the radios are in. The spelling
  // of the name given here becomes the key in service_ and the name of the stored registry value.
  void AddRadio(const std::u16string &adapter) {
    RadioSlot r;
    r.info.adapter = adapter;
    r.info.summit = adapter.find(kit::kAdapterTag) != std::u16string::npos;
    std::lock_guard<std::mutex> lk(mu_);
    radios_.push_back(std::move(r));
    // The Summit radio too: the service takes it over when its kit hands it on.
    LoadPreferred(adapter, service_[adapter]);
  }

  // --- WlanEnvironment ----------------------------------------------------------
  std::vector<AccessPoint> AccessPoints() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return aps_;
  }
  // Refuses an SSID that is empty or longer than 32 bytes and an address already in use. On
  // success the radios are evaluated, so one may connect or move to the new access point at once.
  bool AddAccessPoint(const AccessPoint &ap) override {
    if (ap.ssid.empty() || ap.ssid.size() > 32) return false;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (FindAp(ap.bssid) != nullptr) return false;
      aps_.push_back(ap);
    }
    EvaluateAll();
    return true;
  }
  bool RemoveAccessPoint(const MacAddress &bssid) override {
    {
      std::lock_guard<std::mutex> lk(mu_);
      auto it = std::find_if(aps_.begin(), aps_.end(), [&](const AccessPoint &a) { return a.bssid == bssid; });
      if (it == aps_.end()) return false;
      aps_.erase(it);
    }
    // A radio that was connected to the erased access point loses it here, because Target can no
    // longer return that address.
    EvaluateAll();
    return true;
  }
  bool UpdateAccessPoint(const MacAddress &bssid, const std::function<void(AccessPoint &)> &change) override {
    {
      // The callback runs with mu_ held, so it must not call back into the environment or it would
      // deadlock.
      std::lock_guard<std::mutex> lk(mu_);
      AccessPoint *ap = FindAp(bssid);
      if (ap == nullptr) return false;
      // The change is made on a copy, so a result that fails the checks below leaves the stored
      // access point alone.
      AccessPoint next = *ap;
      change(next);
      if (next.ssid.empty() || next.ssid.size() > 32) return false;
      // A new address is allowed if it is free. A radio connected under the old one then
      // disconnects and connects again, since it remembers the address.
      if (next.bssid != bssid && FindAp(next.bssid) != nullptr) return false;
      *ap = std::move(next);
    }
    EvaluateAll();
    return true;
  }
  int32_t SignalThreshold() const override { return threshold_; }
  std::vector<RadioInfo> Radios() const override {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<RadioInfo> out;
    for (const RadioSlot &r : radios_) {
      RadioInfo i = r.info;
      // Worked out on each query from ActiveConfig in the registry and not kept in the slot, so it
      // cannot go stale when the store changes.
      i.thirdParty = i.summit && ThirdPartyLocked();
      out.push_back(std::move(i));
    }
    return out;
  }
  bool WaitForState(std::u16string_view adapter, LinkState state, std::chrono::milliseconds timeout) const override {
    std::unique_lock<std::mutex> lk(mu_);
    // The condition is tested before the first wait, so a state already reached returns at once;
    // mu_ is released while waiting. An unknown adapter name waits out the whole timeout and gives
    // false.
    return changed_.wait_for(lk, timeout, [&] {
      for (const RadioSlot &r : radios_)
        if (vslemu::ndisuio::SameName(r.info.adapter, adapter)) return r.info.state == state;
      return false;
    });
  }

  // --- the adapter's side ---------------------------------------------------------
  void Fill(const std::u16string &adapter, AdapterInfo &info) {
    // Rewrites the adapter's view of the air from the current access points; Radio::Fill leads
    // here. An adapter that is not one of the radios keeps its info untouched.
    std::lock_guard<std::mutex> lk(mu_);
    const RadioSlot *r = Slot(adapter);
    if (r == nullptr) return;
    info.visible.clear();
    for (const AccessPoint &ap : aps_) {
      if (ap.rssi < threshold_) continue;
      BssInfo b;
      b.ssid = ap.ssid;
      b.bssid = ap.bssid;
      b.rssi = ap.rssi;
      b.frequencyKHz = ChannelKHz(ap.channel);
      b.infrastructure = ap.adHoc ? uio::kInfrastructureIbss : uio::kInfrastructure;
      b.privacy = Privacy(ap);
      b.authMode = AuthMode(ap);
      info.visible.push_back(std::move(b));
    }
    // The address may already be gone from aps_, because RemoveAccessPoint releases the lock
    // before the radios are evaluated. Such a link is reported as not connected.
    const AccessPoint *ap = r->current ? FindAp(*r->current) : nullptr;
    info.connected = r->info.state == LinkState::Connected && ap != nullptr;
    if (!info.connected) {
      info.radio = WirelessStatus{};
      return;
    }
    info.radio.ssid = ap->ssid;
    info.radio.bssid = ap->bssid;
    info.radio.rssi = ap->rssi;
    info.radio.frequencyKHz = ChannelKHz(ap->channel);
    info.radio.infrastructure = ap->adHoc ? uio::kInfrastructureIbss : uio::kInfrastructure;
    info.radio.authMode = AuthMode(*ap);
    info.radio.encryption = Privacy(*ap);
    // Traffic while connected: a frame in and one out every 10 ms.
    const DWORD frames = (GetTickCount() - r->since) / 10;
    // After 2500 ms this adds 250 frames in each direction. The unsigned subtraction above stays
    // right when the tick count wraps around.
    info.counters.receivedOk += frames;
    info.counters.sentOk += frames;
  }

  // --- the zero-configuration service ----------------------------------------------
  DWORD ServiceQuery(const std::u16string &adapter, DWORD mask, wzc::INTF_ENTRY_EX *e) {
    // Flags, capabilities and link state are filled in for any mask, the lists only on request.
    // The lists are blocks from Allocate, which the caller gives back through ServiceFree.
    std::lock_guard<std::mutex> lk(mu_);
    auto it = service_.find(Canonical(adapter));
    if (it == service_.end()) return ERROR_FILE_NOT_FOUND;
    const ServiceAdapter &s = it->second;
    const RadioSlot *r = Slot(adapter);
    e->dwCtlFlags = (s.enabled ? wzc::INTF_ENABLED : 0) | (s.fallback ? wzc::INTF_FALLBACK : 0);
    e->dwCapabilities = wzc::INTFCAP_WPA | wzc::INTFCAP_WPA2;
    // Stays null unless the radio is connected; the lines below then report infrastructure, open,
    // no encryption and a disconnected medium.
    const AccessPoint *ap = r != nullptr && r->current && r->info.state == LinkState::Connected ? FindAp(*r->current) : nullptr;
    e->nInfraMode = ap != nullptr && ap->adHoc ? 0 : 1;
    e->nAuthMode = ap != nullptr ? static_cast<LONG>(AuthMode(*ap)) : 0;
    e->nWepStatus = ap != nullptr ? static_cast<LONG>(Privacy(*ap)) : static_cast<LONG>(uio::kEncryptionDisabled);
    e->ulMediaState = ap != nullptr ? uio::kMediaStateConnected : uio::kMediaStateDisconnected;
    if ((mask & wzc::INTF_PREFLIST) != 0) e->rdStSSIDList = Block(s.preferred);
    // Tests for the complete mask, not for a single bit, so a query for some fields gets neither
    // the visible networks nor the capabilities.
    if (mask == wzc::INTF_ALL) {
      std::vector<wzc::WZC_WLAN_CONFIG> visible;
      for (const AccessPoint &a : aps_) {
        if (a.rssi < threshold_) continue;
        wzc::WZC_WLAN_CONFIG c{};
        c.Length = sizeof c;
        std::memcpy(c.MacAddress, a.bssid.data(), 6);
        c.Ssid.SsidLength = static_cast<DWORD>(a.ssid.size());
        // Relies on the 32-byte limit that AddAccessPoint, UpdateAccessPoint and the profile
        // reader enforce.
        std::memcpy(c.Ssid.Ssid, a.ssid.data(), a.ssid.size());
        c.Privacy = Privacy(a);
        c.Rssi = a.rssi;
        c.Configuration.Length = sizeof c.Configuration;
        c.Configuration.DSConfig = ChannelKHz(a.channel);
        c.InfrastructureMode = a.adHoc ? 0 : 1;
        c.AuthenticationMode = static_cast<LONG>(AuthMode(a));
        visible.push_back(c);
      }
      e->rdBSSIDList = Block(visible);
      // Both WPA flavours with both ciphers.
      std::vector<BYTE> caps(wzc::kCapabilityPairsOffset);
      const wzc::AUTH_ENCRYPT_PAIR pairs[] = {{uio::kAuthWpaPsk, uio::kEncryptionTkip}, {uio::kAuthWpaPsk, uio::kEncryptionAes},
                                              {uio::kAuthWpa, uio::kEncryptionTkip}, {uio::kAuthWpa, uio::kEncryptionAes}};
      const DWORD n = 4;
      // The number of pairs sits at byte 4 and the pairs start at kCapabilityPairsOffset. n is
      // written by hand and has to change together with the table above.
      std::memcpy(caps.data() + 4, &n, 4);
      const BYTE *pb = reinterpret_cast<const BYTE *>(pairs);
      caps.insert(caps.end(), pb, pb + sizeof pairs);
      e->rdNicCapabilities = Allocate(caps.data(), caps.size());
      // Skipped when the preferred list was already filled in above; a second block would replace
      // the pointer to the first, which could then not be freed.
      if (e->rdStSSIDList.pData == 0) e->rdStSSIDList = Block(s.preferred);
    }
    return 0;
  }

  DWORD ServiceSet(const std::u16string &adapter, DWORD mask, const wzc::INTF_ENTRY_EX *e) {
    {
      // Changes just the parts named in mask. The list is checked completely before anything is
      // stored, so an invalid block leaves the old list, flags and keys in place.
      std::lock_guard<std::mutex> lk(mu_);
      auto it = service_.find(Canonical(adapter));
      if (it == service_.end()) return ERROR_FILE_NOT_FOUND;
      ServiceAdapter &s = it->second;
      if ((mask & wzc::INTF_PREFLIST) != 0) {
        const BYTE *data = vsl::proto::FromDevicePtr<const BYTE>(e->rdStSSIDList.pData);
        const DWORD len = e->rdStSSIDList.dwDataLen;
        std::vector<wzc::WZC_WLAN_CONFIG> list;
        // Same layout as Block writes: the count in the first four bytes, the entries from
        // kListItemsOffset.
        if (data != nullptr && len >= wzc::kListItemsOffset) {
          DWORD count = 0;
          std::memcpy(&count, data, 4);
          // Compares by division because count times the entry size could overflow. The length
          // test above keeps the subtraction from wrapping.
          if (count > (len - wzc::kListItemsOffset) / sizeof(wzc::WZC_WLAN_CONFIG)) return ERROR_INVALID_PARAMETER;
          list.resize(count);
          if (count > 0) std::memcpy(list.data(), data + wzc::kListItemsOffset, count * sizeof(wzc::WZC_WLAN_CONFIG));
        } else if (data != nullptr || len != 0) {
          // A null pointer with length 0 is a valid empty list and clears the preferred networks;
          // other mismatches end here.
          return ERROR_INVALID_PARAMETER;
        }
        for (const auto &c : list) {
          // Picks out WEP entries that carry a key of 5 or 13 bytes at index 0 to 3. Other entries
          // stay in the list but leave the remembered keys alone.
          if ((c.dwCtlFlags & wzc::WZCCTL_WEPK_PRESENT) == 0 || c.Privacy != uio::kEncryptionWep || c.KeyIndex > 3 ||
              (c.KeyLength != 5 && c.KeyLength != 13))
            continue;
          std::vector<uint8_t> key(c.KeyMaterial, c.KeyMaterial + c.KeyLength);
          Unmask(key);
          // Keyed by the SSID bytes, cut at 32 because SsidLength comes from the caller. Keys add
          // up over several calls: writing index 0 and later index 1 for one network keeps both
          // and makes index 1 the transmit key.
          auto &slots = s.wep[std::vector<uint8_t>(c.Ssid.Ssid, c.Ssid.Ssid + std::min<DWORD>(c.Ssid.SsidLength, 32))];
          slots.first[c.KeyIndex] = std::move(key);
          slots.second = c.KeyIndex;
        }
        s.preferred = std::move(list);
        // Saved under the radio's own spelling of the name, which is the one LoadPreferred reads
        // at the next start.
        SavePreferred(Canonical(adapter), s);
      }
      if ((mask & wzc::INTF_FALLBACK) != 0) s.fallback = (e->dwCtlFlags & wzc::INTF_FALLBACK) != 0;
      if ((mask & wzc::INTF_ENABLED) != 0) s.enabled = (e->dwCtlFlags & wzc::INTF_ENABLED) != 0;
    }
    EvaluateAll();
    return 0;
  }

  DWORD ServiceRefresh(const std::u16string &adapter, DWORD mask) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (service_.find(Canonical(adapter)) == service_.end()) return ERROR_FILE_NOT_FOUND;
    }
    // A scan request is merely counted. What is visible is worked out from the access points
    // whenever it is asked for, so there are no results to refresh.
    if ((mask & wzc::INTF_LIST_SCAN) != 0) uio_->Update(adapter, [](AdapterInfo &a) { ++a.scans; });
    EvaluateAll();
    return 0;
  }

  // Wipes and frees the three lists of an entry and resets their descriptors, so a second call on
  // the same entry finds nothing to do.
  void ServiceFree(wzc::INTF_ENTRY_EX *e) {
    std::lock_guard<std::mutex> lk(mu_);
    for (wzc::RAW_DATA *d : {&e->rdStSSIDList, &e->rdBSSIDList, &e->rdNicCapabilities}) {
      BYTE *p = vsl::proto::FromDevicePtr<BYTE>(d->pData);
      // Only what a query of ours allocated: a caller's own block is not ours to free.
      auto it = allocated_.find(p);
      if (it == allocated_.end()) continue;
      std::memset(p, 0, d->dwDataLen);
      delete[] p;
      allocated_.erase(it);
      *d = wzc::RAW_DATA{};
    }
  }

  // --- the Summit kit ---------------------------------------------------------------
  DWORD KitGetCurrent(DWORD *index, char *name) {
    std::lock_guard<std::mutex> lk(mu_);
    // ActiveConfig counts from 1, and 0 means that the kit has handed the radio over. A number
    // beyond the stored profiles is reported in the same way, with index 0.
    const DWORD active = ReadDword(kit::kStoreKey, u"ActiveConfig", 0);
    std::vector<kit::SDC_CONFIG> all = KitLoad();
    std::memset(name, 0, kit::kNameBytes);
    if (active == 0 || active > all.size()) {
      std::strcpy(name, kit::kThirdPartyConfig);
      *index = 0;
    } else {
      // One byte less than the buffer, which was zeroed above, so the name stays terminated. The
      // caller's buffer must have room for kNameBytes.
      std::memcpy(name, all[active - 1].name, kit::kNameBytes - 1);
      *index = active;
    }
    Clear(all);
    return kit::kSdcSuccess;
  }
  DWORD KitGet(const char *name, kit::SDC_CONFIG *out) {
    std::lock_guard<std::mutex> lk(mu_);
    // The profile handed out has its secrets unmasked, and the loaded list is wiped before
    // returning. *out stays as it was when the name is not found.
    std::vector<kit::SDC_CONFIG> all = KitLoad();
    const int i = KitFind(all, name);
    if (i >= 0) *out = all[static_cast<std::size_t>(i)];
    Clear(all);
    return i >= 0 ? kit::kSdcSuccess : kit::kSdcNotFound;
  }
  DWORD KitGetAll(kit::SDC_CONFIG *out, DWORD *count) {
    // No capacity is passed in: the caller's array must have room for all stored profiles, which
    // are at most kMaxConfigs. *count is output alone; its old value is not read.
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<kit::SDC_CONFIG> all = KitLoad();
    for (std::size_t i = 0; i < all.size(); ++i) out[i] = all[i];
    *count = static_cast<DWORD>(all.size());
    Clear(all);
    return kit::kSdcSuccess;
  }
  DWORD KitAdd(const kit::SDC_CONFIG &p) {
    DWORD rc = kit::kSdcSuccess;
    {
      std::lock_guard<std::mutex> lk(mu_);
      std::vector<kit::SDC_CONFIG> all = KitLoad();
      // The name field may fill its whole width without a terminator; the zeroed copy guarantees
      // one for KitFind.
      char name[kit::kNameBytes] = {};
      std::memcpy(name, p.name, kit::kNameBytes - 1);
      if (name[0] == '\0' || KitFind(all, name) >= 0)
        rc = kit::kSdcNotFound;
      else if (all.size() >= kit::kMaxConfigs)
        rc = kit::kSdcTooMany;
      else {
        all.push_back(p);
        // The new profile goes to the end, so the numbers of the others, and with them
        // ActiveConfig, stay valid. The radios are not evaluated because the active profile has
        // not changed.
        KitSave(all, ReadDword(kit::kStoreKey, u"ActiveConfig", 0));
      }
      Clear(all);
    }
    return rc;
  }
  DWORD KitModify(const char *name, const kit::SDC_CONFIG &p) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      std::vector<kit::SDC_CONFIG> all = KitLoad();
      const int i = KitFind(all, name);
      if (i < 0) {
        Clear(all);
        return kit::kSdcNotFound;
      }
      if (p.name[0] == '\0') {
        Clear(all);
        return kit::kSdcInvalid;
      }
      // Replaces the whole profile in place, including its name. Its number stays the same, so an
      // active profile remains active under the new name.
      all[static_cast<std::size_t>(i)] = p;
      KitSave(all, ReadDword(kit::kStoreKey, u"ActiveConfig", 0));
      Clear(all);
    }
    EvaluateAll();  // the active profile changed: the radio follows
    return kit::kSdcSuccess;
  }
  DWORD KitDelete(const kit::SDC_CONFIG &p) {
    // The profile is found by its name alone; the other fields of p are not looked at.
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<kit::SDC_CONFIG> all = KitLoad();
    char name[kit::kNameBytes] = {};
    std::memcpy(name, p.name, kit::kNameBytes - 1);
    const int i = KitFind(all, name);
    DWORD rc = kit::kSdcSuccess;
    DWORD active = ReadDword(kit::kStoreKey, u"ActiveConfig", 0);
    if (i < 0) {
      rc = kit::kSdcNotFound;
    } else if (static_cast<DWORD>(i) + 1 == active) {
      rc = kit::kSdcActive;
    } else {
      all.erase(all.begin() + i);
      // Profiles behind the deleted one move up by one. Deleting number 2 while 4 is active makes
      // the active one number 3.
      if (active > static_cast<DWORD>(i) + 1) --active;
      KitSave(all, active);
    }
    Clear(all);
    return rc;
  }
  DWORD KitActivate(const char *name) {
    DWORD rc = kit::kSdcSuccess;
    {
      // The switch is stored even when the result is kSdcPowerCycle; that code just tells the
      // caller that the radio mode changed with it.
      std::lock_guard<std::mutex> lk(mu_);
      std::vector<kit::SDC_CONFIG> all = KitLoad();
      const int i = KitFind(all, name);
      const DWORD active = ReadDword(kit::kStoreKey, u"ActiveConfig", 0);
      if (i < 0) {
        rc = kit::kSdcNotFound;
      } else {
        // Between infrastructure and ad hoc the radio restarts.
        if (active >= 1 && active <= all.size() &&
            (all[active - 1].radioMode == kit::kRadioModeAdHoc) != (all[static_cast<std::size_t>(i)].radioMode == kit::kRadioModeAdHoc))
          rc = kit::kSdcPowerCycle;
        // KitFind counts from 0 and the store from 1.
        const DWORD next = static_cast<DWORD>(i) + 1;
        WriteValue(HKEY_LOCAL_MACHINE, kit::kStoreKey, u"ActiveConfig", REG_DWORD, &next, 4);
      }
      Clear(all);
    }
    EvaluateAll();
    return rc;
  }

  // The store as the kit leaves the factory: one "Default" profile, active.
  void KitPrepareStore() {
    std::lock_guard<std::mutex> lk(mu_);
    // The fallback stands for a missing value here, so a store that exists is left alone even if
    // it holds no profiles.
    if (ReadDword(kit::kStoreKey, u"NumConfigs", 0xFFFFFFFFu) != 0xFFFFFFFFu) return;
    kit::SDC_CONFIG d{};
    std::strcpy(d.name, kit::kDefaultConfig);
    d.radioMode = 1;
    KitSave({d}, 1);
    // Sizes are in bytes with the terminating zero: 13 characters make 26 bytes, and the 17 on the
    // next line make 34.
    WriteValue(HKEY_LOCAL_MACHINE, std::u16string(kit::kStoreKey) + u"\\GlobalConfig", u"ConfigName", REG_SZ, u"GlobalConfig", 26);
    WriteValue(HKEY_LOCAL_MACHINE, std::u16string(kit::kStoreKey) + u"\\ThirdPartyConfig", u"ConfigName", REG_SZ, u"ThirdPartyConfig", 34);
  }

  void EvaluateAll() {
    // Notifications are collected under the lock and sent after it is released, so whoever
    // receives them can query the environment without deadlocking. Waiters in WaitForState are
    // woken first.
    std::vector<std::pair<std::u16string, DWORD>> notes;
    {
      std::lock_guard<std::mutex> lk(mu_);
      for (RadioSlot &r : radios_) Evaluate(r, notes);
    }
    changed_.notify_all();
    for (const auto &[name, type] : notes) uio_->Notify(name, type);
  }

 private:
  // --- the state machine ------------------------------------------------------------
  void Evaluate(RadioSlot &r, std::vector<std::pair<std::u16string, DWORD>> &notes) {
    // Moves one radio to the access point it should be on now. A change of access point gives a
    // disconnect followed by a connect, in that order; staying on the same one gives no
    // notification.
    std::optional<MacAddress> target = Target(r);
    if (r.info.state == LinkState::Connected && r.current && target && *target == *r.current) {
      // The lookup cannot fail: Target took this address from aps_ under the same lock.
      r.info.rssi = FindAp(*r.current)->rssi;
      return;
    }
    if (r.info.state == LinkState::Connected) {
      r.info.state = LinkState::Disconnected;
      r.current.reset();
      r.info.ssid.clear();
      r.info.bssid = {};
      r.info.rssi = -200;
      notes.emplace_back(r.info.adapter, uio::kNotifyMediaDisconnect);
    }
    if (!target) return;
    const AccessPoint *ap = FindAp(*target);
    // The steps in between are passed through with mu_ held, so other threads see only the
    // connected state at the end.
    r.info.state = LinkState::Associating;
    r.info.state = LinkState::Authenticating;
    r.info.state = LinkState::Connected;
    r.current = *target;
    r.since = GetTickCount();
    r.info.ssid = ap->ssid;
    r.info.bssid = ap->bssid;
    r.info.rssi = ap->rssi;
    // Counts each connect, so moving from one access point to another adds one.
    ++r.info.associations;
    notes.emplace_back(r.info.adapter, uio::kNotifyMediaConnect);
  }

  std::optional<MacAddress> Target(RadioSlot &r) {
    // Two managers can own the radio. A Summit radio with an active profile follows that profile
    // alone; other radios, and a Summit radio its kit has handed on, follow the service's list.
    if (r.info.summit && !ThirdPartyLocked()) {
      std::vector<kit::SDC_CONFIG> all = KitLoad();
      const DWORD active = ReadDword(kit::kStoreKey, u"ActiveConfig", 0);
      std::optional<MacAddress> found;
      if (active >= 1 && active <= all.size()) found = FirstMatch(r, [&](const AccessPoint &ap) { return KitMatches(all[active - 1], ap); },
                                                                   all[active - 1].ssid, kit::kSsidBytes);
      Clear(all);
      return found;
    }
    auto it = service_.find(Canonical(r.info.adapter));
    if (it == service_.end() || !it->second.enabled) return std::nullopt;
    const ServiceAdapter &s = it->second;
    // The order of the list beats signal strength: the first entry with a matching access point
    // wins, even if a later network is stronger.
    for (const auto &entry : s.preferred) {
      // The service's entries carry an SSID length, hence the exact comparison. The kit's field
      // has none, so there FirstMatch strips the trailing zeros.
      auto found = FirstMatch(r, [&](const AccessPoint &ap) { return ServiceMatches(s, entry, ap); }, entry.Ssid.Ssid,
                              std::min<DWORD>(entry.Ssid.SsidLength, 32), true);
      if (found) return found;
    }
    // The last resort: the first audible open infrastructure network in list order, not the
    // strongest.
    if (s.fallback)
      for (const AccessPoint &ap : aps_)
        if (ap.rssi >= threshold_ && ap.security == ApSecurity::Open && !ap.adHoc) return ap.bssid;
    return std::nullopt;
  }

  // The strongest audible access point of the SSID whose security matches.
  template <typename Matches>
  std::optional<MacAddress> FirstMatch(RadioSlot &r, Matches &&matches, const BYTE *ssid, std::size_t size, bool exact = false) {
    // An SSID that ends up empty matches nothing, since access points must have a name.
    std::vector<uint8_t> want(ssid, ssid + size);
    if (!exact)
      while (!want.empty() && want.back() == 0) want.pop_back();
    const AccessPoint *best = nullptr;
    for (const AccessPoint &ap : aps_) {
      if (ap.ssid != want || ap.rssi < threshold_) continue;
      if (!matches(ap)) {
        // Never associated with a wrong key: the attempt is refused.
        ++r.info.refusals;
        continue;
      }
      // On equal signals the current access point wins, so the radio does not hop between two at
      // -55. If the current one is at -60 and another at -55, it moves.
      if (best == nullptr || ap.rssi > best->rssi || (r.current && *r.current == ap.bssid && ap.rssi == best->rssi)) best = &ap;
    }
    if (best == nullptr) return std::nullopt;
    return best->bssid;
  }

  bool ServiceMatches(const ServiceAdapter &s, const wzc::WZC_WLAN_CONFIG &e, const AccessPoint &ap) const {
    // The tests below run from the most specific case to the least: pre-shared key, 802.1X, WEP,
    // then open. An entry that fits none of the first three matches open networks alone.
    if ((e.InfrastructureMode == 0) != ap.adHoc) return false;
    if (e.AuthenticationMode == static_cast<LONG>(uio::kAuthWpaPsk)) {
      // Both WPA-PSK and WPA2-PSK networks are accepted. The entry holds the 32-byte key and not
      // the pass phrase, so it is compared with the key derived for the access point.
      if (!IsPsk(ap.security) || e.KeyLength != 32) return false;
      std::vector<uint8_t> key(e.KeyMaterial, e.KeyMaterial + 32);
      Unmask(key);
      const Psk want = ApPsk(ap);
      const bool same = std::equal(key.begin(), key.end(), want.begin());
      // The unmasked copy is wiped before it is released.
      std::fill(key.begin(), key.end(), 0);
      return same;
    }
    if (e.AuthenticationMode == static_cast<LONG>(uio::kAuthWpa) || (e.EapolParams.bEnable8021x != 0 && e.Privacy != uio::kEncryptionWep))
      return IsEnterprise(ap.security) && e.EapolParams.dwEapType == ap.eapType;
    if (e.Privacy == uio::kEncryptionWep) {
      if (ap.security != ApSecurity::Wep) return false;
      auto it = s.wep.find(std::vector<uint8_t>(e.Ssid.Ssid, e.Ssid.Ssid + std::min<DWORD>(e.Ssid.SsidLength, 32)));
      if (it == s.wep.end()) return false;
      // Uses the key written last for this network, not the one in the entry. Index 1 is compared
      // with the access point's wep_key2, and the same key in another slot does not match.
      const DWORD slot = it->second.second;
      return slot < ap.wepKeys.size() && !ap.wepKeys[slot].empty() && ap.wepKeys[slot] == it->second.first[slot];
    }
    return ap.security == ApSecurity::Open;
  }

  bool KitMatches(const kit::SDC_CONFIG &p, const AccessPoint &ap) const {
    // Expects a profile from KitLoad, with its secrets already unmasked. wepType 0 matches open
    // networks, 1 WEP, 3 and 5 pre-shared keys, and the remaining values enterprise networks.
    if ((p.radioMode == kit::kRadioModeAdHoc) != ap.adHoc) return false;
    const DWORD w = p.wepType;
    if (w == 0) return ap.security == ApSecurity::Open;
    if (w == 1) {
      if (ap.security != ApSecurity::Wep) return false;
      for (std::size_t k = 0; k < 4; ++k) {
        const kit::SDC_WEP_KEY &key = p.wepKeys[k];
        // The first key marked for transmission decides, and it must equal the access point's key
        // in the same slot. Length code 1 stands for 5 bytes and 2 for 13; other codes do not
        // match.
        if (key.transmit != 1) continue;
        const std::size_t bytes = key.lengthCode == 1 ? 5 : key.lengthCode == 2 ? 13 : 0;
        return bytes != 0 && k < ap.wepKeys.size() && ap.wepKeys[k] == std::vector<uint8_t>(key.key, key.key + bytes);
      }
      return false;
    }
    if (w == 3 || w == 5) {
      if (!IsPsk(ap.security)) return false;
      // A key of 64 digits may fill the field without a terminator, so the length is bounded by
      // the field size.
      const std::size_t n = strnlen(p.psk, sizeof p.psk);
      std::optional<Psk> mine = HexPsk(p.psk, n);
      // Text that is not 64 hexadecimal digits is taken as a pass phrase and derived with the
      // access point's SSID.
      if (!mine) mine = DerivePsk(std::string_view(p.psk, n), ap.ssid);
      return *mine == ApPsk(ap);
    }
    if (!IsEnterprise(ap.security)) return false;
    const std::string user(reinterpret_cast<const char *>(p.userName), strnlen(reinterpret_cast<const char *>(p.userName), sizeof p.userName));
    const std::string pass(reinterpret_cast<const char *>(p.userPassword),
                           strnlen(reinterpret_cast<const char *>(p.userPassword), sizeof p.userPassword));
    // An access point without an identity or password accepts whatever the profile holds in that
    // field.
    return (ap.identity.empty() || ap.identity == user) && (ap.password.empty() || ap.password == pass);
  }

  // Callers hold mu_. A store that does not exist also reads as 0, so the radio then belongs to
  // the service.
  bool ThirdPartyLocked() const { return ReadDword(kit::kStoreKey, u"ActiveConfig", 0) == 0; }

  // The cipher setting counts for the WPA modes alone; open and WEP networks ignore it.
  static DWORD Privacy(const AccessPoint &ap) {
    switch (ap.security) {
      case ApSecurity::Open: return uio::kEncryptionDisabled;
      case ApSecurity::Wep: return uio::kEncryptionWep;
      default: return ap.cipher == ApCipher::Aes ? uio::kEncryptionAes : uio::kEncryptionTkip;
    }
  }
  static DWORD AuthMode(const AccessPoint &ap) {
    switch (ap.security) {
      case ApSecurity::Open:
      // WEP reports open authentication; it is told apart from an open network by Privacy.
      case ApSecurity::Wep: return uio::kAuthOpen;
      case ApSecurity::WpaPsk: return uio::kAuthWpaPsk;
      case ApSecurity::Wpa2Psk: return uio::kAuthWpa2Psk;
      case ApSecurity::Wpa: return uio::kAuthWpa;
      case ApSecurity::Wpa2: return uio::kAuthWpa2;
    }
    return uio::kAuthOpen;
  }

  // The pointer goes into aps_ and is good only while mu_ is held and the list is unchanged.
  AccessPoint *FindAp(const MacAddress &bssid) {
    for (AccessPoint &a : aps_)
      if (a.bssid == bssid) return &a;
    return nullptr;
  }
  const AccessPoint *FindAp(const MacAddress &bssid) const {
    for (const AccessPoint &a : aps_)
      if (a.bssid == bssid) return &a;
    return nullptr;
  }
  RadioSlot *Slot(std::u16string_view adapter) {
    for (RadioSlot &r : radios_)
      if (vslemu::ndisuio::SameName(r.info.adapter, adapter)) return &r;
    return nullptr;
  }
  // Gives the radio's own spelling of the name, as used for the keys of service_. An unknown name
  // comes back unchanged, and the callers' lookup then fails.
  std::u16string Canonical(std::u16string_view adapter) const {
    for (const RadioSlot &r : radios_)
      if (vslemu::ndisuio::SameName(r.info.adapter, adapter)) return r.info.adapter;
    return std::u16string(adapter);
  }

  // The mask is read from the registry each time, so a changed one takes effect with the next key.
  // MaskKeyMaterial undoes itself, so the same call removes the mask.
  static void Unmask(std::vector<uint8_t> &key) {
    BYTE mask[wzc::kKeyMaskBytes];
    ServiceMask(mask);
    wzc::MaskKeyMaterial(key.data(), key.size(), mask);
  }

  // The block belongs to the caller until ServiceFree. Its address is recorded so that ServiceFree
  // can tell it from memory that came from elsewhere.
  wzc::RAW_DATA Allocate(const void *data, std::size_t size) {
    BYTE *p = new BYTE[size];
    std::memcpy(p, data, size);
    allocated_.insert(p);
    return wzc::RAW_DATA{static_cast<DWORD>(size), vsl::proto::ToDevicePtr(p)};
  }
  // An empty list still gives a block, with just the header and a count of 0.
  wzc::RAW_DATA Block(const std::vector<wzc::WZC_WLAN_CONFIG> &list) {
    std::vector<BYTE> b(wzc::kListItemsOffset + list.size() * sizeof(wzc::WZC_WLAN_CONFIG), 0);
    const DWORD count = static_cast<DWORD>(list.size());
    std::memcpy(b.data(), &count, 4);
    if (!list.empty()) std::memcpy(b.data() + wzc::kListItemsOffset, list.data(), list.size() * sizeof(wzc::WZC_WLAN_CONFIG));
    return Allocate(b.data(), b.size());
  }

  void LoadPreferred(const std::u16string &adapter, ServiceAdapter &s) {
    std::vector<BYTE> b = ReadBinary(HKEY_LOCAL_MACHINE, wzc::kStoreKey, adapter.c_str());
    // Whole entries are counted, so leftover bytes at the end of a stored value are dropped.
    const std::size_t n = b.size() / sizeof(wzc::WZC_WLAN_CONFIG);
    s.preferred.resize(n);
    if (n > 0) std::memcpy(s.preferred.data(), b.data(), n * sizeof(wzc::WZC_WLAN_CONFIG));
    for (const auto &c : s.preferred) {
      // Rebuilds the remembered WEP keys from the stored entries, because s.wep itself is not
      // saved. If a network appears more than once, its last entry names the transmit key.
      if ((c.dwCtlFlags & wzc::WZCCTL_WEPK_PRESENT) == 0 || c.KeyIndex > 3 || (c.KeyLength != 5 && c.KeyLength != 13)) continue;
      std::vector<uint8_t> key(c.KeyMaterial, c.KeyMaterial + c.KeyLength);
      Unmask(key);
      auto &slots = s.wep[std::vector<uint8_t>(c.Ssid.Ssid, c.Ssid.Ssid + std::min<DWORD>(c.Ssid.SsidLength, 32))];
      slots.first[c.KeyIndex] = std::move(key);
      slots.second = c.KeyIndex;
    }
  }
  // The entries as written: their key material stays masked in the store.
  void SavePreferred(const std::u16string &adapter, const ServiceAdapter &s) {
    WriteValue(HKEY_LOCAL_MACHINE, wzc::kStoreKey, adapter.c_str(), REG_BINARY, s.preferred.data(),
               static_cast<DWORD>(s.preferred.size() * sizeof(wzc::WZC_WLAN_CONFIG)));
  }

  // The result holds unmasked secrets, so whoever calls this must run Clear on it on each way out.
  // A profile that is missing or has the wrong size is left out.
  std::vector<kit::SDC_CONFIG> KitLoad() const {
    std::vector<kit::SDC_CONFIG> all;
    const DWORD n = std::min<DWORD>(ReadDword(kit::kStoreKey, u"NumConfigs", 0), kit::kMaxConfigs);
    for (DWORD i = 1; i <= n; ++i) {
      std::vector<BYTE> b = ReadBinary(HKEY_LOCAL_MACHINE, ConfigKey(i), u"Profile");
      if (b.size() != sizeof(kit::SDC_CONFIG)) continue;
      kit::SDC_CONFIG p{};
      std::memcpy(&p, b.data(), sizeof p);
      std::fill(b.begin(), b.end(), 0);
      MaskKitSecrets(p);
      all.push_back(p);
    }
    return all;
  }
  void KitSave(const std::vector<kit::SDC_CONFIG> &all, DWORD active) {
    // Read before NumConfigs is overwritten below; the clean-up loop needs the previous count.
    const DWORD old = ReadDword(kit::kStoreKey, u"NumConfigs", 0);
    for (DWORD i = 1; i <= all.size(); ++i) {
      // Masks a copy, so the caller's list stays readable.
      kit::SDC_CONFIG p = all[i - 1];
      MaskKitSecrets(p);
      WriteValue(HKEY_LOCAL_MACHINE, ConfigKey(i), u"Profile", REG_BINARY, &p, sizeof p);
      std::u16string name = Utf8ToUtf16(std::string(p.name, strnlen(p.name, sizeof p.name)));
      // The size is in bytes including the terminator: "Default" takes (7 + 1) * 2 = 16.
      WriteValue(HKEY_LOCAL_MACHINE, ConfigKey(i), u"ConfigName", REG_SZ, name.c_str(), static_cast<DWORD>((name.size() + 1) * 2));
      std::memset(&p, 0, sizeof p);
    }
    // Removes the keys left over when the list has shrunk: going from three profiles to two
    // deletes Config03.
    for (DWORD i = static_cast<DWORD>(all.size()) + 1; i <= std::min<DWORD>(old, kit::kMaxConfigs); ++i)
      RegDeleteKeyW(HKEY_LOCAL_MACHINE, ConfigKey(i).c_str());
    const DWORD n = static_cast<DWORD>(all.size());
    WriteValue(HKEY_LOCAL_MACHINE, kit::kStoreKey, u"NumConfigs", REG_DWORD, &n, 4);
    WriteValue(HKEY_LOCAL_MACHINE, kit::kStoreKey, u"ActiveConfig", REG_DWORD, &active, 4);
  }
  // Compares with regard to case and ignores the last byte of the name field. The result counts
  // from 0, so it needs one added before it is compared with ActiveConfig; -1 means not found or
  // no name given.
  static int KitFind(const std::vector<kit::SDC_CONFIG> &all, const char *name) {
    if (name == nullptr) return -1;
    for (std::size_t i = 0; i < all.size(); ++i)
      if (std::strncmp(all[i].name, name, kit::kNameBytes - 1) == 0) return static_cast<int>(i);
    return -1;
  }
  // Overwrites the contents but keeps the size, so the list must not be used as profiles
  // afterwards.
  static void Clear(std::vector<kit::SDC_CONFIG> &all) {
    if (!all.empty()) std::memset(all.data(), 0, all.size() * sizeof(kit::SDC_CONFIG));
  }

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<AccessPoint> aps_;
  int32_t threshold_;
  // Not owned: the hardware must outlive the calls made from here.
  NdisuioHardware *uio_;
  std::vector<RadioSlot> radios_;
  std::map<std::u16string, ServiceAdapter> service_;
  // Blocks handed out by Allocate and not yet returned through ServiceFree.
  std::set<BYTE *> allocated_;
};

// Links one hardware adapter to the environment. These objects hold the strong references that
// keep the environment alive, since g_env is weak.
class Radio final : public AdapterRadio {
 public:
  Radio(std::shared_ptr<Environment> env, std::u16string adapter) : env_(std::move(env)), adapter_(std::move(adapter)) {}
  void Fill(AdapterInfo &info) override { env_->Fill(adapter_, info); }
  // Nothing to do, because Fill reads the live list of access points each time.
  void Scan() override {}

 private:
  std::shared_ptr<Environment> env_;
  std::u16string adapter_;
};

// --- the modules' exports ------------------------------------------------------------

std::u16string EntryName(const wzc::INTF_ENTRY_EX *e) {
  // Reads at most kMaxDeviceNameChars characters in case the terminator is missing. A null pointer
  // gives an empty name.
  const char16_t *p = vsl::proto::FromDevicePtr<const char16_t>(e->wszGuid);
  std::u16string name;
  if (p == nullptr) return name;
  for (std::size_t i = 0; i < uio::kMaxDeviceNameChars && p[i] != u'\0'; ++i) name.push_back(p[i]);
  return name;
}

// The service exports follow one pattern: take a strong reference, answer ERROR_NOT_READY when no
// environment is installed, reject a null entry, then pass on the adapter name. The first and last
// parameters are ignored.
DWORD WzcQuery(LPWSTR, DWORD mask, wzc::INTF_ENTRY_EX *e, DWORD *) {
  auto env = Current();
  if (!env) return ERROR_NOT_READY;
  if (e == nullptr) return ERROR_INVALID_PARAMETER;
  return env->ServiceQuery(EntryName(e), mask, e);
}
DWORD WzcSet(LPWSTR, DWORD mask, wzc::INTF_ENTRY_EX *e, DWORD *) {
  auto env = Current();
  if (!env) return ERROR_NOT_READY;
  if (e == nullptr) return ERROR_INVALID_PARAMETER;
  return env->ServiceSet(EntryName(e), mask, e);
}
DWORD WzcRefresh(LPWSTR, DWORD mask, wzc::INTF_ENTRY_EX *e, DWORD *) {
  auto env = Current();
  if (!env) return ERROR_NOT_READY;
  if (e == nullptr) return ERROR_INVALID_PARAMETER;
  return env->ServiceRefresh(EntryName(e), mask);
}
void WzcFree(wzc::INTF_ENTRY_EX *e) {
  auto env = Current();
  if (env && e != nullptr) env->ServiceFree(e);
}
DWORD WzcPassword2Key(wzc::WZC_WLAN_CONFIG *c, const char *passphrase) {
  if (c == nullptr || passphrase == nullptr) return ERROR_INVALID_PARAMETER;
  // Looks at 64 characters at most, so a result of 64 means the pass phrase is too long, however
  // long it really is.
  const std::size_t n = strnlen(passphrase, 64);
  if (n < 8 || n > 63) return ERROR_INVALID_PARAMETER;
  // The SSID is the salt, so the caller must have filled it in before asking for the key.
  const std::vector<uint8_t> ssid(c->Ssid.Ssid, c->Ssid.Ssid + std::min<DWORD>(c->Ssid.SsidLength, 32));
  Psk key = DerivePsk(std::string_view(passphrase, n), ssid);
  // The key is stored unmasked, and KeyLength is left to the caller.
  std::memcpy(c->KeyMaterial, key.data(), key.size());
  key.fill(0);
  return 0;
}
// Stands in the table for exports that exist by name but have no function here.
DWORD WzcNotHere() { return ERROR_NOT_SUPPORTED; }

// The kit exports answer kSdcInvalid both for a null argument and when no environment is
// installed.
DWORD KitGetCurrent(DWORD *index, char *name) {
  auto env = Current();
  if (!env || index == nullptr || name == nullptr) return kit::kSdcInvalid;
  return env->KitGetCurrent(index, name);
}
DWORD KitGet(const char *name, kit::SDC_CONFIG *c) {
  auto env = Current();
  if (!env || name == nullptr || c == nullptr) return kit::kSdcInvalid;
  return env->KitGet(name, c);
}
DWORD KitGetAll(kit::SDC_CONFIG *c, DWORD *count) {
  auto env = Current();
  if (!env || c == nullptr || count == nullptr) return kit::kSdcInvalid;
  return env->KitGetAll(c, count);
}
DWORD KitAdd(kit::SDC_CONFIG *c) {
  auto env = Current();
  if (!env || c == nullptr) return kit::kSdcInvalid;
  return env->KitAdd(*c);
}
DWORD KitModify(const char *name, kit::SDC_CONFIG *c) {
  auto env = Current();
  if (!env || name == nullptr || c == nullptr) return kit::kSdcInvalid;
  return env->KitModify(name, *c);
}
DWORD KitDelete(kit::SDC_CONFIG *c) {
  auto env = Current();
  if (!env || c == nullptr) return kit::kSdcInvalid;
  return env->KitDelete(*c);
}
DWORD KitActivate(const char *name) {
  auto env = Current();
  if (!env || name == nullptr) return kit::kSdcInvalid;
  return env->KitActivate(name);
}

template <typename Fn>
void *Address(Fn fn) {
  return reinterpret_cast<void *>(fn);
}

// The pair of null pointers ends the table, so new exports go before it.
const VslModuleExport kWzcExports[] = {
    {wzc::kQueryInterfaceEx, Address(&WzcQuery)},  {wzc::kSetInterfaceEx, Address(&WzcSet)},
    {wzc::kRefreshInterfaceEx, Address(&WzcRefresh)}, {wzc::kDeleteIntfObjEx, Address(&WzcFree)},
    {wzc::kEnumEapExtensions, Address(&WzcNotHere)}, {wzc::kQueryContext, Address(&WzcNotHere)},
    {wzc::kSetContext, Address(&WzcNotHere)},     {wzc::kPassword2Key, Address(&WzcPassword2Key)},
    {nullptr, nullptr},
};
const VslModuleString kNoStrings[] = {{0, nullptr}};
const VslModuleDescriptor kWzcModule = {kWzcExports, kNoStrings};

const VslModuleExport kKitExports[] = {
    {kit::kGetCurrentConfig, Address(&KitGetCurrent)}, {kit::kGetConfig, Address(&KitGet)},
    {kit::kGetAllConfigs, Address(&KitGetAll)},        {kit::kAddConfig, Address(&KitAdd)},
    {kit::kModifyConfig, Address(&KitModify)},         {kit::kDeleteConfig, Address(&KitDelete)},
    {kit::kActivateConfig, Address(&KitActivate)},     {nullptr, nullptr},
};
const VslModuleDescriptor kKitModule = {kKitExports, kNoStrings};

}  // namespace
}  // namespace wlan

// The temporary strong reference ends with this line, so the pointer is good only while the
// attached radios keep the environment alive.
WlanEnvironment *WlanEnvironment::Installed() { return wlan::Current().get(); }

// A false result means a faulty [wlan] section. Having no network hardware, no such section or no
// wireless adapter is a success that installs nothing.
bool MakeWlanEnvironment(Terminal &terminal, std::string *error) {
  NdisuioHardware *uio = NdisuioHardware::Of(terminal);
  // Without [wlan] the adapters' links are played by hand (adapter commands).
  if (uio == nullptr || !terminal.profile().HasSection("wlan")) return true;
  wlan::WlanConfig config;
  if (!wlan::ReadWlanConfig(terminal.profile(), &config, error)) return false;
  auto env = std::make_shared<wlan::Environment>(std::move(config), uio);
  bool summit = false, any = false;
  for (const AdapterInfo &a : uio->Adapters()) {
    if (!a.wireless) continue;
    env->AddRadio(a.name);
    any = true;
    summit = summit || a.name.find(vsl::proto::summit::kAdapterTag) != std::u16string::npos;
    uio->AttachRadio(a.name, std::make_shared<wlan::Radio>(env, a.name));
  }
  // Without a wireless adapter no Radio holds the environment, and it is released on return.
  if (!any) return true;
  {
    // Published before the first evaluation, so a program that reacts to the connect notification
    // already finds the environment through the exports.
    std::lock_guard<std::mutex> lk(wlan::g_envMu);
    wlan::g_env = env;
  }
  // Modules stay registered for the host's life: their exports find the
  // environment of whichever terminal is installed, or answer that none is.
  VslRegisterModule(vsl::proto::wzc::kModuleName, &wlan::kWzcModule);
  if (summit) {
    VslRegisterModule(vsl::proto::summit::kModuleName, &wlan::kKitModule);
    // Has to come before EvaluateAll: without a store ActiveConfig reads as 0, and the Summit
    // radio would be treated as handed over to the service.
    env->KitPrepareStore();
  }
  env->EvaluateAll();
  return true;
}

}  // namespace vslemu
