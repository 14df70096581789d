// The emulated terminal's system pieces: the power controller's permanent
// data area "PCO1:" ([permanent_data]).
//
//   auto *pco = vslemu::PermanentDataHardware::Installed();
#pragma once

#include <string>
#include <vector>

#include "vslemu/api.h"
#include "vslemu/driver.h"
#include "vslproto/pco.h"

namespace vslemu {

class Terminal;

inline constexpr auto &kPcoStreamName = vsl::proto::pco::kStreamName;

// The permanent data area: `size` bytes (the profile's [permanent_data]
// size), kept in the terminal folder's permanent-data.bin and replaced whole
// (a new file, then renamed) on every write, so it survives a restart. Every
// read and write is checked against the area.
class VSLEMU_API PermanentDataHardware : public EmulatedDriver {
 public:
  ~PermanentDataHardware() override;

  static PermanentDataHardware *Of(const Terminal &terminal);
  static PermanentDataHardware *Installed();

  virtual std::vector<BYTE> Area() const = 0;
  // Replaces the area's bytes (cut or zero-filled to its size) and keeps
  // them. False with the reason when they cannot be kept.
  virtual bool SetArea(const std::vector<BYTE> &bytes, std::string *error) = 0;

 protected:
  explicit PermanentDataHardware(std::u16string streamName) : EmulatedDriver(std::move(streamName)) {}
};

// The area a kept file gives for an area of `size` bytes: its bytes up to
// the size, zero after them.
VSLEMU_API std::vector<BYTE> PermanentAreaFromFile(std::string_view file, std::size_t size);

// The largest area a profile may give.
inline constexpr std::size_t kMaxPermanentAreaBytes = 65536;

}  // namespace vslemu
