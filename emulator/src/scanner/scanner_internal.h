// Pieces the scan-control driver, the imager and their factory share: the
// [scanner] section as read from the profile, the settings file, the
// engine's memory of the last decoded bar code.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vslemu/profile.h"
#include "vslemu/scanner.h"
#include "vslproto/imager.h"
#include "vslproto/scan_control.h"

namespace vslemu::scanner {

// Texts the detection and imager requests answer fit in the bytes the
// library offers, with their terminator.
inline constexpr std::size_t kMaxShortTextChars = vsl::proto::scanner::kTypeAnswerBytes / sizeof(WCHAR) - 1;
static_assert(vsl::proto::scanner::kDeviceNameAnswerBytes == vsl::proto::scanner::kTypeAnswerBytes &&
              vsl::proto::scanner::kVersionAnswerBytes == vsl::proto::scanner::kTypeAnswerBytes);

struct ImagerConfig {
  bool present = true;
  std::u16string name = u"Pixelune PX-100";
  std::u16string driverVersion = u"2.4.1";
  std::u16string firmwareVersion = u"PX100-FW 1.08";
};

struct ScannerConfig {
  bool enabled = true;
  bool internalPresent = true;
  std::u16string internalType = u"Imager SE4500";
  std::optional<std::u16string> externalType;  // none: no external scanner
  // Initial stored values, in index order.
  std::vector<std::pair<std::u16string, uint32_t>> settings;
  ImagerConfig imager;
};

// The settings every scan engine starts with, before the profile's.
std::vector<std::pair<std::u16string, uint32_t>> DefaultSettings();

// Reads the [scanner] section (which must exist). False with every problem
// in `error`, one "file:line:column: what" per line; warnings go to the
// debug output.
bool ReadScannerConfig(const Profile &profile, ScannerConfig *config, std::string *error);

// The enable setting that governs a symbology ("EAN13Enable"), or null.
const char16_t *SymbologyEnableSetting(uint32_t code);

// Setting keys compare case-blind (ASCII), as the platform's names do.
bool SameKey(std::u16string_view a, std::u16string_view b);

// The settings file: one "Key=value" line per setting, UTF-8.
// Load gives the pairs it could read; unreadable lines go to `problems`.
std::vector<std::pair<std::u16string, uint32_t>> LoadSettingsFile(const std::string &path,
                                                                  std::vector<std::string> *problems);
// Writes a new file beside the old one and renames it into place.
bool SaveSettingsFile(const std::string &path, const std::vector<std::pair<std::u16string, uint32_t>> &settings,
                      std::string *error);

inline HWND WindowFromField(DWORD field) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(field)); }

// What the engine saw last: the imager renders it into its pictures.
struct Decoded {
  uint32_t symbology = 0;
  std::u16string data;
};

class Engine {
 public:
  void Decoded(uint32_t symbology, std::u16string data) {
    std::lock_guard<std::mutex> lk(mu_);
    last_ = scanner::Decoded{symbology, std::move(data)};
  }
  std::optional<scanner::Decoded> Last() const {
    std::lock_guard<std::mutex> lk(mu_);
    return last_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<scanner::Decoded> last_;
};

std::unique_ptr<ScannerHardware> MakeScanControlDriver(const ScannerConfig &config, const std::string &folder,
                                                       std::shared_ptr<Engine> engine);
std::unique_ptr<ImagerHardware> MakeImagerDriver(const ImagerConfig &config, const std::string &folder,
                                                 std::shared_ptr<Engine> engine);
// Announces the imager as an image capture device (after activation).
bool AnnounceImager(ImagerHardware &imager, std::string *error);

}  // namespace vslemu::scanner
