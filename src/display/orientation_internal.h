// Orientation watching for the Java surface: one hidden window
// ("DisplayJNIClass") on a thread of its own turns the display-change
// broadcast into an event that any number of waiters wake on.
//
// Initialize makes the event and the window once (a second call keeps
// them). Each waiter wakes for one change; the event is reset when the last
// waiter of that change has woken. Cleanup wakes every waiter (they report
// no change), waits for them to leave, closes the window, joins its thread
// and closes the event. All of it may be called from any thread.
#pragma once

#include <functional>

#include "common/platform.h"

namespace vsl::display {

enum class OrientationWait { kChanged, kClosed, kInterrupted, kFailed };

bool OrientationInitialize();
// `interrupted` is asked every `sliceMs` while nothing happened; true ends
// the wait (kInterrupted).
OrientationWait OrientationWaitForChange(const std::function<bool()> &interrupted, DWORD sliceMs);
void OrientationCleanup();
// Threads inside OrientationWaitForChange now.
int OrientationWaiters();
// The display window, or null.
HWND OrientationWindow();

// The platform's display orientation codes through ChangeDisplaySettingsEx.
// False when the call fails.
bool QueryOrientation(DWORD *orientation);
bool QuerySupportedOrientations(DWORD *mask);
LONG ChangeOrientation(DWORD orientation);

}  // namespace vsl::display
