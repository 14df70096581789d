#include "common/driver_request.h"

namespace vsl::common {

SdkErrorCode WinceError(DWORD lastError) { return VSL_MAKE_ERROR(FACILITY_WINCE, lastError); }

SdkErrorCode OpenFailure::Report(DWORD lastError) const {
  switch (kind_) {
    case Kind::Fixed:
      return code_;
    case Kind::MissingAsNotSupported:
      if (lastError == ERROR_DEV_NOT_EXIST) return WinceError(ERROR_NOT_SUPPORTED);
      break;
    case Kind::LastError:
      break;
  }
  return WinceError(lastError);
}

SdkErrorCode DriverRequest::Open(const WCHAR *streamName, DWORD access, DWORD shareMode, DWORD flagsAndAttributes,
                                 OpenFailure report) {
  Close();
  if (streamName == nullptr) return report.Report(ERROR_INVALID_PARAMETER);
  HANDLE h = CreateFileW(streamName, access, shareMode, nullptr, OPEN_EXISTING, flagsAndAttributes, nullptr);
  // Some platform calls report failure with a null handle rather than the
  // invalid value; neither is a device.
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return report.Report(GetLastError());
  handle_.Reset(h);
  return VSL_SUCCESS;
}

SdkErrorCode DriverRequest::Control(DWORD ioControlCode, const void *in, DWORD inSize, void *out, DWORD outSize,
                                    DWORD *bytesReturned) {
  if (!IsOpen()) return WinceError(ERROR_INVALID_HANDLE);
  // The platform wants somewhere to put the count even when nobody reads it.
  DWORD unused = 0;
  DWORD *returned = bytesReturned != nullptr ? bytesReturned : &unused;
  // The platform's signature is not const-correct; drivers do not write
  // through the input buffer.
  if (!DeviceIoControl(handle_.get(), ioControlCode, const_cast<void *>(in), inSize, out, outSize, returned, nullptr))
    return WinceError(GetLastError());
  return VSL_SUCCESS;
}

SdkErrorCode DriverRequest::Issue(const WCHAR *streamName, DWORD access, DWORD ioControlCode, const void *in,
                                  DWORD inSize, void *out, DWORD outSize, DWORD *bytesReturned, OpenFailure report) {
  DriverRequest driver;
  SdkErrorCode result = driver.Open(streamName, access, 0, 0, report);
  if (result != VSL_SUCCESS) return result;
  return driver.Control(ioControlCode, in, inSize, out, outSize, bytesReturned);
}

}  // namespace vsl::common
