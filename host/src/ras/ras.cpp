// Dial-up networking: the phonebook in the terminal registry, the dial state
// machine and the connections. The line (devices and the far end) comes from
// whoever plays the hardware (VslHostRasSetLine); the host knows nothing of it
// beyond the answer it gives for a dial.
//
// A dial with a notifier window runs on a thread of its own that posts each
// state; RasHangUp and a reset stop it and join it. Nothing is called back on
// that thread but the line's answer, and nothing is posted under the lock.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "kernel/object.h"
#include "ras/phonebook.h"
#include "vslhost/registry.h"
#include "vslhost/windows.h"

namespace vslhost::ras {

namespace {

// Relative to HKEY_CURRENT_USER, the root that Key opens. Each entry is a subkey named after the
// entry, while the password mask is a value on this key itself, shared by the passwords of all
// entries.
constexpr WCHAR kBookPath[] = u"Comm\\RasBook";
constexpr WCHAR kEntryValue[] = u"Entry";
constexpr WCHAR kUserValue[] = u"User";
constexpr WCHAR kDomainValue[] = u"Domain";
constexpr WCHAR kPasswordValue[] = u"Password";
constexpr WCHAR kMaskValue[] = u"PasswordMask";
constexpr std::size_t kMaskSize = 16;

// RASENTRYW goes into the registry as raw bytes, and callers state the size of these records in
// dwSize. A changed layout would make ParseStoredEntry refuse entries already stored and the size
// checks refuse existing callers, so a mismatch has to stop the build.
static_assert(sizeof(RASENTRYW) == 3472);
static_assert(sizeof(RASDIALPARAMSW) == 1464);
static_assert(sizeof(RASENTRYNAMEW) == 48);
static_assert(sizeof(RASDEVINFOW) == 296);
static_assert(sizeof(RASCONNSTATUSW) == 304);

// Clears a buffer that held a secret; not optimised away.
void Wipe(void *data, std::size_t size) {
  // A write through a volatile pointer is observable behaviour, so the compiler has to keep it
  // even if the buffer is freed right afterwards.
  volatile BYTE *p = static_cast<volatile BYTE *>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

// Stops at the first NUL or at the end of the array, so an array that a caller filled without a
// terminator is not read past N characters.
template <std::size_t N>
std::u16string Bounded(const WCHAR (&text)[N]) {
  std::size_t n = 0;
  while (n < N && text[n] != u'\0') ++n;
  return std::u16string(text, n);
}

// Cuts text that is too long, keeping one place for the terminator: with N = 21, a text of 25
// characters becomes its first 20 and a NUL. The rest of the array is zeroed, so nothing that was
// there before remains behind the text.
template <std::size_t N>
void Copy(WCHAR (&to)[N], std::u16string_view from) {
  const std::size_t n = std::min(from.size(), N - 1);
  std::copy(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(n), to);
  std::fill(to + n, to + N, u'\0');
}

template <std::size_t N>
void Terminate(WCHAR (&text)[N]) {
  text[N - 1] = u'\0';
}

// Applied both when an entry is stored and when it is read back, since the caller's arrays and the
// registry's bytes may both lack a NUL.
void TerminateAll(RASENTRYW &e) {
  Terminate(e.szAreaCode);
  Terminate(e.szLocalPhoneNumber);
  Terminate(e.szScript);
  Terminate(e.szAutodialDll);
  Terminate(e.szAutodialFunc);
  Terminate(e.szDeviceType);
  Terminate(e.szDeviceName);
  Terminate(e.szX25PadType);
  Terminate(e.szX25Address);
  Terminate(e.szX25Facilities);
  Terminate(e.szX25UserData);
}

// A null pointer gives an empty text, which ValidName refuses, so callers need no null check of
// their own. The loop ends at RAS_MaxEntryName + 2 characters, enough for ValidName to see that a
// name is too long.
std::u16string Text(LPCWSTR text) {
  std::u16string out;
  if (text == nullptr) return out;
  // Never read further than a name could be: a longer one is invalid anyway.
  while (out.size() <= RAS_MaxEntryName + 1 && text[out.size()] != u'\0') out.push_back(text[out.size()]);
  return out;
}

// The name becomes a key name in EntryPath, so a backslash must not pass: the path would then
// point at a nested key instead of a direct child of the phonebook.
bool ValidName(const std::u16string &name) {
  if (name.empty() || name.size() > RAS_MaxEntryName) return false;
  for (WCHAR c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    if (std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos) return false;
  }
  return true;
}

std::u16string EntryPath(const std::u16string &name) { return std::u16string(kBookPath) + u"\\" + name; }

// An open registry key, closed at the end of its scope.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  // A copy would close the same handle a second time.
  Key(const Key &) = delete;
  Key &operator=(const Key &) = delete;
  // Open and Create overwrite key_ without closing what it held, so call only one of them, once,
  // on each object.
  LONG Open(const std::u16string &path) { return RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, 0, &key_); }
  LONG Create(const std::u16string &path) {
    DWORD disposition = 0;
    return RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, &disposition);
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Asks for type and size first, so a value of another type or larger than cap is turned down
// before memory is taken for it. An empty value succeeds with an empty vector. After false, out
// must not be used: it may be untouched or partly filled.
bool ReadBytes(HKEY key, LPCWSTR name, DWORD expectType, std::vector<BYTE> *out, DWORD cap) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != expectType || size > cap)
    return false;
  out->assign(size, 0);
  if (size == 0) return true;
  if (RegQueryValueExW(key, name, nullptr, &type, out->data(), &size) != ERROR_SUCCESS || type != expectType) return false;
  out->resize(size);
  return true;
}

// maxChars leaves out the terminator, hence the + 1: 20 characters allow 42 bytes. A value that is
// missing, too long or of another type comes back as an empty text, just like an empty one.
std::u16string ReadText(HKEY key, LPCWSTR name, std::size_t maxChars) {
  std::vector<BYTE> bytes;
  if (!ReadBytes(key, name, REG_SZ, &bytes, static_cast<DWORD>((maxChars + 1) * 2))) return {};
  std::u16string text;
  // Joins little-endian pairs, so 41 00 gives u'A'. An odd last byte is dropped, and the text ends
  // at the first NUL even if more bytes follow.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const WCHAR c = static_cast<WCHAR>(bytes[i] | (bytes[i + 1] << 8));
    if (c == u'\0') break;
    text.push_back(c);
  }
  return text;
}

// Writes only a change: a dial stores its parameters every time, and each
// registry change is a synced journal record.
LONG WriteText(HKEY key, LPCWSTR name, const std::u16string &text) {
  // The size is compared before the text: three characters must occupy (3 + 1) * 2 = 8 bytes. The
  // same text stored without its terminator, or with bytes after it, is therefore written again.
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
      size == (text.size() + 1) * sizeof(WCHAR) && ReadText(key, name, text.size()) == text)
    return ERROR_SUCCESS;
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

// The terminal's password mask, made on first need. It only keeps a
// password from reading as itself in the registry file.
bool Mask(std::vector<BYTE> *mask) {
  Key book;
  if (book.Create(kBookPath) != ERROR_SUCCESS) return false;
  // A mask already there must be kept, because stored passwords can only be read back with the one
  // they were written under. A new one is made when no binary value of exactly 16 bytes can be
  // read.
  if (ReadBytes(book.get(), kMaskValue, REG_BINARY, mask, kMaskSize) && mask->size() == kMaskSize) return true;
  std::random_device random;
  mask->assign(kMaskSize, 0);
  for (BYTE &b : *mask) b = static_cast<BYTE>(random() & 0xFFu);
  return RegSetValueExW(book.get(), kMaskValue, 0, REG_BINARY, mask->data(), kMaskSize) == ERROR_SUCCESS;
}

// Reads the entry: 0, 623 missing, 621 damaged.
DWORD LoadEntry(const std::u16string &name, RASENTRYW *entry) {
  Key key;
  // A key that will not open counts as a missing entry; a key whose value is absent, too large or
  // refused by ParseStoredEntry counts as a damaged one.
  if (key.Open(EntryPath(name)) != ERROR_SUCCESS) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  std::vector<BYTE> bytes;
  if (!ReadBytes(key.get(), kEntryValue, REG_BINARY, &bytes, sizeof(RASENTRYW)) ||
      !ParseStoredEntry(bytes.data(), bytes.size(), entry))
    return ERROR_CANNOT_OPEN_PHONEBOOK;
  return 0;
}

// Tests for the key alone, so a damaged entry still exists here: its name is taken, and it can be
// deleted.
bool EntryExists(const std::u16string &name) {
  Key key;
  return key.Open(EntryPath(name)) == ERROR_SUCCESS;
}

std::vector<std::u16string> EntryNames() {
  std::vector<std::u16string> names;
  Key book;
  if (book.Open(kBookPath) != ERROR_SUCCESS) return names;
  // The first failure ends the listing, normally the one that says there are no more keys. Subkeys
  // with names ValidName refuses are skipped, since the calls that take an entry name would turn
  // them away.
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD chars = 256;
    const LONG rc = RegEnumKeyExW(book.get(), i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) break;
    std::u16string n(name, chars);
    if (ValidName(n)) names.push_back(std::move(n));
  }
  return names;
}

// --- connections -------------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// The order in which a dial passes through its states, indexed by Connection::next. A successful
// dial enters all eight; a busy line ends it at index 2 and a failed authentication at index 5.
constexpr RASCONNSTATE kSteps[] = {RASCS_OpenPort,        RASCS_PortOpened,          RASCS_ConnectDevice,
                                   RASCS_DeviceConnected, RASCS_AllDevicesConnected, RASCS_Authenticate,
                                   RASCS_Authenticated,   RASCS_Connected};
constexpr std::size_t kStepCount = sizeof kSteps / sizeof kSteps[0];

// One dial, listed from RasDial until RasHangUp or Reset removes it. The list and a running
// RunDial share ownership, so a hang-up cannot free it under a waiting dial. handle, entry, device
// and notify are fixed before it is listed; the other fields may be touched only under State::mu.
// A failed or dropped connection stays listed with its error but no longer occupies its device.
struct Connection {
  HRASCONN handle = nullptr;
  std::u16string entry;
  RASDEVINFOW device{};
  RASCONNSTATE state = RASCS_OpenPort;
  // Nonzero once the call has ended badly, during the dial or by a later drop; 0 covers both a
  // dial under way and an established call.
  DWORD error = 0;
  HWND notify = nullptr;
  bool hungUp = false;   // RasHangUp: no more states, no more posts
  bool dropped = false;  // the far end went
  bool dialling = true;  // the state machine still runs
  // The dial's progress: the far end's answer, the next state and when.
  VslRasAnswer answer{};
  std::size_t next = 0;
  Clock::time_point due{};
};

// One dial-event message to post, outside the lock.
struct Event {
  HWND window;
  RASCONNSTATE state;
  DWORD error;
};

struct State {
  // Guards everything below and the changing fields of the connections. It must be free while
  // messages are posted, the line is asked or the dialler is joined.
  std::mutex mu;
  // Signalled after a hang-up, a drop, an answer for a window dial or a reset. RunDial and Dialler
  // both wait on it, so notify_one could wake the wrong one.
  std::condition_variable changed;
  std::vector<RASDEVINFOW> devices;
  VslRasLine line{};
  bool hasLine = false;
  std::vector<std::shared_ptr<Connection>> connections;
  // Grows by 4 with each dial, 0x52A0000 and then 0x52A0004, and Reset does not put it back, so a
  // handle from before a reset finds nothing.
  std::uintptr_t nextHandle = 0x52A0000;  // never reused in the process
  // The thread that runs the dials that report to a window, made at the
  // first one and joined at reset.
  std::thread dialler;
  // Tells Dialler to return, and keeps RasDial from starting another one while Reset waits for the
  // join.
  bool stopping = false;
};

State &S() {
  // Never destroyed: at process exit the dialler may still be waiting on the mutex, and destroying
  // a joinable std::thread would call std::terminate.
  static State *const state = new State();
  return *state;
}

std::shared_ptr<Connection> FindLocked(HRASCONN handle) {
  for (const auto &c : S().connections)
    if (c->handle == handle) return c;
  return nullptr;
}

// The state travels in wParam and the error in lParam. A null window, from a dial without a
// notifier, is skipped.
void Post(const Event &e) {
  if (e.window != nullptr) PostMessageW(e.window, WM_RASDIALEVENT, static_cast<WPARAM>(e.state), static_cast<LPARAM>(e.error));
}

// Takes the dial one state on, under the lock; false when there was nothing
// to report. The far end's answer ends it early at the device (busy, no
// answer) or at authentication; a drop ends it as disconnected.
bool StepLocked(Connection &c, Event *event) {
  *event = Event{c.notify, RASCS_Disconnected, 0};
  // Tested before the drop, so a connection that was both dropped and hung up ends without a
  // report.
  if (c.hungUp || !c.dialling) {
    c.dialling = false;
    return false;
  }
  if (c.dropped) {
    // The drop already set the state; the window learns it from here.
    event->error = c.error;
    c.dialling = false;
    return true;
  }
  // next moves on here, so each call enters one state. With a busy line the third call enters
  // RASCS_ConnectDevice and reports that state together with ERROR_LINE_BUSY; the states after it
  // are not entered.
  const RASCONNSTATE step = kSteps[c.next++];
  const DWORD result = c.answer.result;
  c.state = step;
  bool last = step == RASCS_Connected || c.next >= kStepCount;
  if ((step == RASCS_ConnectDevice &&
       (result == static_cast<DWORD>(ERROR_LINE_BUSY) || result == static_cast<DWORD>(ERROR_NO_ANSWER))) ||
      (step == RASCS_Authenticate && result == static_cast<DWORD>(ERROR_AUTHENTICATION_FAILURE))) {
    c.error = result;
    last = true;
  }
  event->state = step;
  event->error = c.error;
  if (last) c.dialling = false;
  // Counted from now and not from the former deadline, so a late wake-up shifts the remaining
  // states instead of sending them in a burst.
  c.due = Clock::now() + std::chrono::milliseconds(c.answer.stepDelayMs);
  return true;
}

// A dial without a notifier, on the caller's thread until it has ended.
void RunDial(const std::shared_ptr<Connection> &c) {
  std::unique_lock<std::mutex> lk(S().mu);
  // There is a wait before the first state too, so a successful dial takes eight delays: 800 ms at
  // 100 ms a step.
  c->due = Clock::now() + std::chrono::milliseconds(c->answer.stepDelayMs);
  while (c->dialling) {
    // The wait releases the lock, which lets RasHangUp and VslHostRasDrop reach the connection.
    // The predicate sleeps through wake-ups meant for other dials; once it holds, the next
    // StepLocked clears dialling and the loop ends.
    S().changed.wait_until(lk, c->due, [&] { return c->hungUp || c->dropped; });
    Event ignored{};
    StepLocked(*c, &ignored);
  }
}

// The dialler: every dial that reports to a window, each state when it is
// due, on one condition wait with the nearest deadline.
void Dialler() {
  State &s = S();
  std::unique_lock<std::mutex> lk(s.mu);
  std::vector<Event> events;
  while (!s.stopping) {
    const auto now = Clock::now();
    Clock::time_point nearest = Clock::time_point::max();
    for (const auto &c : s.connections) {
      // RunDial steps these on the caller's thread; stepping them here as well would advance them
      // twice.
      if (c->notify == nullptr) continue;
      // A dropped dial is stepped whatever its deadline, which is the maximum time point while the
      // far end has not answered. That step ends the dial.
      while (c->dialling && (c->due <= now || c->dropped)) {
        Event e{};
        if (StepLocked(*c, &e)) events.push_back(e);
      }
      if (c->dialling && c->due < nearest) nearest = c->due;
    }
    if (!events.empty()) {
      lk.unlock();
      for (const Event &e : events) Post(e);
      events.clear();
      lk.lock();
      // While the lock was open the list may have changed and a notification may have passed
      // unheard, so everything is looked at again before waiting.
      continue;
    }
    // The maximum time point stands for no dial with a deadline. Neither wait has a predicate,
    // because a stray wake-up costs only another pass over the list.
    if (nearest == Clock::time_point::max())
      s.changed.wait(lk);
    else
      s.changed.wait_until(lk, nearest);
  }
}

// The two-step listing: 603 with the bytes needed when the records do not fit.
template <typename Record>
DWORD CheckedList(Record *buffer, LPDWORD size, LPDWORD count, std::size_t n) {
  if (size == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
  if (buffer != nullptr && buffer->dwSize != sizeof(Record)) return ERROR_INVALID_SIZE;
  const std::size_t need = n * sizeof(Record);
  *count = static_cast<DWORD>(n);
  // An empty list succeeds even without a buffer, with count and size both 0. Three RASENTRYNAMEW
  // records need 3 * 48 = 144 bytes; a smaller buffer gets no records, only the count and the 144
  // to come back with.
  if (n != 0 && (buffer == nullptr || *size < need)) {
    *size = static_cast<DWORD>(need);
    return ERROR_BUFFER_TOO_SMALL;
  }
  *size = static_cast<DWORD>(need);
  return 0;
}

}  // namespace

bool ParseStoredEntry(const BYTE *data, std::size_t size, RASENTRYW *entry) {
  if (data == nullptr || size != sizeof(RASENTRYW)) return false;
  RASENTRYW e;
  // Copied into a real RASENTRYW because raw bytes carry no promise of alignment. The caller's
  // entry is written only after the checks, so refused data leaves it as it was.
  std::memcpy(&e, data, sizeof e);
  if (e.dwSize != sizeof(RASENTRYW)) return false;
  TerminateAll(e);
  *entry = e;
  return true;
}

void ApplyMask(BYTE *data, std::size_t size, const BYTE *mask, std::size_t maskSize) {
  // Also keeps i % maskSize from dividing by zero.
  if (maskSize == 0) return;
  // The same XOR twice gives the data back, so this both masks and unmasks. With a 16-byte mask
  // and mask[1] = 0xF8, byte 17 uses 0xF8 + 17 = 0x109, cut to 0x09: 0x61 becomes 0x68, and a
  // second pass makes it 0x61 again.
  for (std::size_t i = 0; i < size; ++i) data[i] ^= static_cast<BYTE>(mask[i % maskSize] + i);
}

bool ParseStoredPassword(const BYTE *data, std::size_t size, const BYTE *mask, std::size_t maskSize,
                         std::u16string *password) {
  password->clear();
  // Characters take two bytes, so an odd size cannot be a password. Size 0 is accepted and gives
  // an empty one.
  if (size % 2 != 0 || size > PWLEN * 2) return false;
  std::vector<BYTE> clear(data, data + size);
  ApplyMask(clear.data(), clear.size(), mask, maskSize);
  for (std::size_t i = 0; i < clear.size(); i += 2) {
    const WCHAR c = static_cast<WCHAR>(clear[i] | (clear[i + 1] << 8));
    if (c == u'\0') break;
    password->push_back(c);
  }
  Wipe(clear.data(), clear.size());
  return true;
}

void Reset() {
  // Takes over the thread object so that the join can happen after the lock is released. Joining
  // under it would deadlock, as the dialler needs the lock to see stopping.
  std::thread dialler;
  {
    std::lock_guard<std::mutex> lk(S().mu);
    // Clearing the list is not enough: a RunDial in progress holds its own reference and learns
    // from this flag that it must end.
    for (const auto &c : S().connections) c->hungUp = true;
    S().connections.clear();
    S().devices.clear();
    S().hasLine = false;
    S().line = VslRasLine{};
    S().stopping = true;
    dialler = std::move(S().dialler);
  }
  S().changed.notify_all();
  if (dialler.joinable()) dialler.join();
  std::lock_guard<std::mutex> lk(S().mu);
  S().stopping = false;
}

}  // namespace vslhost::ras

using namespace vslhost;
using namespace vslhost::ras;

// Success means the name is both well formed and unused. As in the other phonebook calls, the path
// must be null, because the registry holds the only book.
extern "C" VSLHOST_API DWORD RasValidateEntryName(LPCWSTR phonebook, LPCWSTR entryName) {
  return Guarded<DWORD>(ERROR_GEN_FAILURE, [&]() -> DWORD {
    if (phonebook != nullptr) return ERROR_CANNOT_OPEN_PHONEBOOK;
    const std::u16string name = Text(entryName);
    if (!ValidName(name)) return ERROR_INVALID_NAME;
    return EntryExists(name) ? ERROR_ALREADY_EXISTS : 0;
  });
}

extern "C" VSLHOST_API DWORD RasSetEntryProperties(LPCWSTR phonebook, LPCWSTR entryName, LPRASENTRYW entry,
                                                   DWORD entrySize, LPBYTE, DWORD) {
  return Guarded<DWORD>(ERROR_GEN_FAILURE, [&]() -> DWORD {
    if (phonebook != nullptr) return ERROR_CANNOT_OPEN_PHONEBOOK;
    if (entry == nullptr) return ERROR_INVALID_PARAMETER;
    if (entry->dwSize != sizeof(RASENTRYW) || entrySize < sizeof(RASENTRYW)) return ERROR_INVALID_SIZE;
    const std::u16string name = Text(entryName);
    if (!ValidName(name)) return ERROR_INVALID_NAME;
    // The terminators go into a copy, so the caller's structure is not altered.
    RASENTRYW stored = *entry;
    TerminateAll(stored);
    Key key;
    // Create also opens an existing key, so this call both adds and overwrites entries. An
    // overwritten entry keeps its user, domain and password values.
    if (key.Create(EntryPath(name)) != ERROR_SUCCESS ||
        RegSetValueExW(key.get(), kEntryValue, 0, REG_BINARY, reinterpret_cast<const BYTE *>(&stored), sizeof stored) !=
            ERROR_SUCCESS)
      return ERROR_CANNOT_WRITE_PHONEBOOK;
    return 0;
  });
}

extern "C" VSLHOST_API DWORD RasGetEntryProperties(LPCWSTR phonebook, LPCWSTR entryName, LPRASENTRYW entry,
                                                   LPDWORD entrySize, LPBYTE, LPDWORD deviceInfoSize) {
  return Guarded<DWORD>(ERROR_GEN_FAILURE, [&]() -> DWORD {
    if (phonebook != nullptr) return ERROR_CANNOT_OPEN_PHONEBOOK;
    if (entrySize == nullptr) return ERROR_INVALID_PARAMETER;
    if (deviceInfoSize != nullptr) *deviceInfoSize = 0;
    // dwSize is read only if the stated size leaves room for a structure.
    if (entry != nullptr && *entrySize >= sizeof(RASENTRYW) && entry->dwSize != sizeof(RASENTRYW))
      return ERROR_INVALID_SIZE;
    const std::u16string name = Text(entryName);
    if (!ValidName(name)) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    RASENTRYW stored{};
    // Loaded before the buffer is judged, so a size query for a missing or damaged entry gets that
    // error and not a size.
    if (DWORD rc = LoadEntry(name, &stored); rc != 0) return rc;
    if (entry == nullptr || *entrySize < sizeof(RASENTRYW)) {
      *entrySize = sizeof(RASENTRYW);
      return ERROR_BUFFER_TOO_SMALL;
    }
    *entry = stored;
    *entrySize = sizeof(RASENTRYW);
    return 0;
  });
}

extern "C" VSLHOST_API DWORD RasDeleteEntry(LPCWSTR phonebook, LPCWSTR entryName) {
  return Guarded<DWORD>(ERROR_GEN_FAILURE, [&]() -> DWORD {
    if (phonebook != nullptr) return ERROR_CANNOT_OPEN_PHONEBOOK;
    const std::u16string name = Text(entryName);
    if (!ValidName(name) || !EntryExists(name)) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    Key book;
    // User, domain and password are values of the same key and go with it. Connections made from
    // the entry carry their own copy of the name and stay up.
    if (book.Open(kBookPath) != ERROR_SUCCESS || RegDeleteKeyW(book.get(), name.c_str()) != ERROR_SUCCESS)
      return ERROR_CANNOT_WRITE_PHONEBOOK;
    return 0;
  });
}

extern "C" VSLHOST_API DWORD RasRenameEntry(LPCWSTR phonebook, LPCWSTR oldName, LPCWSTR newName) {
  return Guarded<DWORD>(ERROR_GEN_FAILURE, [&]() -> DWORD {
    if (phonebook != nullptr) return ERROR_CANNOT_OPEN_PHONEBOOK;
    const std::u16string from = Text(oldName);
    const std::u16string to = Text(newName);
    if (!ValidName(to)) return ERROR_INVALID_NAME;
    RASENTRYW entry{};
    if (!ValidName(from)) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    if (DWORD rc = LoadEntry(from, &entry); rc != 0) return rc;
    if (EntryExists(to)) return ERROR_ALREADY_EXISTS;
    // The new entry is written before the old one is deleted, so a failure in between leaves the
    // entry under both names rather than under neither.
    if (DWORD rc = RasSetEntryProperties(nullptr, to.c_str(), &entry, sizeof entry, nullptr, 0); rc != 0) return rc;
    return RasDeleteEntry(nullptr, from.c_str());
  });
}

extern "C" VSLHOST_API DWORD RasEnumEntries(LPCWSTR, LPCWSTR phonebook, LPRASENTRYNAMEW entries, LPDWORD size,
                                            LPDWORD count) {
  return Guarded<DWORD>(ERROR_GEN_FAILURE, [&]() -> DWORD {
    if (phonebook != nullptr) return ERROR_CANNOT_OPEN_PHONEBOOK;
    // One snapshot of the names, so the count, the size and the records below agree.
    const std::vector<std::u16string> names = EntryNames();
    if (DWORD rc = CheckedList(entries, size, count, names.size()); rc != 0) return rc;
    for (std::size_t i = 0; i < names.size(); ++i) {
      entries[i] = RASENTRYNAMEW{};
      entries[i].dwSize = sizeof(RASENTRYNAMEW);
      Copy(entries[i].szEntryName, names[i]);
    }
    return 0;
  });
}

extern "C" VSLHOST_API DWORD RasEnumDevices(LPRASDEVINFOW devices, LPDWORD size, LPDWORD count) {
  return Guarded<DWORD>(ERROR_GEN_FAILURE, [&]() -> DWORD {
    std::vector<RASDEVINFOW> list;
    {
      std::lock_guard<std::mutex> lk(S().mu);
      list = S().devices;
    }
    if (DWORD rc = CheckedList(devices, size, count, list.size()); rc != 0) return rc;
    std::copy(list.begin(), list.end(), devices);
    return 0;
  });
}

extern "C" VSLHOST_API DWORD RasSetEntryDialParams(LPCWSTR phonebook, LPRASDIALPARAMSW params, BOOL removePassword) {
  return Guarded<DWORD>(ERROR_GEN_FAILURE, [&]() -> DWORD {
    if (phonebook != nullptr) return ERROR_CANNOT_OPEN_PHONEBOOK;
    if (params == nullptr) return ERROR_INVALID_PARAMETER;
    if (params->dwSize != sizeof(RASDIALPARAMSW)) return ERROR_INVALID_SIZE;
    const std::u16string name = Bounded(params->szEntryName);
    if (!ValidName(name) || !EntryExists(name)) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    Key key;
    if (key.Open(EntryPath(name)) != ERROR_SUCCESS) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    if (WriteText(key.get(), kUserValue, Bounded(params->szUserName)) != ERROR_SUCCESS ||
        WriteText(key.get(), kDomainValue, Bounded(params->szDomain)) != ERROR_SUCCESS)
      return ERROR_CANNOT_WRITE_PHONEBOOK;
    if (removePassword) {
      // The result is ignored, so removing a password that was not stored succeeds too.
      RegDeleteValueW(key.get(), kPasswordValue);
      return 0;
    }
    std::vector<BYTE> mask;
    if (!Mask(&mask)) return ERROR_CANNOT_WRITE_PHONEBOOK;
    std::size_t chars = 0;
    while (chars < PWLEN && params->szPassword[chars] != u'\0') ++chars;
    std::vector<BYTE> bytes(chars * 2);
    for (std::size_t i = 0; i < chars; ++i) {
      // Low byte first, the order ParseStoredPassword expects: u'A' becomes 41 00. No terminator
      // is stored; the size of the value gives the length.
      bytes[2 * i] = static_cast<BYTE>(params->szPassword[i] & 0xFFu);
      bytes[2 * i + 1] = static_cast<BYTE>(params->szPassword[i] >> 8);
    }
    ApplyMask(bytes.data(), bytes.size(), mask.data(), mask.size());
    std::vector<BYTE> stored;
    LONG rc = ERROR_SUCCESS;
    // Compared in masked form: the mask stays the same, so an unchanged password gives equal bytes
    // and needs no write.
    if (!ReadBytes(key.get(), kPasswordValue, REG_BINARY, &stored, PWLEN * 2) || stored != bytes)
      rc = RegSetValueExW(key.get(), kPasswordValue, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
    Wipe(stored.data(), stored.size());
    Wipe(bytes.data(), bytes.size());
    return rc == ERROR_SUCCESS ? 0 : static_cast<DWORD>(ERROR_CANNOT_WRITE_PHONEBOOK);
  });
}

extern "C" VSLHOST_API DWORD RasGetEntryDialParams(LPCWSTR phonebook, LPRASDIALPARAMSW params, LPBOOL passwordReturned) {
  return Guarded<DWORD>(ERROR_GEN_FAILURE, [&]() -> DWORD {
    if (phonebook != nullptr) return ERROR_CANNOT_OPEN_PHONEBOOK;
    if (params == nullptr || passwordReturned == nullptr) return ERROR_INVALID_PARAMETER;
    if (params->dwSize != sizeof(RASDIALPARAMSW)) return ERROR_INVALID_SIZE;
    const std::u16string name = Bounded(params->szEntryName);
    if (!ValidName(name)) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    Key key;
    if (key.Open(EntryPath(name)) != ERROR_SUCCESS) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    // Built aside and copied over at the end, so an early error leaves the caller's structure
    // untouched. Fields not set here come back as zeros.
    RASDIALPARAMSW out{};
    out.dwSize = sizeof out;
    Copy(out.szEntryName, name);
    Copy(out.szUserName, ReadText(key.get(), kUserValue, UNLEN));
    Copy(out.szDomain, ReadText(key.get(), kDomainValue, DNLEN));
    *passwordReturned = FALSE;
    std::vector<BYTE> stored;
    std::vector<BYTE> mask;
    // A stored empty password still counts as one: it has size 0, decodes to an empty text and
    // sets the flag to TRUE. A missing one leaves the flag FALSE.
    if (ReadBytes(key.get(), kPasswordValue, REG_BINARY, &stored, PWLEN * 2) && Mask(&mask)) {
      std::u16string password;
      if (ParseStoredPassword(stored.data(), stored.size(), mask.data(), mask.size(), &password)) {
        Copy(out.szPassword, password);
        *passwordReturned = TRUE;
      }
      Wipe(password.data(), password.size() * sizeof(WCHAR));
      Wipe(stored.data(), stored.size());
    }
    *params = out;
    Wipe(&out, sizeof out);
    return 0;
  });
}

extern "C" VSLHOST_API DWORD RasDial(LPVOID, LPCWSTR phonebook, LPRASDIALPARAMSW params, DWORD notifierType,
                                     LPVOID notifier, LPHRASCONN connection) {
  return Guarded<DWORD>(ERROR_GEN_FAILURE, [&]() -> DWORD {
    if (phonebook != nullptr) return ERROR_CANNOT_OPEN_PHONEBOOK;
    if (params == nullptr || connection == nullptr) return ERROR_INVALID_PARAMETER;
    if (params->dwSize != sizeof(RASDIALPARAMSW)) return ERROR_INVALID_SIZE;
    const bool toWindow = notifierType == RAS_NOTIFIER_WINDOW;
    // A window dial needs its window; without one, type and notifier must both be zero, so other
    // kinds of notifier are refused rather than ignored.
    if (toWindow ? notifier == nullptr : (notifierType != 0 || notifier != nullptr)) return ERROR_INVALID_PARAMETER;
    *connection = nullptr;
    const std::u16string name = Bounded(params->szEntryName);
    if (!ValidName(name)) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    RASENTRYW entry{};
    if (DWORD rc = LoadEntry(name, &entry); rc != 0) return rc;

    auto c = std::make_shared<Connection>();
    c->entry = name;
    c->notify = toWindow ? static_cast<HWND>(notifier) : nullptr;
    // Not due before the far end answered.
    c->due = Clock::time_point::max();
    VslRasLine line{};
    {
      std::lock_guard<std::mutex> lk(S().mu);
      State &s = S();
      // An entry without a device name takes the first device on the list.
      const std::u16string wanted = FoldName(Bounded(entry.szDeviceName));
      const RASDEVINFOW *device = nullptr;
      for (const RASDEVINFOW &d : s.devices)
        if (wanted.empty() || FoldName(Bounded(d.szDeviceName)) == wanted) {
          device = &d;
          break;
        }
      if (device == nullptr || !s.hasLine) return ERROR_DEVICE_DOES_NOT_EXIST;
      // One call at a time on a device.
      for (const auto &other : s.connections)
        if (FoldName(Bounded(other->device.szDeviceName)) == FoldName(Bounded(device->szDeviceName)) &&
            !other->dropped && other->error == 0)
          return ERROR_PORT_NOT_AVAILABLE;
      // The loop above passed over failed and dropped connections, so redialling needs no hang-up
      // first; a dial in progress or an established call blocks the device.
      c->device = *device;
      c->handle = reinterpret_cast<HRASCONN>(s.nextHandle);
      s.nextHandle += 4;
      // Copied because VslHostRasSetLine may replace the line once the lock is free. The context
      // is only a pointer, so it has to stay valid until the answer returns.
      line = s.line;
      // Listed before the far end is asked, so the device is already taken and the call can be
      // hung up or dropped while the answer is pending.
      s.connections.push_back(c);
    }
    *connection = c->handle;
    // The line's answer, asked with no lock held; the password stays the caller's.
    const std::u16string deviceName = Bounded(c->device.szDeviceName);
    const VslRasAnswer answer = line.answer != nullptr ? line.answer(line.context, name.c_str(), deviceName.c_str())
                                                       : VslRasAnswer{0, 0};
    {
      std::lock_guard<std::mutex> lk(S().mu);
      c->answer = answer;
      if (toWindow) {
        // The first state is due now; the dialler takes it from here.
        c->due = Clock::now();
        // A running dialler is joinable, so no second one is started. The new thread first takes
        // this same lock and therefore begins after the block is left.
        if (!S().dialler.joinable() && !S().stopping) S().dialler = std::thread(&Dialler);
      }
    }
    if (toWindow) {
      S().changed.notify_all();
      // Here 0 means only that the dial has begun; the outcome arrives as WM_RASDIALEVENT
      // messages.
      return 0;
    }
    RunDial(c);
    // Taken again because VslHostRasDrop may be writing the error. A failed connection keeps its
    // handle until it is hung up.
    std::lock_guard<std::mutex> lk(S().mu);
    return c->error;
  });
}

extern "C" VSLHOST_API DWORD RasHangUp(HRASCONN connection) {
  return Guarded<DWORD>(ERROR_GEN_FAILURE, [&]() -> DWORD {
    std::shared_ptr<Connection> c;
    {
      std::lock_guard<std::mutex> lk(S().mu);
      auto &all = S().connections;
      auto it = std::find_if(all.begin(), all.end(), [&](const auto &x) { return x->handle == connection; });
      if (it == all.end()) return ERROR_INVALID_HANDLE;
      c = *it;
      // Set as well as erasing, because a RunDial in progress holds its own reference and watches
      // this flag. A second hang-up finds no such handle and gets ERROR_INVALID_HANDLE.
      c->hungUp = true;
      all.erase(it);
    }
    S().changed.notify_all();
    return 0;
  });
}

extern "C" VSLHOST_API DWORD RasEnumConnections(LPRASCONNW connections, LPDWORD size, LPDWORD count) {
  return Guarded<DWORD>(ERROR_GEN_FAILURE, [&]() -> DWORD {
    std::vector<std::shared_ptr<Connection>> list;
    {
      std::lock_guard<std::mutex> lk(S().mu);
      // The copied pointers keep the connections alive, and handle and entry no longer change once
      // listed, so they can be read below without the lock.
      list = S().connections;
    }
    if (DWORD rc = CheckedList(connections, size, count, list.size()); rc != 0) return rc;
    for (std::size_t i = 0; i < list.size(); ++i) {
      connections[i] = RASCONNW{};
      connections[i].dwSize = sizeof(RASCONNW);
      connections[i].hrasconn = list[i]->handle;
      Copy(connections[i].szEntryName, list[i]->entry);
    }
    return 0;
  });
}

extern "C" VSLHOST_API DWORD RasGetConnectStatus(HRASCONN connection, LPRASCONNSTATUSW status) {
  return Guarded<DWORD>(ERROR_GEN_FAILURE, [&]() -> DWORD {
    if (status == nullptr) return ERROR_INVALID_PARAMETER;
    if (status->dwSize != sizeof(RASCONNSTATUSW)) return ERROR_INVALID_SIZE;
    // State and error are read under one lock, so a drop cannot come between them.
    std::lock_guard<std::mutex> lk(S().mu);
    auto c = FindLocked(connection);
    if (!c) return ERROR_INVALID_HANDLE;
    status->rasconnstate = c->state;
    status->dwError = c->error;
    std::memcpy(status->szDeviceType, c->device.szDeviceType, sizeof status->szDeviceType);
    std::memcpy(status->szDeviceName, c->device.szDeviceName, sizeof status->szDeviceName);
    return 0;
  });
}

extern "C" VSLHOST_API void VslHostRasSetLine(const RASDEVINFOW *devices, DWORD count, const VslRasLine *line) {
  Guarded<int>(0, [&] {
    std::vector<RASDEVINFOW> list;
    for (DWORD i = 0; devices != nullptr && i < count; ++i) {
      RASDEVINFOW d = devices[i];
      // Set whatever the caller put there, because RasEnumDevices hands these records out as they
      // are.
      d.dwSize = sizeof d;
      Terminate(d.szDeviceType);
      Terminate(d.szDeviceName);
      list.push_back(d);
    }
    std::lock_guard<std::mutex> lk(S().mu);
    S().devices = std::move(list);
    // Without a line, RasDial gives ERROR_DEVICE_DOES_NOT_EXIST even when devices are listed.
    // Existing connections keep their own copy of the device.
    S().hasLine = line != nullptr;
    S().line = line != nullptr ? *line : VslRasLine{};
    return 0;
  });
}

extern "C" VSLHOST_API DWORD VslHostRasDrop(LPCWSTR entryName) {
  return Guarded<DWORD>(0, [&]() -> DWORD {
    // Null selects every connection that is still up; a name is compared in folded form.
    const std::u16string name = entryName != nullptr ? FoldName(Text(entryName)) : std::u16string();
    std::vector<HWND> notify;
    DWORD dropped = 0;
    {
      std::lock_guard<std::mutex> lk(S().mu);
      for (const auto &c : S().connections) {
        if (entryName != nullptr && FoldName(c->entry) != name) continue;
        if (c->dropped || c->error != 0) continue;  // already down
        c->dropped = true;
        // Set here because an established call has no further step that would do it. For a dial in
        // progress, StepLocked passes the same error on.
        c->state = RASCS_Disconnected;
        c->error = ERROR_REMOTE_DISCONNECTION;
        ++dropped;
        // A dial in progress posts the drop itself; a connected one is told here.
        if (!c->dialling || c->notify == nullptr) notify.push_back(c->notify);
      }
    }
    // Without this, a waiting dial would learn of the drop only at its next deadline.
    S().changed.notify_all();
    for (HWND w : notify) Post(Event{w, RASCS_Disconnected, ERROR_REMOTE_DISCONNECTION});
    return dropped;
  });
}
