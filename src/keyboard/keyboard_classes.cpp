// The exported classes' members this library provides: their assignments,
// and the constructor of the binding's helper class.
#include "VslSdkCommon/keyboard.h"

namespace VantorSolvane::Keyboard {

KeyRemapper &KeyRemapper::operator=(const KeyRemapper &other) {
  objectIndex = other.objectIndex;
  return *this;
}

namespace NoChording {

RemappingTable::Remapping &RemappingTable::Remapping::operator=(const Remapping &other) {
  virtualKey = other.virtualKey;
  function = other.function;
  unused = other.unused;
  return *this;
}

RemappingTable::TableEntry &RemappingTable::TableEntry::operator=(const TableEntry &other) {
  scanCode = other.scanCode;
  remapping = other.remapping;
  return *this;
}

ScanCodeRemapping::ScanCodeRemapping() = default;

ScanCodeRemapping &ScanCodeRemapping::operator=(const ScanCodeRemapping &) { return *this; }

}  // namespace NoChording
}  // namespace VantorSolvane::Keyboard
