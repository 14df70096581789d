// The security service client shared by the flat functions and the Java
// natives.
#pragma once

#include "common/platform.h"

namespace vsl::security {

// SolSecurity_ApiIsReady: 0 ready (the channel is open and kept), 5 not yet,
// 1 when the event or the service cannot be opened.
DWORD ApiIsReady(bool wait);

// One request on the kept channel, after the readiness check without
// waiting: the readiness result when that is not 0, else 0 or 1.
DWORD Request(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned);

// Drops the kept event and channel without closing them: a test's host was
// reset under them, so their handles mean nothing any more.
void ForgetForTests();

}  // namespace vsl::security
