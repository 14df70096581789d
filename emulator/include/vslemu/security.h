// Control of the emulated security service "SEC1:": its readiness (the named
// event "SolSecurity-Ready"), the level, the dialogs an application opened
// (they stay open until answered or cancelled here), the passwords, and the
// registrations for change notifications.
//
// Each change of the level sets every registered event and posts every
// registered window its message with wParam the new level and lParam the
// level before. The level is kept in the terminal folder
// (security-state.txt), so it survives a restart.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vslemu/driver.h"
#include "vslproto/security.h"

namespace vslemu {

class Terminal;

// Limits a stored form must keep, and the rounds a new one gets.
inline constexpr uint32_t kSecurityHashIterations = 100000;
inline constexpr uint32_t kSecurityMaxIterations = 10000000;
inline constexpr std::size_t kSecurityMaxPasswordChars = 255;

enum class SecurityDialog : uint8_t { None, Change, Config };

struct SecurityState {
  bool ready = false;
  uint32_t level = 0;
  SecurityDialog dialog = SecurityDialog::None;
  std::size_t events = 0;   // registered events (each name once)
  std::size_t windows = 0;  // registered windows (each window and message once)
  uint64_t changes = 0;     // changes of the level since the driver started
  bool passwords[3] = {};   // whether levels 1, 2 and 4 have a password
};

class VSLEMU_API SecurityHardware : public EmulatedDriver {
 public:
  ~SecurityHardware() override;

  static SecurityHardware *Of(const Terminal &terminal);
  static SecurityHardware *Installed();

  virtual SecurityState State() const = 0;
  // Sets or resets "SolSecurity-Ready". While not ready the service opens no
  // handle and answers no request (ERROR_NOT_READY). A delayed start still
  // pending is called off by either.
  virtual void SetReady(bool ready) = 0;
  // The level changes as if the user had typed its password; false for a
  // value that is no level. Notifies when the level differs.
  virtual bool SetLevel(uint32_t level) = 0;
  // Closes the open dialog: answered, the level becomes `level` (as the user
  // chose it there); cancelled, nothing changes. False when no dialog is open
  // (or `level` is no level).
  virtual bool AnswerDialog(uint32_t level) = 0;
  virtual bool CancelDialog() = 0;
  // Waits until a dialog is open.
  virtual bool WaitForDialog(std::chrono::milliseconds timeout) const = 0;
  // Replaces the password of a level (empty: none; then only an empty
  // password enters it). Kept in its stored form, never in the clear.
  virtual bool SetPassword(uint32_t level, std::u16string_view password,
                           uint32_t iterations = kSecurityHashIterations) = 0;
  // Waits until the count of changes passes `seen`.
  virtual bool WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const = 0;

 protected:
  using EmulatedDriver::EmulatedDriver;
};

// The stored form of a password: "pbkdf2-sha1$ITERATIONS$SALT$KEY", salt
// (16 random bytes) and derived key (20 bytes) in lower-case hexadecimal,
// PBKDF2-HMAC-SHA1 over the password's UTF-8. Empty for a password that is
// not valid UTF-16 (an unpaired surrogate).
VSLEMU_API std::string HashSecurityPassword(std::u16string_view password, uint32_t iterations = kSecurityHashIterations);

}  // namespace vslemu
