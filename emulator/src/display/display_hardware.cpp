// The screen: its facts and escapes for the host's graphics services, and the
// rotations it accepts.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "display/display_internal.h"
#include "terminal/drivers.h"
#include "vslhost/gdi.h"
#include "vslhost/kernel.h"
#include "vslproto/display.h"

namespace vslemu {
namespace {

namespace dsp = vsl::proto::display;

// The host reaches this object through two static callbacks and a raw context pointer. The
// configuration is fixed at construction; what can change later is held in atomics, as setters and
// callbacks may run on different threads.
class Screen final : public DisplayHardware {
 public:
  explicit Screen(const display::DisplayConfig &c) : config_(c) {
    colourEscape_ = c.colourEscape;
    panelEscape_ = c.panelEscape;
  }
  // Takes the driver away from the host while the object still exists, so no callback is left with
  // a dangling context.
  ~Screen() override { VslHostSetDisplayDriver(nullptr); }

  bool Install(std::string *error) {
    VslDisplayDriver d{};
    d.width = config_.width;
    d.height = config_.height;
    d.widthMm = config_.widthMm;
    d.heightMm = config_.heightMm;
    d.bitsPerPixel = config_.bitsPerPixel;
    d.orientations = config_.orientations;
    d.escape = &Escape;
    d.rotate = &Rotate;
    d.context = this;
    if (VslHostSetDisplayDriver(&d)) return true;
    if (error != nullptr) *error = "the host refused the display (error " + std::to_string(GetLastError()) + ")";
    return false;
  }

  void SetEscapes(bool colourInfo, bool panelInfo) override {
    colourEscape_ = colourInfo;
    panelEscape_ = panelInfo;
  }
  void FailRotations(bool fail) override { failRotations_ = fail; }
  uint64_t Rotations() const override { return rotations_.load(); }

 private:
  // Returns 1 when answered, -1 when the output buffer is too small and 0 otherwise. A
  // switched-off escape falls through to 0, just like an unknown one.
  static int Escape(void *context, int escape, int, LPCSTR, int outSize, LPSTR out) {
    auto *self = static_cast<Screen *>(context);
    if (escape == dsp::kEscapeColourInfo && self->colourEscape_) {
      dsp::DISPLAY_COLOUR_INFO info{};
      if (outSize < static_cast<int>(sizeof info)) return -1;
      // The sense is inverted: a colour screen reports 0.
      info.monochrome = self->config_.colour ? 0 : 1;
      std::memcpy(out, &info, sizeof info);
      return 1;
    }
    if (escape == dsp::kEscapePanelInfo && self->panelEscape_) {
      dsp::DISPLAY_PANEL_INFO info{};
      if (outSize < static_cast<int>(sizeof info)) return -1;
      // These are millimetres, not pixels.
      info.width = self->config_.widthMm;
      info.height = self->config_.heightMm;
      info.panelType = self->config_.panelType;
      std::memcpy(out, &info, sizeof info);
      return 1;
    }
    return 0;
  }

  // Ignores the requested orientation, as the accepted ones were given to the host in Install. A
  // refused rotation is not counted.
  static BOOL Rotate(void *context, DWORD) {
    auto *self = static_cast<Screen *>(context);
    if (self->failRotations_) return FALSE;
    ++self->rotations_;
    return TRUE;
  }

  const display::DisplayConfig config_;
  std::atomic<bool> colourEscape_{true};
  std::atomic<bool> panelEscape_{true};
  std::atomic<bool> failRotations_{false};
  std::atomic<uint64_t> rotations_{0};
};

}  // namespace

DisplayHardware *DisplayHardware::Of(const Terminal &terminal) { return terminal.Part<DisplayHardware>(); }

DisplayHardware *DisplayHardware::Installed() {
  Terminal *t = CurrentTerminal();
  return t != nullptr ? Of(*t) : nullptr;
}

bool MakeDisplayHardware(Terminal &terminal, std::string *error) {
  // Having no screen is a valid setup, so this succeeds without adding a part.
  if (!terminal.profile().HasSection("display")) return true;
  display::DisplayConfig config;
  if (!display::DisplayConfigOf(terminal.profile(), &config, error)) return false;
  auto screen = std::make_unique<Screen>(config);
  // On failure the unique_ptr destroys the screen. On success the move below transfers ownership
  // without moving the object, so the context pointer stays valid.
  if (!screen->Install(error)) return false;
  terminal.AddPart(std::move(screen));
  return true;
}

}  // namespace vslemu
