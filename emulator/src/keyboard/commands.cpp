// Control commands of the keyboard hardware: keys pressed, released, tapped
// and typed, modifiers set, and what the keyboard knows.
//   key press|release|tap KEY...   KEY: a scan code (0x3B, 59) or a layout name (F1)
//   key type TEXT                  digits, letters, space and the layout's keys
//   key modifier NAME [STATE]      NAME Orange|Blue|Shift|Alpha|Control, STATE off|oneshot|locked
//   key state
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "vslemu/control.h"
#include "vslemu/keyboard.h"
#include "vslemu/text.h"

namespace vslemu {
namespace {

namespace kproto = vsl::proto::keyboard;
using control::Result;

// The third field holds the message. The "vsl: " prefix and the newline are added here, so callers
// pass bare text. kUsage is for a command line that can't be understood, kFailed for one that was
// understood but could not be carried out.
Result Usage(const std::string &text) { return {control::kUsage, "", "vsl: " + text + "\n"}; }
Result Failed(const std::string &text) { return {control::kFailed, "", "vsl: " + text + "\n"}; }

constexpr char kUsageText[] =
    "usage: key press|release|tap KEY... | key type TEXT | key modifier NAME [off|oneshot|locked] | key state";

// Accepts decimal, or hex after 0x or 0X, and leaves *value alone on failure. A bare "0x" is too
// short to count as hex, so its 'x' is then refused as a decimal digit.
bool ParseNumber(const std::string &s, uint32_t *value) {
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const std::string digits = hex ? s.substr(2) : s;
  // Eight digits at most keep v from overflowing 32 bits: the largest inputs are 0xFFFFFFFF and
  // 99999999.
  if (digits.empty() || digits.size() > 8) return false;
  uint32_t v = 0;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return false;
    // "0x3B" gives 3, then 3 * 16 + 11 = 59, the same value as "59".
    v = v * (hex ? 16u : 10u) + static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

// A layout name first (so "1" is the key labelled 1), else a scan code.
bool ParseKey(const KeyboardHardware &kb, const std::string &text, uint16_t *scanCode) {
  if (auto named = kb.FindKey(text)) {
    *scanCode = *named;
    return true;
  }
  uint32_t v = 0;
  // The cap of 0xFFFE matches the range config.cpp accepts for a key's scan field and makes the
  // cast to 16 bits lossless.
  if (!ParseNumber(text, &v) || v > 0xFFFE) return false;
  *scanCode = static_cast<uint16_t>(v);
  return true;
}

// Any value other than one-shot or locked reads as "off", so the result is never null.
const char *StateName(uint32_t state) {
  return state == kModifierOneShot ? "oneshot" : state == kModifierLocked ? "locked" : "off";
}

// Takes the words or the digits 0 to 2. An unknown word leaves *state unchanged.
bool ParseState(const std::string &s, uint32_t *state) {
  if (s == "off" || s == "0") *state = kModifierOff;
  else if (s == "oneshot" || s == "one-shot" || s == "1") *state = kModifierOneShot;
  else if (s == "locked" || s == "lock" || s == "2") *state = kModifierLocked;
  else return false;
  return true;
}

// Key calls this only for press, release and tap, with at least two arguments, which is why
// args[1] can be read before the size check.
Result Keys(KeyboardHardware &kb, const std::vector<std::string> &args) {
  const std::string &verb = args[1];
  if (args.size() < 3) return Usage(kUsageText);
  // All keys are resolved before the first one is used, so a misspelt name late in the list means
  // that nothing is pressed at all.
  std::vector<uint16_t> keys;
  for (std::size_t i = 2; i < args.size(); ++i) {
    uint16_t scan = 0;
    if (!ParseKey(kb, args[i], &scan)) return Usage("'" + Shown(args[i]) + "' is neither a key of the layout nor a scan code");
    keys.push_back(scan);
  }
  // Keys act in the order given, and the first refusal ends the loop. What earlier keys did is not
  // undone.
  for (uint16_t scan : keys) {
    bool ok = true;
    if (verb == "press") ok = kb.Press(scan);
    else if (verb == "release") ok = kb.Release(scan);
    else ok = kb.Press(scan) && kb.Release(scan);
    if (!ok) return Failed("scan code " + Hex(scan) + " does nothing on this keyboard");
  }
  return {control::kOk, "", ""};
}

// Each character as the key that sends it, else as the virtual key of its
// letter or digit.
Result Type(KeyboardHardware &kb, const std::vector<std::string> &args) {
  // The text must arrive as one argument, so text with spaces has to reach this command unsplit.
  if (args.size() != 3) return Usage("usage: key type TEXT");
  const auto layout = kb.Layout();
  for (unsigned char c : args[2]) {
    // Virtual-key codes of letters equal their uppercase ASCII codes, so 'a' and 'A' both look for
    // 0x41. Folding also keeps 'p' (0x70) from matching F1, whose data is 0x70.
    const uint16_t vk = static_cast<uint16_t>(std::toupper(c));
    const KeyboardKey *key = nullptr;
    // Only kSendCode keys qualify, so arrow keys and modifiers are never picked. There is no
    // break: if several keys send the same code, the last in the layout wins.
    for (const KeyboardKey &k : layout)
      if (k.function == kproto::kSendCode && k.data == vk) key = &k;
    if (key != nullptr) {
      kb.Press(key->scanCode);
      kb.Release(key->scanCode);
    } else if (std::isalnum(c) != 0 || c == ' ') {
      // No key of the layout sends this code, so the function is performed directly, without a
      // scan code.
      kb.Perform(kproto::kSendCode, vk);
    } else {
      // Characters before this one have already been sent when the command fails.
      return Failed("the keyboard has no key for '" + Shown(std::string(1, static_cast<char>(c))) + "'");
    }
  }
  return {control::kOk, "", ""};
}

Result Modifier(KeyboardHardware &kb, const std::vector<std::string> &args, bool json) {
  if (args.size() != 3 && args.size() != 4) return Usage("usage: key modifier NAME [off|oneshot|locked]");
  // Index 0 means no match, as the modifiers are numbered from 1.
  const uint32_t index = ModifierIndexByName(args[2]);
  if (index == 0) return Usage("'" + Shown(args[2]) + "' is not a modifier (Orange, Blue, Shift, Alpha, Control)");
  if (args.size() == 4) {
    uint32_t state = 0;
    if (!ParseState(args[3], &state)) return Usage("'" + Shown(args[3]) + "' is not a state (off, oneshot, locked)");
    kb.SetModifierState(index, state);
  }
  // The state is read back from the keyboard even after a change, so the reply shows what it holds
  // rather than what was asked. JSON gives the number, plain text the word: "key modifier shift"
  // on a locked Shift prints "Shift", a tab and "locked".
  const uint32_t state = kb.ModifierState(index);
  if (json)
    return {control::kOk, "{\"modifier\":" + JsonString(ModifierName(index)) + ",\"state\":" + std::to_string(state) + "}\n", ""};
  return {control::kOk, std::string(ModifierName(index)) + "\t" + StateName(state) + "\n", ""};
}

// Only reads the keyboard. The JSON form also lists the layout and gives functions and states as
// numbers, while the text form uses names and hex.
Result State(const KeyboardHardware &kb, bool json) {
  const auto remaps = kb.Remaps();
  const auto c = kb.Counters();
  const char16_t letter = kb.Letter();
  std::ostringstream out;
  // Indexed directly by a remap's table number, so that number must stay within 0 to 2. A new
  // table needs a name here.
  static constexpr const char *kTables[] = {"normal", "orange", "blue"};
  if (json) {
    out << "{\"modifiers\":[";
    // Starts at 1 because ModifierName returns null for 0. It also returns null above 5, so
    // kModifierCount must not outgrow that table.
    for (uint32_t i = 1; i <= kproto::kModifierCount; ++i)
      out << (i > 1 ? "," : "") << "{\"name\":" << JsonString(ModifierName(i)) << ",\"state\":" << kb.ModifierState(i)
          << ",\"cycle\":" << kb.ModifierCycle(i) << "}";
    out << "],\"letter\":" << static_cast<uint32_t>(letter) << ",\"remaps\":[";
    for (std::size_t i = 0; i < remaps.size(); ++i) {
      const auto &r = remaps[i];
      out << (i ? "," : "") << "{\"table\":" << JsonString(kTables[r.table]) << ",\"scanCode\":" << r.scanCode
          << ",\"function\":" << static_cast<uint32_t>(r.function) << ",\"data\":" << r.data << "}";
    }
    out << "],\"layout\":[";
    const auto layout = kb.Layout();
    for (std::size_t i = 0; i < layout.size(); ++i)
      out << (i ? "," : "") << "{\"scanCode\":" << layout[i].scanCode << ",\"name\":" << JsonString(layout[i].name) << "}";
    out << "],\"reloads\":" << kb.Reloads() << ",\"keys\":" << c.keys << ",\"commands\":" << c.commands
        << ",\"badMessages\":" << c.badMessages << ",\"confirmed\":" << c.confirmed << ",\"unemulated\":" << c.unemulated
        << ",\"broadcasts\":" << c.broadcasts << ",\"triggers\":" << c.triggers << "}\n";
    return {control::kOk, out.str(), ""};
  }
  for (uint32_t i = 1; i <= kproto::kModifierCount; ++i)
    out << "modifier  " << ModifierName(i) << "  " << StateName(kb.ModifierState(i)) << "  cycle " << kb.ModifierCycle(i)
        << "\n";
  out << "letter    " << (letter != 0 ? std::string(1, static_cast<char>(letter)) : "(none)") << "\n";
  for (const auto &r : remaps) {
    const char *name = KeyFunctionName(r.function);
    out << "remap     " << kTables[r.table] << "  " << Hex(r.scanCode) << " -> " << (name != nullptr ? name : "30") << " "
        << Hex(r.data) << "\n";
  }
  out << "reloads   " << kb.Reloads() << "\n"
      << "counters  keys " << c.keys << ", commands " << c.commands << ", bad messages " << c.badMessages << ", confirmed "
      << c.confirmed << ", unemulated " << c.unemulated << ", broadcasts " << c.broadcasts << ", triggers " << c.triggers
      << "\n";
  return {control::kOk, out.str(), ""};
}

// The keyboard is looked up before the verb is examined, so without a driver even an unknown verb
// reports the missing driver. Verbs are matched in lower case only.
Result Key(const std::vector<std::string> &args, bool json) {
  if (args.size() < 2) return Usage(kUsageText);
  KeyboardHardware *kb = KeyboardHardware::Installed();
  if (kb == nullptr) return Failed("this terminal has no keyboard driver (no [keyboard] in its profile, or a bare host)");
  const std::string &verb = args[1];
  if (verb == "press" || verb == "release" || verb == "tap") return Keys(*kb, args);
  if (verb == "type") return Type(*kb, args);
  if (verb == "modifier") return Modifier(*kb, args, json);
  // Extra words after state fall through to the usage text.
  if (verb == "state" && args.size() == 2) return State(*kb, json);
  return Usage(kUsageText);
}

// The initializer registers the command during static initialization, so no other code has to call
// into this file by name.
const bool g_registered = control::AddCommand("key", &Key);

}  // namespace
}  // namespace vslemu
