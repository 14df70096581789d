// The emulated scanner hardware: the scan-control service "SCS0:" (settings,
// enabled state, soft scans, registered windows and the bar codes delivered
// to them) and the imager "PSD1:" (power, scanning, picture settings, trigger
// capture and image files).
//
// The drivers answer the scanner protocols through the device manager (the
// library's side). This header is the other side: what a test, `vsl` or the
// demo uses to play the hardware (present a bar code to the engine, let a scan
// fail, pull and release the trigger, click) and to look inside the drivers.
//
//   auto *scanner = vslemu::ScannerHardware::Installed();
//   scanner->Scan(11, u"4006381333931");   // EAN 13 to every registered window
//
// Both exist when the terminal's profile has a [scanner] section (the imager
// unless [scanner.imager] says present = false).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vslemu/api.h"
#include "vslemu/driver.h"
#include "vslproto/imager.h"
#include "vslproto/scan_control.h"

namespace vslemu {

class Terminal;

using vsl::proto::scanner::kScanControlStreamName;
inline constexpr auto &kImagerStreamName = vsl::proto::scanner::kDefaultImagerStreamName;

// Longest bar code the engine delivers, in UTF-16 characters (8192 bytes of
// WM_COPYDATA data). Longer data is refused, never cut.
inline constexpr std::size_t kMaxBarcodeChars = 4096;
using vsl::proto::scanner::kMaxSymbologyCode;
using vsl::proto::scanner::kScanFailedNoDecode;
using vsl::proto::scanner::kScanFailedTimeout;
inline constexpr uint32_t kImagerTriggerMessage = vsl::proto::scanner::PSD_MSG_TRIGGER;

// What happened to one event played on the scanner.
enum class ScanStatus : uint8_t {
  Queued,              // handed to the delivery thread for every registered window
  Disabled,            // the scanner is disabled: nothing is delivered
  NoWindow,            // no window is registered: nothing is delivered
  TooLong,             // more than kMaxBarcodeChars characters
  BadSymbology,        // a code above kMaxSymbologyCode
  SymbologyDisabled,   // the symbology's enable setting is 0 in the active settings
  Stopped,             // the driver is stopping
};
VSLEMU_API const char *ScanStatusText(ScanStatus status);

struct ScanSetting {
  std::u16string key;
  uint32_t stored = 0;  // what GET_SETTING_VALUE answers and SET_SETTING_VALUE changes
  uint32_t active = 0;  // what the scanner uses; RELOAD_SETTINGS copies stored to active
};

struct ScanCounters {
  uint64_t sent = 0;     // messages that reached a window (sent or posted)
  uint64_t failed = 0;   // messages a window did not take (gone, hung, full queue)
  uint64_t dropped = 0;  // events still queued when the driver stopped
};

// A bar code as the engine decodes it: binary data becomes one character per
// byte (U+0000..U+00FF), as the engine hands out raw bytes.
VSLEMU_API std::u16string BarcodeFromBytes(const std::vector<uint8_t> &bytes);
// "EAN13", "ean-13", "QR", "Code128", ... or a code number ("11", "0x1C").
// False for a name it does not know or a number above kMaxSymbologyCode.
VSLEMU_API bool ParseSymbology(std::string_view text, uint32_t *code);

class VSLEMU_API ScannerHardware : public EmulatedDriver {
 public:
  ~ScannerHardware() override;

  static ScannerHardware *Of(const Terminal &terminal);
  static ScannerHardware *Installed();

  // A bar code in front of the engine. It ends a soft scan in progress; the
  // bar code goes to every registered window as WM_COPYDATA.
  virtual ScanStatus Scan(uint32_t symbology, std::u16string_view data) = 0;
  // UTF-8 text (ill-formed sequences become U+FFFD).
  virtual ScanStatus ScanText(uint32_t symbology, std::string_view utf8) = 0;
  // A scan that saw no readable code: the scan-failed message with `reason`.
  // It also ends a soft scan in progress.
  virtual ScanStatus ScanFailed(uint32_t reason) = 0;
  // The scan trigger pulled (true) or let go (false).
  virtual ScanStatus Trigger(bool active) = 0;
  virtual ScanStatus SingleClick() = 0;
  virtual ScanStatus DoubleClick(char16_t character) = 0;

  // A bar code the next soft scan finds; several wait in order.
  virtual void QueueSoftScanCode(uint32_t symbology, std::u16string data) = 0;
  virtual std::size_t QueuedSoftScanCodes() const = 0;
  virtual bool SoftScanInProgress() const = 0;

  virtual bool Enabled() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
  // Registered windows, in registration order.
  virtual std::vector<HWND> Windows() const = 0;
  virtual std::vector<ScanSetting> Settings() const = 0;
  virtual std::optional<uint32_t> ActiveSetting(std::u16string_view key) const = 0;
  virtual ScanCounters Counters() const = 0;
  // Waits until every event played so far has been handed to the windows.
  virtual bool WaitDelivered(std::chrono::milliseconds timeout) const = 0;
  // The settings file in the terminal folder, empty when the terminal has none.
  virtual std::string SettingsFile() const = 0;

 protected:
  explicit ScannerHardware(std::u16string streamName) : EmulatedDriver(std::move(streamName)) {}
};

// An image the imager captured, as its file holds it now.
struct CapturedImage {
  std::string name;   // the file name the capture asked for
  std::string path;   // where the driver stored it
  std::string bytes;  // the file's content (a binary PGM, "P5")
};

class VSLEMU_API ImagerHardware : public EmulatedDriver {
 public:
  ~ImagerHardware() override;

  static ImagerHardware *Of(const Terminal &terminal);
  static ImagerHardware *Installed();

  // The imager's trigger. While trigger capture is on and the imager is
  // powered, each posts kImagerTriggerMessage to the trigger-capture window.
  // False when nothing was posted.
  virtual bool PressTrigger() = 0;
  virtual bool ReleaseTrigger() = 0;

  virtual bool Powered() const = 0;
  virtual bool Scanning() const = 0;
  virtual HWND TriggerCaptureWindow() const = 0;  // null when trigger capture is off
  // Where captured images go (created on the first capture).
  virtual std::string ImageFolder() const = 0;
  // Images captured since install.
  virtual uint64_t Captures() const = 0;
  // The newest captured image, read back from its file (through the folder
  // rules, at most the largest picture the imager makes); false when none
  // was captured or its file is gone or not a regular file of that size.
  virtual bool LastImage(CapturedImage *image, std::string *why) const = 0;

 protected:
  explicit ImagerHardware(std::u16string streamName) : EmulatedDriver(std::move(streamName)) {}
};

}  // namespace vslemu
