// The serial ports of [[port]]: each port's driver key written at start as a
// platform image installs it, a stream driver per port, and the port's device
// interface announced while it is attached (from the start, while docked or
// tethered, or by hand). No port carries data: reads and writes are not
// supported.
#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "profile/profile_toml.h"
#include "terminal/drivers.h"
#include "util/debug.h"
#include "vslemu/docking.h"
#include "vslemu/serial.h"
#include "vslemu/terminal.h"
#include "vslemu/text.h"
#include "vslhost/kernel.h"
#include "vslhost/registry.h"
#include "vslproto/serial.h"

namespace vslemu {

namespace ports = vsl::proto::serial;

// Turns the profile's port list into registry driver keys and stream drivers in one pass.
// ParsePorts checks the whole list first, so a profile error stops the work before a key is
// written or a driver added. MakeSerialPorts then writes a port's key, adds its driver and only
// afterwards attaches it. The attached flag in SerialPortInfo is what the driver's methods share:
// SetAttached changes and announces it, CreateOpen refuses opens while it is false, and the
// destructor withdraws an interface still announced. Lookups walk the terminal's driver list, so
// there is no second table of ports to keep in step.
const char *SerialAttachName(SerialAttach attach) {
  switch (attach) {
    case SerialAttach::Always: return "always";
    case SerialAttach::Dock: return "dock";
    case SerialAttach::Tether: return "tether";
    case SerialAttach::Manual: return "manual";
  }
  return "always";
}

SerialPortHardware::~SerialPortHardware() = default;

// The returned pointers are borrowed: the terminal owns the drivers, and the vector must not
// outlive them. Drivers of other kinds give null here and are left out.
std::vector<SerialPortHardware *> SerialPortHardware::All(const Terminal &terminal) {
  std::vector<SerialPortHardware *> out;
  for (const std::u16string &name : terminal.DriverNames())
    if (auto *p = terminal.Driver<SerialPortHardware>(name)) out.push_back(p);
  return out;
}

namespace {

// Makes names comparable: ASCII letters go to upper case and one final colon is dropped, so
// "com1:" and "COM1" both become "COM1". Other characters stay as they are.
std::u16string Folded(std::u16string_view s) {
  std::u16string out(s);
  for (auto &c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  if (!out.empty() && out.back() == u':') out.pop_back();
  return out;
}

}  // namespace

// A port answers to both its full name and its stream name. They differ above the legacy range,
// where the full name carries the device namespace, so "com12" and "\$device\COM12:" can find the
// same port. Null means no port matched.
SerialPortHardware *SerialPortHardware::Find(const Terminal &terminal, std::u16string_view name) {
  const std::u16string wanted = Folded(name);
  for (SerialPortHardware *p : All(terminal))
    if (Folded(p->Info().name) == wanted || Folded(p->streamName()) == wanted) return p;
  return nullptr;
}

namespace {

// {f8a6ba98-087a-43ac-a9d8-b7f13c5bae31}, the platform's class of stream devices.
constexpr GUID kStreamDeviceClass = {0xF8A6BA98u, 0x087Au, 0x43ACu, {0xA9, 0xD8, 0xB7, 0xF1, 0x3C, 0x5B, 0xAE, 0x31}};

struct PortConfig {
  SerialPortInfo info;
  toml::source_region where;
};

std::u16string PortName(const std::u16string &prefix, uint32_t index) {
  // Only indexes up to kMaxLegacyIndex have the short form; higher ones exist under the device
  // namespace alone.
  std::u16string name = index <= ports::kMaxLegacyIndex ? prefix : std::u16string(ports::kDeviceNamespace) + prefix;
  name += Utf8ToUtf16(std::to_string(index));
  name.push_back(u':');
  return name;
}

// "COM1:", "COM1", "\$device\COM12:" into prefix and index.
bool SplitName(std::u16string_view name, std::u16string *prefix, uint32_t *index) {
  const std::u16string_view space = ports::kDeviceNamespace;
  if (name.substr(0, space.size()) == space) name.remove_prefix(space.size());
  if (!name.empty() && name.back() == u':') name.remove_suffix(1);
  // Three prefix characters and one to three digits. The bound also keeps n at 999 or less, so the
  // sum below cannot overflow; whether the port exists is for the caller to check.
  if (name.size() < 4 || name.size() > 6) return false;
  uint32_t n = 0;
  for (char16_t c : name.substr(3)) {
    if (c < u'0' || c > u'9') return false;
    n = n * 10 + static_cast<uint32_t>(c - u'0');
  }
  // "COM0" passes but "COM01" does not, which leaves each index a single spelling.
  if (name.size() > 4 && name[3] == u'0') return false;
  *prefix = std::u16string(name.substr(0, 3));
  *index = n;
  return true;
}

// A bad entry does not end the loop, so diag collects the errors of the whole list. On false, out
// may still hold the entries that were good.
bool ParsePorts(const toml::array &list, ProfileDiagnostics &diag, std::vector<PortConfig> *out) {
  const std::size_t errors = diag.errors.size();
  std::size_t n = 0;
  for (const toml::node &node : list) {
    ++n;
    const std::string what = "[[port]] #" + std::to_string(n);
    const toml::table *t = node.as_table();
    if (t == nullptr) {
      diag.Error(node.source(), what + " must be a table");
      continue;
    }
    SectionReader r(*t, what, diag);
    PortConfig c;
    c.where = t->source();
    std::u16string prefix;
    std::optional<uint32_t> index;
    // The name alone gives both prefix and index. The separate keys may repeat it but not
    // contradict it: "COM1:" with index 2 is an error.
    if (auto v = r.String("name")) {
      uint32_t i = 0;
      if (!SplitName(Utf8ToUtf16(*v), &prefix, &i))
        diag.Error(t->get("name")->source(), "name in " + what + " is not a port name (COM1:, \\$device\\COM12:)");
      else
        index = i;
    }
    if (auto v = r.String("prefix")) {
      const std::u16string p = Utf8ToUtf16(*v);
      if (!prefix.empty() && p != prefix)
        diag.Error(t->get("prefix")->source(), "prefix in " + what + " differs from its name");
      prefix = p;
    }
    if (auto v = r.Integer("index", 0, ports::kPortCount - 1)) {
      if (index.has_value() && *index != *v)
        diag.Error(t->get("index")->source(), "index in " + what + " differs from its name");
      index = static_cast<uint32_t>(*v);
    }
    const bool known = std::any_of(std::begin(ports::kPortPrefixes), std::end(ports::kPortPrefixes),
                                   [&](const WCHAR *p) { return prefix == p; });
    // The range is tested again because an index taken from a name has not passed the reader's
    // limits: "COM999" splits well and is stopped here.
    if (!known || !index.has_value() || *index >= ports::kPortCount) {
      diag.Error(t->source(), what + " needs a name, or a prefix (COM, GPD or BSP) and an index of 0 to 254");
      r.WarnUnknown();
      continue;
    }
    c.info.prefix = prefix;
    c.info.index = *index;
    c.info.name = PortName(prefix, *index);
    // COM with index 1 and no root gives "Drivers\BuiltIn\Serial_COM1".
    c.info.key = Utf8ToUtf16(r.String("root").value_or("Drivers\\BuiltIn")) + u"\\Serial_" + prefix +
                 Utf8ToUtf16(std::to_string(*index));
    c.info.description = Utf8ToUtf16(r.String("description").value_or("Serial Port"));
    if (const toml::node *loc = t->get("location"); loc != nullptr && loc->is_string()) {
      // Earlier profiles wrote the location as a text: it stands for the default.
      r.Skip("location");
      diag.Warn(loc->source(), "location in " + what + " is a text; it must be a number, taken as 2");
    } else if (auto v = r.Integer("location", 0, 0xFFFFFFFFll)) {
      c.info.location = static_cast<uint32_t>(*v);
    }
    if (auto v = r.Bool("listed")) c.info.listed = *v;
    if (auto v = r.String("attached")) {
      if (*v == "always") c.info.attach = SerialAttach::Always;
      else if (*v == "dock") c.info.attach = SerialAttach::Dock;
      else if (*v == "tether") c.info.attach = SerialAttach::Tether;
      else if (*v == "manual") c.info.attach = SerialAttach::Manual;
      else diag.Error(t->get("attached")->source(), "attached in " + what + " must be always, dock, tether or manual");
    }
    r.WarnUnknown();
    // Compared by prefix and index, not by the text written, so "COM1" and prefix COM with index 1
    // count as the same port.
    const bool twice = std::any_of(out->begin(), out->end(), [&](const PortConfig &o) {
      return o.info.prefix == c.info.prefix && o.info.index == c.info.index;
    });
    if (twice) {
      diag.Error(t->source(), what + " names " + Utf16ToUtf8(c.info.name) + " a second time");
      continue;
    }
    out->push_back(std::move(c));
  }
  // Counted against the errors present on entry, so those of an earlier step do not fail this one.
  return diag.errors.size() == errors;
}

// The registry wants the size in bytes with the closing null included: "COM" is (3 + 1) * 2 = 8.
bool WriteString(HKEY key, const WCHAR *name, const std::u16string &text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
}

bool WriteNumber(HKEY key, const WCHAR *name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value) == ERROR_SUCCESS;
}

// An existing key is opened and its values overwritten. The chain stops at the first value that
// fails, leaving those before it written; the key is closed either way. error may be null.
bool WriteDriverKey(const SerialPortInfo &p, std::string *error) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, p.key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) !=
      ERROR_SUCCESS) {
    if (error != nullptr) *error = "cannot create the driver key of " + Utf16ToUtf8(p.name);
    return false;
  }
  const bool ok = WriteString(key, ports::kValuePrefix, p.prefix) && WriteNumber(key, ports::kValueIndex, p.index) &&
                  WriteNumber(key, ports::kValueSdkList, p.listed ? 1 : 0) &&
                  WriteNumber(key, ports::kValueLocation, p.location) &&
                  WriteString(key, ports::kValueFriendlyName, p.description) &&
                  WriteString(key, ports::kValueDll, u"VslEmuSerial.dll");
  RegCloseKey(key);
  if (!ok && error != nullptr) *error = "cannot write the driver key of " + Utf16ToUtf8(p.name);
  return ok;
}

// mu_ guards info_, of which only the attached flag changes after construction.
class SerialPortDriver final : public SerialPortHardware {
 public:
  // The base is initialised before the members, so the stream name is built from info before info
  // is moved into info_. It has no namespace, even for a high index: "COM12:".
  explicit SerialPortDriver(SerialPortInfo info)
      : SerialPortHardware(info.prefix + Utf8ToUtf16(std::to_string(info.index)) + u":"), info_(std::move(info)) {}

  ~SerialPortDriver() override {
    // Called here because mu_, info_ and this class's overrides are gone by the time the base
    // destructor runs.
    Deactivate();
    if (info_.attached) AdvertiseInterface(&kStreamDeviceClass, info_.name.c_str(), FALSE);
  }

  SerialPortInfo Info() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return info_;
  }

  // True means the state changed, not that the announcement succeeded: a failed one is only logged
  // and the new state stays. Setting the same state again announces nothing.
  bool SetAttached(bool attached) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (info_.attached == attached) return false;
    info_.attached = attached;
    // Announced under the lock, so two changes reach listeners in their order.
    if (!AdvertiseInterface(&kStreamDeviceClass, info_.name.c_str(), attached ? TRUE : FALSE))
      Debug("cannot " + std::string(attached ? "announce " : "withdraw ") + Utf16ToUtf8(info_.name));
    return true;
  }

 protected:
  std::unique_ptr<OpenContext> CreateOpen(DWORD access, DWORD shareMode) override {
    {
      // The lock ends with this block, before the base's CreateOpen. mu_ is not recursive, so a
      // call back into Info from there would otherwise deadlock.
      std::lock_guard<std::mutex> lk(mu_);
      // A port that is not attached is not there, as an unplugged adapter.
      if (!info_.attached) {
        SetLastError(ERROR_DEV_NOT_EXIST);
        return nullptr;
      }
    }
    return SerialPortHardware::CreateOpen(access, shareMode);
  }

 private:
  mutable std::mutex mu_;
  SerialPortInfo info_;
};

}  // namespace

// A profile without ports is a success. A failure part way through leaves the ports already added
// with the terminal.
bool MakeSerialPorts(Terminal &terminal, std::string *error) {
  const toml::array *list = ProfileDocument(terminal.profile()).get_as<toml::array>("port");
  if (list == nullptr) return true;
  ProfileDiagnostics diag;
  diag.file = terminal.profile().source();
  std::vector<PortConfig> configs;
  if (!ParsePorts(*list, diag, &configs)) {
    // Only the first error fits the single string handed back.
    if (error != nullptr) *error = diag.errors.front();
    return false;
  }
  for (const auto &w : diag.warnings) DebugLine(w);
  // Docking state is read once, so docking hardware must already be in the terminal for dock and
  // tether ports to start attached. Without it both states take their defaults.
  const DockingHardware *dock = DockingHardware::Of(terminal);
  const DockState state = dock != nullptr ? dock->State() : DockState{};
  for (PortConfig &c : configs) {
    if (!WriteDriverKey(c.info, error)) return false;
    const SerialAttach a = c.info.attach;
    const bool attached = a == SerialAttach::Always || (a == SerialAttach::Dock && state.docked) ||
                          (a == SerialAttach::Tether && state.tethered);
    auto driver = std::make_unique<SerialPortDriver>(c.info);
    // Taken before the move below empties driver; the object itself stays where it is, owned by
    // the terminal.
    SerialPortDriver *port = driver.get();
    if (!terminal.AddDriver(std::move(driver), error)) return false;
    // Attached only after AddDriver, so a listener that opens the port on its announcement can
    // find the driver.
    if (attached) port->SetAttached(true);
  }
  return true;
}

}  // namespace vslemu
