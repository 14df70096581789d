// vsl devices ...: device interfaces through a device notification manager.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "VslSdkCommon/notify.h"
#include "vsl.h"
#include "vslhost/platform.h"

namespace vsl {
namespace {

// The 8-4-4-4-12 form takes 36 characters, 37 bytes with the terminator, so it fits the 40.
// Data4's first two bytes make the fourth group, its other six the last.
std::string GuidText(const GUID &g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// Counts notifications under mu_ and lets Run wait for the count. In quiet mode, which list uses,
// events are still counted but not printed, because list prints from GetPresentInterfaces instead.
class Printer : public VantorSolvane::DeviceNotificationListener {
 public:
  Printer(Context &ctx, bool quiet) : ctx_(ctx), quiet_(quiet) {}
  void OnInterfaceArrival(const VantorSolvane::DeviceInterfaceInfo &info) override { Print(info, true); }
  void OnInterfaceRemoval(const VantorSolvane::DeviceInterfaceInfo &info) override { Print(info, false); }
  // True once n events have been counted, false if ms runs out first. With n at 0 or below the
  // predicate stays false, so WaitFor(0, 100) lasts its 100 ms however many events come.
  bool WaitFor(int n, DWORD ms) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return n > 0 && seen_ >= n; });
  }

 private:
  void Print(const VantorSolvane::DeviceInterfaceInfo &info, bool arrival) {
    // Held until the line is written: output of two callbacks can't mix, and a waiter woken by the
    // notify below can't go on before the event it waited for is printed.
    std::lock_guard<std::mutex> lk(mu_);
    ++seen_;
    cv_.notify_all();
    if (quiet_) return;
    const std::string name = Utf16ToUtf8(info.name);
    if (ctx_.json)
      std::cout << "{\"name\":" << JsonString(name) << ",\"class\":\"" << GuidText(info.classGuid) << "\",\"event\":\""
                << (arrival ? "arrival" : "removal") << "\"}" << std::endl;
    else
      std::cout << Shown(name) << "  " << (arrival ? "arrived" : "removed") << "  " << GuidText(info.classGuid) << std::endl;
  }
  Context &ctx_;
  bool quiet_;
  std::mutex mu_;
  std::condition_variable cv_;
  int seen_ = 0;
};

void Run(Context &ctx, bool watch, int count, double seconds) {
  if (!ctx.NeedLocalTerminal(watch ? "vsl devices watch" : "vsl devices list")) return;
  // Stands outside the try block to outlive the manager, which is created with this listener: m is
  // destroyed first, on return and on an exception alike.
  Printer printer(ctx, !watch);
  try {
    std::unique_ptr<VantorSolvane::DeviceNotificationManager> m(VantorSolvane::DeviceNotificationManager::Create(printer));
    if (!m) throw std::runtime_error("out of memory");
    m->StartListening(nullptr, !watch);
    if (watch) {
      std::cerr << "vsl: attach a port (vsl serial attach NAME from another shell); Ctrl-C stops\n";
      // 2.5 seconds become 2500 ms. The result is not looked at, so reaching the count and running
      // out of time leave the same exit code.
      printer.WaitFor(count, seconds > 0 ? static_cast<DWORD>(seconds * 1000.0) : INFINITE);
      return;
    }
    // The existing interfaces are queued at once; give the thread a moment to take them.
    printer.WaitFor(0, 100);
    std::vector<VantorSolvane::DeviceInterfaceInfo> present;
    m->GetPresentInterfaces(present);
    if (ctx.json) std::cout << "[";
    bool first = true;
    for (const auto &p : present) {
      if (ctx.json)
        std::cout << (first ? "" : ",") << "{\"name\":" << JsonString(Utf16ToUtf8(p.name)) << ",\"class\":\""
                  << GuidText(p.classGuid) << "\"}";
      else
        std::cout << Shown(Utf16ToUtf8(p.name)) << "  " << GuidText(p.classGuid) << "\n";
      first = false;
    }
    if (ctx.json) std::cout << "]\n";
  } catch (const std::exception &e) {
    std::cerr << "vsl: device notifications: " << e.what() << "\n";
    ctx.exitCode = kFailed;
  }
}

}  // namespace

void AddDevicesCommands(CLI::App &app, Context &ctx) {
  auto *devices = app.add_subcommand("devices", "Device interfaces (arrivals and removals)");
  devices->require_subcommand(1);
  struct Args {
    int count = 0;
    double seconds = 0;
  };
  // The options write into these fields when the command line is parsed, after this function has
  // returned; the copy of the pointer in watch's callback keeps them alive until then.
  auto a = std::make_shared<Args>();
  devices->add_subcommand("list", "The device interfaces present")->callback([&ctx] { Run(ctx, false, 0, 0); });
  auto *watch = devices->add_subcommand("watch", "Print device interfaces as they arrive and go");
  watch->add_option("--count", a->count, "Stop after this many events");
  watch->add_option("--timeout", a->seconds, "Stop after this many seconds");
  watch->callback([&ctx, a] { Run(ctx, true, a->count, a->seconds); });
}

}  // namespace vsl
