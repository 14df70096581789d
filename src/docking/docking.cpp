// The docking and tether driver's state and change messages, and the reader
// of device-interface notifications from a caller's queue.
#include "VslSdkCommon/docking.h"

#include <cstring>
#include <optional>

#include "common/device_detail.h"
#include "common/driver_request.h"
#include "common/guard.h"
#include "common/handle.h"
#include "common/text_copy.h"
#include "docking/docking_internal.h"
#include "vslproto/docking.h"

namespace dts = vsl::proto::docking;
using vsl::common::BoundedLength;
using vsl::common::DriverRequest;

namespace vsl::docking {

// Asks the driver for one port's state with a single request. The answer is usable only if
// `returned` covers the whole state field and is no longer than the structure; anything else gives
// nullopt.
std::optional<PortStatus> QueryPort(DWORD port) {
  dts::DTS_STATUS status;
  std::memset(&status, 0, sizeof status);
  DWORD returned = 0;
  if (DriverRequest::Issue(dts::kStreamName, 0, dts::IOCTL_DTS_GET_STATUS, &port, sizeof port, &status,
                           sizeof status, &returned) != VSL_SUCCESS)
    return std::nullopt;
  // A driver that answers less than the state has not answered.
  if (returned < sizeof status.state || returned > sizeof status) return std::nullopt;
  // Bytes beyond the state field, in whole characters: an answer 9 bytes longer than the state
  // holds 4, and the odd byte is dropped. A state-only answer gives 0, so the type is empty rather
  // than "None".
  const std::size_t typeChars =
      std::min<std::size_t>((returned - sizeof status.state) / sizeof(WCHAR), dts::kMaxDeviceTypeChars);
  return PortStatus{status.state != 0,
                    std::u16string(status.deviceType, BoundedLength(status.deviceType, typeChars))};
}

// A failed query counts as not attached, so a caller can't tell a missing driver from an empty
// port.
bool Attached(DWORD port) {
  const std::optional<PortStatus> s = QueryPort(port);
  return s.has_value() && s->attached;
}

// "None" stands only for a failed request. A driver that answers without a type gives an empty
// string, and the attached flag is not looked at.
std::u16string DeviceType(DWORD port) {
  std::optional<PortStatus> s = QueryPort(port);
  return s.has_value() ? std::move(s->deviceType) : std::u16string(kNoDevice);
}

namespace {

// The capacity is tested while still signed: cast first, -1 would become a huge size and the copy
// would run past the buffer.
void CopyText(const std::u16string &text, WCHAR *buffer, int capacity) {
  if (buffer == nullptr || capacity <= 0) return;
  vsl::common::CopyTerminated(text.data(), text.size(), buffer, static_cast<std::size_t>(capacity));
}

// Negative times become 0, since -1 cast to DWORD is INFINITE and would sleep for ever.
void Pause(int sleepMs) { Sleep(sleepMs > 0 ? static_cast<DWORD>(sleepMs) : 0); }

}  // namespace

}  // namespace vsl::docking

using namespace vsl::docking;

// Both fallbacks answer false, so a guarded failure looks the same as an undocked terminal.
bool inDockingStationCommon() {
  return vsl::common::GuardedBy([] { return Attached(dts::DTS_PORT_DOCKING_STATION); }, [] { return false; },
                                [] { return false; });
}

bool tetherPortConnectedCommon() {
  return vsl::common::GuardedBy([] { return Attached(dts::DTS_PORT_TETHER); }, [] { return false; },
                                [] { return false; });
}

// Not guarded here, unlike the two state queries: the flat functions put the guard around this
// call and the copy together.
std::u16string dockingStationDeviceTypeCommon() { return DeviceType(dts::DTS_PORT_DOCKING_STATION); }
std::u16string tetherPortDeviceTypeCommon() { return DeviceType(dts::DTS_PORT_TETHER); }

// The driver picks the queue's name; this opens the reading end under that name and hands the name
// back. The caller keeps both, because DtpUnInitializeEventCommon needs the handle to close and
// the name to unregister. Failures give INVALID_HANDLE_VALUE, also where CreateMsgQueue itself
// gives null.
HANDLE DtpInitializeEventCommon(WCHAR *queueName, int capacity) {
  return vsl::common::GuardedBy(
      [&]() -> HANDLE {
        // Tested before the driver is opened, so a short buffer leaves nothing registered.
        if (queueName == nullptr || capacity < static_cast<int>(DTP_QUEUE_NAME_CHARS)) {
          OutputDebugStringW(u"DtpInitializeEventCommon - Buffer size too small \r\n");
          return INVALID_HANDLE_VALUE;
        }
        DriverRequest driver;
        if (driver.Open(dts::kStreamName, 0, 0, 0) != VSL_SUCCESS) return INVALID_HANDLE_VALUE;
        WCHAR name[dts::kQueueNameBytes / sizeof(WCHAR)] = {};
        DWORD returned = 0;
        if (driver.Control(dts::IOCTL_DTS_REGISTER_QUEUE, nullptr, 0, name, sizeof name, &returned) != VSL_SUCCESS)
          return INVALID_HANDLE_VALUE;
        // The name must end within what the driver answered, and fit the limit.
        const std::size_t answered = std::min<std::size_t>(returned, sizeof name) / sizeof(WCHAR);
        const std::size_t length = BoundedLength(name, answered);
        // A length equal to `answered` means no terminator was found: 10 characters without a zero
        // measure 10 and are refused, while a zero in the last place gives 9 and passes.
        if (length == 0 || length >= answered || length > dts::kMaxQueueNameChars) return INVALID_HANDLE_VALUE;
        MSGQUEUEOPTIONS options{};
        options.dwSize = sizeof options;
        options.dwFlags = 0;
        options.dwMaxMessages = dts::kEventQueueMaxMessages;
        options.cbMaxMessage = dts::kEventMessageBytes;
        // This side only reads; the driver is the one that posts.
        options.bReadAccess = TRUE;
        HANDLE queue = CreateMsgQueue(name, &options);
        if (queue == nullptr) {
          // The driver would post into a queue nobody reads for ever.
          driver.Control(dts::IOCTL_DTS_UNREGISTER_QUEUE, name, static_cast<DWORD>(length * sizeof(WCHAR)), nullptr, 0,
                         nullptr);
          return INVALID_HANDLE_VALUE;
        }
        // The limit is the constant, not `capacity`, which was checked above to be at least as
        // large. The caller's buffer is written only on this successful path.
        vsl::common::CopyTerminated(name, length, queueName, DTP_QUEUE_NAME_CHARS);
        return queue;
      },
      [] { return INVALID_HANDLE_VALUE; }, [] { return INVALID_HANDLE_VALUE; });
}

// The two halves are independent: a null or invalid handle still lets the name be unregistered,
// and a null name still lets the queue be closed.
void DtpUnInitializeEventCommon(void *queue, WCHAR *queueName) {
  vsl::common::GuardedBy(
      [&] {
        if (queue != nullptr && queue != INVALID_HANDLE_VALUE) CloseMsgQueue(queue);
        if (queueName == nullptr) return 0;
        // Looking one character past the limit tells a name of exactly the limit, which passes,
        // from a longer or unterminated one, which measures limit + 1 and is refused.
        const std::size_t length = BoundedLength(queueName, dts::kMaxQueueNameChars + 1);
        if (length == 0 || length > dts::kMaxQueueNameChars) return 0;
        DriverRequest::Issue(dts::kStreamName, 0, dts::IOCTL_DTS_UNREGISTER_QUEUE, queueName,
                             static_cast<DWORD>(length * sizeof(WCHAR)), nullptr, 0, nullptr);
        return 0;
      },
      [] { return 0; }, [] { return 0; });
}

// Blocks without a time limit until a message comes. `sleepMs` is no timeout: it is the pause
// after a failure, which keeps a caller that loops on 0 from spinning. The three values are
// written only when 1 is returned.
int DtpWaitForEventCommon(void *queue, int sleepMs, int &value1, unsigned &value2, unsigned &value3) {
  if (queue == nullptr || queue == INVALID_HANDLE_VALUE) {
    Pause(sleepMs);
    return 0;
  }
  dts::DTS_EVENT_MESSAGE message{};
  DWORD bytesRead = 0;
  DWORD flags = 0;
  if (!ReadMsgQueue(queue, &message, sizeof message, &bytesRead, INFINITE, &flags) || bytesRead != sizeof message) {
    Pause(sleepMs);
    return 0;
  }
  value1 = static_cast<int>(message.value1);
  value2 = message.value2;
  value3 = message.value3;
  return 1;
}

// Waits in the same way but drops the values and the result, so the caller can't tell a message
// from a failure.
void DtpWaitForEventCommon(void *queue, int sleepMs) {
  int v1 = 0;
  unsigned v2 = 0;
  unsigned v3 = 0;
  DtpWaitForEventCommon(queue, sleepMs, v1, v2, v3);
}

extern "C" {

VSL_API bool inDockingStation(void) { return inDockingStationCommon(); }
VSL_API bool tetherPortConnected(void) { return tetherPortConnectedCommon(); }

VSL_API void dockingStationDeviceType(WCHAR *buffer, int capacity) {
  // CopyText returns nothing, so the comma expression supplies the 0 that matches the fallbacks.
  vsl::common::GuardedBy([&] { return CopyText(dockingStationDeviceTypeCommon(), buffer, capacity), 0; },
                         [] { return 0; }, [] { return 0; });
}

VSL_API void tetherPortDeviceType(WCHAR *buffer, int capacity) {
  vsl::common::GuardedBy([&] { return CopyText(tetherPortDeviceTypeCommon(), buffer, capacity), 0; },
                         [] { return 0; }, [] { return 0; });
}

VSL_API HANDLE DtpInitializeEvent(WCHAR *queueName, int capacity) { return DtpInitializeEventCommon(queueName, capacity); }
VSL_API void DtpUnInitializeEvent(void *queue, WCHAR *queueName) { DtpUnInitializeEventCommon(queue, queueName); }
VSL_API void DtpWaitForEvent(void *queue, int sleepMs) { DtpWaitForEventCommon(queue, sleepMs); }

VSL_API int DtpWaitForEventData(void *queue, int sleepMs, int *value1, unsigned *value2, unsigned *value3) {
  // Returns at once, without the pause and without reading, so a message stays queued.
  if (value1 == nullptr || value2 == nullptr || value3 == nullptr) return 0;
  return DtpWaitForEventCommon(queue, sleepMs, *value1, *value2, *value3);
}

// Takes one message per call from the caller's queue. No capacities are passed: `name` must hold
// DTP_INTERFACE_NAME_CHARS and `status` DTP_INTERFACE_STATUS_CHARS characters. Neither is written
// unless a message was read.
VSL_API bool EnumerateDevices(HANDLE queue, WCHAR *name, WCHAR *status) {
  return vsl::common::GuardedBy(
      [&] {
        if (name == nullptr || status == nullptr) return false;
        const std::optional<vsl::common::DeviceDetail> detail =
            vsl::common::ReadDeviceDetail(queue, 1000, kInterfaceMessageBytes);
        if (!detail) return false;
        vsl::common::CopyTerminated(detail->name.data(), detail->name.size(), name, DTP_INTERFACE_NAME_CHARS);
        const std::u16string_view text = detail->attached ? u"appeared" : u"was removed";
        vsl::common::CopyTerminated(text.data(), text.size(), status, DTP_INTERFACE_STATUS_CHARS);
        return true;
      },
      [] { return false; }, [] { return false; });
}

}  // extern "C"
