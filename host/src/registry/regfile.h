// The registry's text file format: regedit's "REGEDIT4" files, in UTF-8.
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\Drivers\Example]
//   @="default value"
//   "Name"="text"
//   "Count"=dword:0000002a
//   "Data"=hex:01,02,03                (long lists continue: a line ending in a
//                                       backslash goes on on the next line)
//   "Path"=hex(2):25,00,00,00          (REG_EXPAND_SZ, UTF-16LE bytes)
//   "List"=hex(7):61,00,00,00,00,00    (REG_MULTI_SZ)
//   "Big"=hex(b):...                   (REG_QWORD; hex(N) for any other type)
//   "Gone"=-                           (deletes the value when imported)
//   [-HKEY_LOCAL_MACHINE\Old]          (deletes the key and its subtree)
//
// Quoted text escapes '\' and '"' as regedit does; characters that would
// break a line or cannot be written as UTF-8 (control characters, unpaired
// surrogates) are written as \uXXXX so that every name and string survives a
// round trip. A REG_SZ that is not one terminated string (no terminator, an
// odd size, an embedded zero) is written as hex(1) so its bytes come back as
// they were stored.
//
// Self-contained on purpose (no other host module), so the fuzz target can
// build it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vslhost::regfile {

// The platform's limits for names (characters, terminator excluded). The data
// and depth limits are the larger desktop ones: the handheld's own 4 KB and
// 16 levels are guidance its drivers do not all keep to.
constexpr size_t kMaxNameChars = 255;
constexpr size_t kMaxValueBytes = 1024 * 1024;
constexpr size_t kMaxDepth = 512;

constexpr size_t kRootCount = 4;
// Index 0..3 = HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS.
const char *RootName(size_t root);
// Full names and the usual short ones (HKLM, HKCU, HKCR, HKU), any case.
bool ParseRoot(std::string_view name, size_t *root);

// A key name a file can hold: 1..255 characters, no backslash, no control
// character, no unpaired surrogate.
bool ValidKeyName(std::u16string_view name);

struct Value {
  std::u16string name;  // empty = the default value
  uint32_t type = 0;
  std::vector<uint8_t> data;
  bool remove = false;  // "name"=-
  int line = 0;
};

struct Section {
  size_t root = 0;
  std::vector<std::u16string> path;  // below the root
  bool remove = false;               // [-...]
  int line = 0;
  std::vector<Value> values;
};

struct Error {
  int line = 0;
  std::string message;
};

struct Parsed {
  std::vector<Section> sections;
  std::vector<Error> errors;  // empty when the whole text is good
};

// Parses a whole file. Never reads past the text; each error names the line
// (1-based, the first line of a continued line) where it starts.
Parsed Parse(std::string_view text);

// Writing. The header is "REGEDIT4" and a blank line; each section is its
// header line, its values and a blank line.
void AppendHeader(std::string *out);
void AppendSectionHeader(std::string *out, size_t root, const std::vector<std::u16string> &path);
void AppendValue(std::string *out, std::u16string_view name, uint32_t type, const uint8_t *data, size_t size);

// UTF-8 for text that is known to be valid UTF-16 (key names); unpaired
// surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);

}  // namespace vslhost::regfile
