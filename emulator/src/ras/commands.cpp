// Control commands of the dial-up line: how the far end answers, dropping a
// connection, and what the line and its connections are doing. Nothing here
// knows a password.
//   ras-answer connect|busy|no-answer|auth-fail [--delay MS]   ras-drop [ENTRY]   ras-state
#include <string>
#include <vector>

#include "vslemu/control.h"
#include "vslemu/ras.h"
#include "vslemu/text.h"
#include "vslhost/ras.h"

namespace vslemu {
namespace {

using control::Result;

// Carries out three control commands on the installed dial-up line and registers them when the
// program starts. Each handler first checks its arguments, then fetches the line through NoLine,
// and only then acts or reports. A Result holds a status, the output and the error text: Usage is
// for arguments that make no sense, Failed for a proper request that cannot be met. The json flag
// changes the form of successful output only; failures are plain text either way.
Result Usage(const std::string &text) { return {control::kUsage, "", "vsl: " + text + "\n"}; }
Result Failed(const std::string &text) { return {control::kFailed, "", "vsl: " + text + "\n"}; }

// Returns true when there is no line, so a handler can write "if (NoLine(...)) return failure;".
// The failure is filled in only then; otherwise *line is set and not null.
bool NoLine(RasLine **line, Result *failure) {
  *line = RasLine::Installed();
  if (*line != nullptr) return false;
  *failure = Failed("this terminal has no dial-up line (no [ras] in its profile, or a bare host)");
  return true;
}

struct AnswerName {
  RasAnswer answer;
  const char *name;
};
// Used in both directions, by SetAnswer from name to value and by NameOf back, so a new answer
// needs one row here and a change to the usage text.
constexpr AnswerName kAnswers[] = {
    {RasAnswer::kConnect, "connect"},
    {RasAnswer::kBusy, "busy"},
    {RasAnswer::kNoAnswer, "no-answer"},
    {RasAnswer::kAuthFailure, "auth-fail"},
};

// A value missing from the table is shown as "connect".
const char *NameOf(RasAnswer answer) {
  for (const AnswerName &a : kAnswers)
    if (a.answer == answer) return a.name;
  return "connect";
}

Result SetAnswer(const std::vector<std::string> &args, bool json) {
  static const char kUsageText[] = "usage: ras-answer connect|busy|no-answer|auth-fail [--delay MS]";
  // The first argument is the command's own name. Three means an answer with one stray word or a
  // --delay without its number.
  if (args.size() != 2 && args.size() != 4) return Usage(kUsageText);
  const AnswerName *chosen = nullptr;
  for (const AnswerName &a : kAnswers)
    if (args[1] == a.name) chosen = &a;
  if (chosen == nullptr) return Usage(kUsageText);
  uint32_t delay = 0;
  if (args.size() == 4) {
    const std::string &t = args[3];
    // Digits only and six at most, so std::stoul cannot throw or overflow: "999999" passes, while
    // "-5" and "1000000" are refused.
    if (args[2] != "--delay" || t.empty() || t.size() > 6 || t.find_first_not_of("0123456789") != std::string::npos)
      return Usage("the delay is 0..999999 milliseconds: " + std::string(kUsageText));
    delay = static_cast<uint32_t>(std::stoul(t));
  }
  RasLine *line = nullptr;
  Result failure;
  if (NoLine(&line, &failure)) return failure;
  line->SetAnswer(chosen->answer, delay);
  // The name comes from kAnswers, not from the user's text, so it needs no JSON escaping.
  if (json) return {control::kOk, std::string("{\"answer\":\"") + chosen->name + "\",\"delayMs\":" + std::to_string(delay) + "}\n", ""};
  return {control::kOk, "", ""};
}

Result Drop(const std::vector<std::string> &args, bool json) {
  if (args.size() > 2) return Usage("usage: ras-drop [ENTRY]");
  RasLine *line = nullptr;
  Result failure;
  if (NoLine(&line, &failure)) return failure;
  const std::string entry = args.size() == 2 ? args[1] : "";
  const uint32_t dropped = line->Drop(entry);
  // Dropping nothing is a failure in JSON mode too, so "dropped":0 is never printed.
  if (dropped == 0) return Failed(entry.empty() ? "no connection to drop" : "no connection of " + Shown(entry) + " to drop");
  if (json) return {control::kOk, "{\"dropped\":" + std::to_string(dropped) + "}\n", ""};
  return {control::kOk, "dropped " + std::to_string(dropped) + "\n", ""};
}

Result State(const std::vector<std::string> &args, bool json) {
  if (args.size() != 1) return Usage("usage: ras-state");
  RasLine *line = nullptr;
  Result failure;
  if (NoLine(&line, &failure)) return failure;
  // Starts with room for one connection and asks again with a larger buffer only if that is too
  // small.
  std::vector<RASCONNW> connections(1);
  // The RAS API requires dwSize in the first element before the call; it tells which version of
  // the structure the caller uses.
  connections[0].dwSize = sizeof(RASCONNW);
  DWORD size = sizeof(RASCONNW);
  DWORD count = 0;
  DWORD rc = RasEnumConnections(connections.data(), &size, &count);
  if (rc == ERROR_BUFFER_TOO_SMALL) {
    // The failed call leaves the needed bytes in size. One entry is added in case another
    // connection appears before the second call: a need of three gives room for four. The assign
    // clears the elements, so dwSize has to be set again.
    connections.assign(size / sizeof(RASCONNW) + 1, RASCONNW{});
    connections[0].dwSize = sizeof(RASCONNW);
    size = static_cast<DWORD>(connections.size() * sizeof(RASCONNW));
    rc = RasEnumConnections(connections.data(), &size, &count);
  }
  // If the list cannot be read, the line's own state is still reported, with no connections.
  if (rc != 0) count = 0;
  // Keeps the loop below inside the vector whatever count was returned.
  if (count > connections.size()) count = static_cast<DWORD>(connections.size());
  std::string out;
  if (json) {
    // The object and its connections array stay open until the closing brackets after the loop.
    out = std::string("{\"answer\":\"") + NameOf(line->Answer()) + "\",\"delayMs\":" + std::to_string(line->StepDelayMs()) +
          ",\"dials\":" + std::to_string(line->Dials()) + ",\"devices\":[";
    bool first = true;
    for (const RasDevice &d : line->Devices()) {
      out += std::string(first ? "" : ",") + "{\"name\":" + JsonString(d.name) + ",\"type\":" + JsonString(d.type) + "}";
      first = false;
    }
    out += "],\"connections\":[";
  } else {
    out = std::string("far end: ") + NameOf(line->Answer()) + ", " + std::to_string(line->StepDelayMs()) +
          " ms per state, " + std::to_string(line->Dials()) + " dials answered\n";
    for (const RasDevice &d : line->Devices()) out += "device: " + Shown(d.name) + " (" + Shown(d.type) + ")\n";
  }
  for (DWORD i = 0; i < count; ++i) {
    RASCONNSTATUSW status{};
    status.dwSize = sizeof status;
    if (RasGetConnectStatus(connections[i].hrasconn, &status) != 0) continue;
    std::u16string entry;
    // The index is tested before the character is read, so a name filling all RAS_MaxEntryName + 1
    // places without a terminator is not read past its end.
    for (std::size_t n = 0; n <= RAS_MaxEntryName && connections[i].szEntryName[n] != u'\0'; ++n)
      entry.push_back(connections[i].szEntryName[n]);
    const std::string name = Utf16ToUtf8(entry);
    if (json) {
      out += std::string(i == 0 ? "" : ",") + "{\"entry\":" + JsonString(name) + ",\"state\":" +
             std::to_string(static_cast<DWORD>(status.rasconnstate)) + ",\"stateName\":\"" +
             RasStateName(static_cast<DWORD>(status.rasconnstate)) + "\",\"error\":" + std::to_string(status.dwError) + "}";
    } else {
      out += "connection: " + Shown(name) + " " + RasStateName(static_cast<DWORD>(status.rasconnstate)) +
             (status.dwError != 0 ? " (error " + std::to_string(status.dwError) + ")" : "") + "\n";
    }
  }
  if (json) out += "]}\n";
  return {control::kOk, out, ""};
}

// The initializer exists for its side effect of adding the commands during static initialization.
// The && stops at the first AddCommand that returns false.
const bool g_registered = control::AddCommand("ras-answer", &SetAnswer) && control::AddCommand("ras-drop", &Drop) &&
                          control::AddCommand("ras-state", &State);

}  // namespace
}  // namespace vslemu
