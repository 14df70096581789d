// Control commands of the docking station, the tether port and the serial ports:
//   dock in [TYPE]     dock out     dock tether on [TYPE] | off     dock state
//   serial attach NAME     serial detach NAME     serial state
#include <sstream>
#include <string>
#include <vector>

#include "vslemu/control.h"
#include "vslemu/docking.h"
#include "vslemu/serial.h"
#include "vslemu/terminal.h"
#include "vslemu/text.h"

namespace vslemu {
namespace {

using control::Result;

// Turns the words of the dock and serial commands into calls on the current terminal's hardware,
// and answers with a status, output text and error text. Handlers look the terminal up on each
// call and keep no state of their own, so a terminal installed later is picked up. Changes and
// queries share one handler per command, which renders its answer as JSON or plain text.
Result Usage(const std::string &text) { return {control::kUsage, "", "vsl: " + text + "\n"}; }
Result Failed(const std::string &text) { return {control::kFailed, "", "vsl: " + text + "\n"}; }

const char *kDockUsage = "usage: dock in [TYPE] | dock out | dock tether on [TYPE] | dock tether off | dock state";
const char *kSerialUsage = "usage: serial attach NAME | serial detach NAME | serial state";

std::string StateJson(const DockState &s) {
  std::ostringstream out;
  out << "{\"docked\":" << (s.docked ? "true" : "false") << ",\"stationType\":" << JsonString(Utf16ToUtf8(s.stationType))
      << ",\"tethered\":" << (s.tethered ? "true" : "false") << ",\"tetherType\":" << JsonString(Utf16ToUtf8(s.tetherType))
      << ",\"queues\":" << s.queues << ",\"changes\":" << s.changes << ",\"dropped\":" << s.dropped << "}\n";
  return out.str();
}

// a[0] is the command word and a[1] the verb. Changing verbs and "state" meet in a common tail
// that reads the state after the change, so JSON output shows the result; in text mode a
// successful change prints nothing.
Result Dock(const std::vector<std::string> &a, bool json) {
  if (a.size() < 2) return Usage(kDockUsage);
  DockingHardware *d = DockingHardware::Installed();
  if (d == nullptr) return Failed("this terminal has no docking driver (no [docking] in its profile, or a bare host)");
  const std::string &verb = a[1];
  // Stays empty when no TYPE word is given, which tells the driver to keep its current device
  // type.
  std::optional<std::u16string> type;
  bool ok = true;
  if (verb == "in" && a.size() <= 3) {
    if (a.size() == 3) type = Utf8ToUtf16(a[2]);
    ok = d->Dock(true, type);
  } else if (verb == "out" && a.size() == 2) {
    ok = d->Dock(false);
  } else if (verb == "tether" && a.size() >= 3 && a[2] == "on" && a.size() <= 4) {
    if (a.size() == 4) type = Utf8ToUtf16(a[3]);
    ok = d->Tether(true, type);
  } else if (verb == "tether" && a.size() == 3 && a[2] == "off") {
    // The last branch catches what no earlier one accepted. "dock state" passes through with ok
    // still true, while "dock out X" has a word too many and ends as a usage error.
    ok = d->Tether(false);
  } else if (verb != "state" || a.size() != 2) {
    return Usage(kDockUsage);
  }
  // The docking driver refuses a change only for an unacceptable type, which is why one message
  // covers every verb.
  if (!ok) return Failed("a device type has at most 127 characters and no NUL");
  const DockState s = d->State();
  if (json) return {control::kOk, StateJson(s), ""};
  if (verb != "state") return {control::kOk, "", ""};
  std::ostringstream out;
  out << "docking station  " << (s.docked ? "docked" : "not docked") << "  " << Shown(Utf16ToUtf8(s.stationType)) << "\n"
      << "tether port      " << (s.tethered ? "connected" : "not connected") << "  " << Shown(Utf16ToUtf8(s.tetherType))
      << "\n"
      << "queues           " << s.queues << " registered, " << s.changes << " changes, " << s.dropped << " dropped\n";
  return {control::kOk, out.str(), ""};
}

// Attach and detach act on one named port and return early; what remains must be exactly "serial
// state", which walks all ports.
Result Serial(const std::vector<std::string> &a, bool json) {
  if (a.size() < 2) return Usage(kSerialUsage);
  Terminal *t = CurrentTerminal();
  if (t == nullptr) return Failed("no terminal is installed (a bare host)");
  const std::string &verb = a[1];
  if ((verb == "attach" || verb == "detach") && a.size() == 3) {
    SerialPortHardware *p = SerialPortHardware::Find(*t, Utf8ToUtf16(a[2]));
    if (p == nullptr) return Failed("no serial port " + Shown(a[2]) + " (vsl serial state lists them)");
    const bool attach = verb == "attach";
    // A false answer is reported as the port being in the requested state already.
    if (!p->SetAttached(attach))
      return Failed(Utf16ToUtf8(p->Info().name) + (attach ? " is attached already" : " is not attached"));
    if (json) return {control::kOk, "{\"port\":" + JsonString(Utf16ToUtf8(p->Info().name)) + ",\"attached\":" +
                                        (attach ? "true" : "false") + "}\n", ""};
    return {control::kOk, "", ""};
  }
  if (verb != "state" || a.size() != 2) return Usage(kSerialUsage);
  std::ostringstream out;
  const auto all = SerialPortHardware::All(*t);
  if (json) out << "[";
  // Puts the comma before each JSON element but the first, so a terminal with no ports still
  // yields a valid empty array.
  bool first = true;
  for (SerialPortHardware *p : all) {
    const SerialPortInfo i = p->Info();
    if (json) {
      out << (first ? "" : ",") << "{\"name\":" << JsonString(Utf16ToUtf8(i.name)) << ",\"key\":"
          << JsonString(Utf16ToUtf8(i.key)) << ",\"description\":" << JsonString(Utf16ToUtf8(i.description))
          << ",\"location\":" << i.location << ",\"listed\":" << (i.listed ? "true" : "false") << ",\"attach\":\""
          << SerialAttachName(i.attach) << "\",\"attached\":" << (i.attached ? "true" : "false") << "}";
    } else {
      out << Shown(Utf16ToUtf8(i.name)) << "  " << (i.attached ? "attached" : "detached") << "  (" << SerialAttachName(i.attach)
          << ")  location " << i.location << (i.listed ? "" : "  hidden") << "  " << Shown(Utf16ToUtf8(i.description))
          << "\n";
    }
    first = false;
  }
  if (json) out << "]\n";
  return {control::kOk, out.str(), ""};
}

// Runs during static initialization. The && means "serial" is added only if "dock" was accepted.
const bool g_registered =
    control::AddCommand("dock", &Dock) && control::AddCommand("serial", &Serial);

}  // namespace
}  // namespace vslemu
