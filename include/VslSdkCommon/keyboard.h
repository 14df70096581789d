// Keyboard: the scan-code remap tables and object remaps, keyboard commands,
// modifier keys, the keyboard driver module's queries and the listener of the
// keyboard's broadcast messages.
//
// Tables are chosen by index: 0 Normal, 1 Orange, 2 Blue. Object remaps and
// keyboard_getAllScancodeRemaps name a table by its modifier id instead:
// 0, 0x71 (Orange) or 0x66 (Blue).
#pragma once

#include "VslSdkCommon/sdk_types.h"

namespace VantorSolvane::Keyboard {

// A remapper object of the native class binding: one index.
class VSL_API KeyRemapper {
 public:
  KeyRemapper() = default;
  KeyRemapper(const KeyRemapper &) = default;
  KeyRemapper &operator=(const KeyRemapper &other);
  int objectIndex;
};

namespace NoChording {

class VSL_API RemappingTable {
 public:
#pragma pack(push, 1)
  // What a scan code does: its data (a virtual key, a macro number) and the
  // key function code.
  struct VSL_API Remapping {
    Remapping() = default;
    Remapping(const Remapping &) = default;
    Remapping &operator=(const Remapping &other);
    WORD virtualKey;
    BYTE function;
    BYTE unused;  // neither read nor written to the registry
  };
  // One entry; arrays of them are packed (6 bytes each). A scan code of
  // 0xFFFF marks an entry to be skipped.
  struct VSL_API TableEntry {
    TableEntry() = default;
    TableEntry(const TableEntry &) = default;
    TableEntry &operator=(const TableEntry &other);
    WORD scanCode;
    Remapping remapping;
  };
#pragma pack(pop)
};
static_assert(sizeof(RemappingTable::Remapping) == 4, "Remapping is 4 bytes");
static_assert(sizeof(RemappingTable::TableEntry) == 6, "TableEntry is a packed 6-byte record");
static_assert(alignof(RemappingTable::TableEntry) == 1, "arrays of TableEntry are packed");

// No data and no public constructor: the binding's static helpers live here.
class VSL_API ScanCodeRemapping {
 public:
  ScanCodeRemapping &operator=(const ScanCodeRemapping &other);

 private:
  ScanCodeRemapping();
};

}  // namespace NoChording
}  // namespace VantorSolvane::Keyboard

using VslKeyboardTableEntry = VantorSolvane::Keyboard::NoChording::RemappingTable::TableEntry;

extern "C" {

// --- remap tables ----------------------------------------------------------------
// Results are SdkErrorCodes: 0xE7030000 | n for the driver's proprietary code n
// (3 bad parameter, 4 not found, 8 corrupt data, 9 bad data, 20 wrong size,
// 25 write failed, 32 read failed, 1 other), 0xE7010032 when the keyboard driver
// says it cannot remap, 0xE7010057 for a rejected argument.

// Reads one table. With *entries null the array is allocated with LocalAlloc
// and the caller frees it with LocalFree (*count is only an output; nothing is
// allocated for an empty table); otherwise *count is the capacity of the
// caller's array, which must hold every value of the table key.
VSL_API SdkErrorCode keyboard_getScancodeRemapTableDirect(int table, DWORD *count, VslKeyboardTableEntry **entries);
// Reads a table into parallel arrays of exactly *count entries; any other
// count gives 0xE701007A with the table's count in *count.
VSL_API SdkErrorCode keyboard_getScancodeRemapTable(int table, DWORD *count, WORD *scanCodes, WORD *virtualKeys,
                                                    BYTE *functions);
// The total of the three tables in *count; with all four arrays also their
// entries (Normal with modifier 0, Orange 0x71, Blue 0x66). The arrays must
// hold the count reported; tables that grew in between give 0xE701007A with
// the new total, having written no more than the old one.
VSL_API SdkErrorCode keyboard_getAllScancodeRemaps(DWORD *count, DWORD *scanCodes, DWORD *modifiers,
                                                   DWORD *virtualKeys, DWORD *functions);
VSL_API SdkErrorCode keyboard_AddScancodeRemap(int table, WORD scanCode, WORD virtualKey, BYTE function);
// Not provided: always 0xE7010057.
VSL_API SdkErrorCode keyboard_AddScancodeRemaps(...);
VSL_API SdkErrorCode keyboard_AddScancodeRemapsDirect(int table, DWORD count, VslKeyboardTableEntry **entries);
VSL_API SdkErrorCode keyboard_SetScancodeRemap(int table, DWORD count, WORD *scanCodes, WORD *virtualKeys,
                                               BYTE *functions);
// Replaces the table. A replace whose new entries cannot be written puts the
// old entries back.
VSL_API SdkErrorCode keyboard_SetScancodeRemapDirect(int table, DWORD count, VslKeyboardTableEntry **entries);
VSL_API SdkErrorCode keyboard_RemoveScancodeRemap(int table, WORD scanCode);
VSL_API SdkErrorCode keyboard_RemoveAllScancodeRemaps(int table);

// --- object remaps -----------------------------------------------------------------
// These return bare Win32 numbers where noted: 87 for an unknown modifier id,
// 14 when no memory is left.

VSL_API int keyboard_GetObjectIndex(void);
VSL_API DWORD keyboard_AddObjectRemap(int objectIndex, int modifier, WORD scanCode, WORD virtualKey, BYTE function);
VSL_API DWORD keyboard_RemoveObjectRemap(int modifier, WORD scanCode);
VSL_API void keyboard_RemoveObjectIndex(int objectIndex);
VSL_API DWORD keyboard_RestoreObjectRemaps(int objectIndex);
// Empties all three tables, whoever made their entries.
VSL_API DWORD keyboard_RemoveAllObjectRemaps(void);

}  // extern "C"
