// sysinfo-info|get|memory|ratio, pdata-status|read|write|lock, shell-unlock:
// the system information, the memory ratio, the permanent data area and the
// standard shell's lock through the library.
#include <atomic>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "VslSdkCommon/system.h"
#include "common.h"

namespace vsl::commands {
namespace {

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

// Builds either a JSON array or one "name: value" line per pair. With no pairs the JSON form is
// still a valid "[]", while the text form is empty.
std::string PairsText(const Pairs &pairs, bool json) {
  std::string out = json ? "[" : "";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::string name = Utf16ToUtf8(pairs[i].first), value = Utf16ToUtf8(pairs[i].second);
    if (json)
      out += std::string(i ? "," : "") + "{\"name\":" + JsonString(name) + ",\"value\":" + JsonString(value) + "}";
    else
      out += Shown(name) + ": " + Shown(value) + "\n";
  }
  return json ? out + "]\n" : out;
}

Result Info(const Args &args, bool json) {
  if (args.size() != 1) return Usage("usage: system info");
  return {kOk, PairsText(VantorSolvane::SystemManager::GetInstance()->GetSystemInformation(), json), ""};
}

Result Get(const Args &args, bool json) {
  if (args.size() != 2) return Usage("usage: system get NAME");
  const Pairs pairs = VantorSolvane::SystemManager::GetInstance()->GetSystemInformation();
  for (const auto &p : pairs) {
    // Names are compared as UTF-8, exactly and with case, because the argument arrives in UTF-8.
    // If a name occurs twice, the first one wins.
    if (Utf16ToUtf8(p.first) != args[1]) continue;
    const std::string value = Utf16ToUtf8(p.second);
    return {kOk, json ? "{\"name\":" + JsonString(args[1]) + ",\"value\":" + JsonString(value) + "}\n" : Shown(value) + "\n", ""};
  }
  return {kFailed, "", "vsl: no system information named '" + Shown(args[1]) + "' (vsl system info lists them)\n"};
}

Result Memory(const Args &args, bool json) {
  if (args.size() != 1) return Usage("usage: system memory");
  auto *m = VantorSolvane::SystemManager::GetInstance();
  // values, names and labels are matched by index, so an entry added, removed or moved in one must
  // be changed in the other two as well. The loop takes its length from values.
  const unsigned long long values[] = {m->GetTotalPhysicalRAMSize(), m->GetFreeProgramMemorySize(),
                                       m->GetFreeStorageMemorySize(), m->GetFlashSize(),
                                       m->GetFlashSizeFree(),         m->GetFlashSizeUsed()};
  const char *names[] = {"totalPhysicalRam", "freeProgramMemory", "freeStorageMemory",
                         "flashSize",        "flashFree",         "flashUsed"};
  const char *labels[] = {"physical RAM", "free program memory", "free storage memory", "flash disk size",
                          "flash disk free", "flash disk used"};
  std::string out = json ? "{" : "";
  for (std::size_t i = 0; i < std::size(values); ++i) {
    if (json)
      out += std::string(i ? "," : "") + "\"" + names[i] + "\":" + std::to_string(values[i]);
    else
      out += std::string(labels[i]) + "  " + std::to_string(values[i]) + " bytes\n";
  }
  return {kOk, json ? out + "}\n" : out, ""};
}

Result Ratio(const Args &args, bool json) {
  if (args.size() != 2) return Usage("usage: system ratio PERCENT");
  const std::string &t = args[1];
  // The order matters: std::stoi throws on text without digits and on overflow, so emptiness,
  // length and digits are checked first. "007" passes as 7, "101" fails on range, and "-5" fails
  // on the minus sign.
  if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string::npos || std::stoi(t) > 100)
    return Usage("the ratio is a percentage 0..100, not '" + Shown(t) + "'");
  const DWORD r = system_SetProgramStorageMemoryRatio(std::stoi(t));
  const char *texts[] = {"changed", "changed at the next reboot", "refused: an earlier change waits for a reboot",
                         "failed"};
  // The result code indexes texts, and anything above 3 is clamped to "failed" to stay inside the
  // array. A code of 7 thus prints "failed", while the JSON result still shows 7.
  const std::string text = texts[r <= 3 ? r : 3];
  // 0 and 1 both count as success, as the change is either made or accepted for the next reboot; 2
  // and up set the failing exit code.
  const int exit = r <= 1 ? kOk : kFailed;
  if (json) return {exit, "{\"result\":" + std::to_string(r) + ",\"text\":" + JsonString(text) + "}\n", ""};
  return {exit, exit == kOk ? text + "\n" : "", exit == kOk ? "" : "vsl: " + text + "\n"};
}

Result PdataStatus(const Args &args, bool json) {
  if (args.size() != 1) return Usage("usage: system pdata status");
  PermanentDataStatus s{};
  if (const SdkErrorCode r = system_GetPermanentDataStatus(&s); r != 0) return Failure("system_GetPermanentDataStatus", r);
  if (json)
    return {kOk,
            "{\"capacity\":" + std::to_string(s.capacity) + ",\"storedLength\":" + std::to_string(s.storedLength) +
                ",\"locked\":" + (s.locked ? "true" : "false") + "}\n",
            ""};
  return {kOk,
          "capacity " + std::to_string(s.capacity) + " bytes, " + std::to_string(s.storedLength) + " stored, " +
              (s.locked ? "locked" : "not locked") + "\n",
          ""};
}

// Works in two steps: the status gives the stored length, then a buffer of just that size is
// filled. A failure in either step returns before anything is printed.
Result PdataRead(const Args &args, bool json) {
  if (args.size() != 1) return Usage("usage: system pdata read");
  PermanentDataStatus s{};
  if (const SdkErrorCode r = system_GetPermanentDataStatus(&s); r != 0) return Failure("system_GetPermanentDataStatus", r);
  std::string bytes(static_cast<std::size_t>(s.storedLength), '\0');
  // With nothing stored the read is skipped, and the empty result is reported as a success with
  // length 0.
  if (!bytes.empty()) {
    if (const SdkErrorCode r = system_ReadPermanentData(bytes.data(), s.storedLength); r != 0)
      return Failure("system_ReadPermanentData", r);
  }
  if (json) {
    // Stored bytes can have any value and need not be valid text, so JSON carries them as
    // hexadecimal; the plain output goes through Shown instead.
    const std::string hex = HexBytes(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    return {kOk, "{\"length\":" + std::to_string(bytes.size()) + ",\"hex\":" + JsonString(hex) + "}\n", ""};
  }
  return {kOk, Shown(bytes) + "\n", ""};
}

// The data comes as hexadecimal digits: the owner may run it for a vsl that
// read the file in another shell.
Result PdataWrite(const Args &args, bool) {
  // By the time it gets here the argument holds the file's contents in hexadecimal, not its name,
  // though the usage text shows what the user types.
  if (args.size() != 2) return Usage("usage: system pdata write FILE");
  std::vector<uint8_t> bytes;
  if (!ParseHexBytes(args[1], &bytes)) return Usage("the data is not hexadecimal");
  // data() of an empty vector may be null, so an empty write passes a real pointer with length 0.
  const char *data = bytes.empty() ? "" : reinterpret_cast<const char *>(bytes.data());
  if (const SdkErrorCode r = system_WritePermanentData(data, static_cast<int>(bytes.size())); r != 0)
    return Failure("system_WritePermanentData", r);
  return {kOk, "", ""};
}

Result PdataLock(const Args &args, bool) {
  if (args.size() != 1) return Usage("usage: system pdata lock");
  if (const SdkErrorCode r = system_LockPermanentData(); r != 0) return Failure("system_LockPermanentData", r);
  return {kOk, "", ""};
}

// Atomic, so one thread can poll it while another runs the unlock command, with no mutex needed.
std::atomic<bool> g_unlockAsked{false};

// In a vsl that holds the lock (the owner), it also ends that vsl's lock loop.
Result ShellUnlock(const Args &args, bool) {
  if (args.size() != 1) return Usage("usage: system shell unlock");
  if (const SdkErrorCode r = Standardshell_Enable(); r != 0) return Failure("Standardshell_Enable", r);
  // Set only after the library call succeeded: a failed unlock returns above, and a lock loop that
  // polls the flag keeps going.
  g_unlockAsked.store(true);
  return {kOk, "", ""};
}

// Runs during static initialization, so the commands are registered before main. The && chain
// stops at the first AddCommand that returns false, leaving those after it unregistered.
const bool g_registered =
    vslemu::control::AddCommand("sysinfo-info", &Info) && vslemu::control::AddCommand("sysinfo-get", &Get) &&
    vslemu::control::AddCommand("sysinfo-memory", &Memory) && vslemu::control::AddCommand("sysinfo-ratio", &Ratio) &&
    vslemu::control::AddCommand("pdata-status", &PdataStatus) && vslemu::control::AddCommand("pdata-read", &PdataRead) &&
    vslemu::control::AddCommand("pdata-write", &PdataWrite) && vslemu::control::AddCommand("pdata-lock", &PdataLock) &&
    vslemu::control::AddCommand("shell-unlock", &ShellUnlock);

}  // namespace

// Once true it stays true for the life of the process, since nothing sets the flag back; a second
// lock in the same process would see the earlier unlock.
bool ShellUnlockAsked() { return g_unlockAsked.load(); }

}  // namespace vsl::commands
