// Placeholder until the terminal lands.
#include "vslhost/control.h"
extern "C" __attribute__((visibility("default"))) BOOL VslDriverModuleInit(const char *) { return TRUE; }
extern "C" __attribute__((visibility("default"))) void VslDriverModuleDeinit(void) {}
