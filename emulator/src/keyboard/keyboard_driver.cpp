// The emulated keyboard driver: its layout, the remap tables it loads from
// the registry at start and whenever the library announces a change, and the
// driver module KEYBOARD.DLL through which the library queries it.
#include <algorithm>
#include <atomic>
#include <future>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <deque>
#include <map>
#include <thread>

#include "keyboard/keyboard_internal.h"
#include "terminal/drivers.h"
#include "util/debug.h"
#include "vslemu/terminal.h"
#include "vslemu/text.h"
#include "vslhost/control.h"
#include "vslhost/kernel.h"
#include "vslemu/power.h"
#include "vslemu/trigger.h"
#include "vslhost/modules.h"
#include "vslhost/msgqueue.h"
#include "vslhost/registry.h"
#include "vslhost/windows.h"

namespace vslemu {

namespace kproto = vsl::proto::keyboard;

// Turns scan codes into key input. A press is resolved against the active remap table, changes
// modifier or multi-tap state under the driver's mutex, and collects its outside effects, which
// are carried out once that mutex is released; queued commands take the same path without the
// table lookup. Start prepares the registry and the notification objects, loads the tables and
// then starts up to three threads: for reloads, for queued commands and for the broadcast window.
// Module calls arrive through a global owner pointer with its own mutex, taken before the
// driver's. Stop withdraws the module first and then joins the threads.
KeyboardHardware::~KeyboardHardware() = default;

KeyboardHardware *KeyboardHardware::Of(const Terminal &terminal) {
  return terminal.Driver<KeyboardHardware>(kKeyboardStreamName);
}

// Gives null when no terminal is current, so callers must test the result.
KeyboardHardware *KeyboardHardware::Installed() {
  Terminal *t = CurrentTerminal();
  return t != nullptr ? Of(*t) : nullptr;
}

namespace keyboard {

namespace {

// Owns one kernel handle and closes it with CloseHandle. Null means empty, which matches what
// CreateEventW and CreateSemaphoreW return on failure, so a failed creation shows up as a null
// get().
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != nullptr) CloseHandle(h_);
  }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  HANDLE get() const { return h_; }
  void Reset(HANDLE h) {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// Owns one registry key. Use an object for a single successful Open or Create: a second one would
// overwrite h_ without closing the key it held.
class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() {
    if (h_ != nullptr) RegCloseKey(h_);
  }
  RegistryKey(const RegistryKey &) = delete;
  RegistryKey &operator=(const RegistryKey &) = delete;
  bool Open(HKEY root, const WCHAR *path) { return RegOpenKeyExW(root, path, 0, KEY_READ, &h_) == ERROR_SUCCESS; }
  bool Create(HKEY root, const WCHAR *path) {
    DWORD disposition = 0;
    return RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h_, &disposition) == ERROR_SUCCESS;
  }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

// Gives 0 to 15 for a hex digit of either case, so 'c' and 'C' both give 12, and -1 for any other
// character. Callers test for the negative value to reject a name.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The entries of one table key as the driver reads them: values it cannot
// use are passed over, as a driver ignores what it does not understand.
std::vector<KeyboardRemap> LoadTable(HKEY keybd, int table) {
  std::vector<KeyboardRemap> out;
  RegistryKey key;
  // A table key that cannot be opened counts as an empty table, not as an error.
  if (!key.Open(keybd, kproto::kTableKeys[table])) return out;
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    // The size variables are set again on each pass because RegEnumValueW overwrites them with the
    // lengths it found; a stale, smaller length would make later values fail.
    DWORD nameChars = 256;
    DWORD type = 0;
    DWORD data = 0;
    DWORD bytes = sizeof data;
    const LONG rc = RegEnumValueW(key.get(), index, name, &nameChars, nullptr, &type, reinterpret_cast<BYTE *>(&data),
                                  &bytes);
    if (rc == ERROR_MORE_DATA) continue;  // a value too long to be an entry
    if (rc != ERROR_SUCCESS) break;        // the end, or the key went meanwhile
    if (type != REG_DWORD || bytes != sizeof data) continue;
    if (nameChars != kproto::kEntryNameChars || name[0] != u'0' || name[1] != u'x') continue;
    // Four hex digits follow the prefix. For "0x01c0" scan goes 0, 1, 0x1c, 0x1c0, which is 448.
    // Four digits cannot exceed 0xFFFF, so the later cast to 16 bits loses nothing.
    uint32_t scan = 0;
    bool ok = true;
    for (int i = 2; i < 6 && ok; ++i) {
      const int d = HexDigit(name[i]);
      ok = d >= 0;
      scan = scan << 4 | static_cast<uint32_t>(d < 0 ? 0 : d);
    }
    if (!ok) continue;
    out.push_back({table, static_cast<uint16_t>(scan), kproto::EntryData(data), kproto::EntryFunction(data)});
  }
  return out;
}

// --- the driver module -------------------------------------------------------------

// What the module's entry points reach: the keyboard that registered it, for
// as long as it is installed.
}  // namespace

class KeyboardDriver;
namespace {
// Guards gModuleOwner and is held for the whole of a module call. Those calls take the driver's
// mu_ inside it, so code that holds mu_ must not take this one, or two threads could block each
// other.
std::mutex gModuleMutex;
KeyboardDriver *gModuleOwner = nullptr;
}  // namespace

// Methods whose names end in Locked expect the caller to hold mu_, and so does NextState. The
// mutex is not recursive, so they must not call the public methods that lock it. Outside calls are
// gathered in Effects and made after unlocking.
class KeyboardDriver final : public KeyboardHardware {
 public:
  explicit KeyboardDriver(KeyboardConfig config) : config_(std::move(config)) {}
  // The threads must be joined while the members they use still exist; destroying a std::thread
  // that is still joinable would end the process.
  ~KeyboardDriver() override { Stop(); }

  // On failure this can return with threads already running or objects half made. The destructor's
  // Stop copes with each of these states, so the caller need only destroy the driver.
  bool Start(std::string *error) {
    {
      RegistryKey keybd;
      if (!keybd.Create(HKEY_LOCAL_MACHINE, kproto::kKeybdKey)) {
        if (error != nullptr) *error = "keyboard: cannot create HKLM\\HARDWARE\\DEVICEMAP\\KEYBD";
        return false;
      }
      const DWORD size = config_.mappingTableSize;
      RegSetValueExW(keybd.get(), kproto::kMappingTableSizeValue, 0, REG_DWORD,
                     reinterpret_cast<const BYTE *>(&size), sizeof size);
      // What GetKeyboardStatus reports besides the enabled bit: a keyboard
      // with Enter and Escape keys and alphanumeric input (alpha mode).
      const DWORD status = KBDI_KEYBOARD_PRESENT | KBDI_KEYBOARD_ENTER_ESC | KBDI_KEYBOARD_ALPHA_NUM;
      RegSetValueExW(keybd.get(), kproto::kStatusValue, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&status),
                     sizeof status);
    }
    // Manual reset, because the watcher and the reader both wait on it: one SetEvent must wake
    // both and stay signalled for whichever looks later.
    stop_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // The notification objects exist before the first Reload. A change announced between that load
    // and the watcher's start stays signalled and causes another reload instead of being lost.
    if (config_.notify == KeyboardNotify::Semaphores) {
      changed_[0].Reset(CreateSemaphoreW(nullptr, 0, 1, kproto::kParametersChangedName));
      changed_[1].Reset(CreateSemaphoreW(nullptr, 0, 1, kproto::kUnicodeParametersChangedName));
    } else if (config_.notify == KeyboardNotify::Event) {
      // An auto-reset event, so the watcher's wait consumes the announcement; several
      // announcements before it wakes merge into one reload.
      changed_[0].Reset(CreateEventW(nullptr, FALSE, FALSE, kproto::kParametersChangedName));
    }
    // A keyboard configured for neither kind of notification has no objects and is not treated as
    // missing any.
    const bool missing = config_.notify == KeyboardNotify::Semaphores
                             ? changed_[0].get() == nullptr || changed_[1].get() == nullptr
                             : config_.notify == KeyboardNotify::Event && changed_[0].get() == nullptr;
    if (stop_.get() == nullptr || missing) {
      if (error != nullptr) *error = "keyboard: cannot create its change notification objects";
      return false;
    }
    // Runs without the lock, which works because none of the driver's threads exists yet and the
    // module is not registered.
    LoadCycles();
    // This first load counts too: reloads_ is 1 once Start succeeds, and a wait for the first
    // announced change has to ask for at least 2.
    Reload();
    watcher_ = std::thread([this] { WatchChanges(); });
    if (config_.module && !RegisterModule(error)) return false;
    if (config_.reader && !StartReader(error)) return false;
    if (config_.broadcaster && !StartBroadcaster(error)) return false;
    return true;
  }

  // --- KeyboardHardware ------------------------------------------------------------

  std::vector<KeyboardKey> Layout() const override { return config_.layout; }
  // Names match without regard to case. Sizes are compared first because this form of std::equal
  // reads as many characters from name as the key's own name has.
  std::optional<uint16_t> FindKey(std::string_view name) const override {
    for (const KeyboardKey &k : config_.layout)
      if (k.name.size() == name.size() &&
          std::equal(k.name.begin(), k.name.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          }))
        return k.scanCode;
    return std::nullopt;
  }
  uint32_t MappingTableSize() const override { return config_.mappingTableSize; }
  KeyboardNotify Notify() const override { return config_.notify; }

  std::vector<KeyboardRemap> Remaps() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return remaps_;
  }
  uint64_t Reloads() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return reloads_;
  }
  // The count is the total since the driver was made, not a number of further reloads. It returns
  // at once if the total is already reached and gives false on timeout.
  bool WaitForReloads(uint64_t count, std::chrono::milliseconds timeout) const override {
    std::unique_lock<std::mutex> lock(mu_);
    return reloaded_.wait_for(lock, timeout, [&] { return reloads_ >= count; });
  }
  std::optional<KeyboardAction> Resolve(uint16_t scanCode, int table) const override {
    std::lock_guard<std::mutex> lock(mu_);
    return ResolveLocked(scanCode, table);
  }

  // Returns false for a scan code that neither a remap nor the layout knows; nothing is counted or
  // sent then.
  bool Press(uint16_t scanCode) override {
    Effects fx;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto action = ResolveLocked(scanCode, ActiveTableLocked());
      if (!action) return false;
      ++counters_.keys;
      // The action is remembered because the table may change while the key is down. A key pressed
      // under the Orange table must release that same key even if Orange has gone off since.
      held_[scanCode] = *action;
      ActLocked(*action, true, scanCode, fx);
    }
    // Comes before Apply so that the power extension sees the press before the key reaches the
    // system's input.
    WakeOnKeys(fx);
    Apply(fx);
    return true;
  }

  bool Release(uint16_t scanCode) override {
    Effects fx;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = held_.find(scanCode);
      std::optional<KeyboardAction> action;
      if (it != held_.end()) {
        action = it->second;
        held_.erase(it);
      } else {
        // A release without a recorded press is resolved against the table active now.
        action = ResolveLocked(scanCode, ActiveTableLocked());
      }
      if (!action) return false;
      ActLocked(*action, false, scanCode, fx);
    }
    Apply(fx);
    return true;
  }

  // Acts out a function directly, with no table lookup, no entry in held_ and no count in
  // counters_.keys. The data is cut to 16 bits, so 0x10041 acts as 0x0041.
  bool Perform(uint32_t function, uint32_t data) override {
    if (function >= kproto::kFunctionCount) return false;
    const KeyboardAction action{static_cast<uint8_t>(function), static_cast<uint16_t>(data), false};
    Effects fx;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Press and release happen under one lock, so no other key can come between them in the
      // keyboard's state.
      ActLocked(action, true, kNoScanCode, fx);
      ActLocked(action, false, kNoScanCode, fx);
    }
    Apply(fx);
    return true;
  }

  // Indexes run from 1 to kModifierCount. Others give 0, as a modifier that is off does, so the
  // result alone does not tell the two apart.
  uint32_t ModifierState(uint32_t index) const override {
    std::lock_guard<std::mutex> lock(mu_);
    return index >= 1 && index <= kproto::kModifierCount ? modifiers_[index] : 0;
  }

  // Accepts states up to kModifierLocked. Setting the state a modifier already has succeeds but
  // broadcasts nothing.
  bool SetModifierState(uint32_t index, uint32_t state) override {
    if (index < 1 || index > kproto::kModifierCount || state > kModifierLocked) return false;
    Effects fx;
    {
      std::lock_guard<std::mutex> lock(mu_);
      SetModifierLocked(index, state, fx);
    }
    Apply(fx);
    return true;
  }

  uint32_t ModifierCycle(uint32_t index) const override {
    std::lock_guard<std::mutex> lock(mu_);
    return index >= 1 && index <= kproto::kModifierCount ? cycles_[index] : 0;
  }

  char16_t Letter() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return letter_.active ? letter_.Current() : u'\0';
  }

  KeyboardCounters Counters() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return counters_;
  }

  std::vector<SentKey> SentKeys() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return {sent_.begin(), sent_.end()};
  }

  // Rejected messages count as well, so a test that sends a malformed message can wait for it. The
  // count is a total since the driver was made.
  bool WaitForCommands(uint64_t count, std::chrono::milliseconds timeout) const override {
    std::unique_lock<std::mutex> lock(mu_);
    return reloaded_.wait_for(lock, timeout, [&] { return counters_.commands + counters_.badMessages >= count; });
  }

  // --- the module's cycle entry points ------------------------------------------------

  DWORD SetCycle(int modifierId, int cycle) {
    const DWORD index = kproto::ModifierIndex(static_cast<DWORD>(modifierId));
    if (index == 0 || cycle < 0 || static_cast<uint32_t>(cycle) >= kCycleCount) return kBadParameter;
    {
      std::lock_guard<std::mutex> lock(mu_);
      cycles_[index] = static_cast<uint32_t>(cycle);
    }
    // Kept with the driver's other settings, so they outlive the process.
    RegistryKey keybd;
    if (!keybd.Create(HKEY_LOCAL_MACHINE, kproto::kKeybdKey)) return kWriteFailed;
    const std::u16string name = CycleValueName(index);
    const DWORD value = static_cast<DWORD>(cycle);
    if (RegSetValueExW(keybd.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value) !=
        ERROR_SUCCESS)
      return kWriteFailed;
    return 0;
  }

  DWORD GetCycle(int modifierId, int *cycle) const {
    const DWORD index = kproto::ModifierIndex(static_cast<DWORD>(modifierId));
    if (index == 0 || cycle == nullptr) return kBadParameter;
    std::lock_guard<std::mutex> lock(mu_);
    *cycle = static_cast<int>(cycles_[index]);
    return 0;
  }

  // The broadcast window's answer to a state query: -1 for an unknown index.
  LRESULT StateQuery(LPARAM index) const {
    if (index < 1 || index > static_cast<LPARAM>(kproto::kModifierCount)) return -1;
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<LRESULT>(modifiers_[index]);
  }

  // --- the module's entry points ------------------------------------------------------

  BOOL GetInfo(UINT info, void *output) const {
    if (output == nullptr) return FALSE;
    if (info == kproto::kInfoKeyboardType) {
      auto *text = static_cast<WCHAR *>(output);
      // A type name that is too long is cut so the terminator still fits. The caller's buffer must
      // hold up to kKeyboardTypeChars characters, as no size is passed in.
      const std::size_t n = std::min(config_.type.size(), kproto::kKeyboardTypeChars - 1);
      std::copy_n(config_.type.data(), n, text);
      text[n] = u'\0';
      return TRUE;
    }
    if (info == kproto::kInfoRemapSupported) {
      *static_cast<BYTE *>(output) = config_.remapSupported ? 1 : 0;
      return TRUE;
    }
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }

  // The scan code of the first key that sends the virtual key, remaps of
  // the Normal table included.
  DWORD ScanCodeOf(DWORD virtualKey, WORD *scanCode) const {
    if (scanCode == nullptr) return 3;  // "Bad Parameter"
    std::lock_guard<std::mutex> lock(mu_);
    // Scan codes are tried in rising order, so the lowest one wins when several keys send the same
    // virtual key. Layout keys at or above the mapping table size are not found.
    for (uint32_t scan = 0; scan < config_.mappingTableSize; ++scan) {
      const auto action = ResolveLocked(static_cast<uint16_t>(scan), kproto::kTableNormal);
      // The function is tested as well as the data, because for other functions, such as a
      // trigger, the data is not a virtual key and could match by chance.
      if (action && SendsKey(action->function) && action->data == virtualKey) {
        *scanCode = static_cast<WORD>(scan);
        return 0;
      }
    }
    return kproto::kScanCodeNone;
  }

  // Decides which entry points RegisterModule exports; one missing from the configuration cannot
  // be looked up in the module at all.
  bool HasEntryPoint(const char16_t *name) const {
    return std::find(config_.entryPoints.begin(), config_.entryPoints.end(), name) != config_.entryPoints.end();
  }

 private:
  static constexpr DWORD kBadParameter = 3;
  static constexpr DWORD kWriteFailed = 25;
  static constexpr uint32_t kNoScanCode = 0xFFFFFFFFu;
  static constexpr std::size_t kSentKeysKept = 256;

  // What a key does beyond the keyboard's own state, done with its lock
  // released: keys sent, trigger sources pressed, messages broadcast.
  struct Effects {
    std::vector<SentKey> keys;
    std::vector<std::pair<uint32_t, bool>> triggers;  // source, press
    std::vector<std::pair<UINT, std::pair<WPARAM, LPARAM>>> broadcasts;
  };

  // Multi-tap: the letters of the digit key being tapped.
  struct Composition {
    bool active = false;
    uint16_t key = 0;  // the digit's virtual key
    std::size_t index = 0;
    // The key must be a digit from '2' to '9', which ActLocked checks: '0' and '1' have no letters
    // and would divide by zero. With '2' held in key, index 0 gives 'A', 2 gives 'C' and 3 wraps
    // round to 'A'.
    char16_t Current() const {
      static constexpr const char *kLetters[] = {"", "", "ABC", "DEF", "GHI", "JKL", "MNO", "PQRS", "TUV", "WXYZ"};
      const char *letters = kLetters[key - u'0'];
      return static_cast<char16_t>(letters[index % std::char_traits<char>::length(letters)]);
    }
  };

  // Sets the numbering used throughout modifiers_ and cycles_. The literal 1, 2 and 4 elsewhere
  // are Orange, Blue and Alpha from here, so a change must reach those places too. Zero means the
  // function is no modifier.
  static uint32_t ModifierIndexOfFunction(uint8_t function) {
    switch (function) {
      case kproto::kOrange: return 1;
      case kproto::kBlue: return 2;
      case kproto::kShift: return 3;
      case kproto::kAlpha: return 4;
      case kproto::kControl: return 5;
      default: return 0;
    }
  }

  static std::u16string CycleValueName(uint32_t index) {
    return u"modifierCycle" + Utf8ToUtf16(Hex(kproto::ModifierId(index)));
  }

  // A value that is absent, of another type or size, or not below kCycleCount leaves the cycle at
  // its initial 0.
  void LoadCycles() {
    RegistryKey keybd;
    if (!keybd.Open(HKEY_LOCAL_MACHINE, kproto::kKeybdKey)) return;
    for (uint32_t i = 1; i <= kproto::kModifierCount; ++i) {
      DWORD value = 0, bytes = sizeof value, type = 0;
      const std::u16string name = CycleValueName(i);
      if (RegQueryValueExW(keybd.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(&value), &bytes) ==
              ERROR_SUCCESS &&
          type == REG_DWORD && bytes == sizeof value && value < kCycleCount)
        cycles_[i] = value;
    }
  }

  // Orange wins when both Orange and Blue are on. The other modifiers do not select a table, and
  // one-shot counts the same as locked.
  int ActiveTableLocked() const {
    if (modifiers_[1] != kModifierOff) return kproto::kTableOrange;
    if (modifiers_[2] != kModifierOff) return kproto::kTableBlue;
    return kproto::kTableNormal;
  }

  void SendLocked(uint16_t virtualKey, bool down, Effects &fx, uint32_t scanCode = kNoScanCode) {
    // A key without a scan code is recorded with 0, as are completed letters and keys from
    // Perform.
    const SentKey key{virtualKey, down, static_cast<uint16_t>(scanCode == kNoScanCode ? 0 : scanCode)};
    fx.keys.push_back(key);
    // A history of the latest kSentKeysKept entries for SentKeys. It also records keys that Send
    // later declines to pass on.
    sent_.push_back(key);
    if (sent_.size() > kSentKeysKept) sent_.pop_front();
  }

  void BroadcastLocked(UINT message, WPARAM wParam, LPARAM lParam, Effects &fx) {
    // A zero message number is one whose registration failed or has not been made yet; posting it
    // would tell receivers nothing.
    if (!config_.broadcaster || message == 0) return;
    ++counters_.broadcasts;
    fx.broadcasts.push_back({message, {wParam, lParam}});
  }

  void SetModifierLocked(uint32_t index, uint32_t state, Effects &fx) {
    if (modifiers_[index] == state) return;
    // Stored before the letter is completed, so the Alpha state already reads as off while the
    // letter goes out. The letter's broadcast then comes before the modifier's.
    modifiers_[index] = state;
    if (index == 4 && state == kModifierOff) CompleteLetterLocked(fx);
    // The stamp grows with each change of state, so two messages about the same modifier and state
    // still differ in wParam.
    BroadcastLocked(modifierMessage_, static_cast<WPARAM>(++stamp_), kproto::ModifierMessageParam(index, state), fx);
  }

  // Gives the state after one more press. The default cycle goes off, one-shot, locked, off; the
  // two shorter ones switch between off and a single active state. A locked modifier goes off in
  // all of them.
  uint32_t NextState(uint32_t index) const {
    const uint32_t now = modifiers_[index];
    switch (cycles_[index]) {
      case kCycleOneShotOff: return now == kModifierOff ? kModifierOneShot : kModifierOff;
      case kCycleLockOff: return now == kModifierOff ? kModifierLocked : kModifierOff;
      default: return now == kModifierOff ? kModifierOneShot : now == kModifierOneShot ? kModifierLocked : kModifierOff;
    }
  }

  // A one-shot modifier lasts for one other key.
  void EndOneShotsLocked(Effects &fx) {
    for (uint32_t i = 1; i <= kproto::kModifierCount; ++i)
      if (modifiers_[i] == kModifierOneShot) SetModifierLocked(i, kModifierOff, fx);
  }

  void CompleteLetterLocked(Effects &fx) {
    if (!letter_.active) return;
    const char16_t letter = letter_.Current();
    // The letter is marked finished before it is sent, so it cannot be sent twice.
    letter_.active = false;
    SendLocked(static_cast<uint16_t>(letter), true, fx);
    SendLocked(static_cast<uint16_t>(letter), false, fx);
    // A zero wParam announces that no letter is being composed any more.
    BroadcastLocked(currentKeyMessage_, 0, 0, fx);
  }

  // The single place where an action changes the keyboard's state. It runs once with down true and
  // once with down false, and tells the two apart because modifiers act on the press alone while
  // one-shots end on the release.
  void ActLocked(const KeyboardAction &action, bool down, uint32_t scanCode, Effects &fx) {
    const uint8_t f = action.function;
    if (const uint32_t index = ModifierIndexOfFunction(f); index != 0) {
      // A modifier's release does nothing, and its press leaves other one-shots on, so Shift and
      // then Orange can both apply to the next key.
      if (down) SetModifierLocked(index, NextState(index), fx);
      return;
    }
    if (f == kproto::kSkip) return;
    if (f == kproto::kTrigger) {
      fx.triggers.push_back({action.data, down});
      if (!down) EndOneShotsLocked(fx);
      return;
    }
    if (f == kproto::kAlt) {
      SendLocked(0x12, down, fx);  // VK_MENU, as long as the key is held
      return;
    }
    if (SendsKey(f)) {
      const uint16_t vk = action.data;
      // Only digits sent by plain kSendCode take part in multi-tap; a digit sent through another
      // function goes out as itself, even in alpha mode.
      const bool digit = vk >= u'2' && vk <= u'9' && f == kproto::kSendCode;
      if (modifiers_[4] != kModifierOff && digit) {
        // Alpha mode: taps of one digit step through its letters; another
        // key completes the letter first.
        if (down) {
          // Tapping '2', '2', '3' first shows 'A', then 'B'; the '3' sends 'B' and starts again at
          // 'D'. There is no timeout here: the letter waits for another key or for Alpha to go
          // off.
          if (letter_.active && letter_.key == vk) {
            ++letter_.index;
          } else {
            CompleteLetterLocked(fx);
            letter_ = Composition{true, vk, 0};
          }
          BroadcastLocked(currentKeyMessage_, static_cast<WPARAM>(letter_.Current()), 0, fx);
        }
        // Neither the digit nor its release goes out, and one-shots are not ended, so a one-shot
        // Alpha lasts through repeated taps.
        return;
      }
      // Done before the key itself is added, so text entered by multi-tap keeps its order: letter
      // first, then for example Enter.
      if (down) CompleteLetterLocked(fx);
      SendLocked(vk, down, fx, scanCode);
      // A key that is also a trigger source ("0x100 + key code") presses it.
      fx.triggers.push_back({0x100u + vk, down});
      if (!down) EndOneShotsLocked(fx);
      return;
    }
    if (down) {
      ++counters_.unemulated;
      DebugLine("KBD1: " + std::string(KeyFunctionName(f) != nullptr ? KeyFunctionName(f) : "function 30") +
                " " + Hex(action.data) + " has nothing to act on in this terminal");
    }
  }

  // Call this with mu_ released. It calls into other drivers and the input system, and a call from
  // there back into this keyboard would deadlock on the mutex.
  void Apply(const Effects &fx) {
    for (const auto &[message, params] : fx.broadcasts) PostMessageW(HWND_BROADCAST, message, params.first, params.second);
    TriggerHardware *trigger = fx.triggers.empty() ? nullptr : TriggerHardware::Installed();
    for (const auto &[source, press] : fx.triggers) {
      if (trigger == nullptr) break;
      const bool known = press ? trigger->Press(source) : trigger->Release(source);
      if (known) {
        // Locked for the counter alone, not across the trigger call above.
        std::lock_guard<std::mutex> lock(mu_);
        ++counters_.triggers;
      }
    }
    for (const SentKey &k : fx.keys) Send(k);
  }

  // A key pressed on the keyboard reaches the power extension first: while
  // the terminal is suspended a wake-up key resumes it, otherwise the press
  // is user activity. The key itself goes on to the input as usual.
  static void WakeOnKeys(const Effects &fx) {
    // Looked up at the first press only, so a list without presses costs nothing. Press alone
    // calls this; commands from the queue do not reach the power extension.
    PowerHardware *power = nullptr;
    for (const SentKey &k : fx.keys) {
      if (!k.down) continue;
      if (power == nullptr) power = PowerHardware::Installed();
      if (power == nullptr) return;
      power->PressKey(k.virtualKey);
    }
  }

  // Hands a key to the system's input, the way a keyboard driver does: to
  // the hooks, the key state and the foreground thread's focus window.
  static void Send(const SentKey &k) {
    // Without this test the cast to BYTE below would turn 0x141 into 0x41, a different key.
    if (k.virtualKey == 0 || k.virtualKey > 0xFE) return;  // not a key the input takes
    VslHostKeyboardInput(static_cast<BYTE>(k.virtualKey), static_cast<BYTE>(k.scanCode), k.down ? 0 : KEYEVENTF_KEYUP, 0);
  }

  // --- the keyboard queue ---------------------------------------------------------------

  bool StartReader(std::string *error) {
    MSGQUEUEOPTIONS o{};
    o.dwSize = sizeof o;
    // Lets the queue exist while no writer has it open, so the keyboard can start before its first
    // sender and outlive the last.
    o.dwFlags = MSGQUEUE_ALLOW_BROKEN;
    o.dwMaxMessages = kproto::kQueueMaxMessages;
    o.cbMaxMessage = kproto::kMessageSize;
    o.bReadAccess = TRUE;
    queue_ = CreateMsgQueue(kproto::kQueueName, &o);
    // The name may already exist, and then the call still returns a handle. Finding it so is
    // refused, since two readers would split the commands between them; Stop closes the handle.
    if (queue_ == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
      if (error != nullptr) *error = "keyboard: KbdMsgApiQueue has a reader already";
      return false;
    }
    reader_ = std::thread([this] { ReadCommands(); });
    return true;
  }

  // A completion event is signalled only under the name the library gives
  // them, so a message cannot make the keyboard signal someone else's event.
  static bool CompletionName(const WCHAR *name, std::size_t length) {
    constexpr std::size_t prefix = std::char_traits<char16_t>::length(kproto::kEventNamePrefix);
    if (length != kproto::kEventNameLength || std::char_traits<char16_t>::compare(name, kproto::kEventNamePrefix, prefix) != 0)
      return false;
    for (std::size_t i = prefix; i < length; ++i)
      if (HexDigit(name[i]) < 0) return false;
    return true;
  }

  void ReadCommands() {
    // The stop event comes first because the wait reports the lowest signalled index: stopping
    // wins even while commands are still queued.
    HANDLE handles[2] = {stop_.get(), queue_};
    for (;;) {
      const DWORD r = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
      if (r != WAIT_OBJECT_0 + 1) return;
      kproto::KBD_MSG msg{};
      DWORD bytes = 0, flags = 0;
      const BOOL got = ReadMsgQueue(queue_, &msg, sizeof msg, &bytes, 0, &flags);
      // The queue was signalled but is empty by now, which is no bad message; the thread waits
      // again. Other read failures fall through and are counted as bad.
      if (!got && GetLastError() == ERROR_TIMEOUT) continue;
      std::size_t nameLength = 0;
      while (nameLength < kproto::kEventNameChars && msg.eventName[nameLength] != u'\0') ++nameLength;
      // The event name matters only when this flag is set. A name that fills the whole field has
      // no terminator and is rejected then, as OpenEventW would read past it.
      const bool wait = (msg.flags & kproto::kFlagWaitForCompletion) != 0;
      const bool good = got && bytes == sizeof msg && msg.headerSize == kproto::kMessageHeaderSize &&
                        msg.bodySize == kproto::kMessageBodySize && msg.command < kproto::kFunctionCount &&
                        (!wait || (nameLength < kproto::kEventNameChars && CompletionName(msg.eventName, nameLength)));
      if (!good) {
        std::lock_guard<std::mutex> lock(mu_);
        // A bad message still wakes waiters, since WaitForCommands adds it to the total. Its event
        // is not signalled, so a sender waiting on it is left to its own timeout.
        ++counters_.badMessages;
        reloaded_.notify_all();
        continue;
      }
      // Returns after the effects are applied, so the key has been handed to the input before the
      // completion event is set.
      Perform(msg.command, msg.parameter);
      // Opens but never creates the event. If the sender has already closed it, the command still
      // counts as handled but not as confirmed.
      HANDLE event = wait && config_.confirm ? OpenEventW(EVENT_MODIFY_STATE, FALSE, msg.eventName) : nullptr;
      {
        // Counted before the sender is released, so what it reads next
        // includes its own command.
        std::lock_guard<std::mutex> lock(mu_);
        ++counters_.commands;
        if (event != nullptr) ++counters_.confirmed;
        reloaded_.notify_all();
      }
      if (event != nullptr) {
        SetEvent(event);
        CloseHandle(event);
      }
    }
  }

  // --- the broadcast window ---------------------------------------------------------------

  bool StartBroadcaster(std::string *error) {
    // Message numbers are taken before the window's thread starts, so they are set by the time
    // anyone can find the window.
    modifierMessage_ = RegisterWindowMessageW(kproto::kModifierStatesMessage);
    currentKeyMessage_ = RegisterWindowMessageW(kproto::kCurrentKeyMessage);
    std::promise<bool> made;
    auto ready = made.get_future();
    broadcaster_ = std::thread([this, &made] { RunBroadcaster(made); });
    // Blocks until the thread reports. The promise lives in this stack frame and the thread holds
    // a reference to it, so this function must not return sooner.
    if (!ready.get()) {
      broadcaster_.join();
      if (error != nullptr) *error = "keyboard: cannot make its broadcast window";
      return false;
    }
    return true;
  }

  static LRESULT BroadcastProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kproto::KBD_MSG_GET_MODIFIER_STATE) {
      // A query that arrives before the pointer is stored finds null and gets -1, the same answer
      // as for an unknown index.
      auto *self = reinterpret_cast<KeyboardDriver *>(GetWindowLongPtrW(window, GWL_USERDATA));
      return self != nullptr ? self->StateQuery(lParam) : -1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  // A window belongs to the thread that created it, so its creation, its message loop and its
  // destruction all happen in this one function.
  void RunBroadcaster(std::promise<bool> &made) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &BroadcastProc;
    wc.lpszClassName = kproto::kBroadcastWindowClass;
    const bool registered = RegisterClassW(&wc) != 0;
    HWND window = registered ? CreateWindowExW(0, kproto::kBroadcastWindowClass, nullptr, 0, 0, 0, 0, 0, nullptr,
                                               nullptr, nullptr, nullptr)
                             : nullptr;
    if (window == nullptr) {
      if (registered) UnregisterClassW(kproto::kBroadcastWindowClass, nullptr);
      made.set_value(false);
      return;
    }
    SetWindowLongPtrW(window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Stored before the promise is kept, so once Start has returned, Stop is sure to find the
    // window and can end the loop.
    broadcastWindow_.store(window);
    made.set_value(true);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    DestroyWindow(window);
    UnregisterClassW(kproto::kBroadcastWindowClass, nullptr);
  }

  static bool SendsKey(uint8_t function) {
    switch (function) {
      case kproto::kSendUnshiftedCode:
      case kproto::kSendShiftedCode:
      case kproto::kSendCode:
      case kproto::kSendAltCode:
      case kproto::kSendControlCode:
      case kproto::kSendControlAltCode:
      case kproto::kSendDPadCode:
        return true;
      default:
        return false;
    }
  }

  // Looks in the requested table, then in the Normal table, then in the built-in layout. A Blue
  // lookup of a key remapped only in Normal therefore gives the Normal remap.
  std::optional<KeyboardAction> ResolveLocked(uint16_t scanCode, int table) const {
    auto find = [&](int t) -> const KeyboardRemap * {
      for (const KeyboardRemap &r : remaps_)
        if (r.table == t && r.scanCode == scanCode) return &r;
      return nullptr;
    };
    const KeyboardRemap *r = table != kproto::kTableNormal ? find(table) : nullptr;
    if (r == nullptr) r = find(kproto::kTableNormal);
    // A remap counts only for scan codes below the mapping table size. With a size of 128, one for
    // 0x90 (144) is ignored and the layout's own key applies. Within range, a remap can give
    // meaning to a scan code the layout lacks.
    if (r != nullptr && scanCode < config_.mappingTableSize) return KeyboardAction{r->function, r->data, true};
    for (const KeyboardKey &k : config_.layout)
      if (k.scanCode == scanCode) return KeyboardAction{k.function, k.data, false};
    return std::nullopt;
  }

  void Reload() {
    // The registry is read into a local list without the lock, then swapped in whole, so key
    // presses are not held up and see either the old tables or the new ones. If the key is gone,
    // all remaps are dropped.
    std::vector<KeyboardRemap> loaded;
    {
      RegistryKey keybd;
      if (keybd.Open(HKEY_LOCAL_MACHINE, kproto::kKeybdKey))
        for (int t = 0; t < kproto::kTableCount; ++t) {
          auto table = LoadTable(keybd.get(), t);
          loaded.insert(loaded.end(), table.begin(), table.end());
        }
    }
    std::lock_guard<std::mutex> lock(mu_);
    remaps_ = std::move(loaded);
    ++reloads_;
    reloaded_.notify_all();
  }

  void WatchChanges() {
    HANDLE handles[3] = {stop_.get(), changed_[0].get(), changed_[1].get()};
    // Waits on the stop event plus the leading non-null handles: 3 with semaphores, 2 with the
    // single event, 1 with no notification, when the thread only waits to be stopped.
    DWORD count = 1;
    while (count < 3 && handles[count] != nullptr) ++count;
    for (;;) {
      const DWORD r = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
      if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) return;
      // Both semaphores announce one change: take the other one too.
      for (DWORD i = 1; i < count; ++i) WaitForSingleObject(handles[i], 0);
      Reload();
    }
  }

  bool RegisterModule(std::string *error);

  // The order matters: module first so no new calls come in, then the broadcaster, then the two
  // threads that wait on stop_, and the queue only after its reader has been joined. It also
  // handles a Start that failed midway, hence the tests.
  void Stop() {
    if (moduleRegistered_) {
      VslUnregisterModule(kproto::kModuleName);
      // Taken after unregistering, not around it. A call already inside the module finishes first;
      // later ones find a null owner.
      std::lock_guard<std::mutex> lock(gModuleMutex);
      if (gModuleOwner == this) gModuleOwner = nullptr;
      moduleRegistered_ = false;
    }
    // The exchange lets one caller alone take the window, so WM_QUIT is posted once. GetMessageW
    // then returns 0, and the thread leaves its loop.
    if (HWND w = broadcastWindow_.exchange(nullptr); w != nullptr) PostMessageW(w, WM_QUIT, 0, 0);
    if (broadcaster_.joinable()) broadcaster_.join();
    if (stop_.get() != nullptr) SetEvent(stop_.get());
    if (watcher_.joinable()) watcher_.join();
    if (reader_.joinable()) reader_.join();
    if (queue_ != nullptr) {
      CloseMsgQueue(queue_);
      queue_ = nullptr;
    }
    Deactivate();
  }

  // Const after construction, so it is read from any thread without mu_.
  const KeyboardConfig config_;
  Handle stop_;
  Handle changed_[2];
  std::thread watcher_;
  bool moduleRegistered_ = false;
  std::vector<VslModuleExport> exports_;

  // Not a Handle, because a message queue is closed with CloseMsgQueue rather than CloseHandle.
  HANDLE queue_ = nullptr;  // the read end
  std::thread reader_;
  std::thread broadcaster_;
  // Atomic because the window's own thread stores it and the thread running Stop takes it.
  std::atomic<HWND> broadcastWindow_{nullptr};
  UINT modifierMessage_ = 0;
  UINT currentKeyMessage_ = 0;

  mutable std::mutex mu_;
  // Shared by waiters with different conditions, so it needs notify_all; notify_one could wake the
  // wrong waiter and leave the right one asleep.
  mutable std::condition_variable reloaded_;  // reloads and handled commands
  std::vector<KeyboardRemap> remaps_;
  uint64_t reloads_ = 0;
  // Indexed from 1, as the library numbers modifiers; slot 0 stays unused here and in cycles_.
  uint32_t modifiers_[kproto::kModifierCount + 1] = {};
  uint32_t cycles_[kproto::kModifierCount + 1] = {};
  uint32_t stamp_ = 0;
  Composition letter_;
  // Keys now down, with the action each had when pressed.
  std::map<uint16_t, KeyboardAction> held_;
  std::deque<SentKey> sent_;
  KeyboardCounters counters_;
};

namespace {

// The module's entry points: C functions over the registered keyboard, held
// under the module lock for the call (the keyboard's stop waits for it).
BOOL ModuleGetInfo(DWORD, UINT info, void *output) {
  std::lock_guard<std::mutex> lock(gModuleMutex);
  // With no keyboard installed this reports FALSE; the three other entry points return 1 instead.
  if (gModuleOwner == nullptr) return FALSE;
  return gModuleOwner->GetInfo(info, output);
}

DWORD ModuleGetScanCode(DWORD virtualKey, WORD *scanCode) {
  std::lock_guard<std::mutex> lock(gModuleMutex);
  if (gModuleOwner == nullptr) return 1;
  return gModuleOwner->ScanCodeOf(virtualKey, scanCode);
}

DWORD ModuleSetModifierCycle(int modifierId, int cycle) {
  std::lock_guard<std::mutex> lock(gModuleMutex);
  if (gModuleOwner == nullptr) return 1;
  return gModuleOwner->SetCycle(modifierId, cycle);
}

DWORD ModuleGetModifierCycle(int modifierId, int *cycle) {
  std::lock_guard<std::mutex> lock(gModuleMutex);
  if (gModuleOwner == nullptr) return 1;
  return gModuleOwner->GetCycle(modifierId, cycle);
}

struct EntryPoint {
  const char16_t *name;
  void *address;
};

// Pairs each name with its function. The addresses lose their types here, so each signature must
// match what the library expects of that name.
const EntryPoint kEntryPointAddresses[] = {
    {kproto::kGetInfoEntry, reinterpret_cast<void *>(&ModuleGetInfo)},
    {kproto::kGetScanCodeEntry, reinterpret_cast<void *>(&ModuleGetScanCode)},
    {kproto::kSetModifierCycleEntry, reinterpret_cast<void *>(&ModuleSetModifierCycle)},
    {kproto::kGetModifierCycleEntry, reinterpret_cast<void *>(&ModuleGetModifierCycle)},
};

VslModuleDescriptor gDescriptor{};

}  // namespace

bool KeyboardDriver::RegisterModule(std::string *error) {
  for (const EntryPoint &e : kEntryPointAddresses)
    if (HasEntryPoint(e.name)) exports_.push_back({e.name, e.address});
  // A null pair ends the list. gDescriptor points into exports_, so nothing may be added to it
  // while the module is registered.
  exports_.push_back({nullptr, nullptr});
  {
    std::lock_guard<std::mutex> lock(gModuleMutex);
    // Set before registration, so a call that arrives as soon as the module is visible already
    // finds its keyboard.
    gModuleOwner = this;
  }
  static const VslModuleString kNoStrings[] = {{0, nullptr}};
  gDescriptor.exports = exports_.data();
  gDescriptor.strings = kNoStrings;
  if (!VslRegisterModule(kproto::kModuleName, &gDescriptor)) {
    std::lock_guard<std::mutex> lock(gModuleMutex);
    gModuleOwner = nullptr;
    if (error != nullptr) *error = "keyboard: KEYBOARD.DLL is registered already";
    return false;
  }
  // Tells Stop that there is a module to unregister; it stays false after a failed registration,
  // so another owner's module is left alone.
  moduleRegistered_ = true;
  return true;
}

}  // namespace keyboard

bool MakeKeyboardDriver(Terminal &terminal, std::string *error) {
  // No keyboard section is a success, not an error: the terminal simply gets no driver.
  if (!terminal.profile().HasSection("keyboard")) return true;  // a terminal without a keyboard driver
  keyboard::KeyboardConfig config;
  if (!keyboard::ReadKeyboardConfig(terminal.profile(), &config, error)) return false;
  auto driver = std::make_unique<keyboard::KeyboardDriver>(std::move(config));
  // The driver is handed to the terminal only once fully started. On failure the unique_ptr
  // destroys it, which stops whatever Start had begun.
  if (!driver->Start(error)) return false;
  return terminal.AddDriver(std::move(driver), error);
}

}  // namespace vslemu
