// The emulated terminal's system: the OEM layer's answers about the machine
// ([system]), its memory and the program/store division (kept in the
// terminal folder), the registry's "Ident" and owner record, the about-device
// library and the shell's task bar on a thread of its own.
#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "profile/profile_toml.h"
#include "terminal/drivers.h"
#include "util/debug.h"
#include "vslemu/system.h"
#include "vslemu/terminal.h"
#include "vslemu/text.h"
#include "vslhost/control.h"
#include "vslhost/folder.h"
#include "vslhost/modules.h"
#include "vslhost/platform.h"
#include "vslproto/oal.h"
#include "vslproto/owner.h"
#include "vslproto/shell.h"

namespace vslemu {

SystemHardware::~SystemHardware() = default;

SystemHardware *SystemHardware::Of(const Terminal &terminal) { return terminal.Part<SystemHardware>(); }

SystemHardware *SystemHardware::Installed() {
  Terminal *t = CurrentTerminal();
  return t != nullptr ? Of(*t) : nullptr;
}

namespace {

namespace oal = vsl::proto::oal;
namespace owner = vsl::proto::owner;
namespace shell = vsl::proto::shell;
namespace folder = vslhost::folder;

constexpr const char *kStateFile = "system-state.txt";

struct SystemConfig {
  uint32_t ramBytes = 64u << 20;
  std::optional<std::string> uidFirst, uidSecond;  // nullopt: unprogrammed (all 0xFF)
  uint32_t flashKb = 262144;
  std::string bootVersion = "1.00";
  std::u16string model = u"VT6400";
  std::u16string vendor = u"Intel", core = u"ARMv5", name = u"PXA270";
  uint32_t speedMhz = 520;
  uint32_t availPhys = 24u << 20;
  uint32_t storeFree = 12u << 20;
  MemoryDivision division{4096, 8192, 4096, 0};
  std::u16string identName = u"VT6400", identDesc = u"Rugged handheld";
  owner::OWNER_RECORD ownerRecord{};
  bool about = true;
  std::vector<std::pair<std::string, std::string>> aboutItems;
};

template <std::size_t N>
void PutField(WCHAR (&field)[N], const std::u16string &text) {
  const std::size_t n = std::min(text.size(), N);
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), n * sizeof(WCHAR));
}

bool ReadConfig(const Profile &profile, SystemConfig *out, std::string *error) {
  ProfileDiagnostics diag;
  diag.file = profile.source();
  SystemConfig c;
  c.model = Utf8ToUtf16(profile.model());
  c.identName = c.model;
  if (const toml::table *section = ProfileDocument(profile).get_as<toml::table>("system")) {
    SectionReader r(*section, "[system]", diag);
    if (auto v = r.Integer("ram_bytes", 0, 0xFFFFFFFFll)) c.ramBytes = static_cast<uint32_t>(*v);
    const auto uid = [&](const char *key, std::optional<std::string> &part) {
      if (auto v = r.String(key)) {
        if (v->size() > oal::kUidPartChars) diag.Error(section->get(key)->source(), std::string(key) + " in [system] is at most 12 characters");
        part = *v;
      }
    };
    uid("uid_first", c.uidFirst);
    uid("uid_second", c.uidSecond);
    if (auto v = r.Integer("flash_kb", 0, 0xFFFFFFFFll)) c.flashKb = static_cast<uint32_t>(*v);
    const auto text = [&](const char *key, std::size_t max, auto &&apply) {
      if (auto v = r.String(key)) {
        if (v->size() > max) diag.Error(section->get(key)->source(), std::string(key) + " in [system] is at most " + std::to_string(max) + " bytes");
        apply(*v);
      }
    };
    text("boot_version", 99, [&](const std::string &v) { c.bootVersion = v; });
    text("model", 63, [&](const std::string &v) { c.model = Utf8ToUtf16(v); });
    text("processor_vendor", 99, [&](const std::string &v) { c.vendor = Utf8ToUtf16(v); });
    text("processor_core", 39, [&](const std::string &v) { c.core = Utf8ToUtf16(v); });
    text("processor_name", 39, [&](const std::string &v) { c.name = Utf8ToUtf16(v); });
    if (auto v = r.Integer("processor_mhz", 0, 0xFFFFFFFFll)) c.speedMhz = static_cast<uint32_t>(*v);
    if (auto v = r.Integer("free_program_bytes", 0, 0xFFFFFFFFll)) c.availPhys = static_cast<uint32_t>(*v);
    if (auto v = r.Integer("free_store_bytes", 0, 0xFFFFFFFFll)) c.storeFree = static_cast<uint32_t>(*v);
    if (auto v = r.Integer("page_size", 1, 65536)) c.division.pageSize = static_cast<uint32_t>(*v);
    if (auto v = r.Integer("store_pages", 0, 0xFFFFFFFFll)) c.division.storePages = static_cast<uint32_t>(*v);
    if (auto v = r.Integer("ram_pages", 0, 0xFFFFFFFFll)) c.division.ramPages = static_cast<uint32_t>(*v);
    text("ident_name", 63, [&](const std::string &v) { c.identName = Utf8ToUtf16(v); });
    text("ident_desc", 63, [&](const std::string &v) { c.identDesc = Utf8ToUtf16(v); });
    owner::OWNER_RECORD &o = c.ownerRecord;
    text("owner_name", 200, [&](const std::string &v) { PutField(o.name, Utf8ToUtf16(v)); });
    text("owner_company", 200, [&](const std::string &v) { PutField(o.company, Utf8ToUtf16(v)); });
    text("owner_address", 400, [&](const std::string &v) { PutField(o.address, Utf8ToUtf16(v)); });
    text("owner_work_phone", 200, [&](const std::string &v) { PutField(o.workPhone3, Utf8ToUtf16(v)); });
    text("owner_home_phone", 200, [&](const std::string &v) { PutField(o.homePhone3, Utf8ToUtf16(v)); });
    if (auto v = r.Bool("about_answers")) c.about = *v;
    if (const toml::table *about = r.Table("about")) {
      for (const auto &[key, node] : *about) {
        const auto *value = node.as_string();
        if (value == nullptr) {
          diag.Error(node.source(), "values in [system.about] are strings");
          continue;
        }
        c.aboutItems.emplace_back(std::string(key.str()), value->get());
      }
    }
    r.WarnUnknown();
  }
  for (const auto &w : diag.warnings) DebugLine(w);
  if (!diag.errors.empty()) {
    if (error != nullptr) *error = diag.errors.front();
    return false;
  }
  *out = std::move(c);
  return true;
}

BOOL Answer(const void *data, DWORD bytes, LPVOID out, DWORD outSize, LPDWORD returned) {
  if (out == nullptr || outSize < bytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(out, data, bytes);
  if (returned != nullptr) *returned = bytes;
  return TRUE;
}

class SystemPart;
std::mutex gPartMutex;
SystemPart *gPart = nullptr;  // the installed terminal's, for the OEM layer and the module

class SystemPart final : public SystemHardware {
 public:
  SystemPart(SystemConfig config, std::string terminalFolder) : config_(std::move(config)), folder_(std::move(terminalFolder)) {
    division_ = config_.division;
    LoadDivision();
  }

  ~SystemPart() override {
    {
      std::lock_guard<std::mutex> lk(gPartMutex);
      if (gPart == this) gPart = nullptr;
    }
    if (moduleRegistered_) VslUnregisterModule(shell::kAboutDeviceModule);
    StopShell();
  }

  bool Start(std::string *error) {
    SeedRegistry();
    exports_[0] = {shell::kAboutDeviceEntry, reinterpret_cast<void *>(&AboutDeviceGetProperties)};
    exports_[1] = {nullptr, nullptr};
    descriptor_ = {exports_, strings_};
    moduleRegistered_ = VslRegisterModule(shell::kAboutDeviceModule, &descriptor_) != FALSE;
    if (!moduleRegistered_) {
      if (error != nullptr) *error = "system: AboutDevice is registered already";
      return false;
    }
    if (!StartShell()) {
      if (error != nullptr) *error = "system: cannot make the task bar";
      return false;
    }
    std::lock_guard<std::mutex> lk(gPartMutex);
    gPart = this;
    return true;
  }

  // --- the OEM layer -------------------------------------------------------------
  bool Oal(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned, BOOL *result) {
    switch (code) {
      case oal::IOCTL_HAL_GET_RAM_SIZE: *result = Answer(&config_.ramBytes, 4, out, outSize, returned); return true;
      case oal::IOCTL_HAL_GET_UID_FIRST: *result = AnswerUid(config_.uidFirst, out, outSize, returned); return true;
      case oal::IOCTL_HAL_GET_UID_SECOND: *result = AnswerUid(config_.uidSecond, out, outSize, returned); return true;
      case oal::IOCTL_HAL_GET_FLASH_KB: *result = Answer(&config_.flashKb, 4, out, outSize, returned); return true;
      case oal::IOCTL_HAL_GET_BOOT_VERSION:
        *result = Answer(config_.bootVersion.c_str(), static_cast<DWORD>(config_.bootVersion.size() + 1), out, outSize, returned);
        return true;
      case oal::IOCTL_HAL_GET_MODEL:
        *result = Answer(config_.model.c_str(), static_cast<DWORD>((config_.model.size() + 1) * sizeof(WCHAR)), out, outSize,
                         returned);
        return true;
      case oal::IOCTL_PROCESSOR_INFORMATION: {
        oal::PROCESSOR_INFO info{};
        info.wVersion = 1;
        PutField(info.szVendor, config_.vendor);
        PutField(info.szProcessCore, config_.core);
        PutField(info.szProcessorName, config_.name);
        info.dwClockSpeed = config_.speedMhz;
        *result = Answer(&info, sizeof info, out, outSize, returned);
        return true;
      }
      case VSL_OAL_MEMORY_STATUS: {
        const MemoryDivision d = Division();
        MEMORYSTATUS status{};
        status.dwLength = sizeof status;
        status.dwTotalPhys = static_cast<DWORD>(std::min<uint64_t>(uint64_t{d.ramPages} * d.pageSize, 0xFFFFFFFFu));
        status.dwAvailPhys = std::min(config_.availPhys, status.dwTotalPhys);
        status.dwMemoryLoad =
            status.dwTotalPhys == 0 ? 0 : static_cast<DWORD>(100 - uint64_t{status.dwAvailPhys} * 100 / status.dwTotalPhys);
        status.dwTotalVirtual = 32u << 20;
        status.dwAvailVirtual = 16u << 20;
        *result = Answer(&status, sizeof status, out, outSize, returned);
        return true;
      }
      case VSL_OAL_STORE_INFORMATION: {
        const MemoryDivision d = Division();
        STORE_INFORMATION store{};
        store.dwStoreSize = static_cast<DWORD>(std::min<uint64_t>(uint64_t{d.storePages} * d.pageSize, 0xFFFFFFFFu));
        store.dwFreeSize = std::min(config_.storeFree, store.dwStoreSize);
        *result = Answer(&store, sizeof store, out, outSize, returned);
        return true;
      }
      case VSL_OAL_GET_MEMORY_DIVISION: {
        const MemoryDivision d = Division();
        const DWORD answer[3] = {d.storePages, d.ramPages, d.pageSize};
        *result = Answer(answer, sizeof answer, out, outSize, returned);
        return true;
      }
      case VSL_OAL_SET_MEMORY_DIVISION: {
        DWORD pages = 0;
        if (in == nullptr || inSize != sizeof pages) {
          SetLastError(ERROR_INVALID_PARAMETER);
          *result = FALSE;
          return true;
        }
        std::memcpy(&pages, in, sizeof pages);
        const DWORD answer = SetDivision(pages);
        *result = Answer(&answer, sizeof answer, out, outSize, returned);
        return true;
      }
      default: return false;
    }
  }

  MemoryDivision Division() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return division_;
  }

  void SetAboutAnswers(bool answers) override {
    std::lock_guard<std::mutex> lk(mu_);
    config_.about = answers;
  }

  void SetAboutItems(std::vector<std::pair<std::string, std::string>> items) override {
    std::lock_guard<std::mutex> lk(mu_);
    config_.aboutItems = std::move(items);
  }

  // --- the shell ------------------------------------------------------------------
  bool Tap(bool child, uint16_t x) override {
    HWND target = child ? child_.load() : bar_.load();
    if (target == nullptr) return false;
    const LPARAM at = static_cast<LPARAM>(x) | (static_cast<LPARAM>(10) << 16);
    SendMessageW(target, WM_LBUTTONDOWN, 1, at);
    SendMessageW(target, WM_LBUTTONUP, 0, at);
    return true;
  }

  ShellState Shell() const override {
    ShellState s;
    s.running = bar_.load() != nullptr;
    s.barTaps = barTaps_.load();
    s.childTaps = childTaps_.load();
    s.keys = keys_.load();
    return s;
  }

  void StopShell() override {
    if (HWND w = bar_.exchange(nullptr); w != nullptr) PostMessageW(w, WM_QUIT, 0, 0);
    child_.store(nullptr);
    if (shellThread_.joinable()) shellThread_.join();
  }

  static BOOL AboutDeviceGetProperties(HWND list, LPCWSTR, DWORD) {
    try {
      std::vector<std::pair<std::string, std::string>> items;
      {
        std::lock_guard<std::mutex> lk(gPartMutex);
        if (gPart == nullptr) return FALSE;
        std::lock_guard<std::mutex> state(gPart->mu_);
        if (!gPart->config_.about) return FALSE;
        items = gPart->config_.aboutItems;
      }
      for (const auto &[name, value] : items) {
        const std::u16string item = Utf8ToUtf16(name + " - " + value);
        if (SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str())) < 0) return FALSE;
      }
      return TRUE;
    } catch (...) {
      return FALSE;
    }
  }

  static bool OalOfInstalled(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned, BOOL *result) {
    std::lock_guard<std::mutex> lk(gPartMutex);
    return gPart != nullptr && gPart->Oal(code, in, inSize, out, outSize, returned, result);
  }

 private:
  static BOOL AnswerUid(const std::optional<std::string> &part, LPVOID out, DWORD outSize, LPDWORD returned) {
    char bytes[oal::kUidBufferBytes];
    std::memset(bytes, 0xFF, sizeof bytes);
    if (part.has_value()) {
      std::memset(bytes, 0, sizeof bytes);
      std::memcpy(bytes, part->data(), std::min<std::size_t>(part->size(), oal::kUidPartChars));
    }
    return Answer(bytes, oal::kUidPartChars, out, outSize, returned);
  }

  // 0 nothing to change, 1 applies at the next boot, 2 one waits already,
  // 3 a division that leaves either side without a page.
  DWORD SetDivision(DWORD storePages) {
    std::lock_guard<std::mutex> lk(mu_);
    if (division_.pendingStorePages != 0) return SYSMEM_REBOOTPENDING;
    const uint64_t total = uint64_t{division_.storePages} + division_.ramPages;
    if (storePages == 0 || storePages >= total) return SYSMEM_FAILED;
    if (storePages == division_.storePages) return SYSMEM_CHANGED;
    MemoryDivision next = division_;
    next.pendingStorePages = storePages;
    if (!SaveDivision(next)) return SYSMEM_FAILED;
    division_ = next;
    return SYSMEM_MUSTREBOOT;
  }

  // The kept division; a pending one applies now, at this boot.
  void LoadDivision() {
    if (folder_.empty()) return;
    folder::Dir dir;
    folder::Error err;
    if (!folder::Dir::OpenTerminal(folder_, false, &dir, &err)) return;
    std::string text;
    if (dir.Read(kStateFile, folder::MaxBytes(folder::Kind::Settings), &text, &err) != folder::ReadResult::Ok) return;
    MemoryDivision d = division_;
    if (!ParseDivision(text, &d)) {
      DebugLine("vslemu: system: " + dir.PathOf(kStateFile) + ": not a division; the profile's is used");
      return;
    }
    if (d.pendingStorePages != 0) {
      d.ramPages = static_cast<uint32_t>(uint64_t{d.storePages} + d.ramPages - d.pendingStorePages);
      d.storePages = d.pendingStorePages;
      d.pendingStorePages = 0;
      SaveDivision(d);
    }
    division_ = d;
  }

  bool SaveDivision(const MemoryDivision &d) const {
    if (folder_.empty()) return true;
    folder::Dir dir;
    folder::Error err;
    const std::string text = DivisionText(d);
    if (folder::Dir::OpenTerminal(folder_, false, &dir, &err) && dir.Write(kStateFile, text, 0600, &err)) return true;
    DebugLine("vslemu: system: cannot keep the division: " + err.text);
    return false;
  }

  void SeedRegistry() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, owner::kIdentKey, 0, nullptr, 0, 0, nullptr, &key, nullptr) == ERROR_SUCCESS) {
      const auto seed = [&](const WCHAR *name, const std::u16string &value) {
        if (RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) return;
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
      };
      seed(owner::kIdentName, config_.identName);
      seed(owner::kIdentDesc, config_.identDesc);
      RegCloseKey(key);
    }
    if (RegCreateKeyExW(HKEY_CURRENT_USER, owner::kOwnerKey, 0, nullptr, 0, 0, nullptr, &key, nullptr) == ERROR_SUCCESS) {
      if (RegQueryValueExW(key, owner::kOwnerValue, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        RegSetValueExW(key, owner::kOwnerValue, 0, REG_BINARY, reinterpret_cast<const BYTE *>(&config_.ownerRecord),
                       sizeof config_.ownerRecord);
      RegCloseKey(key);
    }
  }

  static LRESULT BarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto *self = reinterpret_cast<SystemPart *>(GetWindowLongPtrW(window, GWL_USERDATA));
    if (self != nullptr) {
      if (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP || message == WM_LBUTTONDBLCLK) {
        (self->child_.load() == window ? self->childTaps_ : self->barTaps_).fetch_add(1);
      } else if (message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYDOWN || message == WM_SYSKEYUP) {
        self->keys_.fetch_add(1);
      }
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  bool StartShell() {
    std::promise<bool> made;
    auto ready = made.get_future();
    shellThread_ = std::thread([this, &made] { RunShell(made); });
    if (!ready.get()) {
      shellThread_.join();
      return false;
    }
    return true;
  }

  void RunShell(std::promise<bool> &made) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &BarProc;
    wc.lpszClassName = shell::kTaskBarClass;
    const bool registered = RegisterClassW(&wc) != 0;
    HWND bar = registered ? CreateWindowExW(0, shell::kTaskBarClass, nullptr, WS_VISIBLE, 0, 294, 240, 26, nullptr, nullptr,
                                            nullptr, nullptr)
                          : nullptr;
    HWND child = bar != nullptr ? CreateWindowExW(0, shell::kTaskBarClass, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 30, 26, bar,
                                                  nullptr, nullptr, nullptr)
                                : nullptr;
    if (child == nullptr) {
      if (bar != nullptr) DestroyWindow(bar);
      if (registered) UnregisterClassW(shell::kTaskBarClass, nullptr);
      made.set_value(false);
      return;
    }
    SetWindowLongPtrW(bar, GWL_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(child, GWL_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // The shell has the keys until an application takes the foreground.
    SetForegroundWindow(bar);
    child_.store(child);
    bar_.store(bar);
    made.set_value(true);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    bar_.store(nullptr);
    child_.store(nullptr);
    DestroyWindow(bar);
    UnregisterClassW(shell::kTaskBarClass, nullptr);
  }

  SystemConfig config_;
  const std::string folder_;
  mutable std::mutex mu_;
  MemoryDivision division_;
  VslModuleExport exports_[2]{};
  VslModuleString strings_[1]{};
  VslModuleDescriptor descriptor_{};
  bool moduleRegistered_ = false;
  std::thread shellThread_;
  std::atomic<HWND> bar_{nullptr};
  std::atomic<HWND> child_{nullptr};
  std::atomic<uint64_t> barTaps_{0}, childTaps_{0}, keys_{0};
};

}  // namespace

std::string DivisionText(const MemoryDivision &d) {
  return "# The program/store division in pages; a pending one applies at the next boot.\nstore_pages=" +
         std::to_string(d.storePages) + "\nram_pages=" + std::to_string(d.ramPages) + "\npage_size=" +
         std::to_string(d.pageSize) + "\npending=" + std::to_string(d.pendingStorePages) + "\n";
}

bool ParseDivision(std::string_view text, MemoryDivision *out) {
  MemoryDivision d;
  bool store = false, ram = false, page = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (value.empty() || value.size() > 10) return false;
    uint64_t n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n > 0xFFFFFFFFu) return false;
    const auto v = static_cast<uint32_t>(n);
    if (key == "store_pages") d.storePages = v, store = true;
    else if (key == "ram_pages") d.ramPages = v, ram = true;
    else if (key == "page_size") d.pageSize = v, page = true;
    else if (key == "pending") d.pendingStorePages = v;
    else return false;
  }
  const uint64_t total = uint64_t{d.storePages} + d.ramPages;
  if (!store || !ram || !page || d.pageSize == 0 || total > 0xFFFFFFFFu || d.pendingStorePages >= total) return false;
  *out = d;
  return true;
}

bool SystemOalAnswer(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned, BOOL *result) {
  return SystemPart::OalOfInstalled(code, in, inSize, out, outSize, returned, result);
}

bool MakeSystemPart(Terminal &terminal, std::string *error) {
  if (!terminal.profile().HasSection("system")) return true;  // a terminal whose OEM layer says nothing more
  SystemConfig config;
  if (!ReadConfig(terminal.profile(), &config, error)) return false;
  auto part = std::make_unique<SystemPart>(std::move(config), terminal.folder());
  if (!part->Start(error)) return false;
  terminal.AddPart(std::move(part));
  return true;
}

}  // namespace vslemu
