// Requests on an open handle of the NDIS user-mode I/O driver ("UIO1:") that
// the WLAN backends, the peripherals pump and the adapter queries share: the
// binding walk, an object query and the wireless test. Nothing in an answer
// is trusted beyond the bytes the driver reported.
#pragma once

#include <string>
#include <vector>

#include "common/platform.h"

namespace vsl::common {

// The adapters bound now, binding index 0 upward. The walk ends at the first
// failed query or at an answer whose name lies outside the bytes returned.
std::vector<std::u16string> AdapterBindings(HANDLE driver);

// One object query: copies at most `size` data bytes into `data` (which also
// gives the data the query starts with); *returned is the data bytes the
// driver reported, never more than `size` (also on failure).
bool QueryAdapterObject(HANDLE driver, const WCHAR *adapter, DWORD oid, void *data, DWORD size, DWORD *returned);

// A 4-byte object.
bool QueryAdapterValue(HANDLE driver, const WCHAR *adapter, DWORD oid, DWORD *value);

// The adapter's name says it is wireless, or its statistics report a
// wireless LAN medium.
bool IsWirelessAdapterOn(HANDLE driver, const std::u16string &name);

// Adapter names as the peripherals surfaces keep them (ASCII upper case).
std::u16string UpperAdapterName(std::u16string name);

}  // namespace vsl::common
