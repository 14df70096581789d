// The Bluetooth serial-profile driver "BTS1:" of [bluetooth]. The pair
// request carries a passkey: the request log keeps none of its bytes (nor of
// the unpair text), no debug line shows one, and the driver's copy of the
// record is cleared before the handler returns.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "profile/profile_toml.h"
#include "terminal/drivers.h"
#include "vslemu/bluetooth.h"
#include "vslemu/power.h"
#include "vslemu/terminal.h"
#include "vslemu/text.h"
#include "vslhost/folder.h"
#include "vslproto/bts.h"

namespace vslemu {

namespace bts = vsl::proto::bts;

// Answers pair and unpair requests against a list of simulated devices in range, and keeps the
// resulting pairings in a text file when the terminal has a folder. Devices come from the
// profile's [bluetooth] table or from AddDevice, and earlier pairings are read from the file when
// the driver is built. Addresses are brought to one spelling on the way in, so lookups compare
// plain strings. A request changes the lists under one mutex, copies the pairings, and writes that
// copy after releasing it.
BluetoothHardware::~BluetoothHardware() = default;

BluetoothHardware *BluetoothHardware::Of(const Terminal &terminal) {
  return terminal.Driver<BluetoothHardware>(bts::kStreamName);
}

BluetoothHardware *BluetoothHardware::Installed() {
  Terminal *t = CurrentTerminal();
  return t != nullptr ? Of(*t) : nullptr;
}

// Collects the hex digits first, then regroups them, so "00a0-96:1b2c3d" and "00A0961B2C3D" both
// give "00:A0:96:1B:2C:3D". Two spellings of one address must not differ here, since duplicate
// checks and lookups compare the result.
std::optional<std::string> CanonicalBluetoothAddress(std::u16string_view text) {
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    if (hex) {
      digits.push_back(static_cast<char>(c >= u'a' ? c - (u'a' - u'A') : c));
    } else if ((c == u':' || c == u'-') && digits.size() % 2 == 0 && !digits.empty() && digits.size() < 12 &&
               i + 1 < text.size()) {
      // A separator is skipped only after a whole pair, before the twelfth digit and with more
      // text to follow; "0:0" fails with one digit collected.
      continue;
    } else {
      return std::nullopt;
    }
  }
  // The loop sets no upper limit on digits, so this check refuses long input as well as short.
  if (digits.size() != 12) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < 12; i += 2) {
    if (i > 0) out.push_back(':');
    out.append(digits, i, 2);
  }
  return out;
}

namespace {

// A line break in a name would split its entry in the pairings file. An empty name passes, so
// callers that need one test for that themselves.
bool PrintableName(std::u16string_view name) {
  return std::none_of(name.begin(), name.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; });
}

}  // namespace

// Reads one "ADDRESS KIND NAME" entry per line. Only the first two spaces split, so
// "00:A0:96:1B:2C:3D scanner Ring One" keeps the name "Ring One". A line that does not fit is
// skipped and the rest still load.
std::vector<BluetoothPairing> ParseBluetoothPairings(std::string_view text) {
  std::vector<BluetoothPairing> out;
  while (!text.empty() && out.size() < kMaxBluetoothPairings) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Advances before any `continue` below, so a skipped line cannot loop forever; a last line
    // without a line break leaves the text empty.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t a = line.find(' ');
    if (a == std::string_view::npos) continue;
    const std::size_t k = line.find(' ', a + 1);
    if (k == std::string_view::npos) continue;
    const auto address = CanonicalBluetoothAddress(Utf8ToUtf16(line.substr(0, a)));
    const std::string_view kind = line.substr(a + 1, k - a - 1);
    const std::u16string name = Utf8ToUtf16(line.substr(k + 1));
    if (!address || (kind != "serial" && kind != "scanner") || name.empty() || name.size() >= bts::kTextChars ||
        !PrintableName(name))
      continue;
    // The first entry for an address wins.
    if (std::any_of(out.begin(), out.end(), [&](const BluetoothPairing &p) { return p.address == *address; })) continue;
    out.push_back({*address, name, kind == "scanner"});
  }
  return out;
}

// Must stay in step with ParseBluetoothPairings, which splits at these spaces and line breaks.
std::string FormatBluetoothPairings(const std::vector<BluetoothPairing> &pairings) {
  std::string text;
  for (const auto &p : pairings)
    text += p.address + (p.scanner ? " scanner " : " serial ") + Utf16ToUtf8(p.name) + "\n";
  return text;
}

namespace {

// The strict length test leaves room for the terminating zero that FieldText demands, so a
// configured passkey can still be sent in a request. An empty name is accepted.
bool ValidDevice(const BluetoothDevice &d) {
  return d.name.size() < bts::kTextChars && d.passkey.size() < bts::kTextChars && PrintableName(d.name) &&
         CanonicalBluetoothAddress(Utf8ToUtf16(d.address)).has_value();
}

// Reports a faulty entry and goes on to the next, so one pass shows several problems. `devices`
// may have been filled even when the result is false.
bool ParseBluetooth(const toml::table &t, ProfileDiagnostics &diag, std::vector<BluetoothDevice> *devices) {
  // `diag` may already hold errors from elsewhere; only growth beyond this count makes the section
  // fail.
  const std::size_t errors = diag.errors.size();
  SectionReader r(t, "[bluetooth]", diag);
  if (const toml::array *list = r.Array("device")) {
    for (const toml::node &node : *list) {
      const toml::table *entry = node.as_table();
      if (entry == nullptr) {
        diag.Error(node.source(), "each [[bluetooth.device]] must be a table");
        continue;
      }
      SectionReader e(*entry, "[[bluetooth.device]]", diag);
      BluetoothDevice d;
      const auto address = e.String("address", true);
      const auto name = e.String("name");
      const auto passkey = e.String("passkey");
      const auto kind = e.String("kind");
      e.WarnUnknown();
      if (!address) continue;
      const auto canonical = CanonicalBluetoothAddress(Utf8ToUtf16(*address));
      if (!canonical) {
        diag.Error(entry->source(), "address in [[bluetooth.device]] must be six hexadecimal pairs");
        continue;
      }
      d.address = *canonical;
      if (name) d.name = Utf8ToUtf16(*name);
      if (passkey) d.passkey = Utf8ToUtf16(*passkey);
      if (kind && *kind != "serial" && *kind != "scanner")
        diag.Error(entry->source(), "kind in [[bluetooth.device]] must be \"serial\" or \"scanner\"");
      // An entry without a kind is a serial device.
      d.scanner = kind && *kind == "scanner";
      if (!ValidDevice(d)) {
        diag.Error(entry->source(), "name and passkey in [[bluetooth.device]] have at most 19 characters and no control characters");
        continue;
      }
      // Both sides are canonical, so the same address written with dashes and with colons counts
      // as a duplicate.
      if (std::any_of(devices->begin(), devices->end(), [&](const BluetoothDevice &x) { return x.address == d.address; })) {
        diag.Error(entry->source(), "address " + d.address + " is listed twice in [bluetooth]");
        continue;
      }
      devices->push_back(std::move(d));
    }
  }
  r.WarnUnknown();
  return diag.errors.size() == errors;
}

// A text field of the request: terminated within its 20 units.
bool FieldText(const WCHAR (&field)[bts::kTextChars], std::u16string *text) {
  // The search stops at the array's end; a field with no zero in it is refused, and units after
  // the first zero are ignored.
  const WCHAR *end = std::find(field, field + bts::kTextChars, u'\0');
  if (end == field + bts::kTextChars) return false;
  text->assign(field, end);
  return true;
}

// `mu_` guards the devices and pairings; `file_` is const and read without it. File writes use a
// separate mutex, so callers listing devices do not wait for the disk.
class BluetoothDriver final : public BluetoothHardware {
 public:
  BluetoothDriver(Terminal &terminal, std::vector<BluetoothDevice> devices, std::string file)
      : BluetoothHardware(bts::kStreamName), terminal_(terminal), devices_(std::move(devices)), file_(std::move(file)) {
    LogNoInputOf(bts::IOCTL_BTS_PAIR_SPP);
    LogNoInputOf(bts::IOCTL_BTS_UNPAIR_SPP);
    // Without a file, pairings live only as long as the driver. A missing file is normal and stays
    // quiet; another read failure is logged and the driver starts with no pairings.
    if (!file_.empty()) {
      std::string text;
      vslhost::folder::Error err;
      const auto read = vslhost::folder::ReadPath(file_, vslhost::folder::MaxBytes(vslhost::folder::Kind::Settings), &text, &err);
      if (read == vslhost::folder::ReadResult::Ok)
        pairings_ = ParseBluetoothPairings(text);
      else if (read != vslhost::folder::ReadResult::Missing)
        Debug("pairings not read: " + err.text);
    }
  }
  // Called here because this class's members are destroyed before the base destructor runs.
  ~BluetoothDriver() override { Deactivate(); }

  std::vector<BluetoothDevice> InRange() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return devices_;
  }
  // The duplicate check and the insertion share one lock, so two callers cannot both add the same
  // address.
  bool AddDevice(const BluetoothDevice &device) override {
    BluetoothDevice d = device;
    const auto canonical = CanonicalBluetoothAddress(Utf8ToUtf16(d.address));
    if (!canonical) return false;
    d.address = *canonical;
    if (!ValidDevice(d)) return false;
    std::lock_guard<std::mutex> lk(mu_);
    if (Find(d.address) != devices_.end()) return false;
    devices_.push_back(std::move(d));
    return true;
  }
  // Leaves any pairing with the device in place; Unpair can still remove it, as it looks only at
  // the pairings.
  bool RemoveDevice(std::string_view address) override {
    const auto canonical = CanonicalBluetoothAddress(Utf8ToUtf16(address));
    if (!canonical) return false;
    std::lock_guard<std::mutex> lk(mu_);
    auto it = Find(*canonical);
    if (it == devices_.end()) return false;
    devices_.erase(it);
    return true;
  }
  std::vector<BluetoothPairing> Pairings() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return pairings_;
  }
  std::string PairingsFile() const override { return file_; }

 protected:
  BOOL IoControl(OpenContext &open, DWORD code, const BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    // Each row gives a code's input size, output size and handler. The handlers copy a fixed
    // number of bytes from the input, so a row's input size must cover what its handler copies.
    static constexpr Request<Self> kTable[] = {
        {bts::IOCTL_BTS_PAIR_SPP, {sizeof(bts::SppPairRecord), true, sizeof(DWORD)}, &Self::Pair},
        {bts::IOCTL_BTS_UNPAIR_SPP, {bts::kUnpairInputBytes, true, sizeof(DWORD)}, &Self::Unpair},
    };
    IoRequest r{open, code, const_cast<BYTE *>(in), inSize, out, outSize, returned};
    return Dispatch<Self>(*this, kTable, RequestErrors{ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER}, r);
  }

 private:
  using Self = BluetoothDriver;
  using Devices = std::vector<BluetoothDevice>;

  // The caller holds `mu_` and passes a canonical address; the iterator is good only until the
  // lock is released or the list changes.
  Devices::iterator Find(const std::string &address) {
    return std::find_if(devices_.begin(), devices_.end(), [&](const BluetoothDevice &d) { return d.address == address; });
  }
  bool Paired(const std::string &address) const {
    return std::any_of(pairings_.begin(), pairings_.end(), [&](const BluetoothPairing &p) { return p.address == address; });
  }

  // The radio counts as on when the terminal has no power driver or that driver gives no value.
  bool RadioOn() const {
    const PowerHardware *power = PowerHardware::Of(terminal_);
    return power == nullptr || power->DevicePower(1).value_or(true);
  }

  // A malformed record fails the call; other refusals are answered as a status value. The name and
  // kind stored are the request's, not those of the listed device.
  static BOOL Pair(Self &d, IoRequest &r) {
    bts::SppPairRecord record;
    // Copied because the input is a plain byte pointer with no promised alignment for the record.
    std::memcpy(&record, r.in, sizeof record);
    std::u16string address, name, passkey;
    const bool whole = FieldText(record.address, &address) && FieldText(record.name, &name) &&
                       FieldText(record.passkey, &passkey);
    const DWORD scanner = record.scanner;
    ClearSecret(&record, sizeof record);
    // Declared after `passkey`, so it is destroyed first and clears the text while the string
    // still exists, on each return below.
    struct Wipe {
      std::u16string &text;
      ~Wipe() { ClearSecret(text.data(), text.size() * sizeof(char16_t)); }
    } wipe{passkey};
    // An empty name is refused here because ParseBluetoothPairings would drop its line at the next
    // start.
    if (!whole || scanner > 1 || !PrintableName(name) || name.empty()) return Fail(ERROR_INVALID_PARAMETER);
    const auto canonical = CanonicalBluetoothAddress(address);
    DWORD status = bts::kStatusOk;
    if (!d.RadioOn()) return AnswerValue(bts::kStatusRadioOff, r.out, r.outSize, r.returned);
    std::vector<BluetoothPairing> keep;
    {
      std::lock_guard<std::mutex> lk(d.mu_);
      // An unreadable address becomes the end iterator and is answered as not in range, so
      // `*canonical` below is never read without a value.
      auto it = canonical ? d.Find(*canonical) : d.devices_.end();
      // The order decides the answer: a device already paired reports that even when the passkey
      // is wrong.
      if (it == d.devices_.end()) status = bts::kStatusNotInRange;
      else if (d.Paired(*canonical)) status = bts::kStatusAlreadyPaired;
      else if (it->passkey != passkey) status = bts::kStatusWrongPasskey;
      else d.pairings_.push_back({*canonical, name, scanner == 1});
      // Copied under the lock so that the file is written without holding `mu_`.
      keep = d.pairings_;
    }
    if (status == bts::kStatusOk) d.Save(keep);
    return AnswerValue(status, r.out, r.outSize, r.returned);
  }

  // Needs neither the radio on nor the device in range. The status stays kStatusAlreadyPaired
  // unless a pairing is found and erased.
  static BOOL Unpair(Self &d, IoRequest &r) {
    WCHAR field[bts::kTextChars];
    std::memcpy(field, r.in, sizeof field);
    std::u16string address;
    if (!FieldText(field, &address)) return Fail(ERROR_INVALID_PARAMETER);
    const auto canonical = CanonicalBluetoothAddress(address);
    DWORD status = bts::kStatusAlreadyPaired;
    std::vector<BluetoothPairing> keep;
    {
      std::lock_guard<std::mutex> lk(d.mu_);
      auto it = std::find_if(d.pairings_.begin(), d.pairings_.end(),
                             [&](const BluetoothPairing &p) { return canonical && p.address == *canonical; });
      if (it != d.pairings_.end()) {
        d.pairings_.erase(it);
        status = bts::kStatusOk;
      }
      keep = d.pairings_;
    }
    if (status == bts::kStatusOk) d.Save(keep);
    return AnswerValue(status, r.out, r.outSize, r.returned);
  }

  static void ClearSecret(void *memory, std::size_t size) {
    // Volatile writes keep the compiler from dropping the clearing as stores nobody reads.
    volatile unsigned char *p = static_cast<volatile unsigned char *>(memory);
    for (std::size_t i = 0; i < size; ++i) p[i] = 0;
  }

  // Writes are serialised so an older list never lands after a newer one.
  void Save(const std::vector<BluetoothPairing> &pairings) {
    if (file_.empty()) return;
    std::lock_guard<std::mutex> lk(saveMu_);
    vslhost::folder::Error err;
    // A failed write is only logged: the change stays in memory and the request still reports
    // success.
    if (!vslhost::folder::WritePath(file_, FormatBluetoothPairings(pairings), 0600, &err))
      Debug("pairings not kept: " + err.text);
  }

  Terminal &terminal_;
  mutable std::mutex mu_;
  Devices devices_;
  std::vector<BluetoothPairing> pairings_;
  const std::string file_;
  std::mutex saveMu_;
};

}  // namespace

// Checks the section with the parser MakeBluetoothDriver uses, keeping the diagnostics and
// discarding the devices.
void ReadBluetoothSection(const toml::table &section, ProfileDiagnostics &diag, DriverSections &) {
  std::vector<BluetoothDevice> ignored;
  ParseBluetooth(section, diag, &ignored);
}

// A profile without a [bluetooth] table is no error; the terminal simply gets no driver.
bool MakeBluetoothDriver(Terminal &terminal, std::string *error) {
  const toml::table *section = ProfileDocument(terminal.profile()).get_as<toml::table>("bluetooth");
  if (section == nullptr) return true;
  std::vector<BluetoothDevice> devices;
  ProfileDiagnostics diag;
  diag.file = terminal.profile().source();
  if (!ParseBluetooth(*section, diag, &devices)) {
    // `diag` started empty, so a false result means there is at least one error to take.
    if (error != nullptr) *error = diag.errors.front();
    return false;
  }
  const std::string file = terminal.folder().empty() ? std::string() : terminal.folder() + "/bluetooth-pairings.txt";
  return terminal.AddDriver(std::make_unique<BluetoothDriver>(terminal, std::move(devices), file), error);
}

}  // namespace vslemu
