// Pieces of the device manager that other host modules build on (not exported).
//
// Every handle that ReadFile, WriteFile, SetFilePointer and DeviceIoControl
// accept is a FileObject: an open stream device, or (from the files module)
// an open file. CreateFileW hands names that are not stream device names to
// the files module.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kernel/object.h"
#include "vslhost/devices.h"

namespace vslhost::devices {

// An open handle that the file functions dispatch to. Each member runs on the
// caller's thread with no host lock held, sets the last error when it fails and
// returns the platform function's failure value. The defaults refuse with
// ERROR_NOT_SUPPORTED.
class FileObject : public Object {
 public:
  FileObject() : Object(ObjectType::File) {}
  virtual BOOL Read(LPVOID buffer, DWORD toRead, LPDWORD read);
  virtual BOOL Write(LPCVOID buffer, DWORD toWrite, LPDWORD written);
  // Returns the new position, or INVALID_SET_FILE_POINTER.
  virtual DWORD Seek(LONG distance, LONG *distanceHigh, DWORD method);
  virtual BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned);
};

// True for a legacy device name: three letters, one digit and a colon ("TGR1:").
bool IsStreamName(std::u16string_view name);

// A device as the device manager keys it: its prefix and index.
inline constexpr DWORD kMaxDeviceIndex = 255;
struct DeviceName {
  std::u16string prefix;  // three letters, as given
  DWORD index = 0;
  std::u16string Key() const;  // case-blind
};
// The name a driver is activated under: "PPPn:" with an index of 0..255
// without leading zeros ("COM12:").
std::optional<DeviceName> ParseDriverName(std::u16string_view name);
// "\$device\PPPn" (the leading backslash and a trailing colon optional,
// "$device" case-blind), every index; none for anything else.
std::optional<DeviceName> ParseDeviceNamespace(std::u16string_view name);
// Whether the name lies in the device namespace at all ("\$device\...").
bool IsDeviceNamespace(std::u16string_view name);

// Drops every device interface and notification request (closing their queue
// ends); part of Reset().
void ResetNotifications();

}  // namespace vslhost::devices
