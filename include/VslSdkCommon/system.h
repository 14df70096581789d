// What the terminal is and has: machine type and model, identifiers,
// versions, memory and flash; the permanent data area of the power
// controller "PCO1:"; the standard shell's lock.
//
// Every flat function has C linkage and lets no exception out.
//
// The string functions take a buffer and its capacity in characters and copy
// by one rule: at most capacity - 1 characters and a NUL at capacity - 1
// (*capacity is not changed). They return TRUE when the text did not fit
// (its length is capacity or more) and FALSE when it was copied whole; a null
// buffer or capacity, or a capacity of 0, writes nothing and gives TRUE.
#pragma once

#include "VslSdkCommon/sdk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// SystemParametersInfoW(SPI_GETOEMINFO); "Unknown" when it fails.
VSL_API BOOL system_GetMachineType(WCHAR *buffer, DWORD *capacity);

#ifdef __cplusplus
}
#endif
