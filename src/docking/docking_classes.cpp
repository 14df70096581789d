/*
 * Holds the constructors, copies and destructors of the peripherals event and listener classes.
 * Both event classes hand a fixed source name to their common base and keep the attached flag and
 * device type themselves.
 */
#include <utility>

#include "VslSdkCommon/docking.h"

namespace VantorSolvane::System::Peripherals {

PeripheralsEventObject::PeripheralsEventObject(std::u16string s) : source(std::move(s)) {}
PeripheralsEventObject::PeripheralsEventObject(const PeripheralsEventObject &other) = default;
PeripheralsEventObject &PeripheralsEventObject::operator=(const PeripheralsEventObject &other) = default;
PeripheralsEventObject::~PeripheralsEventObject() = default;

// The type is taken by value and moved in, so a caller passing a temporary pays for no second
// copy.
DockingStationEvent::DockingStationEvent(bool a, std::u16string type)
    : PeripheralsEventObject(u"Docking Station"), attached(a), deviceType(std::move(type)) {}
DockingStationEvent::DockingStationEvent(const DockingStationEvent &other) = default;
DockingStationEvent &DockingStationEvent::operator=(const DockingStationEvent &other) = default;
DockingStationEvent::~DockingStationEvent() = default;

TetherPortEvent::TetherPortEvent(bool a, std::u16string type)
    : PeripheralsEventObject(u"Tether Port Device"), attached(a), deviceType(std::move(type)) {}
TetherPortEvent::TetherPortEvent(const TetherPortEvent &other) = default;
TetherPortEvent &TetherPortEvent::operator=(const TetherPortEvent &other) = default;
TetherPortEvent::~TetherPortEvent() = default;

PeripheralsEventListener::PeripheralsEventListener() = default;
// Defaulted outside the class, so the body is emitted here and callers link to it.
PeripheralsEventListener::PeripheralsEventListener(const PeripheralsEventListener &) = default;
PeripheralsEventListener &PeripheralsEventListener::operator=(const PeripheralsEventListener &) = default;
PeripheralsEventListener::~PeripheralsEventListener() = default;

// Copies nothing: the target keeps its own state whatever is assigned to it.
PeripheralObject &PeripheralObject::operator=(const PeripheralObject &) { return *this; }

}  // namespace VantorSolvane::System::Peripherals
