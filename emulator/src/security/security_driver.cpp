// The emulated security service "SEC1:": ready at start or after a delay
// (the named event "SolSecurity-Ready"), the level from [security] or as
// kept in the terminal folder, per-level passwords in their stored form,
// dialogs that stay open until the control interface closes them, and
// change notifications to the events and windows applications registered.
//
// Passwords never stay in the clear: the profile holds PBKDF2 keys, a typed
// password is converted, derived and compared in buffers that are cleared
// afterwards, and the request log keeps only the size of a set request.
#include "vslemu/security.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "profile/profile_toml.h"
#include "terminal/drivers.h"
#include "util/debug.h"
#include "util/pbkdf2.h"
#include "vslemu/terminal.h"
#include "vslemu/text.h"
#include "vslhost/folder.h"
#include "vslhost/kernel.h"
#include "vslhost/windows.h"

namespace vslemu {

namespace sec = vsl::proto::security;

SecurityHardware::~SecurityHardware() = default;

SecurityHardware *SecurityHardware::Of(const Terminal &terminal) {
  return terminal.Driver<SecurityHardware>(sec::kStreamName);
}

// Null both when no terminal is current and when the current one has no security driver, so
// callers need a single test.
SecurityHardware *SecurityHardware::Installed() {
  Terminal *t = CurrentTerminal();
  return t != nullptr ? Of(*t) : nullptr;
}

namespace {

constexpr char kStateFile[] = "security-state.txt";
constexpr char kStoredPrefix[] = "pbkdf2-sha1";
// Sizes for newly made passwords. The minimums below apply to stored ones read from the profile,
// which may be shorter or longer than these.
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kKeyBytes = 20;
constexpr std::size_t kMinSaltBytes = 8;
constexpr std::size_t kMinKeyBytes = 16;
// Limits salt and key alike, and sizes the buffer Matches derives into, so a key accepted by
// ParseStored fits there.
constexpr std::size_t kMaxStoredBytes = 64;
constexpr int64_t kMaxReadyDelayMs = 600000;
// Registrations of each kind the service keeps at most.
constexpr std::size_t kMaxRegistrations = 64;
constexpr DWORD kErrorCancelled = 1223;  // ERROR_CANCELLED

// Maps levels 1, 2 and 4 to slots 0, 1 and 2. Any other value would also land in slot 2, so
// callers must have checked the level first.
std::size_t Slot(uint32_t level) { return level == sec::kLevel1 ? 0 : level == sec::kLevel2 ? 1 : 2; }

// A password's PBKDF2 key with its salt and rounds.
struct StoredPassword {
  uint32_t iterations = 0;
  std::vector<uint8_t> salt;
  std::vector<uint8_t> key;
};

// Takes both letter cases, two digits a byte: "a3" gives 10 * 16 + 3 = 163. Empty text succeeds
// with no bytes, which leaves the length check to the caller; after a failure *out may hold the
// bytes read so far.
bool FromHex(std::string_view text, std::vector<uint8_t> *out) {
  if (text.size() % 2 != 0) return false;
  out->clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int v = 0;
    for (std::size_t j = 0; j < 2; ++j) {
      const char c = text[i + j];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

std::string ToHex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// "pbkdf2-sha1$ITERATIONS$SALT$KEY".
bool ParseStored(std::string_view text, StoredPassword *out) {
  std::vector<std::string_view> parts;
  while (parts.size() < 4) {
    const std::size_t at = text.find('$');
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  if (parts.size() != 4 || parts[3].find('$') != std::string_view::npos || parts[0] != kStoredPrefix) return false;
  // Digits only and at most eight of them, so std::stoul below can neither throw nor overflow: the
  // largest value, 99999999, fits 32 bits.
  if (parts[1].empty() || parts[1].size() > 8 ||
      !std::all_of(parts[1].begin(), parts[1].end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const uint32_t iterations = static_cast<uint32_t>(std::stoul(std::string(parts[1])));
  StoredPassword p;
  p.iterations = iterations;
  // The sizes are those of the decoded bytes: a salt of 8 to 64 bytes is 16 to 128 hex digits.
  // *out is written only once all of this holds, so a refused text leaves it as it was.
  if (iterations < 1 || iterations > kSecurityMaxIterations || !FromHex(parts[2], &p.salt) || !FromHex(parts[3], &p.key) ||
      p.salt.size() < kMinSaltBytes || p.salt.size() > kMaxStoredBytes || p.key.size() < kMinKeyBytes ||
      p.key.size() > kMaxStoredBytes)
    return false;
  *out = std::move(p);
  return true;
}

// A password's UTF-8 in a buffer of its own size that is cleared when it
// goes (no reallocation leaves a copy behind). False for an unpaired
// surrogate.
class Utf8Password {
 public:
  // Three bytes a unit is the worst case: a unit on its own needs at most three, and a surrogate
  // pair turns two units into four bytes, within their six. So the writes below need no bounds
  // check.
  Utf8Password(const char16_t *units, std::size_t count) : bytes_(count * 3) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
      uint32_t c = units[i];
      // The test of i + 1 comes before the read of the next unit, so a high surrogate at the very
      // end counts as unpaired.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i skips the
        // low half, which would otherwise be taken for an unpaired one.
        c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
        ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        // The replacement character only keeps the encoding going; valid() is what tells callers
        // to refuse the password.
        valid_ = false;
        c = 0xFFFD;
      }
      if (c < 0x80) {
        bytes_[n++] = static_cast<uint8_t>(c);
      } else if (c < 0x800) {
        bytes_[n++] = static_cast<uint8_t>(0xC0 | (c >> 6));
        bytes_[n++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        // U+20AC becomes E2 82 AC: the top four bits, then two groups of six.
        bytes_[n++] = static_cast<uint8_t>(0xE0 | (c >> 12));
        bytes_[n++] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        bytes_[n++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      } else {
        bytes_[n++] = static_cast<uint8_t>(0xF0 | (c >> 18));
        bytes_[n++] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
        bytes_[n++] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        bytes_[n++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      }
    }
    size_ = n;
  }
  // Clears the whole buffer, not just the size_ bytes in use.
  ~Utf8Password() { ClearSecretBytes(bytes_.data(), bytes_.size()); }
  Utf8Password(const Utf8Password &) = delete;
  Utf8Password &operator=(const Utf8Password &) = delete;

  bool valid() const { return valid_; }
  // A view into this object, to be used only while it lives.
  std::span<const uint8_t> bytes() const { return {bytes_.data(), size_}; }

 private:
  std::vector<uint8_t> bytes_;
  std::size_t size_ = 0;
  bool valid_ = true;
};

// Whether `password` derives the stored key; compares every byte whatever
// the first difference, and clears the derived key.
bool Matches(const Utf8Password &password, const StoredPassword &stored) {
  if (!password.valid()) return false;
  std::array<uint8_t, kMaxStoredBytes> derived{};
  // The derivation yields as many bytes as the stored key has, so keys of different lengths can be
  // compared without a length test.
  const std::span<uint8_t> out(derived.data(), stored.key.size());
  Pbkdf2HmacSha1(password.bytes(), stored.salt, stored.iterations, out);
  uint8_t difference = 0;
  // Gathers the differing bits of all bytes; the result stays 0 only if every pair is equal.
  for (std::size_t i = 0; i < out.size(); ++i) difference = static_cast<uint8_t>(difference | (out[i] ^ stored.key[i]));
  ClearSecretBytes(derived.data(), derived.size());
  return difference == 0;
}

// Does not look at valid(), so callers check it first. A round count of 0 becomes 1 and one above
// the limit becomes the limit. Each call draws a new salt, so the same password gives a different
// key each time.
StoredPassword Derive(const Utf8Password &password, uint32_t iterations) {
  StoredPassword p;
  p.iterations = std::clamp<uint32_t>(iterations, 1, kSecurityMaxIterations);
  p.salt.resize(kSaltBytes);
  std::random_device random;
  for (auto &b : p.salt) b = static_cast<uint8_t>(random());
  p.key.resize(kKeyBytes);
  Pbkdf2HmacSha1(password.bytes(), p.salt, p.iterations, p.key);
  return p;
}

// The initial values apply to keys missing from the section: ready at once, level 1 and no
// passwords.
struct SecurityConfig {
  bool ready = true;
  uint32_t readyDelayMs = 0;
  uint32_t level = sec::kLevel1;
  // Indexed by Slot(); an empty entry means the level has no password.
  std::array<std::optional<StoredPassword>, 3> passwords;
};

// Goes on after a problem so that one run reports them all. The caller's diagnostics may already
// hold errors from elsewhere, so success is judged by whether the count grew.
bool ParseSecurity(const toml::table &t, ProfileDiagnostics &diag, SecurityConfig *config) {
  const std::size_t errors = diag.errors.size();
  SectionReader r(t, "[security]", diag);
  if (auto v = r.Bool("ready")) config->ready = *v;
  if (auto v = r.Integer("ready_delay_ms", 0, kMaxReadyDelayMs)) config->readyDelayMs = static_cast<uint32_t>(*v);
  // The range is that of a DWORD, so the cast below cannot turn a large number into a valid level.
  if (auto v = r.Integer("level", 0, 0xFFFFFFFFll)) {
    if (sec::IsLevel(static_cast<DWORD>(*v)))
      config->level = static_cast<uint32_t>(*v);
    else
      diag.Error(t.get("level")->source(), "level in [security] must be 1, 2 or 4");
  }
  if (const toml::table *passwords = r.Table("passwords")) {
    for (const auto &[key, value] : *passwords) {
      const std::string name(key.str());
      const std::string where = "passwords." + name + " in [security]";
      // The key must be spelled exactly, so "01" is refused; 0 is free to mean no match because it
      // is not a level.
      const uint32_t level = name == "1" ? 1 : name == "2" ? 2 : name == "4" ? 4 : 0;
      if (level == 0) {
        diag.Error(key.source(), where + ": a password is for level \"1\", \"2\" or \"4\"");
        continue;
      }
      const auto *text = value.as_string();
      StoredPassword stored;
      if (text == nullptr || !ParseStored(text->get(), &stored)) {
        diag.Error(value.source(), where + " must be a stored password, \"pbkdf2-sha1$ITERATIONS$SALT$KEY\" "
                                           "(vsl security hash makes one); passwords are never kept in the clear");
        continue;
      }
      config->passwords[Slot(level)] = std::move(stored);
    }
  }
  r.WarnUnknown();
  return diag.errors.size() == errors;
}

// A missing section gives the defaults. *config is replaced only if there were no errors, and
// warnings are written out in either case.
bool ReadSecurityConfig(const Profile &profile, SecurityConfig *config, std::string *error) {
  ProfileDiagnostics diag;
  diag.file = profile.source();
  const toml::table *t = ProfileDocument(profile).get_as<toml::table>("security");
  SecurityConfig c;
  if (t != nullptr) ParseSecurity(*t, diag, &c);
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

// The kept level: "level=N" on a line of its own; anything else is ignored.
std::optional<uint32_t> ParseKeptLevel(std::string_view text) {
  // The last valid line wins: "level=1" followed by "level=4" gives 4. With no valid line the
  // result is empty and the profile's level stands.
  std::optional<uint32_t> level;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line end uses up all the remaining text; that is what ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "level=1") level = 1;
    else if (line == "level=2") level = 2;
    else if (line == "level=4") level = 4;
  }
  return level;
}

// One entry per event name, however often it is registered. The entry owns its handle, which is
// closed when the count falls to 0 or the driver goes.
struct EventRegistration {
  std::u16string name;
  HANDLE event = nullptr;
  uint32_t count = 0;
};

// There is no handle to release here, so erasing the entry is all the cleanup needed.
struct WindowRegistration {
  sec::SEC_WINDOW target{};
  uint32_t count = 0;
};

// mu_ guards the changing state. changed_ is shared by all the waits (for readiness, a dialog
// opening or closing, a level change), so each waiter tests its own condition and wakeups use
// notify_all.
class SecurityDriver final : public SecurityHardware {
 public:
  SecurityDriver(SecurityConfig config, std::string folder)
      : SecurityHardware(std::u16string(sec::kStreamName)),
        folder_(std::move(folder)),
        level_(config.level),
        passwords_(std::move(config.passwords)) {
    // The input of these requests is a typed password.
    for (DWORD code : {sec::IOCTL_SEC_SET_LEVEL_1, sec::IOCTL_SEC_SET_LEVEL_2, sec::IOCTL_SEC_SET_LEVEL_4}) LogNoInputOf(code);
    // A level kept from an earlier run takes precedence over the profile's.
    if (const auto kept = LoadLevel()) level_ = *kept;
    // With ready = true and a delay of 500 the service starts unready with the delay pending. With
    // ready = false the delay is ignored, and it stays unready until SetReady is called.
    ready_ = config.ready && config.readyDelayMs == 0;
    delayPending_ = config.ready && config.readyDelayMs > 0;
    readyDelay_ = std::chrono::milliseconds(config.readyDelayMs);
  }

  ~SecurityDriver() override {
    Deactivate();
    Deactivating();  // also ends the delay when the driver was never activated
    // The thread uses readyEvent_ and mu_, so it must have ended before the event is closed. The
    // wakeup just above keeps this join from lasting for the rest of the delay.
    if (delay_.joinable()) delay_.join();
    for (auto &e : events_) CloseHandle(e.event);
    for (auto &p : passwords_)
      if (p) ClearSecretBytes(p->key.data(), p->key.size());
    // Reset before closing, because another process may hold the named event open and would
    // otherwise go on seeing a ready service.
    if (readyEvent_ != nullptr) {
      ResetEvent(readyEvent_);
      CloseHandle(readyEvent_);
    }
  }

  // To be called once, before the driver is added to the terminal: SetReady and the delay thread
  // both use the event made here.
  bool Start(std::string *error) {
    readyEvent_ = CreateEventW(nullptr, TRUE, FALSE, sec::kReadyEventName);
    if (readyEvent_ == nullptr) {
      if (error != nullptr) *error = "SEC1: cannot create its event \"SolSecurity-Ready\"";
      return false;
    }
    // CreateEventW returns the existing event if the name is already in use, and then ignores the
    // initial state asked for. So the state is set explicitly both ways.
    if (ready_) SetEvent(readyEvent_);
    else ResetEvent(readyEvent_);
    // Started last, when the event it will signal exists.
    if (delayPending_) delay_ = std::thread([this] { DelayedReady(); });
    return true;
  }

  // Copies everything under one lock, so the fields belong to the same moment. Passwords show only
  // as present or not.
  SecurityState State() const override {
    std::lock_guard<std::mutex> lk(mu_);
    SecurityState s;
    s.ready = ready_;
    s.level = level_;
    s.dialog = dialog_;
    s.events = events_.size();
    s.windows = windows_.size();
    s.changes = changes_;
    for (std::size_t i = 0; i < passwords_.size(); ++i) s.passwords[i] = passwords_[i].has_value();
    return s;
  }

  void SetReady(bool ready) override {
    {
      std::lock_guard<std::mutex> lk(mu_);
      ready_ = ready;
      // Whatever is set here overrides a delay still running: DelayedReady wakes, finds nothing
      // pending and returns, so a service made unready by hand is not made ready later.
      delayPending_ = false;
      if (ready) SetEvent(readyEvent_);
      else ResetEvent(readyEvent_);
    }
    changed_.notify_all();
  }

  // True for any valid level, even the current one, in which case nothing is counted or notified.
  bool SetLevel(uint32_t level) override {
    if (!sec::IsLevel(level)) return false;
    std::lock_guard<std::mutex> lk(mu_);
    ChangeLevel(level);
    return true;
  }

  bool AnswerDialog(uint32_t level) override {
    if (!sec::IsLevel(level)) return false;
    std::lock_guard<std::mutex> lk(mu_);
    if (dialog_ == SecurityDialog::None) return false;
    // Closing and changing happen under one lock, so the request waiting in ShowDialog returns
    // only after the new level is in force and its notifications are sent.
    CloseDialog();
    ChangeLevel(level);
    return true;
  }

  // The waiting request succeeds just as it does after an answer, but the level is left as it was.
  bool CancelDialog() override {
    std::lock_guard<std::mutex> lk(mu_);
    if (dialog_ == SecurityDialog::None) return false;
    CloseDialog();
    return true;
  }

  // Returns true at once if a dialog is already open, and false if none opens in time.
  bool WaitForDialog(std::chrono::milliseconds timeout) const override {
    std::unique_lock<std::mutex> lk(mu_);
    return changed_.wait_for(lk, timeout, [&] { return dialog_ != SecurityDialog::None; });
  }

  // An empty password removes the level's password. The new one is held in memory only; the state
  // file keeps just the level.
  bool SetPassword(uint32_t level, std::u16string_view password, uint32_t iterations) override {
    if (!sec::IsLevel(level) || password.size() > kSecurityMaxPasswordChars) return false;
    std::optional<StoredPassword> stored;
    if (!password.empty()) {
      // Deriving is slow, so it is done before the lock is taken. The clear text goes at the end
      // of this block, on the refusal path too.
      const Utf8Password utf8(password.data(), password.size());
      if (!utf8.valid()) return false;
      stored = Derive(utf8, iterations);
    }
    std::lock_guard<std::mutex> lk(mu_);
    auto &slot = passwords_[Slot(level)];
    // Assigning to the slot may free the old key's buffer, so it is cleared while it can still be
    // reached.
    if (slot) ClearSecretBytes(slot->key.data(), slot->key.size());
    slot = std::move(stored);
    return true;
  }

  // Takes the changes count from an earlier State(). A change made between that call and this one
  // already satisfies the condition, so it is not missed.
  bool WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const override {
    std::unique_lock<std::mutex> lk(mu_);
    return changed_.wait_for(lk, timeout, [&] { return changes_ > seen; });
  }

 protected:
  std::unique_ptr<OpenContext> CreateOpen(DWORD access, DWORD shareMode) override {
    {
      // The lock covers only the test and is released before the base class does the opening.
      std::lock_guard<std::mutex> lk(mu_);
      if (!ready_) {
        SetLastError(ERROR_NOT_READY);
        return nullptr;
      }
    }
    return EmulatedDriver::CreateOpen(access, shareMode);
  }

  // A dialog request still open returns (cancelled) before the device
  // manager waits for the calls under way.
  void Deactivating() override {
    {
      std::lock_guard<std::mutex> lk(mu_);
      // Set under the lock so that a waiter cannot test the flag, miss the wakeup and then sleep.
      // It is not reset, so later dialog requests fail at once.
      closing_ = true;
    }
    changed_.notify_all();
  }

  BOOL IoControl(OpenContext &open, DWORD code, const BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    {
      std::lock_guard<std::mutex> lk(mu_);
      // Tested for each request, not only on opening, so a handle opened while the service was
      // ready stops working when it becomes unready. The lock is released before dispatch because
      // the handlers take mu_ themselves.
      if (!ready_) return Fail(ERROR_NOT_READY);
    }
    // The window handlers copy a whole SEC_WINDOW without looking at the size, so their rows must
    // demand exactly that much input.
    static constexpr Request<SecurityDriver> kTable[] = {
        {sec::IOCTL_SEC_REGISTER_EVENT, {sizeof(WCHAR), false, 0}, &SecurityDriver::RegisterEvent},
        {sec::IOCTL_SEC_DEREGISTER_EVENT, {sizeof(WCHAR), false, 0}, &SecurityDriver::DeregisterEvent},
        {sec::IOCTL_SEC_REGISTER_WINDOW, {sizeof(sec::SEC_WINDOW), true, 0}, &SecurityDriver::RegisterWindow},
        {sec::IOCTL_SEC_DEREGISTER_WINDOW, {sizeof(sec::SEC_WINDOW), true, 0}, &SecurityDriver::DeregisterWindow},
        {sec::IOCTL_SEC_SET_LEVEL_1, {0, false, 0}, &SecurityDriver::SetLevelRequest<sec::kLevel1>},
        {sec::IOCTL_SEC_SET_LEVEL_4, {0, false, 0}, &SecurityDriver::SetLevelRequest<sec::kLevel4>},
        {sec::IOCTL_SEC_SET_LEVEL_2, {0, false, 0}, &SecurityDriver::SetLevelRequest<sec::kLevel2>},
        {sec::IOCTL_SEC_GET_LEVEL, {0, false, sizeof(DWORD)}, &SecurityDriver::GetLevel},
        {sec::IOCTL_SEC_SHOW_CHANGE_DIALOG, {0, false, 0}, &SecurityDriver::ShowDialog<SecurityDialog::Change>},
        {sec::IOCTL_SEC_SHOW_CONFIG_DIALOG, {0, false, 0}, &SecurityDriver::ShowDialog<SecurityDialog::Config>},
    };
    IoRequest r{open, code, const_cast<BYTE *>(in), inSize, out, outSize, returned};
    return Dispatch<SecurityDriver>(*this, kTable, RequestErrors{ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER}, r);
  }

 private:
  using Self = SecurityDriver;

  // The name's length comes from the input size: 10 bytes are five characters. A zero character
  // anywhere is refused, a terminator at the end included, so names are sent without one.
  static bool ReadName(const IoRequest &r, std::u16string *name) {
    if (r.inSize % sizeof(WCHAR) != 0 || r.inSize / sizeof(WCHAR) > sec::kMaxEventNameChars) return false;
    name->resize(r.inSize / sizeof(WCHAR));
    std::memcpy(name->data(), r.in, r.inSize);
    return name->find(u'\0') == std::u16string::npos;
  }

  static BOOL RegisterEvent(Self &d, IoRequest &r) {
    std::u16string name;
    if (!ReadName(r, &name)) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lk(d.mu_);
    // A repeated registration shares the entry and its handle, so a level change signals the event
    // once. It also succeeds when the table is full, as the limit is tested only for new names.
    for (auto &e : d.events_) {
      if (e.name == name) {
        ++e.count;
        return TRUE;
      }
    }
    if (d.events_.size() >= kMaxRegistrations) return Fail(ERROR_NOT_ENOUGH_QUOTA);
    // Only an event the application made: a mistyped name is an error, not
    // a new event nobody waits on.
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
    // OpenEventW failing for any reason is reported as this one error.
    if (event == nullptr) return Fail(ERROR_FILE_NOT_FOUND);
    d.events_.push_back({std::move(name), event, 1});
    return TRUE;
  }

  static BOOL DeregisterEvent(Self &d, IoRequest &r) {
    std::u16string name;
    if (!ReadName(r, &name)) return Fail(ERROR_INVALID_PARAMETER);
    HANDLE closing = nullptr;
    {
      std::lock_guard<std::mutex> lk(d.mu_);
      auto it = std::find_if(d.events_.begin(), d.events_.end(), [&](const EventRegistration &e) { return e.name == name; });
      if (it == d.events_.end()) return Fail(ERROR_NOT_FOUND);
      // Takes as many calls to remove an event as there were to register it. Erasing happens under
      // the lock, so ChangeLevel cannot signal the handle once it is closed below.
      if (--it->count == 0) {
        closing = it->event;
        d.events_.erase(it);
      }
    }
    if (closing != nullptr) CloseHandle(closing);
    return TRUE;
  }

  static sec::SEC_WINDOW WindowOf(const IoRequest &r) {
    sec::SEC_WINDOW w;
    // Copied rather than cast, since the input buffer need not be aligned for the structure.
    std::memcpy(&w, r.in, sizeof w);
    return w;
  }

  // The message is part of the identity: one window registered with two messages has two entries
  // and gets both posts.
  static bool Same(const sec::SEC_WINDOW &a, const sec::SEC_WINDOW &b) {
    return a.window == b.window && a.message == b.message;
  }

  static BOOL RegisterWindow(Self &d, IoRequest &r) {
    const sec::SEC_WINDOW w = WindowOf(r);
    // Holds only at the time of registering; ChangeLevel drops windows destroyed later.
    if (IsWindow(reinterpret_cast<HWND>(static_cast<UINT_PTR>(w.window))) == FALSE) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    std::lock_guard<std::mutex> lk(d.mu_);
    for (auto &x : d.windows_) {
      if (Same(x.target, w)) {
        ++x.count;
        return TRUE;
      }
    }
    if (d.windows_.size() >= kMaxRegistrations) return Fail(ERROR_NOT_ENOUGH_QUOTA);
    d.windows_.push_back({w, 1});
    return TRUE;
  }

  static BOOL DeregisterWindow(Self &d, IoRequest &r) {
    // No IsWindow test here, so a window already destroyed can still be removed. If ChangeLevel
    // dropped it first, the answer is ERROR_NOT_FOUND.
    const sec::SEC_WINDOW w = WindowOf(r);
    std::lock_guard<std::mutex> lk(d.mu_);
    auto it = std::find_if(d.windows_.begin(), d.windows_.end(), [&](const WindowRegistration &x) { return Same(x.target, w); });
    if (it == d.windows_.end()) return Fail(ERROR_NOT_FOUND);
    if (--it->count == 0) d.windows_.erase(it);
    return TRUE;
  }

  template <DWORD Level>
  static BOOL SetLevelRequest(Self &d, IoRequest &r) {
    // The length limit also keeps the copy into units below within its array.
    if (r.inSize % sizeof(WCHAR) != 0 || r.inSize / sizeof(WCHAR) > kSecurityMaxPasswordChars)
      return Fail(ERROR_INVALID_PARAMETER);
    std::optional<StoredPassword> stored;
    {
      std::lock_guard<std::mutex> lk(d.mu_);
      // A copy, so SetPassword may replace the slot while the derivation runs without the lock.
      stored = d.passwords_[Slot(Level)];
    }
    // A level without a password is granted only to a request without input; a typed password is
    // then denied. If one is stored, an empty request is derived and compared like any other.
    bool granted = r.inSize == 0 && !stored;
    if (stored) {
      // Derived outside the lock: it takes a while by design.
      std::array<char16_t, kSecurityMaxPasswordChars> units{};
      if (r.inSize > 0) std::memcpy(units.data(), r.in, r.inSize);
      {
        const Utf8Password utf8(units.data(), r.inSize / sizeof(WCHAR));
        granted = Matches(utf8, *stored);
      }
      // Done before the test of granted, so the typed text and the copied key are cleared on
      // denial as well.
      ClearSecretBytes(units.data(), sizeof units);
      ClearSecretBytes(stored->key.data(), stored->key.size());
    }
    if (!granted) return Fail(ERROR_ACCESS_DENIED);
    std::lock_guard<std::mutex> lk(d.mu_);
    d.ChangeLevel(Level);
    return TRUE;
  }

  static BOOL GetLevel(Self &d, IoRequest &r) {
    std::lock_guard<std::mutex> lk(d.mu_);
    return AnswerValue(d.level_, r.out, r.outSize, r.returned);
  }

  // The dialog stays open, and the request with it, until the control
  // interface answers or cancels it (or the service stops).
  template <SecurityDialog Kind>
  static BOOL ShowDialog(Self &d, IoRequest &) {
    std::unique_lock<std::mutex> lk(d.mu_);
    if (d.closing_) return Fail(kErrorCancelled);
    // One dialog at a time, of either kind.
    if (d.dialog_ != SecurityDialog::None) return Fail(ERROR_BUSY);
    d.dialog_ = Kind;
    // Counting closed dialogs tells this one's end apart from a later one's start. If the count
    // was 3 and is now 4, this dialog is closed, even if another request has set dialog_ again
    // before this thread wakes.
    const uint64_t closedBefore = d.dialogsClosed_;
    d.changed_.notify_all();
    // Waiting releases the lock, which lets AnswerDialog and CancelDialog in.
    d.changed_.wait(lk, [&] { return d.closing_ || d.dialogsClosed_ != closedBefore; });
    // An unchanged count means the service is stopping. CloseDialog has not run, so dialog_ is
    // reset here. If the dialog was closed and the service stopped before this thread woke, the
    // close counts and the request succeeds.
    if (d.dialogsClosed_ == closedBefore) {
      d.dialog_ = SecurityDialog::None;
      return Fail(kErrorCancelled);
    }
    return TRUE;
  }

  // With mu_ held.
  void CloseDialog() {
    dialog_ = SecurityDialog::None;
    // Must move whenever an open dialog is closed for a request: ShowDialog waits on the count,
    // not on dialog_.
    ++dialogsClosed_;
    changed_.notify_all();
  }

  // With mu_ held. Setting an event and posting do not wait for anyone, so
  // both happen under the lock, in the order of the changes.
  void ChangeLevel(uint32_t level) {
    // Setting the current level again signals no event, posts no message and writes no file.
    if (level == level_) return;
    const uint32_t before = level_;
    level_ = level;
    ++changes_;
    for (const auto &e : events_) SetEvent(e.event);
    for (auto it = windows_.begin(); it != windows_.end();) {
      const HWND window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(it->target.window));
      // The new level travels in wParam and the old one in lParam: going from 1 to 4 posts 4 and
      // 1. Only an invalid handle removes the entry, whatever its count; after any other failure
      // the window stays registered for the next change.
      if (PostMessageW(window, it->target.message, level, static_cast<LPARAM>(before)) == FALSE &&
          GetLastError() == ERROR_INVALID_WINDOW_HANDLE) {
        it = windows_.erase(it);  // the window is gone
      } else {
        ++it;
      }
    }
    // Kept after the notifications, still under the lock, so the writes keep
    // the changes' order; a request that changed the level returns after it.
    SaveLevel();
    changed_.notify_all();
  }

  void DelayedReady() {
    std::unique_lock<std::mutex> lk(mu_);
    // A fixed deadline, so wakeups for other changes do not lengthen the delay.
    const auto deadline = std::chrono::steady_clock::now() + readyDelay_;
    changed_.wait_until(lk, deadline, [&] { return closing_ || !delayPending_; });
    // Getting past this line means the time ran out with the delay still pending; otherwise
    // SetReady or the shutdown has settled the matter.
    if (closing_ || !delayPending_) return;
    delayPending_ = false;
    ready_ = true;
    SetEvent(readyEvent_);
    changed_.notify_all();
  }

  // Called from the constructor, before any other thread can reach the driver, so it takes no
  // lock. Every failure gives an empty result, which leaves the profile's level in place.
  std::optional<uint32_t> LoadLevel() const {
    if (folder_.empty()) return std::nullopt;
    vslhost::folder::Dir dir;
    vslhost::folder::Error err;
    if (!vslhost::folder::Dir::OpenTerminal(folder_, false, &dir, &err)) return std::nullopt;
    std::string text;
    const auto read = dir.Read(kStateFile, vslhost::folder::MaxBytes(vslhost::folder::Kind::Settings), &text, &err);
    // No file is the normal case before the first level change, so it is not logged.
    if (read == vslhost::folder::ReadResult::Missing) return std::nullopt;
    if (read != vslhost::folder::ReadResult::Ok) {
      Debug("kept level not read: " + err.text);
      return std::nullopt;
    }
    const auto level = ParseKeptLevel(text);
    if (!level) Debug(std::string(kStateFile) + " holds no level; the profile's is used");
    return level;
  }

  // With mu_ held.
  void SaveLevel() const {
    // Without a terminal folder the level lasts only as long as the driver. A failed write is only
    // logged, and the change stands. ParseKeptLevel skips the "#" line, as it matches no level.
    if (folder_.empty()) return;
    vslhost::folder::Dir dir;
    vslhost::folder::Error err;
    if (!vslhost::folder::Dir::OpenTerminal(folder_, false, &dir, &err) ||
        !dir.Write(kStateFile, "# The security service's level.\nlevel=" + std::to_string(level_) + "\n", 0600, &err))
      Debug("level not kept: " + err.text);
  }

  const std::string folder_;
  // Mutable, like changed_, because State() and the const waits have to lock it.
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool ready_ = false;
  bool delayPending_ = false;
  bool closing_ = false;
  std::chrono::milliseconds readyDelay_{0};
  uint32_t level_;
  uint64_t changes_ = 0;
  SecurityDialog dialog_ = SecurityDialog::None;
  uint64_t dialogsClosed_ = 0;
  std::array<std::optional<StoredPassword>, 3> passwords_;
  std::vector<EventRegistration> events_;
  std::vector<WindowRegistration> windows_;
  HANDLE readyEvent_ = nullptr;
  // Runs only when a delay was configured, hence the joinable() test in the destructor.
  std::thread delay_;
};

}  // namespace

// Gives the form ParseStored reads, with 32 hex digits of salt and 40 of key, and the round count
// after clamping. An unpaired surrogate gives an empty string. An empty password is hashed like
// any other, whereas SetPassword takes it as removal.
std::string HashSecurityPassword(std::u16string_view password, uint32_t iterations) {
  const Utf8Password utf8(password.data(), password.size());
  if (!utf8.valid()) return "";
  StoredPassword p = Derive(utf8, iterations);
  std::string out = std::string(kStoredPrefix) + "$" + std::to_string(p.iterations) + "$" + ToHex(p.salt) + "$" + ToHex(p.key);
  ClearSecretBytes(p.key.data(), p.key.size());
  return out;
}

// Parses only for the diagnostics and drops the values; MakeSecurityDriver reads the section again
// when it builds the driver.
void ReadSecuritySection(const toml::table &section, ProfileDiagnostics &diag, DriverSections &) {
  SecurityConfig ignored;
  ParseSecurity(section, diag, &ignored);
}

bool MakeSecurityDriver(Terminal &terminal, std::string *error) {
  // A profile without the section is no error: no driver is added, and Installed() then finds
  // none.
  if (!terminal.profile().HasSection("security")) return true;
  SecurityConfig config;
  if (!ReadSecurityConfig(terminal.profile(), &config, error)) return false;
  auto driver = std::make_unique<SecurityDriver>(std::move(config), terminal.folder());
  // Started before it is added, so the ready event exists by the time applications can open the
  // device. If starting fails, the driver is destroyed here and nothing has been added.
  if (!driver->Start(error)) return false;
  return terminal.AddDriver(std::move(driver), error);
}

}  // namespace vslemu
