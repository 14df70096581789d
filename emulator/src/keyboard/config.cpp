// The [keyboard] section: the keyboard type text, the remap table size, how
// the keyboard hears of remap changes, which parts of the driver exist, and
// the layout of scan codes to key functions.
#include <algorithm>
#include <cctype>

#include "keyboard/keyboard_internal.h"
#include "terminal/drivers.h"
#include "vslemu/text.h"

namespace vslemu {

namespace kproto = vsl::proto::keyboard;

// The function number is the position in kFunctionNames. Numbers past its end give null, which
// callers must check before printing.
const char *KeyFunctionName(uint32_t function) {
  return function < std::size(kproto::kFunctionNames) ? kproto::kFunctionNames[function] : nullptr;
}

// The inverse of KeyFunctionName, ignoring case. *function is written only on a match.
bool ParseKeyFunction(std::string_view name, uint8_t *function) {
  for (uint32_t f = 0; f < std::size(kproto::kFunctionNames); ++f) {
    const std::string_view known = kproto::kFunctionNames[f];
    // Sizes are compared first because std::equal is given no end for name and would otherwise
    // read past a shorter one.
    if (known.size() == name.size() &&
        std::equal(known.begin(), known.end(), name.begin(), [](char a, char b) {
          // The cast to unsigned char matters: std::tolower is undefined for negative values,
          // which a plain char can hold for non-ASCII bytes.
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      *function = static_cast<uint8_t>(f);
      return true;
    }
  }
  return false;
}

namespace {

// The null at index 0 lets a modifier's number be used as the array index unchanged.
constexpr const char *kModifierNames[] = {nullptr, "Orange", "Blue", "Shift", "Alpha", "Control"};

}  // namespace

const char *ModifierName(uint32_t index) { return index >= 1 && index <= 5 ? kModifierNames[index] : nullptr; }

// Ignores case, so "blue" gives 2. Returns 0 when nothing matches, which can't be confused with a
// modifier because the numbers run from 1 to 5.
uint32_t ModifierIndexByName(std::string_view name) {
  for (uint32_t i = 1; i <= 5; ++i) {
    const std::string_view known = kModifierNames[i];
    if (known.size() == name.size() &&
        std::equal(known.begin(), known.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return i;
  }
  return 0;
}

namespace keyboard {

namespace {

// Serves both as the default set of entry points and as the list of names a profile may choose
// from.
constexpr const char16_t *kEntryPoints[] = {kproto::kGetInfoEntry, kproto::kGetScanCodeEntry,
                                            kproto::kSetModifierCycleEntry, kproto::kGetModifierCycleEntry};

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// The layout used when the profile lists no keys of its own. For kSendCode keys the last field is
// the virtual-key code sent; the modifier keys carry 0.
std::vector<KeyboardKey> DefaultLayout() {
  using F = kproto::KeyFunction;
  std::vector<KeyboardKey> keys = {
      {0x01, "Escape", F::kSendCode, 0x1B},   {0x0E, "Backspace", F::kSendCode, 0x08},
      {0x1C, "Enter", F::kSendCode, 0x0D},    {0x34, "Period", F::kSendCode, 0xBE},
      {0x39, "Space", F::kSendCode, 0x20},    {0x2A, "Shift", F::kShift, 0},
      {0x3A, "Alpha", F::kAlpha, 0},          {0x5B, "Orange", F::kOrange, 0},
      {0x5C, "Blue", F::kBlue, 0},            {0x3B, "F1", F::kSendCode, 0x70},
      {0x3C, "F2", F::kSendCode, 0x71},       {0x3D, "F3", F::kSendCode, 0x72},
      {0x3E, "F4", F::kSendCode, 0x73},       {0x48, "Up", F::kSendDPadCode, 0x26},
      {0x50, "Down", F::kSendDPadCode, 0x28}, {0x4B, "Left", F::kSendDPadCode, 0x25},
      {0x4D, "Right", F::kSendDPadCode, 0x27}, {0x57, "Scan", F::kTrigger, 0x1},
  };
  // The digits: scan codes 0x02..0x0A for 1..9 and 0x0B for 0.
  for (uint16_t d = 1; d <= 10; ++d) {
    // d = 10 wraps to '0', which places 0 after 9, as on a PC keyboard's number row.
    const char digit = static_cast<char>('0' + d % 10);
    // A digit's ASCII code is also its virtual-key code, so the character doubles as the data: d =
    // 3 gives scan code 0x04, name "3" and data 0x33.
    keys.push_back({static_cast<uint16_t>(0x01 + d), std::string(1, digit), F::kSendCode, static_cast<uint16_t>(digit)});
  }
  std::sort(keys.begin(), keys.end(), [](const KeyboardKey &a, const KeyboardKey &b) { return a.scanCode < b.scanCode; });
  return keys;
}

// Fills *c from the section. Most settings are written only if the profile gives them, so *c must
// come in holding its defaults. Errors are collected in diag and parsing goes on, so one run can
// report several mistakes; the caller must check diag before using *c.
void ParseKeyboardSection(const toml::table &t, ProfileDiagnostics &diag, KeyboardConfig *c) {
  SectionReader r(t, "[keyboard]", diag);
  if (auto v = r.String("type")) {
    c->type = Utf8ToUtf16(*v);
    // The length is counted in UTF-16 units after conversion, not in bytes of the profile, and a
    // length equal to the limit is already refused.
    if (c->type.size() >= kproto::kKeyboardTypeChars)
      diag.Error(t.get("type")->source(), "type in [keyboard] is longer than 259 characters");
  }
  if (auto v = r.Integer("mapping_table_size", 1, 0x10000)) c->mappingTableSize = static_cast<uint32_t>(*v);
  if (auto v = r.String("notify")) {
    if (*v == "semaphores") c->notify = KeyboardNotify::Semaphores;
    else if (*v == "event") c->notify = KeyboardNotify::Event;
    else if (*v == "none") c->notify = KeyboardNotify::None;
    else diag.Error(t.get("notify")->source(), "notify in [keyboard] must be \"semaphores\", \"event\" or \"none\"");
  }
  if (auto v = r.Bool("remap_supported")) c->remapSupported = *v;
  if (auto v = r.Bool("module")) c->module = *v;
  if (auto v = r.Bool("reader")) c->reader = *v;
  if (auto v = r.Bool("confirm")) c->confirm = *v;
  if (auto v = r.Bool("broadcaster")) c->broadcaster = *v;
  // All entry points are present unless the profile says otherwise. An empty entry_points array
  // therefore means none, while leaving the setting out means all four.
  c->entryPoints.assign(std::begin(kEntryPoints), std::end(kEntryPoints));
  if (const toml::array *eps = r.Array("entry_points")) {
    c->entryPoints.clear();
    for (const toml::node &n : *eps) {
      const auto *s = n.as_string();
      // An element that is not a string becomes an empty name, so it goes through the same lookup
      // as the others.
      const std::u16string name = s != nullptr ? Utf8ToUtf16(s->get()) : std::u16string();
      // Unlike key names and key functions, entry points are compared exactly, including case.
      if (std::find(std::begin(kEntryPoints), std::end(kEntryPoints), name) == std::end(kEntryPoints)) {
        diag.Error(n.source(), "entry_points in [keyboard] names no entry point of KEYBOARD.DLL");
        continue;
      }
      c->entryPoints.push_back(name);
    }
  }
  c->layout = DefaultLayout();
  if (const toml::array *keys = r.Array("key")) {
    // A profile that lists keys replaces the default layout entirely; nothing is merged. A profile
    // that wants one extra key must list all the others too.
    c->layout.clear();
    std::size_t index = 0;
    for (const toml::node &n : *keys) {
      // Counted before any check can skip the entry, so the number in a message is the entry's
      // position in the profile, starting at 1.
      ++index;
      const std::string name = "[[keyboard.key]] #" + std::to_string(index);
      const toml::table *kt = n.as_table();
      if (kt == nullptr) {
        diag.Error(n.source(), name + " must be a table, not " + TypeName(n.type()));
        continue;
      }
      SectionReader kr(*kt, name, diag);
      KeyboardKey key;
      auto scan = kr.Integer("scan", 0, 0xFFFE, true);
      auto keyName = kr.String("name", true);
      auto function = kr.String("function", true);
      auto data = kr.Integer("data", 0, 0xFFFF);
      kr.WarnUnknown();
      // Tested only after all the fields are read, so one bad field does not hide problems in the
      // others. data is left out because it is optional and falls back to 0.
      if (!scan || !keyName || !function) continue;
      key.scanCode = static_cast<uint16_t>(*scan);
      key.name = *keyName;
      key.data = data ? static_cast<uint16_t>(*data) : 0;
      if (!ParseKeyFunction(*function, &key.function)) {
        diag.Error(kt->get("function")->source(), "function in " + name + " is not a key function name");
        continue;
      }
      if (key.name.empty() || key.name.size() > 32) {
        diag.Error(kt->get("name")->source(), "name in " + name + " must be 1 to 32 characters");
        continue;
      }
      // Scan codes and names must both be unique, since the key command looks keys up by name and
      // acts on the scan code. "Enter" and "enter" count as the same name. Only accepted entries
      // are compared, so a rejected one does not reserve its code.
      const bool taken = std::any_of(c->layout.begin(), c->layout.end(), [&](const KeyboardKey &k) {
        return k.scanCode == key.scanCode || SameName(k.name, key.name);
      });
      if (taken) {
        diag.Error(kt->get("scan")->source(), "scan code " + Hex(key.scanCode) + " or name '" + key.name +
                                                  "' in " + name + " is listed twice");
        continue;
      }
      c->layout.push_back(std::move(key));
    }
    // Gives the same order as DefaultLayout, whatever order the profile lists the keys in.
    std::sort(c->layout.begin(), c->layout.end(),
              [](const KeyboardKey &a, const KeyboardKey &b) { return a.scanCode < b.scanCode; });
  }
  // Runs for the default layout too, whose highest scan code is 0x5C, so a profile without its own
  // keys needs a mapping_table_size of at least 93. With 64 (0x40), the seven default keys from
  // 0x48 up would each be reported.
  for (const KeyboardKey &k : c->layout)
    if (k.scanCode >= c->mappingTableSize)
      diag.Error(t.source(), "scan code " + Hex(k.scanCode) + " of key '" + k.name +
                                 "' is not below mapping_table_size in [keyboard]");
  r.WarnUnknown();
}

// Without a [keyboard] section the parser is skipped, and the result is a default-constructed
// KeyboardConfig and true.
bool ReadKeyboardConfig(const Profile &profile, KeyboardConfig *config, std::string *error) {
  ProfileDiagnostics diag;
  diag.file = profile.source();
  const toml::table *section = ProfileDocument(profile).get_as<toml::table>("keyboard");
  // Parsing goes into a local copy, so *config keeps its old contents when the section has errors.
  KeyboardConfig c;
  if (section != nullptr) ParseKeyboardSection(*section, diag, &c);
  if (!diag.errors.empty()) {
    if (error != nullptr) {
      // Replaces any earlier text with one line per error. error may be null if the caller only
      // needs the result.
      error->clear();
      for (const std::string &e : diag.errors) *error += e + "\n";
    }
    return false;
  }
  *config = std::move(c);
  return true;
}

}  // namespace keyboard

// Parses the section only for its diagnostics and drops the settings. ReadKeyboardConfig parses it
// again when they are needed, so both paths apply the same rules.
void ReadKeyboardSection(const toml::table &section, ProfileDiagnostics &diag, DriverSections &) {
  keyboard::KeyboardConfig ignored;
  keyboard::ParseKeyboardSection(section, diag, &ignored);
}

}  // namespace vslemu
