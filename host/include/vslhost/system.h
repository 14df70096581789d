// System services: the OEM adaptation layer's KernelIoControl.
#pragma once

#include "vslhost/types.h"

#define IOCTL_HAL_GET_DEVICE_INFO 0x01010004u
#define SPI_GETPLATFORMTYPE 0x00000101u
#define SPI_GETOEMINFO 0x00000102u

VSLHOST_BEGIN_C

// Answered by the handler the terminal installed (VslHostSetOalHandler);
// without one every request fails with ERROR_NOT_SUPPORTED. A handler that
// fails without setting a last error is reported as ERROR_GEN_FAILURE.
// Replacing the handler waits for calls still running in the old one.
VSLHOST_API BOOL KernelIoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned);

VSLHOST_END_C
