// The [trigger] section: the global double-click time and the trigger
// sources the driver knows from the start.
#include <algorithm>
#include <limits>

#include "terminal/drivers.h"
#include "vslproto/trigger.h"

namespace vslemu {

namespace {

// The same limit the driver applies to names set by request, so a name from the profile is never
// longer than one an application could set.
constexpr std::size_t kMaxFriendlyChars = vsl::proto::trigger::kMaxFriendlyNameChars;

}  // namespace

void ReadTriggerSection(const toml::table &t, ProfileDiagnostics &diag, DriverSections &sections) {
  TriggerSection &d = sections.trigger;
  // Set even for an empty section, since its presence alone gives the terminal a trigger driver.
  d.present = true;
  SectionReader r(t, "[trigger]", diag);
  constexpr int64_t kMaxU32 = std::numeric_limits<uint32_t>::max();
  if (auto v = r.Integer("double_click_time", 0, kMaxU32)) d.doubleClickTime = static_cast<uint32_t>(*v);
  if (const toml::array *sources = r.Array("source")) {
    std::size_t index = 0;
    for (const toml::node &n : *sources) {
      // Counted from 1 and before any check, so refused entries count too and "#3" is the third in
      // the profile.
      ++index;
      std::string name = "[[trigger.source]] #" + std::to_string(index);
      const toml::table *st = n.as_table();
      if (st == nullptr) {
        diag.Error(n.source(), name + " must be a table, not " + TypeName(n.type()));
        continue;
      }
      SectionReader sr(*st, name, diag);
      TriggerSource src;
      auto id = sr.Integer("id", 0, kMaxU32, true);
      if (auto fn = sr.String("name")) {
        src.name = Utf8ToUtf16(*fn);
        // Counted in UTF-16 units after conversion, not in the profile's UTF-8 bytes.
        if (src.name.size() > kMaxFriendlyChars)
          diag.Error(st->get("name")->source(),
                     "name in " + name + " is longer than " + std::to_string(kMaxFriendlyChars) + " characters");
      }
      if (auto dct = sr.Integer("double_click_time", 0, kMaxU32)) src.doubleClickTime = static_cast<uint32_t>(*dct);
      sr.WarnUnknown();
      // Left until the other keys are read, so their problems are reported in the same pass as a
      // bad id.
      if (!id) continue;
      src.id = static_cast<uint32_t>(*id);
      // IDs must be unique because the driver's lookup stops at the first match. The earlier entry
      // is the one kept.
      bool dup = std::any_of(d.sources.begin(), d.sources.end(), [&](const TriggerSource &s) { return s.id == src.id; });
      if (dup) {
        diag.Error(st->get("id")->source(), "trigger source " + Hex(src.id) + " is listed twice");
        continue;
      }
      d.sources.push_back(std::move(src));
    }
  }
  r.WarnUnknown();
}

}  // namespace vslemu
