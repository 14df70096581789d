// Control commands of the trigger hardware: press and release a source, and
// show what the trigger driver knows.
//   press [trigger] ID     release [trigger] ID     click [trigger] ID
//   trigger-state
// ID is hexadecimal with 0x (0x1, 0x170) or decimal.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "vslemu/control.h"
#include "vslemu/text.h"
#include "vslemu/trigger.h"

namespace vslemu {
namespace {

using control::Result;

// A Result holds the exit code, the output and the error text. Usage is for a command that is
// badly formed, Failed for a good one that cannot be carried out.
Result Usage(const std::string &text) { return {control::kUsage, "", "vsl: " + text + "\n"}; }
Result Failed(const std::string &text) { return {control::kFailed, "", "vsl: " + text + "\n"}; }

// "0x1A" or "26"; a leading zero is not octal here.
bool ParseId(const std::string &s, uint32_t *id) {
  // At least one character must follow the prefix. A bare "0x" therefore counts as decimal and is
  // refused at its 'x'.
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const std::string digits = hex ? s.substr(2) : s;
  if (digits.empty()) return false;
  for (char c : digits) {
    // Checked by hand because strtoull also takes leading blanks and signs: it would turn "-1"
    // into a huge number instead of refusing it.
    const bool ok = hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  errno = 0;
  char *end = nullptr;
  // The base is given, never guessed: "0x170" becomes "170" in base 16, which is 368, and "010" in
  // base 10 is 10.
  const unsigned long long v = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
  // errno catches what overflows 64 bits, the last test what overflows 32: 0xFFFFFFFF passes and
  // 0x100000000 does not.
  if (errno != 0 || end == nullptr || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *id = static_cast<uint32_t>(v);
  return true;
}

// Null when there is no trigger driver, and only then is `failure` filled in. The pointer is
// borrowed from the current terminal, so it is fetched anew for each command.
TriggerHardware *Hardware(Result *failure) {
  TriggerHardware *t = TriggerHardware::Installed();
  if (t == nullptr) *failure = Failed("this terminal has no trigger driver (no [trigger] in its profile, or a bare host)");
  return t;
}

// Both bits give "exclusive,temporary"; neither gives "normal".
std::string FlagNames(uint32_t flags) {
  std::string s;
  if ((flags & kTriggerMappingExclusive) != 0) s += "exclusive";
  if ((flags & kTriggerMappingTemporary) != 0) s += s.empty() ? "temporary" : ",temporary";
  return s.empty() ? "normal" : s;
}

const char *DeliveryName(TriggerDelivery d) { return d == TriggerDelivery::Events ? "events" : "queue"; }

// press / release / click
Result Act(const std::vector<std::string> &args, bool json) {
  const std::string &verb = args[0];
  std::size_t at = 1;
  // The word "trigger" is skipped only when an ID follows it. "press trigger 1" reads the ID from
  // args[2] and "press 1" from args[1], while "press trigger" takes "trigger" as the ID and is
  // refused by ParseId.
  if (args.size() == 3 && args[1] == "trigger") at = 2;
  if (args.size() != at + 1) return Usage("usage: " + verb + " [trigger] ID  (ID: 0x1 or 1)");
  uint32_t id = 0;
  if (!ParseId(args[at], &id)) return Usage("'" + args[at] + "' is not a trigger source id (0x1 or 1)");
  Result failure;
  TriggerHardware *t = Hardware(&failure);
  if (t == nullptr) return failure;
  bool ok = false;
  // This function is registered for three verbs, so what is neither press nor release is click.
  if (verb == "press")
    ok = t->Press(id);
  else if (verb == "release")
    ok = t->Release(id);
  else
    ok = t->Click(id);
  // False means just that the source is unknown. A press that no consumer receives, because
  // nothing is mapped or a queue is full, still succeeds.
  if (!ok) return Failed("unknown trigger source " + Hex(id) + " (vsl trigger sources lists them)");
  if (json) return {control::kOk, "{\"action\":" + JsonString(verb) + ",\"source\":" + std::to_string(id) + "}\n", ""};
  return {control::kOk, "", ""};
}

Result State(const std::vector<std::string> &args, bool json) {
  if (args.size() != 1) return Usage("usage: trigger-state");
  Result failure;
  TriggerHardware *t = Hardware(&failure);
  if (t == nullptr) return failure;
  // Each call takes the driver's lock for itself and returns a copy. An event arriving between two
  // calls can therefore show in a later list and not in an earlier one.
  const auto sources = t->Sources();
  const auto consumers = t->Consumers();
  const auto mappings = t->Mappings();
  const auto observer = t->Observer();
  std::ostringstream out;
  if (json) {
    out << "{\"doubleClickTime\":" << t->DoubleClickTime() << ",\"sources\":[";
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const auto &s = sources[i];
      // The separator goes before every element but the first, so an empty list comes out as [].
      out << (i ? "," : "") << "{\"id\":" << s.id << ",\"name\":" << JsonString(Utf16ToUtf8(s.friendlyName))
          << ",\"doubleClickTime\":" << s.doubleClickTime << ",\"ownDoubleClickTime\":" << (s.ownDoubleClickTime ? "true" : "false")
          << ",\"pressed\":" << (s.pressed ? "true" : "false") << "}";
    }
    out << "],\"consumers\":[";
    for (std::size_t i = 0; i < consumers.size(); ++i) {
      const auto &c = consumers[i];
      out << (i ? "," : "") << "{\"name\":" << JsonString(Utf16ToUtf8(c.name)) << ",\"delivery\":" << JsonString(DeliveryName(c.delivery))
          << ",\"delivered\":" << c.delivered << ",\"dropped\":" << c.dropped << "}";
    }
    out << "],\"mappings\":[";
    for (std::size_t i = 0; i < mappings.size(); ++i) {
      const auto &m = mappings[i];
      out << (i ? "," : "") << "{\"source\":" << m.sourceId << ",\"consumer\":" << JsonString(Utf16ToUtf8(m.consumer))
          << ",\"flags\":" << m.flags << ",\"kind\":" << JsonString(FlagNames(m.flags))
          << ",\"receiving\":" << (m.receiving ? "true" : "false") << "}";
    }
    out << "],\"droppedEvents\":" << t->DroppedEvents() << ",\"observer\":{\"routed\":" << observer.routed
        << ",\"dropped\":" << observer.dropped << "}}\n";
    return {control::kOk, out.str(), ""};
  }
  out << "double-click time  " << t->DoubleClickTime() << "\n";
  for (const auto &s : sources) {
    out << "source    " << Hex(s.id) << "  " << (s.friendlyName.empty() ? "(no name)" : Shown(Utf16ToUtf8(s.friendlyName)))
        << "  double-click " << s.doubleClickTime << (s.ownDoubleClickTime ? " (own)" : "") << (s.pressed ? "  pressed" : "")
        << "\n";
  }
  for (const auto &c : consumers)
    out << "consumer  " << Shown(Utf16ToUtf8(c.name)) << "  " << DeliveryName(c.delivery) << "  delivered " << c.delivered << "  dropped "
        << c.dropped << "\n";
  // A mapping is held back while a temporary or exclusive mapping of another consumer owns the
  // same source; it stays listed and receives again once the owner is removed.
  for (const auto &m : mappings)
    out << "mapping   " << Hex(m.sourceId) << " -> " << Shown(Utf16ToUtf8(m.consumer)) << "  " << FlagNames(m.flags)
        << (m.receiving ? "" : "  (held back)") << "\n";
  out << "dropped   " << t->DroppedEvents() << " events (full queues)\n"
      << "observer  " << observer.routed << " routed, " << observer.dropped << " dropped\n";
  return {control::kOk, out.str(), ""};
}

// Initialising this constant registers the commands, so nothing has to call into here. The &&
// chain stops at the first registration that gives false.
const bool g_registered = control::AddCommand("press", &Act) && control::AddCommand("release", &Act) &&
                          control::AddCommand("click", &Act) && control::AddCommand("trigger-state", &State);

}  // namespace
}  // namespace vslemu
