// The library's only door to the operating system. On the terminal this is
// the platform's own headers; here it is the host platform.
#pragma once

#include "vslhost/platform.h"

// Beyond the platform's API, one service of the host stand-in: its reset
// (tests reset it between cases) first runs the hooks the library adds, so
// that the library closes what it keeps on host threads. On the terminal the
// system is never reset under a running process.
#include "vslhost/control.h"
