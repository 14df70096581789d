// The `terminal` control command: what the installed terminal is.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "vslemu/control.h"
#include "vslemu/terminal.h"
#include "vslemu/text.h"

namespace vslemu {
namespace {

control::Result Show(bool json) {
  Terminal *t = CurrentTerminal();
  if (t == nullptr) return {control::kFailed, "", "vsl: no terminal is installed (bare host)\n"};
  const Profile &p = t->profile();
  std::ostringstream out;
  if (json) {
    out << "{\"model\":" << JsonString(p.model()) << ",\"platform\":" << JsonString(p.platform())
        << ",\"oemInfo\":" << JsonString(p.oemInfo()) << ",\"profile\":" << JsonString(p.source())
        << ",\"folder\":" << JsonString(t->folder()) << ",\"drivers\":[";
    const auto names = t->DriverNames();
    for (std::size_t i = 0; i < names.size(); ++i) out << (i ? "," : "") << JsonString(Utf16ToUtf8(names[i]));
    out << "],\"triggerSources\":[";
    const auto &sources = p.triggerSources();
    for (std::size_t i = 0; i < sources.size(); ++i)
      out << (i ? "," : "") << "{\"id\":" << sources[i].id << ",\"name\":" << JsonString(Utf16ToUtf8(sources[i].name)) << "}";
    out << "]}\n";
    return {control::kOk, out.str(), ""};
  }
  out << "model      " << p.model() << "\n"
      << "platform   " << p.platform() << "\n"
      << "oem info   " << p.oemInfo() << "\n"
      << "profile    " << p.source() << "\n"
      << "folder     " << (t->folder().empty() ? "(none)" : t->folder()) << "\n"
      << "drivers   ";
  for (const auto &n : t->DriverNames()) out << " " << Shown(Utf16ToUtf8(n));
  out << "\n";
  for (const auto &s : p.triggerSources())
    out << "trigger    " << Hex(s.id) << (s.name.empty() ? "" : "  " + Shown(Utf16ToUtf8(s.name))) << "\n";
  return {control::kOk, out.str(), ""};
}

control::Result TerminalCommand(const std::vector<std::string> &args, bool json) {
  if (args.size() != 2 || args[1] != "show") return {control::kUsage, "", "vsl: usage: terminal show\n"};
  return Show(json);
}

// Registered when the emulator is loaded, like the built-in commands.
const bool g_registered = control::AddCommand("terminal", &TerminalCommand);

}  // namespace
}  // namespace vslemu
