// Control commands of the security service:
//   security ready | unready | level N | dialog answer LEVEL | dialog cancel | state
#include <sstream>
#include <string>
#include <vector>

#include "vslemu/control.h"
#include "vslemu/security.h"
#include "vslemu/text.h"

namespace vslemu {
namespace {

using control::Result;

// Holds neither the "vsl: " prefix nor a line end; Usage() adds both.
const char *kUsage =
    "usage: security ready | security unready | security level N | security dialog answer LEVEL | "
    "security dialog cancel | security state";

// Error text goes in the third field and normal output in the second, so a failed command leaves
// its output empty.
Result Usage() { return {control::kUsage, "", std::string("vsl: ") + kUsage + "\n"}; }
Result Failed(const std::string &text) { return {control::kFailed, "", "vsl: " + text + "\n"}; }

const char *DialogName(SecurityDialog d) {
  return d == SecurityDialog::Change ? "change" : d == SecurityDialog::Config ? "config" : "none";
}

// Compares the whole text, so "", "04" and "+1" fail just as "3" does, and *level stays untouched.
// What passes is one digit: '4' - '0' gives 4.
bool ParseLevel(const std::string &text, uint32_t *level) {
  if (text != "1" && text != "2" && text != "4") return false;
  *level = static_cast<uint32_t>(text[0] - '0');
  return true;
}

std::string StateText(const SecurityState &s, bool json) {
  // Must keep the slot order of SecurityState::passwords: index 2 is level 4, not level 3.
  static constexpr uint32_t kLevels[] = {1, 2, 4};
  std::ostringstream out;
  if (json) {
    out << "{\"ready\":" << (s.ready ? "true" : "false") << ",\"level\":" << s.level << ",\"dialog\":\""
        << DialogName(s.dialog) << "\",\"events\":" << s.events << ",\"windows\":" << s.windows
        << ",\"changes\":" << s.changes << ",\"passwords\":{";
    // The comma goes before each entry but the first, which gives "1":true,"2":false,"4":false
    // with no trailing comma.
    for (std::size_t i = 0; i < 3; ++i)
      out << (i == 0 ? "" : ",") << "\"" << kLevels[i] << "\":" << (s.passwords[i] ? "true" : "false");
    out << "}}\n";
    return out.str();
  }
  out << "ready      " << (s.ready ? "yes" : "no") << "\n"
      << "level      " << s.level << "\n"
      << "dialog     " << DialogName(s.dialog) << "\n"
      << "registered " << s.events << " events, " << s.windows << " windows\n"
      << "changes    " << s.changes << "\n"
      << "passwords  ";
  for (std::size_t i = 0; i < 3; ++i)
    out << (i == 0 ? "" : ", ") << "level " << kLevels[i] << (s.passwords[i] ? " set" : " none");
  out << "\n";
  return out.str();
}

// Each branch tests the argument count along with the verb, so "security ready now" falls through
// to the usage text and changes nothing.
Result Security(const std::vector<std::string> &a, bool json) {
  if (a.size() < 2) return Usage();
  SecurityHardware *s = SecurityHardware::Installed();
  if (s == nullptr) return Failed("this terminal has no security service (no [security] in its profile, or a bare host)");
  const std::string &verb = a[1];
  uint32_t level = 0;
  if ((verb == "ready" || verb == "unready") && a.size() == 2) {
    s->SetReady(verb == "ready");
  } else if (verb == "level" && a.size() == 3) {
    if (!ParseLevel(a[2], &level)) return Failed("a level is 1, 2 or 4, not " + Shown(a[2]));
    s->SetLevel(level);
  } else if (verb == "dialog" && a.size() == 4 && a[2] == "answer") {
    if (!ParseLevel(a[3], &level)) return Failed("a level is 1, 2 or 4, not " + Shown(a[3]));
    // AnswerDialog also refuses an invalid level, but ParseLevel has ruled that out by now, so
    // false can only mean that no dialog is open.
    if (!s->AnswerDialog(level)) return Failed("no security dialog is open");
  } else if (verb == "dialog" && a.size() == 3 && a[2] == "cancel") {
    if (!s->CancelDialog()) return Failed("no security dialog is open");
  } else if (verb != "state" || a.size() != 2) {
    return Usage();
  }
  // With JSON output every successful command reports the state as it stands after the change; in
  // plain text only "state" prints anything.
  if (json || verb == "state") return {control::kOk, StateText(s->State(), json), ""};
  return {control::kOk, "", ""};
}

// Registration is a side effect of initialising this constant.
const bool g_registered = control::AddCommand("security", &Security);

}  // namespace
}  // namespace vslemu
