// Export marker of the emulated terminal's C++ control API.
#pragma once

#if defined(VSLEMU_BUILDING)
#define VSLEMU_API __attribute__((visibility("default")))
#else
#define VSLEMU_API
#endif
