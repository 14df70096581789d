// The process's PowerManagementManager: the six timeouts and the power
// sources of "PMX1:", the power actions, wake-up and reset keys, the
// keyguard and the battery's suspend threshold; and the flat functions over
// it.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "VslSdkCommon/errors.h"
#include "VslSdkCommon/power.h"
#include "common/critical_section.h"
#include "common/driver_request.h"
#include "common/guard.h"
#include "common/platform.h"
#include "common/process_state.h"
#include "power/power_internal.h"
#include "vslproto/driver_parameter.h"
#include "vslproto/power.h"

namespace pmx = vsl::proto::power;
namespace bat = vsl::proto::battery;
namespace param = vsl::proto::driver_parameter;
using vsl::common::DriverRequest;
using vsl::common::OpenFailure;
using vsl::common::ScopedLock;

namespace VantorSolvane {

// Reads and changes timeouts, wake-up and reset keys, the power-on keyguard and the battery's
// suspend threshold through two driver streams. One manager per process reads the power source ids
// when it is created and builds its lists from them on first use; other values are asked of the
// driver on each call. Timeout and threshold methods report failure by storing a code in lastError
// and throwing it, while the key and keyguard methods return a code or a bool. The flat functions
// check their pointers, fetch the manager, call one method and turn a thrown code into their
// return value.
struct PowerManagementManager::State {
  // Not changed after the manager's constructor, which is why HasRecord can walk it without a
  // lock.
  std::vector<DWORD> records;  // source ids, built once at creation
  // Holds the latest failure thrown by any thread; a later success does not clear it.
  std::atomic<SdkErrorCode> lastError{0};
  // The two lists handed out, built from the records on first use.
  vsl::common::CriticalSection listLock;
  bool listsBuilt = false;
  std::vector<DWORD> ids;
  std::vector<std::u16string> names;

  // Fills both lists in the same pass, so position i in ids and in names is the same source. Once
  // listsBuilt is set the lists no longer change.
  void BuildLists() {
    vsl::common::ScopedLock lock(listLock);
    if (listsBuilt) return;
    for (DWORD id : records) {
      ids.push_back(id);
      names.emplace_back(PowerManagementManager::SourceName(id));
    }
    listsBuilt = true;
  }

  bool HasRecord(const std::u16string &name) const;
  [[noreturn]] void ThrowInvalid(SdkErrorCode code, const std::string &message);
  [[noreturn]] void ThrowRuntime(SdkErrorCode code, const std::string &message);
  [[noreturn]] void TimeoutFailed(DWORD number);
  // The kind is the numeric value of Timeout (0 user idle, 1 system idle, 2 suspend), passed as a
  // DWORD because that enum is declared only after this struct.
  int GetTimeout(const std::u16string &source, DWORD kind);
  void SetTimeout(const std::u16string &source, DWORD kind, int value);
  [[noreturn]] void GetValid(const std::u16string &source, DWORD kind);
};

// Ends the manager for the tests' sake; nothing else ever destroys it.
struct PowerManagementManagerAccess {
  static void Destroy(PowerManagementManager *m) { delete m; }
};

}  // namespace VantorSolvane

namespace vsl::power {
namespace {

using VantorSolvane::PowerManagementManager;

// The order is fixed from two sides: the flat functions index it with the caller's source index,
// and SourceName with the driver's source id. Entry 0 is also the one whose timeouts are numbered
// 3 to 5.
constexpr const char16_t *kSourceNames[kSourceIndexCount] = {u"Main Battery", u"AC Power", u"Unknown Power Source"};

// The values are part of the driver's parameter numbers, see NumberOf, so they must not be
// reordered.
enum class Timeout : DWORD { UserIdle = 0, SystemIdle = 1, Suspend = 2 };

// The texts start with a space because GetValid puts the source's name in front, as in "AC Power
// GetValidSuspendTimeouts() not supported".
const char *ValidName(Timeout t) {
  switch (t) {
    case Timeout::UserIdle: return " GetValidUserIdleTimeouts() not supported";
    case Timeout::SystemIdle: return " GetValidSystemIdleTimeouts() not supported";
    case Timeout::Suspend: break;
  }
  return " GetValidSuspendTimeouts() not supported";
}

// The timeout parameter number: the main battery's three after AC's.
DWORD NumberOf(const std::u16string &source, Timeout t) {
  // Suspend (2) is parameter 5 for the main battery and 2 for AC. Every name other than the main
  // battery's gets the AC numbers, so names have to be checked elsewhere.
  return static_cast<DWORD>(t) + (source == kSourceNames[0] ? 3u : 0u);
}

// "PMX1:" is opened for each request; a missing driver reads as not supported.
SdkErrorCode PmxRequest(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned) {
  return DriverRequest::Issue(pmx::kStreamName, 0, code, in, inSize, out, outSize, returned,
                              OpenFailure::MissingAsNotSupported());
}

// The pointer is null before the first GetInstance and again after ResetForTests.
struct Holder {
  PowerManagementManager *manager = nullptr;
};

}  // namespace

// A text whose UTF-8 form does not fit in kMessageBytes comes back empty, not cut, because the
// conversion then returns 0. Empty input is handled apart, since the conversion rejects a length
// of 0.
std::string Narrow(const std::u16string &text) {
  char bytes[kMessageBytes + 1] = {};
  const int n = text.empty() ? 0
                             : WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes,
                                                   static_cast<int>(kMessageBytes), nullptr, nullptr);
  return std::string(bytes, n > 0 ? static_cast<std::size_t>(n) : 0);
}

namespace {

std::string Details(SdkErrorCode code) {
  char text[VSL_ERROR_DETAILS_SIZE] = {};
  vslsdkerrors_getErrorDetails(code, text);
  return text;
}

}  // namespace
}  // namespace vsl::power

namespace VantorSolvane {

using namespace vsl::power;

// Failures here do not throw. Without the driver or a valid count the manager still exists, only
// with no records, and the sources are not asked for again during its life.
PowerManagementManager::PowerManagementManager() : state_(new State) {
  // The local may share the namespace's name: lookup of a name before :: skips variables, so
  // pmx::kStreamName still means the namespace.
  DriverRequest pmx;
  if (pmx.Open(pmx::kStreamName, 0, 0, FILE_ATTRIBUTE_NORMAL, OpenFailure::MissingAsNotSupported()) != VSL_SUCCESS)
    return;
  DWORD count = 0;
  DWORD returned = 0;
  if (pmx.Control(pmx::IOCTL_PMX_GET_POWER_SOURCE_COUNT, nullptr, 0, &count, sizeof count, &returned) != VSL_SUCCESS ||
      returned != sizeof count)
    return;
  // No terminal has more than a few sources; a count beyond that is garbage.
  constexpr DWORD kMaxSources = 64;
  // An index whose request fails or answers short is skipped, so a position in records need not
  // equal the driver's index.
  for (DWORD index = 0; index < count && index < kMaxSources; ++index) {
    DWORD id = 0;
    if (pmx.Control(pmx::IOCTL_PMX_GET_POWER_SOURCE, &index, sizeof index, &id, sizeof id, &returned) == VSL_SUCCESS &&
        returned == sizeof id)
      state_->records.push_back(id);
  }
}

PowerManagementManager::~PowerManagementManager() { delete state_; }

// The lock covers both the check and the creation, so two first callers cannot build two managers.
// It is released on return, and the pointer is then used without it.
PowerManagementManager *PowerManagementManager::GetInstance() {
  auto holder = vsl::common::ProcessState<Holder>::Lock();
  if (holder->manager == nullptr) holder->manager = new PowerManagementManager;
  return holder->manager;
}

// Ids of 3 and above share the fallback name, so the list of names can hold the same text more
// than once while the ids differ.
const char16_t *PowerManagementManager::SourceName(DWORD sourceId) {
  return sourceId < kSourceIndexCount ? kSourceNames[sourceId] : kSourceNames[pmx::kSourceUnknown];
}

SdkErrorCode PowerManagementManager::LastError() const { return state_->lastError.load(); }

namespace {

// The return value means something only when *ok is true; on failure it may be the initial 0. An
// answer longer than the record is accepted, a shorter one is not.
int ReadTimeout(DWORD number, bool *ok) {
  param::DriverParameterValue answer{};
  DWORD returned = 0;
  *ok = PmxRequest(param::IOCTL_GET_PARAMETER, &number, sizeof number, &answer, sizeof answer, &returned) ==
            VSL_SUCCESS &&
        returned >= sizeof answer;
  return static_cast<int>(answer.value);
}

// The int travels as its 32-bit pattern, so -1 is sent as 0xFFFFFFFF and ReadTimeout turns it back
// into -1. No range is checked here; the driver decides what it accepts.
bool WriteTimeout(DWORD number, int value) {
  const param::DriverParameterWrite write{number, param::kTypeInteger, param::kIntegerSize, static_cast<DWORD>(value)};
  return PmxRequest(param::IOCTL_SET_PARAMETER, &write, sizeof write, nullptr, 0, nullptr) == VSL_SUCCESS;
}

}  // namespace

// The comparison is by name and not by id, so any record with an id of 3 or more matches the
// fallback name.
bool PowerManagementManager::State::HasRecord(const std::u16string &name) const {
  for (DWORD id : records)
    if (name == PowerManagementManager::SourceName(id)) return true;
  return false;
}

// The code is stored before the throw, so LastError already shows it when the handler runs, unless
// another thread has failed in between.
void PowerManagementManager::State::ThrowInvalid(SdkErrorCode code, const std::string &message) {
  lastError.store(code);
  throw InvalidArgument(code, message);
}

void PowerManagementManager::State::ThrowRuntime(SdkErrorCode code, const std::string &message) {
  lastError.store(code);
  throw RuntimeFailure(code, message);
}

// A failed timeout request: invalid when the source that owns the number is
// not on this terminal, not supported when it is.
void PowerManagementManager::State::TimeoutFailed(DWORD number) {
  // The reverse of NumberOf: 0 to 2 belong to AC and 3 to 5 to the main battery. A failed request
  // for number 4 therefore looks for "Main Battery" among the records.
  const char16_t *owner = number < 3 ? kSourceNames[1] : kSourceNames[0];
  if (!HasRecord(owner)) ThrowInvalid(VSL_E_INVALID_DATA, Narrow(owner));
  ThrowRuntime(VSL_E_NOT_SUPPORTED, Details(VSL_E_NOT_SUPPORTED));
}

int PowerManagementManager::State::GetTimeout(const std::u16string &source, DWORD kind) {
  // The name is not checked on a read: anything but the main battery's name reads the AC value.
  // SetTimeout is the stricter one.
  const DWORD number = NumberOf(source, static_cast<Timeout>(kind));
  bool ok = false;
  const int value = ReadTimeout(number, &ok);
  if (!ok) TimeoutFailed(number);
  return value;
}

// A set names one of the three sources exactly: any other name would
// silently change the AC timeout.
void PowerManagementManager::State::SetTimeout(const std::u16string &source, DWORD kind, int value) {
  if (source != kSourceNames[0] && source != kSourceNames[1] && source != kSourceNames[2])
    ThrowInvalid(VSL_E_INVALID_DATA, Narrow(source));
  const DWORD number = NumberOf(source, static_cast<Timeout>(kind));
  // TimeoutFailed does not return, so a normal return from here means the driver accepted the
  // write.
  if (!WriteTimeout(number, value)) TimeoutFailed(number);
}

// Both paths throw: invalid data for a source without a record, not supported for one that has it.
// That is why the three methods that call this have no return statement.
void PowerManagementManager::State::GetValid(const std::u16string &source, DWORD kind) {
  if (!HasRecord(source)) ThrowInvalid(VSL_E_INVALID_DATA, Narrow(source));
  ThrowRuntime(VSL_E_NOT_SUPPORTED, Narrow(source) + ValidName(static_cast<Timeout>(kind)));
}

namespace {
constexpr DWORD kUserIdle = static_cast<DWORD>(Timeout::UserIdle);
constexpr DWORD kSystemIdle = static_cast<DWORD>(Timeout::SystemIdle);
constexpr DWORD kSuspend = static_cast<DWORD>(Timeout::Suspend);
}  // namespace

int PowerManagementManager::GetSuspendTimeout(const std::u16string &s) { return state_->GetTimeout(s, kSuspend); }
int PowerManagementManager::GetSystemIdleTimeout(const std::u16string &s) { return state_->GetTimeout(s, kSystemIdle); }
int PowerManagementManager::GetUserIdleTimeout(const std::u16string &s) { return state_->GetTimeout(s, kUserIdle); }
void PowerManagementManager::SetSuspendTimeout(const std::u16string &s, int v) { state_->SetTimeout(s, kSuspend, v); }
void PowerManagementManager::SetSystemIdleTimeout(const std::u16string &s, int v) {
  state_->SetTimeout(s, kSystemIdle, v);
}
void PowerManagementManager::SetUserIdleTimeout(const std::u16string &s, int v) { state_->SetTimeout(s, kUserIdle, v); }
std::vector<int> PowerManagementManager::GetValidSuspendTimeouts(const std::u16string &s) {
  state_->GetValid(s, kSuspend);
}
std::vector<int> PowerManagementManager::GetValidSystemIdleTimeouts(const std::u16string &s) {
  state_->GetValid(s, kSystemIdle);
}
std::vector<int> PowerManagementManager::GetValidUserIdleTimeouts(const std::u16string &s) {
  state_->GetValid(s, kUserIdle);
}

// BuildLists gives up the lock before returning, so it is taken again for the copy. Callers get
// their own vector and never a reference to the shared one.
std::vector<std::u16string> PowerManagementManager::EnumeratePowerSources() {
  state_->BuildLists();
  ScopedLock lock(state_->listLock);
  return state_->names;
}

std::vector<DWORD> PowerManagementManager::PowerSourceIds() {
  state_->BuildLists();
  ScopedLock lock(state_->listLock);
  return state_->ids;
}

// --- power actions, keys and keyguard -------------------------------------------

bool PowerManagementManager::Suspend() { return SetSystemPowerState(u"suspend", 0, 0) == ERROR_SUCCESS; }
// The power actions differ only in the state name. Any result but ERROR_SUCCESS reads as false,
// and the reason is dropped.
bool PowerManagementManager::WarmBoot() { return SetSystemPowerState(u"reboot", 0, 0) == ERROR_SUCCESS; }
bool PowerManagementManager::ColdBoot() { return SetSystemPowerState(u"ResetCold", 0, 0) == ERROR_SUCCESS; }

// False covers more than a disabled key: a key missing from the table, a driver that does not open
// and a malformed answer look the same to the caller.
bool PowerManagementManager::GetWakeupKey(int key) {
  // Keys are bytes in the driver's table: anything else is no key at all,
  // not its low byte.
  if (key < 0 || key > 255) return false;
  DriverRequest pmx;
  if (pmx.Open(pmx::kStreamName, 0, 0, FILE_ATTRIBUTE_NORMAL, OpenFailure::MissingAsNotSupported()) != VSL_SUCCESS)
    return false;
  std::vector<BYTE> table(pmx::kWakeupTableFirstAnswer);
  DWORD returned = 0;
  SdkErrorCode rc = pmx.Control(pmx::IOCTL_PMX_GET_WAKEUP_KEYS, nullptr, 0, table.data(),
                                static_cast<DWORD>(table.size()), &returned);
  // The driver puts the size it needs into returned. It must be larger than the first buffer and
  // at most kWakeupTableLimit (8 + 512 = 520 bytes), so a wrong size can cause neither a pointless
  // retry nor a large allocation.
  if (rc == VSL_MAKE_ERROR(FACILITY_WINCE, ERROR_INSUFFICIENT_BUFFER)) {
    // Once more with the size the driver asked for, within reason.
    if (returned <= table.size() || returned > kWakeupTableLimit) return false;
    table.assign(returned, 0);
    rc = pmx.Control(pmx::IOCTL_PMX_GET_WAKEUP_KEYS, nullptr, 0, table.data(), static_cast<DWORD>(table.size()),
                     &returned);
  }
  if (rc != VSL_SUCCESS) return false;
  // The reported size is capped by the buffer, so the scan below cannot run past the table
  // whatever the driver claims.
  const std::size_t got = std::min<std::size_t>(returned, table.size());
  if (got < sizeof(pmx::PMX_WAKEUP_TABLE_HEADER)) return false;
  pmx::PMX_WAKEUP_TABLE_HEADER header;
  std::memcpy(&header, table.data(), sizeof header);
  // The scan ends at the smaller of what the header announces and what arrived. If it announces 6
  // bytes and 4 follow the header, two pairs are looked at.
  const std::size_t end = sizeof header + std::min<std::size_t>(header.bytes, got - sizeof header);
  // Entries are pairs of key and flag. The condition i + 1 < end leaves out a last key without its
  // flag, and the first entry wins if a key appears twice.
  for (std::size_t i = sizeof header; i + 1 < end; i += 2)
    if (table[i] == key) return table[i + 1] != 0;
  return false;
}

// Nothing is reported back: a key outside 0 to 255 is ignored, and so is a refusal by the driver.
void PowerManagementManager::SetWakeupKey(int key, bool enable) {
  if (key < 0 || key > 255) return;
  pmx::PMX_WAKEUP_KEY_CHANGE change{};
  change.type = pmx::kWakeupTableType;
  change.size = pmx::kWakeupChangeSize;
  change.key = static_cast<BYTE>(key);
  change.enabled = enable ? 1 : 0;
  PmxRequest(pmx::IOCTL_PMX_SET_WAKEUP_KEY, &change, sizeof change, nullptr, 0, nullptr);
}

namespace {
// A parameter answer of the power extension: exactly one integer record.
constexpr SdkErrorCode kMalformedAnswer = VSL_MAKE_ERROR(FACILITY_WINCE, ERROR_NOT_SUPPORTED);
}  // namespace

// The pointer is output for a get and input for a set. Both start with a read, so an index the
// driver does not answer properly is refused before anything is written.
SdkErrorCode PowerManagementManager::PowerResetKeyEnable(bool get, PMDRV_ResetKeyIndex index, bool *enabled) {
  if (enabled == nullptr) return VSL_E_INVALID_ARG;
  const DWORD id = static_cast<DWORD>(index);
  param::DriverParameterValue answer{};
  DWORD returned = 0;
  SdkErrorCode rc = PmxRequest(pmx::IOCTL_PMX_GET_RESET_KEY, &id, sizeof id, &answer, sizeof answer, &returned);
  if (rc != VSL_SUCCESS) return rc;
  if (returned != sizeof answer || answer.type != param::kTypeInteger || answer.size != param::kIntegerSize)
    return kMalformedAnswer;
  // Only the value 1 means enabled; any other integer the driver returns reads as false.
  if (get) {
    *enabled = answer.value == 1;
    return VSL_SUCCESS;
  }
  const param::DriverParameterWrite write{id, param::kTypeInteger, param::kIntegerSize, *enabled ? 1u : 0u};
  return PmxRequest(pmx::IOCTL_PMX_SET_RESET_KEY, &write, sizeof write, nullptr, 0, nullptr);
}

// The caller's value is written only on success, so it keeps its old content after an error or a
// short answer.
SdkErrorCode PowerManagementManager::GetPowerOnKeyguard(int &value) {
  const DWORD id = 0;
  param::DriverParameterValue answer{};
  DWORD returned = 0;
  const SdkErrorCode rc = PmxRequest(pmx::IOCTL_PMX_GET_KEYGUARD, &id, sizeof id, &answer, sizeof answer, &returned);
  if (rc != VSL_SUCCESS) return rc;
  if (returned < sizeof answer) return VSL_E_INVALID_DATA;
  value = static_cast<int>(answer.value);
  return VSL_SUCCESS;
}

// Number 0 here is the same id that GetPowerOnKeyguard asks for. The value goes to the driver
// unchecked.
SdkErrorCode PowerManagementManager::SetPowerOnKeyguard(int value) {
  const param::DriverParameterWrite write{0, param::kTypeInteger, param::kIntegerSize, static_cast<DWORD>(value)};
  return PmxRequest(pmx::IOCTL_PMX_SET_KEYGUARD, &write, sizeof write, nullptr, 0, nullptr);
}

// --- battery suspend threshold -----------------------------------------------------

namespace {

constexpr unsigned kMaxThresholdPercent = 20;
// The reason an uncalibrated battery (capacity 0) reports.
constexpr DWORD kNotCalibrated = 1243;

bool OpenBattery(DriverRequest &battery) {
  return battery.Open(bat::kStreamName, GENERIC_READ, 0, 0, OpenFailure::MissingAsNotSupported()) == VSL_SUCCESS;
}

// One answer serves both directions: the getter uses current, and the setter uses lowest and
// highest as its limits.
bool ReadThreshold(DriverRequest &battery, bat::BAT_SUSPEND_THRESHOLD *out) {
  DWORD returned = 0;
  return battery.Control(bat::IOCTL_BAT_GET_SUSPEND_THRESHOLD, nullptr, 0, out, sizeof *out, &returned) ==
             VSL_SUCCESS &&
         returned >= sizeof *out;
}

// The full-charge capacity, or the reason it cannot be used: 50 when the
// register cannot be read, 1243 when the battery was never calibrated.
DWORD ReadCapacity(DriverRequest &battery, WORD *capacity) {
  const BYTE command = bat::kSbsFullChargeCapacity;
  DWORD returned = 0;
  if (battery.Control(bat::IOCTL_BAT_READ_REGISTER, &command, sizeof command, capacity, sizeof *capacity,
                      &returned) != VSL_SUCCESS ||
      returned != sizeof *capacity)
    return ERROR_NOT_SUPPORTED;
  // A capacity of 0 has to be refused here because GetBatterySuspendThreshold divides by it.
  return *capacity == 0 ? kNotCalibrated : ERROR_SUCCESS;
}

}  // namespace

unsigned PowerManagementManager::GetBatterySuspendThreshold() {
  DriverRequest battery;
  bat::BAT_SUSPEND_THRESHOLD threshold{};
  if (!OpenBattery(battery) || !ReadThreshold(battery, &threshold))
    state_->ThrowRuntime(VSL_E_NOT_SUPPORTED, "GetBatterySuspendThreshold not supported on this device");
  WORD capacity = 0;
  // The throw does not return, so past this point the capacity is known to be above 0.
  if (const DWORD reason = ReadCapacity(battery, &capacity); reason != ERROR_SUCCESS)
    state_->ThrowRuntime(VSL_MAKE_ERROR(FACILITY_SDK_COMMON, reason),
                 "Battery must be calibrated to get suspend threshold percentage");
  battery.Close();
  // Adding 0.5 before the cast rounds to the nearest percent: current 215 of capacity 3800 is
  // 5.66, which becomes 6.16 and then 6.
  return static_cast<unsigned>(threshold.current * 100.0 / capacity + 0.5);
}

void PowerManagementManager::SetBatterySuspendThreshold(unsigned percent) {
  // Checked before the driver is opened, so a bad request never reaches the device. The type is
  // unsigned, so only the upper bound needs a test; 20 itself is allowed.
  if (percent > kMaxThresholdPercent) {
    char text[80];
    std::snprintf(text, sizeof text, "The battery suspend threshold must be between %u and %u", 0u,
                  kMaxThresholdPercent);
    state_->ThrowRuntime(VSL_E_INVALID_DATA, text);
  }
  DriverRequest battery;
  bat::BAT_SUSPEND_THRESHOLD range{};
  if (!OpenBattery(battery) || !ReadThreshold(battery, &range))
    state_->ThrowRuntime(VSL_E_NOT_SUPPORTED, "SetBatterySuspendThreshold not supported on this device");
  WORD capacity = 0;
  if (const DWORD reason = ReadCapacity(battery, &capacity); reason != ERROR_SUCCESS)
    state_->ThrowRuntime(VSL_MAKE_ERROR(FACILITY_SDK_COMMON, reason),
                 "Battery must be calibrated to set suspend threshold percentage");
  // Percent of capacity, rounded: 7 percent of 3777 is 264.39, plus 0.5 is 264.89, so 264. The
  // product stays small, at most 65535 * 20 = 1310700, and fits an unsigned.
  const double v = static_cast<double>(static_cast<unsigned>(capacity) * percent) * 0.01 + 0.5;
  DWORD next = static_cast<DWORD>(v);
  // A result outside the driver's range moves to the nearer limit without an error, so a get may
  // not return the percent that was set. With a lowest of 300 the 264 above is sent as 300, which
  // reads back as 8 percent.
  if (v < range.lowest)
    next = range.lowest;
  else if (v > range.highest)
    next = range.highest;
  const SdkErrorCode rc = battery.Control(bat::IOCTL_BAT_SET_SUSPEND_THRESHOLD, &next, sizeof next, nullptr, 0, nullptr);
  // Only the low 16 bits, the error number, are kept and placed under the SDK's own facility, as
  // with the capacity reasons above.
  if (rc != VSL_SUCCESS)
    state_->ThrowRuntime(VSL_MAKE_ERROR(FACILITY_SDK_COMMON, rc & 0xFFFFu),
                 "Failed to set battery suspend threshold");
}

}  // namespace VantorSolvane

// Pointers obtained earlier from GetInstance dangle after this, so no other call may be running.
// With no manager yet, deleting null does nothing.
void vsl::power::ResetForTests() {
  auto holder = vsl::common::ProcessState<Holder>::Lock();
  VantorSolvane::PowerManagementManagerAccess::Destroy(holder->manager);
  holder->manager = nullptr;
}

// --- flat functions ------------------------------------------------------------------

namespace {

using VantorSolvane::PowerManagementManager;

// A throwing method's own code; other failures as every flat function has them.
template <typename Body>
SdkErrorCode Flat(Body &&body) noexcept {
  // The inner catch must sit inside the guard, so a thrown code is returned before SdkGuarded sees
  // an exception. It catches the CodeCarrier base, which both InvalidArgument and RuntimeFailure
  // derive from; other exceptions go on to SdkGuarded.
  return vsl::common::SdkGuarded([&]() -> SdkErrorCode {
    try {
      return body();
    } catch (const vsl::power::CodeCarrier &failure) {
      return failure.code;
    }
  });
}

SdkErrorCode FlatTimeout(BOOL get, DWORD index, int *value,
                         int (PowerManagementManager::*getter)(const std::u16string &),
                         void (PowerManagementManager::*setter)(const std::u16string &, int)) {
  // value must not be null for a set either, because the new timeout is read through it. The index
  // check protects the kSourceNames lookup below.
  if (index >= vsl::power::kSourceIndexCount || value == nullptr) return VSL_E_INVALID_ARG;
  return Flat([&] {
    PowerManagementManager *m = PowerManagementManager::GetInstance();
    const std::u16string name = vsl::power::kSourceNames[index];
    // Any nonzero get means read. If the getter throws, the assignment does not happen and *value
    // stays as it was.
    if (get != FALSE)
      *value = (m->*getter)(name);
    else
      (m->*setter)(name, *value);
    return VSL_SUCCESS;
  });
}

// The methods passed in all end in GetValid, which throws, so the caller receives that code and
// *count is left unchanged.
SdkErrorCode FlatValid(DWORD index, int *count, int *values,
                       std::vector<int> (PowerManagementManager::*method)(const std::u16string &)) {
  if (index >= vsl::power::kSourceIndexCount || count == nullptr) return VSL_E_INVALID_ARG;
  return Flat([&]() -> SdkErrorCode {
    const std::vector<int> got = (PowerManagementManager::GetInstance()->*method)(vsl::power::kSourceNames[index]);
    const int n = static_cast<int>(got.size());
    if (n <= *count && n > 0) {
      if (values == nullptr) return VSL_E_INVALID_ARG;
      std::copy(got.begin(), got.end(), values);
    }
    *count = n;
    return VSL_SUCCESS;
  });
}

}  // namespace

extern "C" {

// Source index 0 becomes "Main Battery" and so driver parameter 5; index 1 becomes "AC Power" and
// parameter 2.
VSL_API SdkErrorCode power_SuspendTimeout(BOOL get, DWORD sourceIndex, int *value) {
  return FlatTimeout(get, sourceIndex, value, &PowerManagementManager::GetSuspendTimeout,
                     &PowerManagementManager::SetSuspendTimeout);
}
VSL_API SdkErrorCode power_SystemIdleTimeout(BOOL get, DWORD sourceIndex, int *value) {
  return FlatTimeout(get, sourceIndex, value, &PowerManagementManager::GetSystemIdleTimeout,
                     &PowerManagementManager::SetSystemIdleTimeout);
}
VSL_API SdkErrorCode power_UserIdleTimeout(BOOL get, DWORD sourceIndex, int *value) {
  return FlatTimeout(get, sourceIndex, value, &PowerManagementManager::GetUserIdleTimeout,
                     &PowerManagementManager::SetUserIdleTimeout);
}

VSL_API SdkErrorCode power_GetValidSuspendTimeouts(DWORD sourceIndex, int *count, int *values) {
  return FlatValid(sourceIndex, count, values, &PowerManagementManager::GetValidSuspendTimeouts);
}
VSL_API SdkErrorCode power_GetValidSystemIdleTimeouts(DWORD sourceIndex, int *count, int *values) {
  return FlatValid(sourceIndex, count, values, &PowerManagementManager::GetValidSystemIdleTimeouts);
}
VSL_API SdkErrorCode power_GetValidUserIdleTimeouts(DWORD sourceIndex, int *count, int *values) {
  return FlatValid(sourceIndex, count, values, &PowerManagementManager::GetValidUserIdleTimeouts);
}

// On entry *count is the room in ids, on return the number of sources. When the room is too small
// nothing is copied.
VSL_API SdkErrorCode power_GetPowerSources(int *count, DWORD *ids) {
  if (count == nullptr) return VSL_E_INVALID_ARG;
  return Flat([&]() -> SdkErrorCode {
    const std::vector<DWORD> got = PowerManagementManager::GetInstance()->PowerSourceIds();
    const int n = static_cast<int>(got.size());
    // This test comes before the null check on ids, so a caller can pass a count of 0 with null
    // ids to learn the size. With three sources that returns VSL_E_BUFFER_TOO_SMALL and a count of
    // 3.
    if (n > *count) {
      *count = n;
      return VSL_E_BUFFER_TOO_SMALL;
    }
    if (n > 0 && ids == nullptr) return VSL_E_INVALID_ARG;
    std::copy(got.begin(), got.end(), ids);
    *count = n;
    return VSL_SUCCESS;
  });
}

VSL_API bool power_GetWakeupKey(int key) {
  return vsl::common::Guarded(false, false, [&] { return PowerManagementManager::GetInstance()->GetWakeupKey(key); });
}

VSL_API void power_SetWakeupKey(int key, bool enable) {
  // The function returns nothing, so the 0 from the lambda is discarded.
  vsl::common::Guarded(0, 0, [&] {
    PowerManagementManager::GetInstance()->SetWakeupKey(key, enable);
    return 0;
  });
}

// A null enabled pointer is caught inside the method, so it needs no check here.
VSL_API SdkErrorCode power_ResetKeyEnable(BOOL get, PMDRV_ResetKeyIndex index, bool *enabled) {
  return Flat([&] { return PowerManagementManager::GetInstance()->PowerResetKeyEnable(get != FALSE, index, enabled); });
}

VSL_API SdkErrorCode power_GetPowerOnKeyguard(int *value) {
  // Has to be tested here because the method takes a reference, and a null pointer must not be
  // dereferenced to make one.
  if (value == nullptr) return VSL_E_INVALID_ARG;
  return Flat([&] { return PowerManagementManager::GetInstance()->GetPowerOnKeyguard(*value); });
}

VSL_API SdkErrorCode power_SetPowerOnKeyguard(int value) {
  return Flat([&] { return PowerManagementManager::GetInstance()->SetPowerOnKeyguard(value); });
}

VSL_API SdkErrorCode power_BatterySuspendThreshold(BOOL get, DWORD *percent) {
  if (percent == nullptr) return VSL_E_INVALID_ARG;
  return Flat([&] {
    PowerManagementManager *m = PowerManagementManager::GetInstance();
    // A get writes *percent only when nothing was thrown. A set above 20 returns
    // VSL_E_INVALID_DATA, and an uncalibrated battery returns the code built from reason 1243 in
    // both directions.
    if (get != FALSE)
      *percent = m->GetBatterySuspendThreshold();
    else
      m->SetBatterySuspendThreshold(*percent);
    return VSL_SUCCESS;
  });
}

}  // extern "C"
