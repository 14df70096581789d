// The hidden native windows that com.solvane.util.nativeWindows.NativeWindowImpl
// asks for: what other natives and the tests reach beside the two natives.
#pragma once

#include <cstddef>

#include "common/platform.h"

namespace vsl::java::windows {

// The pause between a window's creation and its first message, so that Java
// has stored the handle the constructor returned before the first callback
// names it. 1000 ms; tests shorten it.
inline constexpr DWORD kFirstMessagePauseMs = 1000;
void SetFirstMessagePauseForTest(DWORD milliseconds);

// Closes every native window still open (Java is no longer called for their
// messages) and joins every window thread, ended ones included: what the
// library's unload from the virtual machine does. A host reset closes them
// too (Java then still sees them go). Not from a window's own thread.
void CloseAllNativeWindows();

// Number of window records not yet collected (open windows and ended
// threads not yet joined).
std::size_t NativeWindowRecordCount();

}  // namespace vsl::java::windows
