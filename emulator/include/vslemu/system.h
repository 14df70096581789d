// The emulated terminal's system pieces: what its OEM layer answers about
// itself, its memory and its division ([system]), the about-device library,
// the shell's task bar, and the power controller's permanent data area
// "PCO1:" ([permanent_data]).
//
//   auto *system = vslemu::SystemHardware::Installed();
//   auto *pco = vslemu::PermanentDataHardware::Installed();
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vslemu/api.h"
#include "vslemu/driver.h"
#include "vslemu/terminal.h"
#include "vslproto/pco.h"

namespace vslemu {

class Terminal;

// The program/store division in pages; `pendingStorePages` is a change that
// applies at the next boot (0: none).
struct MemoryDivision {
  uint32_t storePages = 0;
  uint32_t ramPages = 0;
  uint32_t pageSize = 4096;
  uint32_t pendingStorePages = 0;
};

// What reached the shell's task bar and its first child.
struct ShellState {
  bool running = false;
  uint64_t barTaps = 0;    // button messages the bar's own procedure took
  uint64_t childTaps = 0;  // the same for its first child
  uint64_t keys = 0;       // key messages that reached the bar
};

class VSLEMU_API SystemHardware : public TerminalPart {
 public:
  ~SystemHardware() override;
  static SystemHardware *Of(const Terminal &terminal);
  static SystemHardware *Installed();

  virtual MemoryDivision Division() const = 0;
  // Whether the about-device library answers (its entry point returns 0
  // when not), and its "name - value" items.
  virtual void SetAboutAnswers(bool answers) = 0;
  virtual void SetAboutItems(std::vector<std::pair<std::string, std::string>> items) = 0;

  // The task bar: a tap at x on the bar (child: on its first child), sent
  // as a button down and up to its window as the touch panel would, and
  // waited for. False when the shell is not running.
  virtual bool Tap(bool child, uint16_t x) = 0;
  virtual ShellState Shell() const = 0;
  // Ends the shell's thread and its windows (a shell that crashed).
  virtual void StopShell() = 0;
};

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

// The kept division's text (system-state.txt) and its reader: false for
// anything but whole key=value lines of the four keys with a consistent
// division, which the profile's then replaces.
VSLEMU_API std::string DivisionText(const MemoryDivision &division);
VSLEMU_API bool ParseDivision(std::string_view text, MemoryDivision *division);

// The largest area a profile may give.
inline constexpr std::size_t kMaxPermanentAreaBytes = 65536;

}  // namespace vslemu
