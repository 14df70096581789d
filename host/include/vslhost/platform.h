// Everything the host platform offers, in one include.
#pragma once

#include "vslhost/types.h"
#include "vslhost/kernel.h"
#include "vslhost/registry.h"
#include "vslhost/devices.h"
#include "vslhost/files.h"
#include "vslhost/gdi.h"
#include "vslhost/msgqueue.h"
#include "vslhost/power.h"
#include "vslhost/system.h"
#include "vslhost/modules.h"
#include "vslhost/text.h"
#include "vslhost/windows.h"
#include "vslhost/sound.h"
#include "vslhost/ras.h"
