// The emulated permanent data area "PCO1:" of the power controller.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "profile/profile_toml.h"
#include "terminal/drivers.h"
#include "util/debug.h"
#include "vslemu/system.h"
#include "vslemu/terminal.h"
#include "vslhost/folder.h"

namespace vslemu {

PermanentDataHardware::~PermanentDataHardware() = default;

PermanentDataHardware *PermanentDataHardware::Of(const Terminal &terminal) {
  return terminal.Driver<PermanentDataHardware>(kPcoStreamName);
}

PermanentDataHardware *PermanentDataHardware::Installed() {
  Terminal *t = CurrentTerminal();
  return t != nullptr ? Of(*t) : nullptr;
}

std::vector<BYTE> PermanentAreaFromFile(std::string_view file, std::size_t size) {
  std::vector<BYTE> area(size, 0);
  const std::size_t n = std::min(size, file.size());
  if (n != 0) std::memcpy(area.data(), file.data(), n);
  return area;
}

namespace {

namespace proto = vsl::proto::pco;
namespace folder = vslhost::folder;

constexpr const char *kAreaFile = "permanent-data.bin";
constexpr int64_t kDefaultAreaBytes = 256;

class PcoDriver final : public PermanentDataHardware {
 public:
  PcoDriver(std::size_t size, std::string terminalFolder)
      : PermanentDataHardware(std::u16string(kPcoStreamName)), folder_(std::move(terminalFolder)), area_(size, 0) {}
  ~PcoDriver() override { Deactivate(); }

  // Takes the kept area up; a file that cannot be read is kept aside, so
  // the next write does not silently replace what may still be recovered.
  void Load() {
    if (folder_.empty()) return;
    folder::Dir dir;
    folder::Error err;
    if (!folder::Dir::OpenTerminal(folder_, false, &dir, &err)) return;
    std::string bytes;
    const folder::ReadResult got = dir.Read(kAreaFile, folder::MaxBytes(folder::Kind::Settings), &bytes, &err);
    if (got == folder::ReadResult::Ok) {
      area_ = PermanentAreaFromFile(bytes, area_.size());
    } else if (got != folder::ReadResult::Missing) {
      std::string kept;
      Debug("the kept area cannot be read: " + err.text);
      if (got == folder::ReadResult::Refused && dir.KeepAside(kAreaFile, &kept, &err)) Debug("kept aside as " + kept);
    }
  }

  std::vector<BYTE> Area() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return area_;
  }

  bool SetArea(const std::vector<BYTE> &bytes, std::string *error) override {
    std::lock_guard<std::mutex> lk(mu_);
    const std::string_view given(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    return Keep(PermanentAreaFromFile(given, area_.size()), error);
  }

 protected:
  BOOL IoControl(OpenContext &open, DWORD code, const BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    IoRequest r{open, code, const_cast<BYTE *>(in), inSize, out, outSize, returned};
    return Dispatch<PcoDriver>(*this, Requests(), {ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER}, r);
  }

 private:
  static std::span<const Request<PcoDriver>> Requests() {
    constexpr DWORD kHeader = sizeof(proto::PcoAccessHeader);
    static constexpr Request<PcoDriver> table[] = {
        {proto::IOCTL_PCO_GET_AREA_SIZE, {0, false, 4}, &AreaSize},
        {proto::IOCTL_PCO_READ, {kHeader, true, 0}, &ReadArea},
        {proto::IOCTL_PCO_WRITE, {kHeader, false, 0}, &WriteArea},
    };
    return table;
  }

  // The access header, checked against the area: false for a wrong header
  // size or a span that leaves the area.
  bool Access(const IoRequest &r, proto::PcoAccessHeader *h) const {
    std::memcpy(h, r.in, sizeof *h);
    return h->size == sizeof *h && uint64_t{h->offset} + h->length <= area_.size();
  }

  static BOOL AreaSize(PcoDriver &d, IoRequest &r) {
    return AnswerValue(static_cast<uint32_t>(d.area_.size()), r.out, r.outSize, r.returned);
  }

  static BOOL ReadArea(PcoDriver &d, IoRequest &r) {
    std::lock_guard<std::mutex> lk(d.mu_);
    proto::PcoAccessHeader h;
    if (!d.Access(r, &h)) return Fail(ERROR_INVALID_PARAMETER);
    if (r.outSize < h.length) return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (h.length != 0) std::memcpy(r.out, d.area_.data() + h.offset, h.length);
    *r.returned = h.length;
    return TRUE;
  }

  static BOOL WriteArea(PcoDriver &d, IoRequest &r) {
    std::lock_guard<std::mutex> lk(d.mu_);
    proto::PcoAccessHeader h;
    if (!d.Access(r, &h) || r.inSize - sizeof h < h.length) return Fail(ERROR_INVALID_PARAMETER);
    std::vector<BYTE> next = d.area_;
    if (h.length != 0) std::memcpy(next.data() + h.offset, r.in + sizeof h, h.length);
    std::string error;
    if (!d.Keep(std::move(next), &error)) {
      d.Debug("cannot keep the area: " + error);
      return Fail(ERROR_WRITE_FAULT);
    }
    *r.returned = h.length;
    return TRUE;
  }

  // With mu_ held: the area becomes `next` only once it is kept.
  bool Keep(std::vector<BYTE> next, std::string *error) {
    if (!folder_.empty()) {
      folder::Dir dir;
      folder::Error err;
      const std::string_view bytes(reinterpret_cast<const char *>(next.data()), next.size());
      if (!folder::Dir::OpenTerminal(folder_, false, &dir, &err) || !dir.Write(kAreaFile, bytes, 0600, &err)) {
        if (error != nullptr) *error = err.text;
        return false;
      }
    }
    area_ = std::move(next);
    return true;
  }

  const std::string folder_;
  mutable std::mutex mu_;
  std::vector<BYTE> area_;
};

}  // namespace

bool MakePermanentDataDriver(Terminal &terminal, std::string *error) {
  const toml::table *section = ProfileDocument(terminal.profile()).get_as<toml::table>("permanent_data");
  if (section == nullptr) return true;  // a terminal without the area
  ProfileDiagnostics diag;
  diag.file = terminal.profile().source();
  SectionReader r(*section, "[permanent_data]", diag);
  const int64_t size = r.Integer("size", 0, static_cast<int64_t>(kMaxPermanentAreaBytes)).value_or(kDefaultAreaBytes);
  r.WarnUnknown();
  for (const auto &w : diag.warnings) DebugLine(w);
  if (!diag.errors.empty()) {
    if (error != nullptr) *error = diag.errors.front();
    return false;
  }
  auto driver = std::make_unique<PcoDriver>(static_cast<std::size_t>(size), terminal.folder());
  driver->Load();
  return terminal.AddDriver(std::move(driver), error);
}

}  // namespace vslemu
