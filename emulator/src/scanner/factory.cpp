// Installs the scanner hardware of a terminal whose profile has a [scanner]
// section: the scan-control service and, unless the profile says otherwise,
// the imager with its image-capture announcement.
#include <memory>
#include <string>

#include "scanner/scanner_internal.h"
#include "terminal/drivers.h"
#include "vslemu/terminal.h"

namespace vslemu {

bool MakeScannerDrivers(Terminal &terminal, std::string *error) {
  using namespace scanner;
  if (!terminal.profile().HasSection("scanner")) return true;  // a terminal without a scan engine
  ScannerConfig config;
  if (!ReadScannerConfig(terminal.profile(), &config, error)) return false;
  // Both drivers front one engine: the imager pictures what the scanner decoded.
  auto engine = std::make_shared<Engine>();
  if (!terminal.AddDriver(MakeScanControlDriver(config, terminal.folder(), engine), error)) return false;
  if (!config.imager.present) return true;
  auto imager = MakeImagerDriver(config.imager, terminal.folder(), engine);
  ImagerHardware *announced = imager.get();
  if (!terminal.AddDriver(std::move(imager), error)) return false;
  return AnnounceImager(*announced, error);
}

}  // namespace vslemu
