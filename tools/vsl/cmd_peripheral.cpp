// vsl peripheral|bluetooth|net ...: peripheral power and the GSM setting,
// Bluetooth serial pairing and the network adapters, through the library.
// The library's operations are commands of libVslToolCommands
// (peripheral-*, bluetooth-unpair, net-list|show), so whatever program owns
// the terminal runs them for another shell; a pairing runs here, since its
// passkey comes from this shell's prompt or standard input (never the
// command line) and travels nowhere else.
#include <chrono>
#include <iostream>
#include <memory>

#include "VslSdkCommon/errors.h"
#include "VslSdkCommon/peripherals.h"
#include "vsl.h"
#include "vslhost/devices.h"
#include "vslhost/kernel.h"
#include "vslhost/msgqueue.h"
#include "vslproto/ndisuio.h"

namespace vsl {
namespace {

// Asks for the passkey only after the terminal check, so nobody types a secret for a pairing that
// can't run here. A missing passkey is a usage error and ends before the library is called.
void Pair(Context &ctx, const std::string &address, const std::string &name, bool scanner) {
  if (!ctx.NeedLocalTerminal("vsl bluetooth pair")) return;
  std::string passkey;
  if (!ReadSecret("passkey of " + address, &passkey)) {
    std::cerr << "vsl: no passkey given\n";
    ctx.exitCode = kUsage;
    return;
  }
  // Two copies of the passkey exist from here on. The narrow one is wiped as soon as it is
  // converted, the wide one right after the call that needs it.
  std::u16string key = Utf8ToUtf16(passkey);
  Wipe(passkey);
  // The code is kept in r so that the key can be wiped before the result is examined; the early
  // return below then can't skip the wipe. The converted address and name are temporaries that
  // live until the call has finished.
  const SdkErrorCode r = Peripheral_BluetoothNativePairSPP(Utf8ToUtf16(address).c_str(), Utf8ToUtf16(name).c_str(),
                                                           key.c_str(), scanner ? 1 : 0);
  Wipe(key);
  // 0xE70D0000 is a pairing's success.
  if (r != VSL_MAKE_ERROR(FACILITY_BLUETOOTH, 0) && !CheckCode(ctx, "Peripheral_BluetoothNativePairSPP", r)) return;
  if (ctx.json) std::cout << "{\"paired\":true}\n";
}

// Prints each adapter notification as handleAdapterEvent reads it from a
// queue registered with "UIO1:", until `count` came or `seconds` passed.
void Watch(Context &ctx, int count, double seconds) {
  namespace uio = vsl::proto::ndisuio;
  if (!ctx.NeedLocalTerminal("vsl net watch")) return;
  HANDLE driver = CreateFileW(uio::kStreamName, 0, 0, nullptr, OPEN_EXISTING, 0x40000080, nullptr);
  if (driver == INVALID_HANDLE_VALUE) {
    std::cerr << "vsl: this terminal has no network adapters (no \"UIO1:\")\n";
    ctx.exitCode = kFailed;
    return;
  }
  // One unnamed queue with two ends. The write end is created first and goes to the driver; the
  // read end is then opened from that handle, with the same options but bReadAccess flipped, and
  // is the one this loop waits on. Each message has room for exactly one notification, and 16 can
  // wait while one is being printed.
  MSGQUEUEOPTIONS o{};
  o.dwSize = sizeof o;
  o.dwMaxMessages = 16;
  o.cbMaxMessage = sizeof(uio::NDISUIO_DEVICE_NOTIFICATION);
  o.bReadAccess = FALSE;
  HANDLE write = CreateMsgQueue(nullptr, &o);
  o.bReadAccess = TRUE;
  HANDLE read = write != nullptr ? OpenMsgQueue(GetCurrentProcess(), write, &o) : nullptr;
  uio::NDISUIO_REQUEST_NOTIFICATION request{uio::QueueField(write), uio::kNotifyAll};
  // read is also null when the write end could not be created, so this one test covers both
  // failures and keeps the request from being sent with a null queue.
  if (read == nullptr ||
      !DeviceIoControl(driver, uio::IOCTL_NDISUIO_REQUEST_NOTIFICATION, &request, sizeof request, nullptr, 0, nullptr, nullptr)) {
    std::cerr << "vsl: cannot register for adapter notifications\n";
    ctx.exitCode = kFailed;
  } else {
    // Printed after the registration succeeded and flushed at once, so a script that waits for
    // this line can trigger adapter events knowing that the queue already receives them.
    std::cout << (ctx.json ? "{\"watching\":\"adapters\"}" : "watching the network adapters") << std::endl;
    std::cerr << "vsl: vsl net bind|unbind|link|reset NAME from another shell; Ctrl-C stops\n";
    // A steady clock keeps the deadline right when the system time is changed. With seconds at 0
    // the value is not used, since the loop looks at it only for a positive limit.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int shown = 0;
    // A count of 0 or less means no limit.
    while (count <= 0 || shown < count) {
      DWORD wait = INFINITE;
      if (seconds > 0) {
        // Worked out anew in each round, so arriving events don't extend the time limit. The cast
        // drops the fraction and the added millisecond makes up for it: 250.7 ms left gives 250,
        // and a wait of 251.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        wait = static_cast<DWORD>(left.count()) + 1;
      }
      // A wait that runs out returns to the top of the loop, where no time is left and the break
      // ends it.
      if (WaitForSingleObject(read, wait) != WAIT_OBJECT_0) continue;
      WCHAR text[PERIPHERAL_ADAPTER_TEXT_CHARS], name[PERIPHERAL_ADAPTER_TEXT_CHARS];
      // Fills the event text first and the adapter name second, while the output shows them the
      // other way round. A message it turns down is neither printed nor counted towards --count.
      if (!handleAdapterEvent(read, text, name)) continue;
      if (ctx.json)
        std::cout << "{\"adapter\":" << JsonString(Utf16ToUtf8(name)) << ",\"event\":" << JsonString(Utf16ToUtf8(text))
                  << "}" << std::endl;
      else
        std::cout << Shown(Utf16ToUtf8(name)) << "  " << Utf16ToUtf8(text) << std::endl;
      ++shown;
    }
    // Ends the registration while the write end is still open; closing the queue first would leave
    // the driver registered with a closed handle. Only the branch that registered gets here.
    DeviceIoControl(driver, uio::IOCTL_NDISUIO_CANCEL_NOTIFICATION, nullptr, 0, nullptr, 0, nullptr, nullptr);
  }
  // Shared by the failed and the finished case, hence the null tests: either end may be missing
  // after a failed registration. The driver handle was checked at the top.
  if (read != nullptr) CloseMsgQueue(read);
  if (write != nullptr) CloseMsgQueue(write);
  CloseHandle(driver);
}

}  // namespace

void AddPeripheralCommands(CLI::App &app, Context &ctx) {
  // One set of fields serves all the commands below: name is a slot, a pairing's name or an
  // adapter, depending on the command that was parsed. Each callback that needs them holds a copy
  // of the shared pointer, because parsing takes place after this function has returned. Zero for
  // count and seconds means no limit in Watch.
  struct Args {
    std::string name, state, value, address, device, passkey, kind, key;
    bool scanner = false;
    int count = 0;
    double seconds = 0;
  };
  auto a = std::make_shared<Args>();

  auto *per = app.add_subcommand("peripheral", "Peripheral power (Bluetooth, PC card sockets, SD/MMC) and the GSM setting");
  per->require_subcommand(1);
  per->add_subcommand("list", "Each switchable peripheral, its type and power")->callback([&ctx] { ctx.RunControl({"peripheral-list"}); });
  auto *type = per->add_subcommand("type", "The peripheral type of a slot, socket or device name");
  type->add_option("NAME", a->name, "\"SD-MMC Card\", \"PCMCIA Slot0\"...")->required();
  type->callback([&ctx, a] { ctx.RunControl({"peripheral-type", a->name}); });
  auto *power = per->add_subcommand("power", "Read, or switch on or off, a peripheral's power");
  power->add_option("NAME", a->name, "Bluetooth, \"PCMCIA Slot0\", \"PCMCIA Slot1\", \"SD-MMC\"")->required();
  power->add_option("STATE", a->state, "on or off");
  // Without STATE the command has two words and reads; with it a third word is added and it
  // switches: "power Bluetooth on" sends peripheral-power, Bluetooth, on.
  power->callback([&ctx, a] {
    ctx.RunControl(a->state.empty() ? std::vector<std::string>{"peripheral-power", a->name}
                                    : std::vector<std::string>{"peripheral-power", a->name, a->state});
  });
  auto *gsm = per->add_subcommand("gsm", "Read or write the GSM radio's 32-bit setting");
  gsm->add_option("VALUE", a->value, "The value to write");
  // Tests the text and not a number, so that a VALUE of 0 is written and not taken for a read.
  gsm->callback([&ctx, a] {
    ctx.RunControl(a->value.empty() ? std::vector<std::string>{"peripheral-gsm"}
                                    : std::vector<std::string>{"peripheral-gsm", a->value});
  });
  per->add_subcommand("state", "The emulated slots' and radios' own view")->callback([&ctx] { ctx.RunControl({"peripheral-state"}); });

  auto *bt = app.add_subcommand("bluetooth", "Bluetooth serial-profile pairing");
  bt->require_subcommand(1);
  auto *pair = bt->add_subcommand("pair", "Pair a device (the passkey from a prompt or standard input)");
  pair->add_option("ADDRESS", a->address, "00:80:25:4A:10:01")->required();
  pair->add_option("NAME", a->name, "The name the pairing is kept under")->required();
  pair->add_flag("--scanner", a->scanner, "Pair it as a scanner");
  pair->callback([&ctx, a] { Pair(ctx, a->address, a->name, a->scanner); });
  auto *unpair = bt->add_subcommand("unpair", "Unpair a device");
  unpair->add_option("ADDRESS", a->address)->required();
  unpair->callback([&ctx, a] { ctx.RunControl({"bluetooth-unpair", a->address}); });
  bt->add_subcommand("devices", "Devices in range and pairings (the emulated driver's view)")
      ->callback([&ctx] { ctx.RunControl({"bluetooth-state"}); });
  auto *device = bt->add_subcommand("device", "Bring a device into range or take it away (hardware control)");
  device->require_subcommand(1);
  auto *add = device->add_subcommand("add", "A device in range");
  add->add_option("ADDRESS", a->address)->required();
  add->add_option("NAME", a->device)->required();
  add->add_option("PASSKEY", a->passkey, "The passkey the device expects")->required();
  add->add_option("KIND", a->kind, "serial or scanner");
  // Sent as separate words, unlike the single word bluetooth-unpair. KIND is optional and goes
  // last, so the command has six words without it and seven with it; an empty word is not sent in
  // its place.
  add->callback([&ctx, a] {
    std::vector<std::string> args{"bluetooth", "device", "add", a->address, a->device, a->passkey};
    if (!a->kind.empty()) args.push_back(a->kind);
    ctx.RunControl(args);
  });
  auto *remove = device->add_subcommand("remove", "Take a device out of range");
  remove->add_option("ADDRESS", a->address)->required();
  remove->callback([&ctx, a] { ctx.RunControl({"bluetooth", "device", "remove", a->address}); });

  auto *net = app.add_subcommand("net", "Network adapters: list, show; bind, link, set, reset the emulated ones");
  net->require_subcommand(1);
  net->add_subcommand("list", "The bound adapters")->callback([&ctx] { ctx.RunControl({"net-list"}); });
  auto *show = net->add_subcommand("show", "An adapter's link, addresses, sizes and counters");
  show->add_option("NAME", a->name)->required();
  show->callback([&ctx, a] { ctx.RunControl({"net-show", a->name}); });
  for (const char *verb : {"bind", "unbind", "reset"}) {
    auto *cmd = net->add_subcommand(verb, std::string(verb) + " the adapter (hardware control): its notification reaches registered queues");
    cmd->add_option("NAME", a->name, "Adapter name (WLAN1)")->required();
    // The callback keeps its own copy, as the loop variable is gone by the time it runs. "net bind
    // WLAN1" sends net, bind, WLAN1.
    const std::string v = verb;
    cmd->callback([&ctx, a, v] { ctx.RunControl({"net", v, a->name}); });
  }
  auto *link = net->add_subcommand("link", "Bring the adapter's link up or down (hardware control)");
  link->add_option("NAME", a->name)->required();
  link->add_option("STATE", a->state, "up or down")->required();
  link->callback([&ctx, a] { ctx.RunControl({"net", "link", a->name, a->state}); });
  auto *set = net->add_subcommand("set", "Change the emulated adapter: rssi, ssid, bssid, frequency, link_speed, counters");
  set->add_option("NAME", a->name)->required();
  set->add_option("KEY", a->key)->required();
  set->add_option("VALUE", a->value)->required();
  set->callback([&ctx, a] { ctx.RunControl({"net", "set", a->name, a->key, a->value}); });
  auto *watch = net->add_subcommand("watch", "Print each adapter notification (bind, unbind; others as unhandled)");
  watch->add_option("--count", a->count, "Stop after this many");
  watch->add_option("--timeout", a->seconds, "Stop after this many seconds");
  // Runs in this process and not through RunControl, because it holds a queue open and prints
  // until its limits are reached.
  watch->callback([&ctx, a] { Watch(ctx, a->count, a->seconds); });
  net->add_subcommand("state", "The emulated driver's own view of every adapter")->callback([&ctx] { ctx.RunControl({"net-state"}); });
}

}  // namespace vsl
