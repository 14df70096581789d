// Bluetooth serial-profile pairing through "BTS1:", and the peripheral type
// of a slot, socket or device name.
#include <cstring>
#include <string_view>

#include "VslSdkCommon/peripherals.h"
#include "VslSdkCommon/system.h"
#include "common/driver_request.h"
#include "common/guard.h"
#include "common/secret.h"
#include "common/text_copy.h"
#include "vslproto/bts.h"

namespace {

namespace bts = vsl::proto::bts;
using vsl::common::DriverRequest;

constexpr SdkErrorCode kBadText = VSL_MAKE_ERROR(FACILITY_BLUETOOTH, ERROR_INVALID_PARAMETER);
constexpr SdkErrorCode kRequestFailed = VSL_MAKE_ERROR(FACILITY_BLUETOOTH, ERROR_NOT_SUPPORTED);
constexpr SdkErrorCode kBadAnswer = VSL_MAKE_ERROR(FACILITY_BLUETOOTH, ERROR_INVALID_DATA);

// A text of at most 19 characters, padded with NULs to its 20 units.
bool PutText(const WCHAR *text, WCHAR (&field)[bts::kTextChars]) {
  if (text == nullptr) return false;
  const std::size_t length = vsl::common::BoundedLength(text, bts::kTextChars);
  if (length >= bts::kTextChars) return false;
  vsl::common::CopyPadded(text, length, field, bts::kTextChars);
  return true;
}

// One request whose answer is the driver's 32-bit status.
SdkErrorCode Send(DWORD code, const void *in, DWORD inSize) {
  DriverRequest driver;
  if (driver.Open(bts::kStreamName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0,
                  vsl::common::OpenFailure::Fixed(kRequestFailed)) != 0)
    return kRequestFailed;
  DWORD status = 0, returned = 0;
  if (driver.Control(code, in, inSize, &status, sizeof status, &returned) != 0) return kRequestFailed;
  if (returned < sizeof status) return kBadAnswer;
  // A status of 0 gives 0xE70D0000, which the error mapping reads as success.
  return VSL_MAKE_ERROR(FACILITY_BLUETOOTH, status);
}

}  // namespace

VSL_EXTERN_C VSL_API SdkErrorCode Peripheral_BluetoothNativePairSPP(const WCHAR *text1, const WCHAR *text2,
                                                                    const WCHAR *text3, int scanner) {
  return vsl::common::SdkGuarded([&]() -> SdkErrorCode {
    // The record holds the passkey: cleared on every path.
    vsl::common::Cleared<bts::SppPairRecord> record;
    if (!PutText(text1, record->address) || !PutText(text2, record->name) || !PutText(text3, record->passkey))
      return kBadText;
    record->scanner = scanner != 0 ? 1 : 0;
    return Send(bts::IOCTL_BTS_PAIR_SPP, record.get(), sizeof(bts::SppPairRecord));
  });
}

VSL_EXTERN_C VSL_API SdkErrorCode Peripheral_BluetoothNativeUnpairSPP(const WCHAR *text1) {
  return vsl::common::SdkGuarded([&]() -> SdkErrorCode {
    WCHAR address[bts::kTextChars];
    if (!PutText(text1, address)) return kBadText;
    return Send(bts::IOCTL_BTS_UNPAIR_SPP, address, bts::kUnpairInputBytes);
  });
}

VSL_EXTERN_C VSL_API int Peripheral_GetType(const WCHAR *name) {
  return vsl::common::Guarded(0, 0, [&]() -> int {
    if (name == nullptr) return PERIPHERAL_TYPE_UNKNOWN;
    // The model, when the machine type can be had whole.
    WCHAR machine[260] = {};
    DWORD capacity = 260;
    const bool r207 = !system_GetMachineType(machine, &capacity) &&
                      std::u16string_view(machine).find(u"R207") != std::u16string_view::npos;
    struct Prefix {
      std::u16string_view text;
      int type;
    };
    static constexpr Prefix kPrefixes[] = {
        {u"PCMCIA Slot0", PERIPHERAL_TYPE_PCMCIA_SLOT0},
        {u"PCMCIA Slot1", PERIPHERAL_TYPE_PCMCIA_SLOT1},
        {u"SD-MMC", PERIPHERAL_TYPE_SDMMC},
    };
    const std::u16string_view given(name);
    for (const Prefix &p : kPrefixes) {
      // The R207 has no SD/MMC slot of its own to switch.
      if (r207 && p.type == PERIPHERAL_TYPE_SDMMC) continue;
      if (given.substr(0, p.text.size()) == p.text) return p.type;
    }
    return PERIPHERAL_TYPE_UNKNOWN;
  });
}
