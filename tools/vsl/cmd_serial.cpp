// vsl serial ...: the serial port manager through the library (list, info,
// watch); serial attach/detach/state play the hardware.
#include <iostream>
#include <memory>
#include <vector>

#include "VslSdkCommon/serial.h"
#include "vsl.h"
#include "vslhost/platform.h"

namespace vsl {
namespace {

std::vector<std::u16string> Ports() {
  // Room for 16384 characters, zeroed beforehand, so the text still ends properly, as an empty
  // list, if nothing is written.
  std::u16string buffer(64 * 256, u'\0');
  GetPortListTabbed(buffer.data(), static_cast<int>(buffer.size()));
  std::vector<std::u16string> out;
  std::u16string text = buffer.c_str();
  std::size_t start = 0;
  // Splits at tabs and drops empty pieces. With COM1:, tab, COM2:, tab, the first tab is at 5 and
  // gives COM1:, start becomes 6, the next tab at 11 gives COM2:, and start 12 equals the size and
  // ends the loop.
  while (start < text.size()) {
    std::size_t tab = text.find(u'\t', start);
    // A last name without a tab after it runs to the end of the text.
    if (tab == std::u16string::npos) tab = text.size();
    if (tab > start) out.push_back(text.substr(start, tab - start));
    start = tab + 1;
  }
  return out;
}

std::string Description(const std::u16string &port) {
  WCHAR text[256];
  GetPortDescription(port.c_str(), text, 256);
  return Utf16ToUtf8(text);
}

// first only matters for JSON, where every object but the first is preceded by a comma. The caller
// writes the brackets or the final newline.
void PrintPort(Context &ctx, const std::u16string &port, bool first) {
  const std::string name = Utf16ToUtf8(port);
  const int location = GetPortLocation(port.c_str());
  const bool valid = IsValidPort(port.c_str()) != FALSE;
  if (ctx.json)
    std::cout << (first ? "" : ",") << "{\"name\":" << JsonString(name) << ",\"description\":" << JsonString(Description(port))
              << ",\"location\":" << location << ",\"valid\":" << (valid ? "true" : "false") << "}";
  else
    std::cout << Shown(name) << "  location " << location << (valid ? "" : "  (does not open)") << "  "
              << Shown(Description(port)) << "\n";
}

// Shared start of the commands that must run in this process. The port manager is initialized only
// once the terminal is available here, and on false the caller must return without using the
// library.
bool Local(Context &ctx, const char *what) {
  if (!ctx.NeedLocalTerminal(what)) return false;
  InitializePortManagerSettings();
  return true;
}

void List(Context &ctx) {
  if (!ctx.NeedTerminal()) return;
  // When another program owns the terminal, its ports are asked for through the serial state
  // command, so the output is that command's and not the lines of PrintPort.
  if (ctx.session.remote()) {
    ctx.RunControl({"serial", "state"});
    return;
  }
  InitializePortManagerSettings();
  bool first = true;
  // The brackets are written outside the loop, so having no ports still gives a valid empty array.
  if (ctx.json) std::cout << "[";
  for (const auto &p : Ports()) {
    PrintPort(ctx, p, first);
    first = false;
  }
  if (ctx.json) std::cout << "]\n";
}

void Info(Context &ctx, const std::string &port) {
  if (!Local(ctx, "vsl serial info")) return;
  PrintPort(ctx, Utf8ToUtf16(port), true);
  if (ctx.json) std::cout << "\n";
}

void Watch(Context &ctx, int count, double seconds) {
  if (!Local(ctx, "vsl serial watch")) return;
  std::cout << (ctx.json ? "{\"watching\":\"serial ports\"}" : "watching serial ports") << std::endl;
  std::cerr << "vsl: attach a port (vsl serial attach NAME from another shell); Ctrl-C stops\n";
  // Elapsed time is an unsigned difference of ticks, which stays right when the 32-bit counter
  // wraps: from 4294967290 to 10 is 16 ms.
  const DWORD start = GetTickCount();
  int seen = 0;
  while (count <= 0 || seen < count) {
    // The time is checked only between calls that can each wait about 2 s, so --timeout 5 may end
    // almost 2 s late.
    if (seconds > 0 && GetTickCount() - start >= static_cast<DWORD>(seconds * 1000.0)) break;
    WCHAR name[SERIAL_PORT_NAME_CHARS];
    int type = -1;
    // A call without an event returns to the loop head for the time check and leaves seen
    // unchanged, so --count counts real events only.
    if (GetSerialPortEvent(name, &type) != 1) continue;  // waited up to 2 s for changes
    ++seen;
    // Any type other than attached or detached is shown as moved.
    const char *what = type == SERIAL_PORT_EVENT_ATTACHED ? "attached" : type == SERIAL_PORT_EVENT_DETACHED ? "detached" : "moved";
    if (ctx.json)
      std::cout << "{\"port\":" << JsonString(Utf16ToUtf8(name)) << ",\"event\":\"" << what << "\"}" << std::endl;
    else
      std::cout << Shown(Utf16ToUtf8(name)) << "  " << what << std::endl;
  }
}

}  // namespace

void AddSerialCommands(CLI::App &app, Context &ctx) {
  auto *serial = app.add_subcommand("serial", "Serial ports");
  serial->require_subcommand(1);
  // Held by shared pointer because the callbacks read it after this function has returned. info,
  // attach and detach share port, which works because only one subcommand runs.
  struct Args {
    std::string port;
    int count = 0;
    double seconds = 0;
  };
  auto a = std::make_shared<Args>();
  serial->add_subcommand("list", "The ports present, with description and location")->callback([&ctx] { List(ctx); });
  auto *info = serial->add_subcommand("info", "One port's description, location and whether it opens");
  info->add_option("PORT", a->port, "Port name (COM1:, \\$device\\COM12:)")->required();
  info->callback([&ctx, a] { Info(ctx, a->port); });
  auto *watch = serial->add_subcommand("watch", "Print ports as they are attached and detached");
  watch->add_option("--count", a->count, "Stop after this many events");
  watch->add_option("--timeout", a->seconds, "Stop after about this many seconds");
  watch->callback([&ctx, a] { Watch(ctx, a->count, a->seconds); });
  for (const char *verb : {"attach", "detach"}) {
    auto *cmd = serial->add_subcommand(verb, std::string(verb) + " an emulated port (hardware control)");
    cmd->add_option("NAME", a->port, "Port name")->required();
    // The callback runs long after the loop has ended, so it captures its own copy of the verb;
    // attach COM1: is then sent as serial attach COM1:.
    const std::string v = verb;
    cmd->callback([&ctx, a, v] { ctx.RunControl({"serial", v, a->port}); });
  }
  serial->add_subcommand("state", "The emulated ports: driver keys, attach modes, attached or not")
      ->callback([&ctx] { ctx.RunControl({"serial", "state"}); });
}

}  // namespace vsl
