// vsl keyboard ...: remap tables, commands, modifiers and the driver module's
// queries through the library; vsl key ... plays the keyboard itself.
#include <iostream>
#include <memory>
#include <sstream>

#include "VslSdkCommon/errors.h"
#include "VslSdkCommon/keyboard.h"
#include "vsl.h"
#include "vslemu/keyboard.h"
#include "vslhost/platform.h"
#include "vslproto/keyboard.h"

namespace vsl {
namespace {

namespace kproto = vsl::proto::keyboard;

// Offers the keyboard through two command trees: key forwards its words to ctx.RunControl, while
// keyboard calls the library directly once ctx.NeedLocalTerminal has agreed. Text arguments pass
// through the small parsers first; these report a usage error themselves and return false, so a
// callback has nothing to do but return. Most library results then go through CheckCode, whose
// false result stops the command in the same way. The callbacks share one Args object that the
// parser fills before they run, and watching is done by a window listener that signals an event.
constexpr const char *kTableNames[] = {"normal", "orange", "blue"};

// Returns false in every case, so a parser can report the error and fail in a single return
// statement.
bool Usage(Context &ctx, const std::string &text) {
  std::cerr << "vsl: " << text << "\n";
  ctx.exitCode = kUsage;
  return false;
}

// Accepts the exact name or the plain index, so "blue" and "2" both give 2. The position in
// kTableNames is the table number handed to the library, so the order of the names must not
// change. On failure *table is left as it was.
bool ParseTable(Context &ctx, const std::string &text, int *table) {
  for (int t = 0; t < kproto::kTableCount; ++t)
    if (text == kTableNames[t] || text == std::to_string(t)) {
      *table = t;
      return true;
    }
  return Usage(ctx, "'" + Shown(text) + "' is not a table (normal, orange, blue or 0, 1, 2)");
}

// The limit is tested after parsing, so *value can already hold a rejected number: 0x10000 against
// a limit of 0xFFFF is stored and then refused. Callers must not use the value after a false
// result.
bool ParseNumber(Context &ctx, const std::string &text, uint32_t max, uint32_t *value, const char *what) {
  if (ParseCode(text, value) && *value <= max) return true;
  return Usage(ctx, "'" + Shown(text) + "' is not " + what);
}

// Names are tried first and numbers second. The number is limited to one byte, so 255 passes and
// 256 is a usage error; callers rely on this when they narrow the result.
bool ParseFunction(Context &ctx, const std::string &text, uint32_t *function) {
  uint8_t f = 0;
  if (vslemu::ParseKeyFunction(text, &f)) {
    *function = f;
    return true;
  }
  return ParseNumber(ctx, text, 0xFF, function, "a key function (SendCode, Orange, ... or its number)");
}

// "SCAN:DATA:FUNCTION"
bool ParseEntry(Context &ctx, const std::string &text, VslKeyboardTableEntry *e) {
  // The first and last colons split the text. In "0x3B:0x70:SendCode" they are at 4 and 9, giving
  // the parts 0x3B, 0x70 and SendCode. With a single colon both searches find the same place,
  // which the next test refuses along with text that has none.
  const auto a = text.find(':'), b = text.rfind(':');
  if (a == std::string::npos || a == b) return Usage(ctx, "'" + Shown(text) + "' is not SCAN:DATA:FUNCTION");
  uint32_t scan = 0, data = 0, function = 0;
  // Evaluation stops at the first bad part, so one error is printed, and *e is not written until
  // all three parts have passed.
  if (!ParseNumber(ctx, text.substr(0, a), 0xFFFF, &scan, "a scan code") ||
      !ParseNumber(ctx, text.substr(a + 1, b - a - 1), 0xFFFF, &data, "a 16-bit data value") ||
      !ParseFunction(ctx, text.substr(b + 1), &function))
    return false;
  *e = VslKeyboardTableEntry{};
  // The casts lose nothing, because the limits above keep the scan code and data within 16 bits
  // and the function within 8.
  e->scanCode = static_cast<WORD>(scan);
  e->remapping.virtualKey = static_cast<WORD>(data);
  e->remapping.function = static_cast<BYTE>(function);
  return true;
}

// A function without a name is shown as its decimal number, so an unfamiliar entry still appears
// in the listing.
std::string FunctionText(DWORD f) {
  const char *name = vslemu::KeyFunctionName(f);
  return name != nullptr ? name : std::to_string(f);
}

void Remaps(Context &ctx) {
  if (!ctx.NeedLocalTerminal("vsl keyboard remaps")) return;
  DWORD count = 0;
  // The first call passes no arrays and only asks for the number of entries. The second, made when
  // there are some, fills four parallel arrays in which one index describes one entry.
  if (!CheckCode(ctx, "keyboard_getAllScancodeRemaps", keyboard_getAllScancodeRemaps(&count, nullptr, nullptr, nullptr, nullptr)))
    return;
  const std::size_t room = count > 0 ? count : 1;
  std::vector<DWORD> scans(room), mods(room), keys(room), functions(room);
  if (count > 0 &&
      !CheckCode(ctx, "keyboard_getAllScancodeRemaps",
                 keyboard_getAllScancodeRemaps(&count, scans.data(), mods.data(), keys.data(), functions.data())))
    return;
  // The listing is collected first and written in one go at the end.
  std::ostringstream out;
  if (ctx.json) out << "[";
  for (DWORD i = 0; i < count; ++i) {
    // The library reports each entry's modifier rather than its table, so the table is worked back
    // from it: orange gives 1, blue gives 2, and anything else counts as the normal table.
    const int table = mods[i] == kproto::kModifierOrange ? 1 : mods[i] == kproto::kModifierBlue ? 2 : 0;
    if (ctx.json)
      out << (i ? "," : "") << "{\"table\":" << JsonString(kTableNames[table]) << ",\"modifier\":" << mods[i]
          << ",\"scanCode\":" << scans[i] << ",\"data\":" << keys[i] << ",\"function\":" << functions[i]
          << ",\"functionName\":" << JsonString(FunctionText(functions[i])) << "}";
    else
      out << kTableNames[table] << "\t" << Hex(scans[i]) << "\t" << FunctionText(functions[i]) << "\t" << Hex(keys[i]) << "\n";
  }
  if (ctx.json) out << "]\n";
  std::cout << out.str();
}

void Modifier(Context &ctx, const std::string &idText) {
  if (!ctx.NeedLocalTerminal("vsl keyboard modifier")) return;
  uint32_t id = 0;
  if (!ParseNumber(ctx, idText, 0xFF, &id, "a modifier id (0x71, 0x66, 0x75, 0x6A, 0x64)")) return;
  int state = 0;
  if (!CheckCode(ctx, "keyboard_GetModifierState", keyboard_GetModifierState(static_cast<int>(id), &state))) return;
  if (ctx.json)
    std::cout << "{\"modifier\":" << id << ",\"state\":" << state << "}\n";
  else
    std::cout << state << "\n";
}

// Prints modifier and letter events until enough came or the time is up.
class Watcher : public VantorSolvane::Keyboard::KeyboardWindowMessage {
 public:
  // The event is manual-reset and starts unsignalled, so a count reached before the caller begins
  // to wait is remembered and the wait returns at once.
  Watcher(bool json, int count) : json_(json), left_(count), done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Watcher() override {
    // Listening is stopped before the handle is closed, because the event handlers signal done_
    // through Count and the handle must outlive them.
    Stop();
    CloseHandle(done_);
  }
  void OnModifierKeyState(int id, int state) override {
    if (json_)
      std::cout << "{\"event\":\"modifier\",\"modifier\":" << id << ",\"state\":" << state << "}" << std::endl;
    else
      std::cout << "modifier " << Hex(static_cast<uint32_t>(id)) << " state " << state << std::endl;
    Count();
  }
  // A letter of 0 means that composing has finished; other values are printed as the character
  // proposed, so 65 shows as A. JSON keeps the number in both cases.
  void OnCurrentKey(int letter) override {
    if (json_)
      std::cout << "{\"event\":\"letter\",\"letter\":" << letter << "}" << std::endl;
    else if (letter == 0)
      std::cout << "letter completed" << std::endl;
    else
      std::cout << "letter proposed " << static_cast<char>(letter) << std::endl;
    Count();
  }
  HANDLE done() const { return done_; }

 private:
  // Signals once, when the last wanted event arrives: a count of 2 goes to 1, then to 0 and sets
  // the event. A starting count of zero or less fails the first test, so the event is never set
  // and watching has no event limit.
  void Count() {
    if (left_ > 0 && --left_ == 0) SetEvent(done_);
  }
  bool json_;
  int left_;
  HANDLE done_;
};

void Watch(Context &ctx, int count, double seconds) {
  if (!ctx.NeedLocalTerminal("vsl keyboard watch")) return;
  Watcher watcher(ctx.json, count);
  if (watcher.Window() == nullptr) {
    std::cerr << "vsl: cannot make the listening window\n";
    ctx.exitCode = kFailed;
    return;
  }
  if (!ctx.json) std::cout << "watching the keyboard" << std::endl;
  // Seconds become milliseconds, so 2.5 gives 2500. Zero or less waits until the count is reached,
  // and for ever if no count was given either.
  const DWORD timeout = seconds > 0 ? static_cast<DWORD>(seconds * 1000) : INFINITE;
  // The result is not examined because reaching the count and running out of time are both normal
  // ends. The watcher's destructor then stops the listening.
  WaitForSingleObject(watcher.done(), timeout);
}

}  // namespace

void AddKeyboardCommands(CLI::App &app, Context &ctx) {
  struct Args {
    // Several subcommands reuse these strings for different things: data holds the text to type, a
    // remap's data value or a virtual key, and cycle also takes the STATE of key modifier.
    // Changing one field's meaning affects each command bound to it.
    std::string table, scan, data, function, command, parameter, id, cycle;
    std::vector<std::string> entries, keys;
    bool wait = false;
    int count = 0;
    double seconds = 0;
  };
  auto a = std::make_shared<Args>();

  // The keyboard itself, played as hardware (also into a running owner).
  auto *key = app.add_subcommand("key", "Play the emulated keyboard: keys, typing, modifiers, its state");
  key->require_subcommand(1);
  for (const char *verb : {"press", "release", "tap"}) {
    auto *c = key->add_subcommand(verb, std::string(verb) == "tap" ? "Press and release keys" : std::string(verb) + " keys");
    c->add_option("KEY", a->keys, "Scan code (0x3B, 59) or layout name (F1, 1, Orange)")->required();
    const std::string v = verb;
    c->callback([&ctx, a, v] {
      std::vector<std::string> args = {"key", v};
      // The keys given travel in one control command in the order typed, so "press Orange F1"
      // becomes key, press, Orange, F1.
      args.insert(args.end(), a->keys.begin(), a->keys.end());
      ctx.RunControl(args);
    });
  }
  auto *type = key->add_subcommand("type", "Type text on the keyboard");
  type->add_option("TEXT", a->data, "Text")->required();
  type->callback([&ctx, a] { ctx.RunControl({"key", "type", a->data}); });
  auto *mod = key->add_subcommand("modifier", "Show or set a modifier key's state");
  mod->add_option("NAME", a->id, "Orange, Blue, Shift, Alpha or Control")->required();
  mod->add_option("STATE", a->cycle, "off, oneshot or locked");
  mod->callback([&ctx, a] {
    std::vector<std::string> args = {"key", "modifier", a->id};
    // The state is appended only if it was given; without it the same control command asks for the
    // state instead of setting it.
    if (!a->cycle.empty()) args.push_back(a->cycle);
    ctx.RunControl(args);
  });
  key->add_subcommand("state", "Modifiers, the letter being composed, loaded remaps and counters")
      ->callback([&ctx] { ctx.RunControl({"key", "state"}); });

  // The library's side.
  auto *kb = app.add_subcommand("keyboard", "Remap tables, keyboard commands and modifiers through the library");
  kb->require_subcommand(1);
  kb->add_subcommand("remaps", "List the entries of the three remap tables")->callback([&ctx] { Remaps(ctx); });

  auto *remap = kb->add_subcommand("remap", "Change a remap table (normal, orange, blue)");
  remap->require_subcommand(1);
  auto *add = remap->add_subcommand("add", "Add or overwrite one entry");
  add->add_option("TABLE", a->table)->required();
  add->add_option("SCAN", a->scan, "Scan code")->required();
  add->add_option("DATA", a->data, "Virtual key or macro number")->required();
  add->add_option("FUNCTION", a->function, "Key function (SendCode, ...)")->required();
  add->callback([&ctx, a] {
    if (!ctx.NeedLocalTerminal("vsl keyboard remap")) return;
    int table = 0;
    VslKeyboardTableEntry e{};
    // The three options are joined into the SCAN:DATA:FUNCTION form so that add and set share one
    // parser and the same limits. The table is checked first, so a bad table name is the error
    // reported when both are wrong.
    if (!ParseTable(ctx, a->table, &table) || !ParseEntry(ctx, a->scan + ":" + a->data + ":" + a->function, &e)) return;
    CheckCode(ctx, "keyboard_AddScancodeRemap",
              keyboard_AddScancodeRemap(table, e.scanCode, e.remapping.virtualKey, e.remapping.function));
  });
  auto *set = remap->add_subcommand("set", "Replace a table by the entries given (none empties it)");
  set->add_option("TABLE", a->table)->required();
  set->add_option("ENTRY", a->entries, "SCAN:DATA:FUNCTION");
  set->callback([&ctx, a] {
    if (!ctx.NeedLocalTerminal("vsl keyboard remap")) return;
    int table = 0;
    if (!ParseTable(ctx, a->table, &table)) return;
    // One spare element keeps the array from being empty, so data() points at a real entry even
    // when no ENTRY is given. The library is still told the true number, and zero empties the
    // table.
    std::vector<VslKeyboardTableEntry> entries(a->entries.size() + 1);
    // All entries are parsed before the library is called, so a mistake in a later one leaves the
    // current table unchanged.
    for (std::size_t i = 0; i < a->entries.size(); ++i)
      if (!ParseEntry(ctx, a->entries[i], &entries[i])) return;
    // The library call takes the address of a pointer to the array, so the pointer needs a
    // variable of its own.
    VslKeyboardTableEntry *p = entries.data();
    CheckCode(ctx, "keyboard_SetScancodeRemapDirect",
              keyboard_SetScancodeRemapDirect(table, static_cast<DWORD>(a->entries.size()), &p));
  });
  auto *remove = remap->add_subcommand("remove", "Remove one entry");
  remove->add_option("TABLE", a->table)->required();
  remove->add_option("SCAN", a->scan, "Scan code")->required();
  remove->callback([&ctx, a] {
    if (!ctx.NeedLocalTerminal("vsl keyboard remap")) return;
    int table = 0;
    uint32_t scan = 0;
    if (!ParseTable(ctx, a->table, &table) || !ParseNumber(ctx, a->scan, 0xFFFF, &scan, "a scan code")) return;
    CheckCode(ctx, "keyboard_RemoveScancodeRemap", keyboard_RemoveScancodeRemap(table, static_cast<WORD>(scan)));
  });
  auto *clear = remap->add_subcommand("clear", "Empty a table");
  clear->add_option("TABLE", a->table)->required();
  clear->callback([&ctx, a] {
    if (!ctx.NeedLocalTerminal("vsl keyboard remap")) return;
    int table = 0;
    if (!ParseTable(ctx, a->table, &table)) return;
    CheckCode(ctx, "keyboard_RemoveAllScancodeRemaps", keyboard_RemoveAllScancodeRemaps(table));
  });

  auto *inject = kb->add_subcommand("inject", "Have the keyboard driver perform a key function");
  inject->add_option("CMD", a->command, "Key function (SendCode, Orange, ... or its number)")->required();
  inject->add_option("PARAM", a->parameter, "Its argument (a virtual key, a macro number)")->required();
  inject->add_flag("--wait", a->wait, "Wait for the driver to confirm (up to 5 s)");
  inject->callback([&ctx, a] {
    if (!ctx.NeedLocalTerminal("vsl keyboard inject")) return;
    uint32_t command = 0, parameter = 0;
    // The function is held to one byte while its argument may use all 32 bits. Both must parse
    // before the driver is asked for anything.
    if (!ParseFunction(ctx, a->command, &command) ||
        !ParseNumber(ctx, a->parameter, 0xFFFFFFFFu, &parameter, "a number"))
      return;
    CheckCode(ctx, "keyboard_InjectKeyboardCommand", keyboard_InjectKeyboardCommand(command, parameter, a->wait ? 1 : 0));
  });

  auto *modifier = kb->add_subcommand("modifier", "A modifier's state from the keyboard's broadcast window");
  modifier->add_option("ID", a->id, "Modifier id (0x71 Orange, 0x66 Blue, 0x75, 0x6A, 0x64)")->required();
  modifier->callback([&ctx, a] { Modifier(ctx, a->id); });

  auto *scancode = kb->add_subcommand("scancode", "The scan code the keyboard driver gives a virtual key");
  scancode->add_option("VK", a->data, "Virtual key (0x70)")->required();
  scancode->callback([&ctx, a] {
    if (!ctx.NeedLocalTerminal("vsl keyboard scancode")) return;
    uint32_t vk = 0;
    if (!ParseNumber(ctx, a->data, 0xFFFFFFFFu, &vk, "a virtual key")) return;
    DWORD scan = 0;
    if (!CheckCode(ctx, "keyboard_GetScanCode", keyboard_GetScanCode(vk, &scan))) return;
    // The value 0xFFFFFFFF stands for a virtual key without a scan code. It is printed as null in
    // JSON and as (none) in text, so that it cannot be taken for a real code.
    if (ctx.json)
      std::cout << "{\"virtualKey\":" << vk << ",\"scanCode\":" << (scan == 0xFFFFFFFFu ? std::string("null") : std::to_string(scan))
                << "}\n";
    else
      std::cout << (scan == 0xFFFFFFFFu ? std::string("(none)") : Hex(scan)) << "\n";
  });

  auto *cycle = kb->add_subcommand("cycle", "Show or set a modifier's cycle (0 one-shot, locked, off; 1 one-shot, off; 2 locked, off)");
  cycle->add_option("ID", a->id, "Modifier id")->required();
  cycle->add_option("N", a->cycle, "The new cycle");
  cycle->callback([&ctx, a] {
    if (!ctx.NeedLocalTerminal("vsl keyboard cycle")) return;
    uint32_t id = 0, n = 0;
    if (!ParseNumber(ctx, a->id, 0xFF, &id, "a modifier id")) return;
    // Without N the command only reads. With N it sets the cycle and then falls through to the
    // same read, so what is printed is the value the library reports back, not the one typed.
    if (!a->cycle.empty()) {
      // The limit is the largest positive int, since the number is cast to int for the call.
      if (!ParseNumber(ctx, a->cycle, 0x7FFFFFFF, &n, "a cycle number")) return;
      if (!CheckCode(ctx, "keyboard_SetModifierCycle", keyboard_SetModifierCycle(static_cast<int>(id), static_cast<int>(n))))
        return;
    }
    int now = 0;
    if (!CheckCode(ctx, "keyboard_GetModifierCycle", keyboard_GetModifierCycle(static_cast<int>(id), &now))) return;
    if (ctx.json)
      std::cout << "{\"modifier\":" << id << ",\"cycle\":" << now << "}\n";
    else
      std::cout << now << "\n";
  });

  kb->add_subcommand("type", "The keyboard type text")->callback([&ctx] {
    if (!ctx.NeedLocalTerminal("vsl keyboard type")) return;
    // The buffer starts zeroed, so it reads as empty text if nothing is written to it. Its size is
    // passed in characters, not bytes.
    WCHAR text[kproto::kKeyboardTypeChars] = {};
    keyboard_GetKeyboardType(text, static_cast<int>(kproto::kKeyboardTypeChars));
    const std::string t = Utf16ToUtf8(text);
    std::cout << (ctx.json ? "{\"type\":" + JsonString(t) + "}" : Shown(t)) << "\n";
  });

  auto *watch = kb->add_subcommand("watch", "Print modifier and letter events as the keyboard broadcasts them");
  watch->add_option("--count", a->count, "Stop after N events");
  watch->add_option("--seconds", a->seconds, "Stop after S seconds");
  watch->callback([&ctx, a] { Watch(ctx, a->count, a->seconds); });
}

}  // namespace vsl
