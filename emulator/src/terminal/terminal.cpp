// The terminal object, its installation into the host and the OEM answers.
#include "vslemu/terminal.h"

#include <cerrno>
#include <cstring>
#include <iomanip>
#include <map>
#include <mutex>
#include <sstream>

#include "terminal/drivers.h"
#include "util/debug.h"
#include "vslemu/text.h"
#include "vslhost/control.h"
#include "vslhost/files.h"
#include "vslhost/folder.h"
#include "vslhost/kernel.h"
#include "vslhost/system.h"

namespace vslemu {

namespace {

// Only ASCII a to z change, by subtracting 32: 'g' (0x67) becomes 'G' (0x47). A letter beyond
// ASCII is compared by its exact code unit.
char16_t Fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Names match whatever their ASCII case, so "tgr1:" finds "TGR1:". The length check comes first
// because the loop indexes both views with one counter.
bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// What the OEM adaptation layer answers. Kept apart from the terminal so a
// KernelIoControl still running on another thread while the terminal goes
// away holds only these texts, never the terminal.
struct OalTexts {
  std::u16string platform;
  std::u16string oemInfo;
  std::string softwareVersion;
  std::string presetId;
  std::string platformId;
};

// Lock order is installMu, then mu. Factories run and drivers stop with installMu held but mu
// free, because both may come back through CurrentTerminal(), which takes mu.
struct Installed {
  std::mutex installMu;  // serialises install and uninstall
  std::mutex mu;         // guards the two pointers below
  std::unique_ptr<Terminal> terminal;
  std::shared_ptr<const OalTexts> oal;
  // Read and changed under mu as well. The map sorts by name, and that gives the developers'
  // factories their order at install.
  std::map<std::string, DriverFactory> factories;
};

Installed &State() {
  // Never destroyed: drivers may still be stopping while the process exits.
  static auto *s = new Installed;
  return *s;
}

// Sizes are in bytes with the terminator: "AB" needs (2 + 1) * 2 = 6. The size goes to `returned`
// before the buffer is checked, so a call with a null or short buffer still learns it.
BOOL AnswerText(const std::u16string &text, LPVOID out, DWORD outSize, LPDWORD returned) {
  const std::size_t bytes = (text.size() + 1) * sizeof(char16_t);
  if (returned != nullptr) *returned = static_cast<DWORD>(bytes);
  if (out == nullptr || outSize < bytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(out, text.c_str(), bytes);  // c_str() carries the terminator
  return TRUE;
}

// Same contract as AnswerText with one byte per character: "1.0" needs 4 bytes.
BOOL AnswerAnsi(const std::string &text, LPVOID out, DWORD outSize, LPDWORD returned) {
  const std::size_t bytes = text.size() + 1;
  if (returned != nullptr) *returned = static_cast<DWORD>(bytes);
  if (out == nullptr || outSize < bytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(out, text.c_str(), bytes);
  return TRUE;
}

// A DEVICE_ID with the preset ID's bytes and then the platform ID's after it.
// A short buffer learns the size it needs in its first field, as callers of
// the platform ask twice.
BOOL AnswerDeviceId(const OalTexts &texts, LPVOID out, DWORD outSize, LPDWORD returned) {
  // The IDs carry no terminators, so only their own bytes count. With a preset ID of 5 bytes and a
  // platform ID of 3, the total is sizeof(DEVICE_ID) + 8 and the platform ID starts at
  // sizeof(DEVICE_ID) + 5.
  const DWORD bytes = static_cast<DWORD>(sizeof(DEVICE_ID) + texts.presetId.size() + texts.platformId.size());
  if (returned != nullptr) *returned = bytes;
  if (out == nullptr || outSize < bytes) {
    // Written only when the buffer has room for that one field; a smaller or null buffer gets the
    // size through `returned` alone.
    if (out != nullptr && outSize >= sizeof(DWORD)) std::memcpy(out, &bytes, sizeof bytes);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Filled in a local and copied out bytewise, so the caller's buffer needs no particular
  // alignment.
  DEVICE_ID id{};
  id.dwSize = bytes;
  id.dwPresetIDOffset = sizeof(DEVICE_ID);
  id.dwPresetIDBytes = static_cast<DWORD>(texts.presetId.size());
  id.dwPlatformIDOffset = id.dwPresetIDOffset + id.dwPresetIDBytes;
  id.dwPlatformIDBytes = static_cast<DWORD>(texts.platformId.size());
  auto *p = static_cast<BYTE *>(out);
  std::memcpy(p, &id, sizeof id);
  std::memcpy(p + id.dwPresetIDOffset, texts.presetId.data(), texts.presetId.size());
  std::memcpy(p + id.dwPlatformIDOffset, texts.platformId.data(), texts.platformId.size());
  return TRUE;
}

// The host calls this for OEM requests, possibly while the terminal is being taken away. The texts
// are picked up once under mu and used without it; the shared pointer keeps them alive until the
// answer is written. The outer catch turns an exception into ERROR_GEN_FAILURE instead of letting
// it out into the host.
BOOL OalHandler(void *, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned) {
  try {
    std::shared_ptr<const OalTexts> texts;
    {
      std::lock_guard<std::mutex> lk(State().mu);
      texts = State().oal;
    }
    if (texts != nullptr && code == IOCTL_HAL_GET_SOFTWARE_VERSION) return AnswerAnsi(texts->softwareVersion, out, outSize, returned);
    if (texts != nullptr && code == IOCTL_HAL_GET_DEVICEID) return AnswerDeviceId(*texts, out, outSize, returned);
    // True means the code belonged to the [system] part; the request's own result is then in
    // `answered` and may still be FALSE.
    if (BOOL answered = FALSE; texts != nullptr && SystemOalAnswer(code, in, inSize, out, outSize, returned, &answered))
      return answered;
    if (texts == nullptr || code != IOCTL_HAL_GET_DEVICE_INFO) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
    // The input's first DWORD selects which text is wanted, so anything shorter cannot be a
    // request.
    if (in == nullptr || inSize < sizeof(DWORD)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    DWORD what = 0;
    std::memcpy(&what, in, sizeof what);
    switch (what) {
      case SPI_GETPLATFORMTYPE: return AnswerText(texts->platform, out, outSize, returned);
      case SPI_GETOEMINFO: return AnswerText(texts->oemInfo, out, outSize, returned);
      default: SetLastError(ERROR_NOT_SUPPORTED); return FALSE;
    }
  } catch (...) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
}

// The terminal's file system lives in the folder's files/, each store a
// folder of its own there.
bool MountStores(const Profile &profile, const std::string &folder, std::string *error) {
  // The root has to be set before the stores are made: CreateDirectoryW below gets names such as
  // "\Store", which are paths inside the terminal's file system and not on the host.
  const std::string root = folder + "/files";
  if (!VslHostSetFileRoot(root.c_str())) {
    if (error != nullptr) *error = root + ": cannot make the terminal's file system there";
    DebugLine("vslemu: " + root + ": cannot make the terminal's file system there");
    return false;
  }
  for (const auto &store : profile.stores()) {
    const std::u16string name = u"\\" + Utf8ToUtf16(store);
    // A store that exists already is the normal case for a folder used before, so that error is
    // passed over and the store's contents stay.
    if (!CreateDirectoryW(name.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      const std::string msg = root + "/" + store + ": cannot create the store (error " + std::to_string(GetLastError()) + ")";
      DebugLine("vslemu: " + msg);
      if (error != nullptr) *error = msg;
      return false;
    }
  }
  return true;
}

// The caller holds installMu. Does nothing when no terminal is installed, which lets
// InstallTerminal call it first without asking. The pointer is taken out under mu, so
// CurrentTerminal() answers null from then on, even while the old drivers are still stopping. The
// host's hooks are withdrawn before the drivers go.
void UninstallLocked() {
  std::unique_ptr<Terminal> old;
  {
    std::lock_guard<std::mutex> lk(State().mu);
    old = std::move(State().terminal);
    State().oal.reset();
  }
  if (old != nullptr) VslHostSetOalHandler(nullptr, nullptr);
  // The file root was set only for a terminal with a folder, so only then is it taken back.
  if (old != nullptr && !old->folder().empty()) VslHostSetFileRoot(nullptr);
  if (old != nullptr) VslHostSetSystemInfo(nullptr);
  old.reset();  // deactivates its drivers, outside the state lock (they call back into us)
}

}  // namespace

// --- Terminal ----------------------------------------------------------------

struct Terminal::Drivers {
  // Guards both lists. It is never held across a driver's Activate or Deactivate, so a driver may
  // look up others through the terminal during either.
  mutable std::mutex mu;
  std::vector<std::unique_ptr<EmulatedDriver>> list;
  // In the order added; destroyed newest first, after the last driver has gone.
  std::vector<std::unique_ptr<TerminalPart>> parts;
};

TerminalPart::~TerminalPart() = default;

Terminal::Terminal(Profile profile, std::string folder)
    : profile_(std::move(profile)), folder_(std::move(folder)), drivers_(std::make_unique<Drivers>()) {}

// Drivers go before parts, so a stopping driver can still use the parts. Each list is emptied from
// the back: with a trigger driver added before a keyboard driver, the keyboard one stops first.
// Taking one entry at a time frees the lock before that entry is stopped or destroyed.
Terminal::~Terminal() {
  for (;;) {
    std::unique_ptr<EmulatedDriver> d;
    {
      std::lock_guard<std::mutex> lk(drivers_->mu);
      if (drivers_->list.empty()) break;
      d = std::move(drivers_->list.back());
      drivers_->list.pop_back();
    }
    // Deactivated while the derived driver is whole, so no request reaches a
    // half-destroyed one.
    d->Deactivate();
  }
  for (;;) {
    std::unique_ptr<TerminalPart> p;
    {
      std::lock_guard<std::mutex> lk(drivers_->mu);
      if (drivers_->parts.empty()) break;
      p = std::move(drivers_->parts.back());
      drivers_->parts.pop_back();
    }
  }
}

void Terminal::AddPart(std::unique_ptr<TerminalPart> part) {
  if (part == nullptr) return;
  std::lock_guard<std::mutex> lk(drivers_->mu);
  drivers_->parts.push_back(std::move(part));
}

// The pointers are borrowed. Parts leave the list only in the destructor, so they hold as long as
// the terminal does.
std::vector<TerminalPart *> Terminal::Parts() const {
  std::lock_guard<std::mutex> lk(drivers_->mu);
  std::vector<TerminalPart *> parts;
  for (const auto &p : drivers_->parts) parts.push_back(p.get());
  return parts;
}

// Takes ownership in any case: when the answer is false, the driver is destroyed with the
// argument. Stream names are unique within a terminal, ASCII case ignored.
bool Terminal::AddDriver(std::unique_ptr<EmulatedDriver> driver, std::string *error) {
  if (driver == nullptr) {
    if (error != nullptr) *error = "no driver";
    return false;
  }
  if (FindDriver(driver->streamName()) != nullptr) {
    if (error != nullptr) *error = Utf16ToUtf8(driver->streamName()) + " is present already";
    return false;
  }
  // Activated before it is listed, so FindDriver never hands out a driver whose activation failed.
  if (!driver->Activate(error)) return false;
  std::lock_guard<std::mutex> lk(drivers_->mu);
  drivers_->list.push_back(std::move(driver));
  return true;
}

// The pointer is borrowed and ends with RemoveDriver or with the terminal.
EmulatedDriver *Terminal::FindDriver(std::u16string_view streamName) const {
  std::lock_guard<std::mutex> lk(drivers_->mu);
  for (const auto &d : drivers_->list)
    if (SameName(d->streamName(), streamName)) return d.get();
  return nullptr;
}

// Taken off the list under the lock and deactivated after it is released: no new lookup finds the
// driver, and its Deactivate may use the terminal. False when no driver has the name.
bool Terminal::RemoveDriver(std::u16string_view streamName) {
  std::unique_ptr<EmulatedDriver> d;
  {
    std::lock_guard<std::mutex> lk(drivers_->mu);
    for (auto it = drivers_->list.begin(); it != drivers_->list.end(); ++it) {
      if (SameName((*it)->streamName(), streamName)) {
        d = std::move(*it);
        drivers_->list.erase(it);
        break;
      }
    }
  }
  if (d == nullptr) return false;
  d->Deactivate();
  return true;
}

std::vector<std::u16string> Terminal::DriverNames() const {
  std::lock_guard<std::mutex> lk(drivers_->mu);
  std::vector<std::u16string> names;
  for (const auto &d : drivers_->list) names.push_back(d->streamName());
  return names;
}

// --- installation ------------------------------------------------------------

Terminal *CurrentTerminal() {
  // The lock covers only the reading of the pointer. The terminal itself lasts until the next
  // install or uninstall, so callers must not keep the pointer beyond that.
  std::lock_guard<std::mutex> lk(State().mu);
  return State().terminal.get();
}

// With an empty folder no file root is set and no stores are made.
bool InstallTerminal(const Profile &profile, std::string *error) { return InstallTerminal(profile, std::string(), error); }

// Replaces whatever terminal is installed. The old one goes first, so a failure at any later step
// leaves no terminal at all, not the previous one. Must not be called from a factory: installMu is
// held while factories run and is not recursive.
bool InstallTerminal(const Profile &profile, const std::string &folder, std::string *error) {
  Installed &s = State();
  std::lock_guard<std::mutex> install(s.installMu);
  UninstallLocked();

  for (const auto &w : profile.warnings()) DebugLine("vslemu: warning: " + w);

  auto texts = std::make_shared<OalTexts>();
  texts->platform = Utf8ToUtf16(profile.platform());
  texts->oemInfo = Utf8ToUtf16(profile.oemInfo());
  texts->softwareVersion = profile.softwareVersion();
  texts->presetId = profile.presetId();
  texts->platformId = profile.platformIdText();
  // Copied so the factories can run without mu; a factory registered from here on counts for the
  // next install.
  std::map<std::string, DriverFactory> factories;
  {
    std::lock_guard<std::mutex> lk(s.mu);
    s.terminal = std::make_unique<Terminal>(profile, folder);
    s.oal = std::move(texts);
    factories = s.factories;
  }
  VslHostSetOalHandler(&OalHandler, nullptr);
  const VslSystemInfo system{profile.osBuild(), profile.platformId(), profile.localeId()};
  if (!VslHostSetSystemInfo(&system)) {
    std::ostringstream msg;
    // Four digits with leading zeros, so locale 0x409 reads "0x0409".
    msg << profile.source() << ": locale 0x" << std::hex << std::setw(4) << std::setfill('0') << profile.localeId()
        << " is not one the terminal knows";
    DebugLine("vslemu: " + msg.str());
    if (error != nullptr) *error = msg.str();
    UninstallLocked();
    return false;
  }
  if (!folder.empty() && !MountStores(profile, folder, error)) {
    UninstallLocked();
    return false;
  }

  // The built-in drivers first, in their table's order, then those of
  // developers' own factories, in name order.
  std::vector<std::pair<std::string, DriverFactory>> all;
  for (const BuiltInDriver &d : BuiltInDrivers())
    if (d.factory != nullptr) all.emplace_back(d.section, d.factory);
  all.insert(all.end(), factories.begin(), factories.end());
  Terminal *t = CurrentTerminal();
  for (const auto &[name, factory] : all) {
    std::string why;
    bool ok = false;
    // An exception counts as a refusal, with its text as the reason, so that the clean-up below
    // still runs.
    try {
      ok = factory(*t, &why);
    } catch (const std::exception &e) {
      why = e.what();
    } catch (...) {
      why = "unknown exception";
    }
    // The first failure ends the install. UninstallLocked then stops the drivers added so far,
    // newest first, and withdraws the host's hooks.
    if (!ok) {
      std::string msg = "emulated " + name + " cannot start: " + (why.empty() ? "no reason given" : why);
      DebugLine("vslemu: " + msg);
      if (error != nullptr) *error = msg;
      UninstallLocked();
      return false;
    }
  }
  return true;
}

void UninstallTerminal() {
  std::lock_guard<std::mutex> install(State().installMu);
  UninstallLocked();
}

// Takes effect at the next install; a terminal already running is unchanged. False for a null
// factory, an empty name, a built-in section's name or a name registered before, in which case
// emplace keeps the earlier factory.
bool RegisterDriverFactory(const std::string &name, DriverFactory factory) {
  if (factory == nullptr || name.empty()) return false;
  for (const BuiltInDriver &d : BuiltInDrivers())
    if (name == d.section) return false;  // taken by a built-in driver
  std::lock_guard<std::mutex> lk(State().mu);
  return State().factories.emplace(name, factory).second;
}

// Drivers the factory has already added stay with their terminal.
bool UnregisterDriverFactory(const std::string &name) {
  std::lock_guard<std::mutex> lk(State().mu);
  return State().factories.erase(name) > 0;
}

// --- the terminal folder's profile ---------------------------------------------

bool LoadTerminalFolderProfile(const std::string &folder, Profile &out, std::string &error) {
  namespace vf = vslhost::folder;
  vf::Dir dir;
  vf::Error err;
  const std::string name = "terminal.toml";
  if (!vf::Dir::OpenTerminal(folder, false, &dir, &err)) {
    error = folder + "/" + name + ": cannot read: " + err.text;
    return false;
  }
  std::string text;
  switch (dir.Read(name, vf::MaxBytes(vf::Kind::Profile), &text, &err)) {
    case vf::ReadResult::Ok: return Profile::Parse(text, dir.PathOf(name), out, error);
    case vf::ReadResult::Missing:
      // A new terminal folder gets the built-in profile to edit.
      if (!dir.Write(name, Profile::BuiltInText(), 0600, &err)) break;
      // Parsed from the built-in text itself, not read back; the path serves to name the source.
      return Profile::Parse(Profile::BuiltInText(), dir.PathOf(name), out, error);
    case vf::ReadResult::Refused: error = err.text + ", not a terminal profile"; return false;
    case vf::ReadResult::Failed: break;
  }
  // Reached when the read failed or the new profile could not be written; in both cases the reason
  // is in `err`.
  error = err.text;
  return false;
}

}  // namespace vslemu
