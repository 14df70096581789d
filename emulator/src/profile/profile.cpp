// Reading terminal profiles.
#include "vslemu/profile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

#include "profile/profile_toml.h"
#include "terminal/drivers.h"
#include "vslhost/folder.h"

namespace vslemu {

// Turns the text of a terminal profile into a set of values that does not change afterwards. Load
// reads a file under a size limit and hands its text to Parse, which checks the nesting, runs the
// TOML parser and lets ReadDocument fill a fresh Data through one SectionReader per table.
// Problems with keys and sections collect in a ProfileDiagnostics instead of stopping the read, so
// one attempt can report several. A single error fails the parse and leaves the caller's profile
// as it was, while warnings travel with the result. The accessors at the end only look into the
// Data that a Profile holds.
extern const std::string_view kBuiltInProfileText;

namespace {

constexpr const char *kBuiltInName = "<built-in>";
// Counted in UTF-16 units, whereas the two limits below count bytes, which for their ASCII-only
// keys are the same as characters.
constexpr std::size_t kMaxText = 255;
constexpr std::size_t kMaxSoftwareVersion = 63;
constexpr std::size_t kMaxDeviceIdPart = 48;
// A store's folder name, short enough that names inside it still fit MAX_PATH.
constexpr std::size_t kMaxStoreName = 64;

// A character outside the Basic Multilingual Plane counts as two, because it takes a surrogate
// pair.
std::size_t Utf16Length(const std::string &utf8) { return Utf8ToUtf16(utf8).size(); }

}  // namespace

// Each phrase carries its article so that it fits both halves of "must be a string, not an
// integer".
const char *TypeName(toml::node_type t) {
  switch (t) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a number";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    default: return "nothing";
  }
}

// The initializers are the values a profile gets for keys it leaves out. Parse starts from a new
// Data each time, so nothing carries over from an earlier profile.
struct Profile::Data {
  std::string source = kBuiltInName;
  std::vector<std::string> warnings;
  // Kept after reading, because HasSection, SectionCount and document() answer from it.
  toml::table document;
  std::string model = "VT6400";
  std::string platform = "WindowsCE";
  std::string oemInfo;
  std::string softwareVersion = "1.0.0";
  std::string presetId = "VT6400";
  std::string platformIdText = "VT6400-000001";
  std::vector<std::string> stores = {"Temp", "Flash Disk"};
  uint32_t osBuild = 1400;
  uint32_t platformId = 3;  // VER_PLATFORM_WIN32_CE
  uint32_t localeId = 0x0409;
  DriverSections drivers;
};

// ---------------------------------------------------------------------------

std::string ProfileDiagnostics::Where(const toml::source_region &at) const {
  std::string where = file;
  if (at.begin.line != 0) where += ":" + std::to_string(at.begin.line) + ":" + std::to_string(at.begin.column);
  return where;
}

// The table and the diagnostics are held by reference and must outlive the reader; only the name
// is owned.
SectionReader::SectionReader(const toml::table &table, std::string name, ProfileDiagnostics &diag)
    : table_(table), name_(std::move(name)), diag_(diag) {}

// Notes the key as asked for even when it is absent. A missing required key is reported at the
// table's position, as there is no node of its own to point to.
const toml::node *SectionReader::Find(std::string_view key, bool required, const char *typeName) {
  seen_.emplace_back(key);
  const toml::node *n = table_.get(key);
  if (n == nullptr && required) diag_.Error(table_.source(), name_ + " needs " + std::string(key) + " (" + typeName + ")");
  return n;
}

void SectionReader::WrongType(std::string_view key, const toml::node &node, const char *typeName) {
  diag_.Error(node.source(), std::string(key) + " in " + name_ + " must be " + typeName + ", not " + TypeName(node.type()));
}

// Like the other typed readers, gives nullopt both for an absent key and for one of the wrong
// type. Only the second, or a missing required key, leaves an error in the diagnostics, so a
// caller can keep its default and let Parse fail later.
std::optional<std::string> SectionReader::String(std::string_view key, bool required) {
  const toml::node *n = Find(key, required, "a string");
  if (n == nullptr) return std::nullopt;
  if (const auto *v = n->as_string()) return v->get();
  WrongType(key, *n, "a string");
  return std::nullopt;
}

std::optional<int64_t> SectionReader::Integer(std::string_view key, int64_t min, int64_t max, bool required) {
  const toml::node *n = Find(key, required, "an integer");
  if (n == nullptr) return std::nullopt;
  const auto *v = n->as_integer();
  if (v == nullptr) {
    WrongType(key, *n, "an integer");
    return std::nullopt;
  }
  // Both bounds are inclusive. Callers rely on this check when they narrow the result to 32 bits.
  if (v->get() < min || v->get() > max) {
    diag_.Error(n->source(), std::string(key) + " in " + name_ + " is " + std::to_string(v->get()) + ", outside " +
                                 std::to_string(min) + ".." + std::to_string(max));
    return std::nullopt;
  }
  return v->get();
}

std::optional<bool> SectionReader::Bool(std::string_view key, bool required) {
  const toml::node *n = Find(key, required, "a boolean");
  if (n == nullptr) return std::nullopt;
  if (const auto *v = n->as_boolean()) return v->get();
  WrongType(key, *n, "a boolean");
  return std::nullopt;
}

// The pointer leads into the parsed document and is valid only as long as that document is.
const toml::table *SectionReader::Table(std::string_view key, bool required) {
  const toml::node *n = Find(key, required, "a table");
  if (n == nullptr) return nullptr;
  if (const auto *t = n->as_table()) return t;
  WrongType(key, *n, "a table");
  return nullptr;
}

const toml::array *SectionReader::Array(std::string_view key, bool required) {
  const toml::node *n = Find(key, required, "an array");
  if (n == nullptr) return nullptr;
  if (const auto *a = n->as_array()) return a;
  WrongType(key, *n, "an array");
  return nullptr;
}

// Marks the key as known without checking its presence or type, which is left to the caller.
void SectionReader::Skip(std::string_view key) { seen_.emplace_back(key); }

// Has to come after all reads and skips of the table, since a key not yet in seen_ is reported as
// unknown.
void SectionReader::WarnUnknown() {
  for (auto &&[k, v] : table_) {
    (void)v;
    if (std::find(seen_.begin(), seen_.end(), k.str()) == seen_.end())
      diag_.Warn(k.source(), "unknown key '" + std::string(k.str()) + "' in " + name_);
  }
}

// ---------------------------------------------------------------------------

namespace {

// On an absent, mistyped or overlong value the target keeps what it held, which is the default
// from Data.
void ReadTextChecked(SectionReader &r, ProfileDiagnostics &diag, std::string_view key, std::string *into) {
  auto v = r.String(key);
  if (!v) return;
  if (Utf16Length(*v) > kMaxText) {
    // The lookup cannot give null here: String has just returned a value for the same key.
    diag.Error(r.table().get(key)->source(), std::string(key) + " is longer than " + std::to_string(kMaxText) + " characters");
    return;
  }
  *into = *v;
}

// ASCII without control characters, at most `max` bytes.
void ReadShortIdentity(SectionReader &r, ProfileDiagnostics &diag, std::string_view key, std::size_t max, std::string *into) {
  auto v = r.String(key);
  if (!v) return;
  // Bytes of 0x80 and above fail whether char is signed or not: they are either negative or not
  // below 0x7F. An empty string passes.
  const bool plain = std::all_of(v->begin(), v->end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  if (!plain || v->size() > max) {
    diag.Error(r.table().get(key)->source(),
               std::string(key) + " must be printable ASCII of at most " + std::to_string(max) + " characters");
    return;
  }
  *into = *v;
}

void ReadTerminal(const toml::table &t, ProfileDiagnostics &diag, Profile::Data &d) {
  SectionReader r(t, "[terminal]", diag);
  ReadTextChecked(r, diag, "model", &d.model);
  ReadTextChecked(r, diag, "platform", &d.platform);
  ReadTextChecked(r, diag, "oem_info", &d.oemInfo);
  // The identity a backup profile records: kept short enough for the fields
  // a profile header holds them in.
  ReadShortIdentity(r, diag, "software_version", kMaxSoftwareVersion, &d.softwareVersion);
  ReadShortIdentity(r, diag, "device_preset_id", kMaxDeviceIdPart, &d.presetId);
  ReadShortIdentity(r, diag, "device_platform_id", kMaxDeviceIdPart, &d.platformIdText);
  // TOML integers are signed 64-bit, so the whole uint32_t range can be checked before the casts
  // below, which then lose nothing.
  constexpr int64_t kMaxU32 = std::numeric_limits<uint32_t>::max();
  if (auto v = r.Integer("os_build", 0, kMaxU32)) d.osBuild = static_cast<uint32_t>(*v);
  if (auto v = r.Integer("platform_id", 0, kMaxU32)) d.platformId = static_cast<uint32_t>(*v);
  // A locale of 66569 (0x10409) is refused here rather than cut down to 0x0409.
  if (auto v = r.Integer("locale", 0, 0xFFFF)) d.localeId = static_cast<uint32_t>(*v);
  if (const toml::array *stores = r.Array("stores")) {
    // Collected apart from d.stores, so that a given list replaces the default folders instead of
    // adding to them. An empty array therefore leaves no stores.
    std::vector<std::string> names;
    for (const toml::node &n : *stores) {
      const auto *v = n.as_string();
      // A store is one folder directly under the file system's root.
      if (v == nullptr || v->get().empty() || v->get() == "." || v->get() == ".." || Utf16Length(v->get()) > kMaxStoreName ||
          v->get().find_first_of("\\/:*?\"<>|") != std::string::npos ||
          std::any_of(v->get().begin(), v->get().end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        diag.Error(n.source(), "stores in [terminal] must hold folder names (1 to " + std::to_string(kMaxStoreName) +
                                   " characters, no \\ / : * ? \" < > |)");
        // Goes on to the next entry, so each bad name in the list gets its own message.
        continue;
      }
      names.push_back(v->get());
    }
    d.stores = std::move(names);
  }
  r.WarnUnknown();
}

// Walks the known sections of the top level. A section the driver table does not list ends up as
// an unknown-key warning, not an error.
void ReadDocument(ProfileDiagnostics &diag, Profile::Data &d) {
  SectionReader top(d.document, "the profile", diag);
  // The terminal's own section, then one for each driver in the driver table.
  top.Skip("terminal");
  if (const toml::node *n = d.document.get("terminal")) {
    if (const toml::table *t = n->as_table())
      ReadTerminal(*t, diag, d);
    else
      diag.Error(n->source(), std::string("[terminal] must be a table, not ") + TypeName(n->type()));
  }
  for (const BuiltInDriver &driver : BuiltInDrivers()) {
    const toml::node *n = d.document.get(driver.section);
    // Done before the null test and the shape checks, so a section with the wrong shape gives one
    // error and no unknown-key warning on top.
    top.Skip(driver.section);
    if (n == nullptr) continue;
    if (driver.shape == SectionShape::Table) {
      const toml::table *t = n->as_table();
      if (t == nullptr) {
        diag.Error(n->source(), std::string("[") + driver.section + "] must be a table, not " + TypeName(n->type()));
        continue;
      }
      // A driver may have no reader; its section is then checked for being a table and nothing
      // more.
      if (driver.read != nullptr) driver.read(*t, diag, d.drivers);
      continue;
    }
    const toml::array *a = n->as_array();
    // toml++ does not count an empty array as an array of tables, so "name = []" is refused too.
    if (a == nullptr || !a->is_array_of_tables()) {
      diag.Error(n->source(), std::string("[[") + driver.section + "]] must be an array of tables, not " +
                                  (a != nullptr ? "an array of values" : TypeName(n->type())));
    }
  }
  top.WarnUnknown();
}

}  // namespace

// ---------------------------------------------------------------------------

Profile::Profile() {
  // The built-in text is ours and is tested to parse; should it ever fail the
  // profile still has the built-in values.
  static const std::shared_ptr<const Data> builtIn = [] {
    // Built with the private constructor on purpose: the default one would enter this same
    // static's initialization again. If Parse fails, p still holds this plain Data with its
    // initial values.
    Profile p{std::shared_ptr<const Data>(std::make_shared<Data>())};
    std::string error;
    Parse(kBuiltInProfileText, kBuiltInName, p, error);
    return p.data_;
  }();
  // The built-in text is parsed once, on first use, and default-constructed profiles share the
  // result.
  data_ = builtIn;
}

Profile::Profile(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
Profile::~Profile() = default;

std::string_view Profile::BuiltInText() { return kBuiltInProfileText; }

// Sets `out` only on success and `error` only on failure.
bool Profile::Parse(std::string_view text, const std::string &sourceName, Profile &out, std::string &error) {
  auto d = std::make_shared<Data>();
  d->source = sourceName;
  ProfileDiagnostics diag;
  diag.file = sourceName;
  // Must come before toml::parse, whose recursion this check bounds.
  if (!CheckProfileNesting(text, sourceName, &error)) return false;
  try {
    d->document = toml::parse(text, sourceName);
  } catch (const toml::parse_error &e) {
    error = diag.Where(e.source()) + ": " + std::string(e.description());
    return false;
  }
  try {
    ReadDocument(diag, *d);
  } catch (const std::exception &e) {
    // Something thrown while reading sections becomes one more error, so those collected before it
    // are still shown.
    diag.errors.push_back(sourceName + ": " + e.what());
  }
  if (!diag.errors.empty()) {
    // Joins the messages with line breaks between them and none at the end. Warnings are dropped
    // in this case.
    error.clear();
    for (const auto &e : diag.errors) error += (error.empty() ? "" : "\n") + e;
    return false;
  }
  d->warnings = std::move(diag.warnings);
  out = Profile(std::move(d));
  return true;
}

bool Profile::Load(const std::string &path, Profile &out, std::string &error) {
  // A profile is a page of text; anything far larger, or anything but a
  // regular file (a FIFO, /dev/zero), is not one and is not read.
  std::string text;
  // Filled by ReadPath and used for the Refused and Failed results; a missing file gets its
  // wording from the system's ENOENT text instead.
  vslhost::folder::Error err;
  switch (vslhost::folder::ReadPath(path, vslhost::folder::MaxBytes(vslhost::folder::Kind::Profile), &text, &err)) {
    case vslhost::folder::ReadResult::Ok: return Parse(text, path, out, error);
    case vslhost::folder::ReadResult::Missing: error = path + ": cannot read: " + std::strerror(ENOENT); return false;
    case vslhost::folder::ReadResult::Refused: error = err.text + ", not a terminal profile"; return false;
    case vslhost::folder::ReadResult::Failed: break;
  }
  error = err.text;
  return false;
}

// The references and pointers handed out from here on lead into the shared Data, so they hold only
// while some Profile still keeps it.
const std::string &Profile::source() const { return data_->source; }
const std::vector<std::string> &Profile::warnings() const { return data_->warnings; }
const std::string &Profile::model() const { return data_->model; }
const std::string &Profile::platform() const { return data_->platform; }
const std::string &Profile::oemInfo() const { return data_->oemInfo; }
const std::string &Profile::softwareVersion() const { return data_->softwareVersion; }
const std::string &Profile::presetId() const { return data_->presetId; }
const std::string &Profile::platformIdText() const { return data_->platformIdText; }
const std::vector<std::string> &Profile::stores() const { return data_->stores; }
uint32_t Profile::osBuild() const { return data_->osBuild; }
uint32_t Profile::platformId() const { return data_->platformId; }
uint32_t Profile::localeId() const { return data_->localeId; }
// The trigger values come from what a driver's reader stored in DriverSections, not from the
// document. Without such a section the defaults there apply, such as a double-click time of 500.
bool Profile::hasTrigger() const { return data_->drivers.trigger.present; }
uint32_t Profile::triggerDoubleClickTime() const { return data_->drivers.trigger.doubleClickTime; }
const std::vector<TriggerSource> &Profile::triggerSources() const { return data_->drivers.trigger.sources; }

// Returns the first match in profile order, or null if no source has the id.
const TriggerSource *Profile::FindTriggerSource(uint32_t id) const {
  for (const auto &s : data_->drivers.trigger.sources)
    if (s.id == id) return &s;
  return nullptr;
}

// True for a top-level key of any type, not just a table.
bool Profile::HasSection(std::string_view name) const { return data_->document.get(name) != nullptr; }

// Three [[name]] tables count as 3, while a table or a plain value counts as 1.
std::size_t Profile::SectionCount(std::string_view name) const {
  const toml::node *n = data_->document.get(name);
  if (n == nullptr) return 0;
  if (const auto *a = n->as_array()) return a->size();
  return 1;
}

// Untyped so that callers need not know the TOML library. ProfileDocument casts it back to
// toml::table, so it must go on pointing to exactly that type.
const void *Profile::document() const { return &data_->document; }

}  // namespace vslemu
