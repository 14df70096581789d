// The platform type: whether the terminal runs a Pocket PC build of the
// operating system.
#pragma once

#include "VslSdkCommon/sdk_types.h"

#define VSL_PLATFORM_TYPE_OTHER 0u
#define VSL_PLATFORM_TYPE_POCKETPC 1u
// The operating system could not be asked; callers treat it like OTHER.
#define VSL_PLATFORM_TYPE_UNKNOWN 2u

// Asked of the operating system once and kept for the life of the process.
VSL_EXTERN_C VSL_API DWORD GetPlatformType(void);
