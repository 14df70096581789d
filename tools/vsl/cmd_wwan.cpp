// vsl wwan ... and vsl sms ...: the library's WWAN request layer (state, PIN
// and PUK, registration, networks, access flags, indications; SMS list,
// read, send, delete, configuration) and the emulated modem's hardware
// control (SIM, network, signal, line, closing, an arriving SMS). A PIN or
// PUK is read from standard input or a prompt that does not echo, never
// from the command line, and never printed.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VslSdkCommon/errors.h"
#include "VslSdkCommon/wwan.h"
#include "vsl.h"
#include "vslproto/wwan.h"

namespace vsl {
namespace {

namespace pw = vsl::proto::wwan;
using VantorSolvane::WWANImpl::WirelessWANImpl;
using Params = VantorSolvane::WWAN::WWanRequestParameters;

template <class To, class From>
To As(const From &from) {
  static_assert(sizeof(To) == sizeof(From));
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
}

template <std::size_t N>
std::string Text(const WCHAR (&field)[N]) {
  std::size_t n = 0;
  while (n < N && field[n] != u'\0') ++n;
  return Utf16ToUtf8(std::u16string_view(field, n));
}

std::string StatusText(DWORD status) {
  WCHAR text[160];
  WWANRequestStatusToString(status, text, 160, nullptr, 0);
  return Utf16ToUtf8(text);
}

std::string ResultText(DWORD result) {
  WCHAR text[200];
  WWANResultCodeToString(result, text, 200, nullptr, 0);
  return Utf16ToUtf8(text);
}

// A request's outcome: false (with the reason on stderr) unless status and
// result are both 0.
bool Check(Context &ctx, const char *what, DWORD status, DWORD result = 0) {
  if (status != 0) {
    std::cerr << "vsl: " << what << ": " << StatusText(status) << " (" << status << ")\n";
    ctx.exitCode = kFailed;
    return false;
  }
  if (result != 0) {
    std::cerr << "vsl: " << what << ": " << ResultText(result) << " (" << Hex(result) << ")\n";
    ctx.exitCode = kFailed;
    return false;
  }
  return true;
}

// The library in this process, its channel open for the command.
struct Channel {
  explicit Channel(Context &ctx, const std::string &what) {
    if (!ctx.NeedLocalTerminal(what)) return;
    open = Check(ctx, "Initialize", WirelessWANImpl::Initialize());
  }
  ~Channel() {
    if (open) WirelessWANImpl::Shutdown();
  }
  bool open = false;
};

const char *ReadyName(DWORD state) {
  switch (state) {
    case pw::kReadyInitialized: return "ready";
    case pw::kReadySimNotInserted: return "no SIM";
    case pw::kReadyBadSim: return "bad SIM";
    case pw::kReadyDeviceLocked: return "locked";
    case pw::kReadyNotActivated: return "not activated";
    case pw::kReadyFailure: return "failure";
    default: return "off";
  }
}

const char *RegisterName(DWORD state) {
  switch (state) {
    case pw::kRegisterDeregistered: return "deregistered";
    case pw::kRegisterSearching: return "searching";
    case pw::kRegisterHome: return "home";
    case pw::kRegisterRoaming: return "roaming";
    case pw::kRegisterDenied: return "denied";
    default: return "unknown";
  }
}

const char *PinTypeName(DWORD type) {
  switch (type) {
    case pw::kPinTypeNone: return "none";
    case pw::kPinTypePin1: return "PIN";
    case pw::kPinTypePuk1: return "PUK";
    default: return "other";
  }
}

void State(Context &ctx) {
  Channel ch(ctx, "vsl wwan state");
  if (!ch.open) return;
  Params p{nullptr, 0};
  _WWAN_READY_STATE *ready = nullptr;
  if (!Check(ctx, "GetReadyState", WirelessWANImpl::GetReadyState(p, &ready), p.resultCode)) return;
  pw::WWAN_READY_STATE r{};
  std::memcpy(&r, ready, sizeof r);
  std::free(ready);
  _WWAN_PIN_STATE pin{};
  _WWAN_REGISTRATION reg{};
  _WWAN_PACKET_SERVICE packet{};
  if (!Check(ctx, "GetPinState", WirelessWANImpl::GetPinState(p, pin), p.resultCode)) return;
  const auto ps = As<pw::WWAN_PIN_STATE>(pin);
  DWORD regResult = 0, packetResult = 0;
  WirelessWANImpl::GetRegisterState(p, reg);
  regResult = p.resultCode;
  WirelessWANImpl::GetPacketService(p, packet);
  packetResult = p.resultCode;
  const auto rs = As<pw::WWAN_REGISTRATION>(reg);
  const auto pk = As<pw::WWAN_PACKET_SERVICE>(packet);
  int major = 0, minor = 0;
  WirelessWANImpl::GetDriverVersion(major, minor);
  if (ctx.json) {
    std::cout << "{\"driverVersion\":\"" << major << "." << minor << "\",\"readyState\":" << r.ReadyState
              << ",\"voice\":" << ((r.Flags & pw::kReadyFlagVoice) != 0 ? "true" : "false")
              << ",\"iccid\":" << JsonString(Text(r.SimIccId)) << ",\"pinType\":" << ps.PinType
              << ",\"pinAttempts\":" << ps.AttemptsRemaining << ",\"registerState\":" << rs.RegisterState
              << ",\"registerResult\":" << regResult << ",\"provider\":" << JsonString(Text(rs.ProviderName))
              << ",\"packetState\":" << pk.State << ",\"packetResult\":" << packetResult << "}\n";
    return;
  }
  std::cout << "driver     " << major << "." << minor << "\n"
            << "ready      " << ReadyName(r.ReadyState) << ((r.Flags & pw::kReadyFlagVoice) != 0 ? "  (voice)" : "") << "\n"
            << "SIM        " << Shown(Text(r.SimIccId)) << "\n"
            << "asks for   " << PinTypeName(ps.PinType) << (ps.PinType != pw::kPinTypeNone
                                                               ? ", " + std::to_string(ps.AttemptsRemaining) + " tries left"
                                                               : "")
            << "\n"
            << "network    " << RegisterName(rs.RegisterState) << "  " << Shown(Text(rs.ProviderName)) << "\n"
            << "packet     " << (pk.State == pw::kPacketAttached ? "attached" : "detached") << "\n";
}

bool PutCode(const std::string &code, WCHAR (&field)[32]) {
  if (code.size() < 4 || code.size() > 8) return false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (code[i] < '0' || code[i] > '9') return false;
    field[i] = static_cast<WCHAR>(code[i]);
  }
  return true;
}

// vsl wwan pin [enter|enable|disable|change] and vsl wwan puk.
void Pin(Context &ctx, const std::string &operation, bool puk) {
  Channel ch(ctx, puk ? "vsl wwan puk" : "vsl wwan pin");
  if (!ch.open) return;
  pw::WWAN_SET_PIN record{};
  record.PinType = puk ? pw::kPinTypePuk1 : pw::kPinTypePin1;
  record.PinOperation = operation == "enable" ? pw::kPinOpEnable
                        : operation == "disable" ? pw::kPinOpDisable
                        : operation == "change"  ? pw::kPinOpChange
                                                 : pw::kPinOpEnter;
  std::string code, next;
  bool ok = ReadSecret(puk ? "PUK" : "PIN", &code) && PutCode(code, record.Pin);
  if (ok && (puk || record.PinOperation == pw::kPinOpChange))
    ok = ReadSecret("new PIN", &next) && PutCode(next, record.NewPin);
  Wipe(code);
  Wipe(next);
  if (!ok) {
    std::memset(&record, 0, sizeof record);
    std::cerr << "vsl: a PIN has 4 to 8 digits, a PUK 8, each on a line of its own\n";
    ctx.exitCode = kUsage;
    return;
  }
  Params p{nullptr, 0};
  _WWAN_SET_PIN raw = As<_WWAN_SET_PIN>(record);
  std::memset(&record, 0, sizeof record);
  const DWORD status = SetPinNative(&p, &raw);
  std::memset(&raw, 0, sizeof raw);
  if (status == 9) {
    std::cerr << "vsl: SetPin: the access flag 1 is not set (vsl wwan flags 1)\n";
    ctx.exitCode = kFailed;
    return;
  }
  if (!Check(ctx, "SetPin", status, p.resultCode)) return;
  if (ctx.json) std::cout << "{\"done\":true}\n";
}

void Register(Context &ctx, const std::string &network) {
  Channel ch(ctx, "vsl wwan register");
  if (!ch.open) return;
  pw::WWAN_REGISTRATION r{};
  if (network == "auto") {
    r.RegisterMode = pw::kRegisterModeAutomatic;
  } else {
    const std::u16string id = Utf8ToUtf16(network);
    if (id.empty() || id.size() > 7) {
      std::cerr << "vsl: a network is auto, or its id of 5 to 7 digits (vsl wwan networks)\n";
      ctx.exitCode = kUsage;
      return;
    }
    r.RegisterMode = pw::kRegisterModeManual;
    std::copy(id.begin(), id.end(), r.ProviderId);
  }
  Params p{nullptr, 0};
  const _WWAN_REGISTRATION raw = As<_WWAN_REGISTRATION>(r);
  Check(ctx, "SetRegisterState", SetRegisterStateNative(&p, &raw), p.resultCode);
}

void Networks(Context &ctx) {
  Channel ch(ctx, "vsl wwan networks");
  if (!ch.open) return;
  Params p{nullptr, 0};
  _WWAN_PROVIDER_LIST *list = nullptr;
  if (!Check(ctx, "GetAvailableNetworks", WirelessWANImpl::GetAvailableNetworks(p, &list), p.resultCode)) return;
  pw::WWAN_PROVIDER_LIST h{};
  std::memcpy(&h, list, sizeof h);
  const DWORD count = std::min<DWORD>(h.Count, h.DataSize / sizeof(pw::WWAN_PROVIDER));
  if (ctx.json) std::cout << "[";
  for (DWORD i = 0; i < count; ++i) {
    pw::WWAN_PROVIDER n;
    std::memcpy(&n, reinterpret_cast<const BYTE *>(list) + h.DataOffset + i * sizeof n, sizeof n);
    if (ctx.json)
      std::cout << (i ? "," : "") << "{\"id\":" << JsonString(Text(n.ProviderId)) << ",\"name\":"
                << JsonString(Text(n.ProviderName)) << ",\"state\":" << n.State << "}";
    else
      std::cout << Shown(Text(n.ProviderId)) << "  " << Shown(Text(n.ProviderName))
                << ((n.State & pw::kProviderHome) != 0 ? "  home" : "")
                << ((n.State & pw::kProviderForbidden) != 0 ? "  forbidden" : "") << "\n";
  }
  if (ctx.json) std::cout << "]\n";
  std::free(list);
}

void Flags(Context &ctx, const std::string &value) {
  if (!ctx.NeedLocalTerminal("vsl wwan flags")) return;
  if (!value.empty()) {
    uint32_t flags = 0;
    if (!ParseCode(value, &flags)) {
      std::cerr << "vsl: flags are a number (1 PIN, 2 registration, 4 contexts)\n";
      ctx.exitCode = kUsage;
      return;
    }
    Check(ctx, "SetCurrentAccessFlags", WirelessWANImpl::SetCurrentAccessFlags(flags));
    return;
  }
  DWORD flags = 0;
  if (!Check(ctx, "GetCurrentAccessFlags", WirelessWANImpl::GetCurrentAccessFlags(flags))) return;
  std::cout << (ctx.json ? "{\"accessFlags\":" + std::to_string(flags) + "}" : Hex(flags)) << "\n";
}

// Prints indications as they arrive, until the time runs out.
class Printer : public VantorSolvane::WWANImpl::IndicationsListener {
 public:
  explicit Printer(bool json) : json_(json) {}
  void OnReadyState(const _WWAN_READY_STATE *s) override {
    Print("ready", "\"readyState\":" + std::to_string(s->words[1]), ReadyName(s->words[1]));
  }
  void OnSignalState(const _WWAN_SIGNAL_STATE *s) override {
    Print("signal", "\"rssi\":" + std::to_string(s->words[0]), std::to_string(s->words[0]));
  }
  void OnPinState(const _WWAN_PIN_STATE *s) override {
    Print("pin", "\"pinType\":" + std::to_string(s->words[0]) + ",\"attempts\":" + std::to_string(s->words[2]),
          std::string(PinTypeName(s->words[0])) + ", " + std::to_string(s->words[2]) + " tries left");
  }
  void OnRegisterState(const _WWAN_REGISTRATION *s) override {
    const auto r = As<pw::WWAN_REGISTRATION>(*s);
    Print("register", "\"registerState\":" + std::to_string(r.RegisterState) + ",\"provider\":" + JsonString(Text(r.ProviderName)),
          std::string(RegisterName(r.RegisterState)) + "  " + Shown(Text(r.ProviderName)));
  }
  void OnPacketService(const _WWAN_PACKET_SERVICE *s) override {
    Print("packet", "\"packetState\":" + std::to_string(s->words[0]), s->words[0] == pw::kPacketAttached ? "attached" : "detached");
  }
  void OnNewSmsMessage(const SMS_LOCATION *l) override {
    Print("sms", "\"index\":" + std::to_string(l->words[0]), "new message " + std::to_string(l->words[0]));
  }
  void OnStatusWanLineUp() override { Print("line", "\"up\":true", "up"); }
  void OnStatusWanLineDown() override { Print("line", "\"up\":false", "down"); }
  void OnStatusClosingIndicated() override { Print("closing", "", "the adapter closes"); }

 private:
  void Print(const char *kind, const std::string &json, const std::string &text) {
    std::lock_guard<std::mutex> lk(mu_);
    if (json_)
      std::cout << "{\"indication\":\"" << kind << "\"" << (json.empty() ? "" : "," + json) << "}" << std::endl;
    else
      std::cout << kind << "  " << text << std::endl;
  }
  bool json_;
  std::mutex mu_;
};

void Watch(Context &ctx, double seconds) {
  Channel ch(ctx, "vsl wwan watch");
  if (!ch.open) return;
  Printer printer(ctx.json);
  WirelessWANImpl::SetIndicationsListener(&printer);
  WirelessWANImpl::SetIndicationsState(true);
  std::cerr << "vsl: watching for " << seconds << " s (vsl wwan signal 12 from another shell)\n";
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  WirelessWANImpl::SetIndicationsState(false);
  WirelessWANImpl::SetIndicationsListener(nullptr);
}

// --- SMS ---------------------------------------------------------------------------------

// One message by index: false when there is none (result 0x101).
bool ReadOne(Context &ctx, DWORD index, bool quietMissing, std::ostream &out, bool first) {
  Params p{nullptr, 0};
  const auto request = As<SMS_READ_REQUEST>(pw::SMS_READ_REQUEST{pw::kSmsReadIndex, index});
  SMS_READ_RESULT *result = nullptr;
  const DWORD status = WirelessWANImpl::ReadSms(p, request, &result);
  if (quietMissing && status == 0 && p.resultCode == pw::kResultInvalidMessageIndex) return false;
  if (!Check(ctx, "ReadSms", status, p.resultCode)) return false;
  pw::SMS_READ_RESULT h{};
  std::memcpy(&h, result, sizeof h);
  std::u16string text(h.DataSize / 2, u'\0');
  std::memcpy(text.data(), reinterpret_cast<const BYTE *>(result) + h.DataOffset, text.size() * 2);
  std::free(result);
  static const char *kStatus[] = {"new", "read", "draft", "sent"};
  const char *status2 = h.MessageStatus < 4 ? kStatus[h.MessageStatus] : "other";
  if (ctx.json)
    out << (first ? "" : ",") << "{\"index\":" << h.Index << ",\"status\":\"" << status2
        << "\",\"address\":" << JsonString(Text(h.Address)) << ",\"time\":" << h.Timestamp
        << ",\"text\":" << JsonString(Utf16ToUtf8(text)) << "}";
  else
    out << h.Index << "  " << status2 << "  " << Shown(Text(h.Address)) << "  " << Shown(Utf16ToUtf8(text)) << "\n";
  return true;
}

void SmsList(Context &ctx) {
  Channel ch(ctx, "vsl sms list");
  if (!ch.open) return;
  SMS_CAPS *caps = nullptr;
  if (!Check(ctx, "GetSmsCaps", WirelessWANImpl::GetSmsCaps(&caps))) return;
  const DWORD max = std::min<DWORD>(caps->words[1], 255);
  std::free(caps);
  std::ostringstream out;
  bool first = true;
  for (DWORD i = 1; i <= max && ctx.exitCode == kOk; ++i)
    if (ReadOne(ctx, i, true, out, first)) first = false;
  std::cout << (ctx.json ? "[" + out.str() + "]\n" : out.str());
}

void SmsRead(Context &ctx, uint32_t index) {
  Channel ch(ctx, "vsl sms read");
  if (!ch.open) return;
  std::ostringstream out;
  if (ReadOne(ctx, index, false, out, true)) std::cout << out.str() << (ctx.json ? "\n" : "");
}

void SmsSend(Context &ctx, const std::string &to, const std::string &text) {
  Channel ch(ctx, "vsl sms send");
  if (!ch.open) return;
  const std::u16string address = Utf8ToUtf16(to), body = Utf8ToUtf16(text);
  if (address.empty() || address.size() > pw::kMaxSmsAddressChars) {
    std::cerr << "vsl: a number has 1 to 39 characters\n";
    ctx.exitCode = kUsage;
    return;
  }
  pw::SMS_SEND_REQUEST h{};
  std::copy(address.begin(), address.end(), h.Address);
  h.DataSize = static_cast<DWORD>(body.size() * 2);
  Params p{nullptr, 0};
  const auto header = As<SMS_SEND_REQUEST>(h);
  Check(ctx, "SendSms", SendSmsNative(&p, &header, reinterpret_cast<const BYTE *>(body.data())), p.resultCode);
}

void SmsDelete(Context &ctx, uint32_t index) {
  Channel ch(ctx, "vsl sms delete");
  if (!ch.open) return;
  Params p{nullptr, 0};
  const SMS_LOCATION where{{index}};
  Check(ctx, "DeleteSms", DeleteSmsNative(&p, &where), p.resultCode);
}

void SmsConfig(Context &ctx, const std::string &center) {
  Channel ch(ctx, "vsl sms config");
  if (!ch.open) return;
  Params p{nullptr, 0};
  SMS_CONFIG raw{};
  if (!Check(ctx, "GetSmsConfiguration", GetSmsConfigurationNative(&p, &raw), p.resultCode)) return;
  auto c = As<pw::SMS_CONFIG>(raw);
  if (!center.empty()) {
    const std::u16string w = Utf8ToUtf16(center);
    if (w.size() > 31) {
      std::cerr << "vsl: a service centre number has at most 31 characters\n";
      ctx.exitCode = kUsage;
      return;
    }
    std::fill(std::begin(c.ServiceCenter), std::end(c.ServiceCenter), u'\0');
    std::copy(w.begin(), w.end(), c.ServiceCenter);
    raw = As<SMS_CONFIG>(c);
    Check(ctx, "SetSmsConfiguration", SetSmsConfigurationNative(&p, &raw), p.resultCode);
    return;
  }
  if (ctx.json)
    std::cout << "{\"serviceCenter\":" << JsonString(Text(c.ServiceCenter)) << ",\"format\":" << c.Format
              << ",\"maxMessages\":" << c.MaxMessages << "}\n";
  else
    std::cout << "service centre  " << Shown(Text(c.ServiceCenter)) << "\nformat          " << c.Format
              << "\nmessages        " << c.MaxMessages << " at most\n";
}

}  // namespace

struct Args {
  std::string operation = "enter";
  std::string network;
  std::string flags;
  double seconds = 10;
  uint32_t index = 0;
  std::string to;
  std::string text;
  std::string center;
};

void AddWwanCommands(CLI::App &app, Context &ctx) {
  auto a = std::make_shared<Args>();
  auto *w = app.add_subcommand("wwan", "Cellular modem: state, PIN, registration, networks, flags, indications; the emulated SIM and network");
  w->require_subcommand(1);
  w->add_subcommand("state", "Ready state, SIM, PIN, registration and packet service")->callback([&ctx] { State(ctx); });
  auto *pin = w->add_subcommand("pin", "Enter, enable, disable or change the PIN (read from standard input, never an argument)");
  pin->add_option("operation", a->operation, "enter (the default), enable, disable or change")
      ->check(CLI::IsMember({"enter", "enable", "disable", "change"}));
  pin->callback([&ctx, a] { Pin(ctx, a->operation, false); });
  w->add_subcommand("puk", "Unblock the SIM: the PUK, then the new PIN, each on a line of standard input")
      ->callback([&ctx] { Pin(ctx, "enter", true); });
  auto *reg = w->add_subcommand("register", "Register automatically, or with the network of this id");
  reg->add_option("network", a->network, "auto, or a network id (vsl wwan networks)")->required();
  reg->callback([&ctx, a] { Register(ctx, a->network); });
  w->add_subcommand("networks", "The networks the modem sees")->callback([&ctx] { Networks(ctx); });
  auto *flags = w->add_subcommand("flags", "The access flags (print, or set: 1 PIN, 2 registration, 4 contexts)");
  flags->add_option("value", a->flags, "the new flags");
  flags->callback([&ctx, a] { Flags(ctx, a->flags); });
  auto *watch = w->add_subcommand("watch", "Print the modem's indications for a while");
  watch->add_option("--seconds", a->seconds, "how long (default 10)");
  watch->callback([&ctx, a] { Watch(ctx, a->seconds); });

  // The emulated hardware, forwarded to the terminal's owner.
  auto forward = [&ctx](CLI::App *sub, std::vector<std::string> head) {
    auto rest = std::make_shared<std::vector<std::string>>();
    sub->add_option("args", *rest);
    sub->callback([&ctx, head, rest] {
      std::vector<std::string> args = head;
      args.insert(args.end(), rest->begin(), rest->end());
      ctx.RunControl(args);
    });
  };
  forward(w->add_subcommand("sim", "The emulated SIM: insert | remove | state"), {"sim"});
  forward(w->add_subcommand("network", "The emulated network: drop | restore"), {"wwan-network"});
  forward(w->add_subcommand("signal", "The emulated signal: RSSI (0 to 31, 99 unknown)"), {"wwan-signal"});
  forward(w->add_subcommand("line", "The emulated line: up | down"), {"wwan-line"});
  forward(w->add_subcommand("close", "The emulated adapter announces that it closes"), {"wwan-close"});
  forward(w->add_subcommand("modem", "The emulated modem's state (never a PIN)"), {"wwan-state"});

  auto *s = app.add_subcommand("sms", "Short messages: list, read, send, delete, configuration; an arriving one");
  s->require_subcommand(1);
  s->add_subcommand("list", "Every stored message")->callback([&ctx] { SmsList(ctx); });
  auto *rd = s->add_subcommand("read", "One message");
  rd->add_option("index", a->index)->required();
  rd->callback([&ctx, a] { SmsRead(ctx, a->index); });
  auto *del = s->add_subcommand("delete", "Delete one message");
  del->add_option("index", a->index)->required();
  del->callback([&ctx, a] { SmsDelete(ctx, a->index); });
  auto *send = s->add_subcommand("send", "Send a message");
  send->add_option("to", a->to)->required();
  send->add_option("text", a->text)->required();
  send->callback([&ctx, a] { SmsSend(ctx, a->to, a->text); });
  auto *cfg = s->add_subcommand("config", "The configuration (print, or set the service centre)");
  cfg->add_option("service-centre", a->center);
  cfg->callback([&ctx, a] { SmsConfig(ctx, a->center); });
  forward(s->add_subcommand("deliver", "An emulated message arrives: FROM TEXT"), {"sms-deliver"});
}

}  // namespace vsl
