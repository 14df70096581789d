// vsl system ...: the system information, the memory ratio, the permanent
// data area and the standard shell's lock through the library. The queries
// and shell unlock are commands of libVslToolCommands (sysinfo-*, pdata-*,
// shell-unlock), so whatever program owns the terminal (an application, a
// `vsl system shell lock`) answers them for another shell; `system state`
// and `system shell tap|state` play the hardware.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "VslSdkCommon/system.h"
#include "vsl.h"
#include "vslhost/folder.h"
#include "vslhost/platform.h"

namespace vsl {
namespace {

std::atomic<bool> g_stop{false};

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
  // Another shell's `vsl system shell unlock` runs in this process and ends it.
  while (!g_stop.load() && !commands::ShellUnlockAsked()) {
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
    ctx.RunControl({"pdata-write", HexBytes(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size())});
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
