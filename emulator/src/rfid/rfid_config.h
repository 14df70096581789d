// What the emulated RFID readers read: the profile's [rfid] section and the
// tag file the terminal keeps in its folder. Both are outside data: the
// readers here check every value before a tag is made of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "profile/profile_toml.h"
#include "vslemu/rfid.h"

namespace vslemu::rfid {

inline constexpr char kTagFile[] = "rfid-tags.txt";
// What the terminal keeps of tags: the tag file stays well inside the cap of
// the folder's driver state (two hexadecimal digits a byte).
inline constexpr std::size_t kMaxTags = 64;
inline constexpr std::size_t kMaxTagMemory = 256 * 1024;  // all tags together

struct ReaderConfig {
  std::u16string name;
  std::u16string manufacturer = u"Vantor Solvane";
  uint32_t major = 1;
  uint32_t minor = 0;
  std::vector<uint8_t> types = {1, 3};
};

struct TagConfig {
  RfidTagDefinition definition;
  bool inField = true;
  std::u16string reader;  // empty: the first reader
};

struct RfidConfig {
  std::vector<ReaderConfig> readers;
  std::vector<TagConfig> tags;
};

// A tag identifier as the readers compare it: zero-padded to 32 bytes.
std::vector<uint8_t> PaddedTagId(const std::vector<uint8_t> &id);

// Whether `definition` is a tag the terminal can hold; the reason otherwise.
bool CheckTag(const RfidTagDefinition &definition, std::string *error);

// Reads [rfid]: problems go to `diag` (false when there were any).
bool ParseRfid(const toml::table &section, ProfileDiagnostics &diag, RfidConfig *config);

// The tag file: one line per tag,
//   tag ID type=T blocks=N size=B data=HEX [locked=1,2]
// Lines that do not make a tag are left out and reported in `problems`.
std::vector<RfidTagDefinition> ParseTagFile(std::string_view text, std::vector<std::string> *problems);
std::string FormatTagFile(const std::vector<RfidTagDefinition> &tags);

}  // namespace vslemu::rfid
