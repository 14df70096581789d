// Placeholder hooks; replaced by the module's implementation.
#include "internal.h"
namespace vslhost::registry {
bool Attach(const std::string &) { return true; }
void Reset() {}
bool SaveNow() { return true; }
}
