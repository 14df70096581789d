// The [power] section and the [[battery]] entries, and the battery's state
// file.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <sstream>

#include "power/power_internal.h"
#include "profile/profile_toml.h"

namespace vslemu::power {
namespace {

namespace pp = vsl::proto::power;

// Turns the profile's [power] table and [[battery]] entries into config structs, and converts the
// battery's saved state to and from text. Both profile readers gather messages in a
// ProfileDiagnostics, fill a local struct and hand it over only when Finish finds no error, so a
// failed read leaves the caller's struct unchanged. They share [power]: one skips the three
// battery keys that the other reads. ParseBatteryState lays saved values over a config that is
// already filled, so it has to run after ReadBatteryConfig, which replaces the whole struct.
constexpr int64_t kMaxU32 = 0xFFFFFFFFll;

struct Chemistry {
  const char *name;
  uint8_t code;
};
// ChemistryByName and ChemistryName both walk this table. A new entry also has to be added to the
// list of names spelled out in ReadBattery's error message.
constexpr Chemistry kChemistries[] = {
    {"Alkaline", BATTERY_CHEMISTRY_ALKALINE}, {"NiCd", BATTERY_CHEMISTRY_NICD},   {"NiMH", BATTERY_CHEMISTRY_NIMH},
    {"LiIon", BATTERY_CHEMISTRY_LION},        {"LiPoly", BATTERY_CHEMISTRY_LIPOLY},
};

// Only diag.errors decides the result. A null `error` drops the text but still gives false.
bool Finish(ProfileDiagnostics &diag, std::string *error) {
  if (diag.errors.empty()) return true;
  if (error != nullptr) {
    error->clear();
    // The separator goes in front of every message but the first, so two messages give "a\nb" with
    // no newline at either end.
    for (const auto &e : diag.errors) *error += (error->empty() ? "" : "\n") + e;
  }
  return false;
}

// "2024-03-15" in the smart-battery form: (year - 1980) * 512 + month * 32 + day.
std::optional<uint16_t> ParseDate(const std::string &s) {
  int y = 0, m = 0, d = 0;
  // The length test comes first because the fixed indexes after it, here and in the digit loop,
  // need all ten characters.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  // atoi alone would take a sign or stop early at a letter, so each digit position is checked
  // beforehand.
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (std::isdigit(static_cast<unsigned char>(s[i])) == 0) return std::nullopt;
  y = std::atoi(s.substr(0, 4).c_str());
  m = std::atoi(s.substr(5, 2).c_str());
  d = std::atoi(s.substr(8, 2).c_str());
  // The year has seven bits above four for the month and five for the day, which ends the range at
  // 1980 + 127 = 2107.
  if (y < 1980 || y > 2107 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  // 2024-03-15 gives 44 * 512 + 3 * 32 + 15 = 22639. The largest accepted date gives 65439, which
  // still fits 16 bits.
  return static_cast<uint16_t>((y - 1980) * 512 + m * 32 + d);
}

// `name` is the label for messages, such as "[[battery]] #2", not the entry's own name key. Keys
// that are absent keep the BatteryModel defaults, and a bad value is noted in `diag` while reading
// goes on, so one run can report several mistakes.
void ReadBattery(const toml::table &t, const std::string &name, ProfileDiagnostics &diag, BatteryModel *b) {
  SectionReader r(t, name, diag);
  // The caller has already used this key to choose between main and backup.
  r.Skip("name");
  // ReadBatteryConfig tests this flag to see whether the slot is taken when it places the next
  // entry.
  b->fitted = true;
  if (auto v = r.String("chemistry")) {
    if (auto c = ChemistryByName(*v))
      b->chemistry = *c;
    else
      diag.Error(t.get("chemistry")->source(), "chemistry in " + name + " is '" + *v +
                                                   "', not one of Alkaline, NiCd, NiMH, LiIon, LiPoly");
  }
  // The bounds for capacity, level, temperature and cycle count equal those in ParseBatteryState,
  // so a value accepted here can be saved and read back.
  if (auto v = r.Integer("capacity_mah", 0, 0xFFFF)) b->capacityMah = static_cast<uint32_t>(*v);
  if (auto v = r.Integer("level", 0, 100)) b->level = static_cast<uint32_t>(*v);
  // Tenths of a degree, so the range is -40.0 to 100.0 degrees Celsius.
  if (auto v = r.Integer("temperature", -400, 1000)) b->temperature = static_cast<int32_t>(*v);
  if (auto v = r.Integer("cycle_count", 0, 0xFFFF)) b->cycleCount = static_cast<uint32_t>(*v);
  if (auto v = r.Integer("serial", 0, 0xFFFF)) b->serial = static_cast<uint16_t>(*v);
  if (auto v = r.String("manufactured")) {
    if (auto date = ParseDate(*v))
      b->manufactureDate = *date;
    else
      diag.Error(t.get("manufactured")->source(), "manufactured in " + name + " must be a date YYYY-MM-DD from 1980 to 2107");
  }
  if (auto v = r.Bool("present")) b->present = *v;
  r.WarnUnknown();
}

}  // namespace

// Ignores case, hyphens, spaces and underscores: "Li-Ion" and "li_ion" both fold to "liion" and
// match LiIon. The whole folded name has to match, so "Li" gives nullopt.
std::optional<uint8_t> ChemistryByName(std::string_view name) {
  std::string folded;
  // tolower is undefined for negative values other than EOF, hence the cast through unsigned char.
  for (char c : name)
    if (c != '-' && c != ' ' && c != '_') folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (const auto &c : kChemistries) {
    // Table names are only lowered, not stripped, so a name in kChemistries must not contain a
    // separator or it could never match.
    std::string n;
    for (const char *p = c.name; *p != 0; ++p) n.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
    if (n == folded) return c.code;
  }
  return std::nullopt;
}

// The result is a string literal, so the caller has nothing to free.
const char *ChemistryName(uint8_t chemistry) {
  for (const auto &c : kChemistries)
    if (c.code == chemistry) return c.name;
  return "Unknown";
}

// A profile without a [power] table succeeds and yields the PowerConfig defaults.
bool ReadPowerConfig(const Profile &profile, PowerConfig *config, std::string *error) {
  ProfileDiagnostics diag;
  diag.file = profile.source();
  PowerConfig c;
  if (const toml::table *t = ProfileDocument(profile).get_as<toml::table>("power")) {
    SectionReader r(*t, "[power]", diag);
    r.Skip("ac");
    r.Skip("rate");
    r.Skip("suspend_threshold");
    if (const toml::array *a = r.Array("sources")) {
      // A list in the profile replaces the default pair instead of adding to it, and an empty list
      // leaves no sources.
      c.sources.clear();
      for (const toml::node &n : *a) {
        const auto *v = n.as_integer();
        // A null `v` means the entry is not an integer. The range is checked on the 64-bit value,
        // before the cast could cut it.
        if (v == nullptr || v->get() < 0 || v->get() > kMaxU32) {
          diag.Error(n.source(), "sources in [power] must be source ids 0..4294967295");
          continue;
        }
        // Order and duplicates are kept, because the driver hands out sources by their position in
        // this list.
        c.sources.push_back(static_cast<uint32_t>(v->get()));
      }
    }
    // The order must match pp::kTimeoutValueNames and the defaults in PowerConfig, since one index
    // is used for all three.
    static constexpr const char *kTimeoutKeys[pp::kTimeoutCount] = {
        "ac_user_idle", "ac_system_idle", "ac_suspend", "battery_user_idle", "battery_system_idle", "battery_suspend"};
    for (DWORD i = 0; i < pp::kTimeoutCount; ++i)
      if (auto v = r.Integer(kTimeoutKeys[i], 0, 0x7FFFFFFF)) c.timeouts[i] = static_cast<uint32_t>(*v);
    if (const toml::array *a = r.Array("wakeup_keys")) {
      for (const toml::node &n : *a) {
        const auto *v = n.as_integer();
        if (v == nullptr || v->get() < 0 || v->get() > 255) {
          diag.Error(n.source(), "wakeup_keys in [power] must be key codes 0..255");
          continue;
        }
        const auto key = static_cast<uint8_t>(v->get());
        // Each key is kept once, at its first place: [13, 13, 112] becomes 13, 112.
        if (std::find(c.wakeupKeys.begin(), c.wakeupKeys.end(), key) == c.wakeupKeys.end()) c.wakeupKeys.push_back(key);
      }
    }
    if (auto v = r.Bool("warm_reset_key")) c.resetKeys[pp::kResetKeyWarm] = *v;
    if (auto v = r.Bool("cold_reset_key")) c.resetKeys[pp::kResetKeyCold] = *v;
    if (auto v = r.Bool("keyguard")) c.keyguard = *v ? pp::kKeyguardOn : pp::kKeyguardOff;
    // The limit of 86400 seconds is one day, or 86,400,000 ms, so the product fits 32 bits.
    if (auto v = r.Integer("resume_delay", 0, 86400)) c.resumeDelayMs = static_cast<uint32_t>(*v) * 1000u;
    r.WarnUnknown();
  }
  if (!Finish(diag, error)) return false;
  *config = std::move(c);
  return true;
}

// [power] and [[battery]] are optional and read independently of each other. thresholdMah stays
// empty here; only the state file fills it.
bool ReadBatteryConfig(const Profile &profile, BatteryConfig *config, std::string *error) {
  ProfileDiagnostics diag;
  diag.file = profile.source();
  BatteryConfig c;
  const toml::table &doc = ProfileDocument(profile);
  if (const toml::table *t = doc.get_as<toml::table>("power")) {
    // [power] is the power driver's section; these three keys are the battery's.
    SectionReader r(*t, "[power]", diag);
    if (auto v = r.Bool("ac")) c.ac = *v;
    if (auto v = r.Integer("rate", 0, 6000)) c.rate = static_cast<uint32_t>(*v);
    if (auto v = r.Integer("suspend_threshold", 0, 20)) c.thresholdPercent = static_cast<uint32_t>(*v);
  }
  if (const toml::array *a = doc.get_as<toml::array>("battery")) {
    // Counts from 1 and includes entries that are skipped, so the number in a message is the
    // entry's place in the profile.
    std::size_t index = 0;
    for (const toml::node &n : *a) {
      ++index;
      const toml::table *t = n.as_table();
      if (t == nullptr) continue;  // the profile reader refused it already
      const std::string name = "[[battery]] #" + std::to_string(index);
      std::string kind;
      if (const auto *v = t->get_as<std::string>("name")) kind = v->get();
      BatteryModel *into = nullptr;
      // A name of "Main" or "Backup" picks its own slot; an entry with another name or none takes
      // main if free, then backup. Two unnamed entries thus become main and backup, and a third
      // finds no slot. An unnamed entry placed before "Main" takes the main slot, and "Main" is
      // then refused.
      if (kind == "Main" || (kind != "Backup" && !c.main.fitted))
        into = &c.main;
      else if (kind == "Backup" || !c.backup.fitted)
        into = &c.backup;
      if (into == nullptr || into->fitted) {
        diag.Error(t->source(), name + " is a third battery, or a second '" + kind + "'; a terminal has a main and a backup battery");
        continue;
      }
      ReadBattery(*t, name, diag, into);
    }
  }
  if (!Finish(diag, error)) return false;
  *config = c;
  return true;
}

// A line that cannot be used leaves its setting as it was and does not stop the rest. When a key
// appears twice, the later line wins. `problems` may be null.
void ParseBatteryState(std::string_view text, BatteryConfig *c, std::vector<std::string> *problems) {
  std::size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may lack its newline; `start` then lands past the end and the loop stops.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    // Accepts files saved with CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    const std::string_view key = eq == std::string_view::npos ? line : line.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
    int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    // The whole value has to be a number: for "85%" from_chars stops at the percent sign, so the
    // line is refused. A leading space or plus sign is refused as well.
    const bool numeric = eq != std::string_view::npos && !value.empty() && ec == std::errc() && ptr == value.data() + value.size();
    const auto in = [&](int64_t lo, int64_t hi) { return numeric && v >= lo && v <= hi; };
    bool used = true;
    // An out-of-range value fails its own branch and falls through to the last one, so
    // main.level=120 is reported as a problem and the old level stays.
    if (key == "ac" && in(0, 1)) c->ac = v != 0;
    else if (key == "rate" && in(0, 6000)) c->rate = static_cast<uint32_t>(v);
    else if (key == "threshold_mah" && in(0, 0xFFFF)) c->thresholdMah = static_cast<uint32_t>(v);
    else if (key == "main.level" && in(0, 100)) c->main.level = static_cast<uint32_t>(v);
    else if (key == "main.present" && in(0, 1)) c->main.present = v != 0;
    else if (key == "main.capacity_mah" && in(0, 0xFFFF)) c->main.capacityMah = static_cast<uint32_t>(v);
    else if (key == "main.chemistry" && in(0, 255)) c->main.chemistry = static_cast<uint8_t>(v);
    else if (key == "main.temperature" && in(-400, 1000)) c->main.temperature = static_cast<int32_t>(v);
    else if (key == "main.cycle_count" && in(0, 0xFFFF)) c->main.cycleCount = static_cast<uint32_t>(v);
    else if (key == "backup.level" && in(0, 100)) c->backup.level = static_cast<uint32_t>(v);
    else if (key == "backup.present" && in(0, 1)) c->backup.present = v != 0;
    else used = false;
    // Blank and comment lines are counted too, so the number is the one an editor shows.
    if (!used && problems != nullptr)
      problems->push_back("line " + std::to_string(number) + " is not a battery setting this terminal keeps; left out");
  }
}

// Writes just the keys ParseBatteryState accepts, so the two must change together. Serial number
// and manufacture date are not saved and come from the profile. The chemistry is cast to unsigned
// because a uint8_t would be streamed as a character.
std::string FormatBatteryState(const BatteryConfig &c) {
  std::ostringstream s;
  s << "# The emulated batteries' charge; written by the terminal.\n"
    << "ac=" << (c.ac ? 1 : 0) << "\n"
    << "rate=" << c.rate << "\n"
    << "threshold_mah=" << c.thresholdMah.value_or(0) << "\n"
    << "main.level=" << c.main.level << "\n"
    << "main.present=" << (c.main.present ? 1 : 0) << "\n"
    << "main.capacity_mah=" << c.main.capacityMah << "\n"
    << "main.chemistry=" << static_cast<unsigned>(c.main.chemistry) << "\n"
    << "main.temperature=" << c.main.temperature << "\n"
    << "main.cycle_count=" << c.main.cycleCount << "\n"
    << "backup.level=" << c.backup.level << "\n"
    << "backup.present=" << (c.backup.present ? 1 : 0) << "\n";
  return s.str();
}

}  // namespace vslemu::power
