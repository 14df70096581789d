// The permanent data area of the power controller "PCO1:": a 4-byte header
// (signature, flags, stored length) and the data after it. Each call opens
// the driver, reads the header and closes the driver again.
#include <cstring>
#include <vector>

#include "VslSdkCommon/system.h"
#include "common/driver_request.h"
#include "common/guard.h"
#include "common/platform.h"
#include "vslproto/pco.h"

namespace vsl::system {

namespace {

namespace proto = vsl::proto::pco;
using common::DriverRequest;

// A failed or wrong-sized transfer: the request's last error, or "invalid
// data" when the driver answered the wrong size without one (0xE7010000
// alone would read as success to .NET callers).
SdkErrorCode TransferFailure() {
  const DWORD error = GetLastError();
  return error != 0 ? VSL_MAKE_ERROR(FACILITY_SDK_COMMON, error) : VSL_E_INVALID_DATA;
}

struct Area {
  DriverRequest device;
  PermanentDataStatus status{};
  bool valid = false;  // the header is the library's
};

// One request on the open area, its count checked; the last error cleared
// first so a stale one is never reported.
bool Transfer(Area &area, DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD expected) {
  SetLastError(0);
  DWORD returned = 0;
  if (DeviceIoControl(area.device.Handle(), code, const_cast<void *>(in), inSize, out, outSize, &returned, nullptr) ==
      FALSE)
    return false;
  if (returned != expected) {
    SetLastError(0);
    return false;
  }
  return true;
}

// Opens the area and reads its status.
SdkErrorCode OpenArea(Area &area) {
  if (area.device.Open(proto::kStreamName, 0, 0, FILE_ATTRIBUTE_NORMAL, common::OpenFailure::Fixed(VSL_E_NOT_SUPPORTED)) !=
      VSL_SUCCESS)
    return VSL_E_NOT_SUPPORTED;
  DWORD size = 0;
  DWORD returned = 0;
  SetLastError(0);
  if (DeviceIoControl(area.device.Handle(), proto::IOCTL_PCO_GET_AREA_SIZE, nullptr, 0, &size, sizeof size, &returned,
                      nullptr) == FALSE)
    return TransferFailure();
  if (returned != sizeof size || size <= sizeof(proto::PermanentDataHeader)) return VSL_E_NOT_SUPPORTED;
  const proto::PcoAccessHeader access{sizeof access, 0, sizeof(proto::PermanentDataHeader)};
  proto::PermanentDataHeader header{};
  if (!Transfer(area, proto::IOCTL_PCO_READ, &access, sizeof access, &header, sizeof header, sizeof header))
    return TransferFailure();
  // The stored length is 16 bits: more than 32767 bytes could not be told
  // from nothing stored, so the capacity stops there.
  const DWORD room = size - static_cast<DWORD>(sizeof header);
  area.status.capacity = static_cast<int32_t>(room < proto::kMaxStoredLength ? room : proto::kMaxStoredLength);
  const bool valid = header.signature == proto::kSignature && (header.flags & ~proto::kFlagLocked) == 0 &&
                     header.storedLength >= 0 && header.storedLength <= area.status.capacity;
  area.valid = valid;
  area.status.storedLength = valid ? header.storedLength : 0;
  area.status.locked = valid && (header.flags & proto::kFlagLocked) != 0 ? 1 : 0;
  return VSL_SUCCESS;
}

}  // namespace

}  // namespace vsl::system

using vsl::common::SdkGuarded;
using vsl::system::Area;
using vsl::system::OpenArea;
using vsl::system::TransferFailure;
namespace pco = vsl::proto::pco;

extern "C" {

VSL_API SdkErrorCode system_GetPermanentDataStatus(PermanentDataStatus *status) {
  return SdkGuarded([&]() -> SdkErrorCode {
    if (status == nullptr) return VSL_E_INVALID_ARG;
    Area area;
    const SdkErrorCode r = OpenArea(area);
    if (r == VSL_SUCCESS) *status = area.status;
    return r;
  });
}

VSL_API SdkErrorCode system_ReadPermanentData(void *buffer, int length) {
  return SdkGuarded([&]() -> SdkErrorCode {
    if (buffer == nullptr || length < 0) return VSL_E_INVALID_ARG;
    Area area;
    const SdkErrorCode r = OpenArea(area);
    if (r != VSL_SUCCESS) return r;
    if (length != area.status.storedLength) return VSL_E_INVALID_ARG;
    const pco::PcoAccessHeader access{sizeof access, sizeof(pco::PermanentDataHeader), static_cast<DWORD>(length)};
    if (!vsl::system::Transfer(area, pco::IOCTL_PCO_READ, &access, sizeof access, buffer, static_cast<DWORD>(length),
                               static_cast<DWORD>(length)))
      return TransferFailure();
    return VSL_SUCCESS;
  });
}

VSL_API SdkErrorCode system_WritePermanentData(const void *data, int length) {
  return SdkGuarded([&]() -> SdkErrorCode {
    if (data == nullptr || length < 0) return VSL_E_INVALID_ARG;
    Area area;
    const SdkErrorCode r = OpenArea(area);
    if (r != VSL_SUCCESS) return r;
    if (area.status.locked) return VSL_E_ACCESS_DENIED;
    if (length > area.status.capacity) return VSL_E_OUT_OF_MEMORY;
    const DWORD stored = static_cast<DWORD>(length) + sizeof(pco::PermanentDataHeader);
    const pco::PcoAccessHeader access{sizeof access, 0, stored};
    const pco::PermanentDataHeader header{pco::kSignature, 0, static_cast<int16_t>(length)};
    std::vector<BYTE> request(sizeof access + stored);
    std::memcpy(request.data(), &access, sizeof access);
    std::memcpy(request.data() + sizeof access, &header, sizeof header);
    if (length != 0) std::memcpy(request.data() + sizeof access + sizeof header, data, static_cast<std::size_t>(length));
    if (!vsl::system::Transfer(area, pco::IOCTL_PCO_WRITE, request.data(), static_cast<DWORD>(request.size()), nullptr, 0,
                               stored))
      return TransferFailure();
    return VSL_SUCCESS;
  });
}

VSL_API SdkErrorCode system_LockPermanentData(void) {
  return SdkGuarded([&]() -> SdkErrorCode {
    Area area;
    const SdkErrorCode r = OpenArea(area);
    if (r != VSL_SUCCESS) return r;
    if (area.status.locked) return VSL_SUCCESS;
    if (!area.valid) {
      // Setting the flag alone would leave a header that still reads as not
      // locked: an empty locked header instead.
      BYTE request[sizeof(pco::PcoAccessHeader) + sizeof(pco::PermanentDataHeader)] = {};
      const pco::PcoAccessHeader access{sizeof access, 0, sizeof(pco::PermanentDataHeader)};
      const pco::PermanentDataHeader header{pco::kSignature, pco::kFlagLocked, 0};
      std::memcpy(request, &access, sizeof access);
      std::memcpy(request + sizeof access, &header, sizeof header);
      if (!vsl::system::Transfer(area, pco::IOCTL_PCO_WRITE, request, sizeof request, nullptr, 0, sizeof header))
        return TransferFailure();
      return VSL_SUCCESS;
    }
    BYTE request[sizeof(pco::PcoAccessHeader) + 1] = {};
    const pco::PcoAccessHeader access{sizeof access, pco::kFlagsOffset, 1};
    std::memcpy(request, &access, sizeof access);
    request[sizeof access] = pco::kFlagLocked;
    if (!vsl::system::Transfer(area, pco::IOCTL_PCO_WRITE, request, sizeof request, nullptr, 0, 1))
      return TransferFailure();
    return VSL_SUCCESS;
  });
}

}  // extern "C"
