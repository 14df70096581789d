// The [wlan] section: the signal threshold and the access points.
//   [wlan]
//   signal_threshold = -90          dBm; weaker access points are not heard
//   [[wlan.ap]]
//   ssid = "Warehouse"  bssid = "00:1A:2B:00:00:01"  channel = 6  rssi = -55
//   mode = "infrastructure" | "adhoc"
//   security = "open" | "wep" | "wpa-psk" | "wpa2-psk" | "wpa" | "wpa2"
//   cipher = "tkip" | "aes"
//   wep_keys = ["12345", "0102030405"]  wep_index = 1     (5/13 characters or 10/26 hexadecimal digits)
//   passphrase = "..."  or  psk = "<64 hexadecimal digits>"
//   eap_type = 25  identity = "..."  password = "..."
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "profile/profile_toml.h"
#include "util/debug.h"
#include "wlan/wlan_internal.h"

namespace vslemu::wlan {
namespace {

// Leaves *v untouched when the character is not a hexadecimal digit.
bool Hex(char c, unsigned *v) {
  if (c >= '0' && c <= '9') *v = static_cast<unsigned>(c - '0');
  else if (c >= 'a' && c <= 'f') *v = static_cast<unsigned>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F') *v = static_cast<unsigned>(c - 'A' + 10);
  else return false;
  return true;
}

// The whole text must be a decimal number within min and max: "12a" stops at the 'a' and is
// refused. *out is written on success alone.
bool Number(const std::string &s, int64_t min, int64_t max, int64_t *out) {
  // strtoll would read an empty text as 0 and stop at its end, which would pass for settings whose
  // range includes 0.
  if (s.empty()) return false;
  // strtoll sets errno on overflow but does not clear it, so an error left by an earlier call
  // would refuse a good number.
  errno = 0;
  char *end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

// The length alone decides the form: "12345" is taken as five raw characters, "0102030405" as the
// five bytes 01 02 03 04 05. After a bad digit *key may hold the bytes read so far, so callers
// must ignore it on failure.
bool WepKey(const std::string &text, std::vector<uint8_t> *key) {
  key->clear();
  if (text.size() == 5 || text.size() == 13) {
    key->assign(text.begin(), text.end());
    return true;
  }
  if (text.size() != 10 && text.size() != 26) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned hi = 0, lo = 0;
    if (!Hex(text[i], &hi) || !Hex(text[i + 1], &lo)) return false;
    key->push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

}  // namespace

// The one place where settings are checked, shared by the profile reader and the wlan-ap command.
// Values are checked before they are stored, so a refused one leaves the old setting; for bssid
// that rests with ParseMac, which gets the field itself. The error text names the key and the rule
// but not the value, which may be a secret.
bool ApplyApSetting(AccessPoint &ap, const std::string &key, const std::string &value, std::string *error) {
  int64_t n = 0;
  auto fail = [&](const std::string &what) {
    *error = key + ": " + what;
    return false;
  };
  if (key == "ssid") {
    // ServiceQuery copies the SSID into the service's fixed structure without checking its length
    // again, so it relies on this limit.
    if (value.empty() || value.size() > 32) return fail("an SSID has 1 to 32 bytes");
    ap.ssid.assign(value.begin(), value.end());
  } else if (key == "bssid") {
    if (!ParseMac(value, &ap.bssid)) return fail("six hexadecimal bytes, 00:1A:2B:00:00:01");
  } else if (key == "channel") {
    // ChannelKHz relies on this range: its formula holds for 1 to 13, and 14 is its special case.
    if (!Number(value, 1, 14, &n)) return fail("a channel is 1 to 14");
    ap.channel = static_cast<uint32_t>(n);
  } else if (key == "rssi") {
    if (!Number(value, -120, 0, &n)) return fail("a signal is -120 to 0 dBm");
    ap.rssi = static_cast<int32_t>(n);
  } else if (key == "mode") {
    if (value != "infrastructure" && value != "adhoc") return fail("\"infrastructure\" or \"adhoc\"");
    ap.adHoc = value == "adhoc";
  } else if (key == "security") {
    static const std::pair<const char *, ApSecurity> kNames[] = {{"open", ApSecurity::Open},       {"wep", ApSecurity::Wep},
                                                                 {"wpa-psk", ApSecurity::WpaPsk},  {"wpa2-psk", ApSecurity::Wpa2Psk},
                                                                 {"wpa", ApSecurity::Wpa},         {"wpa2", ApSecurity::Wpa2}};
    bool found = false;
    for (const auto &[name, s] : kNames)
      if (value == name) {
        ap.security = s;
        found = true;
      }
    if (!found) return fail("open, wep, wpa-psk, wpa2-psk, wpa or wpa2");
  } else if (key == "cipher") {
    if (value != "tkip" && value != "aes") return fail("\"tkip\" or \"aes\"");
    ap.cipher = value == "aes" ? ApCipher::Aes : ApCipher::Tkip;
  } else if (key == "wep_index") {
    // Kept counting from 1 as the user writes it, unlike the positions in wepKeys, which count
    // from 0.
    if (!Number(value, 1, 4, &n)) return fail("a key index is 1 to 4");
    ap.wepIndex = static_cast<uint32_t>(n);
  } else if (key.rfind("wep_key", 0) == 0 && key.size() == 8 && key[7] >= '1' && key[7] <= '4') {
    std::vector<uint8_t> k;
    // An empty value is accepted and empties the slot; HasKey and the matching code treat an empty
    // key as not set.
    if (!value.empty() && !WepKey(value, &k)) return fail("5 or 13 characters, or 10 or 26 hexadecimal digits");
    const std::size_t slot = static_cast<std::size_t>(key[7] - '1');
    // Grows just far enough: wep_key3 on an empty list makes three slots, the first two empty.
    if (ap.wepKeys.size() <= slot) ap.wepKeys.resize(slot + 1);
    ap.wepKeys[slot] = std::move(k);
  } else if (key == "passphrase") {
    if (value.size() < 8 || value.size() > 63) return fail("a pass phrase has 8 to 63 characters");
    ap.passphrase = value;
    // ApPsk prefers a psk to a pass phrase, so an old one left here would hide the new pass
    // phrase. The psk branch needs no such step, since its value wins anyway.
    ap.psk.reset();
  } else if (key == "psk") {
    if (value.size() != 64) return fail("64 hexadecimal digits");
    // Collected apart from ap so that a bad digit late in the text does not leave a half-written
    // key. Byte i comes from characters 2i and 2i + 1, the last one from 62 and 63.
    std::array<uint8_t, 32> p{};
    for (std::size_t i = 0; i < 32; ++i) {
      unsigned hi = 0, lo = 0;
      if (!Hex(value[2 * i], &hi) || !Hex(value[2 * i + 1], &lo)) return fail("64 hexadecimal digits");
      p[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    ap.psk = p;
  } else if (key == "eap_type") {
    // The type is a single byte in EAP, hence the upper limit.
    if (!Number(value, 0, 255, &n)) return fail("an EAP type is 0 to 255");
    ap.eapType = static_cast<uint32_t>(n);
  } else if (key == "identity") {
    ap.identity = value;
  } else if (key == "password") {
    ap.password = value;
  } else {
    return fail("unknown setting");
  }
  return true;
}

// Works on a local configuration and gathers the errors, so one run reports all the problems found
// and *config is written only when there are none. A profile without the section succeeds with the
// defaults. Warnings go to the debug output and do not fail the call.
bool ReadWlanConfig(const Profile &profile, WlanConfig *config, std::string *error) {
  ProfileDiagnostics diag;
  diag.file = profile.source();
  WlanConfig c;
  const toml::table *section = ProfileDocument(profile).get_as<toml::table>("wlan");
  if (section != nullptr) {
    SectionReader r(*section, "[wlan]", diag);
    if (auto v = r.Integer("signal_threshold", -120, 0)) c.threshold = static_cast<int32_t>(*v);
    if (const toml::array *aps = r.Array("ap")) {
      std::size_t index = 0;
      for (const toml::node &n : *aps) {
        // Counts from 1 and goes up before any check, so the number in the messages is the entry's
        // position in the profile even after a rejected one.
        ++index;
        const std::string where = "[[wlan.ap]] #" + std::to_string(index);
        const toml::table *t = n.as_table();
        if (t == nullptr) {
          diag.Error(n.source(), where + " must be a table");
          continue;
        }
        AccessPoint ap;
        // The default address follows the position: the third entry gets 00:1A:2B:00:00:03. The
        // cast keeps the low byte, so a very long list repeats addresses, which the check below
        // reports.
        ap.bssid = {0x00, 0x1A, 0x2B, 0x00, 0x00, static_cast<uint8_t>(index)};
        bool ok = true;
        // toml++ hands out a table's keys in sorted order, not as written. With both passphrase
        // and psk present the pass phrase is applied first, both stay, and the psk is the one
        // used.
        for (auto &&[k, v] : *t) {
          std::string text;
          if (auto s = v.as_string()) {
            text = s->get();
          } else if (auto i = v.as_integer()) {
            // Integers become text so that channel = 6 and channel = "6" take the same path and
            // the same checks.
            text = std::to_string(i->get());
          } else if (auto a = v.as_array(); a != nullptr && k.str() == "wep_keys") {
            std::size_t slot = 0;
            for (const toml::node &kn : *a) {
              // Counts from 1 to match the names wep_key1 to wep_key4 that ApplyApSetting knows.
              ++slot;
              std::string problem;
              const auto *ks = kn.as_string();
              if (ks == nullptr || slot > 4 || !ApplyApSetting(ap, "wep_key" + std::to_string(slot), ks->get(), &problem)) {
                diag.Error(kn.source(), "wep_keys in " + where + ": at most four keys of 5 or 13 characters, or 10 or 26 hexadecimal digits");
                ok = false;
              }
            }
            // The array has been dealt with key by key; "wep_keys" itself is not a setting
            // ApplyApSetting accepts.
            continue;
          } else {
            diag.Error(v.source(), std::string(k.str()) + " in " + where + " must be a string or an integer");
            ok = false;
            continue;
          }
          std::string problem;
          if (!ApplyApSetting(ap, std::string(k.str()), text, &problem)) {
            diag.Error(v.source(), problem + " (" + where + ")");
            ok = false;
          }
        }
        // These checks wait until all keys of the table are in, since they look at what is still
        // missing.
        if (ap.ssid.empty()) {
          diag.Error(t->source(), where + " needs an ssid");
          ok = false;
        }
        if (ap.security == ApSecurity::WpaPsk || ap.security == ApSecurity::Wpa2Psk) {
          if (ap.passphrase.empty() && !ap.psk) {
            diag.Error(t->source(), where + " needs a passphrase or a psk");
            ok = false;
          }
        }
        // Compares with the entries accepted so far; a rejected one does not occupy its address.
        for (const AccessPoint &other : c.aps)
          if (other.bssid == ap.bssid) {
            diag.Error(t->source(), where + ": bssid " + FormatMac(ap.bssid) + " is taken");
            ok = false;
          }
        if (ok) c.aps.push_back(std::move(ap));
      }
    }
    r.WarnUnknown();
  }
  for (const auto &w : diag.warnings) DebugLine(w);
  if (!diag.errors.empty()) {
    if (error != nullptr) {
      error->clear();
      for (const auto &e : diag.errors) *error += (error->empty() ? "" : "\n") + e;
    }
    return false;
  }
  *config = std::move(c);
  return true;
}

}  // namespace vslemu::wlan
