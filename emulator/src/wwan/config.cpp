// The [wwan] section of a terminal profile and the modem's state file.
//   miniport = "WWAN"            the miniport's name; the adapter is this and "1"
//   driver_version = "1.10003"   major.minor the driver reports
//   global_flags = 0x200         "GlobalFlags" written when absent (0x200: voice calls)
//   voice = true                 the ready state's voice bit: the modem carries voice calls
//   voice_commands = 0x1FF       the call commands it supports (27.007 +CHLD-style bits)
//   voice_volume = 60            the call volume at start, 0..100
//   sim = true                   a SIM is inserted at start
//   iccid = "8949..."            the SIM's id, at most 20 digits
//   pin = "1234"  puk = "12345678"  pin_enabled = true
//   subscriber = "2620112..."    number = "+49170..."   rssi = 20
//   [[wwan.network]] id = "26201"  name = "Telekom.de"  home = true  forbidden = false
#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

#include "terminal/drivers.h"
#include "vslproto/wwan.h"
#include "wwan/wwan_internal.h"

namespace vslemu {
namespace wwan {
namespace {

// Gets a string key as UTF-16 and stores it in `into` only when it passes. A missing key returns
// false with no error added here, so the caller's default stays. maxChars counts UTF-16 units, not
// UTF-8 bytes, because the modem's records hold WCHAR fields.
bool ReadText(SectionReader &r, ProfileDiagnostics &diag, std::string_view key, std::size_t maxChars,
              std::u16string *into) {
  auto v = r.String(key);
  if (!v) return false;
  std::u16string w = Utf8ToUtf16(*v);
  if (w.size() > maxChars || w.find(u'\0') != std::u16string::npos) {
    // The lookup can be dereferenced: String has just returned a value for this key, so the node
    // exists.
    diag.Error(r.table().get(key)->source(),
               std::string(key) + " in [wwan] must have at most " + std::to_string(maxChars) + " characters and no NUL");
    return false;
  }
  *into = std::move(w);
  return true;
}

// An empty text passes, so callers that need a minimum length must check it themselves, as the
// network id check does.
bool Digits(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// Writes free text as lower-case hexadecimal, since a blank or a line break inside a number, name
// or message would split its line in the state file. The UTF-8 bytes C3 A9 become "c3a9". FromHex
// reverses it.
std::string HexBytes(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  if (bytes.empty()) return "-";  // keeps the line's fields apart
  std::string out;
  // The bytes must be unsigned: a negative char shifted right by 4 would index before the start of
  // kDigits.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Reverses HexBytes, with "-" standing for no bytes. maxBytes is checked before anything is
// decoded, so an overlong field costs no memory.
bool FromHex(std::string_view hex, std::size_t maxBytes, std::string *out) {
  out->clear();
  if (hex == "-") return true;
  if (hex.size() % 2 != 0 || hex.size() / 2 > maxBytes) return false;
  out->clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned v = 0;
    const auto r = std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
    // Both digits must be consumed: for "4g" from_chars succeeds on the 4 alone, and only the end
    // pointer shows that the pair is bad.
    if (r.ec != std::errc() || r.ptr != hex.data() + i + 2) return false;
    out->push_back(static_cast<char>(v));
  }
  return true;
}

// Accepts plain decimal digits from start to end. Empty text, a sign, blanks, a trailing character
// and a value above max or beyond 32 bits are refused, and *value is then left alone.
bool Number(std::string_view text, uint32_t max, uint32_t *value) {
  uint32_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v > max) return false;
  *value = v;
  return true;
}

}  // namespace

// Length and digit check shared by the profile, the state file and the modem's PIN requests. As
// codes that pass hold digits alone, FormatState can write them without hexadecimal.
bool ValidCode(std::string_view code, std::size_t minDigits, std::size_t maxDigits) {
  return code.size() >= minDigits && code.size() <= maxDigits &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Fills *c over the defaults it already holds and carries on after an error, so one run reports as
// many problems as it can. When it returns false, *c may be partly filled and must not be used.
bool ParseWwan(const toml::table &t, ProfileDiagnostics &diag, WwanConfig *c) {
  // diag may already hold errors of other sections, so success means that this call added none,
  // not that the list is empty.
  const std::size_t errors = diag.errors.size();
  SectionReader r(t, "[wwan]", diag);
  ReadText(r, diag, "miniport", vsl::proto::wwan::kMaxMiniportChars, &c->miniport);
  // Tests the field and not the key, so a default left in place is covered as well.
  if (c->miniport.empty()) diag.Error(t.source(), "miniport in [wwan] must not be empty");
  if (auto v = r.String("driver_version")) {
    // Splits at the first dot: "1.10003" gives major 1 and minor 10003. "1.2.3" fails because the
    // rest, "2.3", is not a number to its end.
    const std::size_t dot = v->find('.');
    uint32_t major = 0, minor = 0;
    if (dot == std::string::npos || !Number(std::string_view(*v).substr(0, dot), 0xFFFF, &major) ||
        !Number(std::string_view(*v).substr(dot + 1), 0xFFFF, &minor)) {
      diag.Error(t.get("driver_version")->source(), "driver_version in [wwan] must be MAJOR.MINOR, each 0 to 65535");
    } else {
      c->driverMajor = major;
      c->driverMinor = minor;
    }
  }
  if (auto v = r.Integer("global_flags", 0, 0xFFFFFFFF)) c->globalFlags = static_cast<uint32_t>(*v);
  if (auto v = r.Bool("voice")) c->voice = *v;
  if (auto v = r.Integer("voice_commands", 0, vsl::proto::wwan::kCmdAll)) c->voiceCommands = static_cast<uint32_t>(*v);
  if (auto v = r.Integer("voice_volume", 0, vsl::proto::wwan::kMaxVoiceVolume)) c->voiceVolume = static_cast<uint32_t>(*v);
  if (auto v = r.Bool("sim")) c->sim.present = *v;
  // ReadText has already stored the text when the digit check fails; the error makes the whole
  // parse fail, so that value goes no further.
  if (ReadText(r, diag, "iccid", kMaxIccidChars, &c->sim.iccid) && !Digits(c->sim.iccid))
    diag.Error(t.get("iccid")->source(), "iccid in [wwan] must be digits");
  // Three outcomes: a missing pin keeps the default, a bad one adds an error, a good one is
  // stored. The puk below works the same way.
  if (auto v = r.String("pin"); v && !ValidCode(*v, 4, 8))
    diag.Error(t.get("pin")->source(), "pin in [wwan] must be 4 to 8 digits");
  else if (v)
    c->sim.pin = *v;
  if (auto v = r.String("puk"); v && !ValidCode(*v, 8, 8))
    diag.Error(t.get("puk")->source(), "puk in [wwan] must be 8 digits");
  else if (v)
    c->sim.puk = *v;
  if (auto v = r.Bool("pin_enabled")) c->sim.pinEnabled = *v;
  ReadText(r, diag, "subscriber", 15, &c->subscriber);
  // One less than the telephone number field of the ready state, so that a terminating NUL still
  // fits there.
  ReadText(r, diag, "number", vsl::proto::wwan::kTelephoneNumberChars - 1, &c->number);
  if (auto v = r.Integer("rssi", 0, 99)) {
    // Integer lets 0 to 99 through, and this closes the gap: 31 and 99 pass, 32 to 98 do not.
    if (*v > 31 && *v != 99)
      diag.Error(t.get("rssi")->source(), "rssi in [wwan] must be 0 to 31, or 99 for unknown");
    else
      c->rssi = static_cast<uint32_t>(*v);
  }
  if (auto v = r.Integer("sim_phonebook", 1, WwanHardware::kMaxPhonebookEntries)) c->simPhonebook = static_cast<uint32_t>(*v);
  if (auto v = r.Integer("modem_phonebook", 1, WwanHardware::kMaxPhonebookEntries))
    c->modemPhonebook = static_cast<uint32_t>(*v);
  if (const toml::array *list = r.Array("network")) {
    // A list in the profile replaces the default networks instead of adding to them.
    c->networks.clear();
    std::size_t index = 0;
    for (const toml::node &n : *list) {
      // Counted before any `continue`, so the number in a message matches the table's place in the
      // profile, starting at 1.
      ++index;
      const std::string where = "[[wwan.network]] #" + std::to_string(index);
      const toml::table *nt = n.as_table();
      if (nt == nullptr) {
        diag.Error(n.source(), where + " must be a table");
        continue;
      }
      SectionReader nr(*nt, where, diag);
      WwanNetwork net;
      // The id is required; without a usable one the entry is dropped here, before its other keys
      // are read.
      if (auto id = nr.String("id", true)) {
        net.id = Utf8ToUtf16(*id);
        if (net.id.size() < 5 || net.id.size() > 7 || !Digits(net.id)) {
          diag.Error(nt->get("id")->source(), "id in " + where + " must be 5 to 7 digits");
          continue;
        }
      } else {
        continue;
      }
      if (auto name = nr.String("name")) {
        net.name = Utf8ToUtf16(*name);
        if (net.name.size() > 19 || net.name.find(u'\0') != std::u16string::npos)
          diag.Error(nt->get("name")->source(), "name in " + where + " must have at most 19 characters");
      }
      if (auto v = nr.Bool("home")) net.home = *v;
      if (auto v = nr.Bool("forbidden")) net.forbidden = *v;
      // Must follow the last key read from this table, since keys not asked for by then count as
      // unknown.
      nr.WarnUnknown();
      // Ids have to be unique because the modem looks a network up by id and takes the first
      // match; a second one could not be chosen by hand.
      if (std::any_of(c->networks.begin(), c->networks.end(), [&](const WwanNetwork &o) { return o.id == net.id; }))
        diag.Error(nt->get("id")->source(), "network " + Utf16ToUtf8(net.id) + " is listed twice");
      else
        c->networks.push_back(std::move(net));
    }
  }
  r.WarnUnknown();
  return diag.errors.size() == errors;
}

// The state file, one "key=value" a line:
//   sim=1 iccid=... pin=... puk=... pin_enabled=1 pin_attempts=3 puk_attempts=10
//   sms=INDEX STATUS TIMESTAMP HEX(ADDRESS) HEX(TEXT)     (UTF-8 in hexadecimal)
//   pb=PHONEBOOK INDEX WORD HEX(NUMBER) HEX(NAME)
//   voice=VOLUME MUTE WAITING RESTRICTION
//   forward=REASON STATUS TIME HEX(NUMBER)
void ParseState(std::string_view text, KeptState *state, std::vector<std::string> *problems) {
  namespace pw = vsl::proto::wwan;
  // Counts blank and comment lines too, so the number in a problem is the line's number in the
  // file.
  std::size_t lineNo = 0;
  // SIM keys are collected in a copy that starts from the caller's values, so a key absent from
  // the file keeps what the caller put there. The copy is handed back only if at least one SIM key
  // was good.
  SimCard sim = state->sim;
  bool sawSim = false;
  VoiceSettings voice = state->voice;
  bool sawVoice = false;
  while (!text.empty()) {
    // With no line break left, end is npos and substr takes the rest; the text then becomes empty
    // and the loop ends. A last line without a line break is therefore read like the others.
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    // Records a problem and leaves the state's other lines in force: one damaged line costs that
    // line, not the whole file.
    auto bad = [&](const std::string &what) {
      problems->push_back("line " + std::to_string(lineNo) + ": " + what + " (dropped)");
    };
    if (eq == std::string_view::npos) {
      bad("not key=value");
      continue;
    }
    // Nothing is trimmed around the equals sign, so "sim =1" is an unknown key and "sim=1" with a
    // trailing blank is a bad value.
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    uint32_t n = 0;
    // The key and its check share one condition, so a known key with a bad value falls through to
    // the last branch and is reported there.
    if (key == "sim" && Number(value, 1, &n)) {
      sim.present = n == 1;
      sawSim = true;
    } else if (key == "iccid" && value.size() <= kMaxIccidChars && Digits(Utf8ToUtf16(value))) {
      sim.iccid = Utf8ToUtf16(value);
      sawSim = true;
    } else if (key == "pin" && ValidCode(value, 4, 8)) {
      sim.pin = std::string(value);
      sawSim = true;
    } else if (key == "puk" && ValidCode(value, 8, 8)) {
      sim.puk = std::string(value);
      sawSim = true;
    } else if (key == "pin_enabled" && Number(value, 1, &n)) {
      sim.pinEnabled = n == 1;
      sawSim = true;
    } else if (key == "pin_attempts" && Number(value, kPinAttempts, &n)) {
      sim.pinAttempts = n;
      sawSim = true;
    } else if (key == "puk_attempts" && Number(value, kPukAttempts, &n)) {
      sim.pukAttempts = n;
      sawSim = true;
    } else if (key == "sms") {
      // Tested before parsing, so the number of kept messages, and with it the duplicate search
      // below, stays bounded whatever the file's length.
      if (state->messages.size() >= WwanHardware::kMaxSmsMessages) {
        bad("more messages than the store holds");
        continue;
      }
      std::istringstream in{std::string(value)};
      std::string index, status, stamp, address, body;
      // Fields are split at blanks, which works because address and text are hexadecimal, or "-"
      // when empty.
      if (!(in >> index >> status >> stamp >> address >> body)) {
        bad("an SMS needs index, status, time, address and text");
        continue;
      }
      WwanSms m;
      std::string a, b;
      // The hexadecimal limit is in bytes: UTF-8 needs at most three bytes for one UTF-16 unit, so
      // four times the character limit admits each text that fits. The exact length is checked
      // after decoding.
      if (!Number(index, 0xFFFF, &m.index) || !Number(status, vsl::proto::wwan::kSmsSent, &m.status) ||
          !Number(stamp, 0xFFFFFFFF, &m.timestamp) || !FromHex(address, 4 * vsl::proto::wwan::kMaxSmsAddressChars, &a) ||
          !FromHex(body, 4 * WwanHardware::kMaxSmsChars, &b)) {
        bad("a malformed SMS");
        continue;
      }
      m.address = Utf8ToUtf16(a);
      m.text = Utf8ToUtf16(b);
      // Indexes must be unique because reading a message by index takes the first match.
      if (m.address.size() > vsl::proto::wwan::kMaxSmsAddressChars || m.text.size() > WwanHardware::kMaxSmsChars ||
          std::any_of(state->messages.begin(), state->messages.end(), [&](const WwanSms &o) { return o.index == m.index; })) {
        bad("an SMS too long or with an index used twice");
        continue;
      }
      state->messages.push_back(std::move(m));
    } else if (key == "pb") {
      // The limit covers both phonebooks together, hence twice the size of one.
      if (state->entries.size() >= 2 * WwanHardware::kMaxPhonebookEntries) {
        bad("more entries than the phonebooks hold");
        continue;
      }
      std::istringstream in{std::string(value)};
      std::string book, index, word, number, name;
      WwanPhonebookEntry e;
      std::string numberText, nameText;
      // The index is held to the largest possible phonebook here; LoadState later drops entries
      // beyond the size the profile gives.
      if (!(in >> book >> index >> word >> number >> name) || !Number(book, 1, &e.phonebook) ||
          !Number(index, WwanHardware::kMaxPhonebookEntries - 1, &e.index) || !Number(word, 0xFFFFFFFF, &e.word) ||
          !FromHex(number, 4 * 63, &numberText) || !FromHex(name, 4 * 127, &nameText)) {
        bad("a malformed phonebook entry");
        continue;
      }
      e.number = Utf8ToUtf16(numberText);
      e.name = Utf8ToUtf16(nameText);
      // Lengths are counted again in UTF-16 units: 252 bytes of plain ASCII pass the byte limit
      // for a number but make 252 characters, far over 63. The same index may occur once in each
      // phonebook.
      if (e.number.size() > 63 || e.name.size() > 127 ||
          std::any_of(state->entries.begin(), state->entries.end(),
                      [&](const WwanPhonebookEntry &o) { return o.phonebook == e.phonebook && o.index == e.index; })) {
        bad("a phonebook entry too long or kept twice");
        continue;
      }
      state->entries.push_back(std::move(e));
    } else if (key == "voice") {
      std::istringstream in{std::string(value)};
      std::string volume, mute, waiting, restriction;
      uint32_t m = 0, w = 0;
      if (!(in >> volume >> mute >> waiting >> restriction) || !Number(volume, pw::kMaxVoiceVolume, &voice.volume) ||
          !Number(mute, 1, &m) || !Number(waiting, 1, &w) ||
          !Number(restriction, pw::kMaxCallerIdRestriction, &voice.restriction)) {
        bad("malformed voice settings");
        continue;
      }
      voice.mute = m == 1;
      voice.waiting = w == 1;
      sawVoice = true;
    } else if (key == "forward") {
      std::istringstream in{std::string(value)};
      std::string reason, status, time, number;
      uint32_t r = 0;
      VoiceForwarding f;
      std::string numberText;
      // The bound on the reason is what keeps r inside voice.forwarding, which it indexes below.
      if (!(in >> reason >> status >> time >> number) || !Number(reason, pw::kForwardReasons - 1, &r) ||
          !Number(status, 0xFFFFFFFF, &f.status) || !Number(time, 0xFFFFFFFF, &f.time) ||
          !FromHex(number, 4 * pw::kMaxDialChars, &numberText)) {
        bad("a malformed forwarding");
        continue;
      }
      f.number = Utf8ToUtf16(numberText);
      // An empty number is allowed, since a forwarding can be kept without one; anything else must
      // be dialable.
      if (!f.number.empty() && !pw::IsDialString(f.number)) {
        bad("a forwarding number that is no dial string");
        continue;
      }
      // A later line for the same reason replaces the earlier one.
      voice.forwarding[r] = std::move(f);
      sawVoice = true;
    } else {
      bad("unknown key or bad value");
    }
  }
  // The flags tell the caller whether the file held anything about the SIM or the voice settings,
  // so that it can leave its own values alone otherwise.
  if (sawSim) {
    state->hasSim = true;
    state->sim = sim;
  }
  if (sawVoice) {
    state->hasVoice = true;
    state->voice = std::move(voice);
  }
}

// Writes what ParseState reads back, so a change to a key or to the order of fields must be made
// in both. The SIM lines are written whatever hasSim says. The text holds the PIN and PUK in the
// clear, so the caller has to clear it after use.
std::string FormatState(const KeptState &state) {
  std::ostringstream out;
  const SimCard &s = state.sim;
  out << "# the emulated modem's SIM and SMS store\n"
      << "sim=" << (s.present ? 1 : 0) << "\niccid=" << Utf16ToUtf8(s.iccid) << "\npin=" << s.pin << "\npuk=" << s.puk
      << "\npin_enabled=" << (s.pinEnabled ? 1 : 0) << "\npin_attempts=" << s.pinAttempts
      << "\npuk_attempts=" << s.pukAttempts << "\n";
  for (const WwanSms &m : state.messages)
    out << "sms=" << m.index << ' ' << m.status << ' ' << m.timestamp << ' ' << HexBytes(Utf16ToUtf8(m.address)) << ' '
        << HexBytes(Utf16ToUtf8(m.text)) << "\n";
  for (const WwanPhonebookEntry &e : state.entries)
    out << "pb=" << e.phonebook << ' ' << e.index << ' ' << e.word << ' ' << HexBytes(Utf16ToUtf8(e.number)) << ' '
        << HexBytes(Utf16ToUtf8(e.name)) << "\n";
  if (state.hasVoice) {
    const VoiceSettings &v = state.voice;
    out << "voice=" << v.volume << ' ' << (v.mute ? 1 : 0) << ' ' << (v.waiting ? 1 : 0) << ' ' << v.restriction << "\n";
    // Reasons with nothing set are left out; the reason number is the index that ParseState puts
    // the line back at.
    for (std::size_t r = 0; r < vsl::proto::wwan::kForwardReasons; ++r) {
      const VoiceForwarding &f = v.forwarding[r];
      if (f.status != 0 || !f.number.empty() || f.time != 0)
        out << "forward=" << r << ' ' << f.status << ' ' << f.time << ' ' << HexBytes(Utf16ToUtf8(f.number)) << "\n";
    }
  }
  return out.str();
}

}  // namespace wwan

// Parses into a scratch config for the sake of the diagnostics; MakeWwanDriver parses the section
// again when it builds the driver.
void ReadWwanSection(const toml::table &section, ProfileDiagnostics &diag, DriverSections &) {
  wwan::WwanConfig ignored;
  wwan::ParseWwan(section, diag, &ignored);
}

}  // namespace vslemu
