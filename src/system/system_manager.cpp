// SystemManager: the terminal's facts from the OEM layer, the platform's
// system queries, the registry and the about-device library.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VslSdkCommon/platform_type.h"
#include "VslSdkCommon/system.h"
#include "common/guard.h"
#include "common/handle.h"
#include "common/platform.h"
#include "common/process_state.h"
#include "common/reg_key.h"
#include "common/text_copy.h"
#include "scanner/scanner_internal.h"
#include "system/system_internal.h"
#include "vslproto/oal.h"
#include "vslproto/owner.h"
#include "vslproto/shell.h"

namespace vsl::system {

namespace {

namespace oal = vsl::proto::oal;
namespace owner = vsl::proto::owner;
namespace shell = vsl::proto::shell;

constexpr DWORD kLanguageChars = 260;
// In bytes; IdentText divides it by the size of a WCHAR, which makes 64 characters.
constexpr DWORD kIdentBytes = 128;
constexpr DWORD kListItemChars = 256;
constexpr std::size_t kMaxListItem = 255;
// A longer item is no property text; it is skipped rather than read.
constexpr LRESULT kLongestListItem = 65536;

// The identifier parts, each from its first reading of the process, and the
// identifier once a call found a first part. Under the state's lock: two
// first calls on two threads read the parts once.
struct IdentifierCache {
  // No value means not read yet. An empty text means the reading failed or found a blank part, and
  // it is kept: the part is not asked for again in this process.
  std::optional<std::u16string> first;
  std::optional<std::u16string> second;
  std::u16string identifier;
};
using Identifier = common::ProcessState<IdentifierCache>;

// Empty pairs count as nothing cached, so a library that gave no pairs is asked again by the next
// call.
struct AboutCache {
  Pairs pairs;
};
using About = common::ProcessState<AboutCache>;

// The system information is built by one caller at a time.
struct InformationLock {};
using Information = common::ProcessState<InformationLock>;

// The text ends at the first NUL or after `bytes` bytes, so the input needs no terminator. An
// empty text and a failed conversion both give an empty string.
std::u16string Widen(const char *text, std::size_t bytes) {
  std::size_t n = 0;
  while (n < bytes && text[n] != '\0') ++n;
  // MultiByteToWideChar treats a length of 0 as an error, so an empty text is answered here.
  if (n == 0) return {};
  std::u16string wide(n, u'\0');
  const int got = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(n), wide.data(), static_cast<int>(n));
  // Multibyte characters give fewer units than bytes, so the string shrinks to what was written.
  wide.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return wide;
}

// Widens char by char with no code page, which is right for ASCII only. The callers pass numbers
// and fixed words they formatted themselves.
std::u16string Ascii(const std::string &text) {
  return std::u16string(text.begin(), text.end());
}

// One identifier part: 13 bytes zeroed, 0xFF among the first 12 taken as 0
// (an unprogrammed part), the ASCII text up to its first NUL.
std::u16string ReadIdentifierPart(DWORD code) {
  char part[oal::kUidBufferBytes] = {};
  DWORD returned = 0;
  if (!KernelIoControl(code, nullptr, 0, part, sizeof part, &returned)) return {};
  // A 0xFF in the middle also ends the text: 'A', 'B', 0xFF, 'C' becomes "AB".
  for (DWORD i = 0; i < oal::kUidPartChars; ++i)
    if (static_cast<unsigned char>(part[i]) == 0xFF) part[i] = '\0';
  std::u16string text;
  for (DWORD i = 0; i < oal::kUidPartChars && part[i] != '\0'; ++i)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(part[i])));
  return text;
}

// Writes *value only on success. With `exact` the answer must fill all four bytes; without it a
// shorter one is accepted, and the bytes it left out stay 0 from the initialisation.
bool ReadDword(DWORD code, DWORD *value, bool exact) {
  DWORD answer = 0;
  DWORD returned = 0;
  if (!KernelIoControl(code, nullptr, 0, &answer, sizeof answer, &returned)) return false;
  if (exact ? returned != sizeof answer : returned > sizeof answer) return false;
  *value = answer;
  return true;
}

// An ASCII answer of the OEM layer; nullopt when the request fails or, with
// needBytes, answers nothing.
std::optional<std::u16string> ReadAnsi(DWORD code, bool needBytes) {
  char text[oal::kVersionBufferBytes] = {};
  DWORD returned = 0;
  // One byte is held back from the driver, so the zeroed buffer keeps a terminator even when the
  // answer fills it.
  if (!KernelIoControl(code, nullptr, 0, text, sizeof text - 1, &returned)) return std::nullopt;
  if (needBytes && returned == 0) return std::nullopt;
  return Widen(text, sizeof text - 1);
}

// Whole megabytes, rounded down: 134217728 bytes give "128 MB" and 1048575 give "0 MB".
std::u16string Megabytes(ULONGLONG bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu MB", static_cast<unsigned long long>(bytes / 1048576u));
  return Ascii(text);
}

// Each caller passes null for the figures it does not want. On failure no output is written.
// `available` is what the calling user may still use, `free` is the free space of the whole disk.
bool FlashSpace(ULONGLONG *available, ULONGLONG *total, ULONGLONG *free) {
  ULARGE_INTEGER a{}, t{}, f{};
  const std::u16string disk = FlashDiskName();
  if (!GetDiskFreeSpaceExW(disk.c_str(), &a, &t, &f)) return false;
  if (available != nullptr) *available = a.QuadPart;
  if (total != nullptr) *total = t.QuadPart;
  if (free != nullptr) *free = f.QuadPart;
  return true;
}

// A key that does not open and a value that does not read both give "Unknown".
std::u16string IdentText(const WCHAR *name) {
  common::RegKey key;
  WCHAR text[kIdentBytes / sizeof(WCHAR)] = {};
  if (!key.Open(HKEY_LOCAL_MACHINE, owner::kIdentKey, 0) || !key.ReadString(name, text, kIdentBytes / sizeof(WCHAR)))
    return Unknown();
  return text;
}

// Folds only A to Z, independent of the locale; other characters must match exactly. The lengths
// are compared first, so the loop stays inside both texts.
bool EqualsIgnoringCase(const std::u16string &a, const char16_t *b) {
  const std::size_t n = std::char_traits<char16_t>::length(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::u16string> LocaleText(LCTYPE type) {
  WCHAR text[kLanguageChars] = {};
  // GetLocaleInfoW returns the number of characters written, or 0 on failure. nullopt lets
  // GetLanguage choose its own fallback.
  if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, type, text, kLanguageChars) <= 0) return std::nullopt;
  return std::u16string(text, common::BoundedLength(text, kLanguageChars));
}

// A text field of a driver record: up to its first NUL, never past it.
template <std::size_t N>
std::u16string Field(const WCHAR (&field)[N]) {
  return std::u16string(field, common::BoundedLength(field, N));
}

// The list box and the library, released on every path.
class ListBox {
 public:
  // The window belongs to the thread that constructs it, and messages sent from other threads are
  // handled there.
  ListBox()
      : window_(CreateWindowExW(0x200, u"Listbox", nullptr, 0x00A00003u, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                nullptr)) {}
  ~ListBox() {
    if (window_ != nullptr) SendMessageW(window_, WM_CLOSE, 0, 0);
  }
  // A copy would close the same window a second time.
  ListBox(const ListBox &) = delete;
  ListBox &operator=(const ListBox &) = delete;
  HWND get() const { return window_; }

 private:
  HWND window_;
};

class Library {
 public:
  explicit Library(const WCHAR *name) : module_(LoadLibraryW(name)) {}
  ~Library() { Free(); }
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;
  HMODULE get() const { return module_; }
  // Clearing the handle makes a second call do nothing. AskAboutDevice frees the library early,
  // and the destructor then finds nothing left to release.
  void Free() {
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = nullptr;
  }

 private:
  HMODULE module_;
};

// Items of the list box in its order; an item that cannot be read is
// skipped. LB_GETTEXT has no size: each item's length is asked first and an
// item longer than 255 characters is cut, never written past the buffer.
Pairs ReadListBox(HWND list) {
  Pairs pairs;
  // An error is LB_ERR, a negative number, so the loop does not run and the result is empty.
  const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    if (length < 0 || length > kLongestListItem) continue;
    std::u16string item;
    // The buffer has to hold the terminator too: a length of 255 just fits, while 256 takes the
    // branch below.
    if (static_cast<std::size_t>(length) < kListItemChars) {
      WCHAR text[kListItemChars] = {};
      const LRESULT got = SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      if (got < 0) continue;
      item.assign(text, common::BoundedLength(text, kListItemChars));
    } else {
      // The list box writes the whole item whatever we want of it, so the buffer takes the full
      // length plus the terminator. The cut comes afterwards: an item of 300 characters is read
      // whole and its first 255 are kept.
      std::u16string whole(static_cast<std::size_t>(length) + 1, u'\0');
      const LRESULT got = SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(whole.data()));
      if (got < 0) continue;
      item.assign(whole.data(), std::min(common::BoundedLength(whole.data(), whole.size()), kMaxListItem));
    }
    // Splits at the first separator; later ones stay in the value. The value begins 3 characters
    // after the match, so this number must change together with the length of kAboutSeparator. An
    // item without a separator becomes a name with an empty value.
    const std::size_t at = item.find(shell::kAboutSeparator);
    if (at == std::u16string::npos)
      pairs.emplace_back(item, std::u16string());
    else
      pairs.emplace_back(item.substr(0, at), item.substr(at + 3));
  }
  return pairs;
}

// Lets the library fill a list box, then reads the items back as pairs. Any failure on the way
// gives an empty list, which GetSystemInformation takes as a sign to use its own queries. `list`
// is declared before `library`, so on every early return the library is released first.
Pairs AskAboutDevice() {
  ListBox list;
  if (list.get() == nullptr) return {};
  Library library(shell::kAboutDeviceModule);
  if (library.get() == nullptr) return {};
  const FARPROC entry = GetProcAddressW(library.get(), shell::kAboutDeviceEntry);
  if (entry == nullptr) return {};
  WCHAR folder[MAX_PATH] = {};
  WCHAR file[MAX_PATH] = {};
  if (GetTempPathW(MAX_PATH, folder) == 0) folder[0] = u'\0';
  // With 0 as its number GetTempFileNameW also creates the file, which is why it is deleted below.
  // If no name can be made, the library is still asked, with an empty file name.
  if (GetTempFileNameW(folder, u"tmp", 0, file) == 0) file[0] = u'\0';
  const auto getProperties = reinterpret_cast<shell::AboutDeviceGetProperties>(reinterpret_cast<void *>(entry));
  const BOOL answered = getProperties(list.get(), file, 0);
  // Done before the answer is looked at, so the file goes away on failure too.
  if (file[0] != u'\0') DeleteFileW(file);
  library.Free();
  if (!answered) return {};
  return ReadListBox(list.get());
}

}  // namespace

// Serves both as the name shown to callers and as the path that FlashSpace queries, so a changed
// text changes the disk being measured.
std::u16string FlashDiskName() { return GetPlatformType() == 1 ? u"Storage" : u"Flash Disk"; }

// The lock is held during the readings. With parts "ABC" and "123" the result is "ABC-123"; an
// empty second part leaves "ABC-". An empty first part skips the second reading and the result
// stays empty.
std::u16string UniqueIdentifier() {
  auto cache = Identifier::Lock();
  if (!cache->first.has_value()) cache->first = ReadIdentifierPart(oal::IOCTL_HAL_GET_UID_FIRST);
  if (!cache->first->empty()) {
    if (!cache->second.has_value()) cache->second = ReadIdentifierPart(oal::IOCTL_HAL_GET_UID_SECOND);
    cache->identifier = *cache->first + u"-" + *cache->second;
  }
  return cache->identifier;
}

Pairs AboutDeviceProperties(bool refresh) {
  {
    auto cache = About::Lock();
    if (!cache->pairs.empty() && !refresh) return cache->pairs;
    // Cleared before the library is asked, so a caller arriving meanwhile does not get the old
    // pairs but asks for itself.
    cache->pairs.clear();
  }
  // The library runs unlocked: it sends to the list box, whose thread is ours,
  // and may take its time.
  Pairs pairs = AskAboutDevice();
  // Two callers may both have asked the library; the one that stores last decides what is cached,
  // and each returns its own answer.
  auto cache = About::Lock();
  cache->pairs = pairs;
  return pairs;
}

// Takes the share from the sum of both parts, in pages: a store of 3000 and a RAM of 5000 pages at
// 25 percent give a store of 2000. The result is the status of SetSystemMemoryDivision.
DWORD MemoryRatio(int percent) {
  if (percent < 0 || percent > 100) return SYSMEM_FAILED;
  DWORD store = 0, ram = 0, page = 0;
  if (!GetSystemMemoryDivision(&store, &ram, &page)) return SYSMEM_FAILED;
  // In 32 bits the product could overflow: at 100 percent that happens above 42949672 pages. The
  // range check above also keeps a negative percent from turning into a huge unsigned number here.
  const uint64_t pages = (uint64_t{store} + ram) * static_cast<uint64_t>(percent) / 100u;
  return SetSystemMemoryDivision(static_cast<DWORD>(pages));
}

}  // namespace vsl::system

namespace VantorSolvane {

namespace sys = vsl::system;
namespace oal = vsl::proto::oal;

SystemManager::SystemManager() = default;
SystemManager::~SystemManager() = default;

SystemManager *SystemManager::GetInstance() {
  // Made on first use and never destroyed: a thread still running at exit
  // may ask it.
  alignas(SystemManager) static unsigned char storage[sizeof(SystemManager)];
  // A local static is initialised once, even when two threads make the first call together.
  static SystemManager *const instance = ::new (static_cast<void *>(storage)) SystemManager();
  return instance;
}

DWORD SystemManager::GetTotalPhysicalRAMSize() {
  DWORD bytes = 0;
  // A short answer is accepted here, unlike in GetPhysicalFlashSize, which demands all four bytes.
  return sys::ReadDword(oal::IOCTL_HAL_GET_RAM_SIZE, &bytes, false) ? bytes : 0;
}

DWORD SystemManager::GetFreeProgramMemorySize() {
  MEMORYSTATUS status{};
  // The structure's size must be set before the call.
  status.dwLength = sizeof status;
  GlobalMemoryStatus(&status);
  return status.dwAvailPhys;
}

DWORD SystemManager::GetFreeStorageMemorySize() {
  STORE_INFORMATION store{};
  return GetStoreInformation(&store) ? store.dwFreeSize : 0;
}

DWORD SystemManager::SetProgramStorageMemoryRatio(int percent) { return sys::MemoryRatio(percent); }

std::u16string SystemManager::GetMachineUniqueIdentifier() { return sys::UniqueIdentifier(); }

std::u16string SystemManager::GetPhysicalFlashSize() {
  DWORD kb = 0;
  if (!sys::ReadDword(oal::IOCTL_HAL_GET_FLASH_KB, &kb, true)) return sys::Unknown();
  char text[32];
  // The answer is in kilobytes, so one division by 1024 is enough: 65536 gives "64 MB".
  std::snprintf(text, sizeof text, "%u MB", static_cast<unsigned>(kb / 1024u));
  return sys::Ascii(text);
}

std::u16string SystemManager::GetSoftwareVersion() {
  // A request that succeeds with no bytes gives an empty text here; GetBootCodeVersion turns the
  // same case into "Unknown".
  return sys::ReadAnsi(IOCTL_HAL_GET_SOFTWARE_VERSION, false).value_or(sys::Unknown());
}

std::u16string SystemManager::GetMachineType() { return sys::MachineType(); }

// No source is queried, so this entry is the same on every terminal.
std::u16string SystemManager::GetPCONVersion() { return sys::Unknown(); }

std::u16string SystemManager::GetBootCodeVersion() {
  return sys::ReadAnsi(oal::IOCTL_HAL_GET_BOOT_VERSION, true).value_or(sys::Unknown());
}

std::u16string SystemManager::GetOSVersion() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  // Failure gives an empty text here, not "Unknown".
  if (!GetVersionExW(&info)) return {};
  char text[96];
  // Only the low bytes of the version numbers and the low 16 bits of the build are shown: a build
  // number of 0x00010578 prints as 1400.
  std::snprintf(text, sizeof text, "Windows %s %u.%u (Build Code=%u)", GetPlatformType() == 1 ? "Mobile" : "CE",
                static_cast<unsigned>(info.dwMajorVersion & 0xFFu), static_cast<unsigned>(info.dwMinorVersion & 0xFFu),
                static_cast<unsigned>(info.dwBuildNumber & 0xFFFFu));
  return sys::Ascii(text);
}

// The country matters only for English: "French" is returned as it is. English with a country
// other than the United States or Canada becomes "English (UK)", while a language or country that
// cannot be read gives the "English (CA)" fallback.
std::u16string SystemManager::GetLanguage() {
  const std::u16string fallback = u"English (CA)";
  const std::optional<std::u16string> language = sys::LocaleText(LOCALE_SENGLANGUAGE);
  if (!language.has_value()) return fallback;
  if (!sys::EqualsIgnoringCase(*language, u"English")) return *language;
  const std::optional<std::u16string> country = sys::LocaleText(LOCALE_SENGCOUNTRY);
  if (!country.has_value()) return fallback;
  if (sys::EqualsIgnoringCase(*country, u"United States")) return u"English (US)";
  if (sys::EqualsIgnoringCase(*country, u"Canada")) return u"English (CA)";
  return u"English (UK)";
}

std::u16string SystemManager::GetMachineModel() {
  WCHAR model[oal::kModelBufferBytes / sizeof(WCHAR)] = {};
  DWORD returned = 0;
  if (!KernelIoControl(oal::IOCTL_HAL_GET_MODEL, nullptr, 0, model, sizeof model, &returned)) return sys::Unknown();
  // Bounded by the array, so a model that fills the buffer without a terminator is still read
  // correctly.
  return sys::Field(model);
}

std::u16string SystemManager::GetProcessorName() {
  oal::PROCESSOR_INFO info{};
  DWORD returned = 0;
  if (!KernelIoControl(oal::IOCTL_PROCESSOR_INFORMATION, nullptr, 0, &info, sizeof info, &returned))
    return sys::Unknown();
  const std::u16string vendor = sys::Field(info.szVendor);
  const std::u16string core = sys::Field(info.szProcessCore);
  const std::u16string name = sys::Field(info.szProcessorName);
  std::u16string text = vendor;
  // Separators appear only between parts that exist: "A", "B" and "C" give "A, B-C", without the
  // core "A, C", without the vendor "B-C". Three empty parts give an empty text.
  if (!vendor.empty() && (!core.empty() || !name.empty())) text += u", ";
  text += core;
  if (!core.empty() && !name.empty()) text += u"-";
  text += name;
  return text;
}

std::u16string SystemManager::GetProcessorSpeed() {
  oal::PROCESSOR_INFO info{};
  DWORD returned = 0;
  if (!KernelIoControl(oal::IOCTL_PROCESSOR_INFORMATION, nullptr, 0, &info, sizeof info, &returned))
    return sys::Unknown();
  char text[32];
  std::snprintf(text, sizeof text, "%u MHz", static_cast<unsigned>(info.dwClockSpeed));
  return sys::Ascii(text);
}

std::u16string SystemManager::GetUserSuppliedMachineDescription() { return sys::IdentText(vsl::proto::owner::kIdentDesc); }

std::u16string SystemManager::GetUserSuppliedMachineName() { return sys::IdentText(vsl::proto::owner::kIdentName); }

std::u16string SystemManager::GetFlashDiskName() { return sys::FlashDiskName(); }

ULONGLONG SystemManager::GetFlashSize() {
  ULONGLONG total = 0;
  return sys::FlashSpace(nullptr, &total, nullptr) ? total : 0;
}

ULONGLONG SystemManager::GetFlashSizeFree() {
  ULONGLONG free = 0;
  return sys::FlashSpace(nullptr, nullptr, &free) ? free : 0;
}

ULONGLONG SystemManager::GetFlashSizeAvailableToCaller() {
  ULONGLONG available = 0;
  return sys::FlashSpace(&available, nullptr, nullptr) ? available : 0;
}

// Used space is the total less what the caller may use, so space withheld from the caller counts
// as used.
ULONGLONG SystemManager::GetFlashSizeUsed() {
  ULONGLONG available = 0, total = 0;
  if (!sys::FlashSpace(&available, &total, nullptr)) return 0;
  // Both are unsigned: without the check, an available figure above the total would wrap to a huge
  // number.
  return total >= available ? total - available : 0;
}

std::vector<std::pair<std::u16string, std::u16string>> SystemManager::GetAboutDeviceProperties(bool refresh) {
  return sys::AboutDeviceProperties(refresh);
}

// Gathers 13 fixed pairs, then adds either the library's pairs or this class's own. A failed
// source still keeps its pair, with a text such as "Unknown" or "0 MB", so the order of these 13
// does not shift.
std::vector<std::pair<std::u16string, std::u16string>> SystemManager::GetSystemInformation() {
  // Has to stay a named variable: the lock lasts as long as it does, here until the function
  // returns. The identifier and about locks are taken inside it, so code holding one of those must
  // not call this function.
  const auto serialised = sys::Information::Lock();
  sys::Pairs pairs;
  pairs.emplace_back(u"OS", GetOSVersion());
  pairs.emplace_back(u"Language", GetLanguage());
  pairs.emplace_back(u"Machine Type", GetMachineType());
  pairs.emplace_back(u"Machine Model", GetMachineModel());
  pairs.emplace_back(u"Machine Unique Identifier", GetMachineUniqueIdentifier());
  pairs.emplace_back(u"Free Storage Memory", sys::Megabytes(GetFreeStorageMemorySize()));
  pairs.emplace_back(u"Free Program Memory", sys::Megabytes(GetFreeProgramMemorySize()));
  pairs.emplace_back(u"User-supplied Machine Name", GetUserSuppliedMachineName());
  pairs.emplace_back(u"User-supplied Machine Desc.", GetUserSuppliedMachineDescription());
  pairs.emplace_back(u"Flash Disk Name", GetFlashDiskName());
  pairs.emplace_back(u"Flash Memory Free", sys::Megabytes(GetFlashSizeFree()));
  pairs.emplace_back(u"Flash Memory Used", sys::Megabytes(GetFlashSizeUsed()));
  pairs.emplace_back(u"Physical Flash Memory Used", GetPhysicalFlashSize());
  // Asks the library anew on each call and so also renews the cache for callers that do not
  // refresh.
  sys::Pairs about = GetAboutDeviceProperties(true);
  if (!about.empty()) {
    // `about` is this call's own copy, so moving out of it leaves the cache intact.
    for (auto &p : about) pairs.push_back(std::move(p));
    return pairs;
  }
  // Reached only when the library gave nothing. These seven bring the list to 20 pairs, and the
  // scanner can add two more.
  pairs.emplace_back(u"Processor Name", GetProcessorName());
  pairs.emplace_back(u"Processor Speed", GetProcessorSpeed());
  pairs.emplace_back(u"Physical RAM", sys::Megabytes(GetTotalPhysicalRAMSize()));
  pairs.emplace_back(u"Bootcode Version", GetBootCodeVersion());
  pairs.emplace_back(u"PCON Version", GetPCONVersion());
  pairs.emplace_back(u"Software Version", GetSoftwareVersion());
  pairs.emplace_back(u"Flash Memory Size", sys::Megabytes(GetFlashSize()));
  std::optional<std::u16string> driver, firmware;
  if (vsl::scanner::ImagerVersions(driver, firmware)) {
    // Either version can be missing by itself; then its pair is left out and not shown as
    // "Unknown".
    if (driver.has_value()) pairs.emplace_back(u"Scanner Driver", *driver);
    if (firmware.has_value()) pairs.emplace_back(u"Scanner Firmware", *firmware);
  }
  return pairs;
}

}  // namespace VantorSolvane
