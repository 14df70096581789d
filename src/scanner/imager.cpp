// Image capture devices: their enumeration through device notifications, the
// process-wide imager instance and the flat functions over both.
#include <cstddef>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "VslSdkCommon/scanner.h"
#include "common/device_detail.h"
#include "common/driver_request.h"
#include "common/guard.h"
#include "common/handle.h"
#include "common/platform.h"
#include "common/process_state.h"
#include "scanner/scanner_internal.h"
#include "common/text_copy.h"
#include "vslproto/imager.h"

namespace vsl::scanner {

using common::BoundedLength;
using common::CopyPadded;

namespace {

namespace proto = vsl::proto::scanner;
using common::DriverRequest;

// The interface name of an announcement of the image capture class; empty for
// none or another class.
std::u16string ImageCaptureName(std::optional<common::DeviceDetail> detail) {
  if (!detail.has_value() || !common::SameGuid(detail->deviceClass, proto::IMAGE_CAPTURE_DEVICE_CLASS)) return {};
  return std::move(detail->name);
}

// What the device at streamName reports as its name, if it answers.
std::optional<std::u16string> ReportedName(const std::u16string &streamName) {
  DriverRequest device;
  if (device.Open(streamName.c_str(), 0, 0, 0) != VSL_SUCCESS) return std::nullopt;
  WCHAR answer[proto::kDeviceNameAnswerBytes / sizeof(WCHAR)] = {};
  if (device.Control(proto::IOCTL_PSD_GET_DEVICE_NAME, nullptr, 0, answer, sizeof answer, nullptr) != VSL_SUCCESS)
    return std::nullopt;
  return std::u16string(answer, BoundedLength(answer, sizeof answer / sizeof answer[0]));
}

// The imager instance and its lock, made on first use and never destroyed
// (as the scan-control instance). The lock makes the first use and
// Scanner_PSD_EndInstance safe to race.
struct Imager {
  DriverRequest device;
  std::u16string deviceName;
};

struct ImagerState {
  std::optional<Imager> instance;
};

using State = common::ProcessState<ImagerState>;

// With the lock held: the first announced device, or the terminal's usual
// imager when none is announced.
SdkErrorCode ObtainLocked(ImagerState &state) {
  if (state.instance.has_value()) return VSL_SUCCESS;
  std::vector<ImageCaptureDeviceEntry> devices = EnumerateImageCaptureDevices();
  ImageCaptureDeviceEntry entry = devices.empty()
                                      ? ImageCaptureDeviceEntry{proto::kUnknownImagerName, proto::kDefaultImagerStreamName}
                                      : std::move(devices.front());
  state.instance.emplace();
  state.instance->deviceName = std::move(entry.deviceName);
  return state.instance->device.Open(entry.streamName.c_str(), GENERIC_READ, 0, FILE_ATTRIBUTE_NORMAL);
}

template <typename Body>
SdkErrorCode WithImager(Body &&body) {
  const auto state = State::Lock();
  const SdkErrorCode opened = ObtainLocked(*state);
  if (opened != VSL_SUCCESS) return opened;
  return body(state->instance->device);
}


SdkErrorCode VersionText(DWORD code, std::u16string &text) {
  WCHAR buffer[proto::kVersionBufferBytes / sizeof(WCHAR)] = {};
  const SdkErrorCode r = ImagerRequest(code, nullptr, 0, buffer, proto::kVersionAnswerBytes, nullptr);
  text.assign(buffer, BoundedLength(buffer, sizeof buffer / sizeof buffer[0]));
  return r;
}

std::vector<ImageCaptureDeviceEntry> EnumerateOrEmpty() noexcept {
  try {
    return EnumerateImageCaptureDevices();
  } catch (...) {
    return {};
  }
}

}  // namespace

std::u16string AnnouncedImageCaptureName(const BYTE *message, DWORD bytesRead) {
  return ImageCaptureName(common::ParseDeviceDetail(message, bytesRead));
}

std::vector<ImageCaptureDeviceEntry> EnumerateImageCaptureDevices() {
  std::u16string streamName;
  {
    MSGQUEUEOPTIONS options{};
    options.dwSize = sizeof options;
    options.dwFlags = 0;
    options.dwMaxMessages = 1;
    options.cbMaxMessage = proto::kEnumerationQueueMessageBytes;
    options.bReadAccess = TRUE;
    const common::QueueHandle queue(CreateMsgQueue(nullptr, &options));
    if (!queue) return {};
    const common::NotificationHandle notifications(
        RequestDeviceNotifications(&proto::IMAGE_CAPTURE_DEVICE_CLASS, queue.get(), TRUE));
    if (!notifications) return {};
    // The existing devices are announced at once; only the first is taken.
    streamName = ImageCaptureName(common::ReadDeviceDetail(queue.get(), 0));
  }
  if (streamName.empty()) return {};
  std::optional<std::u16string> deviceName = ReportedName(streamName);
  if (!deviceName.has_value()) return {};
  return {ImageCaptureDeviceEntry{std::move(*deviceName), std::move(streamName)}};
}

SdkErrorCode ImagerRequest(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned) {
  return WithImager([&](DriverRequest &device) { return device.Control(code, in, inSize, out, outSize, returned); });
}

SdkErrorCode ImagerDriverVersion(std::u16string &text) { return VersionText(proto::IOCTL_PSD_GET_DRIVER_VERSION, text); }

SdkErrorCode ImagerFirmwareVersion(std::u16string &text) {
  return VersionText(proto::IOCTL_PSD_GET_FIRMWARE_VERSION, text);
}

void ReleaseImagerInstance() { State::Lock()->instance.reset(); }

bool ImagerVersions(std::optional<std::u16string> &driver, std::optional<std::u16string> &firmware) {
  const auto state = State::Lock();
  const bool held = state->instance.has_value();
  const bool obtained = ObtainLocked(*state) == VSL_SUCCESS;
  if (obtained) {
    const auto ask = [&](DWORD code, std::optional<std::u16string> &text) {
      WCHAR buffer[proto::kVersionBufferBytes / sizeof(WCHAR)] = {};
      if (state->instance->device.Control(code, nullptr, 0, buffer, proto::kVersionAnswerBytes, nullptr) == VSL_SUCCESS)
        text.emplace(buffer, BoundedLength(buffer, sizeof buffer / sizeof buffer[0]));
    };
    ask(proto::IOCTL_PSD_GET_DRIVER_VERSION, driver);
    ask(proto::IOCTL_PSD_GET_FIRMWARE_VERSION, firmware);
  }
  if (!held) state->instance.reset();
  return obtained;
}

namespace {

// One request on a handle the caller owns.
bool Control(HANDLE device, DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned) {
  DWORD unused = 0;
  // The platform's signature is not const-correct; drivers do not write
  // through the input buffer.
  return DeviceIoControl(device, code, const_cast<void *>(in), inSize, out, outSize,
                         returned != nullptr ? returned : &unused, nullptr) != FALSE;
}

}  // namespace

HANDLE OpenImagerDevice(const std::u16string &streamName) {
  const HANDLE device =
      CreateFileW(streamName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  return device == INVALID_HANDLE_VALUE ? nullptr : device;
}

bool ImagerGetValue(HANDLE device, DWORD code, DWORD *value) {
  DWORD answer = 0;
  DWORD returned = 0;
  if (!Control(device, code, nullptr, 0, &answer, sizeof answer, &returned) || returned != sizeof answer) return false;
  *value = answer;
  return true;
}

bool ImagerSetValue(HANDLE device, DWORD code, DWORD value) {
  return Control(device, code, &value, sizeof value, nullptr, 0, nullptr);
}

bool ImagerCommand(HANDLE device, DWORD code) { return Control(device, code, nullptr, 0, nullptr, 0, nullptr); }

bool ImagerTriggerCaptureOn(HANDLE device, DWORD window) {
  proto::PSD_TRIGGER_CAPTURE_RECORD record{};
  record.window = window;
  record.marker1 = proto::kTriggerCaptureMarker;
  record.marker2 = proto::kTriggerCaptureMarker;
  return Control(device, proto::IOCTL_PSD_TRIGGER_CAPTURE_ON, &record, sizeof record, nullptr, 0, nullptr);
}

bool ImagerCapture(HANDLE device, DWORD code, const std::u16string &fileName, std::u16string &storedPath) {
  const auto inBytes = static_cast<DWORD>((fileName.size() + 1) * sizeof(WCHAR));
  // One unit more than offered, so the answer is always terminated.
  std::vector<WCHAR> answer(proto::kCaptureAnswerBytes / sizeof(WCHAR) + 1, u'\0');
  DWORD returned = 0;
  if (!Control(device, code, fileName.c_str(), inBytes, answer.data(), proto::kCaptureAnswerBytes, &returned) ||
      returned > proto::kCaptureAnswerBytes)
    return false;
  storedPath.assign(answer.data(), BoundedLength(answer.data(), answer.size()));
  return true;
}

}  // namespace vsl::scanner

using namespace vsl::scanner;
namespace proto = vsl::proto::scanner;

extern "C" {

VSL_API void GetImageCaptureDevices(WCHAR *buffer, DWORD capacity) {
  if (buffer == nullptr) return;
  const std::vector<ImageCaptureDeviceEntry> devices = EnumerateOrEmpty();
  std::size_t used = 0;  // characters written, without the terminator
  for (const ImageCaptureDeviceEntry &device : devices) {
    const std::size_t separator = used == 0 ? 0 : 1;
    // Room for the separator, the name and the terminator, or the list ends.
    if (static_cast<std::size_t>(capacity) - used < separator + device.deviceName.size() + 1) break;
    if (separator != 0) buffer[used++] = u',';
    for (char16_t c : device.deviceName) buffer[used++] = c;
    buffer[used] = u'\0';
  }
}

VSL_API void GetImageCaptureDriverName(const WCHAR *deviceName, WCHAR *buffer, DWORD count) {
  if (deviceName == nullptr || buffer == nullptr) return;
  const std::vector<ImageCaptureDeviceEntry> devices = EnumerateOrEmpty();
  for (const ImageCaptureDeviceEntry &device : devices) {
    if (device.deviceName == deviceName) {
      CopyPadded(device.streamName.data(), device.streamName.size(), buffer, count);
      return;
    }
  }
}

VSL_API SdkErrorCode Scanner_PSD_PowerState(BOOL get, bool *state) {
  if (state == nullptr) return VSL_E_INVALID_ARG;
  // For a get the flag is only an output, possibly uninitialised: it is
  // read for a set alone.
  const bool on = !get && *state;
  if (get) *state = false;
  return vsl::common::SdkGuarded([&] {
    return WithImager([&](DriverRequest &device) {
      if (!get) return device.Control(on ? proto::IOCTL_PSD_POWER_ON : proto::IOCTL_PSD_POWER_OFF, nullptr, 0, nullptr,
                                      0, nullptr);
      DWORD answer = 0;
      DWORD returned = 0;
      SdkErrorCode r = device.Control(proto::IOCTL_PSD_GET_POWER_STATE, nullptr, 0, &answer, sizeof answer, &returned);
      if (r == VSL_SUCCESS && returned < sizeof answer) r = VSL_E_INVALID_DATA;
      *state = r == VSL_SUCCESS && answer != 0;
      return r;
    });
  });
}

VSL_API void Scanner_PSD_EndInstance(void) {
  try {
    ReleaseImagerInstance();
  } catch (...) {
    // Only the first use of the state can fail (no memory): then there is no
    // instance to end.
  }
}

}  // extern "C"
