// security-status, security-set: the security level through the library.
// A level's password comes inside the request (from the asking shell's
// standard input or prompt, over the owner-only socket) and is cleared here
// once the service took it.
#include <string>
#include <vector>

#include "VslSdkCommon/security.h"
#include "common.h"

namespace vsl::commands {
namespace {

Result ServiceFailure(const char *what, DWORD r) {
  return {kFailed, "", std::string("vsl: ") + what + ": " + std::to_string(r) + " (" + SecurityResultName(r) + ")\n"};
}

// security-status
Result Status(const Args &args, bool json) {
  if (args.size() != 1) return Usage("usage: security status");
  const DWORD ready = SolSecurity_ApiIsReady(FALSE);
  DWORD level = 0;
  const DWORD got = ready == SOLSECURITY_OK ? SolSecurity_GetLevel(&level) : ready;
  if (json)
    return {got == SOLSECURITY_OK ? kOk : kFailed,
            "{\"ready\":" + std::string(ready == SOLSECURITY_OK ? "true" : "false") + ",\"result\":" + std::to_string(got) +
                (got == SOLSECURITY_OK ? ",\"level\":" + std::to_string(level) : std::string()) + "}\n",
            ""};
  if (got != SOLSECURITY_OK) return ServiceFailure("the security service", got);
  return {kOk, "level " + std::to_string(level) + "\n", ""};
}

// security-set LEVEL PASSWORD, the password as vsl read it in the shell that
// asked; the request's copy is cleared as soon as it is converted, and the
// converted one once the service took it.
Result Set(const Args &args, bool json) {
  if (args.size() != 3) return Usage("usage: security set LEVEL (the password on standard input)");
  std::string &password = const_cast<std::string &>(args[2]);
  std::u16string wide = Utf8ToUtf16(password);
  Wipe(password);
  DWORD level = 0;
  const bool known = ParseSecurityLevel(args[1], &level);
  const DWORD r = SolSecurity_SetLevel(known ? level : 3, wide.c_str());
  Wipe(wide);
  if (r != SOLSECURITY_OK) {
    if (r == SOLSECURITY_FAILED) return {kFailed, "", "vsl: the level was not changed (a wrong password, or the service failed)\n"};
    return ServiceFailure("SolSecurity_SetLevel", r);
  }
  if (json) return {kOk, "{\"level\":" + std::to_string(level) + "}\n", ""};
  return {kOk, "", ""};
}

const bool g_registered =
    vslemu::control::AddCommand("security-status", &Status) && vslemu::control::AddCommand("security-set", &Set, 2);

}  // namespace

const char *SecurityResultName(uint32_t r) {
  switch (r) {
    case SOLSECURITY_OK: return "ok";
    case SOLSECURITY_UNKNOWN_LEVEL: return "unknown level";
    case SOLSECURITY_NOT_READY: return "not ready";
    default: return "failed";
  }
}

bool ParseSecurityLevel(const std::string &text, uint32_t *level) {
  if (text != "1" && text != "2" && text != "4") return false;
  *level = static_cast<uint32_t>(text[0] - '0');
  return true;
}

}  // namespace vsl::commands
