// peripheral-list|type|power|gsm, bluetooth-unpair, net-list|show: peripheral
// power and the GSM setting, Bluetooth unpairing and the network adapters,
// through the library.
#include <iterator>
#include <string>
#include <vector>

#include "VslSdkCommon/peripherals.h"
#include "common.h"
#include "vslhost/devices.h"
#include "vslhost/kernel.h"
#include "vslproto/ndisuio.h"

namespace vsl::commands {
namespace {

// Reads and switches peripherals, reads or sets the GSM value, unpairs a Bluetooth device and
// describes network adapters. The peripheral commands turn a name into the library's type number
// and pass a read flag with a pointer to the value. This function makes the Result for the
// commands that end in one setting or unpairing call, with two codes counted as success. The net
// commands instead open the adapter stream, hand its handle to the library's query functions and
// close it before they return.
Result Code(const char *what, SdkErrorCode code, const std::string &ok) {
  // 0xE70D0000 is a pairing's success.
  if (code == 0 || code == VSL_MAKE_ERROR(FACILITY_BLUETOOTH, 0)) return {kOk, ok, ""};
  return Failure(what, code);
}

// The names are both printed and looked up through TypeOf, so a changed spelling changes the
// lookup too.
constexpr const char *kSlots[] = {"Bluetooth", "PCMCIA Slot0", "PCMCIA Slot1", "SD-MMC"};

// Answers for the exact spelling "Bluetooth" without asking the library; any other name goes to
// Peripheral_GetType. List and Power take 0 as an unknown name.
int TypeOf(const std::string &name) {
  if (name == "Bluetooth") return PERIPHERAL_TYPE_BLUETOOTH;
  return Peripheral_GetType(Utf8ToUtf16(name).c_str());
}

// peripheral-list
Result List(const Args &args, bool json) {
  if (args.size() != 1) return Usage("usage: peripheral list");
  std::string out = json ? "[" : "";
  bool first = true;
  for (const char *name : kSlots) {
    const int type = TypeOf(name);
    int on = 0;
    // The second argument is 1 to read and 0 to write, as in Power. A slot of type 0 is not
    // queried: it takes the not-supported code and ends up "unavailable", as does a slot whose
    // read fails.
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
Result Type(const Args &args, bool json) {
  if (args.size() != 2) return Usage("usage: peripheral type NAME");
  // Asks the library directly rather than through TypeOf, so the answer for "Bluetooth" is the
  // library's own. A 0 is printed like any other type, not reported as a failure.
  const int type = Peripheral_GetType(Utf8ToUtf16(args[1]).c_str());
  return {kOk, json ? "{\"type\":" + std::to_string(type) + "}\n" : std::to_string(type) + "\n", ""};
}

// peripheral-power NAME [on|off]
Result Power(const Args &args, bool json) {
  if (args.size() < 2 || args.size() > 3 || (args.size() == 3 && args[2] != "on" && args[2] != "off"))
    return Usage("usage: peripheral power NAME [on|off]");
  const int type = TypeOf(args[1]);
  if (type == 0) return {kFailed, "", "vsl: unknown port/socket/hardware " + Shown(args[1]) + "\n"};
  // For a write this is the value sent; for a read it is only a starting 0 for the call to
  // replace.
  int on = args.size() == 3 && args[2] == "on" ? 1 : 0;
  const bool read = args.size() == 2;
  const SdkErrorCode r = PeripheralBoolSetting(type, read ? 1 : 0, PERIPHERAL_SETTING_POWER, &on);
  const std::string state = on ? "on" : "off";
  return Code("PeripheralBoolSetting", r,
              !read ? "" : json ? "{\"power\":" + JsonString(state) + "}\n" : state + "\n");
}

// peripheral-gsm [VALUE]
Result Gsm(const Args &args, bool json) {
  if (args.size() > 2) return Usage("usage: peripheral gsm [VALUE]");
  uint32_t value = 0;
  if (args.size() == 2 && !ParseCode(args[1], &value)) return Usage("'" + Shown(args[1]) + "' is not a 32-bit value");
  unsigned v = value;
  const bool read = args.size() == 1;
  // Without VALUE, v goes in as 0 for the read to fill. A write prints v too, as the call left it,
  // whereas peripheral-power prints nothing after a write.
  const SdkErrorCode r = PeripheralSetting(PERIPHERAL_TYPE_GSM, read ? 1 : 0, PERIPHERAL_SETTING_GSM, &v);
  return Code("PeripheralSetting", r, json ? "{\"gsm\":" + std::to_string(v) + "}\n" : std::to_string(v) + "\n");
}

// bluetooth-unpair ADDRESS
Result Unpair(const Args &args, bool) {
  if (args.size() != 2) return Usage("usage: bluetooth unpair ADDRESS");
  return Code("Peripheral_BluetoothNativeUnpairSPP", Peripheral_BluetoothNativeUnpairSPP(Utf8ToUtf16(args[1]).c_str()), "");
}

// Gives INVALID_HANDLE_VALUE when the stream cannot be opened, which both callers report as a
// terminal without adapters. Otherwise the caller owns the handle and must close it.
HANDLE OpenUio() { return CreateFileW(vsl::proto::ndisuio::kStreamName, 0, 0, nullptr, OPEN_EXISTING, 0x40000080, nullptr); }

// net-list
Result NetList(const Args &args, bool json) {
  if (args.size() != 1) return Usage("usage: net list");
  HANDLE h = OpenUio();
  if (h == INVALID_HANDLE_VALUE) return {kFailed, "", "vsl: this terminal has no network adapters (no \"UIO1:\")\n"};
  // Starts zeroed, so if the discovery writes nothing the command prints an empty list.
  WCHAR list[PERIPHERAL_ADAPTER_TEXT_CHARS] = {};
  performInitialAdapterDiscovery(h, list);
  std::string out = json ? "[" : "";
  std::u16string all(list), name;
  bool first = true;
  // Splits the text at tabs. The loop runs one step past the end so that the last name, with no
  // tab after it, is put out too: for A, tab, B the length is 3, A is put out at i = 1 and B at i
  // = 3.
  for (std::size_t i = 0; i <= all.size(); ++i) {
    if (i < all.size() && all[i] != u'\t') {
      name.push_back(all[i]);
      continue;
    }
    // Leading, doubled or trailing tabs leave no name and give no row.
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
Result NetShow(const Args &args, bool json) {
  if (args.size() != 2) return Usage("usage: net show NAME");
  HANDLE h = OpenUio();
  if (h == INVALID_HANDLE_VALUE) return {kFailed, "", "vsl: this terminal has no network adapters (no \"UIO1:\")\n"};
  const std::u16string name = Utf8ToUtf16(args[1]);
  // A label and the library function that writes its text. The functions share one signature, so
  // another row takes only another line in the table.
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
    // Marks the buffer as untouched. If the mark is still there after the call, the row is left
    // out; a function that writes an empty text still gets its row, with an empty value.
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

// The chain stops at the first AddCommand that returns false, and the names after it are then not
// registered.
const bool g_registered =
    vslemu::control::AddCommand("peripheral-list", &List) && vslemu::control::AddCommand("peripheral-type", &Type) &&
    vslemu::control::AddCommand("peripheral-power", &Power) && vslemu::control::AddCommand("peripheral-gsm", &Gsm) &&
    vslemu::control::AddCommand("bluetooth-unpair", &Unpair) && vslemu::control::AddCommand("net-list", &NetList) &&
    vslemu::control::AddCommand("net-show", &NetShow);

}  // namespace
}  // namespace vsl::commands
