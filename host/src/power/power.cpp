// The power manager: system power states, the three activity timers,
// power notifications and the battery's power status.
//
// One thread of the manager's own does the timed work: it waits on one
// condition with the nearest deadline (the next idle stage, or the end of a
// suspend's resume delay) and wakes for activity, a driver's notification or
// a state change. Drivers and callers only mark what happened and wake it, so
// a driver may notify from inside its own request without the manager ever
// calling back into it on that thread. The battery's status is read outside
// the manager's lock; notifications are written under it with time-out 0.
//
// Idle stages, from the last user activity U and the last system activity S,
// with the current power source's timeouts (units of VslHostPowerSetTimeUnit,
// 0 = that stage never comes; the stages after it count from the stage
// before):
//   useridle   at U + userIdle
//   systemidle at max(useridle's time, S) + systemIdle
//   suspend    at systemidle's time + suspend
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "kernel/object.h"
#include "vslhost/devices.h"
#include "vslhost/kernel.h"
#include "vslhost/msgqueue.h"
#include "vslhost/power.h"
#include "vslhost/registry.h"

namespace vslhost::power {
namespace {

using Clock = std::chrono::steady_clock;

enum class StateKind { Active, Sleep, Reset };

struct StateDef {
  const char16_t *name;
  DWORD flags;
  StateKind kind;
};

// In the order a search by flags takes them.
constexpr StateDef kStates[] = {
    {u"on", POWER_STATE_ON, StateKind::Active},
    {u"useridle", POWER_STATE_USERIDLE, StateKind::Active},
    {u"systemidle", POWER_STATE_IDLE, StateKind::Active},
    {u"unattended", POWER_STATE_UNATTENDED, StateKind::Active},
    {u"suspend", POWER_STATE_SUSPEND, StateKind::Sleep},
    {u"off", POWER_STATE_OFF, StateKind::Sleep},
    {u"critical", POWER_STATE_CRITICAL, StateKind::Sleep},
    {u"reboot", POWER_STATE_RESET, StateKind::Reset},
    {u"ResetCold", POWER_STATE_RESET, StateKind::Reset},
};
constexpr std::size_t kOn = 0, kUserIdle = 1, kSystemIdle = 2, kSuspend = 4, kColdReset = 8;
constexpr std::size_t kStageStates[] = {kOn, kUserIdle, kSystemIdle};
constexpr std::size_t kHistory = 32;

constexpr char16_t kTimeoutsKey[] = u"System\\CurrentControlSet\\Control\\Power\\Timeouts";
constexpr const char16_t *kTimeoutNames[6] = {u"ACUserIdle",   u"ACSystemIdle",   u"ACSuspend",
                                               u"BattUserIdle", u"BattSystemIdle", u"BattSuspend"};

struct Request {
  DWORD mask = 0;
  HANDLE writeEnd = nullptr;  // null once withdrawn
};

struct Manager {
  std::mutex readMu;  // taken before mu, never while holding it
  std::mutex mu;
  std::condition_variable wake;     // the manager's thread
  std::condition_variable resumed;  // callers waiting in a suspend
  std::thread worker;
  bool running = false;
  bool stopping = false;

  std::size_t state = kOn;
  bool suspended = false;
  uint64_t generation = 0;  // counts resumes (and resets), for the waiting callers
  Clock::time_point lastUser = Clock::now(), lastSystem = lastUser, suspendedAt = lastUser;
  int stage = 0;  // 0 on, 1 useridle, 2 systemidle, as the timers last decided

  bool statusDue = true;  // read the battery's status
  bool suspendDue = false;
  // The timeouts changed while the thread may have been reading the old ones
  // outside the lock: it reads them again before it waits.
  bool timeoutsDue = false;
  DWORD timeouts[6] = {};
  bool onAc = true;
  bool haveInfo = false;
  POWER_BROADCAST_POWER_INFO info{};
  bool critical = false;

  DWORD resumeDelayMs = 0;
  DWORD unitMs = 1000;

  std::vector<std::shared_ptr<Request>> requests;
  std::deque<VslHostPowerTransition> history;
  DWORD suspends = 0, resumes = 0, reboots = 0, coldReboots = 0, lost = 0;
  std::vector<std::u16string> lostLines;  // printed once the lock is released
};

Manager &M() {
  static auto *m = new Manager;
  return *m;
}

std::size_t FindState(LPCWSTR name) {
  const std::u16string key = FoldName(name);
  for (std::size_t i = 0; i < std::size(kStates); ++i)
    if (FoldName(kStates[i].name) == key) return i;
  return std::size(kStates);
}

// --- notifications -------------------------------------------------------

void SendLocked(Manager &m, DWORD message, DWORD flags, const void *payload, DWORD length) {
  std::vector<unsigned char> record(offsetof(POWER_BROADCAST, SystemPowerState) + length, 0);
  POWER_BROADCAST head{};
  head.Message = message;
  head.Flags = flags;
  head.Length = length;
  std::memcpy(record.data(), &head, offsetof(POWER_BROADCAST, SystemPowerState));
  if (length != 0) std::memcpy(record.data() + offsetof(POWER_BROADCAST, SystemPowerState), payload, length);
  for (const auto &r : m.requests) {
    if (r->writeEnd == nullptr || (r->mask & message) == 0) continue;
    if (WriteMsgQueue(r->writeEnd, record.data(), static_cast<DWORD>(record.size()), 0, 0)) continue;
    const DWORD error = GetLastError();
    ++m.lost;
    const char16_t *why = error == ERROR_TIMEOUT                 ? u"the queue is full"
                          : error == ERROR_INSUFFICIENT_BUFFER   ? u"the message is larger than the queue's messages"
                          : error == ERROR_PIPE_NOT_CONNECTED    ? u"the queue has no reader"
                                                                 : u"the queue refused it";
    const char16_t *kind = message == PBT_TRANSITION       ? u"transition"
                           : message == PBT_RESUME         ? u"resume"
                           : message == PBT_POWERSTATUSCHANGE ? u"power status change"
                                                           : u"power information change";
    m.lostLines.push_back(u"VslHost: power notification (" + std::u16string(kind) + u") lost: " + why);
  }
}

void Report(Manager &m, std::unique_lock<std::mutex> &lk) {
  if (m.lostLines.empty()) return;
  std::vector<std::u16string> lines;
  lines.swap(m.lostLines);
  lk.unlock();
  for (const auto &line : lines) OutputDebugStringW(line.c_str());
  lk.lock();
}

void SetStateLocked(Manager &m, std::size_t state) {
  m.state = state;
  VslHostPowerTransition t{};
  std::u16string_view name = kStates[state].name;
  std::copy(name.begin(), name.end(), t.state);
  t.flags = kStates[state].flags;
  t.tick = GetTickCount();
  m.history.push_back(t);
  if (m.history.size() > kHistory) m.history.pop_front();
  SendLocked(m, PBT_TRANSITION, kStates[state].flags, name.data(), static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR)));
}

void ActivityLocked(Manager &m, bool user) {
  const auto now = Clock::now();
  m.lastSystem = now;
  if (!user) return;
  m.lastUser = now;
  if (!m.suspended && kStates[m.state].kind == StateKind::Active && m.state != kOn) SetStateLocked(m, kOn);
  m.stage = 0;
}

void SleepLocked(Manager &m, std::size_t state) {
  if (m.suspended) return;
  m.suspended = true;
  m.suspendedAt = Clock::now();
  ++m.suspends;
  SetStateLocked(m, state);
  m.wake.notify_all();
}

void ResumeLocked(Manager &m) {
  m.suspended = false;
  ++m.resumes;
  ++m.generation;
  SendLocked(m, PBT_RESUME, 0, nullptr, 0);
  SetStateLocked(m, kOn);
  m.stage = 0;
  m.lastUser = m.lastSystem = Clock::now();
  m.resumed.notify_all();
  m.wake.notify_all();
}

// --- the battery ---------------------------------------------------------

bool ReadStatus(SYSTEM_POWER_STATUS_EX2 *status) {
  HANDLE battery = CreateFileW(BATTERY_DEVICE_NAME, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (battery == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  *status = SYSTEM_POWER_STATUS_EX2{};
  const BOOL ok = DeviceIoControl(battery, IOCTL_BATTERY_GETSYSTEMPOWERSTATUSEX2, nullptr, 0, status, sizeof *status,
                                  &returned, nullptr);
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  CloseHandle(battery);
  if (ok && returned == sizeof *status) return true;
  SetLastError(ok ? ERROR_INVALID_DATA : error);
  return false;
}

POWER_BROADCAST_POWER_INFO InfoOf(const SYSTEM_POWER_STATUS_EX2 &s) {
  POWER_BROADCAST_POWER_INFO i{};
  i.dwNumLevels = 0;
  i.dwBatteryLifeTime = s.BatteryLifeTime;
  i.dwBatteryFullLifeTime = s.BatteryFullLifeTime;
  i.dwBackupBatteryLifeTime = s.BackupBatteryLifeTime;
  i.dwBackupBatteryFullLifeTime = s.BackupBatteryFullLifeTime;
  i.bACLineStatus = s.ACLineStatus;
  i.bBatteryFlag = s.BatteryFlag;
  i.bBatteryLifePercent = s.BatteryLifePercent;
  i.bBackupBatteryFlag = s.BackupBatteryFlag;
  i.bBackupBatteryLifePercent = s.BackupBatteryLifePercent;
  return i;
}

void ApplyStatusLocked(Manager &m, const std::optional<SYSTEM_POWER_STATUS_EX2> &status) {
  if (!status) {
    // No battery driver: the terminal runs on mains.
    m.haveInfo = false;
    m.onAc = true;
    m.critical = false;
    return;
  }
  const POWER_BROADCAST_POWER_INFO info = InfoOf(*status);
  const bool onAc = status->ACLineStatus != AC_LINE_OFFLINE;
  const bool critical = !onAc && status->BatteryFlag != BATTERY_FLAG_UNKNOWN &&
                        (status->BatteryFlag & BATTERY_FLAG_CRITICAL) != 0;
  if (m.haveInfo) {
    if (std::memcmp(&info, &m.info, sizeof info) != 0) SendLocked(m, PBT_POWERINFOCHANGE, 0, &info, sizeof info);
    if (info.bACLineStatus != m.info.bACLineStatus) SendLocked(m, PBT_POWERSTATUSCHANGE, 0, nullptr, 0);
  }
  const bool becameCritical = critical && !m.critical;
  m.info = info;
  m.haveInfo = true;
  m.onAc = onAc;
  m.critical = critical;
  // A battery that falls below its suspend threshold on battery power
  // suspends the terminal once; the next fall, after a charge, again.
  if (becameCritical) SleepLocked(m, kSuspend);
}

// Reads the battery's status and applies it. One read and apply at a time,
// so an older status never lands after a newer one.
void RefreshStatus(Manager &m) {
  std::lock_guard<std::mutex> reading(m.readMu);
  SYSTEM_POWER_STATUS_EX2 status;
  std::optional<SYSTEM_POWER_STATUS_EX2> read;
  if (ReadStatus(&status)) read = status;
  std::unique_lock<std::mutex> lk(m.mu);
  ApplyStatusLocked(m, read);
  Report(m, lk);
}

void ReadTimeouts(DWORD out[6]) {
  HKEY key = nullptr;
  for (int i = 0; i < 6; ++i) out[i] = 0;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTimeoutsKey, 0, 0, &key) != ERROR_SUCCESS) return;
  for (int i = 0; i < 6; ++i) {
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExW(key, kTimeoutNames[i], nullptr, &type, reinterpret_cast<BYTE *>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof value)
      out[i] = value;
  }
  RegCloseKey(key);
}

// --- the timers ----------------------------------------------------------

struct Deadlines {
  std::optional<Clock::time_point> userIdle, systemIdle, suspend;
};

Deadlines DeadlinesLocked(const Manager &m) {
  const DWORD *t = m.onAc ? m.timeouts : m.timeouts + 3;
  const auto span = [&](DWORD v) { return std::chrono::milliseconds(static_cast<int64_t>(v) * m.unitMs); };
  Deadlines d;
  if (t[0] != 0) d.userIdle = m.lastUser + span(t[0]);
  const Clock::time_point base1 = std::max(d.userIdle.value_or(m.lastUser), m.lastSystem);
  if (t[1] != 0) d.systemIdle = base1 + span(t[1]);
  const Clock::time_point base2 = d.systemIdle.value_or(base1);
  if (t[2] != 0) d.suspend = base2 + span(t[2]);
  return d;
}

void EnterStageLocked(Manager &m, int stage) {
  m.stage = stage;
  if (m.state != kStageStates[stage] && kStates[m.state].kind == StateKind::Active)
    SetStateLocked(m, kStageStates[stage]);
}

// A wake-up that comes late (a loaded machine) still passes every idle stage
// that came due, in order: listeners see useridle before systemidle and both
// before a suspend, as they do when the timers fire on time.
void PassDueStagesLocked(Manager &m, const Deadlines &d, int upTo) {
  if (upTo >= 1 && m.stage < 1 && d.userIdle) EnterStageLocked(m, 1);
  if (upTo >= 2 && m.stage < 2 && d.systemIdle) EnterStageLocked(m, 2);
}

// Moves the state along the timers; returns the next moment anything is due.
std::optional<Clock::time_point> RunTimersLocked(Manager &m) {
  const auto now = Clock::now();
  if (m.suspended) {
    if (m.resumeDelayMs == 0) return std::nullopt;
    const auto end = m.suspendedAt + std::chrono::milliseconds(m.resumeDelayMs);
    if (now < end) return end;
    ResumeLocked(m);
  }
  const Deadlines d = DeadlinesLocked(m);
  if (d.suspend && *d.suspend <= now) {
    PassDueStagesLocked(m, d, 2);
    SleepLocked(m, kSuspend);
    return RunTimersLocked(m);  // the resume delay, if any
  }
  const int stage = d.systemIdle && *d.systemIdle <= now ? 2 : d.userIdle && *d.userIdle <= now ? 1 : 0;
  if (stage > m.stage) PassDueStagesLocked(m, d, stage - 1);
  if (stage != m.stage) EnterStageLocked(m, stage);
  std::optional<Clock::time_point> next;
  for (const auto &t : {d.userIdle, d.systemIdle, d.suspend})
    if (t && *t > now && (!next || *t < *next)) next = t;
  return next;
}

void Run(Manager &m) {
  std::unique_lock<std::mutex> lk(m.mu);
  while (!m.stopping) {
    // The registry and the battery are asked without the lock: the battery
    // driver notifies from inside its own requests.
    m.timeoutsDue = false;
    lk.unlock();
    DWORD timeouts[6];
    ReadTimeouts(timeouts);
    lk.lock();
    std::copy(timeouts, timeouts + 6, m.timeouts);
    while (m.statusDue && !m.stopping) {
      m.statusDue = false;
      lk.unlock();
      RefreshStatus(m);
      lk.lock();
    }
    if (m.suspendDue) {
      m.suspendDue = false;
      SleepLocked(m, kSuspend);
    }
    const auto next = RunTimersLocked(m);
    Report(m, lk);
    if (m.stopping || m.statusDue || m.suspendDue || m.timeoutsDue) continue;
    if (next)
      m.wake.wait_until(lk, *next);
    else
      m.wake.wait(lk);
  }
}

// Starts the manager's thread on first use; the caller holds the lock.
void EnsureRunningLocked(Manager &m) {
  if (m.running) return;
  m.running = true;
  m.stopping = false;
  m.lastUser = m.lastSystem = Clock::now();
  m.worker = std::thread([&m] { Run(m); });
}

std::unique_lock<std::mutex> Start() {
  EnsureBooted();
  Manager &m = M();
  std::unique_lock<std::mutex> lk(m.mu);
  EnsureRunningLocked(m);
  return lk;
}

void CloseEnd(HANDLE end) {
  if (end == nullptr) return;
  const DWORD error = GetLastError();
  CloseMsgQueue(end);
  SetLastError(error);
}

void Withdraw(const std::shared_ptr<Request> &r) {
  Manager &m = M();
  HANDLE end = nullptr;
  {
    std::lock_guard<std::mutex> lk(m.mu);
    auto &list = m.requests;
    list.erase(std::remove(list.begin(), list.end(), r), list.end());
    end = r->writeEnd;
    r->writeEnd = nullptr;
  }
  CloseEnd(end);
}

class NotificationObject : public Object {
 public:
  explicit NotificationObject(std::shared_ptr<Request> r) : Object(ObjectType::PowerNotification), request_(std::move(r)) {}
  ~NotificationObject() override { Withdraw(request_); }

 private:
  std::shared_ptr<Request> request_;
};

}  // namespace

void Reset() {
  Manager &m = M();
  std::thread worker;
  std::vector<HANDLE> ends;
  {
    std::lock_guard<std::mutex> lk(m.mu);
    m.stopping = true;
    m.wake.notify_all();
    worker = std::move(m.worker);
  }
  if (worker.joinable()) worker.join();
  std::unique_lock<std::mutex> lk(m.mu);
  for (auto &r : m.requests) {
    ends.push_back(r->writeEnd);
    r->writeEnd = nullptr;
  }
  m.requests.clear();
  // A caller waiting in a suspend returns: the terminal it slept on is gone.
  if (m.suspended) ++m.generation;
  m.resumed.notify_all();
  m.running = false;
  m.state = kOn;
  m.suspended = false;
  m.stage = 0;
  m.statusDue = true;
  m.suspendDue = false;
  std::fill(std::begin(m.timeouts), std::end(m.timeouts), 0);
  m.onAc = true;
  m.haveInfo = false;
  m.critical = false;
  m.resumeDelayMs = 0;
  m.unitMs = 1000;
  m.history.clear();
  m.suspends = m.resumes = m.reboots = m.coldReboots = m.lost = 0;
  m.lostLines.clear();
  lk.unlock();
  for (HANDLE end : ends) CloseEnd(end);
}

}  // namespace vslhost::power

using namespace vslhost;
using namespace vslhost::power;

extern "C" VSLHOST_API DWORD SetSystemPowerState(LPCWSTR state, DWORD stateFlags, DWORD options) {
  (void)options;
  return Guarded<DWORD>(ERROR_GEN_FAILURE, [&]() -> DWORD {
    std::size_t index = std::size(kStates);
    if (state != nullptr) {
      std::size_t length = 0;
      while (length < MAX_POWER_STATE_NAME && state[length] != 0) ++length;
      if (length < MAX_POWER_STATE_NAME) index = FindState(state);
    } else {
      const DWORD wanted = stateFlags & 0xFFFF0000u;
      for (std::size_t i = 0; i < std::size(kStates) && wanted != 0; ++i)
        if ((kStates[i].flags & wanted) != 0) {
          index = i;
          break;
        }
    }
    if (index == std::size(kStates)) return ERROR_FILE_NOT_FOUND;
    Manager &m = M();
    auto lk = Start();
    switch (kStates[index].kind) {
      case StateKind::Active:
        if (index == kOn) ActivityLocked(m, true);
        if (m.suspended) ResumeLocked(m);
        if (m.state != index) SetStateLocked(m, index);
        break;
      case StateKind::Reset:
        SetStateLocked(m, index);
        ++(index == kColdReset ? m.coldReboots : m.reboots);
        if (m.suspended) ResumeLocked(m);
        SetStateLocked(m, kOn);
        ActivityLocked(m, true);
        break;
      case StateKind::Sleep: {
        const uint64_t generation = m.generation;
        SleepLocked(m, index);
        Report(m, lk);
        m.resumed.wait(lk, [&] { return m.generation != generation; });
        break;
      }
    }
    m.wake.notify_all();
    Report(m, lk);
    return ERROR_SUCCESS;
  });
}

extern "C" VSLHOST_API DWORD GetSystemPowerState(LPWSTR buffer, DWORD chars, LPDWORD flags) {
  Manager &m = M();
  auto lk = Start();
  const std::u16string_view name = kStates[m.state].name;
  if (flags != nullptr) *flags = kStates[m.state].flags;
  if (buffer == nullptr) return chars == 0 ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
  if (chars < name.size() + 1) return ERROR_INSUFFICIENT_BUFFER;
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = 0;
  return ERROR_SUCCESS;
}

extern "C" VSLHOST_API HANDLE RequestPowerNotifications(HANDLE msgQueue, DWORD mask) {
  EnsureBooted();
  MSGQUEUEOPTIONS options{};
  options.dwSize = sizeof options;
  options.bReadAccess = FALSE;
  HANDLE end = OpenMsgQueue(GetCurrentProcess(), msgQueue, &options);
  if (end == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::shared_ptr<Request> request;
  std::shared_ptr<NotificationObject> object;
  try {
    request = std::make_shared<Request>();
    request->mask = mask;
    request->writeEnd = end;
    object = std::make_shared<NotificationObject>(request);  // owns the write end from here on
  } catch (const std::bad_alloc &) {
    CloseEnd(end);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE handle = nullptr;
  try {
    handle = InsertHandle(object);
    object.reset();
    Manager &m = M();
    // Changes are reported against the battery as it is now.
    Start().unlock();
    RefreshStatus(m);
    auto lk = Start();
    m.requests.push_back(request);
  } catch (const std::bad_alloc &) {
    if (handle != nullptr) RemoveHandle(handle).reset();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

extern "C" VSLHOST_API DWORD StopPowerNotifications(HANDLE notification) {
  EnsureBooted();
  if (!LookupHandleAs<NotificationObject>(notification, ObjectType::PowerNotification)) return ERROR_INVALID_HANDLE;
  std::shared_ptr<Object> removed = RemoveHandle(notification);
  if (!removed) return ERROR_INVALID_HANDLE;
  removed.reset();  // withdraws the request here, outside every lock
  return ERROR_SUCCESS;
}

extern "C" VSLHOST_API DWORD GetSystemPowerStatusEx2(PSYSTEM_POWER_STATUS_EX2 status, DWORD size, BOOL update) {
  (void)update;  // every read asks the driver
  EnsureBooted();
  if (status == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  SYSTEM_POWER_STATUS_EX2 read;
  if (!ReadStatus(&read)) return 0;
  const DWORD copied = std::min<DWORD>(size, sizeof read);
  std::memcpy(status, &read, copied);
  return copied;
}

extern "C" VSLHOST_API BOOL PowerPolicyNotify(DWORD message, DWORD data) {
  (void)data;
  Manager &m = M();
  auto lk = Start();
  switch (message) {
    case PPN_POWERCHANGE: m.statusDue = true; break;
    case PPN_REEVALUATESTATE: m.timeoutsDue = true; break;
    case PPN_SUSPENDKEYPRESSED: m.suspendDue = true; break;
    case PPN_UNATTENDEDMODE: break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
  m.wake.notify_all();
  return TRUE;
}

extern "C" VSLHOST_API void SystemIdleTimerReset(void) {
  Manager &m = M();
  auto lk = Start();
  ActivityLocked(m, false);
  m.wake.notify_all();
}

extern "C" VSLHOST_API void VslHostPowerUserActivity(void) {
  Manager &m = M();
  auto lk = Start();
  ActivityLocked(m, true);
  m.wake.notify_all();
  Report(m, lk);
}

extern "C" VSLHOST_API BOOL VslHostPowerResume(void) {
  Manager &m = M();
  auto lk = Start();
  if (!m.suspended) {
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  ResumeLocked(m);
  Report(m, lk);
  return TRUE;
}

extern "C" VSLHOST_API void VslHostPowerSetResumeDelay(DWORD ms) {
  Manager &m = M();
  auto lk = Start();
  m.resumeDelayMs = ms;
  m.wake.notify_all();
}

extern "C" VSLHOST_API void VslHostPowerSetTimeUnit(DWORD ms) {
  Manager &m = M();
  auto lk = Start();
  m.unitMs = ms == 0 ? 1 : ms;
  m.wake.notify_all();
}

extern "C" VSLHOST_API void VslHostPowerGetInfo(VslHostPowerInfo *info) {
  if (info == nullptr) return;
  Manager &m = M();
  // What the registry holds now, even if the thread has not woken for it yet.
  DWORD timeouts[6];
  ReadTimeouts(timeouts);
  Start().unlock();
  RefreshStatus(m);
  auto lk = Start();
  std::copy(timeouts, timeouts + 6, m.timeouts);
  *info = VslHostPowerInfo{};
  const std::u16string_view name = kStates[m.state].name;
  std::copy(name.begin(), name.end(), info->state);
  info->stateFlags = kStates[m.state].flags;
  info->suspended = m.suspended ? TRUE : FALSE;
  info->onAc = m.onAc ? TRUE : FALSE;
  const DWORD *t = m.onAc ? m.timeouts : m.timeouts + 3;
  std::copy(t, t + 3, info->timeouts);
  const Deadlines d = DeadlinesLocked(m);
  const auto now = Clock::now();
  const auto left = [&](const std::optional<Clock::time_point> &at) -> DWORD {
    if (!at || m.suspended) return VSL_POWER_NEVER;
    if (*at <= now) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*at - now).count();
    return static_cast<DWORD>(std::min<int64_t>(ms, VSL_POWER_NEVER - 1));
  };
  info->msToUserIdle = left(d.userIdle);
  info->msToSystemIdle = left(d.systemIdle);
  info->msToSuspend = left(d.suspend);
  info->suspends = m.suspends;
  info->resumes = m.resumes;
  info->reboots = m.reboots;
  info->coldReboots = m.coldReboots;
  info->lostNotifications = m.lost;
}

extern "C" VSLHOST_API DWORD VslHostPowerHistory(VslHostPowerTransition *out, DWORD max) {
  if (out == nullptr) return 0;
  Manager &m = M();
  auto lk = Start();
  const std::size_t n = std::min<std::size_t>(max, m.history.size());
  std::copy(m.history.end() - static_cast<std::ptrdiff_t>(n), m.history.end(), out);
  return static_cast<DWORD>(n);
}
