#include "VslSdkCommon/trigger.h"

// The exported trigger control class is an interface: the native class
// binding library derives from it and implements the operations over the
// flat functions. Only its special members live here, so that every derived
// class shares one vtable and one set of them. It holds no data, so copying
// has nothing to copy.
namespace VantorSolvane::Trigger {

TriggerControl::TriggerControl() = default;

TriggerControl::TriggerControl(const TriggerControl &) {}

TriggerControl &TriggerControl::operator=(const TriggerControl &) { return *this; }

TriggerControl::~TriggerControl() = default;

}  // namespace VantorSolvane::Trigger
