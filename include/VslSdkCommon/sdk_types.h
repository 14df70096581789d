// Shared types of the exported interface.
#pragma once

#include "vslhost/types.h"

#if defined(VSL_BUILDING_SDK)
// Keeps these symbols exported even when the library is compiled with hidden default visibility;
// code that only includes the headers gets an empty macro.
#define VSL_API __attribute__((visibility("default")))
#else
#define VSL_API
#endif

#ifdef __cplusplus
// Works as a prefix to one declaration or, in C++, before a braced group, as trigger.h uses it.
#define VSL_EXTERN_C extern "C"
#else
#define VSL_EXTERN_C
#endif

// Result of every operation that can fail: 0, or 0xE7000000 | facility << 16 | code.
typedef uint32_t SdkErrorCode;

#define FACILITY_SDK_COMMON 0x01u
#define FACILITY_WINCE 0x02u
#define FACILITY_WINCE_PROPRIETARY 0x03u
#define FACILITY_REGISTRY 0x04u
#define FACILITY_SDK_CPP 0x05u
#define FACILITY_SDK_NET 0x06u
#define FACILITY_IMAGER 0x07u
#define FACILITY_IMAGER_WIN 0x08u
#define FACILITY_SUMMIT 0x09u
#define FACILITY_WLAN 0x0Au
#define FACILITY_PROFILES 0x0Bu
#define FACILITY_WWAN 0x0Cu
#define FACILITY_BLUETOOTH 0x0Du

// The code is cut to its low 16 bits, but the facility is not masked, so it must fit in 8 bits or
// it runs into the 0xE7 prefix. Facility 0x04 with code 1011 (0x3F3) gives 0xE70403F3.
#define VSL_MAKE_ERROR(facility, code) \
  (static_cast<SdkErrorCode>(0xE7000000u | (static_cast<uint32_t>(facility) << 16) | (static_cast<uint32_t>(code) & 0xFFFFu)))

#define VSL_SUCCESS 0u
#define VSL_E_INVALID_ARG 0xE7010057u
#define VSL_E_NOT_SUPPORTED 0xE7010032u
#define VSL_E_INVALID_DATA 0xE701000Du
#define VSL_E_BUFFER_TOO_SMALL 0xE701007Au
#define VSL_E_NOT_FOUND 0xE7010490u
#define VSL_E_NOT_READY 0xE7010015u
#define VSL_E_ACCESS_DENIED 0xE7010005u
#define VSL_E_NOT_ENOUGH_MEMORY 0xE7010008u
#define VSL_E_OUT_OF_MEMORY 0xE701000Eu
#define VSL_E_DEVICE_GONE 0xE7010037u
#define VSL_E_ALREADY_EXISTS 0xE7010050u
#define VSL_E_BAD_ARGUMENTS 0xE70100A0u
#define VSL_E_PRODUCT_VERSION 0xE7010666u
#define VSL_E_REG_OPEN 0xE70403F3u
#define VSL_E_REG_READ 0xE70403F4u
#define VSL_E_REG_WRITE 0xE70403F5u
