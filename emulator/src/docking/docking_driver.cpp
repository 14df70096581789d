// The docking and tether driver "DTS0:": the two ports' states and device
// types from [docking], and change messages into the queues applications
// register. Each registration gets a queue of its own, named by the driver,
// which holds the write end; the queue takes one message at a time, and what
// it cannot take yet waits in a bounded backlog that a thread of the driver
// moves on as the reader makes room.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "docking/docking_internal.h"
#include "terminal/drivers.h"
#include "util/debug.h"
#include "vslemu/docking.h"
#include "vslemu/ndisuio.h"
#include "vslemu/serial.h"
#include "vslemu/terminal.h"
#include "vslemu/text.h"
#include "vslhost/kernel.h"
#include "vslhost/msgqueue.h"
#include "vslproto/docking.h"

namespace vslemu {

namespace dts = vsl::proto::docking;

// Keeps the state of a docking station and a tether port, answers status requests about them and
// reports changes to registered queues. The profile gives the starting state; later changes to
// either port go through one routine that updates the state and posts under mu_, then moves
// dependent serial ports and adapters with the lock released. A message that a queue refuses is
// left to the pump thread. Start has to succeed before the driver is added, since posting and
// unregistering signal the event it creates.
DockingHardware::~DockingHardware() = default;

DockingHardware *DockingHardware::Of(const Terminal &terminal) { return terminal.Driver<DockingHardware>(dts::kStreamName); }

DockingHardware *DockingHardware::Installed() {
  Terminal *t = CurrentTerminal();
  return t != nullptr ? Of(*t) : nullptr;
}

// Success means that this call added no error, so problems already in diag do not count against
// the section. A bad type is reported and leaves the default in place, and reading goes on so that
// several problems surface together.
bool ParseDocking(const toml::table &t, ProfileDiagnostics &diag, DockingConfig *config) {
  const std::size_t errors = diag.errors.size();
  SectionReader r(t, "[docking]", diag);
  auto type = [&](const char *key, std::u16string *out) {
    if (auto v = r.String(key)) {
      std::u16string text = Utf8ToUtf16(*v);
      // The length is in UTF-16 units, so a character outside the basic plane uses up two of the
      // 127.
      if (text.size() > dts::kMaxDeviceTypeChars || text.find(u'\0') != std::u16string::npos)
        diag.Error(t.get(key)->source(), std::string(key) + " in [docking] must have at most 127 characters and no NUL");
      else
        *out = std::move(text);
    }
  };
  type("station_type", &config->stationType);
  type("tether_type", &config->tetherType);
  if (auto v = r.Bool("docked")) config->docked = *v;
  if (auto v = r.Bool("tethered")) config->tethered = *v;
  r.WarnUnknown();
  return diag.errors.size() == errors;
}

// Parses for the diagnostics alone and discards the values; MakeDockingDriver parses the section
// again at install.
void ReadDockingSection(const toml::table &section, ProfileDiagnostics &diag, DriverSections &) {
  DockingConfig ignored;
  ParseDocking(section, diag, &ignored);
}

namespace {

// GetStatus copies a type into its fixed field without checking the length, so whatever reaches
// state_ must have met this limit here or in ParseDocking.
bool ValidType(const std::u16string &type) {
  return type.size() <= dts::kMaxDeviceTypeChars && type.find(u'\0') == std::u16string::npos;
}

class DockingDriver final : public DockingHardware {
 public:
  DockingDriver(Terminal &terminal, const DockingConfig &config)
      : DockingHardware(dts::kStreamName), terminal_(terminal) {
    state_.docked = config.docked;
    state_.stationType = config.stationType;
    state_.tethered = config.tethered;
    state_.tetherType = config.tetherType;
  }

  // Deactivates while the members still exist, because the base destructor would do it too late
  // for them. stop_ is set before the event so the woken pump sees it, and the queue handles are
  // closed only once the pump is joined.
  ~DockingDriver() override {
    Deactivate();
    stop_.store(true);
    if (wake_ != nullptr) SetEvent(wake_);
    if (pump_.joinable()) pump_.join();
    for (auto &r : registrations_) CloseMsgQueue(r.write);
    for (HANDLE h : closing_) CloseMsgQueue(h);
    if (wake_ != nullptr) CloseHandle(wake_);
  }

  // The event must exist before the thread starts, since Pump puts it in its first wait list.
  bool Start(std::string *error) {
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wake_ == nullptr) {
      if (error != nullptr) *error = "DTS0: cannot create its event";
      return false;
    }
    pump_ = std::thread([this] { Pump(); });
    return true;
  }

  bool Dock(bool docked, const std::optional<std::u16string> &type) override {
    return Change(dts::DTS_PORT_DOCKING_STATION, docked, type);
  }
  bool Tether(bool connected, const std::optional<std::u16string> &type) override {
    return Change(dts::DTS_PORT_TETHER, connected, type);
  }

  // The queue count is filled in on the copy from registrations_, so state_.queues itself is not
  // maintained.
  DockState State() const override {
    std::lock_guard<std::mutex> lk(mu_);
    DockState s = state_;
    s.queues = registrations_.size();
    return s;
  }

 protected:
  BOOL IoControl(OpenContext &open, DWORD code, const BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    // The sizes are the input bytes, whether they must match exactly, and the least output room.
    // Status needs exactly one DWORD in; unregistering needs at least one WCHAR.
    static constexpr Request<DockingDriver> kTable[] = {
        {dts::IOCTL_DTS_GET_STATUS, {sizeof(DWORD), true, sizeof(dts::DTS_STATUS)}, &DockingDriver::GetStatus},
        {dts::IOCTL_DTS_REGISTER_QUEUE, {0, false, dts::kQueueNameBytes}, &DockingDriver::Register},
        {dts::IOCTL_DTS_UNREGISTER_QUEUE, {sizeof(WCHAR), false, 0}, &DockingDriver::Unregister},
    };
    IoRequest r{open, code, const_cast<BYTE *>(in), inSize, out, outSize, returned};
    return Dispatch<DockingDriver>(*this, kTable, RequestErrors{ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER},
                                   r);
  }

 private:
  struct Registration {
    std::u16string name;
    HANDLE write = nullptr;
    // Oldest first. While it is not empty, new messages must join its end or they would overtake
    // the waiting ones.
    std::deque<dts::DTS_EVENT_MESSAGE> backlog;
  };
  // The pump waits on the write ends with a backlog beside its wake event.
  static constexpr std::size_t kMaxRegistrations = MAXIMUM_WAIT_OBJECTS - 1;

  static BOOL GetStatus(DockingDriver &d, IoRequest &r) {
    uint32_t port = 0;
    // The request table has already enforced the exact input size, so the result needs no check.
    ReadValue(r.in, r.inSize, &port);
    if (port != dts::DTS_PORT_DOCKING_STATION && port != dts::DTS_PORT_TETHER) return Fail(ERROR_INVALID_PARAMETER);
    dts::DTS_STATUS status;
    // Zeroing the whole structure pads the text with NULs and keeps stale stack bytes out of the
    // caller's buffer.
    std::memset(&status, 0, sizeof status);
    {
      std::lock_guard<std::mutex> lk(d.mu_);
      const bool docking = port == dts::DTS_PORT_DOCKING_STATION;
      status.state = (docking ? d.state_.docked : d.state_.tethered) ? 1 : 0;
      const std::u16string &type = docking ? d.state_.stationType : d.state_.tetherType;
      std::copy(type.begin(), type.end(), status.deviceType);
    }
    std::memcpy(r.out, &status, sizeof status);
    *r.returned = sizeof status;
    return TRUE;
  }

  static BOOL Register(DockingDriver &d, IoRequest &r) {
    std::lock_guard<std::mutex> lk(d.mu_);
    // MAXIMUM_WAIT_OBJECTS is 64 on Windows, which leaves room for 63 queues beside the wake
    // event; the next registration is refused.
    if (d.registrations_.size() >= kMaxRegistrations) return Fail(ERROR_TOO_MANY_POSTS);
    Registration reg;
    // Numbers are not handed back: once DtsEventQueue1 is unregistered, the next queue is still
    // DtsEventQueue2.
    reg.name = Utf8ToUtf16("DtsEventQueue" + std::to_string(++d.nextQueue_));
    MSGQUEUEOPTIONS options{};
    options.dwSize = sizeof options;
    // Messages posted before the application opens its read end wait in the queue.
    options.dwFlags = MSGQUEUE_ALLOW_BROKEN;
    options.dwMaxMessages = dts::kEventQueueMaxMessages;
    options.cbMaxMessage = dts::kEventMessageBytes;
    options.bReadAccess = FALSE;
    reg.write = CreateMsgQueue(reg.name.c_str(), &options);
    if (reg.write == nullptr) return FALSE;
    // The registration is stored only after the caller has its name; otherwise the queue is
    // closed, as nobody could open or unregister it.
    if (!AnswerText(reg.name, r.out, r.outSize, r.returned)) {
      CloseMsgQueue(reg.write);
      return FALSE;
    }
    d.registrations_.push_back(std::move(reg));
    return TRUE;
  }

  static BOOL Unregister(DockingDriver &d, IoRequest &r) {
    // Bytes become whole UTF-16 units and an odd last byte is dropped. A terminating NUL would
    // count as a character, so a name sent with one is not found.
    const std::size_t chars = r.inSize / sizeof(WCHAR);
    if (chars > dts::kMaxQueueNameChars) return Fail(ERROR_INVALID_PARAMETER);
    std::u16string name(chars, u'\0');
    std::memcpy(name.data(), r.in, chars * sizeof(WCHAR));
    {
      std::lock_guard<std::mutex> lk(d.mu_);
      auto it = std::find_if(d.registrations_.begin(), d.registrations_.end(),
                             [&](const Registration &g) { return g.name == name; });
      if (it == d.registrations_.end()) return Fail(ERROR_NOT_FOUND);
      // The pump waits only on write ends with a backlog, which it alone
      // empties: such an end it closes itself, any other goes now.
      if (it->backlog.empty())
        CloseMsgQueue(it->write);
      else
        d.closing_.push_back(it->write);
      d.registrations_.erase(it);
    }
    // Wakes the pump so that it drops the handle from its wait and closes it. Signalled after the
    // unlock because the pump needs mu_ at once.
    SetEvent(d.wake_);
    return TRUE;
  }

  // Repeating the current state with the same or no type succeeds silently. A new type on an
  // unchanged port posts a message but moves no dependent ports; only a real change of state does
  // that.
  bool Change(DWORD port, bool attached, const std::optional<std::u16string> &type) {
    if (type.has_value() && !ValidType(*type)) return false;
    std::vector<std::string> lost;
    bool moved = false;
    {
      std::lock_guard<std::mutex> lk(mu_);
      const bool docking = port == dts::DTS_PORT_DOCKING_STATION;
      bool &state = docking ? state_.docked : state_.tethered;
      std::u16string &current = docking ? state_.stationType : state_.tetherType;
      const bool typeChanged = type.has_value() && *type != current;
      if (state == attached && !typeChanged) return true;
      moved = state != attached;
      state = attached;
      if (type.has_value()) current = *type;
      // Both ports share one counter, so docking and then tethering give 1 and 2, and a dropped
      // message leaves a gap in what a reader sees.
      dts::DTS_EVENT_MESSAGE message{static_cast<LONG>(port), attached ? 1u : 0u, ++state_.changes};
      PostLocked(message, lost);
    }
    for (const auto &line : lost) DebugLine(line);
    if (moved) FollowPorts(port, attached);
    return true;
  }

  // The caller holds mu_, so writes use a zero timeout, and log lines are collected in lost for
  // printing after the unlock.
  void PostLocked(const dts::DTS_EVENT_MESSAGE &message, std::vector<std::string> &lost) {
    bool queued = false;
    for (auto &reg : registrations_) {
      dts::DTS_EVENT_MESSAGE copy = message;
      if (reg.backlog.empty() && WriteMsgQueue(reg.write, &copy, sizeof copy, 0, 0)) continue;
      reg.backlog.push_back(message);
      queued = true;
      // The new message is already in, so it is the oldest that goes: a slow reader loses history
      // but still learns the latest state.
      if (reg.backlog.size() > kBacklog) {
        reg.backlog.pop_front();
        ++state_.dropped;
        lost.push_back("DTS0: " + Utf16ToUtf8(reg.name) + " is full; its oldest waiting change message is dropped (" +
                       std::to_string(state_.dropped) + " dropped in all)");
      }
    }
    if (queued) SetEvent(wake_);
  }

  // Ports that follow a port of the station come and go with it. Run with no
  // lock held: a port announces itself through the host.
  void FollowPorts(DWORD port, bool attached) {
    const SerialAttach follows = port == dts::DTS_PORT_DOCKING_STATION ? SerialAttach::Dock : SerialAttach::Tether;
    for (SerialPortHardware *p : SerialPortHardware::All(terminal_))
      if (p->Info().attach == follows) p->SetAttached(attached);
    // Adapters of the station (its Ethernet) are bound while it holds the terminal.
    if (NdisuioHardware *uio = NdisuioHardware::Of(terminal_); uio != nullptr && port == dts::DTS_PORT_DOCKING_STATION)
      for (const AdapterInfo &a : uio->Adapters())
        if (a.binding == AdapterBinding::Dock) uio->SetBound(a.name, attached);
  }

  void Pump() {
    for (;;) {
      // Rebuilt every round with the wake event first. A write end is signalled while its queue
      // has room, so waiting on one with nothing to send would make this loop spin.
      std::vector<HANDLE> waits{wake_};
      {
        std::lock_guard<std::mutex> lk(mu_);
        // No wait is in progress at this point, and the new list is built without these handles,
        // so closing them cannot disturb a wait.
        for (HANDLE h : closing_) CloseMsgQueue(h);
        closing_.clear();
        for (auto &reg : registrations_) {
          // Move on what the queue takes now; wait for room for the rest.
          while (!reg.backlog.empty()) {
            dts::DTS_EVENT_MESSAGE m = reg.backlog.front();
            // The message leaves the backlog only after a successful write, so a refused one stays
            // in front for the next round.
            if (!WriteMsgQueue(reg.write, &m, sizeof m, 0, 0)) break;
            reg.backlog.pop_front();
          }
          if (!reg.backlog.empty()) waits.push_back(reg.write);
        }
      }
      if (stop_.load()) return;
      // Which handle woke the thread does not matter, as the next round tries every backlog again.
      WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, INFINITE);
      if (stop_.load()) return;
    }
  }

  Terminal &terminal_;
  mutable std::mutex mu_;
  DockState state_;
  std::vector<Registration> registrations_;
  std::vector<HANDLE> closing_;  // write ends of unregistered queues, closed by the pump
  uint32_t nextQueue_ = 0;
  HANDLE wake_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread pump_;
};

}  // namespace

// Without the section the terminal simply gets no driver. Adapters of a station that starts docked
// are bound here directly, because the constructor sets the state without going through Change and
// so without FollowPorts.
bool MakeDockingDriver(Terminal &terminal, std::string *error) {
  if (!terminal.profile().HasSection("docking")) return true;
  const toml::table *section = ProfileDocument(terminal.profile()).get_as<toml::table>("docking");
  DockingConfig config;
  if (section != nullptr) {
    ProfileDiagnostics diag;
    diag.file = terminal.profile().source();
    if (!ParseDocking(*section, diag, &config)) {
      // There is a first error to take: diag began empty and parsing fails only when it adds one.
      if (error != nullptr) *error = diag.errors.front();
      return false;
    }
  }
  // The station's adapters are made before it: a terminal that starts docked binds them.
  if (NdisuioHardware *uio = NdisuioHardware::Of(terminal); uio != nullptr && config.docked)
    for (const AdapterInfo &a : uio->Adapters())
      if (a.binding == AdapterBinding::Dock) uio->SetBound(a.name, true);
  auto driver = std::make_unique<DockingDriver>(terminal, config);
  if (!driver->Start(error)) return false;
  return terminal.AddDriver(std::move(driver), error);
}

}  // namespace vslemu
