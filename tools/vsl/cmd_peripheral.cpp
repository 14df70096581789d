// vsl peripheral|bluetooth|net ...: peripheral power and the GSM setting,
// Bluetooth serial pairing and the network adapters, through the library.
// The library's operations are control commands of this program, so a vsl
// that owns the terminal runs them for a vsl in another shell; a pairing
// runs here, since its passkey comes from this shell's prompt or standard
// input (never the command line) and travels nowhere else.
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

using vslemu::control::Result;

Result Usage(const std::string &text) { return {kUsage, "", "vsl: " + text + "\n"}; }

Result Code(const char *what, SdkErrorCode code, const std::string &ok) {
  // 0xE70D0000 is a pairing's success.
  if (code == 0 || code == VSL_MAKE_ERROR(FACILITY_BLUETOOTH, 0)) return {kOk, ok, ""};
  char details[VSL_ERROR_DETAILS_SIZE] = {0};
  vslsdkerrors_getErrorDetails(code, details);
  return {kFailed, "", std::string("vsl: ") + what + ": " + Hex(code, 8) + " " + details + "\n"};
}

constexpr const char *kSlots[] = {"Bluetooth", "PCMCIA Slot0", "PCMCIA Slot1", "SD-MMC"};

int TypeOf(const std::string &name) {
  if (name == "Bluetooth") return PERIPHERAL_TYPE_BLUETOOTH;
  return Peripheral_GetType(Utf8ToUtf16(name).c_str());
}

// peripheral-list
Result List(const std::vector<std::string> &args, bool json) {
  if (args.size() != 1) return Usage("usage: peripheral list");
  std::string out = json ? "[" : "";
  bool first = true;
  for (const char *name : kSlots) {
    const int type = TypeOf(name);
    int on = 0;
    const SdkErrorCode r = type == 0 ? VSL_E_NOT_SUPPORTED : PeripheralBoolSetting(type, 1, PERIPHERAL_SETTING_POWER, &on);
    const std::string state = r == 0 ? (on ? "on" : "off") : "unavailable";
    if (json)
      out += std::string(first ? "" : ",") + "{\"name\":" + JsonString(name) + ",\"type\":" + std::to_string(type) +
             ",\"power\":" + JsonString(state) + "}";
    else
      out += std::string(name) + "  type " + std::to_string(type) + "  " + state + "\n";
    first = false;
  }
  if (json) out += "]\n";
  return {kOk, out, ""};
}

// peripheral-type NAME
Result Type(const std::vector<std::string> &args, bool json) {
  if (args.size() != 2) return Usage("usage: peripheral type NAME");
  const int type = Peripheral_GetType(Utf8ToUtf16(args[1]).c_str());
  return {kOk, json ? "{\"type\":" + std::to_string(type) + "}\n" : std::to_string(type) + "\n", ""};
}

// peripheral-power NAME [on|off]
Result Power(const std::vector<std::string> &args, bool json) {
  if (args.size() < 2 || args.size() > 3 || (args.size() == 3 && args[2] != "on" && args[2] != "off"))
    return Usage("usage: peripheral power NAME [on|off]");
  const int type = TypeOf(args[1]);
  if (type == 0) return {kFailed, "", "vsl: unknown port/socket/hardware " + Shown(args[1]) + "\n"};
  int on = args.size() == 3 && args[2] == "on" ? 1 : 0;
  const bool read = args.size() == 2;
  const SdkErrorCode r = PeripheralBoolSetting(type, read ? 1 : 0, PERIPHERAL_SETTING_POWER, &on);
  const std::string state = on ? "on" : "off";
  return Code("PeripheralBoolSetting", r,
              !read ? "" : json ? "{\"power\":" + JsonString(state) + "}\n" : state + "\n");
}

// peripheral-gsm [VALUE]
Result Gsm(const std::vector<std::string> &args, bool json) {
  if (args.size() > 2) return Usage("usage: peripheral gsm [VALUE]");
  uint32_t value = 0;
  if (args.size() == 2 && !ParseCode(args[1], &value)) return Usage("'" + Shown(args[1]) + "' is not a 32-bit value");
  unsigned v = value;
  const bool read = args.size() == 1;
  const SdkErrorCode r = PeripheralSetting(PERIPHERAL_TYPE_GSM, read ? 1 : 0, PERIPHERAL_SETTING_GSM, &v);
  return Code("PeripheralSetting", r, json ? "{\"gsm\":" + std::to_string(v) + "}\n" : std::to_string(v) + "\n");
}

// bluetooth-unpair ADDRESS
Result Unpair(const std::vector<std::string> &args, bool) {
  if (args.size() != 2) return Usage("usage: bluetooth unpair ADDRESS");
  return Code("Peripheral_BluetoothNativeUnpairSPP", Peripheral_BluetoothNativeUnpairSPP(Utf8ToUtf16(args[1]).c_str()), "");
}

HANDLE OpenUio() { return CreateFileW(vsl::proto::ndisuio::kStreamName, 0, 0, nullptr, OPEN_EXISTING, 0x40000080, nullptr); }

// net-list
Result NetList(const std::vector<std::string> &args, bool json) {
  if (args.size() != 1) return Usage("usage: net list");
  HANDLE h = OpenUio();
  if (h == INVALID_HANDLE_VALUE) return {kFailed, "", "vsl: this terminal has no network adapters (no \"UIO1:\")\n"};
  WCHAR list[PERIPHERAL_ADAPTER_TEXT_CHARS] = {};
  performInitialAdapterDiscovery(h, list);
  std::string out = json ? "[" : "";
  std::u16string all(list), name;
  bool first = true;
  for (std::size_t i = 0; i <= all.size(); ++i) {
    if (i < all.size() && all[i] != u'\t') {
      name.push_back(all[i]);
      continue;
    }
    if (name.empty()) continue;
    const bool wireless = isDeviceWireless(h, name.c_str()) != FALSE;
    if (json)
      out += std::string(first ? "" : ",") + "{\"name\":" + JsonString(Utf16ToUtf8(name)) + ",\"wireless\":" +
             (wireless ? "true" : "false") + "}";
    else
      out += Shown(Utf16ToUtf8(name)) + (wireless ? "  wireless\n" : "  wired\n");
    first = false;
    name.clear();
  }
  CloseHandle(h);
  if (json) out += "]\n";
  return {kOk, out, ""};
}

// net-show NAME
Result NetShow(const std::vector<std::string> &args, bool json) {
  if (args.size() != 2) return Usage("usage: net show NAME");
  HANDLE h = OpenUio();
  if (h == INVALID_HANDLE_VALUE) return {kFailed, "", "vsl: this terminal has no network adapters (no \"UIO1:\")\n"};
  const std::u16string name = Utf8ToUtf16(args[1]);
  struct Row {
    const char *key;
    void (*get)(HANDLE, const WCHAR *, WCHAR *);
  };
  static constexpr Row kRows[] = {
      {"Media State", &getMediaStatus},         {"RSSI", &getRssi},
      {"Channel", &getChannel},                 {"SSID", &getSsid},
      {"Access Point MAC address", &getMac},    {"Local MAC address", &getLMac},
      {"Link Speed", &getLink},                 {"Frame Size", &getFrame},
      {"Packet Size", &getPacketSize},          {"Received Packets", &getReceived},
      {"Transmitted Packets", &getTransmitted}, {"Received Packet Errors", &getReceivedErrors},
      {"Transmitted Packet Errors", &getTransmittedErrors},
  };
  std::string out = json ? "{" : "";
  bool first = true;
  for (const Row &row : kRows) {
    WCHAR text[PERIPHERAL_ADAPTER_TEXT_CHARS];
    text[0] = u'\x1';
    row.get(h, name.c_str(), text);
    if (text[0] == u'\x1') continue;  // a wired adapter's wireless rows
    const std::string value = Utf16ToUtf8(text);
    if (json)
      out += std::string(first ? "" : ",") + JsonString(row.key) + ":" + JsonString(value);
    else
      out += std::string(row.key) + "  " + Shown(value) + "\n";
    first = false;
  }
  CloseHandle(h);
  if (json) out += "}\n";
  return {kOk, out, ""};
}

const bool g_registered =
    vslemu::control::AddCommand("peripheral-list", &List) && vslemu::control::AddCommand("peripheral-type", &Type) &&
    vslemu::control::AddCommand("peripheral-power", &Power) && vslemu::control::AddCommand("peripheral-gsm", &Gsm) &&
    vslemu::control::AddCommand("bluetooth-unpair", &Unpair) && vslemu::control::AddCommand("net-list", &NetList) &&
    vslemu::control::AddCommand("net-show", &NetShow);

void Pair(Context &ctx, const std::string &address, const std::string &name, bool scanner) {
  if (!ctx.NeedLocalTerminal("vsl bluetooth pair")) return;
  std::string passkey;
  if (!ReadSecret("passkey of " + address, &passkey)) {
    std::cerr << "vsl: no passkey given\n";
    ctx.exitCode = kUsage;
    return;
  }
  std::u16string key = Utf8ToUtf16(passkey);
  Wipe(passkey);
  const SdkErrorCode r = Peripheral_BluetoothNativePairSPP(Utf8ToUtf16(address).c_str(), Utf8ToUtf16(name).c_str(),
                                                           key.c_str(), scanner ? 1 : 0);
  std::fill(key.begin(), key.end(), u'\0');
  const Result result = Code("Peripheral_BluetoothNativePairSPP", r, ctx.json ? "{\"paired\":true}\n" : "");
  std::cout << result.out;
  std::cerr << result.err;
  ctx.exitCode = result.exit;
}

// Prints each adapter notification as handleAdapterEvent reads it from a
// queue registered with "UIO1:", until `count` came or `seconds` passed.
void Watch(Context &ctx, int count, double seconds) {
  namespace uio = vsl::proto::ndisuio;
  if (!ctx.NeedLocalTerminal("vsl net watch")) return;
  HANDLE driver = OpenUio();
  if (driver == INVALID_HANDLE_VALUE) {
    std::cerr << "vsl: this terminal has no network adapters (no \"UIO1:\")\n";
    ctx.exitCode = kFailed;
    return;
  }
  MSGQUEUEOPTIONS o{};
  o.dwSize = sizeof o;
  o.dwMaxMessages = 16;
  o.cbMaxMessage = sizeof(uio::NDISUIO_DEVICE_NOTIFICATION);
  o.bReadAccess = FALSE;
  HANDLE write = CreateMsgQueue(nullptr, &o);
  o.bReadAccess = TRUE;
  HANDLE read = write != nullptr ? OpenMsgQueue(GetCurrentProcess(), write, &o) : nullptr;
  uio::NDISUIO_REQUEST_NOTIFICATION request{uio::QueueField(write), uio::kNotifyAll};
  if (read == nullptr ||
      !DeviceIoControl(driver, uio::IOCTL_NDISUIO_REQUEST_NOTIFICATION, &request, sizeof request, nullptr, 0, nullptr, nullptr)) {
    std::cerr << "vsl: cannot register for adapter notifications\n";
    ctx.exitCode = kFailed;
  } else {
    std::cout << (ctx.json ? "{\"watching\":\"adapters\"}" : "watching the network adapters") << std::endl;
    std::cerr << "vsl: vsl net bind|unbind|link|reset NAME from another shell; Ctrl-C stops\n";
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int shown = 0;
    while (count <= 0 || shown < count) {
      DWORD wait = INFINITE;
      if (seconds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        wait = static_cast<DWORD>(left.count()) + 1;
      }
      if (WaitForSingleObject(read, wait) != WAIT_OBJECT_0) continue;
      WCHAR text[PERIPHERAL_ADAPTER_TEXT_CHARS], name[PERIPHERAL_ADAPTER_TEXT_CHARS];
      if (!handleAdapterEvent(read, text, name)) continue;
      if (ctx.json)
        std::cout << "{\"adapter\":" << JsonString(Utf16ToUtf8(name)) << ",\"event\":" << JsonString(Utf16ToUtf8(text))
                  << "}" << std::endl;
      else
        std::cout << Shown(Utf16ToUtf8(name)) << "  " << Utf16ToUtf8(text) << std::endl;
      ++shown;
    }
    DeviceIoControl(driver, uio::IOCTL_NDISUIO_CANCEL_NOTIFICATION, nullptr, 0, nullptr, 0, nullptr, nullptr);
  }
  if (read != nullptr) CloseMsgQueue(read);
  if (write != nullptr) CloseMsgQueue(write);
  CloseHandle(driver);
}

}  // namespace

void AddPeripheralCommands(CLI::App &app, Context &ctx) {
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
  power->callback([&ctx, a] {
    ctx.RunControl(a->state.empty() ? std::vector<std::string>{"peripheral-power", a->name}
                                    : std::vector<std::string>{"peripheral-power", a->name, a->state});
  });
  auto *gsm = per->add_subcommand("gsm", "Read or write the GSM radio's 32-bit setting");
  gsm->add_option("VALUE", a->value, "The value to write");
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
  watch->callback([&ctx, a] { Watch(ctx, a->count, a->seconds); });
  net->add_subcommand("state", "The emulated driver's own view of every adapter")->callback([&ctx] { ctx.RunControl({"net-state"}); });
}

}  // namespace vsl
