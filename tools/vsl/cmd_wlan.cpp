// vsl wlan ...: the library's WLAN API (status, scans, saved configurations,
// connecting, radio settings, validators) and the emulated radio
// environment's hardware control (wlan ap, wlan state). Secrets are read
// from standard input, or from a prompt that does not echo, never from the
// command line, and are never printed.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "VslSdkCommon/wlan.h"
#include "vsl.h"

namespace vsl {
namespace {

// An SSID is counted bytes without a terminator, so the length decides where it ends. Capping it
// keeps the read inside the array when a record reports more: a length of 40 still reads only 32
// bytes.
std::string SsidText(const uint8_t *ssid, uint32_t length) {
  return std::string(reinterpret_cast<const char *>(ssid), std::min<uint32_t>(length, WLAN_SSID_BYTES));
}

bool Local(Context &ctx, const std::string &what) { return ctx.NeedLocalTerminal("vsl wlan " + what); }

// Counts bytes, not letters: in UTF-8 an accented letter such as é takes two, so 17 of them make
// 34 and are refused. Save relies on this limit when it copies the name into its fixed field.
bool SsidArg(Context &ctx, const std::string &ssid) {
  if (ssid.empty() || ssid.size() > WLAN_SSID_BYTES) {
    std::cerr << "vsl: an SSID has 1 to 32 bytes\n";
    ctx.exitCode = kUsage;
    return false;
  }
  return true;
}

void Status(Context &ctx) {
  if (!Local(ctx, "status")) return;
  // Zeroed first, so if no name is filled in the text stays empty and prints as "(no wireless
  // adapter)".
  WCHAR name[WLAN_INTERFACE_NAME_CHARS] = {};
  wlan_GetInterfaceName(name, WLAN_INTERFACE_NAME_CHARS);
  ConnectionStateStruct s{};
  // Needs both a successful call and an association. s starts zeroed, so if the call fills in
  // nothing the SSID built below is simply empty.
  const bool up = wlan_GetCurrentConnection(&s) == 1 && s.isAssociated == 1;
  const std::string ssid = SsidText(s.ssid, s.ssidLength);
  if (ctx.json) {
    std::cout << "{\"interface\":" << JsonString(Utf16ToUtf8(name)) << ",\"associated\":" << (up ? "true" : "false");
    // The connection fields appear only while associated; a JSON reader must look at "associated"
    // before expecting them.
    if (up)
      std::cout << ",\"ssid\":" << JsonString(ssid) << ",\"bssid\":" << JsonString(Utf16ToUtf8(s.macAddress))
                << ",\"infrastructure\":" << s.infrastructure << ",\"encrypt\":" << s.encrypt << ",\"signal\":" << s.signalStrength
                << ",\"frequency\":" << s.channelFrequency << ",\"dataRate\":" << s.dataRate << ",\"frameSize\":" << s.frameSize
                << ",\"packetsIn\":" << s.packetsIn << ",\"packetsOut\":" << s.packetsOut << ",\"inErrors\":" << s.inErrors
                << ",\"outErrors\":" << s.outErrors;
    std::cout << "}\n";
    return;
  }
  std::cout << "interface  " << (name[0] == 0 ? "(no wireless adapter)" : Shown(Utf16ToUtf8(name))) << "\n";
  if (!up) {
    std::cout << "not associated\n";
    return;
  }
  std::cout << "ssid       " << Shown(ssid) << "\nbssid      " << Utf16ToUtf8(s.macAddress) << "\nsignal     " << s.signalStrength
            << " dBm\nchannel    " << s.channelFrequency << " MHz\nencrypt    " << s.encrypt << "\nrate       " << s.dataRate
            << " bit/s\npackets    in " << s.packetsIn << "  out " << s.packetsOut << "  errors " << s.inErrors << "/" << s.outErrors
            << "\n";
}

void Scan(Context &ctx) {
  if (!Local(ctx, "scan")) return;
  // Room for 100 networks, and the call is told the same number. There is no second call for more,
  // unlike in Configs.
  std::vector<NetworkStruct> n(100);
  const int count = wlan_GetAvailableNetworks(n.data(), 100);
  if (ctx.json) std::cout << "[";
  for (int i = 0; i < count; ++i) {
    const NetworkStruct &x = n[static_cast<std::size_t>(i)];
    const std::string ssid = SsidText(x.ssid, x.ssidLength);
    if (ctx.json)
      std::cout << (i ? "," : "") << "{\"ssid\":" << JsonString(ssid) << ",\"bssid\":" << JsonString(Utf16ToUtf8(x.macAddress))
                << ",\"infrastructure\":" << x.infrastructure << ",\"auth\":" << x.auth << ",\"encrypt\":" << x.encrypt
                << ",\"signal\":" << x.signalStrength << ",\"frequency\":" << x.channelFrequency << "}";
    else
      std::cout << Shown(ssid) << "  " << Utf16ToUtf8(x.macAddress) << "  " << x.signalStrength << " dBm  " << x.channelFrequency
                << " MHz  auth " << x.auth << "  encrypt " << x.encrypt << (x.infrastructure == 0 ? "  adhoc" : "") << "\n";
  }
  if (ctx.json) std::cout << "]\n";
}

void Configs(Context &ctx) {
  if (!Local(ctx, "configs")) return;
  std::vector<ConfigStruct> c(20);
  int count = wlan_ConfigGetAll(c.data(), 20);
  // A count above the capacity means the list did not fit, so the vector grows and the call is
  // repeated. With 25 saved, the first call returns 25 against 20, and the second fits. The list
  // may grow again between calls, hence a loop, and the limit of 3 keeps it from going on for
  // good.
  for (int tries = 0; count > static_cast<int>(c.size()) && tries < 3; ++tries) {
    c.resize(static_cast<std::size_t>(count));
    count = wlan_ConfigGetAll(c.data(), count);
  }
  // If the last try still reported more than fits, only the records the vector really has are
  // read.
  count = std::min(count, static_cast<int>(c.size()));
  if (ctx.json) std::cout << "[";
  for (int i = 0; i < count; ++i) {
    // Only descriptive fields are printed from the record; of the key settings, just the index is
    // shown.
    const ConfigStruct &x = c[static_cast<std::size_t>(i)];
    const std::string ssid = SsidText(x.ssid, x.ssidLength);
    if (ctx.json)
      std::cout << (i ? "," : "") << "{\"ssid\":" << JsonString(ssid) << ",\"encrypt\":" << x.encrypt << ",\"auth\":" << x.auth
                << ",\"eap\":" << x.eap << ",\"infrastructure\":" << x.infrastructure << ",\"keyIndex\":" << x.keyIndex << "}";
    else
      std::cout << Shown(ssid) << "  encrypt " << x.encrypt << "  auth " << x.auth << "  eap " << x.eap << "  infrastructure "
                << x.infrastructure << "  key index " << x.keyIndex << "\n";
  }
  if (ctx.json) std::cout << "]\n";
  // The records may hold key material the backend gave back.
  std::memset(c.data(), 0, c.size() * sizeof(ConfigStruct));
}

// Capacity is in UTF-16 units, so a character outside the basic plane uses two. Text that is too
// long leaves the field untouched. No terminator is written, so the field must already be zero
// beyond the text.
bool PutText(const std::string &text, WCHAR *field, std::size_t capacity) {
  const std::u16string w = Utf8ToUtf16(text);
  if (w.size() > capacity) return false;
  std::copy(w.begin(), w.end(), field);
  return true;
}

// An eap of -1 means the option was not given, which lets Save tell it apart from an explicit 0.
struct SaveArgs {
  std::string ssid, security = "open", user;
  int keyIndex = 1, eap = -1;
  bool adhoc = false;
};

void Save(Context &ctx, const SaveArgs &a) {
  if (!SsidArg(ctx, a.ssid) || !Local(ctx, "save")) return;
  ConfigStruct c{};
  // The library's defaults go in first so that the fields set below override them; called later,
  // it could undo those settings.
  wlan_ConfigSetDefault(&c);
  c.ssidLength = static_cast<uint32_t>(a.ssid.size());
  std::memcpy(c.ssid, a.ssid.data(), a.ssid.size());
  c.infrastructure = a.adhoc ? 0 : 1;
  c.keyIndex = a.keyIndex;
  // A given value holds for every security mode. Without one, wpa-psk and wep set 0 further down,
  // while the other modes keep the default.
  if (a.eap >= 0) c.eap = a.eap;
  std::string secret;
  // The known modes record a failure here instead of returning, so every one of them passes
  // through the wiping below.
  bool ok = true;
  if (a.security == "open") {
    c.encrypt = 0;
  } else if (a.security == "wpa-psk") {
    c.encrypt = 3;
    c.auth = 2;
    if (a.eap < 0) c.eap = 0;
    // The order matters: the text is copied only once a secret was read, and one too long for the
    // field makes ok false.
    ok = ReadSecret("pass phrase (8 to 63 characters, or 64 hexadecimal digits)", &secret) && PutText(secret, c.psk, WLAN_PSK_CHARS);
  } else if (a.security == "wep") {
    c.encrypt = 1;
    if (a.eap < 0) c.eap = 0;
    // Lets the key number 1 to 4 pick its field as index 0 to 3.
    WCHAR *keys[4] = {c.wepKey1, c.wepKey2, c.wepKey3, c.wepKey4};
    // The range tests stand before PutText, so keys is not indexed with a bad number: with
    // --key-index 5 the chain stops at the upper limit. The capacity is one less than the field,
    // leaving its last character as the terminator.
    ok = ReadSecret("WEP key " + std::to_string(a.keyIndex) + " (5 or 13 characters, or 10 or 26 hexadecimal digits)", &secret) &&
         a.keyIndex >= 1 && a.keyIndex <= 4 && PutText(secret, keys[a.keyIndex - 1], WLAN_WEP_KEY_CHARS - 1);
    // Stays 0 when no usable key was given; otherwise the library derives it from the key's
    // length, counted in UTF-16 units like the stored text.
    int code = 0;
    if (ok) wlan_GetWEPKeyLength(keys[a.keyIndex - 1], static_cast<int>(Utf8ToUtf16(secret).size()), &code);
    (&c.keyLength1)[a.keyIndex >= 1 && a.keyIndex <= 4 ? a.keyIndex - 1 : 0] = code;
  } else if (a.security == "wpa" || a.security == "8021x") {
    // The two modes differ only in the encrypt value, 4 or 2; the credentials are handled alike.
    c.encrypt = a.security == "wpa" ? 4 : 2;
    c.auth = 2;
    if (a.user.size() > WLAN_CREDENTIAL_BYTES) ok = false;
    // The length is capped even though an overlong name has already made ok false, because the
    // copy on the next line runs either way and must stay inside the field.
    c.userNameLength = static_cast<uint32_t>(std::min<std::size_t>(a.user.size(), WLAN_CREDENTIAL_BYTES));
    std::memcpy(c.userName, a.user.data(), c.userNameLength);
    // Without --user no password is asked for, and the configuration is saved with both
    // credentials empty.
    if (ok && !a.user.empty()) {
      // Credentials are stored as counted bytes, unlike the keys, so the limit applies to the
      // UTF-8 size and no terminator is needed.
      ok = ReadSecret("password", &secret) && secret.size() <= WLAN_CREDENTIAL_BYTES;
      if (ok) {
        c.userPasswordLength = static_cast<uint32_t>(secret.size());
        std::memcpy(c.userPassword, secret.data(), secret.size());
      }
    }
  } else {
    // An unknown mode is turned away before a secret has been read, so this early return has
    // nothing to wipe.
    std::cerr << "vsl: --security is open, wep, wpa-psk, wpa or 8021x\n";
    ctx.exitCode = kUsage;
    return;
  }
  // By now the secret has been copied into c or refused, so it is wiped here once for both
  // outcomes.
  Wipe(secret);
  if (!ok) {
    std::memset(&c, 0, sizeof c);
    std::cerr << "vsl: no usable secret was given (it is read from standard input)\n";
    ctx.exitCode = kUsage;
    return;
  }
  // The result is held in rc so that c, which may contain the key or password, is cleared before
  // anything is reported.
  const SdkErrorCode rc = wlan_ConfigSave(&c);
  std::memset(&c, 0, sizeof c);
  CheckCode(ctx, "wlan_ConfigSave", rc);
}

// Shared by remove and connect, which differ only in the function called. The name goes over as
// pointer and length, as an SSID may contain any byte. what also builds the name in the error
// text: "Connect" becomes "wlan_Connect".
void BySsid(Context &ctx, const std::string &what, const std::string &ssid, SdkErrorCode (*fn)(const unsigned char *, int)) {
  if (!SsidArg(ctx, ssid) || !Local(ctx, what)) return;
  CheckCode(ctx, ("wlan_" + what).c_str(), fn(reinterpret_cast<const unsigned char *>(ssid.data()), static_cast<int>(ssid.size())));
}

// bitrate / radio-mode / tx-power: print, or set with a value.
void Setting(Context &ctx, const std::string &what, const std::vector<std::string> &value, SdkErrorCode (*get)(int *),
             SdkErrorCode (*set)(int)) {
  if (!Local(ctx, what)) return;
  // No value on the command line means print the current one; only the first element is used when
  // setting.
  if (value.empty()) {
    int v = 0;
    if (!CheckCode(ctx, what.c_str(), get(&v))) return;
    std::cout << (ctx.json ? "{\"value\":" + std::to_string(v) + "}" : std::to_string(v)) << "\n";
    return;
  }
  uint32_t v = 0;
  // The setter takes a signed int, so the limit is 2147483647; the next value, 0x80000000, would
  // turn negative in the cast.
  if (!ParseCode(value[0], &v) || v > 0x7FFFFFFFu) {
    std::cerr << "vsl: '" << Shown(value[0]) << "' is not a number\n";
    ctx.exitCode = kUsage;
    return;
  }
  CheckCode(ctx, what.c_str(), set(static_cast<int>(v)));
}

// Validators need no radio; a secret to validate comes from standard input.
void Validate(Context &ctx, const std::string &kind, const std::string &value) {
  // Asks for less than the other commands here: a terminal, but not a local one.
  if (!ctx.NeedTerminal()) return;
  SdkErrorCode rc = 0;
  int number = 0;
  uint32_t parsed = 0;
  // Tried before the kind is known. For ssid, psk and wep the outcome does not matter; for the
  // numeric kinds a value that is no number matches no branch and ends at the usage message.
  const bool isNumber = ParseCode(value, &parsed);
  number = static_cast<int>(parsed);
  if (kind == "ssid") {
    // Passed on without SsidArg, since judging a wrong length is the library's task here, and an
    // empty value is a fair question too.
    rc = wlan_IsSSIDValid(reinterpret_cast<const unsigned char *>(value.data()), static_cast<int>(value.size()));
  } else if (kind == "psk" || kind == "wep") {
    std::string secret;
    // A failed read is validated as an empty secret, so the user gets the library's verdict and
    // not a separate error.
    if (!ReadSecret(kind == "psk" ? "pass phrase" : "WEP key", &secret)) secret.clear();
    std::u16string w = Utf8ToUtf16(secret);
    Wipe(secret);
    int code = 0;
    rc = kind == "psk" ? wlan_IsPSKValid(w.c_str(), static_cast<int>(w.size()))
                       : wlan_GetWEPKeyLength(w.c_str(), static_cast<int>(w.size()), &code);
    // The UTF-16 form is a second copy of the secret that Wipe did not reach, so it is cleared as
    // soon as the validator has used it.
    std::fill(w.begin(), w.end(), u'\0');
    if (kind == "wep" && rc == 0) std::cout << "key length code " << code << "\n";
  } else if (isNumber && kind == "auth") {
    rc = wlan_IsAuthValid(number);
  } else if (isNumber && kind == "encrypt") {
    rc = wlan_IsEncryptValid(number);
  } else if (isNumber && kind == "infrastructure") {
    rc = wlan_IsInfrastructureValid(number);
  } else if (isNumber && kind == "eap") {
    rc = wlan_IsEAPValid(number);
  } else if (isNumber && kind == "wep-index") {
    rc = wlan_IsWEPIndexValid(number);
  } else {
    std::cerr << "vsl: usage: vsl wlan validate ssid TEXT | psk | wep | auth|encrypt|infrastructure|eap|wep-index NUMBER\n";
    ctx.exitCode = kUsage;
    return;
  }
  // For wep the key length code printed above is the answer, so "valid" is left out.
  if (CheckCode(ctx, "validate", rc) && kind != "wep") std::cout << "valid\n";
}

}  // namespace

void AddWlanCommands(CLI::App &app, Context &ctx) {
  auto *w = app.add_subcommand("wlan", "Wireless LAN: status, scans, saved networks, radio settings, the emulated access points");
  w->require_subcommand(1);
  w->add_subcommand("status", "The current association")->callback([&ctx] { Status(ctx); });
  w->add_subcommand("scan", "The networks the radio sees")->callback([&ctx] { Scan(ctx); });
  w->add_subcommand("configs", "The saved network configurations (never their keys)")->callback([&ctx] { Configs(ctx); });

  // Holds the defaults of SaveArgs until the parser overwrites them, so options left out keep
  // "open", key 1 and no EAP value. The callback's copy of the pointer keeps it alive after this
  // function returns.
  auto save = std::make_shared<SaveArgs>();
  auto *sv = w->add_subcommand("save", "Save a network configuration; its key or password is read from standard input");
  sv->add_option("ssid", save->ssid, "the network name")->required();
  sv->add_option("--security", save->security, "open, wep, wpa-psk, wpa or 8021x");
  sv->add_option("--key-index", save->keyIndex, "the transmit WEP key, 1 to 4");
  sv->add_option("--eap", save->eap, "the EAP value of the API");
  sv->add_option("--user", save->user, "the 802.1X user name");
  sv->add_flag("--adhoc", save->adhoc, "an ad hoc network");
  sv->callback([&ctx, save] { Save(ctx, *save); });

  // Remove and connect can share one string, because exactly one wlan subcommand runs.
  auto ssid = std::make_shared<std::string>();
  auto *rm = w->add_subcommand("remove", "Remove a saved configuration");
  rm->add_option("ssid", *ssid, "the network name")->required();
  rm->callback([&ctx, ssid] { BySsid(ctx, "ConfigRemove", *ssid, &wlan_ConfigRemove); });
  auto *cn = w->add_subcommand("connect", "Connect to a saved network");
  cn->add_option("ssid", *ssid, "the network name")->required();
  cn->callback([&ctx, ssid] { BySsid(ctx, "Connect", *ssid, &wlan_Connect); });

  auto onoff = std::make_shared<std::string>();
  auto *all = w->add_subcommand("connect-to-all", "Whether to connect to any open network (print, or on|off)");
  all->add_option("state", *onoff, "on or off");
  all->callback([&ctx, onoff] {
    if (!Local(ctx, "connect-to-all")) return;
    // The argument is optional, and leaving it out asks for the current setting; any word other
    // than on or off is a usage error, so a typo does not switch it off.
    if (onoff->empty()) {
      bool on = false;
      if (CheckCode(ctx, "wlan_GetConnectToAll", wlan_GetConnectToAll(&on)))
        std::cout << (ctx.json ? std::string("{\"connectToAll\":") + (on ? "true}" : "false}") : on ? "on" : "off") << "\n";
      return;
    }
    if (*onoff != "on" && *onoff != "off") {
      std::cerr << "vsl: on or off\n";
      ctx.exitCode = kUsage;
      return;
    }
    CheckCode(ctx, "wlan_SetConnectToAll", wlan_SetConnectToAll(*onoff == "on"));
  });

  // Describes one integer setting by its getter and setter, so that three subcommands can share
  // Setting.
  struct Radio {
    const char *name;
    const char *help;
    SdkErrorCode (*get)(int *);
    SdkErrorCode (*set)(int);
  };
  // Must be static: the callbacks below hold references to these entries and run after this
  // function has returned.
  static const Radio kRadio[] = {{"bitrate", "The active profile's bit rate (print, or set)", &wlan_GetBitRate, &wlan_SetBitRate},
                                 {"radio-mode", "The active profile's radio mode (print, or set)", &wlan_GetRadioMode, &wlan_SetRadioMode},
                                 {"tx-power", "Transmit power in percent (print, or set)", &wlan_GetTransmitPower, &wlan_SetTransmitPower}};
  for (const Radio &r : kRadio) {
    // A fresh vector for each setting. It stays empty when no value is given, which is how Setting
    // knows to print.
    auto value = std::make_shared<std::vector<std::string>>();
    auto *s = w->add_subcommand(r.name, r.help);
    s->add_option("value", *value, "the new value");
    s->callback([&ctx, &r, value] { Setting(ctx, r.name, *value, r.get, r.set); });
  }

  // value is optional to the parser since psk and wep do not use it; a numeric kind without one is
  // caught in Validate.
  auto kind = std::make_shared<std::string>(), value = std::make_shared<std::string>();
  auto *v = w->add_subcommand("validate", "Check a value with the library's rules (psk and wep read standard input)");
  v->add_option("kind", *kind, "ssid, psk, wep, auth, encrypt, infrastructure, eap, wep-index")->required();
  v->add_option("value", *value, "the value (not for psk and wep)");
  v->callback([&ctx, kind, value] { Validate(ctx, *kind, *value); });

  auto rest = std::make_shared<std::vector<std::string>>();
  auto *ap = w->add_subcommand("ap", "The emulated access points: list | add SSID [KEY=VALUE...] | set SSID|BSSID KEY=VALUE... | remove SSID|BSSID");
  ap->add_option("args", *rest, "the action and its arguments");
  // Lets words that look like unknown options through instead of stopping the parse; the callback
  // fetches them with remaining().
  ap->allow_extras();
  ap->callback([&ctx, rest, ap] {
    std::vector<std::string> args{"wlan-ap"};
    args.insert(args.end(), rest->begin(), rest->end());
    // Leftover words go after the positional ones, so such a word moves to the end wherever it was
    // typed. Plain input keeps its order: "ap remove Cafe" becomes wlan-ap, remove, Cafe.
    for (const auto &x : ap->remaining()) args.push_back(x);
    ctx.RunControl(args);
  });
  w->add_subcommand("state", "The emulated radios' connection states (hardware control)")->callback([&ctx] {
    ctx.RunControl({"wlan-state"});
  });
}

}  // namespace vsl
