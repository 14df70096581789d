// What the rest of the library (the Java natives, system information) uses of
// the scanner subsystem beyond its exported functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VslSdkCommon/sdk_types.h"
#include "common/platform.h"

namespace vsl::scanner {

// --- symbologies ---------------------------------------------------------------

// The built-in English name of a scan-control symbology code; "Unknown" for a
// code without an entry. Never null.
const WCHAR *BuiltInSymbologyName(DWORD code);

// The scan-control symbology code a bar-code message (WM_COPYDATA) carries in
// its dwData; the bits above the low eight are the driver's own.
DWORD SymbologyCodeOfCopyData(ULONG_PTR dwData);

// The two numberings' maps. A code out of range is VSL_E_INVALID_ARG with
// *out untouched; otherwise *out is the entry and the result VSL_E_NOT_FOUND
// when it is 0 (no counterpart). out must not be null.
SdkErrorCode ScanControlToImagerCode(DWORD code, DWORD *out);
SdkErrorCode ImagerToScanControlCode(DWORD imagerCode, DWORD *out);

// --- the scan-control instance -------------------------------------------------

// One request on the process-wide "SCS0:" instance, opened first if there is
// none (its open failure is the result then, and nothing is sent). Runs under
// the instance's lock, so it cannot race Scanner_SCS_EndInstance.
SdkErrorCode ScanControlRequest(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned);

// --- image capture devices -----------------------------------------------------

struct ImageCaptureDeviceEntry {
  std::u16string deviceName;  // what the device reports about itself
  std::u16string streamName;  // the interface name it was announced under ("PSD1:")
};

// The interface name a device-notification message (a DEVDETAIL of
// bytesRead bytes) announces for the image capture device class, or empty when
// the message is short, of another class, or its name does not fit in it. The
// name ends at a NUL inside its counted bytes.
std::u16string AnnouncedImageCaptureName(const BYTE *message, DWORD bytesRead);

// Every image capture device found, in announcement order (at most one: the
// enumeration reads a single announcement). Empty when anything fails.
std::vector<ImageCaptureDeviceEntry> EnumerateImageCaptureDevices();

// One request on the process-wide imager instance, created first if there is
// none (its open failure is the result then). Guarded like the scan-control
// instance.
SdkErrorCode ImagerRequest(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned);

// The imager's driver and firmware versions through the imager instance. The
// text is assigned what the driver left in the buffer even when the request
// fails (then usually empty).
SdkErrorCode ImagerDriverVersion(std::u16string &text);
SdkErrorCode ImagerFirmwareVersion(std::u16string &text);

// Releases the imager instance (as Scanner_PSD_EndInstance).
void ReleaseImagerInstance();

// The driver and firmware versions through the imager instance, for the
// system information: false when the instance cannot be had; a version whose
// request fails stays empty. The instance is released afterwards only when
// this call made it, so an application's own instance stays open.
bool ImagerVersions(std::optional<std::u16string> &driver, std::optional<std::u16string> &firmware);

// --- an imager on a handle of its own --------------------------------------------
// The Java imager objects each hold a device handle of their own, opened by
// interface name; the requests on it are these. Each is true when the driver
// did what was asked.

// Opens the device for reading and writing, unshared: its handle, or null.
// Close it with CloseHandle.
HANDLE OpenImagerDevice(const std::u16string &streamName);

// A 32-bit answer; an answer of any other size is a failure.
bool ImagerGetValue(HANDLE device, DWORD code, DWORD *value);
bool ImagerSetValue(HANDLE device, DWORD code, DWORD value);
// A request without input or answer.
bool ImagerCommand(HANDLE device, DWORD code);
// Trigger capture messages to the window with the 32-bit handle `window`.
bool ImagerTriggerCaptureOn(HANDLE device, DWORD window);
// A capture into `fileName` (a name part only: the caller checks it): the
// path the driver stored the image under, at most 261 characters, ending at
// its first NUL. An answer larger than was offered is a failure.
bool ImagerCapture(HANDLE device, DWORD code, const std::u16string &fileName, std::u16string &storedPath);

}  // namespace vsl::scanner
