// The profile's parsed document and a small reader for its sections, so every
// emulated driver checks its own section the same way: wrong types and
// out-of-range values are errors naming file and line, keys nobody asked for
// are warnings.
#pragma once

#include "profile/tomlpp.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vslemu/profile.h"
#include "vslemu/text.h"

namespace vslemu {

// Where problems of one document go.
struct ProfileDiagnostics {
  std::string file;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;

  std::string Where(const toml::source_region &at) const;
  void Error(const toml::source_region &at, const std::string &what) { errors.push_back(Where(at) + ": " + what); }
  void Warn(const toml::source_region &at, const std::string &what) { warnings.push_back(Where(at) + ": " + what); }
};

// Reads the keys of one table. `name` is how messages name the table
// ("[terminal]", "[[trigger.source]] #2").
class SectionReader {
 public:
  SectionReader(const toml::table &table, std::string name, ProfileDiagnostics &diag);

  std::optional<std::string> String(std::string_view key, bool required = false);
  std::optional<int64_t> Integer(std::string_view key, int64_t min, int64_t max, bool required = false);
  std::optional<bool> Bool(std::string_view key, bool required = false);
  const toml::table *Table(std::string_view key, bool required = false);
  const toml::array *Array(std::string_view key, bool required = false);
  // Takes a key without reading it (a section a later driver reads itself).
  void Skip(std::string_view key);

  // Warns about every key no call above asked for.
  void WarnUnknown();

  const toml::table &table() const { return table_; }

 private:
  const toml::node *Find(std::string_view key, bool required, const char *typeName);
  void WrongType(std::string_view key, const toml::node &node, const char *typeName);

  const toml::table &table_;
  std::string name_;
  ProfileDiagnostics &diag_;
  std::vector<std::string> seen_;
};

// How a value's type is named in messages ("an integer").
const char *TypeName(toml::node_type type);

// What the drivers' section readers keep of a parsed profile; the profile's
// accessors for that hardware answer from here.
struct TriggerSection {
  bool present = false;
  uint32_t doubleClickTime = 500;
  std::vector<TriggerSource> sources;  // in profile order
};
struct DriverSections {
  TriggerSection trigger;
};

// How deep keys and tables may nest: the parts of a table header, or of a
// key with those of its table, plus one per array or inline table around
// it. Checked before parsing (docs/terminal-profile.md).
inline constexpr std::size_t kMaxProfileNesting = 64;

// False, with "file:line:column: what" in `error`, for a text nesting deeper
// than kMaxProfileNesting.
bool CheckProfileNesting(std::string_view text, const std::string &sourceName, std::string *error);

// The document behind a Profile (never null for a loaded or built-in profile).
inline const toml::table &ProfileDocument(const Profile &profile) {
  return *static_cast<const toml::table *>(profile.document());
}

}  // namespace vslemu
