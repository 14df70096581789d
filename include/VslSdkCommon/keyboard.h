// Keyboard: the scan-code remap tables and object remaps, keyboard commands,
// modifier keys, the keyboard driver module's queries and the listener of the
// keyboard's broadcast messages.
//
// Tables are chosen by index: 0 Normal, 1 Orange, 2 Blue. Object remaps and
// keyboard_getAllScancodeRemaps name a table by its modifier id instead:
// 0, 0x71 (Orange) or 0x66 (Blue).
#pragma once

#include <string>

#include "VslSdkCommon/sdk_types.h"
#include "vslhost/windows.h"

namespace VantorSolvane::Keyboard {

// The process's keyboard facts: the keyboard type text, asked of the
// keyboard driver module until it answers. Made on first use, never destroyed.
class VSL_API KeyboardManager {
 public:
  static KeyboardManager *GetInstance();
  // "Unknown" until the driver module names the keyboard.
  std::u16string GetKeyboardTypeStringCommon();

  KeyboardManager(const KeyboardManager &) = delete;
  KeyboardManager &operator=(const KeyboardManager &) = delete;

 private:
  KeyboardManager();
  std::u16string type_;
};

// Listens to the keyboard's broadcasts on a hidden window of its own thread:
// a modifier key's new state (once per change) and the letter the keyboard
// proposes while composing one (0 when it is completed). Derive from it and
// override the slots; they run on the listening thread. The constructor
// returns once the window listens (or could not be made); the destructor
// stops the thread and waits for it, unless it runs on that thread (a slot
// destroying its own listener), where the thread ends after the slot.
// A derived class calls Stop() first in its destructor, so that no slot of a
// half-destroyed object runs.
class VSL_API KeyboardWindowMessage {
 public:
  KeyboardWindowMessage();
  virtual ~KeyboardWindowMessage();
  KeyboardWindowMessage(const KeyboardWindowMessage &) = delete;
  KeyboardWindowMessage &operator=(const KeyboardWindowMessage &) = delete;

  virtual void OnModifierKeyState(int modifierId, int state);
  virtual void OnCurrentKey(int letter);

  // The listening window, null when it could not be made.
  HWND Window() const { return window_; }

 protected:
  void Stop();

  // The library's own (its Java binding), not exported: what a derived class
  // runs on the listening thread around its slots. `started` runs once the
  // window listens, before the first slot; `ending` gets what `started`
  // returned and runs after the last slot, however the loop ends (a stop, a
  // failed message wait, a slot that destroyed its own listener). Neither may
  // touch the object: it can be gone by the time `ending` runs. A window
  // that cannot be made runs neither.
  struct ThreadHooks {
    void *(*started)(void *context) = nullptr;
    void (*ending)(void *context, void *token) = nullptr;
    void *context = nullptr;
  };
  __attribute__((visibility("hidden"))) explicit KeyboardWindowMessage(const ThreadHooks &hooks);

 private:
  struct ThreadStart;
  // The library's own: not part of the exported interface.
  __attribute__((visibility("hidden"))) static DWORD ThreadMain(void *start);
  __attribute__((visibility("hidden"))) static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam,
                                                                  LPARAM lParam);

  HWND window_ = nullptr;
  WNDPROC previous_ = nullptr;
  UINT modifierMessage_ = 0;
  UINT currentKeyMessage_ = 0;
  DWORD lastStamp_ = 0xFFFFFFFFu;
  HANDLE thread_ = nullptr;
  HANDLE ready_ = nullptr;
  DWORD threadId_ = 0;
};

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

// --- keyboard messages, modifiers and commands -----------------------------------------
// Modifier ids: 0x71 Orange, 0x66 Blue, 0x75 Shift, 0x6A Alpha, 0x64 Control.

// Has the keyboard driver perform one key function (a command code of the
// remap tables' function codes) with its parameter. With flags bit 0 it waits
// up to 5 s for the driver to confirm (0xE7010102 when it does not); a command
// whose confirmation cannot be arranged is not sent. 0xE7010032 when the
// driver does not listen; otherwise 0xE7010000 | the Win32 error.
VSL_API SdkErrorCode keyboard_InjectKeyboardCommand(DWORD command, DWORD parameter, DWORD flags);
VSL_API SdkErrorCode keyboard_GetModifierState(int modifierId, int *state);
// Decodes a "KeyboardModifierKeyStatesMessage" lParam.
VSL_API SdkErrorCode keyboard_TranslateModifierMessage(DWORD lParam, int *modifierId, int *state);
// 0xFFFFFFFF when the driver has no scan code for the virtual key.
VSL_API SdkErrorCode keyboard_GetScanCode(DWORD virtualKey, DWORD *scanCode);
VSL_API SdkErrorCode keyboard_SetModifierCycle(int modifierId, int cycle);
VSL_API SdkErrorCode keyboard_GetModifierCycle(int modifierId, int *cycle);
// The keyboard type text, cut to maxChars characters with the terminator.
VSL_API void keyboard_GetKeyboardType(WCHAR *buffer, int maxChars);
// keyCode + 0x100.
VSL_API SdkErrorCode keyboard_TranslateToTriggerID(DWORD keyCode, DWORD *triggerId);

}  // extern "C"
