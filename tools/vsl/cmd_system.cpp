// vsl system ...: the system information, the memory ratio, the permanent
// data area and the standard shell's lock through the library. The library's
// queries are control commands of this program, so a vsl that owns the
// terminal (a `vsl system shell lock`) answers them for a vsl in another
// shell; `system state` and `system shell tap|state` play the hardware.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "VslSdkCommon/errors.h"
#include "VslSdkCommon/system.h"
#include "vsl.h"
#include "vslhost/folder.h"
#include "vslhost/platform.h"

namespace vsl {
namespace {

using vslemu::control::Result;

Result Usage(const std::string &text) { return {kUsage, "", "vsl: " + text + "\n"}; }

Result Code(const char *what, SdkErrorCode r) {
  char details[260] = {0};
  vslsdkerrors_getErrorDetails(r, details);
  return {kFailed, "", std::string("vsl: ") + what + ": " + Hex(r, 8) + " " + details + "\n"};
}

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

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

Result Info(const std::vector<std::string> &args, bool json) {
  if (args.size() != 1) return Usage("usage: system info");
  return {kOk, PairsText(VantorSolvane::SystemManager::GetInstance()->GetSystemInformation(), json), ""};
}

Result Get(const std::vector<std::string> &args, bool json) {
  if (args.size() != 2) return Usage("usage: system get NAME");
  const Pairs pairs = VantorSolvane::SystemManager::GetInstance()->GetSystemInformation();
  for (const auto &p : pairs) {
    if (Utf16ToUtf8(p.first) != args[1]) continue;
    const std::string value = Utf16ToUtf8(p.second);
    return {kOk, json ? "{\"name\":" + JsonString(args[1]) + ",\"value\":" + JsonString(value) + "}\n" : Shown(value) + "\n", ""};
  }
  return {kFailed, "", "vsl: no system information named '" + Shown(args[1]) + "' (vsl system info lists them)\n"};
}

Result Memory(const std::vector<std::string> &args, bool json) {
  if (args.size() != 1) return Usage("usage: system memory");
  auto *m = VantorSolvane::SystemManager::GetInstance();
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

Result Ratio(const std::vector<std::string> &args, bool json) {
  if (args.size() != 2) return Usage("usage: system ratio PERCENT");
  const std::string &t = args[1];
  if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string::npos || std::stoi(t) > 100)
    return Usage("the ratio is a percentage 0..100, not '" + Shown(t) + "'");
  const DWORD r = system_SetProgramStorageMemoryRatio(std::stoi(t));
  const char *texts[] = {"changed", "changed at the next reboot", "refused: an earlier change waits for a reboot",
                         "failed"};
  const std::string text = texts[r <= 3 ? r : 3];
  const int exit = r <= 1 ? kOk : kFailed;
  if (json) return {exit, "{\"result\":" + std::to_string(r) + ",\"text\":" + JsonString(text) + "}\n", ""};
  return {exit, exit == kOk ? text + "\n" : "", exit == kOk ? "" : "vsl: " + text + "\n"};
}

Result PdataStatus(const std::vector<std::string> &args, bool json) {
  if (args.size() != 1) return Usage("usage: system pdata status");
  PermanentDataStatus s{};
  if (const SdkErrorCode r = system_GetPermanentDataStatus(&s); r != 0) return Code("system_GetPermanentDataStatus", r);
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

Result PdataRead(const std::vector<std::string> &args, bool json) {
  if (args.size() != 1) return Usage("usage: system pdata read");
  PermanentDataStatus s{};
  if (const SdkErrorCode r = system_GetPermanentDataStatus(&s); r != 0) return Code("system_GetPermanentDataStatus", r);
  std::string bytes(static_cast<std::size_t>(s.storedLength), '\0');
  if (!bytes.empty()) {
    if (const SdkErrorCode r = system_ReadPermanentData(bytes.data(), s.storedLength); r != 0)
      return Code("system_ReadPermanentData", r);
  }
  std::string hex;
  for (unsigned char c : bytes) hex += Hex(c, 2).substr(2);
  if (json) return {kOk, "{\"length\":" + std::to_string(bytes.size()) + ",\"hex\":" + JsonString(hex) + "}\n", ""};
  return {kOk, Shown(bytes) + "\n", ""};
}

// The data comes as hexadecimal digits: the owner may run it for a vsl that
// read the file in another shell.
Result PdataWrite(const std::vector<std::string> &args, bool) {
  if (args.size() != 2 || args[1].size() % 2 != 0) return Usage("usage: system pdata write FILE");
  std::string bytes;
  for (std::size_t i = 0; i < args[1].size(); i += 2) {
    const std::string pair = args[1].substr(i, 2);
    if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return Usage("the data is not hexadecimal");
    bytes.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
  }
  if (const SdkErrorCode r = system_WritePermanentData(bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()));
      r != 0)
    return Code("system_WritePermanentData", r);
  return {kOk, "", ""};
}

Result PdataLock(const std::vector<std::string> &args, bool) {
  if (args.size() != 1) return Usage("usage: system pdata lock");
  if (const SdkErrorCode r = system_LockPermanentData(); r != 0) return Code("system_LockPermanentData", r);
  return {kOk, "", ""};
}

std::atomic<bool> g_stop{false};

// Runs in the vsl that holds the lock (the owner): it also ends that vsl's
// lock loop.
Result ShellUnlock(const std::vector<std::string> &args, bool) {
  if (args.size() != 1) return Usage("usage: system shell unlock");
  if (const SdkErrorCode r = Standardshell_Enable(); r != 0) return Code("Standardshell_Enable", r);
  g_stop.store(true);
  return {kOk, "", ""};
}

const bool g_registered =
    vslemu::control::AddCommand("sysinfo-info", &Info) && vslemu::control::AddCommand("sysinfo-get", &Get) &&
    vslemu::control::AddCommand("sysinfo-memory", &Memory) && vslemu::control::AddCommand("sysinfo-ratio", &Ratio) &&
    vslemu::control::AddCommand("pdata-status", &PdataStatus) && vslemu::control::AddCommand("pdata-read", &PdataRead) &&
    vslemu::control::AddCommand("pdata-write", &PdataWrite) && vslemu::control::AddCommand("pdata-lock", &PdataLock) &&
    vslemu::control::AddCommand("shell-unlock", &ShellUnlock);

void OnSignal(int) { g_stop.store(true); }

// The lock's hook runs on this thread: it pumps messages until the time is
// up, Ctrl-C, or `vsl system shell unlock` from another shell ends the lock.
void Lock(Context &ctx, double seconds) {
  if (!ctx.NeedLocalTerminal("vsl system shell lock")) return;
  if (!CheckCode(ctx, "Standardshell_Disable", Standardshell_Disable())) return;
  std::cout << (ctx.json ? "{\"locked\":true}" : "the shell is locked") << std::endl;
  std::cerr << "vsl: vsl system shell unlock from another shell, or Ctrl-C, unlocks\n";
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!g_stop.load()) {
    if (seconds > 0 && std::chrono::steady_clock::now() >= end) break;
    // Sent messages (the hook's calls) are handled inside the wait.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  Standardshell_Enable();
}

}  // namespace

void AddSystemCommands(CLI::App &app, Context &ctx) {
  auto *sys = app.add_subcommand("system", "System information, the memory ratio, permanent data, the shell's lock");
  sys->require_subcommand(1);
  struct Args {
    std::string name, value;
    double seconds = 0;
    bool child = false;
  };
  auto a = std::make_shared<Args>();
  sys->add_subcommand("info", "Every name/value pair of the system information, in order")->callback([&ctx] {
    ctx.RunControl({"sysinfo-info"});
  });
  auto *get = sys->add_subcommand("get", "One value of the system information");
  get->add_option("NAME", a->name, "Its name as vsl system info shows it")->required();
  get->callback([&ctx, a] { ctx.RunControl({"sysinfo-get", a->name}); });
  sys->add_subcommand("memory", "Memory and flash sizes in bytes")->callback([&ctx] { ctx.RunControl({"sysinfo-memory"}); });
  auto *ratio = sys->add_subcommand("ratio", "Give PERCENT of the memory to the object store (at the next boot)");
  ratio->add_option("PERCENT", a->value, "0..100")->required();
  ratio->callback([&ctx, a] { ctx.RunControl({"sysinfo-ratio", a->value}); });
  sys->add_subcommand("state", "The emulated system's own view: the division and the task bar (hardware control)")
      ->callback([&ctx] { ctx.RunControl({"system", "state"}); });

  auto *pdata = sys->add_subcommand("pdata", "The permanent data area of PCO1:");
  pdata->require_subcommand(1);
  pdata->add_subcommand("status", "Capacity, bytes stored and the lock")->callback([&ctx] { ctx.RunControl({"pdata-status"}); });
  pdata->add_subcommand("read", "The stored bytes")->callback([&ctx] { ctx.RunControl({"pdata-read"}); });
  auto *write = pdata->add_subcommand("write", "Store the bytes of FILE (at most the capacity)");
  write->add_option("FILE", a->name, "The file to store")->required();
  write->callback([&ctx, a] {
    namespace vf = vslhost::folder;
    std::string bytes;
    vf::Error err;
    if (vf::ReadPath(a->name, 65536, &bytes, &err) != vf::ReadResult::Ok) {
      std::cerr << "vsl: " << err.text << "\n";
      ctx.exitCode = kFailed;
      return;
    }
    std::string hex;
    for (unsigned char c : bytes) hex += Hex(c, 2).substr(2);
    ctx.RunControl({"pdata-write", hex});
  });
  pdata->add_subcommand("lock", "Lock the area against writes, for good")->callback([&ctx] { ctx.RunControl({"pdata-lock"}); });

  auto *shell = sys->add_subcommand("shell", "The standard shell: lock it, unlock it, tap it, its state");
  shell->require_subcommand(1);
  auto *lock = shell->add_subcommand("lock", "Keep taps and Windows/Alt keys from the task bar while this runs");
  lock->add_option("--timeout", a->seconds, "Unlock after this many seconds");
  lock->callback([&ctx, a] { Lock(ctx, a->seconds); });
  shell->add_subcommand("unlock", "End the lock (in the vsl that holds it)")->callback([&ctx] { ctx.RunControl({"shell-unlock"}); });
  auto *tap = shell->add_subcommand("tap", "Tap the emulated task bar at X (hardware control)");
  tap->add_option("X", a->value, "The x coordinate")->required();
  tap->add_flag("--child", a->child, "Tap its first child (the start button) instead");
  tap->callback([&ctx, a] {
    std::vector<std::string> args = {"system", "shell", "tap", a->value};
    if (a->child) args.push_back("--child");
    ctx.RunControl(args);
  });
  shell->add_subcommand("state", "What reached the emulated task bar (hardware control)")->callback([&ctx] {
    ctx.RunControl({"system", "shell", "state"});
  });
}

}  // namespace vsl
