// Control commands of the radio environment:
//   wlan-ap list
//   wlan-ap add SSID [KEY=VALUE ...]        (bssid=, channel=, rssi=, mode=, security=, cipher=,
//                                            wep_key1..4=, wep_index=, passphrase=, psk=, eap_type=,
//                                            identity=, password=)
//   wlan-ap set SSID|BSSID KEY=VALUE ...
//   wlan-ap remove SSID|BSSID
//   wlan-state
// Keys and pass phrases go in, never out: listings say only whether one is set.
#include <sstream>
#include <string>
#include <vector>

#include "vslemu/control.h"
#include "vslemu/text.h"
#include "vslemu/wlan.h"
#include "wlan/wlan_internal.h"

namespace vslemu {
namespace {

using control::Result;

// Usage marks a command whose words or values are wrong, Failed one that was understood but could
// not be carried out; both leave the output text empty and put the message in the last field.
Result Usage(const std::string &text) { return {control::kUsage, "", "vsl: " + text + "\n"}; }
Result Failed(const std::string &text) { return {control::kFailed, "", "vsl: " + text + "\n"}; }

constexpr char kApUsage[] =
    "usage: wlan-ap list | wlan-ap add SSID [KEY=VALUE ...] | wlan-ap set SSID|BSSID KEY=VALUE ... | wlan-ap remove SSID|BSSID";

const char *SecurityName(ApSecurity s) {
  switch (s) {
    case ApSecurity::Open: return "open";
    case ApSecurity::Wep: return "wep";
    case ApSecurity::WpaPsk: return "wpa-psk";
    case ApSecurity::Wpa2Psk: return "wpa2-psk";
    case ApSecurity::Wpa: return "wpa";
    case ApSecurity::Wpa2: return "wpa2";
  }
  return "open";
}

// Judges by the security mode, not by whatever fields happen to be filled: an open network with a
// leftover pass phrase reports no key. For WPA and WPA2 the password alone decides, so an identity
// without one counts as not set.
bool HasKey(const AccessPoint &ap) {
  switch (ap.security) {
    case ApSecurity::Open: return false;
    case ApSecurity::Wep:
      for (const auto &k : ap.wepKeys)
        if (!k.empty()) return true;
      return false;
    case ApSecurity::WpaPsk:
    case ApSecurity::Wpa2Psk: return !ap.passphrase.empty() || ap.psk.has_value();
    default: return !ap.password.empty();
  }
}

// Copies the bytes one to one without decoding; callers pass the result through Shown or
// JsonString before printing it.
std::string SsidText(const std::vector<uint8_t> &ssid) { return std::string(ssid.begin(), ssid.end()); }

// By BSSID text, else by SSID (the first of that name).
const AccessPoint *Find(const std::vector<AccessPoint> &aps, const std::string &what) {
  // Text that parses as an address is compared with BSSIDs alone, so a network whose name looks
  // like an address has to be given by its BSSID. The returned pointer points into aps and lives
  // no longer than that vector.
  MacAddress mac{};
  const bool isMac = ParseMac(what, &mac);
  for (const AccessPoint &ap : aps)
    if ((isMac && ap.bssid == mac) || (!isMac && SsidText(ap.ssid) == what)) return &ap;
  return nullptr;
}

// key=value arguments; a problem names the key only, never the value.
bool Apply(AccessPoint &ap, const std::vector<std::string> &args, std::size_t from, std::string *problem) {
  // Settings take effect from left to right, so a repeated key ends with its last value. On
  // failure the earlier settings are already in ap, which is why callers hand in an object of
  // their own and not the environment's.
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::size_t eq = args[i].find('=');
    // Catches both a missing '=' and an empty key such as "=6". Without an '=' at most 20
    // characters of the argument are quoted.
    if (eq == std::string::npos || eq == 0) {
      *problem = "'" + Shown(args[i].substr(0, eq == std::string::npos ? std::min<std::size_t>(args[i].size(), 20) : eq)) +
                 "...' is not KEY=VALUE";
      return false;
    }
    // The split is at the first '=', so a value may hold more of them: passphrase=a=bcdefgh sets
    // the pass phrase a=bcdefgh.
    if (!wlan::ApplyApSetting(ap, args[i].substr(0, eq), args[i].substr(eq + 1), problem)) return false;
  }
  return true;
}

Result ListAps(WlanEnvironment &env, bool json) {
  std::ostringstream out;
  // This is a copy of the list, so the formatting below does not hold the environment's lock.
  const auto aps = env.AccessPoints();
  if (json) out << "{\"signalThreshold\":" << env.SignalThreshold() << ",\"accessPoints\":[";
  for (std::size_t i = 0; i < aps.size(); ++i) {
    const AccessPoint &ap = aps[i];
    if (json) {
      out << (i ? "," : "") << "{\"ssid\":" << JsonString(SsidText(ap.ssid)) << ",\"bssid\":\"" << FormatMac(ap.bssid)
          << "\",\"channel\":" << ap.channel << ",\"rssi\":" << ap.rssi << ",\"mode\":\"" << (ap.adHoc ? "adhoc" : "infrastructure")
          << "\",\"security\":\"" << SecurityName(ap.security) << "\",\"cipher\":\"" << (ap.cipher == ApCipher::Aes ? "aes" : "tkip")
          << "\",\"keySet\":" << (HasKey(ap) ? "true" : "false") << "}";
    } else {
      // The text form leaves the cipher out for open and WEP networks, where it has no meaning;
      // the JSON form prints the field for all modes so that its shape stays the same.
      out << Shown(SsidText(ap.ssid)) << "  " << FormatMac(ap.bssid) << "  channel " << ap.channel << "  " << ap.rssi << " dBm  "
          << (ap.adHoc ? "adhoc" : "infrastructure") << "  " << SecurityName(ap.security)
          << (ap.security == ApSecurity::Open ? "" : ap.security == ApSecurity::Wep ? "" : ap.cipher == ApCipher::Aes ? "/aes" : "/tkip")
          << (HasKey(ap) ? "  (key set)" : "") << "\n";
    }
  }
  if (json) out << "]}\n";
  return {control::kOk, out.str(), ""};
}

// args[0] is the command itself and args[1] the verb. "add" builds a new access point from the
// defaults, while "remove" and "set" share the lookup further down.
Result Ap(const std::vector<std::string> &args, bool json) {
  if (args.size() < 2) return Usage(kApUsage);
  WlanEnvironment *env = WlanEnvironment::Installed();
  if (env == nullptr) return Failed("this terminal has no radio environment (no [wlan] and wireless [[adapter]] in its profile)");
  const std::string &verb = args[1];
  if (verb == "list" && args.size() == 2) return ListAps(*env, json);
  if (args.size() < 3) return Usage(kApUsage);
  std::string problem;
  if (verb == "add") {
    AccessPoint ap;
    if (!wlan::ApplyApSetting(ap, "ssid", args[2], &problem)) return Usage(problem);
    // A free address unless one is given.
    const auto aps = env->AccessPoints();
    // Takes the first unused address, with n spread over the last two bytes: n = 258 gives
    // 00:1A:2C:00:01:02. It runs before the arguments are applied so that bssid= replaces it.
    for (uint32_t n = 1; n < 0x10000; ++n) {
      ap.bssid = {0x00, 0x1A, 0x2C, 0x00, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
      bool taken = false;
      for (const AccessPoint &a : aps) taken = taken || a.bssid == ap.bssid;
      if (!taken) break;
    }
    if (!Apply(ap, args, 3, &problem)) return Usage(problem);
    // Tested after all arguments are in, because security= and the key may come in either order.
    if ((ap.security == ApSecurity::WpaPsk || ap.security == ApSecurity::Wpa2Psk) && ap.passphrase.empty() && !ap.psk)
      return Usage("a WPA pre-shared key network needs passphrase= or psk=");
    // AddAccessPoint also refuses a bad SSID length, but ApplyApSetting has already checked that,
    // so a refusal here means a duplicate address. It looks again under its lock, which covers a
    // change since the copy above was taken.
    if (!env->AddAccessPoint(ap)) return Failed("bssid " + FormatMac(ap.bssid) + " is taken");
    return {control::kOk, json ? "{\"bssid\":\"" + FormatMac(ap.bssid) + "\"}\n" : "", ""};
  }
  const auto aps = env->AccessPoints();
  const AccessPoint *found = Find(aps, args[2]);
  if (found == nullptr) return Failed("no access point " + Shown(args[2]) + " (vsl wlan-ap list shows them)");
  // Several access points may share an SSID, so the environment's calls take the address and not
  // the name.
  const MacAddress bssid = found->bssid;
  if (verb == "remove" && args.size() == 3) {
    env->RemoveAccessPoint(bssid);
    return {control::kOk, "", ""};
  }
  if (verb == "set" && args.size() > 3) {
    // All arguments go into a copy first, so one bad value leaves the access point as it was.
    AccessPoint next = *found;
    if (!Apply(next, args, 3, &problem)) return Usage(problem);
    // The update is refused when the access point has gone in the meantime or when its new address
    // belongs to another one.
    if (!env->UpdateAccessPoint(bssid, [&](AccessPoint &ap) { ap = next; })) return Failed("the change was refused (bssid taken?)");
    return {control::kOk, "", ""};
  }
  return Usage(kApUsage);
}

Result State(const std::vector<std::string> &args, bool json) {
  if (args.size() != 1) return Usage("usage: wlan-state");
  WlanEnvironment *env = WlanEnvironment::Installed();
  if (env == nullptr) return Failed("this terminal has no radio environment (no [wlan] and wireless [[adapter]] in its profile)");
  std::ostringstream out;
  const auto radios = env->Radios();
  if (json) out << "{\"radios\":[";
  for (std::size_t i = 0; i < radios.size(); ++i) {
    const RadioInfo &r = radios[i];
    // A Summit radio counts as run by its kit until the store's ActiveConfig is 0, which sets
    // thirdParty and leaves it to the zero-configuration service.
    const char *manager = r.summit && !r.thirdParty ? "summit" : "zero-config";
    const bool up = r.state == LinkState::Connected;
    if (json) {
      // Network details are given for a connected radio alone; otherwise the strings are empty and
      // the signal is -200, the value the state machine also sets on a disconnect.
      out << (i ? "," : "") << "{\"adapter\":" << JsonString(Utf16ToUtf8(r.adapter)) << ",\"manager\":\"" << manager << "\",\"state\":\""
          << LinkStateName(r.state) << "\",\"ssid\":" << JsonString(up ? SsidText(r.ssid) : "") << ",\"bssid\":\""
          << (up ? FormatMac(r.bssid) : "") << "\",\"rssi\":" << (up ? r.rssi : -200) << ",\"associations\":" << r.associations
          << ",\"refusals\":" << r.refusals << "}";
    } else {
      out << Shown(Utf16ToUtf8(r.adapter)) << "  " << manager << "  " << LinkStateName(r.state);
      if (up) out << "  " << Shown(SsidText(r.ssid)) << "  " << FormatMac(r.bssid) << "  " << r.rssi << " dBm";
      out << "  associations " << r.associations << "  refused " << r.refusals << "\n";
    }
  }
  if (json) out << "]}\n";
  return {control::kOk, out.str(), ""};
}

// Registration happens while this file's static objects are initialised. The second command is
// added only if the first one was accepted.
const bool g_registered = control::AddCommand("wlan-ap", &Ap) && control::AddCommand("wlan-state", &State);

}  // namespace
}  // namespace vslemu
