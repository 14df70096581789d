// The emulated LED driver "NLD1:": one LED per [[led]] of the profile,
// answering the per-LED or the single-layout request set.
#include "vslemu/led.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "profile/profile_toml.h"
#include "terminal/drivers.h"
#include "util/debug.h"
#include "vslemu/terminal.h"
#include "vslemu/text.h"

namespace vslemu {

// Reads the profile's [[led]] entries and serves them as the stream driver kLedStreamName.
// MakeLedDriver runs ReadLedConfig, which either fills in and checks the whole configuration or
// fails with the problems found, and then hands the result to a LedDriver owned by the terminal.
// Requests enter through IoControl and go by one of two tables, chosen once for the driver's life.
// The set requests change the current colours under one mutex, raise a change count and wake
// waiters, so another thread can follow the LEDs through Changes, WaitForChange and Leds.
LedHardware::~LedHardware() = default;

LedHardware *LedHardware::Of(const Terminal &terminal) { return terminal.Driver<LedHardware>(kLedStreamName); }

LedHardware *LedHardware::Installed() {
  Terminal *t = CurrentTerminal();
  return t != nullptr ? Of(*t) : nullptr;
}

namespace {

namespace proto = vsl::proto::led;

// The position is the colour's number, so "green" is 3. ReadColour stores the position it finds,
// and kDriverNames must keep the same order or the profile and the driver would name colours
// differently.
constexpr const char *kNames[] = {"none", "unlit", "red", "green", "yellow", "orange", "blue"};
// The driver's own names of the colours, as it answers them.
constexpr const char16_t *kDriverNames[] = {u"None", u"Unlit", u"Red", u"Green", u"Yellow", u"Orange", u"Blue"};
constexpr std::size_t kMaxLeds = 32;

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char can hold for bytes above 0x7F.
std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Gives an empty string for 0 as well as for numbers past the table, so "none" is accepted in a
// profile but not returned here.
std::string LedColourName(uint32_t colour) {
  if (colour == 0) return "";
  return colour < std::size(kNames) ? kNames[colour] : "";
}

namespace {

// A colour of the profile: a name of the colour table or its number.
bool ReadColour(const toml::node &n, const std::string &where, ProfileDiagnostics &diag, uint32_t *colour) {
  if (const auto *i = n.as_integer()) {
    // The whole 32-bit range is accepted, not just the numbers that have a name: 9 is a valid
    // colour here, though ColourName refuses it.
    if (i->get() < 0 || i->get() > 0xFFFFFFFFll) {
      diag.Error(n.source(), where + " is outside 0..4294967295");
      return false;
    }
    *colour = static_cast<uint32_t>(i->get());
    return true;
  }
  if (const auto *s = n.as_string()) {
    const std::string name = Lower(s->get());
    // The name is lower-cased first, so "Red" and "RED" both give 2.
    for (uint32_t c = 0; c < std::size(kNames); ++c) {
      if (name == kNames[c]) {
        *colour = c;
        return true;
      }
    }
    if (name == "amber") {
      diag.Warn(n.source(), where + ": \"amber\" is shown as orange");
      *colour = proto::kColourOrange;
      return true;
    }
    diag.Error(n.source(), where + ": unknown colour \"" + s->get() +
                               "\" (none, unlit, red, green, yellow, orange, blue, or a number)");
    return false;
  }
  diag.Error(n.source(), where + " must be a colour name or number, not " + TypeName(n.type()));
  return false;
}

// A bad entry is reported and left out while the rest are still read, so one pass finds the
// problems of the whole list. A missing key gives an empty list, which ReadLedConfig later
// replaces with a default.
std::vector<uint32_t> ReadColours(SectionReader &r, const char *key, std::size_t most, const std::string &name,
                                  ProfileDiagnostics &diag) {
  std::vector<uint32_t> out;
  const toml::array *a = r.Array(key);
  if (a == nullptr) return out;
  if (a->size() > most) diag.Error(a->source(), std::string(key) + " in " + name + " has more than " + std::to_string(most) + " colours");
  for (const toml::node &n : *a) {
    uint32_t c = 0;
    if (ReadColour(n, std::string(key) + " in " + name, diag, &c)) out.push_back(c);
  }
  if (out.size() > most) out.resize(most);
  return out;
}

struct LedConfig {
  LedRequests requests = LedRequests::PerLed;
  std::vector<LedInfo> leds;
};

// Needs the [[led]] array to exist, which is why MakeLedDriver tests the section count first.
// Errors are collected over the entries instead of ending at the first one, and *config is written
// only when there are none.
bool ReadLedConfig(const Profile &profile, LedConfig *config, std::string *error) {
  const toml::array *entries = ProfileDocument(profile).get_as<toml::array>("led");
  ProfileDiagnostics diag;
  diag.file = profile.source();
  LedConfig c;
  std::optional<std::string> requests;
  std::size_t number = 0;
  for (const toml::node &n : *entries) {
    ++number;
    const std::string name = "[[led]] #" + std::to_string(number);
    const toml::table *t = n.as_table();
    if (t == nullptr) continue;  // the profile's reader refused it already
    if (number > kMaxLeds) {
      diag.Error(t->source(), "more than " + std::to_string(kMaxLeds) + " LEDs");
      break;
    }
    SectionReader r(*t, name, diag);
    LedInfo led;
    // Messages count from 1 and requests from 0: "[[led]] #1" is index 0.
    led.index = static_cast<uint32_t>(number - 1);
    if (auto s = r.String("name")) {
      led.name = Utf8ToUtf16(*s);
      if (led.name.size() > proto::kNameChars - 1)
        diag.Error(t->get("name")->source(), "name in " + name + " is longer than 127 characters");
      if (led.name.find(u'\0') != std::u16string::npos)
        diag.Error(t->get("name")->source(), "name in " + name + " holds a NUL");
    }
    // The first LED that names a request set decides it for the driver. Later ones may leave the
    // key out or repeat the same value; a different value is an error.
    if (auto s = r.String("requests")) {
      if (*s != "per-led" && *s != "single-layout")
        diag.Error(t->get("requests")->source(), "requests in " + name + " must be \"per-led\" or \"single-layout\"");
      else if (requests && *requests != *s)
        diag.Error(t->get("requests")->source(), "requests in " + name + " differs from an earlier LED's (one driver answers one set)");
      else
        requests = *s;
    }
    led.components = ReadColours(r, "components", proto::kMaxComponents, name, diag);
    led.colours = ReadColours(r, "colours", proto::kMaxColours, name, diag);
    // Remembers whether an "on" colour was really read, since no colour number is free to mean
    // "not given".
    bool haveOn = false;
    if (const toml::node *on = t->get("on")) {
      // The node is taken from the table directly because it may be a string or a number, so the
      // reader is told about the key before WarnUnknown runs.
      r.Skip("on");
      haveOn = ReadColour(*on, "on in " + name, diag, &led.on);
    }
    led.off = proto::kColourUnlit;
    if (const toml::node *off = t->get("off")) {
      r.Skip("off");
      ReadColour(*off, "off in " + name, diag, &led.off);
    }
    // The earlier profile's one colour per LED.
    if (const toml::node *legacy = t->get("color")) {
      r.Skip("color");
      diag.Warn(legacy->source(), "color in " + name + " is the earlier form; write colours = [...] and on = ...");
      uint32_t colourValue = 0;
      if (ReadColour(*legacy, "color in " + name, diag, &colourValue)) {
        // The old key only fills what the newer keys left open. With color = "red" alone, colours
        // and components both become {2} and on becomes 2; a given colours list stays as it is.
        if (led.colours.empty()) led.colours = {colourValue};
        if (led.components.empty()) led.components = {colourValue};
        if (!haveOn) {
          led.on = colourValue;
          haveOn = true;
        }
      }
    }
    // Order matters: colours is settled first because the next two lines take its first entry.
    // With only on = "blue", colours and components become {6}. With only colours = ["red",
    // "green"], components becomes {2} and on becomes 2. With nothing given, all three come out
    // green.
    if (led.colours.empty()) led.colours = {haveOn ? led.on : proto::kColourGreen};
    if (led.components.empty()) led.components = {led.colours.front()};
    if (!haveOn) led.on = led.colours.front();
    // Each LED starts in its off colour, so this must follow the reading of "off".
    led.current = led.off;
    r.WarnUnknown();
    c.leds.push_back(std::move(led));
  }
  // Per-LED requests remain the default when no entry names a set.
  if (requests && *requests == "single-layout") c.requests = LedRequests::SingleLayout;
  // Warnings are written out even when errors below make the configuration fail.
  for (const auto &w : diag.warnings) DebugLine(w);
  if (!diag.errors.empty()) {
    if (error != nullptr) {
      error->clear();
      for (const auto &e : diag.errors) *error += (error->empty() ? "" : "\n") + e;
    }
    return false;
  }
  *config = std::move(c);
  return true;
}

// mu_ guards leds_ and changes_; the request set is fixed at construction and needs no lock.
class LedDriver final : public LedHardware {
 public:
  explicit LedDriver(LedConfig config)
      : LedHardware(std::u16string(kLedStreamName)), requests_(config.requests), leds_(std::move(config.leds)) {}
  // Called here rather than left to the base class, because by the time a base destructor runs
  // this class's members and overrides are gone.
  ~LedDriver() override { Deactivate(); }

  LedRequests Requests() const override { return requests_; }
  // Returns a copy made under the lock, so the caller can read it while requests go on changing
  // the colours.
  std::vector<LedInfo> Leds() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return leds_;
  }
  uint64_t Changes() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return changes_;
  }
  // Pass the count from an earlier Changes() call. Because the test compares counts, a change made
  // between that call and this one is noticed at once instead of being missed, and a spurious
  // wake-up just waits on. Returns false when the time runs out without a newer change.
  bool WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const override {
    std::unique_lock<std::mutex> lk(mu_);
    return changed_.wait_for(lk, timeout, [&] { return changes_ > seen; });
  }

 protected:
  BOOL IoControl(OpenContext &open, DWORD code, const BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    // The request record takes a non-const input pointer, hence the cast; the handlers below only
    // read from it.
    IoRequest r{open, code, const_cast<BYTE *>(in), inSize, out, outSize, returned};
    const RequestErrors errors{ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER};
    if (requests_ == LedRequests::PerLed) return Dispatch<LedDriver>(*this, PerLedTable(), errors, r);
    return Dispatch<LedDriver>(*this, LayoutTable(), errors, r);
  }

 private:
  using Self = LedDriver;

  // The handlers copy fixed sizes without looking at the buffer lengths themselves, so the sizes
  // in each row must match what its handler reads and writes. The table is static because the
  // returned span only points at it.
  static std::span<const Request<Self>> PerLedTable() {
    static constexpr Request<Self> table[] = {
        {proto::IOCTL_LED_GET_COUNT, {1, false, 4}, &Count},
        {proto::IOCTL_LED_GET_INFO, {4, true, sizeof(proto::LED_DESCRIPTION)}, &Info},
        {proto::IOCTL_LED_SET_ONE, {sizeof(proto::LED_SET_ONE), true, 1}, &SetOne},
        {proto::IOCTL_LED_GET_COLOUR_NAME, {4, true, 2}, &ColourName},
    };
    return table;
  }
  static std::span<const Request<Self>> LayoutTable() {
    static constexpr Request<Self> table[] = {
        {proto::IOCTL_LED_GET_LAYOUT, {1, false, sizeof(proto::LED_LAYOUT)}, &Layout},
        {proto::IOCTL_LED_SET_ALL, {4, true, 1}, &SetAll},
        {proto::IOCTL_LED_GET_COLOUR_NAME, {4, true, 2}, &ColourName},
    };
    return table;
  }

  // An LED takes its off colour, unlit, or one of its listed colours. With colours {red} and off
  // left at unlit, red and unlit pass and green is refused.
  static bool Shows(const LedInfo &led, uint32_t colour) {
    return colour == led.off || colour == proto::kColourUnlit ||
           std::find(led.colours.begin(), led.colours.end(), colour) != led.colours.end();
  }

  // Copies without bounds checks. It relies on ReadLedConfig having refused lists longer than
  // kMaxComponents and kMaxColours.
  static void Fill(const LedInfo &led, DWORD *componentCount, DWORD *colourCount, DWORD *components, DWORD *colours,
                   DWORD *on, DWORD *off) {
    *componentCount = static_cast<DWORD>(led.components.size());
    *colourCount = static_cast<DWORD>(led.colours.size());
    std::copy(led.components.begin(), led.components.end(), components);
    std::copy(led.colours.begin(), led.colours.end(), colours);
    *on = led.on;
    *off = led.off;
  }

  static BOOL Count(Self &d, IoRequest &r) {
    std::lock_guard<std::mutex> lk(d.mu_);
    return AnswerValue(static_cast<uint32_t>(d.leds_.size()), r.out, r.outSize, r.returned);
  }

  static BOOL Info(Self &d, IoRequest &r) {
    uint32_t index = 0;
    // Copied bytewise because the caller's buffer need not be aligned for a 32-bit read.
    std::memcpy(&index, r.in, sizeof index);
    std::lock_guard<std::mutex> lk(d.mu_);
    if (index >= d.leds_.size()) return Fail(ERROR_INVALID_PARAMETER);
    const LedInfo &led = d.leds_[index];
    // Zeroed first, so unused colour slots read as 0 and the name is terminated: the copy below
    // adds no NUL, and ReadLedConfig keeps names one character short of the field.
    proto::LED_DESCRIPTION rec{};
    rec.index = led.index;
    Fill(led, &rec.componentCount, &rec.colourCount, rec.componentColours, rec.colours, &rec.defaultOnColour,
         &rec.defaultOffColour);
    std::copy(led.name.begin(), led.name.end(), rec.name);
    std::memcpy(r.out, &rec, sizeof rec);
    *r.returned = sizeof rec;
    return TRUE;
  }

  // The first LED's colours stand for the whole layout; only the count reflects the others.
  // Without LEDs the record stays zero.
  static BOOL Layout(Self &d, IoRequest &r) {
    std::lock_guard<std::mutex> lk(d.mu_);
    proto::LED_LAYOUT layout{};
    layout.count = static_cast<DWORD>(d.leds_.size());
    if (!d.leds_.empty())
      Fill(d.leds_.front(), &layout.componentCount, &layout.colourCount, layout.componentColours, layout.colours,
           &layout.defaultOnColour, &layout.defaultOffColour);
    std::memcpy(r.out, &layout, sizeof layout);
    *r.returned = sizeof layout;
    return TRUE;
  }

  static BOOL SetOne(Self &d, IoRequest &r) {
    proto::LED_SET_ONE set;
    std::memcpy(&set, r.in, sizeof set);
    {
      std::lock_guard<std::mutex> lk(d.mu_);
      // The index test must come first, as it keeps Shows from reaching past the vector. Check and
      // write share one lock.
      if (set.index >= d.leds_.size() || !Shows(d.leds_[set.index], set.colour)) return Fail(ERROR_INVALID_PARAMETER);
      d.leds_[set.index].current = set.colour;
      // Counts requests, not differences: setting the colour an LED already has also wakes
      // waiters.
      ++d.changes_;
    }
    // Notified after the lock is released, so a woken thread does not run straight into a held
    // mutex.
    d.changed_.notify_all();
    r.out[0] = 0;
    *r.returned = 1;
    return TRUE;
  }

  static BOOL SetAll(Self &d, IoRequest &r) {
    uint32_t colour = 0;
    std::memcpy(&colour, r.in, sizeof colour);
    {
      std::lock_guard<std::mutex> lk(d.mu_);
      // Only the first LED is asked whether it can show the colour, matching Layout, which reports
      // only that LED's colours.
      if (d.leds_.empty() || !Shows(d.leds_.front(), colour)) return Fail(ERROR_INVALID_PARAMETER);
      for (auto &led : d.leds_) led.current = colour;
      // One step for the whole set, so a waiter sees all LEDs changed together.
      ++d.changes_;
    }
    d.changed_.notify_all();
    r.out[0] = 0;
    *r.returned = 1;
    return TRUE;
  }

  // Needs no lock, as it reads only the constant table. Unlike LedColourName it answers "None" for
  // 0 and fails for a number past the table.
  static BOOL ColourName(Self &, IoRequest &r) {
    uint32_t colour = 0;
    std::memcpy(&colour, r.in, sizeof colour);
    if (colour >= std::size(kDriverNames)) return Fail(ERROR_INVALID_PARAMETER);
    return AnswerText(kDriverNames[colour], r.out, r.outSize, r.returned);
  }

  const LedRequests requests_;
  // Mutable, like the condition variable, because the const readers must lock and wait too.
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<LedInfo> leds_;
  uint64_t changes_ = 0;
};

}  // namespace

// A profile without LEDs is a success with no driver added; false means that the configuration or
// adding the driver failed.
bool MakeLedDriver(Terminal &terminal, std::string *error) {
  if (terminal.profile().SectionCount("led") == 0) return true;  // a terminal without LEDs
  LedConfig config;
  if (!ReadLedConfig(terminal.profile(), &config, error)) return false;
  return terminal.AddDriver(std::make_unique<LedDriver>(std::move(config)), error);
}

}  // namespace vslemu
