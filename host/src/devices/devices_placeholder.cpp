// Placeholder hooks; replaced by the module's implementation.
#include "internal.h"
namespace vslhost::devices {
void Reset() {}
}
