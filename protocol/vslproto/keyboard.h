// What the library and the keyboard driver share: the remap tables in the
// registry, the named objects that announce a change of them, the driver
// module KEYBOARD.DLL and its entry points, the keyboard message queue
// "KbdMsgApiQueue" with its 268-byte message, and the keyboard component's
// broadcast window and registered messages.
#pragma once

#include <cstddef>

#include "vslhost/types.h"
#include "vslproto/record.h"

namespace vsl::proto::keyboard {

// --- remap tables -------------------------------------------------------------

// Under HKEY_LOCAL_MACHINE; shared with the driver and its control panel.
inline constexpr WCHAR kKeybdKey[] = u"HARDWARE\\DEVICEMAP\\KEYBD";
// REG_DWORD written by the driver's installation: scan codes below it are valid.
inline constexpr WCHAR kMappingTableSizeValue[] = u"mappingTableSize";
// REG_DWORD of KBDI_* bits the driver reports (GetKeyboardStatus).
inline constexpr WCHAR kStatusValue[] = u"Status";

inline constexpr int kTableCount = 3;
inline constexpr int kTableNormal = 0;
inline constexpr int kTableOrange = 1;
inline constexpr int kTableBlue = 2;
// The subkeys of kKeybdKey by table index.
inline constexpr const WCHAR *kTableKeys[kTableCount] = {u"scanCodeRemapNormal", u"scanCodeRemapOrange",
                                                         u"scanCodeRemapBlue"};
// The modifier id each table stands for.
inline constexpr DWORD kTableModifierIds[kTableCount] = {0x00, 0x71, 0x66};
// A value of this name in a table key is not an entry.
inline constexpr WCHAR kDefaultValueName[] = u"Default";
// Entry value names: "0x" and four hexadecimal digits (written upper case).
inline constexpr std::size_t kEntryNameChars = 6;
// A scan code that marks an entry to be skipped.
inline constexpr WORD kSkipScanCode = 0xFFFF;

// An entry's REG_DWORD: data in bits 0..15, function in bits 16..23.
inline constexpr DWORD EntryValue(WORD data, BYTE function) { return data | static_cast<DWORD>(function) << 16; }
inline constexpr WORD EntryData(DWORD value) { return static_cast<WORD>(value & 0xFFFFu); }
inline constexpr BYTE EntryFunction(DWORD value) { return static_cast<BYTE>((value >> 16) & 0xFFu); }

// Key function codes (the driver's vocabulary); codes up to 30 are valid.
enum KeyFunction : BYTE {
  kSkip = 0,
  kBlue = 1,
  kOrange = 2,
  kAlpha = 3,
  kShift = 4,
  kControl = 5,
  kAlt = 6,
  kSendUnshiftedCode = 7,
  kSendShiftedCode = 8,
  kSendCode = 9,
  kSendAltCode = 10,
  kSendControlCode = 11,
  kContrastUp = 12,
  kContrastDown = 13,
  kVolumeUp = 14,
  kVolumeDown = 15,
  kScannerOn = 16,
  kSequenceKey = 17,
  kEndSequence = 18,
  kTerminalOff = 19,
  kBackLightCycleUp = 20,
  kMacro = 21,
  kSendControlAltCode = 22,
  kSendUnicode = 23,
  kBackLightBrighter = 24,
  kBackLightDimmer = 25,
  kBackLightCycleDown = 26,
  kSetSystemPowerState = 27,
  kSendDPadCode = 28,
  kTrigger = 29,
};
inline constexpr DWORD kFunctionCount = 31;  // 30 is valid and has no name
inline constexpr WORD kMacroFirst = 1;
inline constexpr WORD kMacroLast = 15;

// The names of codes 0..29 (30 has none), as the driver spells them.
inline constexpr const char *kFunctionNames[] = {
    "Skip",           "Blue",          "Orange",           "Alpha",           "Shift",
    "Control",        "Alt",           "SendUnshiftedCode", "SendShiftedCode", "SendCode",
    "SendAltCode",    "SendControlCode", "ContrastUp",     "ContrastDown",    "VolumeUp",
    "VolumeDown",     "ScannerOn",     "SequenceKey",      "EndSequence",     "TerminalOff",
    "BackLightCycleUp", "Macro",       "SendControlAltCode", "SendUnicode",   "BackLightBrighter",
    "BackLightDimmer", "BackLightCycleDown", "SetSystemPowerState", "SendDPadCode", "Trigger",
};
static_assert(sizeof kFunctionNames / sizeof kFunctionNames[0] == kFunctionCount - 1);

// Both are semaphores (initial 0, maximum 1) when the driver owns them; a
// driver without them may listen on an event of the first name instead.
inline constexpr WCHAR kParametersChangedName[] = u"KeyboardEventParametersChanged";
inline constexpr WCHAR kUnicodeParametersChangedName[] = u"KeyboardEventUnicodeParametersChanged";
// A notifier pulsing the event leaves at least this many ms between pulses.
inline constexpr DWORD kPulseSpacingMs = 150;

// --- modifiers ----------------------------------------------------------------

// Modifier ids by index 1..5 (index 0 is none).
inline constexpr DWORD kModifierCount = 5;
inline constexpr DWORD kModifierIds[kModifierCount + 1] = {0xFFFFFFFFu, 0x71, 0x66, 0x75, 0x6A, 0x64};
inline constexpr DWORD kModifierOrange = 0x71;
inline constexpr DWORD kModifierBlue = 0x66;
inline constexpr DWORD kUnknownModifier = 0xFFFFFFFFu;

// 1..5 for a known id, 0 otherwise.
inline constexpr DWORD ModifierIndex(DWORD id) {
  for (DWORD i = 1; i <= kModifierCount; ++i)
    if (kModifierIds[i] == id) return i;
  return 0;
}
inline constexpr DWORD ModifierId(DWORD index) {
  return index >= 1 && index <= kModifierCount ? kModifierIds[index] : kUnknownModifier;
}

// lParam of the modifier-state message: index in bits 0..7, state in 8..15.
inline constexpr LPARAM ModifierMessageParam(DWORD index, DWORD state) {
  return static_cast<LPARAM>((index & 0xFFu) | (state & 0xFFu) << 8);
}

// --- the driver module --------------------------------------------------------

inline constexpr WCHAR kModuleName[] = u"KEYBOARD.DLL";
inline constexpr WCHAR kGetInfoEntry[] = u"KeybdDriverGetInfo";
inline constexpr WCHAR kGetScanCodeEntry[] = u"SCRemap_GetKeyboardScanCode";
inline constexpr WCHAR kSetModifierCycleEntry[] = u"keybdConfig_SetModifierCycle";
inline constexpr WCHAR kGetModifierCycleEntry[] = u"keybdConfig_GetModifierCycle";

// KeybdDriverGetInfo queries: the keyboard type text into 260 UTF-16 units,
// and whether remapping is supported into a one-byte flag.
inline constexpr UINT kInfoKeyboardType = 1002;
inline constexpr UINT kInfoRemapSupported = 1003;
inline constexpr std::size_t kKeyboardTypeChars = 260;

// Nonzero on success.
typedef BOOL (*KeybdDriverGetInfoFn)(DWORD index, UINT info, void *output);
// 0, kScanCodeNone, or another driver code.
typedef DWORD (*GetKeyboardScanCodeFn)(DWORD virtualKey, WORD *scanCode);
inline constexpr DWORD kScanCodeNone = 4;
// Proprietary driver codes, 0 on success.
typedef DWORD (*SetModifierCycleFn)(int modifierId, int cycle);
typedef DWORD (*GetModifierCycleFn)(int modifierId, int *cycle);

// --- the keyboard message queue -------------------------------------------------

inline constexpr WCHAR kQueueName[] = u"KbdMsgApiQueue";
inline constexpr DWORD kQueueMaxMessages = 64;
inline constexpr DWORD kQueueOptionsSize = 20;

inline constexpr DWORD kMessageHeaderSize = 12;
inline constexpr DWORD kMessageBodySize = 76;
inline constexpr std::size_t kEventNameChars = 32;
// flags bit 0: the sender waits and named its completion event.
inline constexpr DWORD kFlagWaitForCompletion = 0x1;

// One message; the first 88 bytes are meaningful, the rest zero.
struct KBD_MSG {
  DWORD headerSize;  // kMessageHeaderSize
  DWORD bodySize;    // kMessageBodySize
  DWORD reserved;
  DWORD command;     // a key function code
  DWORD parameter;   // its argument
  DWORD flags;
  WCHAR eventName[kEventNameChars];  // terminated; empty without kFlagWaitForCompletion
  BYTE tail[180];
};
VSL_RECORD_SIZE_ALL(KBD_MSG, 268);
VSL_RECORD_OFFSET_ALL(KBD_MSG, command, 12);
VSL_RECORD_OFFSET_ALL(KBD_MSG, parameter, 16);
VSL_RECORD_OFFSET_ALL(KBD_MSG, flags, 20);
VSL_RECORD_OFFSET_ALL(KBD_MSG, eventName, 24);
VSL_RECORD_OFFSET_ALL(KBD_MSG, tail, 88);
inline constexpr DWORD kMessageSize = sizeof(KBD_MSG);

// Completion events are named "KbdMsgApiEvt" and eight lower-case hex digits.
inline constexpr WCHAR kEventNamePrefix[] = u"KbdMsgApiEvt";
inline constexpr std::size_t kEventNameLength = 20;

// --- the broadcast window -----------------------------------------------------

inline constexpr WCHAR kBroadcastWindowClass[] = u"KeyboardBrodcastWindowClass";
// Sent to the broadcast window: lParam a modifier index, the answer its state
// (-1 for an index the keyboard does not know).
inline constexpr UINT KBD_MSG_GET_MODIFIER_STATE = 0x400;
// Registered, broadcast: wParam a change stamp, lParam ModifierMessageParam.
inline constexpr WCHAR kModifierStatesMessage[] = u"KeyboardModifierKeyStatesMessage";
// Registered, broadcast: wParam the letter proposed, 0 once it is completed.
inline constexpr WCHAR kCurrentKeyMessage[] = u"KeyboardCurrentKeyMessage";

}  // namespace vsl::proto::keyboard
