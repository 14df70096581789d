// The listener of the request layer and the delivery of indications to it,
// on the reader thread.
#pragma once

#include "VslSdkCommon/wwan.h"
#include "common/platform.h"

namespace vsl::wwan {

// Calls the listener's operation for indication `type` with its data, when
// indications are enabled and a listener is set; data shorter than the
// operation's record is dropped.
void DeliverIndication(DWORD type, const BYTE *data, DWORD size);
// Line up, line down and closing.
void DeliverStatus(DWORD status);

// Lets the reader out of the .NET adapter, if it holds it, before the
// listener is replaced or the channel closes (adapter.cpp).
void ReleaseAdapterHold();

// Internal: opening and closing of the channel (channel.cpp).
DWORD OpenChannel();
DWORD CloseChannel();
void SetUniqueIds(bool unique);

}  // namespace vsl::wwan
