// vsl wwan ..., vsl sms ... and vsl call ...: the library's WWAN request
// layer (state, PIN and PUK, registration, networks, access flags,
// indications; SMS list, read, send, delete, configuration; voice calls
// through the .NET binding's functions) and the emulated modem's hardware
// control (SIM, network, signal, line, closing, an arriving SMS, a ringing
// call and the other party). A PIN or PUK is read from standard input or a
// prompt that does not echo, never from the command line, and never printed.
#include <algorithm>
#include <chrono>
#include <condition_variable>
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

// Moves a record between the library's own struct and the field-by-field layout in vslproto by
// copying its bytes. A memcpy, unlike a pointer cast, breaks no aliasing rule, and the assertion
// turns a size mismatch into a build error. Equal size is all that is checked, so a reordered
// field would still compile.
template <class To, class From>
To As(const From &from) {
  static_assert(sizeof(To) == sizeof(From));
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
}

// N comes from the array itself, so a plain pointer does not compile here. The scan stops at the
// first zero or at N, whichever comes first: a field filled to its last element needs no
// terminator, and whatever follows an early zero is ignored.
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
// result are both 0. The result is read here, after the request has run:
// an argument beside the request's call may be read before it.
bool Check(Context &ctx, const char *what, DWORD status, const DWORD &result = 0) {
  // The status goes first, so a result code is looked at only once the request itself came back
  // with 0. Success leaves ctx.exitCode as it was, which lets an earlier failure stand and lets
  // callers use the exit code as the outcome of several steps.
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
    // open stays false both when the terminal is not local and when Initialize fails. Either way
    // the constructor has no return value to tell it by, so each command tests open before its
    // first request.
    open = Check(ctx, "Initialize", WirelessWANImpl::Initialize());
  }
  ~Channel() {
    // Shutdown is paired with a successful Initialize. Running it from the destructor covers the
    // many early returns in the commands, and a local declared after the channel is destroyed
    // before the shutdown.
    if (open) WirelessWANImpl::Shutdown();
  }
  bool open = false;
};

// A state without a case of its own is shown as "off", so a new ready state needs a line here to
// be told apart in text output. The JSON of State and Printer carries the raw number as well.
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

// The ready state and the PIN state are required: a failure of either ends the command with no
// output. Registration and packet service are optional, since a locked or unregistered modem still
// has a state to show. Their result codes go into the JSON as registerResult and packetResult, and
// do not change the exit code.
void State(Context &ctx) {
  Channel ch(ctx, "vsl wwan state");
  if (!ch.open) return;
  Params p{nullptr, 0};
  _WWAN_READY_STATE *ready = nullptr;
  if (!Check(ctx, "GetReadyState", WirelessWANImpl::GetReadyState(p, &ready), p.resultCode)) return;
  pw::WWAN_READY_STATE r{};
  // The library hands over a heap buffer that this function has to free. The leading record is
  // copied out first, so nothing below refers to the buffer.
  std::memcpy(&r, ready, sizeof r);
  std::free(ready);
  _WWAN_PIN_STATE pin{};
  _WWAN_REGISTRATION reg{};
  _WWAN_PACKET_SERVICE packet{};
  if (!Check(ctx, "GetPinState", WirelessWANImpl::GetPinState(p, pin), p.resultCode)) return;
  const auto ps = As<pw::WWAN_PIN_STATE>(pin);
  DWORD regResult = 0, packetResult = 0;
  WirelessWANImpl::GetRegisterState(p, reg);
  // The same request parameters serve every call here, and the next request may overwrite
  // resultCode. The value therefore has to be saved before GetPacketService runs.
  regResult = p.resultCode;
  WirelessWANImpl::GetPacketService(p, packet);
  packetResult = p.resultCode;
  const auto rs = As<pw::WWAN_REGISTRATION>(reg);
  const auto pk = As<pw::WWAN_PACKET_SERVICE>(packet);
  int major = 0, minor = 0;
  WirelessWANImpl::GetDriverVersion(major, minor);
  // JSON gives the states as numbers for scripts, the text form gives them as names. Provider and
  // SIM strings pass through JsonString in one and Shown in the other.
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

// Accepts 4 to 8 ASCII digits and widens them one by one. No terminator is written, so the field
// must be zeroed beforehand, as EnterPin's record is. A refusal can leave a part behind: "12a4"
// stores 1 and 2 before it returns false, which is why the caller clears the record on failure
// too.
bool PutCode(const std::string &code, WCHAR (&field)[32]) {
  if (code.size() < 4 || code.size() > 8) return false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (code[i] < '0' || code[i] > '9') return false;
    field[i] = static_cast<WCHAR>(code[i]);
  }
  return true;
}

// The PIN (or the PUK and a new PIN) from standard input, to the modem.
void EnterPin(Context &ctx, const std::string &operation, bool puk) {
  pw::WWAN_SET_PIN record{};
  record.PinType = puk ? pw::kPinTypePuk1 : pw::kPinTypePin1;
  // Any word other than enable, disable and change means enter. The puk command relies on it by
  // passing "enter" with the PUK type.
  record.PinOperation = operation == "enable" ? pw::kPinOpEnable
                        : operation == "disable" ? pw::kPinOpDisable
                        : operation == "change"  ? pw::kPinOpChange
                                                 : pw::kPinOpEnter;
  std::string code, next;
  // The && chain reads in order and stops at the first failure, so a malformed code is not
  // followed by a prompt for the new PIN.
  bool ok = ReadSecret(puk ? "PUK" : "PIN", &code) && PutCode(code, record.Pin);
  // A second line is read only when there is a new PIN to set: after a PUK, or for a change. For
  // enter, enable and disable NewPin stays zero.
  if (ok && (puk || record.PinOperation == pw::kPinOpChange))
    ok = ReadSecret("new PIN", &next) && PutCode(next, record.NewPin);
  // Both strings are wiped before ok is tested, so the error return below is covered as well as
  // the normal path. The digits still needed are in the record by now.
  Wipe(code);
  Wipe(next);
  if (!ok) {
    std::memset(&record, 0, sizeof record);
    std::cerr << "vsl: a PIN has 4 to 8 digits, a PUK 8, each on a line of its own\n";
    ctx.exitCode = kUsage;
    return;
  }
  Params p{nullptr, 0};
  // From here the code exists in a second record, the one the library takes. The first is cleared
  // at once and this one straight after the call, ahead of the status tests and their returns.
  _WWAN_SET_PIN raw = As<_WWAN_SET_PIN>(record);
  std::memset(&record, 0, sizeof record);
  const DWORD status = SetPinNative(&p, &raw);
  std::memset(&raw, 0, sizeof raw);
  // This status gets its own message because the cure is another command: setting access flag 1
  // with vsl wwan flags. Other failures go through Check and the library's text.
  if (status == 9) {
    std::cerr << "vsl: SetPin: the access flag 1 is not set (vsl wwan flags 1)\n";
    ctx.exitCode = kFailed;
    return;
  }
  Check(ctx, "SetPin", status, p.resultCode);
}

// vsl wwan pin [enter|enable|disable|change] and vsl wwan puk.
void Pin(Context &ctx, const std::string &operation, bool puk) {
  Channel ch(ctx, puk ? "vsl wwan puk" : "vsl wwan pin");
  if (!ch.open) return;
  EnterPin(ctx, operation, puk);
  // EnterPin returns nothing, so its outcome is read from ctx.exitCode, which works as long as the
  // code was kOk on entry. Without JSON a success prints nothing.
  if (ctx.exitCode == kOk && ctx.json) std::cout << "{\"done\":true}\n";
}

// The record starts zeroed, so automatic mode sends an empty ProviderId and manual mode has zeros
// after the copied id. The mode has to match, because it is what tells the two requests apart.
void Register(Context &ctx, const std::string &network) {
  Channel ch(ctx, "vsl wwan register");
  if (!ch.open) return;
  pw::WWAN_REGISTRATION r{};
  if (network == "auto") {
    r.RegisterMode = pw::kRegisterModeAutomatic;
  } else {
    const std::u16string id = Utf8ToUtf16(network);
    // The length is counted in UTF-16 units and tested before the copy below, which has no bound
    // of its own.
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
  // The header's count is limited to the whole records its data can hold, so the loop stays within
  // the data area the header describes. If Count says 5 but DataSize covers two and a half
  // records, the division gives 2 and two are printed.
  const DWORD count = std::min<DWORD>(h.Count, h.DataSize / sizeof(pw::WWAN_PROVIDER));
  if (ctx.json) std::cout << "[";
  for (DWORD i = 0; i < count; ++i) {
    pw::WWAN_PROVIDER n;
    // DataOffset counts from the start of the list, not from the end of the header. Copying each
    // record out avoids assuming that it is aligned for its type.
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

// Needs the local terminal but opens no channel: the flags are read and set without Initialize. An
// empty value means print. Setting replaces the whole number, so to have both PIN and registration
// access one passes 3, that is 1 + 2.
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
  // The JSON form writes the flags in decimal and the text form in Hex's notation, so 3 appears as
  // 3 in the former.
  std::cout << (ctx.json ? "{\"accessFlags\":" + std::to_string(flags) + "}" : Hex(flags)) << "\n";
}

// Prints indications as they arrive, until the time runs out.
class Printer : public VantorSolvane::WWANImpl::IndicationsListener {
 public:
  explicit Printer(bool json) : json_(json) {}
  void OnReadyState(const _WWAN_READY_STATE *s) override {
    // The ready state is the second word of the record, while signal, packet state and PIN type
    // are each the first word of theirs. These callbacks index the words directly; OnRegisterState
    // converts the record because it also needs the provider's text.
    Print("ready", "\"readyState\":" + std::to_string(s->words[1]), ReadyName(s->words[1]));
  }
  void OnSignalState(const _WWAN_SIGNAL_STATE *s) override {
    Print("signal", "\"rssi\":" + std::to_string(s->words[0]), std::to_string(s->words[0]));
  }
  void OnPinState(const _WWAN_PIN_STATE *s) override {
    // Word 0 is the PIN type and word 2 the tries left. The word between them is not printed.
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
  // Takes the fields in both forms and writes one of them. The lock keeps each line whole if
  // callbacks overlap, and std::endl flushes it so that a program reading the pipe sees an
  // indication when it happens. An empty json part drops the comma too: closing gives
  // {"indication":"closing"}.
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
  // The listener is in place before indications are switched on, and they are switched off before
  // it is removed. The library holds a plain pointer to this local object, so the removal has to
  // come before the function returns.
  WirelessWANImpl::SetIndicationsListener(&printer);
  WirelessWANImpl::SetIndicationsState(true);
  // The notice goes to stderr, which leaves stdout with nothing but indications. This thread then
  // only sleeps; the printing is done by the callbacks.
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
  // Tested ahead of Check, which would report the empty slot as an error and set the exit code.
  // The status must be 0 as well, since otherwise the result code does not describe this read.
  if (quietMissing && status == 0 && p.resultCode == pw::kResultInvalidMessageIndex) return false;
  if (!Check(ctx, "ReadSms", status, p.resultCode)) return false;
  pw::SMS_READ_RESULT h{};
  std::memcpy(&h, result, sizeof h);
  // DataSize is in bytes and a character unit takes two, so 10 bytes give 5 units and an odd last
  // byte is dropped. The text lies DataOffset bytes from the start of the result and is copied by
  // length, without looking for a terminator.
  std::u16string text(h.DataSize / 2, u'\0');
  std::memcpy(text.data(), reinterpret_cast<const BYTE *>(result) + h.DataOffset, text.size() * 2);
  std::free(result);
  static const char *kStatus[] = {"new", "read", "draft", "sent"};
  // The status comes from the modem and is used as an array index, so values from 4 up are turned
  // into "other" instead of reading past the table.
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
  // Word 1 of the capabilities is used as the highest index to try, and 255 limits the number of
  // requests however large it is. Indexes start at 1.
  const DWORD max = std::min<DWORD>(caps->words[1], 255);
  std::free(caps);
  std::ostringstream out;
  bool first = true;
  // Empty slots are skipped and a real failure ends the loop through the exit code. What was read
  // until then is still printed, as a complete JSON array. first changes only after a message was
  // written: with messages at 2 and 5, the one at 2 gets no leading comma.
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
  // The length is in bytes, not characters: "Hi" is 4, and a character outside the basic plane
  // counts 4 by itself because it takes two UTF-16 units. The body travels beside the header
  // without a terminator, so this number alone marks its end.
  h.DataSize = static_cast<DWORD>(body.size() * 2);
  Params p{nullptr, 0};
  const auto header = As<SMS_SEND_REQUEST>(h);
  Check(ctx, "SendSms", SendSmsNative(&p, &header, reinterpret_cast<const BYTE *>(body.data())), p.resultCode);
}

void SmsDelete(Context &ctx, uint32_t index) {
  Channel ch(ctx, "vsl sms delete");
  if (!ch.open) return;
  Params p{nullptr, 0};
  // The location is a single word holding the index, the same word that OnNewSmsMessage prints
  // when a message arrives.
  const SMS_LOCATION where{{index}};
  Check(ctx, "DeleteSms", DeleteSmsNative(&p, &where), p.resultCode);
}

void SmsConfig(Context &ctx, const std::string &center) {
  Channel ch(ctx, "vsl sms config");
  if (!ch.open) return;
  Params p{nullptr, 0};
  SMS_CONFIG raw{};
  // The current configuration is read even when a new centre is to be set. The record is sent back
  // whole, so the format and the other fields have to hold the modem's values instead of zeros.
  if (!Check(ctx, "GetSmsConfiguration", GetSmsConfigurationNative(&p, &raw), p.resultCode)) return;
  auto c = As<pw::SMS_CONFIG>(raw);
  if (!center.empty()) {
    const std::u16string w = Utf8ToUtf16(center);
    // The limit is tested before the copy into the fixed field. An empty argument does not get
    // here, as it means print, so this command cannot blank the centre.
    if (w.size() > 31) {
      std::cerr << "vsl: a service centre number has at most 31 characters\n";
      ctx.exitCode = kUsage;
      return;
    }
    // Clearing comes first because the copy writes no terminator. Putting "+99" over "+123456"
    // would otherwise leave "+993456" in the field.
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

// --- voice calls ---------------------------------------------------------------------------

// The channel of Channel, with the SIM unlocked when it asks for its PIN
// (from standard input or a prompt), as dialling needs it.
struct VoiceChannel : Channel {
  // The base opens the channel before this body runs, and ready starts as true. It turns false
  // only when the PIN query or the PIN entry fails, so a channel that did not open still has ready
  // true: commands that unlock must test both. Without unlock, testing open is enough.
  VoiceChannel(Context &ctx, const std::string &what, bool unlock) : Channel(ctx, what) {
    if (!open || !unlock) return;
    Params p{nullptr, 0};
    _WWAN_PIN_STATE raw{};
    if (!Check(ctx, "GetPinState", WirelessWANImpl::GetPinState(p, raw), p.resultCode)) {
      ready = false;
      return;
    }
    const auto pin = As<pw::WWAN_PIN_STATE>(raw);
    // Only a SIM waiting for its PIN leads to a prompt. In other cases, such as a PIN already
    // entered or a PUK being asked for, ready stays true and the command's own request shows
    // whether it can be carried out.
    if (pin.PinType != pw::kPinTypePin1 || pin.PinState != pw::kPinStateEnter) return;
    EnterPin(ctx, "enter", false);
    ready = ctx.exitCode == kOk;
  }
  bool ready = true;
};

// One call's state and number; false when the call is not there.
bool CallLine(Context &ctx, DWORD id, std::ostream &out, bool first) {
  void *call = nullptr;
  if (!Check(ctx, "WWANCreateVoiceCallInternal", WWANCreateVoiceCallInternal(&call, id))) return false;
  DWORD state = 0;
  WCHAR number[64] = {};
  // The status is kept and checked after the handle is freed, so one WWANFreeHandle serves success
  // and failure. The number is asked for only when the state could be read; its buffer starts
  // zeroed, so a caller id that is not filled in prints as empty.
  const DWORD status = WWANVoiceGetStatus(call, &state);
  if (status == 0) WWANVoiceGetOtherPartyCallerId(call, number);
  WWANFreeHandle(call);
  if (!Check(ctx, "WWANVoiceGetStatus", status)) return false;
  if (ctx.json)
    out << (first ? "" : ",") << "{\"id\":" << id << ",\"state\":\"" << pw::CallStateName(state)
        << "\",\"number\":" << JsonString(Text(number)) << "}";
  else
    out << id << "  " << pw::CallStateName(state) << "  " << Shown(Text(number)) << "\n";
  return true;
}

// The calls the modem lists.
bool CallIds(Context &ctx, std::vector<DWORD> *ids) {
  Params p{nullptr, 0};
  WWAN_VOICE_CALL_LIST list{};
  if (!Check(ctx, "VoiceGetCallList", WirelessWANImpl::VoiceGetCallList(p, list), p.resultCode)) return false;
  for (DWORD id = 0; id <= pw::kMaxCallId; ++id)
    if ((list.calls & (1u << id)) != 0) ids->push_back(id);
  return true;
}

void CallList(Context &ctx) {
  VoiceChannel ch(ctx, "vsl call list", false);
  if (!ch.open || !ch.ready) return;
  std::vector<DWORD> ids;
  if (!CallIds(ctx, &ids)) return;
  // Lines are collected and printed only if every call could be read. A call that ends between the
  // list and its status query can therefore fail the command, but does not leave half a JSON array
  // on stdout.
  std::ostringstream out;
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (!CallLine(ctx, ids[i], out, i == 0)) return;
  std::cout << (ctx.json ? "[" + out.str() + "]\n" : out.str());
}

void CallStatus(Context &ctx, uint32_t id) {
  VoiceChannel ch(ctx, "vsl call status", false);
  if (!ch.open || !ch.ready) return;
  std::ostringstream out;
  if (CallLine(ctx, id, out, true)) std::cout << out.str() << (ctx.json ? "\n" : "");
}

// Converts and checks in one step, reporting a refusal itself. The commands call it before they
// open their channel, so a mistyped number costs no modem access and no PIN prompt.
bool DialString(Context &ctx, const std::string &text, bool (*allowed)(char16_t), const char *what,
                std::u16string *out) {
  *out = Utf8ToUtf16(text);
  if (out->empty() || out->size() > pw::kMaxDialChars || !std::all_of(out->begin(), out->end(), allowed)) {
    // The hint is chosen by comparing the predicate's address, with anything but IsDtmfChar
    // described as a dial string. A third predicate would need a text of its own.
    std::cerr << "vsl: " << what << " has 1 to 63 characters (" << (allowed == pw::IsDtmfChar ? "0-9 * # A-D" : "0-9 * # + A-D , P W")
              << ")\n";
    ctx.exitCode = kUsage;
    return false;
  }
  return true;
}

// Prints the call records a queue receives until `seconds` have passed,
// `count` records came (0: no limit) or call `untilGone` (0: none) ended.
void PrintEvents(Context &ctx, HANDLE queue, double seconds, DWORD untilGone, unsigned count) {
  std::mutex mu;
  bool done = false;
  std::condition_variable cv;
  // WWANVoiceWaitForEvent blocks, so it gets a thread of its own while this one keeps the time
  // limit. The thread uses this function's locals by reference and must be joined before they go
  // out of scope.
  std::thread reader([&] {
    WWAN_VOICE_CALL_DATA call{};
    unsigned seen = 0;
    // Ends when the queue is closed below.
    while (WWANVoiceWaitForEvent(queue, &call) == 0) {
      if (ctx.json)
        std::cout << "{\"call\":" << call.callId << ",\"state\":\"" << pw::CallStateName(call.state)
                  << "\",\"number\":" << JsonString(Text(call.number)) << "}" << std::endl;
      else
        std::cout << "call " << call.callId << "  " << pw::CallStateName(call.state) << "  " << Shown(Text(call.number))
                  << std::endl;
      ++seen;
      // seen is at least 1 here, so a count of 0 does not match and sets no limit; with a count of
      // 2 the second record does. The thread does not leave the loop at this point: it goes on
      // printing until the queue is closed.
      if ((untilGone != 0 && call.callId == untilGone && call.state == pw::kCallGone) || seen == count) {
        // done is written under the mutex the waiter holds while testing it. Without the lock, the
        // notification could fall between that test and the wait, and the command would sleep out
        // its full time.
        std::lock_guard<std::mutex> lk(mu);
        done = true;
        cv.notify_all();
      }
    }
  });
  {
    std::unique_lock<std::mutex> lk(mu);
    // The predicate covers a spurious wake-up and also the case where done was set before the wait
    // began.
    cv.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return done; });
  }
  // Closing the queue is what makes the blocked wait return nonzero and ends the reader, so it has
  // to come before the join; the other way round would hang. The queue is used up here, and
  // callers do not close it again.
  WWANVoiceStopReceivingEvents(queue);
  reader.join();
}

void CallDial(Context &ctx, const std::string &number, double hold) {
  std::u16string dial;
  if (!DialString(ctx, number, pw::IsDialChar, "a number", &dial)) return;
  VoiceChannel ch(ctx, "vsl call dial", true);
  if (!ch.open || !ch.ready) return;
  // With a hold time the queue is opened before dialling, so that the call's first state changes
  // are not missed. Without one it stays null, and no events are read.
  HANDLE queue = nullptr;
  DWORD result = 0;
  if (hold > 0 && !Check(ctx, "WWANVoiceStartReceivingEvents", WWANVoiceStartReceivingEvents(&queue, 0, true, &result), result))
    return;
  void *call = nullptr;
  DWORD id = 0;
  if (!Check(ctx, "WWANVoiceDialNumber", WWANVoiceDialNumber(&call, &id, dial.c_str(), &result), result)) {
    // PrintEvents is not reached on this path, so the queue it would have closed is closed here.
    if (queue != nullptr) WWANVoiceStopReceivingEvents(queue);
    return;
  }
  // The call is followed by its id from here on, so the handle is given back first. The id is then
  // printed with a flush, ahead of the event lines, and PrintEvents stops when that id is gone or
  // the hold time is over.
  WWANFreeHandle(call);
  std::cout << (ctx.json ? "{\"id\":" + std::to_string(id) + "}" : "call " + std::to_string(id)) << std::endl;
  if (queue != nullptr) PrintEvents(ctx, queue, hold, id, 0);
}

// The "watching" line is printed after the queue has been opened, and flushed. A script can wait
// for it and then make a call ring without losing the first event.
void CallWatch(Context &ctx, double seconds, unsigned count) {
  VoiceChannel ch(ctx, "vsl call watch", true);
  if (!ch.open || !ch.ready) return;
  HANDLE queue = nullptr;
  DWORD result = 0;
  if (!Check(ctx, "WWANVoiceStartReceivingEvents", WWANVoiceStartReceivingEvents(&queue, 0, true, &result), result))
    return;
  // Another shell plays the network meanwhile: vsl call ring NUMBER, vsl call remote ...
  std::cout << (ctx.json ? "{\"watching\":\"calls\"}" : "watching calls") << std::endl;
  PrintEvents(ctx, queue, seconds, 0, count);
}

// A call-control function of the library, with or without a call.
void CallControl(Context &ctx, const std::string &what, DWORD (*all)(DWORD *), DWORD (*one)(void *, DWORD *),
                 int64_t id) {
  VoiceChannel ch(ctx, "vsl call " + what, false);
  if (!ch.open) return;
  DWORD result = 0;
  if (one == nullptr) {
    Check(ctx, what.c_str(), all(&result), result);
    return;
  }
  // A negative id is the default in Args and means that none was given; the signed 64-bit type
  // leaves room for it beside every DWORD. The command then picks the call itself, but only if
  // there is exactly one: with none or two it reports the count and asks for an id.
  if (id < 0) {
    // The one call there is.
    std::vector<DWORD> ids;
    if (!CallIds(ctx, &ids)) return;
    if (ids.size() != 1) {
      std::cerr << "vsl: " << ids.size() << " calls: say which (vsl call list)\n";
      ctx.exitCode = kUsage;
      return;
    }
    id = ids[0];
  }
  void *call = nullptr;
  if (!Check(ctx, "WWANCreateVoiceCallInternal", WWANCreateVoiceCallInternal(&call, static_cast<DWORD>(id)))) return;
  // The outcome is reported before the handle is freed, and the free follows whether the call
  // succeeded or not.
  Check(ctx, what.c_str(), one(call, &result), result);
  WWANFreeHandle(call);
}

void CallDtmf(Context &ctx, const std::string &digits) {
  std::u16string d;
  if (!DialString(ctx, digits, pw::IsDtmfChar, "DTMF", &d)) return;
  VoiceChannel ch(ctx, "vsl call dtmf", false);
  if (!ch.open || !ch.ready) return;
  DWORD result = 0;
  Check(ctx, "WWANVoiceSendDTMF", WWANVoiceSendDTMF(d.c_str(), &result), result);
}

void PrintValue(Context &ctx, const char *name, DWORD value) {
  std::cout << (ctx.json ? "{\"" + std::string(name) + "\":" + std::to_string(value) + "}" : std::to_string(value)) << "\n";
}

// Reports a bad number and sets the usage exit code itself, so callers simply return.
// CallForwarding also reads that exit code to tell whether a message has already been printed.
bool ParseValue(Context &ctx, const std::string &text, uint32_t *value, const char *what) {
  if (ParseCode(text, value)) return true;
  std::cerr << "vsl: " << what << " is a number, not '" << Shown(text) << "'\n";
  ctx.exitCode = kUsage;
  return false;
}

void CallVolume(Context &ctx, const std::string &value) {
  uint32_t v = 0;
  // The value is parsed before the channel opens. This checks that it is a number and nothing
  // about its range. An empty value is not parsed and leads to the printing branch further down.
  if (!value.empty() && !ParseValue(ctx, value, &v, "a volume")) return;
  VoiceChannel ch(ctx, "vsl call volume", false);
  if (!ch.open || !ch.ready) return;
  DWORD result = 0;
  if (!value.empty()) {
    const DWORD status = WWANVoiceSetVolume(&v, &result);
    // Status 8 is given a message that says what to do, namely to set the volume while a call is
    // on. The remaining failures keep the library's text.
    if (status == 8) {
      std::cerr << "vsl: WWANVoiceSetVolume: the volume is set during a call\n";
      ctx.exitCode = kFailed;
      return;
    }
    Check(ctx, "WWANVoiceSetVolume", status, result);
    return;
  }
  DWORD volume = 0;
  if (Check(ctx, "WWANVoiceGetVolume", WWANVoiceGetVolume(&volume))) PrintValue(ctx, "volume", volume);
}

void CallMute(Context &ctx, const std::string &value) {
  uint32_t v = 0;
  if (!value.empty() && !ParseValue(ctx, value, &v, "mute")) return;
  VoiceChannel ch(ctx, "vsl call mute", false);
  if (!ch.open || !ch.ready) return;
  DWORD result = 0;
  // The command line admits 0 and 1 only, so the number parsed above is one of them when it comes
  // from there. The query below returns a status alone and has no result code to pass to Check.
  if (!value.empty()) {
    Check(ctx, "WWANVoiceSetMute", WWANVoiceSetMute(v, &result), result);
    return;
  }
  DWORD mute = 0;
  if (Check(ctx, "WWANVoiceGetMute", WWANVoiceGetMute(&mute))) PrintValue(ctx, "mute", mute);
}

void CallWaiting(Context &ctx, const std::string &value) {
  VoiceChannel ch(ctx, "vsl call waiting", true);
  if (!ch.open || !ch.ready) return;
  DWORD result = 0;
  if (!value.empty()) {
    // Anything but "on" switches call waiting off. The option's membership check has already
    // refused other words, so a caller that goes around the parser has to make that check itself.
    Check(ctx, "WWANVoiceSetCallWaiting", WWANVoiceSetCallWaiting(value == "on" ? 1 : 0, &result), result);
    return;
  }
  DWORD status = 0;
  if (!Check(ctx, "WWANVoiceGetCallWaiting", WWANVoiceGetCallWaiting(&status, &result), result)) return;
  std::cout << (ctx.json ? std::string("{\"waiting\":") + (status != 0 ? "true" : "false") + "}"
                         : std::string(status != 0 ? "on" : "off"))
            << "\n";
}

void CallerId(Context &ctx, const std::string &value) {
  uint32_t v = 0;
  if (!value.empty() && !ParseValue(ctx, value, &v, "a caller id setting")) return;
  // This command may prompt for the PIN first, like dial, watch, waiting and forwarding. Volume,
  // mute, DTMF and the call controls open their channel without that step.
  VoiceChannel ch(ctx, "vsl call caller-id", true);
  if (!ch.open || !ch.ready) return;
  DWORD result = 0;
  if (!value.empty()) {
    Check(ctx, "WWANVoiceSetOwnCallerId", WWANVoiceSetOwnCallerId(v, &result), result);
    return;
  }
  DWORD w3 = 0, w4 = 0, w5 = 0;
  if (!Check(ctx, "WWANVoiceGetCallerIdStatus", WWANVoiceGetCallerIdStatus(&w3, &w4, &w5, &result), result)) return;
  if (ctx.json)
    std::cout << "{\"setting\":" << w3 << ",\"status\":" << w4 << ",\"presented\":" << w5 << "}\n";
  else
    std::cout << "setting    " << w3 << "\nstatus     " << w4 << "\npresented  " << w5 << "\n";
}

void CallForwarding(Context &ctx, const std::vector<std::string> &args) {
  uint32_t reason = 0, status = 0, time = 0;
  // The order matters: args[0] is touched only after the size was found to be 1 or 4. One argument
  // queries a reason, four set it.
  if (args.empty() || (args.size() != 1 && args.size() != 4) || !ParseValue(ctx, args[0], &reason, "a reason")) {
    // Two different failures end up here. ParseValue has already explained a bad reason and set
    // the exit code, so the usage line is printed only when the number of arguments was wrong.
    if (ctx.exitCode == kOk) {
      std::cerr << "vsl: forwarding REASON, or REASON NUMBER STATUS TIME\n";
      ctx.exitCode = kUsage;
    }
    return;
  }
  std::u16string number;
  if (args.size() == 4) {
    if (!DialString(ctx, args[1], pw::IsDialChar, "a number", &number) || !ParseValue(ctx, args[2], &status, "a status") ||
        !ParseValue(ctx, args[3], &time, "a time"))
      return;
    // The library takes the time as an int, and a larger value would turn negative in the cast
    // below: 2147483648 would typically become -2147483648.
    if (time > 0x7FFFFFFFu) {
      std::cerr << "vsl: a time is at most 2147483647\n";
      ctx.exitCode = kUsage;
      return;
    }
  }
  VoiceChannel ch(ctx, "vsl call forwarding", true);
  if (!ch.open || !ch.ready) return;
  DWORD result = 0;
  if (args.size() == 4) {
    Check(ctx, "WWANVoiceSetForwardingData",
          WWANVoiceSetForwardingData(number.c_str(), reason, status, static_cast<int>(time), &result), result);
    return;
  }
  // r goes in as the reason to look up, and the output prints it as it stands after the call. The
  // other variables and the zeroed number buffer are filled by the query.
  DWORD r = reason, st = 0, t = 0;
  WCHAR to[64] = {};
  if (!Check(ctx, "WWANVoiceGetForwardingData", WWANVoiceGetForwardingData(&r, &st, to, &t, &result), result)) return;
  if (ctx.json)
    std::cout << "{\"reason\":" << r << ",\"status\":" << st << ",\"number\":" << JsonString(Text(to))
              << ",\"time\":" << t << "}\n";
  else
    std::cout << "reason  " << r << "\nstatus  " << st << "\nnumber  " << Shown(Text(to)) << "\ntime    " << t << "\n";
}

}  // namespace

// One object holds the options of every subcommand. The options are bound to its fields by
// reference and the callbacks hold the shared pointer, so it outlives the functions that set up
// the parser. The defaults carry meaning: an empty string asks for printing instead of setting,
// and a count of 0 sets no limit. Several commands share a field, which works because just one in
// a group runs.
struct Args {
  std::string operation = "enter";
  std::string network;
  std::string flags;
  double seconds = 10;
  uint32_t index = 0;
  std::string to;
  std::string text;
  std::string center;
  double hold = 0;
  unsigned count = 0;
  int64_t call = -1;  // none given
  std::string value;
  std::vector<std::string> values;
};

void AddCallCommands(CLI::App &app, Context &ctx, const std::shared_ptr<Args> &a) {
  auto *c = app.add_subcommand("call", "Voice calls: dial, answer, hold, swap, hang up, settings, events; the network's side");
  // Exactly one subcommand has to follow, so a bare "vsl call" is refused by the parser. The sms
  // and wwan groups have the same rule.
  c->require_subcommand(1);
  auto *dial = c->add_subcommand("dial", "Dial a number (the SIM's PIN from standard input when it asks)");
  dial->add_option("number", a->to)->required();
  dial->add_option("--hold", a->hold, "print the call's events for up to this many seconds, or until it ends");
  dial->callback([&ctx, a] { CallDial(ctx, a->to, a->hold); });
  struct Plain {
    const char *name, *help;
    DWORD (*all)(DWORD *);
  };
  for (const Plain &p : {Plain{"hangup-all", "Hang up every call", WWANVoiceHangUpAll},
                         Plain{"hangup-held", "Hang up the held calls", WWANVoiceHangUpHeld},
                         Plain{"hangup-active", "Hang up the active calls", WWANVoiceHangUpActive},
                         Plain{"hold", "Hold the active calls", WWANVoiceHoldActive},
                         Plain{"swap", "Swap the held and the active calls", WWANVoiceSwapHeldAndActive},
                         Plain{"retrieve", "Take back the held call", WWANVoiceRetrieveHeld},
                         Plain{"transfer", "Connect the two calls and leave them", WWANVoiceTransfer}}) {
    // The table is a temporary that is gone after the loop, while the callback runs much later
    // during parsing. Name and function pointer are therefore copied and captured by value.
    const std::string name = p.name;
    auto *all = p.all;
    c->add_subcommand(p.name, p.help)->callback([&ctx, name, all] { CallControl(ctx, name, all, nullptr, 0); });
  }
  struct OfCall {
    const char *name, *help;
    DWORD (*one)(void *, DWORD *);
    bool required;
  };
  for (const OfCall &o : {OfCall{"answer", "Answer the incoming or waiting call", WWANVoiceAnswer, false},
                          OfCall{"reject", "Reject the incoming or waiting call", WWANVoiceRejectIncoming, false},
                          OfCall{"hangup", "Hang up a call (the only one without ID)", WWANVoiceHangUp, false},
                          OfCall{"activate", "Make a call the active one and hold the others", WWANVoiceActivateAndHoldOthers,
                                 true}}) {
    auto *sub = c->add_subcommand(o.name, o.help);
    // The four commands write the same field. Where the id is optional and left out, it keeps its
    // default of -1, which CallControl takes as a request for the only call. Activate requires it,
    // because choosing between calls is its purpose.
    auto *opt = sub->add_option("id", a->call, "the call's id (vsl call list)");
    if (o.required) opt->required();
    const std::string name = o.name;
    auto *one = o.one;
    sub->callback([&ctx, a, name, one] { CallControl(ctx, name, nullptr, one, a->call); });
  }
  auto *status = c->add_subcommand("status", "A call's state and the other party's number");
  status->add_option("id", a->index)->required();
  status->callback([&ctx, a] { CallStatus(ctx, a->index); });
  c->add_subcommand("list", "Every call the modem has")->callback([&ctx] { CallList(ctx); });
  auto *dtmf = c->add_subcommand("dtmf", "Send DTMF tones during a call");
  dtmf->add_option("digits", a->value)->required();
  dtmf->callback([&ctx, a] { CallDtmf(ctx, a->value); });
  auto *volume = c->add_subcommand("volume", "The call volume (print, or set during a call: 0 to 100)");
  volume->add_option("value", a->value);
  volume->callback([&ctx, a] { CallVolume(ctx, a->value); });
  auto *mute = c->add_subcommand("mute", "The microphone's mute (print, or set: 0 or 1)");
  // A value outside the set is refused during parsing, before the callback runs and before any
  // channel is opened.
  mute->add_option("value", a->value)->check(CLI::IsMember({"0", "1"}));
  mute->callback([&ctx, a] { CallMute(ctx, a->value); });
  auto *waiting = c->add_subcommand("waiting", "Call waiting (print, or switch on or off)");
  waiting->add_option("value", a->value)->check(CLI::IsMember({"on", "off"}));
  waiting->callback([&ctx, a] { CallWaiting(ctx, a->value); });
  auto *callerId = c->add_subcommand("caller-id", "The caller id settings (print, or set the own number's presentation)");
  callerId->add_option("value", a->value);
  callerId->callback([&ctx, a] { CallerId(ctx, a->value); });
  auto *fwd = c->add_subcommand("forwarding", "Call forwarding of a reason (print, or set: REASON NUMBER STATUS TIME)");
  fwd->add_option("args", a->values)->required();
  fwd->callback([&ctx, a] { CallForwarding(ctx, a->values); });
  auto *watch = c->add_subcommand("watch", "Print every call's events for a while");
  watch->add_option("--seconds", a->seconds, "how long (default 10)");
  watch->add_option("--count", a->count, "end after this many events");
  watch->callback([&ctx, a] { CallWatch(ctx, a->seconds, a->count); });

  // The network's side, forwarded to the terminal's owner.
  auto forward = [&ctx](CLI::App *sub, std::string head) {
    // Every forwarded subcommand gets a vector of its own. The option refers to it by reference,
    // and the callback's copy of the shared pointer keeps it alive after this lambda has returned.
    auto rest = std::make_shared<std::vector<std::string>>();
    sub->add_option("args", *rest);
    sub->callback([&ctx, head, rest] {
      // The control word goes first and the user's words follow unchanged, so "ring 12345" becomes
      // call-ring, 12345. Nothing is checked here, and neither the local terminal nor a channel is
      // needed.
      std::vector<std::string> args{head};
      args.insert(args.end(), rest->begin(), rest->end());
      ctx.RunControl(args);
    });
  };
  forward(c->add_subcommand("ring", "A call comes in from NUMBER (prints its id)"), "call-ring");
  forward(c->add_subcommand("remote", "The other party: answer | busy | hangup [ID]"), "call-remote");
}

// Registers the commands without running any of them. The callbacks hold ctx by reference, so the
// context has to live until parsing is over.
void AddWwanCommands(CLI::App &app, Context &ctx) {
  auto a = std::make_shared<Args>();
  auto *w = app.add_subcommand("wwan", "Cellular modem: state, PIN, registration, networks, flags, indications; the emulated SIM and network");
  w->require_subcommand(1);
  w->add_subcommand("state", "Ready state, SIM, PIN, registration and packet service")->callback([&ctx] { State(ctx); });
  auto *pin = w->add_subcommand("pin", "Enter, enable, disable or change the PIN (read from standard input, never an argument)");
  pin->add_option("operation", a->operation, "enter (the default), enable, disable or change")
      ->check(CLI::IsMember({"enter", "enable", "disable", "change"}));
  pin->callback([&ctx, a] { Pin(ctx, a->operation, false); });
  // The puk flag decides here; "enter" is passed just to fill the operation. The subcommand takes
  // no arguments, so both codes can come only from standard input or the prompt.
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
    // Works like the forwarder for calls, except that the head is a list, so a command can put
    // more than one fixed word before the user's. The vector is again kept alive by the callback.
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
  // This command stands apart from the rest of the sms group: it goes to the terminal's owner
  // through RunControl and uses no request of the library in this process.
  forward(s->add_subcommand("deliver", "An emulated message arrives: FROM TEXT"), {"sms-deliver"});

  // The call commands share the same Args object, so fields such as the seconds of watch and the
  // index keep one set of defaults for all three groups.
  AddCallCommands(app, ctx, a);
}

}  // namespace vsl
