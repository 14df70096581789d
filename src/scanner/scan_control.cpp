// The scan-control service: the process-wide "SCS0:" instance and the flat
// Scanner_SCS_* functions over it.
#include <new>
#include <optional>

#include "VslSdkCommon/scanner.h"
#include "common/driver_request.h"
#include "common/guard.h"
#include "common/platform.h"
#include "common/process_state.h"
#include "scanner/scanner_internal.h"
#include "common/text_copy.h"
#include "vslproto/scan_control.h"

namespace vsl::scanner {

using common::BoundedLength;
using common::CopyTerminated;

namespace {

namespace proto = vsl::proto::scanner;
using common::DriverRequest;
using common::WinceError;

// The instance, behind the process-wide lock that every request holds, so
// concurrent calls share one open and Scanner_SCS_EndInstance cannot close
// the handle under a request in flight; Scanner_SCS_EndInstance is the way to
// close the driver.
struct ScanControlState {
  // Empty: no instance. Present but not open: an open that failed, kept so
  // that later requests fail alike until the instance is discarded.
  std::optional<DriverRequest> instance;
};

using State = common::ProcessState<ScanControlState>;

// With the lock held. The open failure is reported by the call that caused
// it; the instance stays in place holding no handle.
SdkErrorCode ObtainLocked(ScanControlState &state) {
  if (state.instance.has_value()) return VSL_SUCCESS;
  state.instance.emplace();
  return state.instance->Open(proto::kScanControlStreamName, GENERIC_READ, 0, FILE_ATTRIBUTE_NORMAL);
}

// Obtains the instance and runs body(driver) under the lock.
template <typename Body>
SdkErrorCode WithInstance(Body &&body) {
  const auto state = State::Lock();
  const SdkErrorCode opened = ObtainLocked(*state);
  if (opened != VSL_SUCCESS) return opened;
  return body(*state->instance);
}


DWORD WindowWord(HWND window) { return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(window)); }

// A key as the driver takes it: at most 259 characters, NUL-terminated and
// zero-filled to the full 520 bytes.
void FillKey(const WCHAR *key, WCHAR (&out)[proto::kNameChars]) {
  const std::size_t length = BoundedLength(key, proto::kMaxKeyChars);
  CopyTerminated(key, length, out, proto::kNameChars);
}

// A 32-bit answer: anything shorter is not an answer.
SdkErrorCode DwordRequest(DriverRequest &driver, DWORD code, const void *in, DWORD inSize, DWORD *value) {
  DWORD answer = 0;
  DWORD returned = 0;
  const SdkErrorCode r = driver.Control(code, in, inSize, &answer, sizeof answer, &returned);
  if (r != VSL_SUCCESS) return r;
  if (returned < sizeof answer) return VSL_E_INVALID_DATA;
  *value = answer;
  return VSL_SUCCESS;
}

// A text answer in the 520-byte form, terminated within the buffer whatever
// the driver wrote.
struct NameAnswer {
  WCHAR text[proto::kNameChars] = {};
  std::size_t Length() const { return BoundedLength(text, proto::kNameChars); }
};

}  // namespace

SdkErrorCode ScanControlRequest(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned) {
  return WithInstance([&](DriverRequest &driver) { return driver.Control(code, in, inSize, out, outSize, returned); });
}

}  // namespace vsl::scanner

using namespace vsl::scanner;
namespace proto = vsl::proto::scanner;

extern "C" {

VSL_API bool Scanner_SCS_Supported(void) {
  try {
    const auto access = State::Lock();
    ScanControlState &state = *access;
    // A failed instance answers nothing: discard it and try the driver again.
    if (state.instance.has_value() && !state.instance->IsOpen()) state.instance.reset();
    if (ObtainLocked(state) != VSL_SUCCESS) {
      state.instance.reset();
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

VSL_API void Scanner_SCS_EndInstance(void) {
  try {
    State::Lock()->instance.reset();  // closes the handle
  } catch (...) {
    // Only the first use of the state can fail (no memory): then there is no
    // instance to end.
  }
}

VSL_API SdkErrorCode Scanner_SCS_Register(HWND window) {
  return vsl::common::SdkGuarded([&] {
    const proto::SCS_REGISTER_RECORD record{WindowWord(window), proto::kRegisterValue};
    return ScanControlRequest(proto::IOCTL_SCS_REGISTER, &record, sizeof record, nullptr, 0, nullptr);
  });
}

VSL_API SdkErrorCode Scanner_SCS_DeRegister(HWND window) {
  return vsl::common::SdkGuarded([&] {
    const DWORD word = WindowWord(window);
    return ScanControlRequest(proto::IOCTL_SCS_DEREGISTER, &word, sizeof word, nullptr, 0, nullptr);
  });
}

VSL_API SdkErrorCode Scanner_SCS_SoftScan(bool *busy) {
  if (busy == nullptr) return VSL_E_INVALID_ARG;
  *busy = false;
  return vsl::common::SdkGuarded([&] {
    const SdkErrorCode r = ScanControlRequest(proto::IOCTL_SCS_SOFT_SCAN, nullptr, 0, nullptr, 0, nullptr);
    // A scan already under way is not a failure of this one.
    if (r == WinceError(ERROR_BUSY)) {
      *busy = true;
      return VSL_SUCCESS;
    }
    return r;
  });
}

VSL_API SdkErrorCode Scanner_SCS_IsEnabled(bool *enabled) {
  if (enabled == nullptr) return VSL_E_INVALID_ARG;
  *enabled = false;
  return vsl::common::SdkGuarded([&] {
    return WithInstance([&](DriverRequest &driver) {
      DWORD answer = 0;
      const SdkErrorCode r = DwordRequest(driver, proto::IOCTL_SCS_IS_ENABLED, nullptr, 0, &answer);
      *enabled = r == VSL_SUCCESS && answer == proto::kEnabledValue;
      return r;
    });
  });
}

VSL_API SdkErrorCode Scanner_SCS_SetEnabled(bool enable) {
  return vsl::common::SdkGuarded([&] {
    // The driver wants the flag as a one-byte output; its answer is not read.
    BYTE flag = enable ? 1 : 0;
    const DWORD code = enable ? proto::IOCTL_SCS_ENABLE : proto::IOCTL_SCS_DISABLE;
    return ScanControlRequest(code, nullptr, 0, &flag, sizeof flag, nullptr);
  });
}

VSL_API SdkErrorCode Scanner_SCS_ReloadSettings(void) {
  return vsl::common::SdkGuarded([&] { return ScanControlRequest(proto::IOCTL_SCS_RELOAD_SETTINGS, nullptr, 0, nullptr, 0, nullptr); });
}

VSL_API SdkErrorCode Scanner_SCS_GetSettingCount(DWORD *count) {
  if (count == nullptr) return VSL_E_INVALID_ARG;
  return vsl::common::SdkGuarded([&] {
    return WithInstance([&](DriverRequest &driver) {
      return DwordRequest(driver, proto::IOCTL_SCS_GET_SETTING_COUNT, nullptr, 0, count);
    });
  });
}

VSL_API SdkErrorCode Scanner_SCS_GetSettingKey(DWORD index, WCHAR *buffer, DWORD capacity) {
  // A capacity of 0 leaves no room even for the terminator.
  if (buffer == nullptr || capacity == 0) return VSL_E_INVALID_ARG;
  return vsl::common::SdkGuarded([&] {
    return WithInstance([&](DriverRequest &driver) {
      NameAnswer key;
      const SdkErrorCode r =
          driver.Control(proto::IOCTL_SCS_GET_SETTING_KEY, &index, sizeof index, key.text, proto::kNameBytes, nullptr);
      if (r != VSL_SUCCESS) return r;
      CopyTerminated(key.text, key.Length(), buffer, capacity);
      return VSL_SUCCESS;
    });
  });
}

VSL_API SdkErrorCode Scanner_SCS_GetSettingValue(const WCHAR *key, DWORD *value) {
  if (key == nullptr || value == nullptr) return VSL_E_INVALID_ARG;
  return vsl::common::SdkGuarded([&] {
    WCHAR name[proto::kNameChars];
    FillKey(key, name);
    return WithInstance([&](DriverRequest &driver) {
      return DwordRequest(driver, proto::IOCTL_SCS_GET_SETTING_VALUE, name, proto::kNameBytes, value);
    });
  });
}

VSL_API SdkErrorCode Scanner_SCS_SetSettingValue(const WCHAR *key, DWORD value) {
  if (key == nullptr) return VSL_E_INVALID_ARG;
  return vsl::common::SdkGuarded([&] {
    proto::SCS_SETTING_RECORD record{};
    FillKey(key, record.key);
    record.value = value;
    return ScanControlRequest(proto::IOCTL_SCS_SET_SETTING_VALUE, &record, sizeof record, nullptr, 0, nullptr);
  });
}

VSL_API SdkErrorCode Scanner_SCS_GetSymbologyName(DWORD code, WCHAR *buffer, DWORD capacity) {
  if (buffer == nullptr || capacity == 0) return VSL_E_INVALID_ARG;
  return vsl::common::SdkGuarded([&] {
    return WithInstance([&](DriverRequest &driver) {
      NameAnswer name;
      if (driver.Control(proto::IOCTL_SCS_GET_SYMBOLOGY_NAME, &code, sizeof code, name.text, proto::kNameBytes,
                         nullptr) == VSL_SUCCESS) {
        CopyTerminated(name.text, name.Length(), buffer, capacity);
      } else {
        // A driver without names of its own still leaves the caller a name.
        const WCHAR *builtIn = BuiltInSymbologyName(code);
        CopyTerminated(builtIn, BoundedLength(builtIn, proto::kNameChars), buffer, capacity);
      }
      return VSL_SUCCESS;
    });
  });
}

VSL_API SdkErrorCode Scanner_KORVAtoImagerBarcodeSymbology(DWORD code, DWORD *imagerCode) {
  if (imagerCode == nullptr) return VSL_E_INVALID_ARG;
  return ScanControlToImagerCode(code, imagerCode);
}

VSL_API SdkErrorCode Scanner_ImagerToKorvaBarcodeSymbology(DWORD imagerCode, DWORD *code) {
  if (code == nullptr) return VSL_E_INVALID_ARG;
  return ImagerToScanControlCode(imagerCode, code);
}

}  // extern "C"
