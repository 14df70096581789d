// A channel to one stream driver: open it by its stream name ("TGR1:"),
// send I/O-control requests, close it. Failures come back as result codes of
// the WINCE facility carrying the platform's last error, unless the caller's
// feature reports a failed open its own way (OpenFailure).
#pragma once

#include "VslSdkCommon/sdk_types.h"
#include "common/handle.h"
#include "common/platform.h"

namespace vsl::common {

// How a failed open is reported. Most features pass the last error through;
// a few report a missing device as "not supported", or any failure to open as
// one fixed code of their own.
class OpenFailure {
 public:
  // 0xE7020000 | last error.
  static constexpr OpenFailure LastError() { return OpenFailure(Kind::LastError, 0); }
  // A device that does not exist (55) is 0xE7020032; anything else as LastError.
  static constexpr OpenFailure MissingAsNotSupported() { return OpenFailure(Kind::MissingAsNotSupported, 0); }
  // Every failure to open is `code`.
  static constexpr OpenFailure Fixed(SdkErrorCode code) { return OpenFailure(Kind::Fixed, code); }

  SdkErrorCode Report(DWORD lastError) const;

 private:
  enum class Kind { LastError, MissingAsNotSupported, Fixed };
  constexpr OpenFailure(Kind kind, SdkErrorCode code) : kind_(kind), code_(code) {}
  Kind kind_;
  SdkErrorCode code_;
};

// 0xE7020000 | error, the report of a failed platform or driver call.
SdkErrorCode WinceError(DWORD lastError);

class DriverRequest {
 public:
  // A component that keeps its driver open may hand the channel on (moves only).
  DriverRequest() = default;

  // Opens an existing stream device. A channel that is already open closes
  // its old handle first, so re-opening never leaks one.
  SdkErrorCode Open(const WCHAR *streamName, DWORD access, DWORD shareMode, DWORD flagsAndAttributes,
                    OpenFailure report = OpenFailure::LastError());

  // One I/O-control request. bytesReturned may be null when the caller does
  // not look at the count.
  SdkErrorCode Control(DWORD ioControlCode, const void *in, DWORD inSize, void *out, DWORD outSize,
                       DWORD *bytesReturned);

  void Close() { handle_.Reset(); }

  bool IsOpen() const { return handle_.valid(); }
  HANDLE Handle() const { return handle_.get(); }

  // Open (no sharing, no flags), one request, close: the first failure is the
  // result, and the handle is closed on every path.
  static SdkErrorCode Issue(const WCHAR *streamName, DWORD access, DWORD ioControlCode, const void *in, DWORD inSize,
                            void *out, DWORD outSize, DWORD *bytesReturned,
                            OpenFailure report = OpenFailure::LastError());

 private:
  DeviceHandle handle_;
};

}  // namespace vsl::common
