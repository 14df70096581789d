// The [[adapter]] entries of the profile: one network adapter each.
//   name = "WLAN1"            the binding's device name (required)
//   kind = "wlan"             "wlan" (wireless LAN) or "ethernet" (the default)
//   description = "..."       the binding's description
//   mac = "00:1B:2C:00:00:01" the permanent address (default: from the index)
//   bound = "always"          when the binding query lists it: "always" (or true), "dock" (while
//                             the docking station holds the terminal), "manual" (or false: by hand)
//   frame_size = 1500, packet_size = 1514    the largest frame and packet
//   received, sent, receive_errors, send_errors = 0   the packet counters at start
//   ssid, bssid, rssi, frequency             wlan: the association at start (when connected
//                             and no radio of [wlan] decides it); frequency in kHz
//   connected = true          link up (default: ethernet yes, wlan no)
//   link_speed = 54000000     bit/s (default: ethernet 100 Mbit/s, wlan 54)
#include <cctype>
#include <limits>

#include "ndisuio/ndisuio_internal.h"
#include "profile/profile_toml.h"
#include "util/debug.h"
#include "vslemu/text.h"

namespace vslemu {

// Turns the profile's [[adapter]] entries into the AdapterInfo records the network model starts
// with, and holds the MAC address and name helpers that go with them. ReadAdapters goes through
// the entries once, setting defaults that depend on the kind before the keys that override them,
// and gathers problems instead of stopping at the first. The caller's list is replaced only if no
// error was found. ParseMac likewise writes its result only on success, so callers keep their old
// address when the text is bad.
bool ParseMac(std::string_view text, MacAddress *mac) {
  if (text.size() != 17) return false;
  MacAddress m{};
  for (std::size_t i = 0; i < 6; ++i) {
    // Each byte takes three characters including its separator, so byte 2 starts at 6 with its
    // separator at 5. Each separator is tested alone, so colons and dashes may be mixed.
    const std::size_t at = i * 3;
    if (i > 0 && text[at - 1] != ':' && text[at - 1] != '-') return false;
    unsigned v = 0;
    for (std::size_t k = 0; k < 2; ++k) {
      const char c = text[at + k];
      if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
      // Builds the byte from two digits: "1B" gives 1, then 1 * 16 + 11 = 27. The digit test above
      // must come first, as this arithmetic assumes a valid one.
      v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0' : (std::tolower(c) - 'a' + 10));
    }
    m[i] = static_cast<uint8_t>(v);
  }
  *mac = m;
  return true;
}

// Always writes colons, even for an address that was given with dashes; substr drops the
// two-character prefix that Hex puts before the digits.
std::string FormatMac(const MacAddress &mac) {
  std::string s;
  for (std::size_t i = 0; i < mac.size(); ++i) s += (i ? ":" : "") + Hex(mac[i], 2).substr(2);
  return s;
}

namespace ndisuio {

// Ignores case for the letters a to z only: "wlan1" matches "WLAN1", while accented letters must
// match exactly.
bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

namespace {

// Returns false both for an absent key and for a refused text, and *into keeps its value in both
// cases. An optional key's result can therefore be ignored, since a bad text is already in `diag`.
bool ReadText(SectionReader &r, ProfileDiagnostics &diag, std::string_view key, bool required, std::u16string *into) {
  auto v = r.String(key, required);
  if (!v) return false;
  std::u16string w = Utf8ToUtf16(*v);
  // The length is measured after conversion, in UTF-16 units rather than the bytes of the file.
  if (w.empty() || w.size() > kMaxNameChars || w.find(u'\0') != std::u16string::npos) {
    diag.Error(r.table().get(key)->source(),
               std::string(key) + " must be 1 to " + std::to_string(kMaxNameChars) + " characters without NUL");
    return false;
  }
  *into = std::move(w);
  return true;
}

}  // namespace

// A profile without [[adapter]] succeeds with an empty list. On failure *adapters is untouched and
// *error holds one problem per line.
bool ReadAdapters(const Profile &profile, std::vector<AdapterInfo> *adapters, std::string *error) {
  ProfileDiagnostics diag;
  diag.file = profile.source();
  std::vector<AdapterInfo> out;
  const toml::array *list = ProfileDocument(profile).get_as<toml::array>("adapter");
  if (list != nullptr) {
    std::size_t index = 0;
    for (const toml::node &n : *list) {
      // Counted before any check, so the numbers in messages match the positions in the file even
      // after a refused entry.
      ++index;
      const std::string where = "[[adapter]] #" + std::to_string(index);
      const toml::table *t = n.as_table();
      if (t == nullptr) {
        diag.Error(n.source(), where + " must be a table, not " + TypeName(n.type()));
        continue;
      }
      SectionReader r(*t, where, diag);
      AdapterInfo a;
      bool named = ReadText(r, diag, "name", true, &a.name);
      if (auto kind = r.String("kind")) {
        if (*kind == "wlan") {
          a.wireless = true;
        } else if (*kind != "ethernet") {
          diag.Error(t->get("kind")->source(), "kind in " + where + " must be \"wlan\" or \"ethernet\"");
        }
      }
      // These defaults depend on the kind, so they must follow it and come before "connected" and
      // "link_speed" are read.
      a.connected = !a.wireless;
      a.linkSpeed = a.wireless ? 54000000u : 100000000u;
      ReadText(r, diag, "description", false, &a.description);
      // Keeps default addresses apart by position: the third entry without a "mac" gets
      // 00:1B:2C:00:00:03.
      a.mac = {0x00, 0x1B, 0x2C, 0x00, 0x00, static_cast<uint8_t>(index)};
      if (auto mac = r.String("mac")) {
        if (!ParseMac(*mac, &a.mac)) diag.Error(t->get("mac")->source(), "mac in " + where + " must be six hexadecimal bytes, 00:1B:2C:00:00:01");
      }
      // The key may be a string or a boolean, so the type is looked at first; a string handed to
      // the boolean reader would not be understood.
      if (const toml::node *b = t->get("bound"); b != nullptr && b->is_string()) {
        const std::string v = r.String("bound").value_or("");
        if (v == "always") a.binding = AdapterBinding::Always;
        else if (v == "dock") a.binding = AdapterBinding::Dock;
        else if (v == "manual") a.binding = AdapterBinding::Manual;
        else diag.Error(b->source(), "bound in " + where + " must be \"always\", \"dock\" or \"manual\"");
      } else if (auto v = r.Bool("bound")) {
        a.binding = *v ? AdapterBinding::Always : AdapterBinding::Manual;
      }
      // Only "always" starts bound. Adapters set to "dock" or "manual" start unbound.
      a.bound = a.binding == AdapterBinding::Always;
      // An absent key leaves the default already in the record.
      auto count = [&](const char *key, uint32_t *into) {
        if (auto v = r.Integer(key, 0, std::numeric_limits<uint32_t>::max())) *into = static_cast<uint32_t>(*v);
      };
      count("frame_size", &a.maxFrameSize);
      count("packet_size", &a.maxTotalSize);
      count("received", &a.counters.receivedOk);
      count("sent", &a.counters.sentOk);
      count("receive_errors", &a.counters.receiveErrors);
      count("send_errors", &a.counters.sendErrors);
      if (auto v = r.String("ssid")) {
        // Counts bytes, the same limit that the "net set" command applies.
        if (v->size() > 32) diag.Error(t->get("ssid")->source(), "ssid in " + where + " has at most 32 bytes");
        else a.radio.ssid.assign(v->begin(), v->end());
      }
      if (auto v = r.String("bssid")) {
        if (!ParseMac(*v, &a.radio.bssid)) diag.Error(t->get("bssid")->source(), "bssid in " + where + " must be six hexadecimal bytes");
      }
      if (auto v = r.Integer("rssi", -200, 0)) a.radio.rssi = static_cast<int32_t>(*v);
      if (auto v = r.Integer("frequency", 0, std::numeric_limits<uint32_t>::max())) a.radio.frequencyKHz = static_cast<uint32_t>(*v);
      if (auto v = r.Bool("connected")) a.connected = *v;
      if (auto v = r.Integer("link_speed", 0, std::numeric_limits<uint32_t>::max())) a.linkSpeed = static_cast<uint32_t>(*v);
      r.WarnUnknown();
      // Comes after the other keys so that an entry without a usable name still has its remaining
      // problems reported.
      if (!named) continue;
      // Compared without regard to ASCII case, so "WLAN1" and "wlan1" clash. The first entry stays
      // in the list, and the error makes the whole read fail.
      for (const AdapterInfo &other : out) {
        if (SameName(other.name, a.name)) {
          diag.Error(t->get("name")->source(), "adapter " + Utf16ToUtf8(a.name) + " is listed twice");
          named = false;
          break;
        }
      }
      if (named) out.push_back(std::move(a));
    }
  }
  // Written before the error check, so warnings show up even when the profile is refused.
  for (const auto &w : diag.warnings) DebugLine(w);
  if (!diag.errors.empty()) {
    if (error != nullptr) {
      error->clear();
      for (const auto &e : diag.errors) *error += (error->empty() ? "" : "\n") + e;
    }
    return false;
  }
  *adapters = std::move(out);
  return true;
}

}  // namespace ndisuio
}  // namespace vslemu
