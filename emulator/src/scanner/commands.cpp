// Control commands of the scanner hardware:
//   scan SYMBOLOGY DATA [--hex]        a bar code in front of the engine
//   scan-fail [REASON]                 a scan that read nothing (default reason 2)
//   scanner-trigger on|off             the scan trigger pulled or let go
//   scanner-click single|double [CHAR] a click (a double click carries CHAR, default 'A')
//   scanner-state                      enabled state, windows, settings, counters
//   imager-trigger press|release       the imager's trigger (trigger capture)
//   imager-image                       the newest captured image (its bytes in hexadecimal with --json)
// SYMBOLOGY is a scan-control code (11, 0x1C) or a name (EAN13, CODE128, QR, ...).
// DATA is UTF-8 text, or with --hex the bar code's bytes in hexadecimal.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "scanner/scanner_internal.h"
#include "vslemu/control.h"
#include "vslemu/scanner.h"
#include "vslemu/text.h"
#include "vslemu/text.h"

namespace vslemu {
namespace {

using control::Result;

// Parses the arguments of the scanner and imager control commands and carries them out on the
// hardware of the current terminal. Each handler checks its arguments first, looks up the hardware
// second and acts last, so a malformed command gets its usage text even on a terminal without a
// scanner. Scanner actions yield a ScanStatus, which Outcome turns into a Result, while the imager
// handlers build their own. Nothing is stored here between commands: g_registered ties the
// handlers to their names at start-up, and a handler's parameters begin at args[1].
Result Usage(const std::string &text) { return {control::kUsage, "", "vsl: " + text + "\n"}; }
// For a well-formed command that could not be carried out; the separate code lets a caller tell it
// from a typing mistake.
Result Failed(const std::string &text) { return {control::kFailed, "", "vsl: " + text + "\n"}; }

// Fills *failure only when it returns null, so a handler must test the pointer and return its
// failure Result at once.
ScannerHardware *Scanner(Result *failure) {
  ScannerHardware *s = ScannerHardware::Installed();
  if (s == nullptr) *failure = Failed("this terminal has no scanner (no [scanner] in its profile, or a bare host)");
  return s;
}

// Only Queued counts as success; any other status becomes a failure with its reason, such as "vsl:
// scan refused: the scanner is disabled; nothing was delivered". Success prints nothing in text
// mode. The word in what doubles as the JSON action, so it should match the command's name.
Result Outcome(ScanStatus status, const std::string &what, bool json) {
  if (status != ScanStatus::Queued) return Failed(what + " refused: " + ScanStatusText(status) + "; nothing was delivered");
  if (json) return {control::kOk, "{\"action\":" + JsonString(what) + ",\"delivered\":true}\n", ""};
  return {control::kOk, "", ""};
}

// Collects and checks the digits before converting, so *bytes is untouched on failure. Blanks and
// colons are skipped wherever they stand: "00:ff 1b" gives 00, FF, 1B. Empty text succeeds with no
// bytes.
bool ParseHex(const std::string &text, std::vector<uint8_t> *bytes) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':') continue;
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
    digits.push_back(c);
  }
  // An odd count would leave half a byte at the end, so "abc" is refused rather than padded.
  if (digits.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2)
    bytes->push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  return true;
}

// Plain decimal only, without sign, blanks or 0x. *v is written only on success, so a caller's
// default survives a refusal.
bool ParseNumber(const std::string &s, uint32_t *v) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // Ten digits fit easily in 64 bits, so the conversion cannot overflow and the range check below
  // sees the true value: 4294967295 passes, 4294967296 does not.
  const unsigned long long n = std::strtoull(s.c_str(), nullptr, 10);
  if (n > 0xFFFFFFFFull) return false;
  *v = static_cast<uint32_t>(n);
  return true;
}

Result ScanCommand(const std::vector<std::string> &args, bool json) {
  bool hex = false;
  std::vector<std::string> rest;
  // The flag is filtered out wherever it stands, so it may come before, between or after the two
  // parameters.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--hex")
      hex = true;
    else
      rest.push_back(args[i]);
  }
  if (rest.size() != 2) return Usage("usage: scan SYMBOLOGY DATA [--hex]  (SYMBOLOGY: EAN13, CODE128, QR, ... or 0..172)");
  uint32_t symbology = 0;
  if (!ParseSymbology(rest[0], &symbology))
    return Usage("'" + rest[0] + "' is not a symbology (a code 0..172 or a name such as EAN13, CODE128, QR)");
  std::u16string data;
  if (hex) {
    std::vector<uint8_t> bytes;
    if (!ParseHex(rest[1], &bytes)) return Usage("'" + rest[1] + "' is not hexadecimal bytes (such as 00ff1b)");
    // Each byte becomes one character of the bar code with no decoding, so C3 A9 stays two
    // characters here but would be a single one through the text branch below.
    data = BarcodeFromBytes(bytes);
  } else {
    data = Utf8ToUtf16(rest[1]);
  }
  Result failure;
  ScannerHardware *s = Scanner(&failure);
  if (s == nullptr) return failure;
  return Outcome(s->Scan(symbology, data), "scan", json);
}

Result ScanFailCommand(const std::vector<std::string> &args, bool json) {
  if (args.size() > 2) return Usage("usage: scan-fail [REASON]");
  // Stays in force when no argument is given, because ParseNumber is then not called.
  uint32_t reason = kScanFailedNoDecode;
  if (args.size() == 2 && !ParseNumber(args[1], &reason)) return Usage("'" + args[1] + "' is not a reason number");
  Result failure;
  ScannerHardware *s = Scanner(&failure);
  if (s == nullptr) return failure;
  return Outcome(s->ScanFailed(reason), "scan-fail", json);
}

Result TriggerCommand(const std::vector<std::string> &args, bool json) {
  if (args.size() != 2 || (args[1] != "on" && args[1] != "off")) return Usage("usage: scanner-trigger on|off");
  Result failure;
  ScannerHardware *s = Scanner(&failure);
  if (s == nullptr) return failure;
  return Outcome(s->Trigger(args[1] == "on"), "scanner-trigger", json);
}

Result ClickCommand(const std::vector<std::string> &args, bool json) {
  // The size test comes first on both lines so that args[1] is not read when it does not exist. A
  // CHAR after "single" matches neither form and gets the usage text.
  const bool single = args.size() == 2 && args[1] == "single";
  const bool dbl = (args.size() == 2 || args.size() == 3) && args[1] == "double";
  if (!single && !dbl) return Usage("usage: scanner-click single|double [CHAR]");
  char16_t character = u'A';
  if (args.size() == 3) {
    const std::u16string c = Utf8ToUtf16(args[2]);
    // The length counts UTF-16 units, so a character outside the basic plane, which takes two, is
    // refused just like a longer string or an empty one.
    if (c.size() != 1) return Usage("'" + args[2] + "' is not one character");
    character = c[0];
  }
  Result failure;
  ScannerHardware *s = Scanner(&failure);
  if (s == nullptr) return failure;
  return Outcome(single ? s->SingleClick() : s->DoubleClick(character), "scanner-click", json);
}

// The handle as a decimal number, which can stand unquoted in JSON.
std::string WindowText(HWND w) { return std::to_string(reinterpret_cast<uintptr_t>(w)); }

// Reports only and changes nothing. Windows, settings, counters and flags come from separate
// calls, so on a busy scanner they may belong to slightly different moments.
Result StateCommand(const std::vector<std::string> &args, bool json) {
  if (args.size() != 1) return Usage("usage: scanner-state");
  Result failure;
  ScannerHardware *s = Scanner(&failure);
  if (s == nullptr) return failure;
  const auto windows = s->Windows();
  const auto settings = s->Settings();
  const auto counters = s->Counters();
  ImagerHardware *imager = ImagerHardware::Installed();
  std::ostringstream out;
  if (json) {
    out << "{\"enabled\":" << (s->Enabled() ? "true" : "false") << ",\"softScan\":" << (s->SoftScanInProgress() ? "true" : "false")
        << ",\"windows\":[";
    // The comma goes before each element except the first, so an empty list comes out as [].
    for (std::size_t i = 0; i < windows.size(); ++i) out << (i ? "," : "") << WindowText(windows[i]);
    out << "],\"settings\":[";
    for (std::size_t i = 0; i < settings.size(); ++i)
      out << (i ? "," : "") << "{\"key\":" << JsonString(Utf16ToUtf8(settings[i].key)) << ",\"stored\":" << settings[i].stored
          << ",\"active\":" << settings[i].active << "}";
    out << "],\"sent\":" << counters.sent << ",\"failed\":" << counters.failed << ",\"dropped\":" << counters.dropped;
    // The imager is optional beside a scanner; without one the key is left out, so a JSON reader
    // must test for its presence.
    if (imager != nullptr)
      out << ",\"imager\":{\"powered\":" << (imager->Powered() ? "true" : "false")
          << ",\"scanning\":" << (imager->Scanning() ? "true" : "false") << ",\"captures\":" << imager->Captures()
          << "}";
    out << "}\n";
    return {control::kOk, out.str(), ""};
  }
  out << "enabled   " << (s->Enabled() ? "yes" : "no") << (s->SoftScanInProgress() ? "  (soft scan in progress)" : "") << "\n";
  for (HWND w : windows) out << "window    " << WindowText(w) << "\n";
  for (const auto &st : settings) {
    out << "setting   " << Shown(Utf16ToUtf8(st.key)) << " = " << st.stored;
    // A stored value takes effect only on a reload, so the active one is shown just where the two
    // differ.
    if (st.active != st.stored) out << "  (active " << st.active << " until reloaded)";
    out << "\n";
  }
  out << "messages  " << counters.sent << " delivered, " << counters.failed << " not taken, " << counters.dropped
      << " dropped at stop\n";
  if (imager != nullptr)
    out << "imager    " << (imager->Powered() ? "powered" : "off") << (imager->Scanning() ? ", scanning" : "") << "\n";
  return {control::kOk, out.str(), ""};
}

Result ImagerTriggerCommand(const std::vector<std::string> &args, bool json) {
  if (args.size() != 2 || (args[1] != "press" && args[1] != "release")) return Usage("usage: imager-trigger press|release");
  ImagerHardware *imager = ImagerHardware::Installed();
  if (imager == nullptr) return Failed("this terminal has no imager");
  // False means that the press or release reached no window, which the next line reports as a
  // failure.
  const bool ok = args[1] == "press" ? imager->PressTrigger() : imager->ReleaseTrigger();
  if (!ok) return Failed("no trigger-capture window to tell (trigger capture off, or the imager is powered off)");
  if (json) return {control::kOk, "{\"action\":\"imager-trigger\",\"delivered\":true}\n", ""};
  return {control::kOk, "", ""};
}

Result ImagerImageCommand(const std::vector<std::string> &args, bool json) {
  if (args.size() != 1) return Usage("usage: imager-image");
  ImagerHardware *imager = ImagerHardware::Installed();
  if (imager == nullptr) return Failed("this terminal has no imager");
  CapturedImage image;
  std::string why;
  // LastImage reads the picture back from its file, so this also fails when the file has been
  // removed since the capture.
  if (!imager->LastImage(&image, &why)) return Failed(why);
  if (!json) return {control::kOk, Shown(image.name) + "  " + std::to_string(image.bytes.size()) + " bytes  " + Shown(image.path) + "\n", ""};
  // Two hexadecimal digits for each byte, so the text is twice as long as the "bytes" figure
  // beside it.
  const std::string hex = HexBytes(reinterpret_cast<const uint8_t *>(image.bytes.data()), image.bytes.size());
  return {control::kOk,
          "{\"name\":" + JsonString(image.name) + ",\"path\":" + JsonString(image.path) + ",\"captures\":" +
              std::to_string(imager->Captures()) + ",\"bytes\":" + std::to_string(image.bytes.size()) + ",\"hex\":\"" + hex +
              "\"}\n",
          ""};
}

// Runs during static initialisation, before main. The && chain stops at the first AddCommand that
// returns false, and the commands after it are then not registered.
const bool g_registered = control::AddCommand("scan", &ScanCommand) && control::AddCommand("scan-fail", &ScanFailCommand) &&
                          control::AddCommand("scanner-trigger", &TriggerCommand) &&
                          control::AddCommand("scanner-click", &ClickCommand) &&
                          control::AddCommand("scanner-state", &StateCommand) &&
                          control::AddCommand("imager-trigger", &ImagerTriggerCommand) &&
                          control::AddCommand("imager-image", &ImagerImageCommand);

}  // namespace
}  // namespace vslemu
