// The terminal profile: what one emulated terminal is (model, platform, its
// trigger sources, scanner, batteries, LEDs, ports, adapters), read from a
// terminal folder's terminal.toml or taken from the built-in default.
// docs/terminal-profile.md describes the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vslemu/api.h"

namespace vslemu {

// One trigger source the trigger driver knows from the start.
struct TriggerSource {
  uint32_t id = 0;                               // 0x100 + key code for a key used as a trigger
  std::u16string name;                           // friendly name; empty = none
  std::optional<uint32_t> doubleClickTime;       // per-source override, in the driver's units
};

class VSLEMU_API Profile {
 public:
  // The built-in default profile.
  Profile();
  Profile(const Profile &) = default;
  Profile &operator=(const Profile &) = default;
  Profile(Profile &&) noexcept = default;
  Profile &operator=(Profile &&) noexcept = default;
  ~Profile();

  // The text of the built-in default, as written into a new terminal folder.
  static std::string_view BuiltInText();

  // Reads a profile file. On failure returns false, leaves `out` alone and
  // puts every problem into `error`, one "file:line:column: what" per line.
  // Unknown keys are no failure: they land in warnings().
  static bool Load(const std::string &path, Profile &out, std::string &error);
  // The same from text; `sourceName` stands for the file in messages.
  static bool Parse(std::string_view text, const std::string &sourceName, Profile &out, std::string &error);

  const std::string &source() const;    // the file it came from, or "<built-in>"
  const std::vector<std::string> &warnings() const;  // "file:line:column: unknown key ..."

  // [terminal]
  const std::string &model() const;       // UTF-8
  const std::string &platform() const;    // the platform name KernelIoControl reports ("WindowsCE", "PocketPC")
  const std::string &oemInfo() const;     // the OEM info text KernelIoControl reports
  // The software version (IOCTL_HAL_GET_SOFTWARE_VERSION) and the two parts
  // of the device identifier (IOCTL_HAL_GET_DEVICEID), ASCII.
  const std::string &softwareVersion() const;
  const std::string &presetId() const;
  const std::string &platformIdText() const;
  // The folders under the file system's root ("Temp", "Flash Disk"), UTF-8.
  const std::vector<std::string> &stores() const;
  // What GetVersionExW and GetLocaleInfoW report: build number, platform
  // id and the default locale id (LCID).
  uint32_t osBuild() const;
  uint32_t platformId() const;
  uint32_t localeId() const;

  // [trigger]
  bool hasTrigger() const;
  uint32_t triggerDoubleClickTime() const;
  const std::vector<TriggerSource> &triggerSources() const;
  const TriggerSource *FindTriggerSource(uint32_t id) const;

  // Sections later drivers read for themselves. A table section counts 1, an
  // array of tables ([[battery]]) its entries, a missing one 0.
  bool HasSection(std::string_view name) const;
  std::size_t SectionCount(std::string_view name) const;

  // The parsed document, for the emulator's own drivers (a toml::table; see
  // the emulator's profile_toml.h). Opaque here so the public header does
  // not carry the parser.
  const void *document() const;

  struct Data;  // opaque outside the emulator

 private:
  std::shared_ptr<const Data> data_;
  explicit Profile(std::shared_ptr<const Data> data);
};

}  // namespace vslemu
