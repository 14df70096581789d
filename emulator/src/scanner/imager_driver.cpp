// The emulated imager "PSD1:", announced as an image capture device: power
// and scanning state, its name and versions, picture settings with their
// ranges, trigger capture, and image capture into real files (binary PGM
// pictures of the last decoded bar code, or a test pattern).
//
// Units are the imager's own: sizes in pixels, exposure time in
// milliseconds, the file size in bytes. Captured images go to
// "<terminal folder>/images/"; on a bare host to a private temporary folder
// that goes away with the driver.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "scanner/scanner_internal.h"
#include "vslemu/terminal.h"
#include "vslemu/text.h"
#include "vslhost/folder.h"
#include "vslhost/kernel.h"
#include "vslhost/windows.h"
#include "vslproto/imager.h"

namespace vslemu {

// Emulates the imager as a device driver that answers control requests and renders pictures into
// files. A request goes from IoControl through the table in Requests to a small handler, which
// reads or changes state under mu_. Capture joins the pieces: it copies the picture settings,
// takes the last decoded bar code from the Engine shared with the scan-control driver, lets Render
// draw it and records the file for LastImage. Trigger presses run the other way, from a control
// command to the window a client registered. The driver must be added to the terminal before
// AnnounceImager is called.
ImagerHardware::~ImagerHardware() = default;

// Finds the driver by its stream name.
ImagerHardware *ImagerHardware::Of(const Terminal &terminal) { return terminal.Driver<ImagerHardware>(kImagerStreamName); }

// Null without a current terminal as well as without an imager, so callers must test the result.
ImagerHardware *ImagerHardware::Installed() {
  Terminal *t = CurrentTerminal();
  return t != nullptr ? Of(*t) : nullptr;
}

namespace scanner {
namespace {

namespace proto = vsl::proto::scanner;

// Both ends are allowed values. The same constants feed the defaults in Picture, the checks in Set
// and the minimum and maximum requests, so a changed limit takes effect in all of them.
struct Range {
  uint32_t min;
  uint32_t max;
  uint32_t initial;
};
constexpr Range kContrast{0, 100, 50};
constexpr Range kBrightness{0, 100, 50};
constexpr Range kExposure{1, 200, 16};
constexpr Range kHorizontal{64, 752, 640};
constexpr Range kVertical{48, 480, 480};
constexpr Range kSubSampling{1, 4, 1};

// A file name the driver takes: no directory part, nothing that climbs out
// of the image folder, no control characters, and short enough for any
// file system.
constexpr std::size_t kMaxFileNameChars = 255;
// The Win32 error code Capture gives when the picture file cannot be written.
constexpr DWORD kErrorWriteFault = 29;

// A default-constructed Picture is the reset state, which the default-settings request relies on.
struct Picture {
  uint32_t contrast = kContrast.initial;
  uint32_t brightness = kBrightness.initial;
  uint32_t exposure = kExposure.initial;
  uint32_t horizontal = kHorizontal.initial;
  uint32_t vertical = kVertical.initial;
  uint32_t subSampling = kSubSampling.initial;
  bool autoExposure = true;
};

// Binary PGM with a top value of 255, hence one byte for each pixel after the header. For 640 by
// 480 the header is 15 bytes long.
std::string PgmHeader(uint32_t width, uint32_t height) {
  return "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
}

// The largest frame without sub-sampling: 15 header bytes + 752 * 480 = 360975. It answers the
// file size request and also limits how much LastImage reads back, so it must not fall below what
// Render can produce.
uint32_t MaxFileSize() {
  return static_cast<uint32_t>(PgmHeader(kHorizontal.max, kVertical.max).size()) + kHorizontal.max * kVertical.max;
}

// Limits before narrowing, since a plain cast would wrap and turn an overexposed 300 into a dark
// 44.
BYTE Clamp(int v) { return static_cast<BYTE>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One grey picture: the bar code's bytes as bars across the middle band of
// the frame (start and stop guards around them), or a gradient with a
// checker when there is nothing to show. Brightness shifts, contrast
// stretches around mid-grey.
std::string Render(const Picture &p, const std::optional<Decoded> &code) {
  // The smallest frame at the strongest sub-sampling is 64 / 4 by 48 / 4, or 16 by 12, so neither
  // side becomes zero.
  const uint32_t w = p.horizontal / p.subSampling;
  const uint32_t h = p.vertical / p.subSampling;
  std::string image = PgmHeader(w, h);
  const std::size_t header = image.size();
  image.resize(header + static_cast<std::size_t>(w) * h);
  std::vector<bool> modules;
  if (code) {
    const bool guard[] = {true, false, true};
    modules.insert(modules.end(), std::begin(guard), std::end(guard));
    // Draws the low eight bits of each character, highest bit first, with a set bit as a dark bar:
    // 'A' (41 hexadecimal) gives 01000001. With both guards, one character takes 3 + 8 + 3 = 14
    // modules.
    for (char16_t c : code->data)
      for (int bit = 7; bit >= 0; --bit) modules.push_back(((c >> bit) & 1) != 0);
    modules.insert(modules.end(), std::begin(guard), std::end(guard));
  }
  // A tenth of the width stays light on the left. At 640 pixels that is 64, and 14 modules share
  // the remaining 512 at 36 pixels each. The width does not go below one pixel, so very long data
  // is cut at the right edge.
  const uint32_t quiet = w / 10;
  const uint32_t moduleWidth =
      modules.empty() ? 1 : std::max<uint32_t>(1, (w - 2 * quiet) / static_cast<uint32_t>(modules.size()));
  // At the initial 50 and 50 the shift is 0 and the gain 100 percent, so the drawn values pass
  // unchanged.
  const int shift = static_cast<int>(p.brightness) - 50;
  const int gain = static_cast<int>(p.contrast) + 50;  // 50..150 percent
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      int v;
      if (code) {
        v = 235;
        // For 480 rows the bars fill rows 120 to 359. x >= quiet must be tested before the
        // subtraction below, which is unsigned and would wrap to a huge module number.
        if (y >= h / 4 && y < h - h / 4 && x >= quiet) {
          const uint32_t m = (x - quiet) / moduleWidth;
          if (m < modules.size() && modules[m]) v = 20;
        }
      } else {
        // Runs from 0 at the left edge to 255 at the right; the divisor is kept at 1 or more.
        v = static_cast<int>(x * 255 / std::max<uint32_t>(1, w - 1));
        // Every other 16-pixel square is inverted, starting with the one at the top left.
        if (((x / 16) + (y / 16)) % 2 == 0) v = 255 - v;
      }
      // With contrast 100, a bar of 20 becomes 128 - 162 = -34 and the background of 235 becomes
      // 288; Clamp makes them 0 and 255.
      v = 128 + (v - 128) * gain / 100 + shift;
      image[header + static_cast<std::size_t>(y) * w + x] = static_cast<char>(Clamp(v));
    }
  }
  return image;
}

// Two dots are refused anywhere, so "a..b.pgm" fails too, while a single leading dot is allowed.
// The backslash and colon are refused because clients may pass Windows-style paths.
bool AcceptableFileName(const std::u16string &name) {
  if (name.empty() || name.size() > kMaxFileNameChars) return false;
  if (name == u"." || name.find(u"..") != std::u16string::npos) return false;
  for (char16_t c : name)
    if (c == u'/' || c == u'\\' || c == u':' || c < 0x20) return false;
  return true;
}

// Carries no data of its own; the driver uses its address to tell which handle is the writer or
// owns the trigger registration.
class ImagerOpen final : public OpenContext {
 public:
  using OpenContext::OpenContext;
};

// Requests and control commands may come from different threads, so the members declared after mu_
// are used under it. The configuration, folder and engine pointer are const and need no lock.
class ImagerDriver final : public ImagerHardware {
 public:
  ImagerDriver(const ImagerConfig &config, std::string folder, std::shared_ptr<Engine> engine)
      : ImagerHardware(kImagerStreamName), config_(config), folder_(std::move(folder)), engine_(std::move(engine)) {}

  // Withdraws the announcement only if one was made. The temporary folder goes last, after
  // Deactivate, and the error_code form keeps a failed removal from throwing out of the
  // destructor. Pictures in a terminal's own folder stay.
  ~ImagerDriver() override {
    if (announced_) AdvertiseInterface(&proto::IMAGE_CAPTURE_DEVICE_CLASS, kImagerStreamName, FALSE);
    Deactivate();
    if (!tempFolder_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(tempFolder_, ec);
    }
  }

  bool Announce(std::string *error) {
    if (!AdvertiseInterface(&proto::IMAGE_CAPTURE_DEVICE_CLASS, kImagerStreamName, TRUE)) {
      if (error != nullptr) *error = "cannot announce the imager: error " + std::to_string(GetLastError());
      return false;
    }
    // Set only after success, so the destructor does not withdraw an announcement that was
    // refused.
    announced_ = true;
    return true;
  }

  // --- hardware control ------------------------------------------------------

  bool PressTrigger() override { return PostTrigger(1); }
  // Posts the same message as a press, with 0 in place of 1 as its first parameter.
  bool ReleaseTrigger() override { return PostTrigger(0); }

  bool Powered() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return powered_;
  }
  bool Scanning() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return scanning_;
  }
  // Null while trigger capture is off, and again once the handle that turned it on is closed.
  HWND TriggerCaptureWindow() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return triggerWindow_;
  }
  // On a bare host this is empty until the first capture creates the temporary folder.
  std::string ImageFolder() const override {
    std::lock_guard<std::mutex> lk(mu_);
    if (!folder_.empty()) return folder_ + "/images";
    return tempFolder_;
  }

 protected:
  // Anyone may open the imager to ask about it, but only one handle at a time
  // may drive it (open with write access).
  std::unique_ptr<OpenContext> CreateOpen(DWORD access, DWORD shareMode) override {
    std::lock_guard<std::mutex> lk(mu_);
    if ((access & GENERIC_WRITE) != 0) {
      // Checked under the same lock that records the new writer, so two simultaneous opens cannot
      // both succeed.
      if (writer_ != nullptr) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return nullptr;
      }
      auto open = std::make_unique<ImagerOpen>(*this, access, shareMode);
      // A borrowed pointer, since the caller owns the handle. OnClose must clear it, or later
      // opens for writing would be refused.
      writer_ = open.get();
      return open;
    }
    return std::make_unique<ImagerOpen>(*this, access, shareMode);
  }

  void OnClose(OpenContext &open) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (writer_ == &open) writer_ = nullptr;
    // Closing the registering handle also ends trigger capture, so a client that goes away without
    // turning it off gets no further messages.
    if (triggerOwner_ == &open) {
      triggerOwner_ = nullptr;
      triggerWindow_ = nullptr;
    }
  }

  BOOL IoControl(OpenContext &open, DWORD code, const BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    // The const is cast away only to fit IoRequest; the handlers here just read the input.
    IoRequest r{open, code, const_cast<BYTE *>(in), inSize, out, outSize, returned};
    return Dispatch<ImagerDriver>(*this, Requests(), {}, r);
  }

 private:
  using Self = ImagerDriver;
  // Handlers for value requests copy four bytes from r.in without checking the size themselves, so
  // a new setter's entry must state it through this constant.
  static constexpr RequestSizes kValueIn{sizeof(uint32_t), true, 0};
  static constexpr RequestSizes kValueOut{0, false, sizeof(uint32_t)};

  static std::span<const Request<Self>> Requests() {
    // A new request needs only an entry here. The table is static, so the span returned below
    // stays valid. Name, version and capture entries declare no sizes because their handlers deal
    // with the buffers themselves.
    static constexpr Request<Self> table[] = {
        {proto::IOCTL_PSD_GET_DEVICE_NAME, {}, [](Self &d, IoRequest &r) { return d.Text(d.config_.name, r); }},
        {proto::IOCTL_PSD_GET_DRIVER_VERSION, {}, [](Self &d, IoRequest &r) { return d.Text(d.config_.driverVersion, r); }},
        {proto::IOCTL_PSD_GET_FIRMWARE_VERSION, {},
         [](Self &d, IoRequest &r) { return d.Text(d.config_.firmwareVersion, r); }},
        {proto::IOCTL_PSD_POWER_ON, {}, [](Self &d, IoRequest &) { return d.SetPower(true); }},
        {proto::IOCTL_PSD_POWER_OFF, {}, [](Self &d, IoRequest &) { return d.SetPower(false); }},
        {proto::IOCTL_PSD_GET_POWER_STATE, kValueOut, [](Self &d, IoRequest &r) { return d.Answer(&Self::powered_, r); }},
        {proto::IOCTL_PSD_SCANNING_ON, {}, [](Self &d, IoRequest &) { return d.SetScanning(true); }},
        {proto::IOCTL_PSD_SCANNING_OFF, {}, [](Self &d, IoRequest &) { return d.SetScanning(false); }},
        {proto::IOCTL_PSD_GET_SCANNING_STATE, kValueOut, [](Self &d, IoRequest &r) { return d.Answer(&Self::scanning_, r); }},
        {proto::IOCTL_PSD_GET_MAX_FILE_SIZE, kValueOut, [](Self &, IoRequest &r) { return Constant(MaxFileSize(), r); }},
        {proto::IOCTL_PSD_DEFAULT_SETTINGS, {},
         [](Self &d, IoRequest &) {
           // Resets all picture settings, auto exposure included, but leaves power, scanning and
           // trigger capture as they are.
           std::lock_guard<std::mutex> lk(d.mu_);
           d.picture_ = Picture{};
           return TRUE;
         }},
        {proto::IOCTL_PSD_GET_CONTRAST, kValueOut, [](Self &d, IoRequest &r) { return d.Get(&Picture::contrast, r); }},
        {proto::IOCTL_PSD_SET_CONTRAST, kValueIn, [](Self &d, IoRequest &r) { return d.Set(r, kContrast, &Picture::contrast); }},
        {proto::IOCTL_PSD_GET_BRIGHTNESS, kValueOut, [](Self &d, IoRequest &r) { return d.Get(&Picture::brightness, r); }},
        {proto::IOCTL_PSD_SET_BRIGHTNESS, kValueIn,
         [](Self &d, IoRequest &r) { return d.Set(r, kBrightness, &Picture::brightness); }},
        {proto::IOCTL_PSD_GET_EXPOSURE_TIME, kValueOut, [](Self &d, IoRequest &r) { return d.Get(&Picture::exposure, r); }},
        {proto::IOCTL_PSD_SET_EXPOSURE_TIME, kValueIn,
         [](Self &d, IoRequest &r) { return d.Set(r, kExposure, &Picture::exposure); }},
        {proto::IOCTL_PSD_GET_HORIZONTAL_SIZE, kValueOut, [](Self &d, IoRequest &r) { return d.Get(&Picture::horizontal, r); }},
        {proto::IOCTL_PSD_GET_MAX_HORIZONTAL_SIZE, kValueOut, [](Self &, IoRequest &r) { return Constant(kHorizontal.max, r); }},
        {proto::IOCTL_PSD_GET_MIN_HORIZONTAL_SIZE, kValueOut, [](Self &, IoRequest &r) { return Constant(kHorizontal.min, r); }},
        {proto::IOCTL_PSD_SET_HORIZONTAL_SIZE, kValueIn,
         [](Self &d, IoRequest &r) { return d.Set(r, kHorizontal, &Picture::horizontal); }},
        {proto::IOCTL_PSD_GET_VERTICAL_SIZE, kValueOut, [](Self &d, IoRequest &r) { return d.Get(&Picture::vertical, r); }},
        {proto::IOCTL_PSD_GET_MAX_VERTICAL_SIZE, kValueOut, [](Self &, IoRequest &r) { return Constant(kVertical.max, r); }},
        {proto::IOCTL_PSD_GET_MIN_VERTICAL_SIZE, kValueOut, [](Self &, IoRequest &r) { return Constant(kVertical.min, r); }},
        {proto::IOCTL_PSD_SET_VERTICAL_SIZE, kValueIn,
         [](Self &d, IoRequest &r) { return d.Set(r, kVertical, &Picture::vertical); }},
        {proto::IOCTL_PSD_GET_SUB_SAMPLING, kValueOut, [](Self &d, IoRequest &r) { return d.Get(&Picture::subSampling, r); }},
        {proto::IOCTL_PSD_GET_MAX_SUB_SAMPLING, kValueOut, [](Self &, IoRequest &r) { return Constant(kSubSampling.max, r); }},
        {proto::IOCTL_PSD_SET_SUB_SAMPLING, kValueIn,
         [](Self &d, IoRequest &r) { return d.Set(r, kSubSampling, &Picture::subSampling); }},
        {proto::IOCTL_PSD_GET_AUTO_EXPOSURE, kValueOut, [](Self &d, IoRequest &r) { return d.Get(&Picture::autoExposure, r); }},
        {proto::IOCTL_PSD_SET_AUTO_EXPOSURE, kValueIn,
         [](Self &d, IoRequest &r) {
           uint32_t v = 0;
           std::memcpy(&v, r.in, sizeof v);
           // Any value but 0 or 1 is refused instead of being treated as true.
           if (v > 1) return Fail(ERROR_INVALID_PARAMETER);
           std::lock_guard<std::mutex> lk(d.mu_);
           d.picture_.autoExposure = v == 1;
           return TRUE;
         }},
        {proto::IOCTL_PSD_TRIGGER_CAPTURE_ON, {sizeof(proto::PSD_TRIGGER_CAPTURE_RECORD), true, 0},
         [](Self &d, IoRequest &r) { return d.TriggerCaptureOn(r.open, r.in); }},
        {proto::IOCTL_PSD_TRIGGER_CAPTURE_OFF, {},
         [](Self &d, IoRequest &) {
           // Succeeds when nothing was registered, so turning capture off twice does no harm.
           std::lock_guard<std::mutex> lk(d.mu_);
           d.triggerWindow_ = nullptr;
           d.triggerOwner_ = nullptr;
           return TRUE;
         }},
        {proto::IOCTL_PSD_CAPTURE_IMAGE, {}, [](Self &d, IoRequest &r) { return d.Capture(false, r); }},
        {proto::IOCTL_PSD_CAPTURE_LAST_VALID_IMAGE, {}, [](Self &d, IoRequest &r) { return d.Capture(true, r); }},
    };
    return table;
  }

  static BOOL Text(const std::u16string &text, IoRequest &r) { return AnswerText(text, r.out, r.outSize, r.returned); }
  static BOOL Constant(uint32_t value, IoRequest &r) { return AnswerValue(value, r.out, r.outSize, r.returned); }

  // Scanning cannot outlast power. Switching on again does not resume it, while picture settings
  // and the trigger registration survive the cycle.
  BOOL SetPower(bool on) {
    std::lock_guard<std::mutex> lk(mu_);
    powered_ = on;
    if (!powered_) scanning_ = false;
    return TRUE;
  }

  // Switching off succeeds without power too; only switching on needs it. Together with SetPower
  // this keeps scanning_ false whenever powered_ is false.
  BOOL SetScanning(bool on) {
    std::lock_guard<std::mutex> lk(mu_);
    if (on && !powered_) return Fail(ERROR_NOT_READY);
    scanning_ = on;
    return TRUE;
  }

  // A flag of the imager's state, as 0 or 1.
  BOOL Answer(bool Self::*flag, IoRequest &r) {
    uint32_t v = 0;
    {
      // The lock covers just the copy and is released before the caller's buffer is written.
      std::lock_guard<std::mutex> lk(mu_);
      v = this->*flag ? 1u : 0u;
    }
    return AnswerValue(v, r.out, r.outSize, r.returned);
  }

  // T is uint32_t for the numeric settings and bool for auto exposure, which comes out as 0 or 1.
  template <class T>
  BOOL Get(T Picture::*field, IoRequest &r) {
    uint32_t v = 0;
    {
      std::lock_guard<std::mutex> lk(mu_);
      v = static_cast<uint32_t>(picture_.*field);
    }
    return AnswerValue(v, r.out, r.outSize, r.returned);
  }

  // Refuses a value out of range instead of limiting it, and the old setting stays: for the width,
  // 63 and 753 fail while 64 and 752 are taken. Power is not needed.
  BOOL Set(IoRequest &r, const Range &range, uint32_t Picture::*field) {
    uint32_t v = 0;
    // Copied rather than read through a cast pointer, because the caller's buffer may not be
    // aligned.
    std::memcpy(&v, r.in, sizeof v);
    if (v < range.min || v > range.max) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lk(mu_);
    picture_.*field = v;
    return TRUE;
  }

  // Registers the one window that hears of the trigger; a later call replaces the earlier window
  // and owner. The markers, the window and the power state must all pass before anything changes.
  BOOL TriggerCaptureOn(OpenContext &open, const BYTE *in) {
    proto::PSD_TRIGGER_CAPTURE_RECORD r{};
    std::memcpy(&r, in, sizeof r);
    if (r.marker1 != proto::kTriggerCaptureMarker || r.marker2 != proto::kTriggerCaptureMarker)
      return Fail(ERROR_INVALID_PARAMETER);
    const HWND window = WindowFromField(r.window);
    if (window == nullptr || !IsWindow(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    std::lock_guard<std::mutex> lk(mu_);
    if (!powered_) return Fail(ERROR_NOT_READY);
    triggerWindow_ = window;
    // Remembered so that OnClose can end the registration along with this handle.
    triggerOwner_ = &open;
    return TRUE;
  }

  // False when the imager is off, no window is registered or the message cannot be posted, for
  // instance because the window has been destroyed since.
  bool PostTrigger(WPARAM pressed) {
    HWND window = nullptr;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (!powered_) return false;
      window = triggerWindow_;
    }
    if (window == nullptr) return false;
    // Posted, not sent, and outside the lock, so the call does not wait for the window's thread
    // and a handler that calls back into the imager cannot deadlock on mu_.
    if (PostMessageW(window, kImagerTriggerMessage, pressed, 0)) return true;
    Debug("trigger message not posted: error " + std::to_string(GetLastError()));
    return false;
  }

  // The folder captured images go to, created on first use and kept open,
  // so a link put in its place later changes nothing.
  bool EnsureFolderLocked(std::shared_ptr<const vslhost::folder::Dir> *folder, std::string *error) {
    namespace vf = vslhost::folder;
    // The caller must hold mu_, since images_ and tempFolder_ are both set here.
    if (images_ != nullptr) {
      *folder = images_;
      return true;
    }
    vf::Error err;
    auto dir = std::make_shared<vf::Dir>();
    if (!folder_.empty()) {
      vf::Dir terminal;
      if (!vf::Dir::OpenTerminal(folder_, false, &terminal, &err) || !terminal.OpenSub("images", true, 0755, dir.get(), &err)) {
        *error = err.text;
        return false;
      }
      *folder = images_ = std::move(dir);
      return true;
    }
    // The name survives a failed open below, so the next try uses the same folder instead of
    // making another.
    if (tempFolder_.empty()) {
      std::error_code ec;
      std::string pattern = (std::filesystem::temp_directory_path(ec) / "vsl-imager-XXXXXX").string();
      if (ec) pattern = "/tmp/vsl-imager-XXXXXX";
      // mkdtemp writes the final name over the X characters, so it needs a writable buffer that
      // ends in NUL.
      std::vector<char> buf(pattern.begin(), pattern.end());
      buf.push_back('\0');
      if (::mkdtemp(buf.data()) == nullptr) {
        *error = "cannot create " + pattern + ": " + std::strerror(errno);
        return false;
      }
      tempFolder_ = buf.data();
    }
    if (!vf::Dir::OpenTerminal(tempFolder_, false, dir.get(), &err)) {
      *error = err.text;
      return false;
    }
    *folder = images_ = std::move(dir);
    return true;
  }

  // Both capture requests end here and differ only in whether a decoded bar code is required.
  // Name, power, folder, code and answer size are checked before the file is written, and the
  // capture is recorded last.
  BOOL Capture(bool lastValid, IoRequest &r) {
    const BYTE *in = r.in;
    const DWORD inSize = r.inSize;
    std::u16string name;
    if (in == nullptr || inSize % sizeof(char16_t) != 0 || !ReadTerminatedText(in, inSize, kMaxFileNameChars, &name) ||
        !AcceptableFileName(name))
      return Fail(ERROR_INVALID_PARAMETER);
    Picture picture;
    std::shared_ptr<const vslhost::folder::Dir> folder;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (!powered_) return Fail(ERROR_NOT_READY);
      // A copy, so the picture can be drawn without the lock and a setting changed meanwhile does
      // not affect it halfway.
      picture = picture_;
      std::string why;
      if (!EnsureFolderLocked(&folder, &why)) {
        Debug("cannot use the image folder: " + why);
        return Fail(ERROR_PATH_NOT_FOUND);
      }
    }
    const std::optional<Decoded> code = engine_->Last();
    // The plain capture goes on without a code, and Render then draws its test pattern.
    if (lastValid && !code) return Fail(ERROR_NOT_FOUND);  // nothing was ever decoded
    const std::string path = folder->PathOf(Utf16ToUtf8(name));
    // The size below is counted in UTF-16 units with the closing NUL: a path of 15 characters
    // needs (15 + 1) * 2 = 32 bytes.
    const std::u16string answer = Utf8ToUtf16(path);
    // The answer must fit before anything is written: a file the caller
    // cannot be told about is not left behind.
    if ((answer.size() + 1) * sizeof(char16_t) > std::min<DWORD>(r.outSize, proto::kCaptureAnswerBytes) ||
        r.out == nullptr)
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    // Two captures into one name at once each write a file of their own;
    // the later rename wins with a whole picture.
    vslhost::folder::Error err;
    if (!folder->Write(Utf16ToUtf8(name), Render(picture, code), 0644, &err)) {
      Debug(err.text);
      return Fail(kErrorWriteFault);
    }
    {
      // Recorded only after a successful write, so a failed capture leaves the previous image as
      // the newest and does not count.
      std::lock_guard<std::mutex> lk(mu_);
      lastImage_ = Utf16ToUtf8(name);
      ++captures_;
    }
    return AnswerText(answer, r.out, r.outSize, r.returned);
  }

  uint64_t Captures() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return captures_;
  }

  // Takes the folder and name under the lock but reads the file without it; the shared pointer
  // keeps the folder open meanwhile. *image is filled only on success, *why only on failure.
  bool LastImage(CapturedImage *image, std::string *why) const override {
    std::shared_ptr<const vslhost::folder::Dir> folder;
    std::string name;
    {
      std::lock_guard<std::mutex> lk(mu_);
      folder = images_;
      name = lastImage_;
    }
    // The folder can exist without a name when the first capture got that far and then failed.
    if (folder == nullptr || name.empty()) {
      *why = "the imager has captured no image yet";
      return false;
    }
    vslhost::folder::Error err;
    std::string bytes;
    // The bytes come from the file as it is now, so a picture changed on disk since the capture is
    // returned in its changed form.
    if (folder->Read(name, MaxFileSize(), &bytes, &err) != vslhost::folder::ReadResult::Ok) {
      *why = err.text.empty() ? "the last image " + name + " is gone" : err.text;
      return false;
    }
    *image = {name, folder->PathOf(name), std::move(bytes)};
    return true;
  }

  const ImagerConfig config_;
  const std::string folder_;
  // The factory gives the same object to the scan-control driver, which is how a decoded bar code
  // reaches Render.
  const std::shared_ptr<Engine> engine_;
  bool announced_ = false;  // set before requests can arrive, read after they stop

  // Mutable because the const getters lock it too.
  mutable std::mutex mu_;
  bool powered_ = true;
  bool scanning_ = false;
  Picture picture_;
  HWND triggerWindow_ = nullptr;
  // This pointer and writer_ are only compared with handle addresses and not followed.
  const OpenContext *triggerOwner_ = nullptr;
  const OpenContext *writer_ = nullptr;
  // Stays empty when the terminal has a folder, so the destructor then removes nothing.
  std::string tempFolder_;
  std::shared_ptr<const vslhost::folder::Dir> images_;
  std::string lastImage_;  // the newest capture's file name
  uint64_t captures_ = 0;
};

}  // namespace

// The driver comes back powered on but not yet announced.
std::unique_ptr<ImagerHardware> MakeImagerDriver(const ImagerConfig &config, const std::string &folder,
                                                 std::shared_ptr<Engine> engine) {
  return std::make_unique<ImagerDriver>(config, folder, std::move(engine));
}

// The concrete class is visible only in here, hence the cast. For any other ImagerHardware it
// returns false and leaves *error as it was.
bool AnnounceImager(ImagerHardware &imager, std::string *error) {
  auto *d = dynamic_cast<ImagerDriver *>(&imager);
  return d != nullptr && d->Announce(error);
}

}  // namespace scanner
}  // namespace vslemu
