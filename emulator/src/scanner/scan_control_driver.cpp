// The emulated scan-control service "SCS0:": named integer settings (stored
// and active), the enabled state, soft scans, registered windows, symbology
// names and scanner detection, and the delivery of bar codes and scanner
// messages to the registered windows.
//
// Delivery runs on one thread of the driver, fed by a queue: a bar code goes
// to a window as a sent WM_COPYDATA, which runs inside the receiving thread's
// message loop and blocks until it returns. Sending from a request handler
// or under the driver's lock would deadlock a window thread that is itself
// inside a request (registering, disabling) at that moment.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "scanner/scanner_internal.h"
#include "vslemu/terminal.h"
#include "vslemu/text.h"
#include "vslhost/kernel.h"
#include "vslhost/windows.h"
#include "vslproto/scan_control.h"
#include "vslproto/symbology.h"

namespace vslemu {

ScannerHardware::~ScannerHardware() = default;

// The lookup uses the same stream name that the driver hands to its base constructor, so the two
// must stay in step.
ScannerHardware *ScannerHardware::Of(const Terminal &terminal) {
  return terminal.Driver<ScannerHardware>(kScanControlStreamName);
}

// Gives null when there is no current terminal, so callers must test the result.
ScannerHardware *ScannerHardware::Installed() {
  Terminal *t = CurrentTerminal();
  return t != nullptr ? Of(*t) : nullptr;
}

namespace scanner {
namespace {

namespace proto = vsl::proto::scanner;
using Clock = std::chrono::steady_clock;

// How long one window may take over a bar code before the driver gives up on
// it and goes on with the next; also the longest a stop waits for a send.
constexpr UINT kSendTimeoutMs = 5000;

// A change made by request lands in stored; active is what scans go by, and it catches up only on
// a reload request.
struct Setting {
  std::u16string key;
  uint32_t stored = 0;
  uint32_t active = 0;
};

// A bar code uses symbology and data, a posted message uses message and wParam. The event owns its
// text, which must outlive the call that queued it because the worker sends it later.
struct Event {
  bool copyData = false;  // WM_COPYDATA (sent) rather than a posted message
  UINT message = 0;
  WPARAM wParam = 0;
  uint32_t symbology = 0;
  std::u16string data;
};

// Requests and hardware calls change state under mu_ and queue events; the worker thread takes
// them out and does the sending. Methods ending in Locked expect the caller to hold mu_, which is
// not recursive.
class ScanControlDriver final : public ScannerHardware {
 public:
  // The configured values come first and define which keys exist; the settings file then overrides
  // them. A configured 3000 with 4000 in the file starts with both stored and active at 4000.
  // Problems in the file are logged and do not stop the driver.
  ScanControlDriver(const ScannerConfig &config, std::string settingsPath, std::shared_ptr<Engine> engine)
      : ScannerHardware(kScanControlStreamName),
        config_(config),
        settingsPath_(std::move(settingsPath)),
        engine_(std::move(engine)),
        enabled_(config.enabled) {
    for (const auto &[k, v] : config.settings) settings_.push_back(Setting{k, v, v});
    if (settingsPath_.empty()) return;
    std::vector<std::string> problems;
    for (const auto &[k, v] : LoadSettingsFile(settingsPath_, &problems)) {
      // No lock is needed here, because the worker does not run until Start().
      Setting *s = FindLocked(k);
      if (s == nullptr) {
        problems.push_back(settingsPath_ + ": setting " + Utf16ToUtf8(k) + " is not one of this scanner's; left out");
        continue;
      }
      s->stored = s->active = v;
    }
    for (const auto &p : problems) Debug(p);
  }

  ~ScanControlDriver() override {
    // No request may reach the driver while its state goes.
    Deactivate();
    // The worker uses the members below, so it has to be joined before they are destroyed.
    StopWorker();
  }

  // Kept apart from the constructor so that the thread sees a fully built object with its settings
  // loaded.
  void Start() { worker_ = std::thread([this] { WorkerLoop(); }); }

  // --- hardware control ------------------------------------------------------

  ScanStatus Scan(uint32_t symbology, std::u16string_view data) override {
    // These two checks look only at the arguments, so they need no lock and take precedence over
    // the stopped and disabled answers.
    if (symbology > kMaxSymbologyCode) return ScanStatus::BadSymbology;
    if (data.size() > kMaxBarcodeChars) return ScanStatus::TooLong;
    std::unique_lock<std::mutex> lk(mu_);
    if (stop_) return ScanStatus::Stopped;
    if (!enabled_) return ScanStatus::Disabled;
    // A symbology without an enable setting, or whose setting this scanner does not have, is
    // accepted. The active value decides: storing 0 has no effect on scans until the settings are
    // reloaded.
    if (const char16_t *setting = SymbologyEnableSetting(symbology)) {
      const Setting *s = FindLocked(setting);
      if (s != nullptr && s->active == 0) return ScanStatus::SymbologyDisabled;
    }
    softScan_ = false;  // a decode ends the beam
    // The engine hears of the decode even if no window is registered and the result is NoWindow.
    // It is called with mu_ held, so it must not call back into a driver method that locks.
    engine_->Decoded(symbology, std::u16string(data));
    Event e;
    e.copyData = true;
    e.message = WM_COPYDATA;
    e.symbology = symbology;
    e.data.assign(data);
    return QueueAndWake(lk, std::move(e));
  }

  // The length limit applies after conversion, so it counts UTF-16 units and not UTF-8 bytes.
  ScanStatus ScanText(uint32_t symbology, std::string_view utf8) override {
    return Scan(symbology, Utf8ToUtf16(utf8));
  }

  ScanStatus ScanFailed(uint32_t reason) override {
    std::unique_lock<std::mutex> lk(mu_);
    if (stop_) return ScanStatus::Stopped;
    if (!enabled_) return ScanStatus::Disabled;
    // Ending the beam here keeps the worker from posting a second failure when the soft scan's
    // deadline passes.
    softScan_ = false;
    return QueueAndWake(lk, Posted(proto::SCS_MSG_SCAN_FAILED, reason));
  }

  // Only reports the trigger to the windows; it neither starts nor ends a soft scan.
  ScanStatus Trigger(bool active) override {
    return PostEvent(active ? proto::SCS_MSG_TRIGGER_ACTIVE : proto::SCS_MSG_TRIGGER_INACTIVE, 0);
  }
  ScanStatus SingleClick() override { return PostEvent(proto::SCS_MSG_SINGLE_CLICK, 0); }
  ScanStatus DoubleClick(char16_t character) override { return PostEvent(proto::SCS_MSG_DOUBLE_CLICK, character); }

  // The code waits until a later soft scan request takes it, oldest first. It does not complete a
  // soft scan that is already running, and it is accepted while the scanner is disabled.
  void QueueSoftScanCode(uint32_t symbology, std::u16string data) override {
    std::lock_guard<std::mutex> lk(mu_);
    softCodes_.push_back(Decoded{symbology, std::move(data)});
  }
  std::size_t QueuedSoftScanCodes() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return softCodes_.size();
  }
  bool SoftScanInProgress() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return softScan_;
  }

  bool Enabled() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return enabled_;
  }
  void SetEnabled(bool enabled) override {
    std::lock_guard<std::mutex> lk(mu_);
    SetEnabledLocked(enabled);
  }
  // Returns a copy, so the caller can walk it without the lock while windows come and go.
  std::vector<HWND> Windows() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return windows_;
  }
  std::vector<ScanSetting> Settings() const override {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<ScanSetting> out;
    for (const auto &s : settings_) out.push_back(ScanSetting{s.key, s.stored, s.active});
    return out;
  }
  // An unknown key gives no value, which keeps it distinct from a setting that is 0.
  std::optional<uint32_t> ActiveSetting(std::u16string_view key) const override {
    std::lock_guard<std::mutex> lk(mu_);
    for (const auto &s : settings_)
      if (SameKey(s.key, key)) return s.active;
    return std::nullopt;
  }
  ScanCounters Counters() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return counters_;
  }
  bool WaitDelivered(std::chrono::milliseconds timeout) const override {
    std::unique_lock<std::mutex> lk(mu_);
    // The worker takes an event off the queue before sending it, so an empty queue alone does not
    // mean delivered; delivering_ covers the send in progress. A stopped driver also counts as
    // done, or a waiter would sit out its whole timeout.
    return idle_.wait_for(lk, timeout, [this] { return stop_ || (queue_.empty() && !delivering_); });
  }
  std::string SettingsFile() const override { return settingsPath_; }

 protected:
  BOOL IoControl(OpenContext &open, DWORD code, const BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    // The cast only fits the pointer to the request type; the handlers in this class read the
    // input and do not write to it.
    IoRequest r{open, code, const_cast<BYTE *>(in), inSize, out, outSize, returned};
    return Dispatch<ScanControlDriver>(*this, Requests(), {}, r);
  }

 private:
  using Self = ScanControlDriver;
  // Several handlers copy a fixed number of bytes without looking at the size themselves, so they
  // depend on the sizes given in the table.
  static constexpr RequestSizes kValueIn{sizeof(uint32_t), true, 0};
  static constexpr RequestSizes kValueOut{0, false, sizeof(uint32_t)};
  static constexpr RequestSizes kFlagOut{0, false, 1};

  static std::span<const Request<Self>> Requests() {
    static constexpr Request<Self> table[] = {
        {proto::IOCTL_SCS_REGISTER, {sizeof(proto::SCS_REGISTER_RECORD), true, 0},
         [](Self &d, IoRequest &r) { return d.Register(r.in); }},
        {proto::IOCTL_SCS_DEREGISTER, kValueIn, [](Self &d, IoRequest &r) { return d.Deregister(r.in, r.inSize); }},
        // The caller's flag byte rides along as the output; it is not ours to
        // change and the code alone says what to do.
        {proto::IOCTL_SCS_ENABLE, {}, [](Self &d, IoRequest &) { return d.SetEnabledRequest(true); }},
        {proto::IOCTL_SCS_DISABLE, {}, [](Self &d, IoRequest &) { return d.SetEnabledRequest(false); }},
        {proto::IOCTL_SCS_IS_ENABLED, kValueOut,
         [](Self &d, IoRequest &r) {
           std::lock_guard<std::mutex> lk(d.mu_);
           // Enabled is answered as kEnabledValue and disabled as 0, so the answer is a number and
           // not a one-byte flag.
           return AnswerValue(d.enabled_ ? proto::kEnabledValue : 0, r.out, r.outSize, r.returned);
         }},
        {proto::IOCTL_SCS_SOFT_SCAN, {}, [](Self &d, IoRequest &) { return d.SoftScan(); }},
        {proto::IOCTL_SCS_GET_SETTING_COUNT, kValueOut,
         [](Self &d, IoRequest &r) {
           std::lock_guard<std::mutex> lk(d.mu_);
           return AnswerValue(static_cast<uint32_t>(d.settings_.size()), r.out, r.outSize, r.returned);
         }},
        {proto::IOCTL_SCS_GET_SETTING_KEY, kValueIn, [](Self &d, IoRequest &r) { return d.GetSettingKey(r); }},
        {proto::IOCTL_SCS_GET_SETTING_VALUE, {}, [](Self &d, IoRequest &r) { return d.GetSettingValue(r); }},
        {proto::IOCTL_SCS_SET_SETTING_VALUE, {sizeof(proto::SCS_SETTING_RECORD), true, 0},
         [](Self &d, IoRequest &r) { return d.SetSetting(r.in); }},
        {proto::IOCTL_SCS_RELOAD_SETTINGS, {},
         [](Self &d, IoRequest &) {
           std::lock_guard<std::mutex> lk(d.mu_);
           // Works from the values in memory and does not read the file again. After a set from
           // 3000 to 4000, active stays 3000 until this line makes it 4000.
           for (auto &s : d.settings_) s.active = s.stored;
           return TRUE;
         }},
        {proto::IOCTL_SCS_GET_SYMBOLOGY_NAME, kValueIn,
         [](Self &, IoRequest &r) {
           uint32_t symbology = 0;
           std::memcpy(&symbology, r.in, sizeof symbology);
           const char16_t *name = proto::FindSymbologyName(symbology);
           if (name == nullptr) return Fail(ERROR_NOT_FOUND);
           return AnswerText(name, r.out, r.outSize, r.returned);
         }},
        {proto::IOCTL_SCS_GET_INTERNAL_SCANNER_TYPE, {},
         [](Self &d, IoRequest &r) {
           // config_ is const after construction, so it is read here without the lock.
           if (!d.config_.internalPresent) return Fail(ERROR_NOT_FOUND);
           return AnswerText(d.config_.internalType, r.out, r.outSize, r.returned);
         }},
        {proto::IOCTL_SCS_GET_EXTERNAL_SCANNER_TYPE, {},
         [](Self &d, IoRequest &r) {
           if (!d.config_.externalType) return Fail(ERROR_NOT_FOUND);
           return AnswerText(*d.config_.externalType, r.out, r.outSize, r.returned);
         }},
        {proto::IOCTL_SCS_IS_INTERNAL_SCANNER_PRESENT, kFlagOut,
         [](Self &d, IoRequest &r) { return AnswerFlag(d.config_.internalPresent, r); }},
        {proto::IOCTL_SCS_IS_EXTERNAL_SCANNER_PRESENT, kFlagOut,
         [](Self &d, IoRequest &r) { return AnswerFlag(d.config_.externalType.has_value(), r); }},
    };
    return table;
  }

  // Writes one byte, so the table entry of a request that uses it must ask for an output of at
  // least one, as kFlagOut does.
  static BOOL AnswerFlag(bool present, IoRequest &r) {
    r.out[0] = present ? 1 : 0;
    *r.returned = 1;
    return TRUE;
  }

  BOOL SetEnabledRequest(bool enabled) {
    std::lock_guard<std::mutex> lk(mu_);
    SetEnabledLocked(enabled);
    return TRUE;
  }

  // Together with the count request this lets a caller list the keys: with 3 settings, indexes 0
  // to 2 work and 3 gives ERROR_NOT_FOUND. Settings are added only in the constructor, so an index
  // keeps its meaning.
  BOOL GetSettingKey(IoRequest &r) {
    uint32_t index = 0;
    std::memcpy(&index, r.in, sizeof index);
    std::u16string key;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (index >= settings_.size()) return Fail(ERROR_NOT_FOUND);
      key = settings_[index].key;
    }
    return AnswerText(key, r.out, r.outSize, r.returned);
  }

  BOOL GetSettingValue(IoRequest &r) {
    std::u16string key;
    if (!ReadKey(r.in, r.inSize, &key)) return Fail(ERROR_INVALID_PARAMETER);
    uint32_t value = 0;
    {
      std::lock_guard<std::mutex> lk(mu_);
      const Setting *s = FindLocked(key);
      if (s == nullptr) return Fail(ERROR_NOT_FOUND);
      // The stored value is answered, so a caller reads back what was set even before a reload
      // makes it active.
      value = s->stored;
    }
    return AnswerValue(value, r.out, r.outSize, r.returned);
  }

  // A key buffer is 520 bytes at most; nothing beyond it (or beyond what the
  // caller gave) is looked at, and the key ends within it.
  static bool ReadKey(const BYTE *in, DWORD inSize, std::u16string *key) {
    const DWORD bytes = std::min<DWORD>(inSize, proto::kNameBytes);
    return ReadTerminatedText(in, bytes, proto::kMaxKeyChars, key);
  }

  // Call with mu_ held, or from the constructor. The pointer stays good because settings_ does not
  // grow later, but what it points to may be used only under the lock.
  Setting *FindLocked(std::u16string_view key) {
    for (auto &s : settings_)
      if (SameKey(s.key, key)) return &s;
    return nullptr;
  }
  const Setting *FindLocked(std::u16string_view key) const {
    for (const auto &s : settings_)
      if (SameKey(s.key, key)) return &s;
    return nullptr;
  }

  // Events already queued are still delivered after disabling, since the worker does not look at
  // enabled_. No scan-failed message is posted for the dropped beam.
  void SetEnabledLocked(bool enabled) {
    enabled_ = enabled;
    if (!enabled) softScan_ = false;  // disabling drops the beam; the scan just ends
  }

  BOOL Register(const BYTE *in) {
    proto::SCS_REGISTER_RECORD r{};
    // Copied out because the caller's buffer need not be aligned for the record.
    std::memcpy(&r, in, sizeof r);
    if (r.one != proto::kRegisterValue) return Fail(ERROR_INVALID_PARAMETER);
    const HWND window = WindowFromField(r.window);
    if (window == nullptr || !IsWindow(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    std::lock_guard<std::mutex> lk(mu_);
    // Registering a window twice succeeds but keeps one entry, so it gets each event once and a
    // single deregistration removes it.
    if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) windows_.push_back(window);
    return TRUE;
  }

  // The handle is not tested with IsWindow, so a window that is already destroyed can still be
  // taken off the list.
  BOOL Deregister(const BYTE *in, DWORD inSize) {
    DWORD field = 0;
    if (!ReadValue(in, inSize, &field)) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lk(mu_);
    auto it = std::find(windows_.begin(), windows_.end(), WindowFromField(field));
    if (it == windows_.end()) return Fail(ERROR_NOT_FOUND);
    windows_.erase(it);
    return TRUE;
  }

  // Either a waiting code decodes at once, or the beam goes on and the worker ends it at the
  // deadline. The request returns without waiting for the outcome; a second one while the beam is
  // on gets ERROR_BUSY.
  BOOL SoftScan() {
    std::lock_guard<std::mutex> lk(mu_);
    if (stop_) return Fail(ERROR_NOT_READY);
    if (!enabled_) return Fail(ERROR_NOT_READY);
    if (softScan_) return Fail(ERROR_BUSY);
    if (!softCodes_.empty()) {
      // A bar code in front of the engine decodes at once.
      Decoded d = std::move(softCodes_.front());
      softCodes_.pop_front();
      // Must come before the text is moved into the event below, or the engine would see a
      // moved-from string.
      engine_->Decoded(d.symbology, d.data);
      Event e;
      e.copyData = true;
      e.message = WM_COPYDATA;
      e.symbology = d.symbology;
      e.data = std::move(d.data);
      QueueLocked(std::move(e));
      wake_.notify_all();
      return TRUE;
    }
    const Setting *timeout = FindLocked(u"ScanTimeout");
    // The active value counts as milliseconds: 3000 gives three seconds, 0 is raised to 1, and a
    // scanner without this setting gets 5000.
    const uint32_t ms = timeout != nullptr ? std::max<uint32_t>(timeout->active, 1) : 5000;
    softScan_ = true;
    softDeadline_ = Clock::now() + std::chrono::milliseconds(ms);
    // The worker may be in a wait without a deadline and has to wake to pick up the new one.
    wake_.notify_all();
    return TRUE;
  }

  // Changes the stored value in memory first, then writes the file, and puts the old value back if
  // the write fails.
  BOOL SetSetting(const BYTE *in) {
    std::u16string key;
    if (!ReadKey(in, proto::kNameBytes, &key)) return Fail(ERROR_INVALID_PARAMETER);
    uint32_t value = 0;
    std::memcpy(&value, in + offsetof(proto::SCS_SETTING_RECORD, value), sizeof value);
    // One writer of the file at a time, each writing the newest state.
    std::lock_guard<std::mutex> fileLock(fileMu_);
    // The pairs are copied under mu_ so that the file can be written without it; scans and
    // delivery go on during slow file access.
    std::vector<std::pair<std::u16string, uint32_t>> snapshot;
    uint32_t previous = 0;
    {
      std::lock_guard<std::mutex> lk(mu_);
      Setting *s = FindLocked(key);
      if (s == nullptr) return Fail(ERROR_NOT_FOUND);
      previous = s->stored;
      s->stored = value;
      for (const auto &x : settings_) snapshot.emplace_back(x.key, x.stored);
    }
    // Without a settings file the value lasts only as long as the driver.
    if (settingsPath_.empty()) return TRUE;
    std::string error;
    if (SaveSettingsFile(settingsPath_, snapshot, &error)) return TRUE;
    // A value the store could not keep is not reported as kept.
    Debug(error);
    std::lock_guard<std::mutex> lk(mu_);
    // fileMu_ is still held, so no other set request has changed the stored value since previous
    // was read.
    if (Setting *s = FindLocked(key)) s->stored = previous;
    return Fail(ERROR_ACCESS_DENIED);
  }

  // copyData stays false, which makes DeliverTo post the message instead of sending it.
  static Event Posted(UINT message, WPARAM wParam) {
    Event e;
    e.message = message;
    e.wParam = wParam;
    return e;
  }

  ScanStatus PostEvent(UINT message, WPARAM wParam) {
    std::unique_lock<std::mutex> lk(mu_);
    if (stop_) return ScanStatus::Stopped;
    if (!enabled_) return ScanStatus::Disabled;
    return QueueAndWake(lk, Posted(message, wParam));
  }

  // Queues an event for the delivery thread; the caller wakes it.
  ScanStatus QueueLocked(Event e) {
    // An event is not kept for windows that register later. Once queued, though, it goes to the
    // windows registered when the worker takes it up.
    if (windows_.empty()) return ScanStatus::NoWindow;
    queue_.push_back(std::move(e));
    return ScanStatus::Queued;
  }

  // Queues and wakes the delivery thread once mu_ is released: woken while
  // the lock is held, it would block on it at once.
  ScanStatus QueueAndWake(std::unique_lock<std::mutex> &lk, Event e) {
    const ScanStatus status = QueueLocked(std::move(e));
    // The caller's lock is released on return, so the caller must not touch guarded state
    // afterwards.
    lk.unlock();
    if (status == ScanStatus::Queued) wake_.notify_all();
    return status;
  }

  // --- delivery -----------------------------------------------------------------

  void WorkerLoop() {
    // mu_ is held throughout, except during a delivery and inside the waits. Queued events go
    // before the soft scan deadline, so a failure is posted only once the queue is empty.
    std::unique_lock<std::mutex> lk(mu_);
    while (!stop_) {
      if (!queue_.empty()) {
        Event e = std::move(queue_.front());
        queue_.pop_front();
        delivering_ = true;
        // A copy, because requests may change windows_ while the lock is released for a send,
        // which would invalidate iterators into it.
        const std::vector<HWND> windows = windows_;
        for (HWND w : windows) {
          // A window deregistered since the event was queued gets nothing.
          if (std::find(windows_.begin(), windows_.end(), w) == windows_.end()) continue;
          lk.unlock();
          DWORD error = 0;
          const bool ok = DeliverTo(w, e, &error);
          lk.lock();
          if (ok) {
            // Counted for each window and not for each event: one bar code taken by three windows
            // adds 3.
            ++counters_.sent;
          } else {
            ++counters_.failed;
            // A window that merely timed out stays registered and is tried again with the next
            // event; only one that no longer exists is removed.
            if (!IsWindow(w)) windows_.erase(std::remove(windows_.begin(), windows_.end(), w), windows_.end());
          }
          if (stop_) break;
        }
        delivering_ = false;
        idle_.notify_all();
        // Back to the top without waiting: events queued during the send gave their wake-up while
        // nobody waited, and would otherwise be left lying.
        continue;
      }
      if (softScan_) {
        if (Clock::now() >= softDeadline_) {
          softScan_ = false;
          // Queued directly, since mu_ is held and this is the thread that delivers; the next pass
          // sends it. With no window the soft scan just ends.
          if (!windows_.empty()) queue_.push_back(Posted(proto::SCS_MSG_SCAN_FAILED, kScanFailedTimeout));
          continue;
        }
        // A local copy, because wait_until takes the time by reference and another thread may set
        // softDeadline_ while the wait has released mu_.
        const auto deadline = softDeadline_;
        wake_.wait_until(lk, deadline);
        continue;
      }
      // No condition is needed: every wake-up, even a spurious one, goes back through the checks
      // above.
      wake_.wait(lk);
    }
    // What is still queued at the stop is counted as dropped; the waiters woken below then see
    // stop_.
    counters_.dropped += queue_.size();
    queue_.clear();
    idle_.notify_all();
  }

  // Call without mu_, since a send can block. True means the message was posted or the window
  // procedure returned; what the window answered is not looked at.
  bool DeliverTo(HWND window, const Event &e, DWORD *error) {
    if (!e.copyData) {
      if (PostMessageW(window, e.message, e.wParam, 0)) return true;
      *error = GetLastError();
      Debug("message " + Hex(e.message) + " not posted: error " + std::to_string(*error));
      return false;
    }
    COPYDATASTRUCT cds{};
    cds.dwData = e.symbology;
    // The size is in bytes and includes no terminator: a three-character code gives 6. The
    // receiver has to take the length from here.
    cds.cbData = static_cast<DWORD>(e.data.size() * sizeof(char16_t));
    cds.lpData = const_cast<char16_t *>(e.data.data());
    DWORD_PTR result = 0;
    // The zero wParam names no sending window. SMTO_ABORTIFHUNG gives up early on a thread that
    // the system considers hung, instead of using up the full timeout.
    if (SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL | SMTO_ABORTIFHUNG,
                            kSendTimeoutMs, &result) != 0)
      return true;
    *error = GetLastError();
    Debug("bar code not delivered: error " + std::to_string(*error));
    return false;
  }

  void StopWorker() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      // Set under the lock so that the worker cannot test it, miss the change and then wait
      // through the notification.
      stop_ = true;
      softScan_ = false;
    }
    wake_.notify_all();
    // Not joinable if Start() was never called.
    if (worker_.joinable()) worker_.join();
  }

  const ScannerConfig config_;
  const std::string settingsPath_;
  const std::shared_ptr<Engine> engine_;

  std::mutex fileMu_;  // taken before mu_
  // Guards the changing state below, apart from the thread object; mutable so that the const
  // getters can lock it.
  mutable std::mutex mu_;
  std::condition_variable wake_;           // the worker: an event, a soft scan, the stop
  mutable std::condition_variable idle_;   // WaitDelivered
  bool enabled_ = true;
  bool stop_ = false;
  std::vector<Setting> settings_;
  // In order of registration, which is also the order of delivery, without duplicates.
  std::vector<HWND> windows_;
  std::deque<Event> queue_;
  // Stays true for the whole event, also while mu_ is released for a send.
  bool delivering_ = false;
  std::deque<Decoded> softCodes_;
  bool softScan_ = false;
  // Has meaning only while softScan_ is set.
  Clock::time_point softDeadline_;
  ScanCounters counters_;
  std::thread worker_;
};

}  // namespace

std::unique_ptr<ScannerHardware> MakeScanControlDriver(const ScannerConfig &config, const std::string &folder,
                                                       std::shared_ptr<Engine> engine) {
  // An empty folder gives an empty path, which turns off both loading and saving of settings.
  auto d = std::make_unique<ScanControlDriver>(config, folder.empty() ? std::string() : folder + "/scanner-settings.txt",
                                               std::move(engine));
  d->Start();
  return d;
}

}  // namespace scanner
}  // namespace vslemu
