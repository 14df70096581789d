// vsl dock ...: the docking station and tether port through the library
// (status, watch); dock in/out/tether/state play the hardware.
#include <atomic>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "VslSdkCommon/docking.h"
#include "vsl.h"
#include "vslhost/platform.h"

namespace vsl {
namespace {

// Puts the docking station and the tether port on the command line by two routes. Status and Watch
// ask the library in this process and print text or JSON, while in, out, tether and state only
// build a word list and hand it to ctx.RunControl. AddDockCommands wires both routes up, and the
// parser leaves option values in one shared Args that the callbacks read later. Watch depends on
// its order of calls: register the queue, start the optional timer, read messages, stop and join
// the timer, then unregister.
void Status(Context &ctx) {
  if (!ctx.NeedTerminal()) return;
  // For a remote session the control command answers instead, so none of the library reads below
  // are made and ctx.json is not looked at here.
  if (ctx.session.remote()) {
    ctx.RunControl({"dock", "state"});
    return;
  }
  const bool docked = inDockingStationCommon();
  const bool tethered = tetherPortConnectedCommon();
  const std::string station = Utf16ToUtf8(dockingStationDeviceTypeCommon());
  const std::string tether = Utf16ToUtf8(tetherPortDeviceTypeCommon());
  if (ctx.json) {
    std::cout << "{\"docked\":" << (docked ? "true" : "false") << ",\"stationType\":" << JsonString(station)
              << ",\"tethered\":" << (tethered ? "true" : "false") << ",\"tetherType\":" << JsonString(tether) << "}\n";
    return;
  }
  std::cout << "docking station  " << (docked ? "docked" : "not docked") << "  " << Shown(station) << "\n"
            << "tether port      " << (tethered ? "connected" : "not connected") << "  " << Shown(tether) << "\n";
}

// Prints the driver's change messages until count of them or the time runs out.
void Watch(Context &ctx, int count, double seconds) {
  if (!ctx.NeedLocalTerminal("vsl dock watch")) return;
  // The buffer receives the queue's name and is handed back when unregistering at the end, so it
  // has to stay unchanged until then.
  WCHAR name[DTP_QUEUE_NAME_CHARS] = {};
  HANDLE queue = DtpInitializeEvent(name, DTP_QUEUE_NAME_CHARS);
  if (queue == INVALID_HANDLE_VALUE) {
    std::cerr << "vsl: DtpInitializeEvent: the docking driver cannot be reached\n";
    ctx.exitCode = kFailed;
    return;
  }
  // Flushed with endl because the loop below can block for a long time, and a reader on a pipe
  // would otherwise not see that watching has begun.
  std::cout << (ctx.json ? "{\"watching\":" + JsonString(Utf16ToUtf8(name)) + "}" : "watching " + Utf16ToUtf8(name))
            << std::endl;
  std::cerr << "vsl: dock or tether the terminal (vsl dock in from another shell); Ctrl-C stops\n";
  // The wait has no time limit: a time-out closes the queue, which ends it.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::atomic<bool> timedOut{false};
  // Stays without a thread when no time limit is given, which is why the end of the function tests
  // joinable before joining.
  std::thread timer;
  if (seconds > 0) {
    timer = std::thread([&] {
      std::unique_lock<std::mutex> lk(mu);
      // With a predicate, wait_for returns false only if the time passed and done is still false.
      // With a limit of 5 seconds and the last wanted message after 2, done wakes the thread, the
      // result is true and the queue is left alone.
      if (!cv.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return done; })) {
        timedOut.store(true);
        CloseMsgQueue(queue);
      }
    });
  }
  // A count of zero or less means no limit, so only the break below can then end the loop.
  for (int seen = 0; count <= 0 || seen < count; ++seen) {
    int v1 = 0;
    unsigned v2 = 0, v3 = 0;
    // A result other than 1 ends the loop before anything is printed. That covers a failed wait as
    // well as the queue being closed by the timer.
    if (DtpWaitForEventData(queue, 0, &v1, &v2, &v3) != 1) break;
    // The first value selects the port and a nonzero second value means attached: 1, 1, 0 prints
    // "tether port  attached  (1, 1, 0)". Another first value prints as plain "port".
    const char *port = v1 == 0 ? "docking station" : v1 == 1 ? "tether port" : "port";
    if (ctx.json)
      std::cout << "{\"value1\":" << v1 << ",\"value2\":" << v2 << ",\"value3\":" << v3 << "}" << std::endl;
    else
      std::cout << port << "  " << (v2 != 0 ? "attached" : "detached") << "  (" << v1 << ", " << v2 << ", " << v3 << ")"
                << std::endl;
  }
  {
    // Setting done under the mutex closes the gap between the timer's test of the predicate and
    // its going to sleep, where the notification could otherwise be lost.
    std::lock_guard<std::mutex> lk(mu);
    done = true;
  }
  cv.notify_all();
  // The thread uses this function's locals by reference, so it must finish before they go away.
  // Destroying a joinable std::thread would also terminate the program.
  if (timer.joinable()) timer.join();
  // After a time-out the timer has already closed the queue, so null is passed rather than a
  // handle that is no longer valid.
  DtpUnInitializeEvent(timedOut.load() ? nullptr : queue, name);
}

}  // namespace

void AddDockCommands(CLI::App &app, Context &ctx) {
  auto *dock = app.add_subcommand("dock", "Docking station and tether port");
  dock->require_subcommand(1);
  dock->add_subcommand("status", "Whether the terminal is docked and its tether port connected, with device types")
      ->callback([&ctx] { Status(ctx); });
  struct Args {
    int count = 0;
    double seconds = 0;
    std::string type;
  };
  // The callbacks run after this function has returned, so they share ownership of the parsed
  // values. ctx is captured by reference and must outlive them.
  auto a = std::make_shared<Args>();
  auto *watch = dock->add_subcommand("watch", "Register a queue with the docking driver and print its change messages");
  watch->add_option("--count", a->count, "Stop after this many messages");
  watch->add_option("--timeout", a->seconds, "Stop after this many seconds");
  watch->callback([&ctx, a] { Watch(ctx, a->count, a->seconds); });

  auto *in = dock->add_subcommand("in", "Put the terminal into its docking station (hardware control)");
  in->add_option("TYPE", a->type, "The station's device type");
  in->callback([&ctx, a] {
    // An omitted TYPE is left out of the word list instead of being sent as an empty word; the
    // tether on command below does the same.
    ctx.RunControl(a->type.empty() ? std::vector<std::string>{"dock", "in"} : std::vector<std::string>{"dock", "in", a->type});
  });
  dock->add_subcommand("out", "Take the terminal out of its docking station (hardware control)")->callback([&ctx] {
    ctx.RunControl({"dock", "out"});
  });
  auto *tether = dock->add_subcommand("tether", "Connect or disconnect the tether port (hardware control)");
  tether->require_subcommand(1);
  auto *on = tether->add_subcommand("on", "Connect a device");
  on->add_option("TYPE", a->type, "The device's type");
  on->callback([&ctx, a] {
    ctx.RunControl(a->type.empty() ? std::vector<std::string>{"dock", "tether", "on"}
                                   : std::vector<std::string>{"dock", "tether", "on", a->type});
  });
  tether->add_subcommand("off", "Disconnect it")->callback([&ctx] { ctx.RunControl({"dock", "tether", "off"}); });
  dock->add_subcommand("state", "The emulated docking driver's own view: states, types, queues, dropped messages")
      ->callback([&ctx] { ctx.RunControl({"dock", "state"}); });

}

}  // namespace vsl
