// Control commands of the emulated cellular modem:
//   sim insert | sim remove | sim state
//   sms-deliver FROM TEXT
//   wwan-network drop | wwan-network restore
//   wwan-signal RSSI          (0..31, 99 unknown)
//   wwan-line up | wwan-line down
//   wwan-close                (the adapter announces that it closes)
//   call-ring NUMBER          (a call comes in: incoming, or waiting while one is up)
//   call-remote answer|busy|hangup [ID]   (the other party of a call)
//   wwan-state                (the calls among it)
// Nothing here shows the SIM's PIN or PUK, only how many tries are left.
#include <charconv>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "vslemu/control.h"
#include "vslemu/terminal.h"
#include "vslemu/text.h"
#include "vslemu/wwan.h"
#include "vslproto/wwan.h"

namespace vslemu {
namespace {

namespace pw = vsl::proto::wwan;
using control::Result;

// Usage is for a command that was typed wrongly, Failed (below) for one that was well formed but
// could not be carried out. The two differ only in the exit code. Both leave the output text empty
// and put the message in the error text, with the "vsl: " prefix and the newline added here, so
// callers pass bare text.
Result Usage(const std::string &text) { return {control::kUsage, "", "vsl: " + text + "\n"}; }
Result Failed(const std::string &text) { return {control::kFailed, "", "vsl: " + text + "\n"}; }

// Returns the installed modem, or null after filling *missing with the error. *missing is left
// alone on success, so a command can pass its own Result and return it as it stands when the
// pointer is null. Each command calls this before it looks at its arguments, so on a terminal
// without a modem even a mistyped command reports the missing modem, not its usage.
WwanHardware *Modem(Result *missing) {
  WwanHardware *m = WwanHardware::Installed();
  if (m == nullptr) *missing = Failed("this terminal has no cellular modem (no [wwan] in its profile, or a bare host)");
  return m;
}

// Words for the text form of wwan-state only; the JSON form carries the number itself. A value
// without a case here reads "unknown" instead of failing.
const char *ReadyName(uint32_t state) {
  switch (state) {
    case pw::kReadyOff: return "off";
    case pw::kReadyInitialized: return "ready";
    case pw::kReadySimNotInserted: return "no SIM";
    case pw::kReadyBadSim: return "SIM blocked for good";
    case pw::kReadyFailure: return "failure";
    case pw::kReadyNotActivated: return "not activated";
    case pw::kReadyDeviceLocked: return "locked (PIN or PUK)";
    default: return "unknown";
  }
}

const char *RegisterName(uint32_t state) {
  switch (state) {
    case pw::kRegisterDeregistered: return "deregistered";
    case pw::kRegisterSearching: return "searching";
    case pw::kRegisterHome: return "home";
    case pw::kRegisterRoaming: return "roaming";
    case pw::kRegisterDenied: return "denied";
    default: return "unknown";
  }
}

// Builds a bare object without a trailing newline, because StateJson nests it; Sim adds the
// newline when it prints the object alone. JsonString supplies the quotes around the ICCID, so
// none are written here.
std::string SimJson(const WwanState &s) {
  std::ostringstream out;
  out << "{\"present\":" << (s.simPresent ? "true" : "false") << ",\"iccid\":" << JsonString(Utf16ToUtf8(s.iccid))
      << ",\"pinEnabled\":" << (s.pinEnabled ? "true" : "false") << ",\"pinVerified\":" << (s.pinVerified ? "true" : "false")
      << ",\"pinAttempts\":" << s.pinAttempts << ",\"pukAttempts\":" << s.pukAttempts
      << ",\"blocked\":" << (s.blocked ? "true" : "false") << "}";
  return out.str();
}

// The comma goes before each element but the first, so no calls give [] and two give
// [{"id":1,...},{"id":2,...}]. Like SimJson it ends without a newline, since both StateJson and
// CallRemote embed it.
std::string CallsJson(const WwanState &s) {
  std::ostringstream out;
  out << "[";
  for (std::size_t i = 0; i < s.calls.size(); ++i) {
    const WwanCall &c = s.calls[i];
    out << (i == 0 ? "" : ",") << "{\"id\":" << c.id << ",\"state\":\"" << pw::CallStateName(c.state)
        << "\",\"number\":" << JsonString(Utf16ToUtf8(c.number)) << ",\"direction\":\""
        << (c.incoming ? "incoming" : "outgoing") << "\"}";
  }
  out << "]";
  return out.str();
}

// The complete line for wwan-state and wwan-network, newline included, so callers must not add
// another. Ready, register and packet states go out as raw numbers, while the messages appear only
// as a count.
std::string StateJson(const WwanState &s) {
  std::ostringstream out;
  out << "{\"adapter\":" << JsonString(Utf16ToUtf8(s.adapter)) << ",\"driverVersion\":\"" << s.driverMajor << "."
      << s.driverMinor << "\",\"sim\":" << SimJson(s) << ",\"readyState\":" << s.readyState
      << ",\"registerState\":" << s.registerState << ",\"provider\":" << JsonString(Utf16ToUtf8(s.provider))
      << ",\"networkUp\":" << (s.networkUp ? "true" : "false") << ",\"packetState\":" << s.packetState
      << ",\"rssi\":" << s.rssi << ",\"lineUp\":" << (s.lineUp ? "true" : "false") << ",\"contexts\":" << s.contexts
      << ",\"queues\":" << s.registrations << ",\"posted\":" << s.posted << ",\"dropped\":" << s.dropped
      << ",\"messages\":" << s.messages.size() << ",\"voice\":" << (s.voice ? "true" : "false")
      << ",\"calls\":" << CallsJson(s) << ",\"volume\":" << s.volume << ",\"mute\":" << (s.mute ? "true" : "false")
      << ",\"callWaiting\":" << (s.callWaiting ? "true" : "false") << ",\"dtmf\":" << JsonString(Utf16ToUtf8(s.dtmf))
      << "}\n";
  return out.str();
}

// As in every command here, a[0] is the command's own name, so "sim insert" has size 2 and the
// verb is a[1].
Result Sim(const std::vector<std::string> &a, bool json) {
  Result r;
  WwanHardware *m = Modem(&r);
  if (m == nullptr) return r;
  if (a.size() != 2 || (a[1] != "insert" && a[1] != "remove" && a[1] != "state"))
    return Usage("usage: sim insert | sim remove | sim state");
  // The state is read only after the change, so the JSON answer to insert or remove already shows
  // its effect. "state" skips the change and just reads.
  if (a[1] != "state") m->InsertSim(a[1] == "insert");
  const WwanState s = m->State();
  if (json) return {control::kOk, SimJson(s) + "\n", ""};
  if (a[1] != "state") return {control::kOk, "", ""};
  std::ostringstream out;
  if (!s.simPresent) {
    out << "SIM  not inserted\n";
  } else {
    out << "SIM  " << Shown(Utf16ToUtf8(s.iccid)) << "\nPIN  " << (s.pinEnabled ? "enabled" : "disabled")
        << (s.pinVerified ? ", entered" : "") << ", " << s.pinAttempts << " tries left\n";
    // The PUK line appears only once the SIM is blocked; until then the PIN's remaining tries are
    // all that matters.
    if (s.blocked) out << "PUK  asked for, " << s.pukAttempts << " tries left\n";
  }
  return {control::kOk, out.str(), ""};
}

Result SmsDeliver(const std::vector<std::string> &a, bool json) {
  Result r;
  WwanHardware *m = Modem(&r);
  if (m == nullptr) return r;
  // The text must arrive as a single argument: unquoted words would raise the size above 3 and end
  // in the usage message.
  if (a.size() != 3) return Usage("usage: sms-deliver FROM TEXT");
  // DeliverSms answers only yes or no, so the one message has to name every reason for a refusal.
  if (!m->DeliverSms(Utf8ToUtf16(a[1]), Utf8ToUtf16(a[2])))
    return Failed("the store is full, or the sender (1 to 39 characters) or the text (at most 160) is too long");
  if (json) return {control::kOk, "{\"delivered\":true,\"messages\":" + std::to_string(m->State().messages.size()) + "}\n", ""};
  return {control::kOk, "", ""};
}

Result Network(const std::vector<std::string> &a, bool json) {
  Result r;
  WwanHardware *m = Modem(&r);
  if (m == nullptr) return r;
  if (a.size() != 2 || (a[1] != "drop" && a[1] != "restore")) return Usage("usage: wwan-network drop | wwan-network restore");
  m->SetNetworkUp(a[1] == "restore");
  if (json) return {control::kOk, StateJson(m->State()), ""};
  return {control::kOk, "", ""};
}

Result Signal(const std::vector<std::string> &a, bool json) {
  Result r;
  WwanHardware *m = Modem(&r);
  if (m == nullptr) return r;
  uint32_t rssi = 0;
  // An empty result stands in when the argument is missing, so a[1] is not touched. That result
  // carries no error code, which is why the size is tested again first in the condition below.
  const auto parsed = a.size() == 2 ? std::from_chars(a[1].data(), a[1].data() + a[1].size(), rssi) : std::from_chars_result{};
  // The whole argument has to be a number: "12x" parses as 12 but stops at the x, short of the
  // end, and is refused. A minus sign or a value beyond 32 bits sets the error code. SetSignal
  // stands last so that it sees only a fully parsed number, and its own refusal gives the same
  // usage message.
  if (a.size() != 2 || parsed.ec != std::errc() || parsed.ptr != a[1].data() + a[1].size() || !m->SetSignal(rssi))
    return Usage("usage: wwan-signal RSSI (0 to 31, or 99 for unknown)");
  if (json) return {control::kOk, "{\"rssi\":" + std::to_string(rssi) + "}\n", ""};
  return {control::kOk, "", ""};
}

Result Line(const std::vector<std::string> &a, bool json) {
  Result r;
  WwanHardware *m = Modem(&r);
  if (m == nullptr) return r;
  if (a.size() != 2 || (a[1] != "up" && a[1] != "down")) return Usage("usage: wwan-line up | wwan-line down");
  m->SetLine(a[1] == "up");
  if (json) return {control::kOk, std::string("{\"lineUp\":") + (a[1] == "up" ? "true" : "false") + "}\n", ""};
  return {control::kOk, "", ""};
}

Result Close(const std::vector<std::string> &a, bool json) {
  Result r;
  WwanHardware *m = Modem(&r);
  if (m == nullptr) return r;
  if (a.size() != 1) return Usage("usage: wwan-close");
  m->CloseAdapter();
  if (json) return {control::kOk, "{\"closed\":true}\n", ""};
  return {control::kOk, "", ""};
}

Result State(const std::vector<std::string> &a, bool json) {
  Result r;
  WwanHardware *m = Modem(&r);
  if (m == nullptr) return r;
  if (a.size() != 1) return Usage("usage: wwan-state");
  // One snapshot serves the whole report, so its lines agree with each other even if the modem
  // changes meanwhile.
  const WwanState s = m->State();
  if (json) return {control::kOk, StateJson(s), ""};
  std::ostringstream out;
  // Labels are padded to 11 columns. Strings pass through Shown here, where the JSON form uses
  // JsonString.
  out << "adapter    " << Shown(Utf16ToUtf8(s.adapter)) << "  driver " << s.driverMajor << "." << s.driverMinor << "\n"
      << "ready      " << ReadyName(s.readyState) << "\n"
      << "network    " << RegisterName(s.registerState) << (s.provider.empty() ? "" : "  " + Shown(Utf16ToUtf8(s.provider)))
      << (s.networkUp ? "" : "  (dropped)") << "\n"
      << "packet     " << (s.packetState == pw::kPacketAttached ? "attached" : "detached") << "\n"
      << "signal     " << s.rssi << (s.rssi == pw::kRssiUnknown ? " (unknown)" : "") << "\n"
      << "line       " << (s.lineUp ? "up" : "down") << "\n"
      << "messages   " << s.messages.size() << "\n"
      << "queues     " << s.registrations << " registered, " << s.posted << " posted, " << s.dropped << " dropped\n";
  if (s.voice) {
    out << "voice      volume " << s.volume << (s.mute ? ", muted" : "") << ", call waiting "
        << (s.callWaiting ? "on" : "off") << (s.dtmf.empty() ? "" : ", DTMF sent " + Shown(Utf16ToUtf8(s.dtmf))) << "\n";
    // The padding keeps the 11 columns for both id widths: "call 9" takes five spaces, "call 10"
    // four.
    for (const WwanCall &c : s.calls)
      out << "call " << c.id << (c.id < 10 ? "     " : "    ") << pw::CallStateName(c.state) << "  "
          << (c.incoming ? "from " : "to ") << Shown(Utf16ToUtf8(c.number)) << "\n";
  } else {
    out << "voice      none\n";
  }
  return {control::kOk, out.str(), ""};
}

// Accepts only a complete number from 1 to kMaxCallId. *id may be overwritten even when this
// returns false, as with "0", so use it only on success. Refusing 0 matters because CallRemote
// passes 0 when no id was given.
bool ParseId(const std::string &text, uint32_t *id) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), *id);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && *id >= 1 && *id <= pw::kMaxCallId;
}

Result CallRing(const std::vector<std::string> &a, bool json) {
  Result r;
  WwanHardware *m = Modem(&r);
  if (m == nullptr) return r;
  if (a.size() != 2) return Usage("usage: call-ring NUMBER");
  const std::u16string number = Utf8ToUtf16(a[1]);
  // Checked after the conversion to UTF-16, the form RingCall takes, so the modem is not asked to
  // ring with a malformed number.
  if (!pw::IsDialString(number))
    return Usage("a caller's number is 1 to 63 dial-string characters (0-9 * # + A-D , P W), not '" + Shown(a[1]) + "'");
  std::string why;
  const std::optional<uint32_t> id = m->RingCall(number, &why);
  // An empty optional means that no call was set up, and the reason RingCall left in why becomes
  // the message. Otherwise the new id is printed, ready to be given to call-remote.
  if (!id) return Failed(why);
  if (json) return {control::kOk, "{\"id\":" + std::to_string(*id) + "}\n", ""};
  return {control::kOk, std::to_string(*id) + "\n", ""};
}

Result CallRemote(const std::vector<std::string> &a, bool json) {
  Result r;
  WwanHardware *m = Modem(&r);
  if (m == nullptr) return r;
  const char *usage = "usage: call-remote answer|busy|hangup [ID]";
  if (a.size() < 2 || a.size() > 3) return Usage(usage);
  // Left without a value on purpose of the chain below: each branch either sets it or returns.
  WwanRemote action;
  if (a[1] == "answer")
    action = WwanRemote::Answer;
  else if (a[1] == "busy")
    action = WwanRemote::Busy;
  else if (a[1] == "hangup")
    action = WwanRemote::HangUp;
  else
    return Usage(usage);
  // Stays 0 when the command names no call, which leaves the choice of call to RemoteParty. A
  // typed 0 cannot get this far, as ParseId turns it down.
  uint32_t id = 0;
  if (a.size() == 3 && !ParseId(a[2], &id)) return Usage("a call id is 1 to 10, not '" + Shown(a[2]) + "'");
  std::string why;
  if (!m->RemoteParty(action, id, &why)) return Failed(why);
  if (json) return {control::kOk, "{\"calls\":" + CallsJson(m->State()) + "}\n", ""};
  return {control::kOk, "", ""};
}

// Initialising this constant is what registers the commands; its value is not read here. The &&
// chain runs left to right and stops at the first AddCommand that returns false, so the names
// after it would not be added. A new command needs its own link in the chain.
const bool g_registered = control::AddCommand("sim", &Sim) && control::AddCommand("sms-deliver", &SmsDeliver) &&
                          control::AddCommand("wwan-network", &Network) && control::AddCommand("wwan-signal", &Signal) &&
                          control::AddCommand("wwan-line", &Line) && control::AddCommand("wwan-close", &Close) &&
                          control::AddCommand("wwan-state", &State) && control::AddCommand("call-ring", &CallRing) &&
                          control::AddCommand("call-remote", &CallRemote);

}  // namespace
}  // namespace vslemu
