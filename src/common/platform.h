// The library's only door to the operating system. On the terminal this is
// the platform's own headers; here it is the host platform.
#pragma once

#include "vslhost/platform.h"
