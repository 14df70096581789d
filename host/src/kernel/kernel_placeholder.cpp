// Placeholder; replaced by the kernel module.
#include "vslhost/kernel.h"
#include "vslhost/control.h"
// Thread storage starts at zero, so a thread reads 0 here until it has set an error itself.
static thread_local DWORD t_err;
extern "C" VSLHOST_API void SetLastError(DWORD e) { t_err = e; }
extern "C" VSLHOST_API DWORD GetLastError(void) { return t_err; }
extern "C" VSLHOST_API void OutputDebugStringW(LPCWSTR) {}
extern "C" VSLHOST_API void VslHostSetDebugSink(VslDebugSink, void *) {}
