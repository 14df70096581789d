// Reading and writing the registry's regedit text files.
#include "registry/regfile.h"

#include <array>
#include <cstdio>

namespace vslhost::regfile {
namespace {

// Indexed by root number: the position of a name here is the value ParseRoot stores and RootName
// looks up, so the order must match kShortRootNames and whatever callers take 0 to 3 to mean.
constexpr std::array<const char *, kRootCount> kRootNames = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                                            "HKEY_USERS"};
// Accepted when reading only; RootName returns the long form, so a file that says HKLM is written
// back as HKEY_LOCAL_MACHINE.
constexpr std::array<const char *, kRootCount> kShortRootNames = {"HKCR", "HKCU", "HKLM", "HKU"};

// A file with this many problems is garbage; listing more helps nobody.
constexpr size_t kMaxErrors = 50;
// regedit wraps hex data near 80 columns.
constexpr size_t kWrapColumn = 76;

// The Win32 registry type numbers that have a spelling of their own in the text. Every other type
// is written as hex(type), with the number in hex.
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;

// Folds ASCII letters only and ignores the locale, which is enough for the root names and data
// prefixes it is used on.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}
std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}
std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Encodes whatever number it is given, surrogates included, so callers must pair or replace those
// first.
void AppendUtf8(std::string *out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Splits code points above 0xFFFF into a pair: 0x1F600 less 0x10000 is 0xF600, whose top ten bits
// give 0xD83D and low ten bits 0xDE00.
void AppendUtf16(std::u16string *out, uint32_t cp) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Decodes one UTF-8 sequence at s[*i]; false for ill-formed input (overlong
// forms, surrogates, beyond U+10FFFF, cut short).
bool DecodeUtf8(std::string_view s, size_t *i, uint32_t *cp) {
  auto b0 = static_cast<unsigned char>(s[*i]);
  size_t len;
  uint32_t v, min;
  // Each lead byte sets the length, its own payload bits and the smallest code point that needs
  // that length. The bytes E2 82 AC start with v = 2, then become 0x82 and 0x20AC.
  if (b0 < 0x80) {
    *cp = b0;
    ++*i;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, v = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, v = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, v = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (s.size() - *i < len) return false;
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[*i + k]);
    if ((b & 0xC0) != 0x80) return false;
    v = (v << 6) | (b & 0x3F);
  }
  // The min test is what rejects overlong forms: C0 80 decodes to 0, below the 0x80 a two-byte
  // sequence must reach.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  *cp = v;
  *i += len;
  return true;
}

// Stops at the first ill-formed sequence, with *out holding what was decoded before it, so a false
// result means *out is not to be used.
bool Utf8ToUtf16(std::string_view s, std::u16string *out) {
  out->clear();
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp = 0;
    if (!DecodeUtf8(s, &i, &cp)) return false;
    AppendUtf16(out, cp);
  }
  return true;
}

void AppendHexByte(std::string *out, unsigned v) {
  static const char kDigits[] = "0123456789abcdef";
  out->push_back(kDigits[(v >> 4) & 0xF]);
  out->push_back(kDigits[v & 0xF]);
}

// Quoted text: regedit's two escapes, plus \uXXXX for what a line cannot hold.
void AppendQuoted(std::string *out, std::u16string_view text) {
  out->push_back('"');
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\\' || c == u'"') {
      out->push_back('\\');
      // A low surrogate seen here is always unpaired, because the branch for a high one steps over
      // its partner. Unpaired halves have no UTF-8 form, so they are escaped as code units and
      // ParseQuoted gets the same units back.
      out->push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F || (IsLowSurrogate(c)) ||
               (IsHighSurrogate(c) && (i + 1 >= text.size() || !IsLowSurrogate(text[i + 1])))) {
      out->append("\\u");
      AppendHexByte(out, c >> 8);
      AppendHexByte(out, c & 0xFF);
    } else if (IsHighSurrogate(c)) {
      uint32_t cp = 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
      AppendUtf8(out, cp);
      ++i;
    } else {
      AppendUtf8(out, c);
    }
  }
  out->push_back('"');
}

// Reads a quoted string starting at s[*pos] == '"'; leaves *pos after the
// closing quote.
bool ParseQuoted(std::string_view s, size_t *pos, std::u16string *out, std::string *why) {
  out->clear();
  size_t i = *pos + 1;
  while (true) {
    if (i >= s.size()) {
      *why = "unterminated string";
      return false;
    }
    char c = s[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= s.size()) {
        *why = "unterminated string";
        return false;
      }
      char e = s[i + 1];
      if (e == '\\' || e == '"') {
        out->push_back(static_cast<char16_t>(e));
        i += 2;
      } else if (e == 'u') {
        // Six characters are needed, counting the backslash and the u; the check keeps the digit
        // loop inside s.
        if (s.size() - i < 6) {
          *why = "bad \\u escape";
          return false;
        }
        uint32_t v = 0;
        for (size_t k = 2; k < 6; ++k) {
          int d = HexDigit(s[i + k]);
          if (d < 0) {
            *why = "bad \\u escape";
            return false;
          }
          v = (v << 4) | static_cast<uint32_t>(d);
        }
        // Stored as a raw code unit without a surrogate check, which lets a lone half written by
        // AppendQuoted survive the round trip.
        out->push_back(static_cast<char16_t>(v));
        i += 6;
      } else {
        *why = std::string("unknown escape \\") + e;
        return false;
      }
      continue;
    }
    uint32_t cp = 0;
    if (!DecodeUtf8(s, &i, &cp)) {
      *why = "invalid UTF-8";
      return false;
    }
    AppendUtf16(out, cp);
  }
}

// "01,02 , ff" -> bytes; exactly two digits per byte, no trailing comma.
bool ParseHexList(std::string_view s, std::vector<uint8_t> *out, std::string *why) {
  out->clear();
  s = Trim(s);
  // An empty list is valid and means a value with no data, as in "hex:".
  if (s.empty()) return true;
  size_t i = 0;
  while (true) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    // Also catches a trailing comma, since nothing is left after it, and a third digit in a row,
    // so "012" is an error and not the byte 01 followed by stray text. The index never passes the
    // end, so the subtraction cannot wrap.
    if (s.size() - i < 2 || HexDigit(s[i]) < 0 || HexDigit(s[i + 1]) < 0 || (s.size() - i > 2 && HexDigit(s[i + 2]) >= 0)) {
      *why = "bad hex byte list";
      return false;
    }
    out->push_back(static_cast<uint8_t>(HexDigit(s[i]) * 16 + HexDigit(s[i + 1])));
    // Checked after each byte, so an oversized list is given up one byte past the limit instead of
    // being read to its end.
    if (out->size() > kMaxValueBytes) {
      *why = "value data too large";
      return false;
    }
    i += 2;
    while (i < s.size() && IsSpace(s[i])) ++i;
    if (i == s.size()) return true;
    if (s[i] != ',') {
      *why = "bad hex byte list";
      return false;
    }
    ++i;
  }
}

// Turns the text into sections with their values, in file order, collecting errors with line
// numbers instead of stopping at the first. Run joins physical lines into logical ones, Line picks
// the handler by first character, and SectionLine sets the section that later calls of ValueLine
// add to. The text is only viewed, so it must outlive Run, and the result is moved out, so a
// Parser serves for one Run.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Parsed Run() {
    // A byte order mark left in place would become part of the first line, and the header
    // comparison would fail.
    if (text_.size() >= 3 && text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
    bool headerSeen = false;
    std::string logical;
    int logicalLine = 0;
    bool continuing = false;
    int lineNo = 0;
    size_t pos = 0;
    while (pos < text_.size() && out_.errors.size() < kMaxErrors) {
      size_t nl = text_.find('\n', pos);
      std::string_view line = text_.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      pos = nl == std::string_view::npos ? text_.size() : nl + 1;
      ++lineNo;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (continuing) {
        // The indentation of a continuation line is dropped, so the "\", newline and two spaces
        // written by AppendValue join back into one unbroken hex list.
        logical.append(TrimLeft(line));
      } else {
        logical.assign(line);
        // Errors in a joined line are reported at the line where it began.
        logicalLine = lineNo;
      }
      std::string_view trimmed = TrimRight(logical);
      // Only value lines continue; a section header or comment ending in a
      // backslash is taken as it is.
      std::string_view lead = TrimLeft(trimmed);
      bool valueLine = !lead.empty() && (lead.front() == '"' || lead.front() == '@');
      // A complete quoted string ends in its closing quote, so a path such as "C:\\" is not
      // mistaken for a continued line.
      if (valueLine && !trimmed.empty() && trimmed.back() == '\\') {
        // Cuts the backslash and any blanks after it. The views into logical are not used again
        // before the next round reassigns them.
        logical.resize(trimmed.size() - 1);
        continuing = true;
        continue;
      }
      continuing = false;
      if (!headerSeen) {
        std::string_view t = Trim(logical);
        // Blank lines and comments may come before the header; anything else there must be one of
        // the two headers, matched with exact case, or the whole file is refused.
        if (t.empty() || t.front() == ';') continue;
        if (t != "REGEDIT4" && t != "Windows Registry Editor Version 5.00") {
          Fail(logicalLine, "not a registry file (expected REGEDIT4)");
          return std::move(out_);
        }
        headerSeen = true;
        continue;
      }
      Line(logicalLine, logical);
    }
    // Once the error limit has ended the loop, the rest of the text was not read, so nothing can
    // be said about how the file ends.
    if (out_.errors.size() < kMaxErrors) {
      if (continuing) Fail(logicalLine, "file ends inside a continued line");
      if (!headerSeen && out_.errors.empty()) Fail(lineNo == 0 ? 1 : lineNo, "not a registry file (expected REGEDIT4)");
    }
    return std::move(out_);
  }

 private:
  void Fail(int line, std::string message) { out_.errors.push_back({line, std::move(message)}); }

  void Line(int line, std::string_view text) {
    std::string_view t = Trim(text);
    if (t.empty() || t.front() == ';') return;
    if (t.front() == '[') {
      SectionLine(line, t);
    } else if (t.front() == '"' || t.front() == '@') {
      ValueLine(line, t);
    } else {
      Fail(line, "unexpected text");
    }
  }

  void SectionLine(int line, std::string_view t) {
    // Assume rejection until the end of the method: each early return then leaves no current
    // section, and the values that follow are dropped instead of landing in the section before.
    current_ = nullptr;
    badSection_ = true;
    if (t.back() != ']') {
      Fail(line, "section header without closing ']'");
      return;
    }
    // A lone "[" fails the check above, so t has at least two characters here and the length
    // cannot wrap.
    std::string_view inner = t.substr(1, t.size() - 2);
    Section sec;
    sec.line = line;
    if (!inner.empty() && inner.front() == '-') {
      sec.remove = true;
      inner.remove_prefix(1);
    }
    std::u16string wide;
    if (!Utf8ToUtf16(inner, &wide)) {
      Fail(line, "invalid UTF-8 in key name");
      return;
    }
    size_t slash = wide.find(u'\\');
    std::u16string rootW = wide.substr(0, slash);
    std::string rootName;
    // Anything beyond ASCII becomes '?', which matches no root name and keeps the error message
    // plain ASCII.
    for (char16_t c : rootW) rootName.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    if (!ParseRoot(rootName, &sec.root)) {
      Fail(line, "unknown root key '" + rootName + "'");
      return;
    }
    // Takes one path part per backslash: HKLM\A\B gives A, then B. A doubled or trailing backslash
    // yields an empty part, which is an error. With no backslash the path stays empty and the
    // section is the root itself.
    while (slash != std::u16string::npos) {
      size_t start = slash + 1;
      slash = wide.find(u'\\', start);
      std::u16string_view part = std::u16string_view(wide).substr(start, slash == std::u16string::npos ? std::u16string::npos : slash - start);
      if (!ValidKeyName(part)) {
        Fail(line, part.empty() ? "empty key name" : "invalid key name");
        return;
      }
      if (sec.path.size() >= kMaxDepth) {
        Fail(line, "key path too deep");
        return;
      }
      sec.path.emplace_back(part);
    }
    if (sec.remove && sec.path.empty()) {
      Fail(line, "a root key cannot be deleted");
      return;
    }
    out_.sections.push_back(std::move(sec));
    // Adding a section may move the others in memory, so the pointer is taken again after every
    // push and must not be kept across one.
    current_ = &out_.sections.back();
    badSection_ = false;
  }

  void ValueLine(int line, std::string_view t) {
    Value v;
    v.line = line;
    size_t pos = 0;
    std::string why;
    if (t.front() == '@') {
      pos = 1;
    } else if (!ParseQuoted(t, &pos, &v.name, &why)) {
      Fail(line, why + " in value name");
      return;
    } else if (v.name.size() > kMaxNameChars) {
      // (An empty quoted name is how some tools spell the default value.)
      Fail(line, "value name too long");
      return;
    }
    std::string_view rest = TrimLeft(t.substr(pos));
    if (rest.empty() || rest.front() != '=') {
      Fail(line, "expected '=' after value name");
      return;
    }
    rest = TrimLeft(rest.substr(1));
    // The data is parsed before the section is checked, so mistakes in values under a rejected
    // header are still listed.
    if (!Data(rest, &v, &why)) {
      Fail(line, why);
      return;
    }
    if (current_ == nullptr) {
      // After a bad section header its error is already listed.
      if (!badSection_) Fail(line, "value outside any key section");
      return;
    }
    if (current_->remove) {
      Fail(line, "value under a key that is being deleted");
      return;
    }
    // Repeated names are not merged here; each value is added in file order.
    current_->values.push_back(std::move(v));
  }

  static bool Data(std::string_view rest, Value *v, std::string *why) {
    // "name"=- asks for the value to be deleted. Type and data are left as they were.
    if (rest == "-") {
      v->remove = true;
      return true;
    }
    if (!rest.empty() && rest.front() == '"') {
      size_t pos = 0;
      std::u16string s;
      if (!ParseQuoted(rest, &pos, &s, why)) return false;
      if (!Trim(rest.substr(pos)).empty()) {
        *why = "unexpected text after string";
        return false;
      }
      // Counts the terminator added below, two bytes per UTF-16 unit.
      if ((s.size() + 1) * 2 > kMaxValueBytes) {
        *why = "value data too large";
        return false;
      }
      v->type = kRegSz;
      // Stored as UTF-16LE with a terminating zero, the form AppendValue looks for when it decides
      // whether to write a string.
      for (char16_t c : s) {
        v->data.push_back(static_cast<uint8_t>(c & 0xFF));
        v->data.push_back(static_cast<uint8_t>(c >> 8));
      }
      v->data.push_back(0);
      v->data.push_back(0);
      return true;
    }
    if (rest.size() >= 6 && EqualsNoCase(rest.substr(0, 6), "dword:")) {
      std::string_view digits = Trim(rest.substr(6));
      if (digits.size() != 8) {
        *why = "bad dword (expected 8 hex digits)";
        return false;
      }
      uint32_t x = 0;
      for (char c : digits) {
        int d = HexDigit(c);
        if (d < 0) {
          *why = "bad dword (expected 8 hex digits)";
          return false;
        }
        x = (x << 4) | static_cast<uint32_t>(d);
      }
      v->type = kRegDword;
      // Little-endian: dword:00000102 is stored as 02 01 00 00.
      for (int k = 0; k < 4; ++k) v->data.push_back(static_cast<uint8_t>(x >> (8 * k)));
      return true;
    }
    if (rest.size() >= 3 && EqualsNoCase(rest.substr(0, 3), "hex")) {
      std::string_view r = rest.substr(3);
      uint32_t type = kRegBinary;
      if (!r.empty() && r.front() == '(') {
        size_t close = r.find(')');
        // close is an index counted from the '(', so 2 to 9 means one to eight digits, which
        // always fit the 32-bit type. In "(7):" it is 2.
        if (close == std::string_view::npos || close < 2 || close > 9) {
          *why = "bad hex(type)";
          return false;
        }
        type = 0;
        for (char c : r.substr(1, close - 1)) {
          int d = HexDigit(c);
          if (d < 0) {
            *why = "bad hex(type)";
            return false;
          }
          type = (type << 4) | static_cast<uint32_t>(d);
        }
        r.remove_prefix(close + 1);
      }
      if (r.empty() || r.front() != ':') {
        *why = "expected ':' after hex";
        return false;
      }
      v->type = type;
      return ParseHexList(r.substr(1), &v->data, why);
    }
    *why = "unknown value data";
    return false;
  }

  std::string_view text_;
  Parsed out_;
  Section *current_ = nullptr;  // the last of out_.sections, or null
  bool badSection_ = false;     // the latest section header was rejected
};

}  // namespace

// An index out of range gives "?", which ParseRoot does not accept.
const char *RootName(size_t root) { return root < kRootCount ? kRootNames[root] : "?"; }

// Takes long and short names in any case; *root is untouched when nothing matches.
bool ParseRoot(std::string_view name, size_t *root) {
  for (size_t i = 0; i < kRootCount; ++i) {
    if (EqualsNoCase(name, kRootNames[i]) || EqualsNoCase(name, kShortRootNames[i])) {
      *root = i;
      return true;
    }
  }
  return false;
}

// Refuses what a section header could not carry back: a backslash would read as a separator,
// control characters could break the line, and an unpaired surrogate has no UTF-8 form.
bool ValidKeyName(std::u16string_view name) {
  if (name.empty() || name.size() > kMaxNameChars) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t c = name[i];
    if (c == u'\\' || c < 0x20 || c == 0x7F) return false;
    if (IsLowSurrogate(c)) return false;
    if (IsHighSurrogate(c)) {
      if (i + 1 >= name.size() || !IsLowSurrogate(name[i + 1])) return false;
      ++i;
    }
  }
  return true;
}

Parsed Parse(std::string_view text) { return Parser(text).Run(); }

void AppendHeader(std::string *out) { out->append("REGEDIT4\n\n"); }

// Writes the path as given, without escapes or checks, so its names should already pass
// ValidKeyName; otherwise the header may read back as another key or not at all.
void AppendSectionHeader(std::string *out, size_t root, const std::vector<std::u16string> &path) {
  out->push_back('[');
  out->append(RootName(root));
  for (const auto &p : path) {
    out->push_back('\\');
    out->append(ToUtf8(p));
  }
  out->append("]\n");
}

// Picks the most readable form that fits the data and falls back to hex, where type and bytes are
// spelled out. The type alone does not decide: a string or dword whose data has the wrong shape is
// written as hex(1) or hex(4).
void AppendValue(std::string *out, std::u16string_view name, uint32_t type, const uint8_t *data, size_t size) {
  size_t lineStart = out->size();
  if (name.empty()) {
    out->push_back('@');
  } else {
    AppendQuoted(out, name);
  }
  out->push_back('=');
  // The quoted form reads back with exactly one terminator, so data without one cannot use it: 41
  // 00 42 00 00 00 becomes "AB", while 41 00 becomes hex(1):41,00.
  if (type == kRegSz && size >= 2 && size % 2 == 0 && data[size - 1] == 0 && data[size - 2] == 0) {
    std::u16string s;
    bool embeddedZero = false;
    // Stops before the terminator. Text with a zero inside it goes to the hex form.
    for (size_t i = 0; i + 2 < size; i += 2) {
      auto c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
      if (c == 0) embeddedZero = true;
      s.push_back(c);
    }
    if (!embeddedZero) {
      AppendQuoted(out, s);
      out->push_back('\n');
      return;
    }
  }
  if (type == kRegDword && size == 4) {
    char buf[16];
    uint32_t v = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
                 (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
    std::snprintf(buf, sizeof buf, "dword:%08x", v);
    out->append(buf);
    out->push_back('\n');
    return;
  }
  if (type == kRegBinary) {
    out->append("hex:");
  } else {
    char buf[24];
    std::snprintf(buf, sizeof buf, "hex(%x):", type);
    out->append(buf);
  }
  for (size_t i = 0; i < size; ++i) {
    AppendHexByte(out, data[i]);
    if (i + 1 < size) {
      out->push_back(',');
      // Breaks only after a comma, so no byte is split and the last line never ends in a
      // backslash. With "@=hex:" the first line takes 24 bytes, 6 + 24 * 3 = 78 columns, before
      // the backslash.
      if (out->size() - lineStart > kWrapColumn) {
        out->append("\\\n  ");
        // The two spaces of indentation count towards the new line's width.
        lineStart = out->size() - 2;
      }
    }
  }
  out->push_back('\n');
}

// Unlike AppendQuoted this cannot keep an unpaired surrogate: it becomes U+FFFD, so the result is
// exact only for well-formed text.
std::string ToUtf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      AppendUtf8(&out, 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00));
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      AppendUtf8(&out, 0xFFFD);
    } else {
      AppendUtf8(&out, c);
    }
  }
  return out;
}

}  // namespace vslhost::regfile
