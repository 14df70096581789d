// The [scanner] section, the settings file, the symbology names and the
// bounded text handling the scanner drivers share.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "profile/profile_toml.h"
#include "scanner/scanner_internal.h"
#include "util/debug.h"
#include "vslemu/text.h"
#include "vslhost/folder.h"
#include "vslhost/kernel.h"

namespace vslemu {

// Turns outside text into checked scanner values: bar code bytes, symbology names, the profile's
// configuration and the stored settings file. ReadScannerConfig starts from DefaultSettings and
// lays the profile's values over them, whereas LoadSettingsFile returns just what the file holds
// and leaves any merging to its caller. Both add settings through SetOrAdd, so keys are compared
// by SameKey without regard to ASCII case and a repeated key keeps one entry. A faulty profile is
// rejected as a whole, but a faulty line in the settings file is skipped and reported.
const char *ScanStatusText(ScanStatus status) {
  switch (status) {
    case ScanStatus::Queued: return "delivered";
    case ScanStatus::Disabled: return "the scanner is disabled";
    case ScanStatus::NoWindow: return "no window is registered with the scanner";
    case ScanStatus::TooLong: return "the bar code is longer than 4096 characters";
    case ScanStatus::BadSymbology: return "the symbology code is above 172";
    case ScanStatus::SymbologyDisabled: return "the symbology is disabled in the scanner's active settings";
    case ScanStatus::Stopped: return "the scanner is stopping";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new status lacks its text.
  return "unknown";
}

// Widens each byte to the character of the same number, so FF becomes U+00FF and a zero byte stays
// in the data.
std::u16string BarcodeFromBytes(const std::vector<uint8_t> &bytes) {
  std::u16string s;
  s.reserve(bytes.size());
  for (uint8_t b : bytes) s.push_back(static_cast<char16_t>(b));
  return s;
}

namespace {

struct NamedSymbology {
  const char *name;  // upper case, no separators
  uint32_t code;
};
// Only the typed text is folded before the comparison, so an entry with a small letter or a hyphen
// would not be found. Several names may share a code, as QR and QRCODE do.
constexpr NamedSymbology kSymbologyNames[] = {
    {"CODE39", 1},     {"CODABAR", 2},     {"CODE128", 3},  {"ITF", 6},         {"I2OF5", 6},     {"CODE93", 7},
    {"UPCA", 8},       {"UPCE", 9},        {"EAN8", 10},    {"EAN13", 11},      {"CODE11", 12},   {"MSI", 14},
    {"EAN128", 15},    {"GS1128", 15},     {"UPCE1", 16},   {"PDF417", 17},     {"DATAMATRIX", 27}, {"QR", 28},
    {"QRCODE", 28},    {"MAXICODE", 37},   {"RSS14", 48},   {"AZTEC", 162},
};

}  // namespace

// A leading digit decides for a number, anything else for a name. *code is written only on
// success. A number need not appear in the name table; it only has to be in range.
bool ParseSymbology(std::string_view text, uint32_t *code) {
  if (text.empty()) return false;
  if (std::isdigit(static_cast<unsigned char>(text[0])) != 0) {
    // "0x" alone is too short to count as hexadecimal, so it is read as decimal and refused at the
    // x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits(hex ? text.substr(2) : text);
    // Eight digits fit in 32 bits even in hexadecimal, so strtoul cannot overflow before the range
    // check.
    if (digits.empty() || digits.size() > 8) return false;
    for (char c : digits)
      if (hex ? std::isxdigit(static_cast<unsigned char>(c)) == 0 : (c < '0' || c > '9')) return false;
    // The base is given outright, so a leading zero does not mean octal: "010" is 10, and "0x1C"
    // is 28.
    const unsigned long v = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
    if (v > kMaxSymbologyCode) return false;
    *code = static_cast<uint32_t>(v);
    return true;
  }
  std::string folded;
  for (char c : text) {
    // Lets "ean-13", "EAN_13" and "Ean 13" all fold to EAN13. Text made only of separators folds
    // to nothing and matches no name.
    if (c == '-' || c == '_' || c == ' ') continue;
    folded.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  for (const auto &n : kSymbologyNames) {
    if (folded == n.name) {
      *code = n.code;
      return true;
    }
  }
  return false;
}

namespace scanner {

// The enable keys here must agree with those SymbologyEnableSetting returns. Callers get a fresh
// list that they may change.
std::vector<std::pair<std::u16string, uint32_t>> DefaultSettings() {
  return {
      {u"Code39Enable", 1},     {u"Code128Enable", 1},   {u"EAN13Enable", 1},    {u"EAN8Enable", 1},
      {u"UPCAEnable", 1},       {u"UPCEEnable", 1},      {u"I2of5Enable", 0},    {u"CodabarEnable", 0},
      {u"Code93Enable", 0},     {u"PDF417Enable", 1},    {u"DataMatrixEnable", 1}, {u"QRCodeEnable", 1},
      {u"BeepOnScan", 1},       {u"ScanTimeout", 5000},  {u"Code39MinLength", 2}, {u"Code39MaxLength", 55},
      {u"AimingPattern", 1},    {u"Illumination", 1},
  };
}

// Null means that no setting governs the code, as for 162 (AZTEC) or 15 (EAN128), so a caller must
// test for it before using the name.
const char16_t *SymbologyEnableSetting(uint32_t code) {
  switch (code) {
    case 1: return u"Code39Enable";
    case 2: return u"CodabarEnable";
    case 3: return u"Code128Enable";
    case 6: return u"I2of5Enable";
    case 7: return u"Code93Enable";
    case 8: return u"UPCAEnable";
    case 9: return u"UPCEEnable";
    case 10: return u"EAN8Enable";
    case 11: return u"EAN13Enable";
    case 17: return u"PDF417Enable";
    case 27: return u"DataMatrixEnable";
    case 28: return u"QRCodeEnable";
    default: return nullptr;
  }
}

// Folds ASCII letters only, independent of the locale; other letters must match exactly. 'a' (97)
// becomes 'A' (65) by subtracting 32.
bool SameKey(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

namespace {

// An equals sign or a line break inside a key would make its Key=value line in the settings file
// read back differently.
bool ValidKey(std::u16string_view key) {
  if (key.empty() || key.size() > 259) return false;
  for (char16_t c : key)
    if (c == u'\0' || c == u'=' || c == u'\n' || c == u'\r') return false;
  return true;
}

// An existing entry keeps its place and its spelling and takes the new value: setting
// "ean13enable" to 0 changes the entry "EAN13Enable". For duplicates the last value wins.
void SetOrAdd(std::vector<std::pair<std::u16string, uint32_t>> &list, std::u16string key, uint32_t value) {
  for (auto &kv : list) {
    if (SameKey(kv.first, key)) {
      kv.second = value;
      return;
    }
  }
  list.emplace_back(std::move(key), value);
}

// Returns false and leaves *into alone both when the key is absent and when its text is refused,
// so a default stays in place. Only a refusal adds an error here, and the length is counted in
// UTF-16 units.
bool ReadShortText(SectionReader &r, ProfileDiagnostics &diag, std::string_view key, bool allowEmpty,
                   std::u16string *into) {
  auto v = r.String(key);
  if (!v) return false;
  std::u16string w = Utf8ToUtf16(*v);
  if (w.size() > kMaxShortTextChars || (!allowEmpty && w.empty()) || w.find(u'\0') != std::u16string::npos) {
    diag.Error(r.table().get(key)->source(), std::string(key) + " must be 1 to " + std::to_string(kMaxShortTextChars) +
                                                 " characters without NUL");
    return false;
  }
  *into = std::move(w);
  return true;
}

}  // namespace

// Works on a local copy and hands it over only when no error was found, so *config is unchanged on
// failure. A profile without the section succeeds with the defaults.
bool ReadScannerConfig(const Profile &profile, ScannerConfig *config, std::string *error) {
  ProfileDiagnostics diag;
  diag.file = profile.source();
  const toml::table *section = ProfileDocument(profile).get_as<toml::table>("scanner");
  ScannerConfig c;
  c.settings = DefaultSettings();
  if (section != nullptr) {
    SectionReader r(*section, "[scanner]", diag);
    if (auto v = r.Bool("enabled")) c.enabled = *v;
    if (auto v = r.Bool("internal")) c.internalPresent = *v;
    ReadShortText(r, diag, "engine", false, &c.internalType);
    std::u16string external;
    // Set only when the profile names a type, so an absent key leaves externalType as
    // ScannerConfig initialised it.
    if (ReadShortText(r, diag, "external_type", false, &external)) c.externalType = external;
    if (const toml::table *s = r.Table("settings")) {
      for (auto &&[k, node] : *s) {
        const std::u16string key = Utf8ToUtf16(k.str());
        const auto *v = node.as_integer();
        if (!ValidKey(key)) {
          diag.Error(k.source(), "setting name '" + std::string(k.str()) + "' in [scanner.settings] must be 1 to 259 "
                                 "characters without '=' or line breaks");
        } else if (v == nullptr) {
          // TOML integers are signed 64-bit, so the range is tested before the cast; otherwise
          // 4294967296 would turn into 0.
          diag.Error(node.source(), "setting " + std::string(k.str()) + " in [scanner.settings] must be an integer");
        } else if (v->get() < 0 || v->get() > 0xFFFFFFFFll) {
          diag.Error(node.source(), "setting " + std::string(k.str()) + " in [scanner.settings] is outside 0..4294967295");
        } else {
          SetOrAdd(c.settings, key, static_cast<uint32_t>(v->get()));
        }
      }
    }
    if (const toml::table *im = r.Table("imager")) {
      SectionReader ri(*im, "[scanner.imager]", diag);
      if (auto v = ri.Bool("present")) c.imager.present = *v;
      ReadShortText(ri, diag, "name", false, &c.imager.name);
      ReadShortText(ri, diag, "driver_version", true, &c.imager.driverVersion);
      ReadShortText(ri, diag, "firmware_version", true, &c.imager.firmwareVersion);
      // Comes after the known keys of this table have been asked for, as does the call for the
      // outer section.
      ri.WarnUnknown();
    }
    r.WarnUnknown();
  }
  // Warnings go to the debug output even when errors make the profile fail.
  for (const auto &w : diag.warnings) DebugLine(w);
  if (!diag.errors.empty()) {
    if (error != nullptr) {
      error->clear();
      // All errors are joined, one to a line, so that a profile can be corrected in one pass.
      for (const auto &e : diag.errors) *error += (error->empty() ? "" : "\n") + e;
    }
    return false;
  }
  *config = std::move(c);
  return true;
}

// A missing file is normal and gives an empty list without a problem; a refused or failed read
// gives an empty list and its reason. problems may be null.
std::vector<std::pair<std::u16string, uint32_t>> LoadSettingsFile(const std::string &path,
                                                                  std::vector<std::string> *problems) {
  std::vector<std::pair<std::u16string, uint32_t>> out;
  // A settings file is a few kilobytes; anything far larger, or anything but
  // a regular file, is not ours and is not read at all.
  std::string text;
  vslhost::folder::Error err;
  switch (vslhost::folder::ReadPath(path, vslhost::folder::MaxBytes(vslhost::folder::Kind::Settings), &text, &err)) {
    case vslhost::folder::ReadResult::Ok: break;
    case vslhost::folder::ReadResult::Missing: return out;  // none yet
    case vslhost::folder::ReadResult::Refused:
    case vslhost::folder::ReadResult::Failed:
      if (problems != nullptr) problems->push_back(err.text);
      return out;
  }
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // getline removes only the line feed, so a file with CR LF endings would otherwise have a CR
    // after its last digit.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.rfind('=');
    // Needs a key, a value and at most ten digits. For "ScanTimeout=5000" the sign is at 11 of 16
    // characters, which leaves 16 - 11 - 1 = 4 digits.
    bool ok = eq != std::string::npos && eq > 0 && eq + 1 < line.size() && line.size() - eq - 1 <= 10;
    unsigned long long v = 0;
    if (ok) {
      // Checked by hand because strtoull would also accept blanks and a sign.
      for (std::size_t i = eq + 1; i < line.size(); ++i) ok = ok && line[i] >= '0' && line[i] <= '9';
      if (ok) v = std::strtoull(line.c_str() + eq + 1, nullptr, 10);
      ok = ok && v <= 0xFFFFFFFFull;
    }
    // eq may be npos when ok is false, so the key is cut out only after the checks.
    const std::u16string key = ok ? Utf8ToUtf16(line.substr(0, eq)) : std::u16string();
    if (!ok || !ValidKey(key)) {
      if (problems != nullptr) problems->push_back(path + ":" + std::to_string(number) + ": not a Key=value line");
      continue;
    }
    SetOrAdd(out, key, static_cast<uint32_t>(v));
  }
  return out;
}

// Builds the whole text first and writes it in one call. The heading starts with '#', which
// LoadSettingsFile skips. error may be null.
bool SaveSettingsFile(const std::string &path, const std::vector<std::pair<std::u16string, uint32_t>> &settings,
                      std::string *error) {
  std::string text = "# Stored settings of the scan-control service; written by the emulated terminal.\n";
  for (const auto &[k, v] : settings) text += Utf16ToUtf8(k) + "=" + std::to_string(v) + "\n";
  vslhost::folder::Error err;
  // Mode 0600 lets only the owner read and write the file.
  if (vslhost::folder::WritePath(path, text, 0600, &err)) return true;
  if (error != nullptr) *error = err.text;
  return false;
}

}  // namespace scanner
}  // namespace vslemu
