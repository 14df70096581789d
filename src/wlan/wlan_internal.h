// The pieces the WLAN backends share: object requests on "UIO1:", the
// adapter list, the MAC text, the validators' rules and the backends'
// factories.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VslSdkCommon/wlan.h"
#include "common/platform.h"

namespace vsl::wlan {

// One object query for the adapter, "UIO1:" opened for it alone. Copies at
// most `size` data bytes into `data`; *returned is the number of data bytes
// the driver reported (also on failure).
bool QueryOid(const WCHAR *adapter, DWORD oid, void *data, DWORD size, DWORD *returned = nullptr);
// A 4-byte object.
bool QueryValue(const WCHAR *adapter, DWORD oid, DWORD *value);
// One object set (a 512-byte request, input only).
bool SetOid(const WCHAR *adapter, DWORD oid, const void *data, DWORD size);

// The bound adapters in binding order; empty when "UIO1:" cannot be opened.
std::vector<std::u16string> ListBindings();
// The adapter's name says so, or its statistics report a wireless medium.
bool IsWirelessAdapter(const std::u16string &name);

// "00:11:22:AA:BB:CC" into dest: 0xE701000D for fewer than 6 bytes,
// 0xE701007A for fewer than 18 characters of room.
SdkErrorCode MacText(const BYTE *mac, std::size_t bytes, WCHAR *dest, std::size_t destChars);

// The channel frequency of a DS configuration value (kHz, or Hz from some
// drivers) in MHz.
uint32_t FrequencyMHz(DWORD dsConfig);

bool IsHexDigit(WCHAR c);
bool AllHex(const WCHAR *text, std::size_t count);
// Length of a terminated text in a fixed field, never past the field.
std::size_t FieldLength(const WCHAR *field, std::size_t capacity);

// The zero-config backend's pause after asking for a scan (3000 ms).
void SetScanWaitForTest(DWORD milliseconds);

// The backends.
std::unique_ptr<WLANInterface> MakeNoSupport();
std::unique_ptr<WLANInterface> MakeSummit();
std::unique_ptr<WLANInterface> MakeWzc();

}  // namespace vsl::wlan
