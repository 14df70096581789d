// libVslToolCommands: the library operations vsl offers as control commands
// (led-set, sound-tone, profile-*, ras-*, security-*, sysinfo-*, pdata-*,
// shell-unlock, peripheral-*, bluetooth-unpair, net-*). Loading the library
// registers them with vslemu::control::AddCommand. vsl links it; the
// emulator's dispatcher loads it into any other owner (an application) the
// first time another shell sends it a command it does not know, so those
// commands reach whatever program owns the terminal.
//
// Besides the commands, what vsl shares with them: the text helpers every
// command uses, and the waits of a vsl that owns the terminal on what its
// commands do when another shell runs them there.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "vslemu/text.h"

#if defined(VSL_TOOL_BUILDING)
#define VSL_TOOL_API __attribute__((visibility("default")))
#else
#define VSL_TOOL_API
#endif

namespace vsl {

// Output helpers: the emulator's, so both print texts alike.
using vslemu::Hex;
using vslemu::HexBytes;
using vslemu::JsonString;
using vslemu::ParseHexBytes;
using vslemu::Shown;
using vslemu::Utf16ToUtf8;
using vslemu::Utf8ToUtf16;

// Decimal, or hexadecimal after 0x; nothing else.
VSL_TOOL_API bool ParseCode(const std::string &text, uint32_t *code);

// Clears a secret's characters before the string lets them go.
VSL_TOOL_API void Wipe(std::string &s);
VSL_TOOL_API void Wipe(std::u16string &s);

namespace commands {

// A security level as vsl takes it: 1, 2 or 4.
VSL_TOOL_API bool ParseSecurityLevel(const std::string &text, uint32_t *level);
// The security service's result code as a word ("ok", "not ready", ...).
VSL_TOOL_API const char *SecurityResultName(uint32_t result);

// Connections this process hung up (ras-hangup, ras-remove), counted, so a
// dial that holds its line learns that another shell ended it.
VSL_TOOL_API unsigned HangUps();
// Waits until HangUps() differs from `seen` or `timeout` passed; true on a hang-up.
VSL_TOOL_API bool WaitForHangUp(unsigned seen, std::chrono::milliseconds timeout);

// Waits until this process runs sound-stop-repeat (after its last
// sound-repeat) or `timeout` passed; true when it was stopped.
VSL_TOOL_API bool WaitForStopRepeat(std::chrono::milliseconds timeout);

// Whether this process ran shell-unlock, for the vsl that holds the lock.
VSL_TOOL_API bool ShellUnlockAsked();

}  // namespace commands
}  // namespace vsl
