// The sound area's pieces the Java natives and the unit tests share.
#pragma once

#include "VslSdkCommon/led.h"
#include "VslSdkCommon/sound.h"

namespace vsl::sound {

// A tone result's text and whether it is an argument error.
const char *ToneMessage(int code, bool *isArgumentError);

// After a host reset the process-wide sound state holds handles of the old
// host: forget them (tests only; nothing is closed).
void ForgetToneStateForTest();
void ForgetLoopStateForTest();
inline void ForgetProcessStateForTest() {
  ForgetToneStateForTest();
  ForgetLoopStateForTest();
}

}  // namespace vsl::sound
