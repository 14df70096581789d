// The `registry` control command: get, set, delete, list, export and import
// on the booted host's registry.
//   registry get KEY NAME | registry set KEY NAME TYPE DATA... | registry delete KEY [NAME]
//   registry list KEY | registry export KEY FILE | registry import FILE
#include <charconv>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "vslemu/control.h"
#include "vslemu/text.h"
#include "vslhost/control.h"
#include "vslhost/registry.h"

namespace vslemu::control {
namespace {

// For arguments that cannot be understood. A well-formed request that the registry turns down goes
// through Failed, so the caller can tell the two by status.
Result Usage(const std::string &text) { return {kUsage, "", "vsl: " + text + "\n"}; }
Result Failed(const std::string &text) { return {kFailed, "", "vsl: " + text + "\n"}; }

// A code without its own text keeps its number, so code 1234 reads "error 1234".
std::string Win32Text(LONG code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND: return "not found";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_INVALID_HANDLE: return "invalid key";
    case ERROR_INVALID_PARAMETER: return "invalid parameter";
    case ERROR_KEY_DELETED: return "key was deleted";
    case ERROR_DISK_FULL: return "the disk is full; not saved";
    case ERROR_WRITE_FAULT: return "the registry file cannot be written; not saved";
    case ERROR_SHARING_VIOLATION: return "the terminal is owned by another process";
    default: return "error " + std::to_string(code);
  }
}

struct RootName {
  const char *shortName;
  const char *longName;
  HKEY key;
};

// The row of nulls ends the table: ParseKeyPath walks it until shortName is null, so new roots go
// above that row.
const RootName *Roots() {
  static const RootName roots[] = {
      {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
      {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
      {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
      {"HKU", "HKEY_USERS", HKEY_USERS},
      {nullptr, nullptr, nullptr},
  };
  return roots;
}

// Folds ASCII letters only, so the result does not depend on the locale. Both strings must end
// together: "HKC" against "HKCR" stops at i = 3 with 'R' left over and is no match.
bool SameIgnoringCase(const std::string &a, const char *b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// "HKLM\Software\X" (or with '/') into a root and a sub key.
bool ParseKeyPath(const std::string &path, HKEY *root, std::string *rootLong, std::u16string *sub) {
  // A copy is changed, so the caller can still quote the path as it was typed in messages.
  std::string p = path;
  for (auto &c : p)
    if (c == '/') c = '\\';
  // Without a separator slash is npos, and substr then takes the whole path as the root name.
  auto slash = p.find('\\');
  std::string head = p.substr(0, slash);
  for (const RootName *r = Roots(); r->shortName != nullptr; ++r) {
    if (SameIgnoringCase(head, r->shortName) || SameIgnoringCase(head, r->longName)) {
      *root = r->key;
      *rootLong = r->longName;
      // For "HKLM/Software/X/" the head is "HKLM" and the rest "Software\X\", which loses its last
      // backslash below. A bare root, or a root with only backslashes after it, gives an empty sub
      // key, meaning the root itself.
      std::string rest = slash == std::string::npos ? std::string() : p.substr(slash + 1);
      while (!rest.empty() && rest.back() == '\\') rest.pop_back();
      *sub = Utf8ToUtf16(rest);
      return true;
    }
  }
  // The outputs are written only on a match, so callers must not use them after false.
  return false;
}

// An open key, closed on every path.
class Key {
 public:
  ~Key() {
    if (h_ != nullptr) RegCloseKey(h_);
  }
  LONG Open(HKEY root, const std::u16string &sub) { return RegOpenKeyExW(root, sub.c_str(), 0, KEY_READ, &h_); }
  LONG Create(HKEY root, const std::u16string &sub) {
    // The call needs somewhere to report whether the key was new, but that says nothing about
    // which parents were made. RegistrySet therefore probes the path itself beforehand.
    DWORD disp = 0;
    return RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h_, &disp);
  }
  HKEY get() const { return h_; }

 private:
  // Null until a key is opened. Open and Create overwrite it without closing the old handle, so
  // use each Key for one open only.
  HKEY h_ = nullptr;
};

struct TypeName {
  const char *name;
  DWORD type;
};
// The types that set accepts. RegistrySet also takes the TypeText form, so "sz" and "REG_SZ" are
// the same. A type that is absent here, such as REG_DWORD_BIG_ENDIAN, can be shown but not set.
const TypeName kTypes[] = {
    {"sz", REG_SZ},         {"expand_sz", REG_EXPAND_SZ}, {"multi_sz", REG_MULTI_SZ}, {"binary", REG_BINARY},
    {"dword", REG_DWORD},   {"qword", REG_QWORD},         {"none", REG_NONE},
};

// An unlisted type keeps its number, so type 99 shows as "REG_99".
std::string TypeText(DWORD type) {
  switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN: return "REG_DWORD_BIG_ENDIAN";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
    default: return "REG_" + std::to_string(type);
  }
}

// Reads little-endian UTF-16 from byte `from` up to a NUL or the last whole pair; an odd last byte
// is ignored. `end` is set two bytes past the stop, so that it skips the NUL. With 41 00 00 00 42
// 00 00 00, starting at 0 gives "A" and end 4, and starting at 4 gives "B" and end 8.
std::u16string BytesToString(const std::vector<BYTE> &data, size_t from = 0, size_t *end = nullptr) {
  std::u16string s;
  size_t i = from;
  for (; i + 1 < data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    s.push_back(c);
  }
  if (end != nullptr) *end = i + 2;
  return s;
}

std::vector<std::string> MultiStrings(const std::vector<BYTE> &data) {
  std::vector<std::string> out;
  size_t pos = 0;
  // When the last string has no NUL, BytesToString puts `end` beyond the data; this test then
  // stops the loop before anything is read there.
  while (pos + 1 < data.size()) {
    size_t end = 0;
    std::u16string s = BytesToString(data, pos, &end);
    // An empty string is the list's terminator, so whatever follows it is not shown.
    if (s.empty()) break;
    out.push_back(Utf16ToUtf8(s));
    pos = end;
  }
  return out;
}

// Gives text such as "01,0a,ff", which ParseHexBytes can read back since it skips commas. Empty
// data gives an empty string.
std::string HexBytes(const std::vector<BYTE> &data) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < data.size(); ++i) {
    std::snprintf(b, sizeof b, "%02x", data[i]);
    if (i != 0) out += ",";
    out += b;
  }
  return out;
}

// n must not exceed 8, or the shift would pass the width of v. Bytes missing from short data count
// as zero: 2a 01 gives 0x012a, which is 298.
uint64_t LittleEndian(const std::vector<BYTE> &data, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n && i < data.size(); ++i) v |= static_cast<uint64_t>(data[i]) << (8 * i);
  return v;
}

// A value as text and as a JSON value.
void FormatValue(DWORD type, const std::vector<BYTE> &data, std::string *text, std::string *json) {
  char b[64];
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      // Text stops at the first NUL, so bytes stored after it do not appear in either form.
      std::string s = Utf16ToUtf8(BytesToString(data));
      *text = s;
      *json = JsonString(s);
      return;
    }
    case REG_MULTI_SZ: {
      auto list = MultiStrings(data);
      // The strings are appended one by one, so anything the caller left in the output has to go
      // first.
      text->clear();
      *json = "[";
      for (size_t i = 0; i < list.size(); ++i) {
        *text += (i ? "\n" : "") + list[i];
        *json += (i ? "," : "") + JsonString(list[i]);
      }
      *json += "]";
      return;
    }
    case REG_DWORD:
      // Only a value of exactly four bytes is shown as a number: 2a 00 00 00 becomes "0x0000002a
      // (42)" and the JSON number 42. Any other length breaks out to the hex dump, where the JSON
      // value is a string.
      if (data.size() == 4) {
        uint32_t v = static_cast<uint32_t>(LittleEndian(data, 4));
        std::snprintf(b, sizeof b, "0x%08x (%u)", v, v);
        *text = b;
        *json = std::to_string(v);
        return;
      }
      break;
    case REG_QWORD:
      if (data.size() == 8) {
        uint64_t v = LittleEndian(data, 8);
        std::snprintf(b, sizeof b, "0x%016llx (%llu)", static_cast<unsigned long long>(v), static_cast<unsigned long long>(v));
        *text = b;
        *json = std::to_string(v);
        return;
      }
      break;
    // Binary, untyped and unknown values are dumped as hex below, as are numbers of the wrong
    // length.
    default:
      break;
  }
  *text = HexBytes(data);
  *json = JsonString(*text);
}

// Asks for the size first and then reads. The value may grow between the two calls, so the read is
// tried up to four times, each time with the size last reported.
LONG QueryValue(HKEY key, const std::u16string &name, DWORD *type, std::vector<BYTE> *data) {
  DWORD size = 0;
  LONG rc = RegQueryValueExW(key, name.c_str(), nullptr, type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return rc;
  for (int attempt = 0; attempt < 4; ++attempt) {
    data->assign(size, 0);
    DWORD got = size;
    rc = RegQueryValueExW(key, name.c_str(), nullptr, type, data->empty() ? nullptr : data->data(), &got);
    if (rc == ERROR_MORE_DATA) {
      size = got;
      continue;
    }
    // The value may also have shrunk since the size was taken; this cuts off the unused zeros.
    if (rc == ERROR_SUCCESS) data->resize(got);
    return rc;
  }
  // Reached only when all four reads found the buffer too small, so rc is still ERROR_MORE_DATA.
  return rc;
}

// The value at `index`, its name and data, growing the buffer when the value
// grew in between.
LONG EnumValue(HKEY key, DWORD index, std::u16string *name, DWORD *type, std::vector<BYTE> *data) {
  // Starting with this code lets the loop run its first pass.
  LONG rc = ERROR_MORE_DATA;
  DWORD size = 0;
  for (int attempt = 0; attempt < 4 && rc == ERROR_MORE_DATA; ++attempt) {
    WCHAR buffer[256];
    // In, the room in the buffer; out, the length of the name. It must be set again on each pass
    // because the call overwrites it.
    DWORD chars = 256;
    data->assign(size, 0);
    DWORD got = size;
    rc = RegEnumValueW(key, index, buffer, &chars, nullptr, type, data->empty() ? nullptr : data->data(), &got);
    // With size 0 the data pointer is null, and the call can succeed while giving only the size. A
    // 6-byte value takes two passes: the first gets 6 > 0 and asks again, the second reads 6 bytes
    // and ends. A value without data is done in the first.
    if (rc == ERROR_SUCCESS && got > size) {
      size = got;  // only the size was asked for
      rc = ERROR_MORE_DATA;
    } else if (rc == ERROR_MORE_DATA) {
      size = got;
    } else if (rc == ERROR_SUCCESS) {
      data->resize(got);
      // Taken by length and not up to a NUL, so a name that holds a NUL stays whole.
      name->assign(buffer, chars);
    }
  }
  return rc;
}

// "@" stands for the key's default value, whose real name is empty. RegistryList prints the same
// sign.
std::u16string ValueName(const std::string &arg) { return arg == "@" ? std::u16string() : Utf8ToUtf16(arg); }

// Decimal, or hexadecimal after 0x, as vsl reads every number: a leading zero
// is not octal, and no sign, blank or text after a NUL slips through.
bool ParseUnsigned(const std::string &s, uint64_t max, uint64_t *out) {
  // More than two characters are needed, so a bare "0x" is read as decimal; that stops at the 'x'
  // and is refused.
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const char *first = s.data() + (hex ? 2 : 0);
  const char *last = s.data() + s.size();
  // Checked after the prefix is skipped, so "0x-5" is refused as well as "-5".
  if (first == last || *first == '+' || *first == '-') return false;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(first, last, v, hex ? 16 : 10);
  // Refuses numbers beyond 64 bits, text left over after the digits, and numbers above the
  // caller's limit. *out is written only on success.
  if (ec != std::errc() || end != last || v > max) return false;
  *out = v;
  return true;
}

// The arguments are joined before digits are paired, and separators are dropped without marking
// where a byte ends: "01,02" and "ff" give three bytes, while "1,2" gives the single byte 12. No
// arguments at all give empty data and true. Bytes are appended to *out.
bool ParseHexBytes(const std::vector<std::string> &args, size_t from, std::vector<BYTE> *out) {
  std::string all;
  for (size_t i = from; i < args.size(); ++i) all += args[i];
  std::string digits;
  for (char c : all) {
    if (c == ',' || c == ' ' || c == ':') continue;
    // The cast matters: isxdigit is undefined for a negative char, which a byte of non-ASCII text
    // can be.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return false;
  // Each pair is known to be hex by now, so stoul cannot throw.
  for (size_t i = 0; i < digits.size(); i += 2) out->push_back(static_cast<BYTE>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return true;
}

// Writes the low byte first and ends with a two-byte NUL, so "A" becomes 41 00 00 00. It appends,
// which lets a multi-string be built by repeated calls.
void AppendString(std::vector<BYTE> *out, const std::u16string &s) {
  for (char16_t c : s) {
    out->push_back(static_cast<BYTE>(c & 0xFF));
    out->push_back(static_cast<BYTE>(c >> 8));
  }
  out->push_back(0);
  out->push_back(0);
}

// a[0] is the command and a[1] the action, so KEY is a[2] and NAME a[3]. The action functions
// below count the same way.
Result RegistryGet(const std::vector<std::string> &a, bool json) {
  if (a.size() != 4) return Usage("usage: registry get KEY NAME");
  HKEY root;
  std::string rootName;
  std::u16string sub;
  if (!ParseKeyPath(a[2], &root, &rootName, &sub)) return Usage("unknown root key in '" + a[2] + "'");
  Key k;
  LONG rc = k.Open(root, sub);
  if (rc != ERROR_SUCCESS) return Failed("cannot open " + a[2] + ": " + Win32Text(rc));
  DWORD type = 0;
  std::vector<BYTE> data;
  rc = QueryValue(k.get(), ValueName(a[3]), &type, &data);
  if (rc != ERROR_SUCCESS) return Failed("cannot read " + a[2] + " " + a[3] + ": " + Win32Text(rc));
  std::string text, js;
  FormatValue(type, data, &text, &js);
  if (json)
    return {kOk, "{\"key\":" + JsonString(a[2]) + ",\"name\":" + JsonString(a[3]) + ",\"type\":" + JsonString(TypeText(type)) +
                     ",\"value\":" + js + "}\n", ""};
  return {kOk, text + "\n", ""};
}

// The type and data are fully parsed before the registry is touched, so a mistyped command leaves
// no new key behind.
Result RegistrySet(const std::vector<std::string> &a, bool) {
  if (a.size() < 5) return Usage("usage: registry set KEY NAME TYPE DATA...");
  HKEY root;
  std::string rootName;
  std::u16string sub;
  if (!ParseKeyPath(a[2], &root, &rootName, &sub)) return Usage("unknown root key in '" + a[2] + "'");
  DWORD type = 0;
  bool known = false;
  for (const auto &t : kTypes) {
    if (SameIgnoringCase(a[4], t.name) || SameIgnoringCase(a[4], TypeText(t.type).c_str())) {
      type = t.type;
      known = true;
    }
  }
  if (!known) return Usage("unknown value type '" + a[4] + "' (sz, expand_sz, multi_sz, binary, dword, qword, none)");
  std::vector<BYTE> data;
  uint64_t v = 0;
  switch (type) {
    case REG_DWORD:
      // The limit refuses 4294967296, which would lose its top bit in four bytes.
      if (a.size() != 6 || !ParseUnsigned(a[5], 0xFFFFFFFFull, &v)) return Usage("a dword takes one number (42 or 0x2a)");
      // Low byte first, as LittleEndian reads it back: 298 is stored as 2a 01 00 00.
      for (int i = 0; i < 4; ++i) data.push_back(static_cast<BYTE>(v >> (8 * i)));
      break;
    case REG_QWORD:
      if (a.size() != 6 || !ParseUnsigned(a[5], ~0ull, &v)) return Usage("a qword takes one number");
      for (int i = 0; i < 8; ++i) data.push_back(static_cast<BYTE>(v >> (8 * i)));
      break;
    case REG_SZ:
    case REG_EXPAND_SZ:
      if (a.size() != 6) return Usage("a string takes one argument (quote it)");
      // The terminator is part of the data, so an empty argument still stores two bytes.
      AppendString(&data, Utf8ToUtf16(a[5]));
      break;
    case REG_MULTI_SZ:
      for (size_t i = 5; i < a.size(); ++i) {
        // MultiStrings takes an empty string as the end of the list, so one in the middle would
        // hide those after it.
        if (a[i].empty()) return Usage("a multi-string cannot hold an empty string");
        AppendString(&data, Utf8ToUtf16(a[i]));
      }
      // One more NUL closes the list: "a" and "b" take 4 bytes each and 2 for the end, 10 in all.
      // With no strings only these two bytes are stored.
      data.push_back(0);
      data.push_back(0);
      break;
    // Binary and none both take hex, and both may be left without data.
    default:
      if (!ParseHexBytes(a, 5, &data)) return Usage("binary data is hex bytes (01,02,ff or 0102ff)");
      break;
  }
  // The first key of the path that is not there yet: a set that fails
  // takes back every key it made.
  std::u16string made;
  // Must run before Create, after which the whole path exists. For "A\B\C" with only A present,
  // end goes to 1 and "A" opens, then to 3 and "A\B" is not found, so made is "A\B". At the last
  // part end is npos and the prefix is the full path.
  for (std::size_t end = 0; end != std::u16string::npos && made.empty();) {
    end = sub.find(u'\\', end + 1);
    const std::u16string prefix = sub.substr(0, end);
    Key probe;
    // Only "not found" counts as a key to be made. Other errors are left for Create to report. An
    // empty prefix is the root itself and needs no probe.
    if (!prefix.empty() && probe.Open(root, prefix) == ERROR_FILE_NOT_FOUND) made = prefix;
  }
  Key k;
  LONG rc = k.Create(root, sub);
  if (rc != ERROR_SUCCESS) return Failed("cannot create " + a[2] + ": " + Win32Text(rc));
  rc = RegSetValueExW(k.get(), ValueName(a[3]).c_str(), 0, type, data.empty() ? nullptr : data.data(),
                      static_cast<DWORD>(data.size()));
  if (rc != ERROR_SUCCESS) {
    // An empty `made` means the whole path was there before, so nothing may be removed.
    if (!made.empty()) RegDeleteKeyW(root, made.c_str());
    return Failed("cannot write " + a[2] + " " + a[3] + ": " + Win32Text(rc));
  }
  return {kOk, "", ""};
}

// Three arguments delete the key itself, four delete one value in it; "@" as NAME picks the
// default value.
Result RegistryDelete(const std::vector<std::string> &a, bool) {
  if (a.size() != 3 && a.size() != 4) return Usage("usage: registry delete KEY [NAME]");
  HKEY root;
  std::string rootName;
  std::u16string sub;
  if (!ParseKeyPath(a[2], &root, &rootName, &sub)) return Usage("unknown root key in '" + a[2] + "'");
  if (a.size() == 3) {
    // Catches "HKLM" and "HKLM\" alike, since ParseKeyPath gives an empty sub key for both.
    if (sub.empty()) return Usage("a root key cannot be deleted");
    LONG rc = RegDeleteKeyW(root, sub.c_str());
    if (rc != ERROR_SUCCESS) return Failed("cannot delete " + a[2] + ": " + Win32Text(rc));
    return {kOk, "", ""};
  }
  Key k;
  // Open does not create, so deleting a value from an absent key fails here and leaves nothing
  // new.
  LONG rc = k.Open(root, sub);
  if (rc != ERROR_SUCCESS) return Failed("cannot open " + a[2] + ": " + Win32Text(rc));
  rc = RegDeleteValueW(k.get(), ValueName(a[3]).c_str());
  if (rc != ERROR_SUCCESS) return Failed("cannot delete " + a[2] + " " + a[3] + ": " + Win32Text(rc));
  return {kOk, "", ""};
}

// Sub keys are gathered first, then values are read one at a time. The text and JSON forms are
// built side by side, and the flag picks one at the end.
Result RegistryList(const std::vector<std::string> &a, bool json) {
  if (a.size() != 3) return Usage("usage: registry list KEY");
  HKEY root;
  std::string rootName;
  std::u16string sub;
  if (!ParseKeyPath(a[2], &root, &rootName, &sub)) return Usage("unknown root key in '" + a[2] + "'");
  Key k;
  LONG rc = k.Open(root, sub);
  if (rc != ERROR_SUCCESS) return Failed("cannot open " + a[2] + ": " + Win32Text(rc));
  std::vector<std::string> keys;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // Declared inside the loop because each call replaces the buffer size with the length of the
    // name.
    DWORD chars = 256;
    rc = RegEnumKeyExW(k.get(), i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) break;
    keys.push_back(Utf16ToUtf8(std::u16string(name, chars)));
  }
  std::ostringstream text, js;
  // Shows the long root name whatever was typed, so "hklm/software" is listed as
  // "HKEY_LOCAL_MACHINE\software".
  std::string full = rootName + (sub.empty() ? "" : "\\" + Utf16ToUtf8(sub));
  text << "[" << Shown(full) << "]\n";
  js << "{\"key\":" << JsonString(full) << ",\"keys\":[";
  for (size_t i = 0; i < keys.size(); ++i) {
    // The closing backslash tells a sub key from a value in the text form.
    text << "  " << Shown(keys[i]) << "\\\n";
    js << (i ? "," : "") << JsonString(keys[i]);
  }
  js << "],\"values\":[";
  bool firstValue = true;
  for (DWORD i = 0;; ++i) {
    std::u16string vname;
    DWORD type = 0;
    std::vector<BYTE> data;
    // By index, not by name: a name holding a NUL cannot be looked up.
    rc = EnumValue(k.get(), i, &vname, &type, &data);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    // Nothing has been output yet, so a failure part way drops the listing instead of returning
    // half of it.
    if (rc != ERROR_SUCCESS) return Failed("cannot list " + a[2] + ": " + Win32Text(rc));
    std::string t, j;
    FormatValue(type, data, &t, &j);
    // Only the text form shows "@"; the JSON keeps the empty name.
    std::string shown = vname.empty() ? "@" : Utf16ToUtf8(vname);
    // FormatValue puts newlines between multi-strings; as spaces they keep each value on one line.
    for (auto &c : t)
      if (c == '\n') c = ' ';
    text << "  " << Shown(shown) << "  " << TypeText(type) << "  " << Shown(t) << "\n";
    js << (firstValue ? "" : ",") << "{\"name\":" << JsonString(Utf16ToUtf8(vname)) << ",\"type\":" << JsonString(TypeText(type))
       << ",\"value\":" << j << "}";
    firstValue = false;
  }
  js << "]}\n";
  return {kOk, json ? js.str() : text.str(), ""};
}

Result RegistryExport(const std::vector<std::string> &a, bool) {
  if (a.size() != 4) return Usage("usage: registry export KEY FILE");
  HKEY root;
  std::string rootName;
  std::u16string sub;
  if (!ParseKeyPath(a[2], &root, &rootName, &sub)) return Usage("unknown root key in '" + a[2] + "'");
  // The host takes root and sub key as one string, so they are joined again with the long root
  // name.
  std::string full = rootName + (sub.empty() ? "" : "\\" + Utf16ToUtf8(sub));
  // Zeroed so that an untouched buffer reads as empty and the general message is used instead.
  char err[512] = {0};
  if (!VslHostRegistryExport(full.c_str(), a[3].c_str(), err, sizeof err)) return Failed(err[0] ? err : "export failed");
  return {kOk, "", ""};
}

Result RegistryImport(const std::vector<std::string> &a, bool) {
  if (a.size() != 3) return Usage("usage: registry import FILE");
  char err[512] = {0};
  if (!VslHostRegistryImport(a[2].c_str(), err, sizeof err)) return Failed(err[0] ? err : "import failed");
  return {kOk, "", ""};
}

// Each action checks its own argument count; here only the action word itself must be present.
Result Registry(const std::vector<std::string> &a, bool json) {
  if (a.size() < 2) return Usage("usage: registry get|set|delete|list|export|import ...");
  const std::string &act = a[1];
  if (act == "get") return RegistryGet(a, json);
  if (act == "set") return RegistrySet(a, json);
  if (act == "delete") return RegistryDelete(a, json);
  if (act == "list") return RegistryList(a, json);
  if (act == "export") return RegistryExport(a, json);
  if (act == "import") return RegistryImport(a, json);
  return Usage("unknown registry action '" + act + "'");
}

// The variable exists for its initialiser, which registers the command while the program starts.
// Nothing else refers to Registry.
const bool g_registered = AddCommand("registry", &Registry);

}  // namespace
}  // namespace vslemu::control
