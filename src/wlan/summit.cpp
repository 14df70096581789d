// The Summit radio's backend: configurations are the radio's own profiles,
// kept by the radio's kit; the kit's seven operations are bound from its
// module once per backend.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/secret.h"
#include "vslproto/wlan_summit.h"
#include "wlan/wlan_internal.h"

namespace vsl::wlan {
namespace {

namespace kit = vsl::proto::summit;
using common::Cleared;

// The kit's operations, bound from its module.
class Kit {
 public:
  Kit() {
    // The module stays loaded for as long as this object lives, because the seven pointers lead
    // into it. A failed load leaves module_ null, and the error is kept for Initialize to return.
    module_ = LoadLibraryW(kit::kModuleName);
    if (module_ == nullptr) {
      error_ = GetLastError();
      return;
    }
    // The chain stops at the first name the module does not export, so the pointers after it stay
    // null and the last error still belongs to that lookup.
    bool all = Bind(getCurrent, kit::kGetCurrentConfig) && Bind(get, kit::kGetConfig) && Bind(getAll, kit::kGetAllConfigs) &&
               Bind(add, kit::kAddConfig) && Bind(modify, kit::kModifyConfig) && Bind(remove, kit::kDeleteConfig) &&
               Bind(activate, kit::kActivateConfig);
    if (!all) {
      // The error is read before FreeLibrary, which may set its own. Clearing module_ makes
      // bound() false and keeps the destructor from freeing the module a second time.
      error_ = GetLastError();
      FreeLibrary(module_);
      module_ = nullptr;
    }
  }
  ~Kit() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  // A copy would hold the same module handle, and two destructors would then release a single
  // load.
  Kit(const Kit &) = delete;
  Kit &operator=(const Kit &) = delete;

  bool bound() const { return module_ != nullptr; }
  DWORD error() const { return error_; }

  // These may be called only while bound() is true; the backend's methods test it, directly or
  // through ReadActive, before they use one.
  kit::GetCurrentConfigFn getCurrent = nullptr;
  kit::GetConfigFn get = nullptr;
  kit::GetAllConfigsFn getAll = nullptr;
  kit::AddConfigFn add = nullptr;
  kit::ModifyConfigFn modify = nullptr;
  kit::DeleteConfigFn remove = nullptr;
  kit::ActivateConfigFn activate = nullptr;

 private:
  template <typename Fn>
  bool Bind(Fn &fn, const WCHAR *name) {
    FARPROC p = GetProcAddressW(module_, name);
    fn = reinterpret_cast<Fn>(reinterpret_cast<void *>(p));
    return p != nullptr;
  }
  HMODULE module_ = nullptr;
  DWORD error_ = ERROR_SUCCESS;
};

// Turns a kit result into an SDK code, so that callers can compare with VSL_SUCCESS alone.
// ConfigRemove looks at the raw result first, because it has to tell an active profile from other
// failures.
SdkErrorCode KitResult(DWORD result) {
  switch (result) {
    case kit::kSdcSuccess: return VSL_SUCCESS;
    case kit::kSdcTooMany: return 0xE70903EBu;
    case kit::kSdcNotFound: return 0xE70900A0u;
    case kit::kSdcInvalid: return 0xE709000Du;
    case kit::kSdcActive: return 0xE7090005u;
    case kit::kSdcPowerCycle: return 0xE7090032u;
    default: return 0xE709001Fu;  // a kit answering outside its results has failed, not succeeded
  }
}

// Transmit power levels: percent and radio value.
struct Level {
  int percent;
  DWORD radio;
};
// Percent and radio value are the same number except in the last pair, where 100 percent is
// kPowerMaximum. GetTransmitPower relies on this and converts only the maximum back.
constexpr Level kLevels[] = {{1, 1}, {10, 10}, {30, 30}, {50, 50}, {100, kit::kPowerMaximum}};

// The SSID padded with zeros to the profile's field.
void PaddedSsid(const uint8_t *ssid, int length, BYTE (&field)[kit::kSsidBytes]) {
  // The zero fill lets ConfigRemove compare whole fields without a length: a profile for "lab2"
  // differs from "lab" at the fourth byte. The caller must have checked the length, since the copy
  // does not.
  std::memset(field, 0, sizeof field);
  std::memcpy(field, ssid, static_cast<std::size_t>(length));
}

// The profile's name for an SSID: its first 31 bytes.
std::string NameFor(const uint8_t *ssid, int length) {
  // The kit looks profiles up by name, so RecordToProfile and Connect must both derive it here; a
  // change on one side alone would leave saved profiles impossible to find.
  return std::string(reinterpret_cast<const char *>(ssid), static_cast<std::size_t>(std::min(length, 31)));
}

// A text of the record in the multibyte code page, at most `maxBytes` bytes;
// false when it does not fit.
bool ToMultibyte(const WCHAR *text, std::size_t chars, char *out, std::size_t maxBytes, std::size_t *bytes) {
  *bytes = 0;
  // An empty text is a success with no bytes. It is handled here because WideCharToMultiByte fails
  // when given a length of zero.
  if (chars == 0) return true;
  Cleared<char[256]> converted;
  // The length is passed explicitly, so the text needs no terminator and none is written. A result
  // too large for the 256 bytes makes the call return 0, which counts as not fitting.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(chars), *converted, sizeof *converted, nullptr, nullptr);
  if (n <= 0 || static_cast<std::size_t>(n) > maxBytes) return false;
  std::memcpy(out, *converted, static_cast<std::size_t>(n));
  *bytes = static_cast<std::size_t>(n);
  return true;
}

// Writes the digit's value only when the character is a hex digit. For "3F" two calls give 3 and
// 15, which the WEP key code joins to 0x3F.
bool HexValue(char c, BYTE *v) {
  if (c >= '0' && c <= '9') *v = static_cast<BYTE>(c - '0');
  else if (c >= 'a' && c <= 'f') *v = static_cast<BYTE>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F') *v = static_cast<BYTE>(c - 'A' + 10);
  else return false;
  return true;
}

class Summit final : public WLANInterface {
 public:
  SdkErrorCode Initialize() override {
    // A kit that cannot be bound leaves nothing to work with.
    return kit_.bound() ? VSL_SUCCESS : VSL_MAKE_ERROR(FACILITY_WINCE, kit_.error());
  }

  // Returns the number of profiles, also when configs is null or too small, and then writes
  // nothing. With five profiles and maxCount 3 the result is 5 and the array is untouched, so a
  // caller can ask for the size first.
  int ConfigGetAll(ConfigStruct *configs, int maxCount) override {
    if (!kit_.bound()) return 0;
    Cleared<kit::SDC_CONFIG[kit::kMaxConfigs]> all;
    DWORD count = 0;
    if (kit_.getAll(*all, &count) != kit::kSdcSuccess) return 0;
    // Clamped to the array's size so that the loop stays inside it whatever number the kit
    // reports.
    count = std::min<DWORD>(count, kit::kMaxConfigs);
    if (configs == nullptr || static_cast<int>(count) > maxCount) return static_cast<int>(count);
    for (DWORD i = 0; i < count; ++i) ProfileToRecord(&(*all)[i], &configs[i]);
    return static_cast<int>(count);
  }

  // Removes each listed profile with this SSID, not just the first. When none matches, rc still
  // holds the success of getAll, so removing an absent SSID succeeds. A failed removal ends the
  // loop, and earlier removals stay done.
  SdkErrorCode ConfigRemove(const uint8_t *ssid, int ssidLength) override {
    if (wlan_IsSSIDValid(ssid, ssidLength) != VSL_SUCCESS) return 0xE70A0000u;
    if (!kit_.bound()) return unsupported_;
    Cleared<kit::SDC_CONFIG[kit::kMaxConfigs]> all;
    DWORD count = 0;
    SdkErrorCode rc = KitResult(kit_.getAll(*all, &count));
    if (rc != VSL_SUCCESS) return rc;
    BYTE padded[kit::kSsidBytes];
    PaddedSsid(ssid, ssidLength, padded);
    for (DWORD i = 0; i < std::min<DWORD>(count, kit::kMaxConfigs); ++i) {
      kit::SDC_CONFIG &p = (*all)[i];
      if (std::memcmp(p.ssid, padded, sizeof padded) != 0) continue;
      DWORD result = kit_.remove(&p);
      // The kit will not delete the profile in use. Activating the default one releases it, and
      // the second attempt's result is the one that counts.
      if (result == kit::kSdcActive) {
        kit_.activate(kit::kDefaultConfig);
        result = kit_.remove(&p);
      }
      rc = KitResult(result);
      if (rc != VSL_SUCCESS) return rc;
    }
    return rc;
  }

  SdkErrorCode ConfigRemoveAll() override {
    if (!kit_.bound()) return unsupported_;
    Cleared<kit::SDC_CONFIG[kit::kMaxConfigs]> all;
    DWORD count = 0;
    const SdkErrorCode rc = KitResult(kit_.getAll(*all, &count));
    if (rc != VSL_SUCCESS) return rc;
    for (DWORD i = 0; i < std::min<DWORD>(count, kit::kMaxConfigs); ++i) kit_.remove(&(*all)[i]);
    return VSL_SUCCESS;
  }

  // The record is checked and converted before the stored profiles are read, so a bad one changes
  // nothing. The SSID decides between the two outcomes: a profile that already has it is modified,
  // otherwise a new one is added.
  SdkErrorCode ConfigSave(const ConfigStruct *config) override {
    if (!kit_.bound()) return unsupported_;
    Cleared<kit::SDC_CONFIG> profile;
    SdkErrorCode rc = RecordToProfile(config, profile.get());
    if (rc != VSL_SUCCESS) return rc;
    Cleared<kit::SDC_CONFIG[kit::kMaxConfigs]> all;
    DWORD count = 0;
    rc = KitResult(kit_.getAll(*all, &count));
    if (rc != VSL_SUCCESS) return rc;
    for (DWORD i = 0; i < std::min<DWORD>(count, kit::kMaxConfigs); ++i) {
      kit::SDC_CONFIG &p = (*all)[i];
      if (std::memcmp(p.ssid, profile->ssid, sizeof p.ssid) == 0) {
        // The existing profile is addressed by the name the kit holds it under, which need not
        // equal the one in the new profile. Copying one byte less than the buffer keeps a
        // terminating zero.
        char name[kit::kNameBytes] = {};
        std::memcpy(name, p.name, sizeof name - 1);
        return KitResult(kit_.modify(name, profile.get()));
      }
    }
    return KitResult(kit_.add(profile.get()));
  }

  int GetCurrentConnection(ConnectionStateStruct *state) override {
    if (WLANInterface::GetCurrentConnection(state) == 0) return 0;
    Cleared<kit::SDC_CONFIG> active;
    // The encryption found by the shared part is replaced by the active profile's wepType. If that
    // profile cannot be read, the shared value stays and the connection is still reported.
    if (ReadActive(active.get()) == VSL_SUCCESS) state->encrypt = MapValue(2, static_cast<int>(active->wepType));
    return 1;
  }

  SdkErrorCode Connect(const uint8_t *ssid, int ssidLength) override {
    if (wlan_IsSSIDValid(ssid, ssidLength) != VSL_SUCCESS) return 0xE70A0000u;
    if (!kit_.bound()) return unsupported_;
    // The name ConfigSave gave the profile, so a 32-byte SSID is found too.
    const std::string name = NameFor(ssid, ssidLength);
    Cleared<kit::SDC_CONFIG> p;
    // Fetching the profile first makes an unknown name fail before activate is called. Its
    // contents are not used.
    const SdkErrorCode rc = KitResult(kit_.get(name.c_str(), p.get()));
    if (rc != VSL_SUCCESS) return rc;
    return KitResult(kit_.activate(name.c_str()));
  }

  SdkErrorCode GetConnectToAll(bool *) override { return 0xE7090032u; }
  SdkErrorCode SetConnectToAll(bool) override { return 0xE7090032u; }

  // The value goes into the profile untranslated, so GetBitRate returns the same number; the radio
  // mode is handled the same way.
  SdkErrorCode SetBitRate(int value) override {
    return ChangeActive([&](kit::SDC_CONFIG &p) { p.bitRate = static_cast<DWORD>(value); });
  }
  SdkErrorCode SetRadioMode(int value) override {
    return ChangeActive([&](kit::SDC_CONFIG &p) { p.radioMode = static_cast<DWORD>(value); });
  }
  SdkErrorCode SetTransmitPower(int percent) override {
    if (percent > 100) return ERROR_INVALID_DATA;  // the bare number, as callers have always had it
    const Level *best = &kLevels[0];
    for (const Level &l : kLevels) {
      // The nearest level wins, and on a tie the higher one: 20 is 10 away from both 10 and 30 and
      // becomes 30. Anything below 1 ends at the lowest level.
      const int d = std::abs(l.percent - percent), bestD = std::abs(best->percent - percent);
      if (d < bestD || (d == bestD && l.percent > best->percent)) best = &l;
    }
    const DWORD radio = best->radio;
    return ChangeActive([&](kit::SDC_CONFIG &p) { p.txPower = radio; });
  }
  SdkErrorCode GetBitRate(int *value) override {
    return ReadActiveField(value, [](const kit::SDC_CONFIG &p) { return static_cast<int>(p.bitRate); });
  }
  SdkErrorCode GetRadioMode(int *value) override {
    return ReadActiveField(value, [](const kit::SDC_CONFIG &p) { return static_cast<int>(p.radioMode); });
  }
  // Reports the level in the profile, not the percentage once asked for: a request for 45 is
  // stored as 50 and reads back as 50.
  SdkErrorCode GetTransmitPower(int *value) override {
    return ReadActiveField(value, [](const kit::SDC_CONFIG &p) {
      return p.txPower == kit::kPowerMaximum ? 100 : static_cast<int>(p.txPower);
    });
  }

  // Choose asks this to decide whether the adapter goes to the other backend. An unbound kit or a
  // failed query answers false, which keeps the Summit backend.
  bool IsThirdPartyConfigActive() override {
    if (!kit_.bound()) return false;
    DWORD index = 0;
    char name[kit::kNameBytes] = {};
    if (kit_.getCurrent(&index, name) != kit::kSdcSuccess) return false;
    name[kit::kNameBytes - 1] = '\0';
    return std::strcmp(name, kit::kThirdPartyConfig) == 0;
  }

  // Unlike the shared default, which sets eap to 4, this leaves it at 0. ProfileToRecord starts
  // from the same values.
  void ConfigSetDefault(ConfigStruct *config) override {
    if (config == nullptr) return;
    std::memset(config, 0, sizeof *config);
    config->infrastructure = 1;
    config->keyIndex = 1;
  }

  // Even kinds turn a radio value into an API value and odd kinds go the other way. As an override
  // it also serves the inherited methods and the validators. Authentication and encryption use the
  // same numbers on both sides, so only their range is checked.
  int MapValue(int kind, int value) override {
    // EAP pairs API -> Summit.
    static constexpr int kEap[][2] = {{0, 0}, {5, 1}, {6, 2}, {2, 3}, {3, 4}, {4, 5}};
    switch (kind) {
      case 0:
      case 1: return value >= 0 && value <= 2 ? value : -1;
      case 2:
      case 3: return value >= 0 && value <= 9 ? value : -1;
      case 4: return value == static_cast<int>(kit::kRadioModeAdHoc) ? 0 : 1;
      case 5: return value == 0 ? static_cast<int>(kit::kRadioModeAdHoc) : -3;
      case 6:
        // Searches the second column: radio value 4 finds the pair {3, 4} and gives 3. Kind 7
        // searches the first column, so 3 gives 4 again.
        for (const auto &p : kEap)
          if (p[1] == value) return p[0];
        return -1;
      case 7:
        for (const auto &p : kEap)
          if (p[0] == value) return p[1];
        return -1;
      default: return -1;
    }
  }

 private:
  // Takes two steps, since getCurrent yields only the active profile's name and get then fetches
  // the profile. The last byte is set to zero in between so that the name is terminated even if it
  // fills the buffer.
  SdkErrorCode ReadActive(kit::SDC_CONFIG *profile) {
    if (!kit_.bound()) return unsupported_;
    DWORD index = 0;
    char name[kit::kNameBytes] = {};
    SdkErrorCode rc = KitResult(kit_.getCurrent(&index, name));
    if (rc != VSL_SUCCESS) return rc;
    name[kit::kNameBytes - 1] = '\0';
    return KitResult(kit_.get(name, profile));
  }

  // Reads the whole active profile, lets the caller alter it and writes it all back, so the other
  // settings survive. If the read fails, the change is not run and nothing is written.
  template <typename Change>
  SdkErrorCode ChangeActive(Change &&change) {
    Cleared<kit::SDC_CONFIG> p;
    SdkErrorCode rc = ReadActive(p.get());
    if (rc != VSL_SUCCESS) return rc;
    change(*p);
    char name[kit::kNameBytes] = {};
    std::memcpy(name, p->name, sizeof name - 1);
    return KitResult(kit_.modify(name, p.get()));
  }

  template <typename Field>
  SdkErrorCode ReadActiveField(int *value, Field &&field) {
    // The output is written only on success; on failure the caller's variable keeps its old value.
    if (value == nullptr) return VSL_E_INVALID_DATA;
    Cleared<kit::SDC_CONFIG> p;
    const SdkErrorCode rc = ReadActive(p.get());
    if (rc != VSL_SUCCESS) return rc;
    *value = field(*p);
    return VSL_SUCCESS;
  }

  // Stops at the first field that fails and returns that field's code. The profile may be partly
  // filled by then, so it is usable only after VSL_SUCCESS.
  SdkErrorCode RecordToProfile(const ConfigStruct *c, kit::SDC_CONFIG *p) {
    if (c == nullptr || p == nullptr) return VSL_E_INVALID_DATA;
    if (c->ssidLength < 1 || c->ssidLength > WLAN_SSID_BYTES) return 0xE70A0000u;
    // Later steps lean on this zero fill: it terminates the name, pads the SSID for comparison and
    // leaves unused keys and credentials empty.
    std::memset(p, 0, sizeof *p);
    const int ssidLength = static_cast<int>(c->ssidLength);
    const std::string name = NameFor(c->ssid, ssidLength);
    std::memcpy(p->name, name.data(), name.size());
    std::memcpy(p->ssid, c->ssid, c->ssidLength);
    // The field holds 64 units and is terminated only when shorter.
    const std::size_t pskChars = FieldLength(c->psk, WLAN_PSK_CHARS);
    std::size_t pskBytes = 0;
    if (!ToMultibyte(c->psk, pskChars, p->psk, kit::kPskBytes, &pskBytes)) return 0xE70A0005u;
    // A text that fills the profile's field is accepted only as 64 hex digits. Characters are
    // counted as well as bytes because one non-ASCII character takes several bytes in UTF-8.
    if (pskBytes == kit::kPskBytes && !(pskChars == 64 && AllHex(c->psk, 64))) return 0xE70A0005u;
    const int auth = MapValue(1, c->auth);
    if (auth == -1) return 0xE70A000Cu;
    const int eap = MapValue(7, c->eap);
    if (eap == -1) return 0xE70A000Bu;
    const int wep = MapValue(3, c->encrypt);
    if (wep == -1) return 0xE70A0009u;
    p->authType = static_cast<DWORD>(auth);
    p->eapType = static_cast<DWORD>(eap);
    p->wepType = static_cast<DWORD>(wep);
    if (c->userNameLength > WLAN_CREDENTIAL_BYTES) return 0xE70A0012u;
    if (c->userPasswordLength > WLAN_CREDENTIAL_BYTES) return 0xE70A0013u;
    std::memcpy(p->userName, c->userName, c->userNameLength);
    std::memcpy(p->userPassword, c->userPassword, c->userPasswordLength);
    // The record has no radio mode of its own, so an infrastructure profile takes over the active
    // one's, and saving fails if that cannot be read. An ad hoc mode must not be carried over and
    // becomes 1.
    if (c->infrastructure == 1) {
      Cleared<kit::SDC_CONFIG> active;
      const SdkErrorCode rc = ReadActive(active.get());
      if (rc != VSL_SUCCESS) return rc;
      p->radioMode = active->radioMode == kit::kRadioModeAdHoc ? 1 : active->radioMode;
    } else if (c->infrastructure == 0) {
      if (eap != 0) return 0xE70A0002u;
      p->radioMode = kit::kRadioModeAdHoc;
    } else {
      return 0xE70A000Au;
    }
    const WCHAR *keys[4] = {c->wepKey1, c->wepKey2, c->wepKey3, c->wepKey4};
    for (int k = 0; k < 4; ++k) {
      const std::size_t chars = FieldLength(keys[k], WLAN_WEP_KEY_CHARS - 1);
      Cleared<char[32]> text;
      std::size_t bytes = 0;
      if (!ToMultibyte(keys[k], chars, *text, 26, &bytes)) return 0xE70A0006u;
      kit::SDC_WEP_KEY &key = p->wepKeys[k];
      // An empty key leaves its slot zeroed and is never marked for transmit, even when keyIndex
      // points at it.
      if (bytes == 0) continue;
      // These lengths are hex text: 10 digits give 5 key bytes and 26 give 13, with "1A" becoming
      // 0x1A. Lengths 5 and 13 are taken as the key bytes themselves.
      if (bytes == 10 || bytes == 26) {
        for (std::size_t i = 0; i < bytes / 2; ++i) {
          BYTE hi = 0, lo = 0;
          if (!HexValue((*text)[2 * i], &hi) || !HexValue((*text)[2 * i + 1], &lo)) return 0xE70A0006u;
          key.key[i] = static_cast<BYTE>(hi << 4 | lo);
        }
      } else if (bytes == 5 || bytes == 13) {
        std::memcpy(key.key, *text, bytes);
      } else {
        return 0xE70A0006u;
      }
      key.lengthCode = (bytes == 5 || bytes == 10) ? 1 : 2;
      // keyIndex counts from 1 and k from 0, so keyIndex 2 marks wepKeys[1].
      if (k + 1 == c->keyIndex) key.transmit = 1;
    }
    return VSL_SUCCESS;
  }

  void ProfileToRecord(const kit::SDC_CONFIG *p, ConfigStruct *c) {
    // Starting from the default gives a usable value to each field whose profile value has no API
    // counterpart. The PSK, credentials and key bytes are not copied and stay zero in the record.
    ConfigSetDefault(c);
    // The profile stores no SSID length, so it is found by dropping the zero padding from the end:
    // "lab" followed by zeros gives 3.
    std::size_t n = kit::kSsidBytes;
    while (n > 0 && p->ssid[n - 1] == 0) --n;
    n = std::min<std::size_t>(n, WLAN_SSID_BYTES);
    c->ssidLength = static_cast<uint32_t>(n);
    std::memcpy(c->ssid, p->ssid, n);
    const int auth = MapValue(0, static_cast<int>(p->authType));
    const int encrypt = MapValue(2, static_cast<int>(p->wepType));
    const int eap = MapValue(6, static_cast<int>(p->eapType));
    if (auth != -1) c->auth = auth;
    if (encrypt != -1) c->encrypt = encrypt;
    if (eap != -1) c->eap = eap;
    if (p->wepKeys[0].transmit == 1) c->keyIndex = 1;
    if (p->wepKeys[0].lengthCode == 1 || p->wepKeys[0].lengthCode == 2) c->keyLength1 = p->wepKeys[0].lengthCode;
  }

  // Bound when the backend is constructed, so Choose can call IsThirdPartyConfigActive before
  // Initialize has run.
  Kit kit_;
};

}  // namespace

std::unique_ptr<WLANInterface> MakeSummit() { return std::make_unique<Summit>(); }

}  // namespace vsl::wlan
