// Control commands of the backup service:
//   vlt-boot             a cold boot: the active auto-restore profile is applied
//   vlt-state [--json]   generation, directories, active profile, profiles and their files
#include <string>
#include <vector>

#include "vslemu/control.h"
#include "vslemu/text.h"
#include "vslemu/vault.h"

namespace vslemu {
namespace {

using control::Result;

// The text goes to the error stream member of the result and the output stays empty, so a script
// reading the output never sees a failure message there.
Result Failed(const std::string &text) { return {control::kFailed, "", "vsl: " + text + "\n"}; }

// Both commands start here. On null, *failure is already filled in and the caller returns it as it
// is.
VaultHardware *Vault(Result *failure) {
  VaultHardware *v = VaultHardware::Installed();
  if (v == nullptr) *failure = Failed("this terminal has no backup service (no [vault] in its profile, or a bare host)");
  return v;
}

Result Boot(const std::vector<std::string> &args, bool json) {
  // The one allowed element is the command's own entry; the JSON choice arrives separately in the
  // json parameter.
  if (args.size() != 1) return {control::kUsage, "", "vsl: usage: vlt-boot\n"};
  Result failure;
  VaultHardware *v = Vault(&failure);
  if (v == nullptr) return failure;
  std::string error;
  if (!v->ColdBoot(&error)) return Failed("cold boot restored nothing: " + error);
  // The name is read back from the driver after the boot, because the basic generation picks its
  // active profile again during ColdBoot.
  if (json) return {control::kOk, "{\"restored\":" + JsonString(Utf16ToUtf8(v->State().active)) + "}\n", ""};
  return {control::kOk, "restored " + Shown(Utf16ToUtf8(v->State().active)) + "\n", ""};
}

Result State(const std::vector<std::string> &args, bool json) {
  if (args.size() != 1) return {control::kUsage, "", "vsl: usage: vlt-state [--json]\n"};
  Result failure;
  VaultHardware *v = Vault(&failure);
  if (v == nullptr) return failure;
  // One copy serves both output forms, so the lines of a reply agree with each other even if
  // requests change the driver meanwhile.
  const VaultState s = v->State();
  std::string out;
  if (json) {
    out = "{\"generation\":\"" + std::string(s.extended ? "extended" : "basic") + "\",\"directories\":[";
    for (std::size_t i = 0; i < s.directories.size(); ++i)
      out += (i > 0 ? "," : "") + JsonString(Utf16ToUtf8(s.directories[i]));
    out += "],\"active\":" + JsonString(Utf16ToUtf8(s.active)) + ",\"profiles\":[";
    for (std::size_t i = 0; i < s.profiles.size(); ++i) {
      const auto &p = s.profiles[i];
      out += std::string(i > 0 ? "," : "") + "{\"path\":" + JsonString(Utf16ToUtf8(p.path)) +
             ",\"type\":" + std::to_string(p.profileType) + ",\"content\":" + std::to_string(p.content) + ",\"files\":[";
      // The comma goes before every element but the first, so an empty list comes out as [].
      for (std::size_t j = 0; j < p.files.size(); ++j) out += (j > 0 ? "," : "") + JsonString(Utf16ToUtf8(p.files[j]));
      out += "]}";
    }
    out += "]}\n";
    return {control::kOk, out, ""};
  }
  out = "generation: " + std::string(s.extended ? "extended" : "basic") + "\ndirectories:";
  for (const auto &d : s.directories) out += " " + Shown(Utf16ToUtf8(d));
  // An empty path means that no profile is active; the JSON form gives an empty string for it
  // instead.
  out += "\nactive: " + (s.active.empty() ? std::string("(none)") : Shown(Utf16ToUtf8(s.active))) + "\n";
  for (const auto &p : s.profiles) {
    out += Shown(Utf16ToUtf8(p.path)) + "  type " + std::to_string(p.profileType) + "  content " + std::to_string(p.content) + "\n";
    for (const auto &f : p.files) out += "  " + Shown(Utf16ToUtf8(f)) + "\n";
  }
  return {control::kOk, out, ""};
}

// Initialising this constant registers the commands before they can be looked up. The second is
// registered only if the first was accepted.
const bool g_registered = control::AddCommand("vlt-boot", &Boot) && control::AddCommand("vlt-state", &State);

}  // namespace
}  // namespace vslemu
