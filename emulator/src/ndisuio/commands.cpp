// Control commands of the network adapters behind "UIO1:":
//   adapter list
//   adapter bind NAME | adapter unbind NAME
//   adapter link NAME up|down
//   adapter traffic NAME RECEIVED SENT [RECEIVE-ERRORS SEND-ERRORS]   (added to the counters)
//   adapter notify NAME TYPE                                           (a raw notification, 0x1 .. 0x400)
//   net bind|unbind NAME        net link NAME up|down        net reset NAME
//   net set NAME KEY VALUE      (rssi, ssid, bssid, frequency, link_speed, received, sent,
//                                receive_errors, send_errors)
//   net-state                   (as adapter list)
#include <cerrno>
#include <optional>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "vslemu/control.h"
#include "vslemu/ndisuio.h"
#include "vslemu/text.h"

namespace vslemu {
namespace {

using control::Result;

// Lets control commands show and change the emulated network adapters. Adapter, Net and NetState
// are registered when the module's static objects are set up; each receives its own name as
// args[0], checks the argument count, and fetches the installed adapter hardware anew. Changes go
// through that object's SetBound, Update and Notify, never through the copies that its lookups
// return. Malformed commands end in a usage result, while a missing adapter or refused change ends
// in a failure. After a successful change the answer is empty, or the adapter's new state when
// JSON was asked for.
Result Usage(const std::string &text) { return {control::kUsage, "", "vsl: " + text + "\n"}; }
Result Failed(const std::string &text) { return {control::kFailed, "", "vsl: " + text + "\n"}; }

constexpr char kUsageText[] =
    "usage: adapter list | adapter bind|unbind NAME | adapter link NAME up|down | "
    "adapter traffic NAME RECEIVED SENT [RECEIVE-ERRORS SEND-ERRORS] | adapter notify NAME TYPE";

// Decimal, or hexadecimal after 0x; nothing else.
bool ParseNumber(const std::string &s, uint32_t *value) {
  // A bare "0x" is too short to count as hexadecimal and then fails the decimal test on its "x".
  // "0x1F" gives 31, and "010" gives ten because the base is passed explicitly.
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const std::string digits = hex ? s.substr(2) : s;
  // strtoull alone would accept leading blanks and signs and turn "-1" into a huge number, so
  // anything but digits is refused beforehand.
  if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
    return false;
  // strtoull sets errno only on overflow and does not clear it, so an old value would look like a
  // failure.
  errno = 0;
  const unsigned long long v = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  // errno catches values beyond 64 bits, the comparison those between 32 and 64 bits: 4294967296
  // is refused by the second.
  if (errno != 0 || v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Free text goes through JsonString for quoting; the kind, numbers and formatted addresses are
// written directly because they hold no character that needs escaping.
std::string Json(const AdapterInfo &a) {
  std::ostringstream out;
  out << "{\"name\":" << JsonString(Utf16ToUtf8(a.name)) << ",\"description\":" << JsonString(Utf16ToUtf8(a.description))
      << ",\"kind\":\"" << (a.wireless ? "wlan" : "ethernet") << "\",\"bound\":" << (a.bound ? "true" : "false")
      << ",\"connected\":" << (a.connected ? "true" : "false") << ",\"mac\":\"" << FormatMac(a.mac)
      << "\",\"linkSpeed\":" << a.linkSpeed << ",\"received\":" << a.counters.receivedOk << ",\"sent\":" << a.counters.sentOk
      << ",\"receiveErrors\":" << a.counters.receiveErrors << ",\"sendErrors\":" << a.counters.sendErrors;
  // The radio keys are left out for ethernet, so a reader must not expect them. The SSID is kept
  // as bytes and passed on without the UTF-16 conversion used for names, and "visible" is only the
  // number of entries.
  if (a.wireless)
    out << ",\"ssid\":" << JsonString(std::string(a.radio.ssid.begin(), a.radio.ssid.end())) << ",\"bssid\":\""
        << FormatMac(a.radio.bssid) << "\",\"rssi\":" << a.radio.rssi << ",\"frequency\":" << a.radio.frequencyKHz
        << ",\"scans\":" << a.scans << ",\"visible\":" << a.visible.size();
  out << "}";
  return out.str();
}

Result List(NdisuioHardware &uio, bool json) {
  const auto adapters = uio.Adapters();
  std::ostringstream out;
  if (json) {
    out << "{\"adapters\":[";
    // The separator goes before each element but the first, so an empty list still gives valid
    // JSON.
    for (std::size_t i = 0; i < adapters.size(); ++i) out << (i ? "," : "") << Json(adapters[i]);
    out << "],\"registrations\":" << uio.Registrations() << ",\"posted\":" << uio.Posted() << ",\"dropped\":" << uio.Dropped()
        << "}\n";
    return {control::kOk, out.str(), ""};
  }
  for (const auto &a : adapters) {
    out << Shown(Utf16ToUtf8(a.name)) << "  " << (a.wireless ? "wlan" : "ethernet") << "  " << (a.bound ? "bound" : "unbound")
        << "  " << (a.connected ? "connected" : "disconnected") << "  " << FormatMac(a.mac) << "  " << a.linkSpeed
        << " bit/s  in " << a.counters.receivedOk << " out " << a.counters.sentOk << "  errors " << a.counters.receiveErrors << "/"
        << a.counters.sendErrors;
    if (!a.description.empty()) out << "  " << Shown(Utf16ToUtf8(a.description));
    out << "\n";
  }
  // These totals belong to the hardware as a whole, not to one adapter, and are fetched after the
  // adapter list, so they may already include something newer.
  out << "notifications  " << uio.Registrations() << " queues registered, " << uio.Posted() << " posted, " << uio.Dropped()
      << " dropped\n";
  return {control::kOk, out.str(), ""};
}

Result Adapter(const std::vector<std::string> &args, bool json) {
  if (args.size() < 2) return Usage(kUsageText);
  NdisuioHardware *uio = NdisuioHardware::Installed();
  if (uio == nullptr) return Failed("this terminal has no network adapters (no [[adapter]] in its profile, or a bare host)");
  const std::string &verb = args[1];
  if (verb == "list") {
    if (args.size() != 2) return Usage("usage: adapter list");
    return List(*uio, json);
  }
  // "list" is the only verb without a name, so it is handled before this test guards args[2].
  if (args.size() < 3) return Usage(kUsageText);
  const std::u16string name = Utf8ToUtf16(args[2]);
  const std::string shown = Shown(args[2]);
  // The name is checked before the verb: a misspelt verb with an unknown adapter reports the
  // adapter.
  if (!uio->Adapter(name)) return Failed("no adapter " + shown + " (vsl adapter list shows them)");
  bool ok = false;
  // Each branch tests the verb together with its argument count, so a known verb with too few or
  // too many arguments ends in the usage text like an unknown one.
  if ((verb == "bind" || verb == "unbind") && args.size() == 3) {
    ok = uio->SetBound(name, verb == "bind");
  } else if (verb == "link" && args.size() == 4 && (args[3] == "up" || args[3] == "down")) {
    const bool up = args[3] == "up";
    ok = uio->Update(name, [&](AdapterInfo &a) { a.connected = up; });
  } else if (verb == "traffic" && (args.size() == 5 || args.size() == 7)) {
    // With five arguments the error counts stay 0 and add nothing. For "adapter traffic WLAN1 10
    // 5", args[3] gives v[0] = 10 and args[4] gives v[1] = 5. All the numbers are parsed before
    // Update, so a bad one leaves the counters as they were.
    uint32_t v[4] = {0, 0, 0, 0};
    for (std::size_t i = 3; i < args.size(); ++i)
      if (!ParseNumber(args[i], &v[i - 3])) return Usage("'" + Shown(args[i]) + "' is not a count");
    ok = uio->Update(name, [&](AdapterInfo &a) {
      // The counters are 32 bits wide and wrap: 4294967295 plus 2 becomes 1.
      a.counters.receivedOk += v[0];
      a.counters.sentOk += v[1];
      a.counters.receiveErrors += v[2];
      a.counters.sendErrors += v[3];
    });
  } else if (verb == "notify" && args.size() == 4) {
    uint32_t type = 0;
    // Zero is refused along with text that is no number; other values are passed on unchanged,
    // whether written "16" or "0x10".
    if (!ParseNumber(args[3], &type) || type == 0) return Usage("'" + Shown(args[3]) + "' is not a notification type (0x10 bind)");
    ok = uio->Notify(name, type);
  } else {
    return Usage(kUsageText);
  }
  if (!ok) return Failed("adapter " + shown + " refused the change");
  // Looked up again so that the answer shows the state after the change.
  if (auto a = uio->Adapter(name); json && a) return {control::kOk, Json(*a) + "\n", ""};
  return {control::kOk, "", ""};
}

constexpr char kNetUsage[] =
    "usage: net bind|unbind NAME | net link NAME up|down | net reset NAME | net set NAME KEY VALUE "
    "(rssi, ssid, bssid, frequency, link_speed, received, sent, receive_errors, send_errors)";

// One model value from its text; false (with the reason) for a bad key or value.
bool SetValue(AdapterInfo &a, const std::string &key, const std::string &value, std::string *why) {
  // Writes one field of `a`, or leaves it alone and explains in *why. Counters are replaced here,
  // whereas "adapter traffic" adds: "net set WLAN1 received 5" makes the count 5.
  uint32_t n = 0;
  auto number = [&](uint32_t *into) {
    if (!ParseNumber(value, &n)) {
      *why = "'" + Shown(value) + "' is not a number";
      return false;
    }
    *into = n;
    return true;
  };
  if (key == "received") return number(&a.counters.receivedOk);
  if (key == "sent") return number(&a.counters.sentOk);
  if (key == "receive_errors") return number(&a.counters.receiveErrors);
  if (key == "send_errors") return number(&a.counters.sendErrors);
  if (key == "link_speed") return number(&a.linkSpeed);
  // Stands before the radio keys are handled, so an ethernet adapter gets this reason instead of a
  // silent change to unused radio data.
  if (!a.wireless && (key == "rssi" || key == "ssid" || key == "bssid" || key == "frequency")) {
    *why = key + " is a wireless adapter's";
    return false;
  }
  if (key == "frequency") return number(&a.radio.frequencyKHz);
  if (key == "rssi") {
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(value.c_str(), &end, 10);
    // An empty string needs its own test, as strtol would return 0 for it with `end` at the
    // terminator. The test of *end refuses trailing text such as "-60dBm".
    if (value.empty() || *end != '\0' || errno != 0 || v < -200 || v > 0) {
      *why = "rssi is -200 to 0 (dBm)";
      return false;
    }
    a.radio.rssi = static_cast<int32_t>(v);
    return true;
  }
  if (key == "ssid") {
    // The limit counts bytes, so a character that takes two bytes in UTF-8 uses up two of the 32.
    if (value.size() > 32) {
      *why = "an SSID has at most 32 bytes";
      return false;
    }
    a.radio.ssid.assign(value.begin(), value.end());
    return true;
  }
  if (key == "bssid") {
    if (!ParseMac(value, &a.radio.bssid)) {
      *why = "'" + Shown(value) + "' is not a MAC address (00:1A:2B:00:00:01)";
      return false;
    }
    return true;
  }
  *why = "no key " + Shown(key) + " (" + kNetUsage + ")";
  return false;
}

Result Net(const std::vector<std::string> &args, bool json) {
  // Each verb of this command takes a name, so three arguments are the least.
  if (args.size() < 3) return Usage(kNetUsage);
  NdisuioHardware *uio = NdisuioHardware::Installed();
  if (uio == nullptr) return Failed("this terminal has no network adapters (no [[adapter]] in its profile, or a bare host)");
  const std::string &verb = args[1];
  const std::u16string name = Utf8ToUtf16(args[2]);
  const std::string shown = Shown(args[2]);
  const std::optional<AdapterInfo> info = uio->Adapter(name);
  if (!info) return Failed("no adapter " + shown + " (vsl net state lists them)");
  bool ok = false;
  if ((verb == "bind" || verb == "unbind") && args.size() == 3) {
    const bool bind = verb == "bind";
    // Unlike "adapter bind", asking for the state the adapter is already in is a failure here.
    if (info->bound == bind) return Failed(shown + (bind ? " is bound already" : " is not bound"));
    ok = uio->SetBound(name, bind);
  } else if (verb == "link" && args.size() == 4 && (args[3] == "up" || args[3] == "down")) {
    const bool up = args[3] == "up";
    ok = uio->Update(name, [&](AdapterInfo &a) { a.connected = up; });
  } else if (verb == "reset" && args.size() == 3) {
    // The end notification is sent only if the start was accepted, so listeners get no end without
    // a start.
    ok = uio->Notify(name, vsl::proto::ndisuio::kNotifyResetStart) && uio->Notify(name, vsl::proto::ndisuio::kNotifyResetEnd);
  } else if (verb == "set" && args.size() == 5) {
    // Tried on a copy first: a bad key or value is then answered with its reason before the real
    // adapter is touched.
    AdapterInfo changed = *info;
    std::string why;
    if (!SetValue(changed, args[3], args[4], &why)) return Usage(why);
    // Sets the value again on the live record instead of storing the copy, which would undo
    // anything else that changed since `info` was read. The same input already passed above, so
    // the reason is not needed.
    ok = uio->Update(name, [&](AdapterInfo &a) {
      std::string ignored;
      SetValue(a, args[3], args[4], &ignored);
    });
  } else {
    return Usage(kNetUsage);
  }
  if (!ok) return Failed("adapter " + shown + " refused the change");
  if (auto a = uio->Adapter(name); json && a) return {control::kOk, Json(*a) + "\n", ""};
  return {control::kOk, "", ""};
}

// Takes no arguments at all, hence the exact count of 1 for the command word itself.
Result NetState(const std::vector<std::string> &args, bool json) {
  if (args.size() != 1) return Usage("usage: net-state");
  NdisuioHardware *uio = NdisuioHardware::Installed();
  if (uio == nullptr) return Failed("this terminal has no network adapters (no [[adapter]] in its profile, or a bare host)");
  return List(*uio, json);
}

// Initialising this constant is what registers the commands. The && stops at the first refusal, so
// later names would then stay unregistered.
const bool g_registered = control::AddCommand("adapter", &Adapter) && control::AddCommand("net", &Net) &&
                          control::AddCommand("net-state", &NetState);

}  // namespace
}  // namespace vslemu
