// ras-entries|devices|show|add|set|remove|dial|hangup|status: the dial-up
// phonebook, dialling and connections through the platform's remote-access
// service. A dial's password comes inside the request and is cleared once
// the service took it; nothing prints one.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common.h"
#include "vslemu/ras.h"
#include "vslhost/platform.h"

namespace vsl::commands {
namespace {

// Edits the phonebook, lists entries, devices and connections, and dials or hangs up, all through
// the Ras functions. TextOf and Put carry text between the service's fixed UTF-16 fields and
// UTF-8. A dial runs a window on a thread of its own, which collects the service's progress
// messages until the dial ends or its time is up. Hang-ups made here are counted in state shared
// under a mutex: a holder of the line reads HangUps first and then passes that number to
// WaitForHangUp.
template <std::size_t N>
std::string TextOf(const WCHAR (&text)[N]) {
  std::size_t n = 0;
  while (n < N && text[n] != u'\0') ++n;
  return Utf16ToUtf8(std::u16string_view(text, n));
}

// Takes at most N - 1 UTF-16 units, so the zero fill leaves a terminator. Text with a zero inside
// is refused, because a reader of the field would stop there. On false the field is unchanged.
template <std::size_t N>
bool Put(const std::string &text, WCHAR (&field)[N]) {
  const std::u16string w = Utf8ToUtf16(text);
  if (w.size() >= N || w.find(u'\0') != std::u16string::npos) return false;
  std::fill(field, field + N, u'\0');
  std::copy(w.begin(), w.end(), field);
  return true;
}

std::string RasError(DWORD code) {
  switch (code) {
    case ERROR_CANNOT_FIND_PHONEBOOK_ENTRY: return "no such phonebook entry (623)";
    case ERROR_CANNOT_OPEN_PHONEBOOK: return "the phonebook entry is damaged (621)";
    case ERROR_DEVICE_DOES_NOT_EXIST: return "no dial-up device for the entry (608)";
    case ERROR_PORT_NOT_AVAILABLE: return "the device is in use (633)";
    case ERROR_LINE_BUSY: return "the line is busy (676)";
    case ERROR_NO_ANSWER: return "no answer (678)";
    case ERROR_AUTHENTICATION_FAILURE: return "authentication failed (691)";
    case ERROR_REMOTE_DISCONNECTION: return "the far end hung up (629)";
    case ERROR_INVALID_NAME: return "the entry name is invalid (123)";
    default: return "error " + std::to_string(code);
  }
}

// What the commands need from a RASCONNW: the handle to query or hang up, and the entry name in
// UTF-8, so that it compares directly with an argument.
struct Connection {
  HRASCONN handle;
  std::string entry;
};

// Gives an empty list when the enumeration fails. The handles are a snapshot, and a connection may
// end before the caller uses its handle.
std::vector<Connection> Connections() {
  std::vector<RASCONNW> list(4);
  // The service tells the structure's version by dwSize of the first element, so it must be set
  // before each call, and again once assign has zeroed the list.
  list[0].dwSize = sizeof(RASCONNW);
  DWORD size = static_cast<DWORD>(list.size() * sizeof(RASCONNW));
  DWORD count = 0;
  DWORD rc = RasEnumConnections(list.data(), &size, &count);
  if (rc == ERROR_BUFFER_TOO_SMALL) {
    // size now holds the bytes the service wants. One element more leaves room for a connection
    // that appears between the two calls: a need of six structures gives a list of seven.
    list.assign(size / sizeof(RASCONNW) + 1, RASCONNW{});
    list[0].dwSize = sizeof(RASCONNW);
    size = static_cast<DWORD>(list.size() * sizeof(RASCONNW));
    rc = RasEnumConnections(list.data(), &size, &count);
  }
  std::vector<Connection> out;
  for (DWORD i = 0; rc == 0 && i < count && i < list.size(); ++i) out.push_back({list[i].hrasconn, TextOf(list[i].szEntryName)});
  return out;
}

Result Entries(const Args &args, bool json) {
  if (args.size() != 1) return Usage("usage: ras entries");
  std::vector<RASENTRYNAMEW> list(8);
  list[0].dwSize = sizeof(RASENTRYNAMEW);
  DWORD size = static_cast<DWORD>(list.size() * sizeof(RASENTRYNAMEW));
  DWORD count = 0;
  DWORD rc = RasEnumEntries(nullptr, nullptr, list.data(), &size, &count);
  if (rc == ERROR_BUFFER_TOO_SMALL) {
    list.assign(size / sizeof(RASENTRYNAMEW) + 1, RASENTRYNAMEW{});
    list[0].dwSize = sizeof(RASENTRYNAMEW);
    size = static_cast<DWORD>(list.size() * sizeof(RASENTRYNAMEW));
    rc = RasEnumEntries(nullptr, nullptr, list.data(), &size, &count);
  }
  if (rc != 0) return Failed("the phonebook cannot be listed: " + RasError(rc));
  std::string out = json ? "[" : "";
  // Bounded by the list as well as by count, so a count above the list's size cannot lead past its
  // end.
  for (DWORD i = 0; i < count && i < list.size(); ++i) {
    const std::string name = TextOf(list[i].szEntryName);
    out += json ? (i == 0 ? "" : ",") + JsonString(name) : Shown(name) + "\n";
  }
  if (json) out += "]\n";
  return {kOk, out, ""};
}

Result Devices(const Args &args, bool json) {
  if (args.size() != 1) return Usage("usage: ras devices");
  DWORD size = 0;
  DWORD count = 0;
  // Called without a buffer only to learn the size, so its result is not tested; the second call's
  // decides. If size stays 0 the list still has one element, which the next line needs.
  DWORD rc = RasEnumDevices(nullptr, &size, &count);
  std::vector<RASDEVINFOW> list(size / sizeof(RASDEVINFOW) + 1);
  list[0].dwSize = sizeof(RASDEVINFOW);
  size = static_cast<DWORD>(list.size() * sizeof(RASDEVINFOW));
  rc = RasEnumDevices(list.data(), &size, &count);
  if (rc != 0) return Failed("the devices cannot be listed: " + RasError(rc));
  std::string out = json ? "[" : "";
  for (DWORD i = 0; i < count && i < list.size(); ++i) {
    const std::string name = TextOf(list[i].szDeviceName), type = TextOf(list[i].szDeviceType);
    out += json ? std::string(i == 0 ? "" : ",") + "{\"name\":" + JsonString(name) + ",\"type\":" + JsonString(type) + "}"
                : Shown(name) + "  (" + Shown(type) + ")\n";
  }
  if (json) out += "]\n";
  return {kOk, out, ""};
}

std::string Address(const RASIPADDR &a) {
  return std::to_string(a.a) + "." + std::to_string(a.b) + "." + std::to_string(a.c) + "." + std::to_string(a.d);
}

// The properties and the dial parameters come from separate calls. Only a failure of the first
// ends the command; if the second fails, the user and password lines are left out.
Result Show(const Args &args, bool json) {
  if (args.size() != 2) return Usage("usage: ras show ENTRY");
  const std::u16string name = Utf8ToUtf16(args[1]);
  RASENTRYW e{};
  e.dwSize = sizeof e;
  DWORD size = sizeof e;
  const DWORD rc = RasGetEntryProperties(nullptr, name.c_str(), &e, &size, nullptr, nullptr);
  if (rc != 0) return Failed(Shown(args[1]) + ": " + RasError(rc));
  const std::pair<const char *, std::string> fields[] = {
      {"phone", TextOf(e.szLocalPhoneNumber)}, {"areaCode", TextOf(e.szAreaCode)},
      {"countryCode", std::to_string(e.dwCountryCode)}, {"device", TextOf(e.szDeviceName)},
      {"deviceType", TextOf(e.szDeviceType)}, {"ipAddress", Address(e.ipaddr)}, {"dns", Address(e.ipaddrDns)},
      {"options", Hex(e.dwfOptions, 8)},
  };
  std::string out = json ? "{\"entry\":" + JsonString(args[1]) : Shown(args[1]) + "\n";
  for (const auto &f : fields) out += json ? std::string(",\"") + f.first + "\":" + JsonString(f.second) : std::string("  ") + f.first + ": " + Shown(f.second) + "\n";
  RASDIALPARAMSW p{};
  p.dwSize = sizeof p;
  Put(args[1], p.szEntryName);
  BOOL hasPassword = FALSE;
  if (RasGetEntryDialParams(nullptr, &p, &hasPassword) == 0) {
    const std::string user = TextOf(p.szUserName);
    out += json ? ",\"user\":" + JsonString(user) + ",\"password\":" + (hasPassword ? "true" : "false")
                : "  user: " + Shown(user) + "\n  password: " + (hasPassword ? "stored" : "none") + "\n";
  }
  // The structure has a password field that the service may have filled, so it is zeroed once the
  // user name has been copied out.
  std::memset(&p, 0, sizeof p);
  if (json) out += "}\n";
  return {kOk, out, ""};
}

// ras-add|ras-set ENTRY [--phone N] [--area CODE] [--country N] [--device NAME] [--device-type TYPE]
Result Store(const Args &args, bool) {
  // One handler serves both commands, and args[0], the command's own name, tells them apart.
  const bool adding = args[0] == "ras-add";
  const std::string usage = std::string("usage: ras ") + (adding ? "add" : "set") +
                            " ENTRY [--phone N] [--area CODE] [--country N] [--device NAME] [--device-type TYPE]";
  // The command and the entry make two, and options come in pairs, so a valid count is even: 4
  // sets one option, while 5 has an option without its value.
  if (args.size() < 2 || args.size() % 2 != 0) return Usage(usage);
  const std::u16string name = Utf8ToUtf16(args[1]);
  // For a valid name this returns 0 when the name is free and ERROR_ALREADY_EXISTS when the
  // phonebook has it. Adding needs the first answer, changing the second.
  const DWORD check = RasValidateEntryName(nullptr, name.c_str());
  if (check == static_cast<DWORD>(ERROR_INVALID_NAME)) return Failed(Shown(args[1]) + ": " + RasError(check));
  if (adding && check != 0) return Failed(Shown(args[1]) + ": the entry exists already");
  if (!adding && check != static_cast<DWORD>(ERROR_ALREADY_EXISTS)) return Failed(Shown(args[1]) + ": " + RasError(623));
  RASENTRYW e{};
  e.dwSize = sizeof e;
  // A change starts from the stored properties, because the whole structure is written back: an
  // option that is not given keeps its value.
  if (!adding) {
    DWORD size = sizeof e;
    if (DWORD rc = RasGetEntryProperties(nullptr, name.c_str(), &e, &size, nullptr, nullptr); rc != 0)
      return Failed(Shown(args[1]) + ": " + RasError(rc));
  } else {
    e.dwfNetProtocols = RASNP_Ip;
    e.dwFramingProtocol = RASFP_Ppp;
  }
  // Options apply in order, so a repeated one takes its last value. A bad one returns before
  // RasSetEntryProperties, and the phonebook stays as it was.
  for (std::size_t i = 2; i + 1 < args.size(); i += 2) {
    const std::string &key = args[i], &value = args[i + 1];
    bool ok = true;
    if (key == "--phone") ok = Put(value, e.szLocalPhoneNumber);
    else if (key == "--area") ok = Put(value, e.szAreaCode);
    else if (key == "--device") ok = Put(value, e.szDeviceName);
    else if (key == "--device-type") ok = Put(value, e.szDeviceType);
    else if (key == "--country") {
      // At most five digits, so stoul cannot throw and the largest code is 99999.
      ok = !value.empty() && value.size() <= 5 && value.find_first_not_of("0123456789") == std::string::npos;
      if (ok) e.dwCountryCode = static_cast<DWORD>(std::stoul(value));
    } else return Usage(usage);
    if (!ok) return Usage(key + ": '" + Shown(value) + "' does not fit the entry");
  }
  if (DWORD rc = RasSetEntryProperties(nullptr, name.c_str(), &e, sizeof e, nullptr, 0); rc != 0)
    return Failed(Shown(args[1]) + ": " + RasError(rc));
  return {kOk, "", ""};
}

// Set when this process hangs a connection up, for a dial holding its line.
struct HoldWait {
  std::mutex mu;
  std::condition_variable cv;
  unsigned hungUp = 0;
};
// Made on first use and never deleted, so a thread still waiting while the process exits does not
// find the mutex or the condition variable destroyed.
HoldWait &Holding() {
  static HoldWait *const h = new HoldWait;
  return *h;
}

// The count changes under the mutex, so a waiter cannot miss it between testing the count and
// going to sleep. The notify comes after the unlock, so a woken waiter does not have to wait for
// this thread.
void HungUp() {
  {
    std::lock_guard<std::mutex> lk(Holding().mu);
    ++Holding().hungUp;
  }
  Holding().cv.notify_all();
}

Result Remove(const Args &args, bool) {
  if (args.size() != 2) return Usage("usage: ras remove ENTRY");
  // The entry's connections are hung up before it is deleted. If the deletion then fails they stay
  // ended, and the hang-ups stay counted.
  for (const Connection &c : Connections())
    if (c.entry == args[1] && RasHangUp(c.handle) == 0) HungUp();
  const std::u16string name = Utf8ToUtf16(args[1]);
  if (DWORD rc = RasDeleteEntry(nullptr, name.c_str()); rc != 0) return Failed(Shown(args[1]) + ": " + RasError(rc));
  return {kOk, "", ""};
}

Result HangUp(const Args &args, bool) {
  if (args.size() != 2) return Usage("usage: ras hangup ENTRY");
  // Every connection with this entry name is tried, and one success is enough. Waiters test only
  // whether the count changed, so a single HungUp covers them all.
  int n = 0;
  for (const Connection &c : Connections())
    if (c.entry == args[1] && RasHangUp(c.handle) == 0) ++n;
  if (n == 0) return Failed(Shown(args[1]) + ": no connection");
  HungUp();
  return {kOk, "", ""};
}

Result Status(const Args &args, bool json) {
  if (args.size() > 2) return Usage("usage: ras status [ENTRY]");
  std::string out = json ? "[" : "";
  bool first = true;
  for (const Connection &c : Connections()) {
    if (args.size() == 2 && c.entry != args[1]) continue;
    RASCONNSTATUSW s{};
    s.dwSize = sizeof s;
    // A connection that ended after the list was taken may have no status left; it gets no row.
    if (RasGetConnectStatus(c.handle, &s) != 0) continue;
    const DWORD state = static_cast<DWORD>(s.rasconnstate);
    out += json ? std::string(first ? "" : ",") + "{\"entry\":" + JsonString(c.entry) + ",\"state\":" + std::to_string(state) +
                      ",\"stateName\":\"" + vslemu::RasStateName(state) + "\",\"error\":" + std::to_string(s.dwError) + ",\"device\":" +
                      JsonString(TextOf(s.szDeviceName)) + "}"
                : Shown(c.entry) + "  " + vslemu::RasStateName(state) + (s.dwError != 0 ? "  " + RasError(s.dwError) : "") + "\n";
    first = false;
  }
  if (json) out += "]\n";
  // first is still true when no row was written. The text form then says so in words, while JSON
  // stays an empty array.
  if (!json && first) out = args.size() == 2 ? Shown(args[1]) + "  disconnected\n" : "no connections\n";
  return {kOk, out, ""};
}

// The window a dial reports to: a host thread with a message loop, whose
// procedure keeps the states it receives.
struct DialWindow {
  // Guards events, which the window's thread appends to while Dial waits. window is not under it:
  // it is written before ready is signalled and read after that.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<DWORD, DWORD>> events;
  HWND window = nullptr;
  HANDLE ready = nullptr;
};
// The window procedure gets no pointer of ours, so the window's thread keeps its DialWindow here.
// Each dial has its own thread, so dials that run at once do not mix their events.
thread_local DialWindow *t_dial = nullptr;

LRESULT DialProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_RASDIALEVENT && t_dial != nullptr) {
    std::lock_guard<std::mutex> lk(t_dial->mu);
    t_dial->events.emplace_back(static_cast<DWORD>(wParam), static_cast<DWORD>(lParam));
    t_dial->cv.notify_all();
    return 0;
  }
  // WM_CLOSE goes on to DefWindowProcW, which destroys the window. The WM_DESTROY that follows
  // makes GetMessageW return 0, and the thread's loop ends.
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, wParam, lParam);
}

DWORD DialThread(void *argument) {
  auto *d = static_cast<DialWindow *>(argument);
  // Set before the window is made, because CreateWindowExW already calls the procedure.
  t_dial = d;
  WNDCLASSW wc{};
  wc.lpfnWndProc = DialProc;
  wc.lpszClassName = u"VslRasDialWindow";
  RegisterClassW(&wc);  // a class left by an earlier dial is fine
  d->window = CreateWindowExW(0, wc.lpszClassName, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // Signalled even when no window could be made, or Dial would wait for ever. Dial then finds
  // window null and reports a general failure.
  SetEvent(d->ready);
  if (d->window != nullptr) {
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  }
  t_dial = nullptr;
  return 0;
}

// ras-dial ENTRY USER DOMAIN PASSWORD TIMEOUT_MS
Result Dial(const Args &argsIn, bool json) {
  std::vector<std::string> args = argsIn;
  if (args.size() != 6) return Usage("usage: ras dial ENTRY [--user U] [--domain D] [--timeout MS]");
  // Wipes the local copy of the password on each return from here on. It stands after the size
  // check, which makes sure args[4] exists, and is destroyed before args because it is declared
  // later.
  struct Clear {
    std::string &s;
    ~Clear() { Wipe(s); }
  } clear{args[4]};
  const std::string &timeoutText = args[5];
  if (timeoutText.empty() || timeoutText.size() > 7 || timeoutText.find_first_not_of("0123456789") != std::string::npos)
    return Usage("--timeout is 0..9999999 milliseconds");
  RASDIALPARAMSW p{};
  p.dwSize = sizeof p;
  if (!Put(args[1], p.szEntryName) || !Put(args[2], p.szUserName) || !Put(args[3], p.szDomain) ||
      !Put(args[4], p.szPassword)) {
    std::memset(&p, 0, sizeof p);
    return Usage("the entry, user, domain or password is too long");
  }
  // FALSE is the flag for removing the password, so it is stored with the user and domain. The
  // result is not tested; RasDial takes its values from p either way.
  RasSetEntryDialParams(nullptr, &p, FALSE);

  // Lives on this stack while the thread uses it, so once the thread runs, no return may come
  // before the wait for its end.
  DialWindow d;
  d.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, DialThread, &d, 0, nullptr);
  if (thread == nullptr) {
    std::memset(&p, 0, sizeof p);
    CloseHandle(d.ready);
    return Failed("the dial's window cannot be made");
  }
  WaitForSingleObject(d.ready, INFINITE);
  CloseHandle(d.ready);
  HRASCONN connection = nullptr;
  const DWORD rc =
      d.window != nullptr ? RasDial(nullptr, nullptr, &p, RAS_NOTIFIER_WINDOW, d.window, &connection) : ERROR_GEN_FAILURE;
  std::memset(&p, 0, sizeof p);
  bool ended = false;
  if (rc == 0) {
    std::unique_lock<std::mutex> lk(d.mu);
    // The condition is tested before the first sleep, so events that came earlier count. An error,
    // Connected or Disconnected in the latest event ends the wait. With a timeout of 0 the result
    // is whatever holds at that moment.
    ended = d.cv.wait_for(lk, std::chrono::milliseconds(std::stoul(timeoutText)), [&] {
      return !d.events.empty() && (d.events.back().second != 0 || d.events.back().first == RASCS_Connected ||
                                   d.events.back().first == RASCS_Disconnected);
    });
  }
  // d.mu must be free here. SendMessageW waits for the window's thread, and that thread may first
  // need d.mu to record a progress message.
  if (d.window != nullptr) SendMessageW(d.window, WM_CLOSE, 0, 0);
  // Once the thread has ended nothing else touches d, so the events are read below without the
  // lock.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  if (rc != 0) return Failed(Shown(args[1]) + ": " + RasError(rc));

  std::string out = json ? "{\"entry\":" + JsonString(args[1]) + ",\"progress\":[" : "";
  // With no events these starting values stay, and the dial does not count as connected.
  DWORD finalState = RASCS_OpenPort, finalError = 0;
  for (std::size_t i = 0; i < d.events.size(); ++i) {
    const auto [state, error] = d.events[i];
    finalState = state;
    finalError = error;
    out += json ? std::string(i == 0 ? "" : ",") + "{\"state\":" + std::to_string(state) + ",\"stateName\":\"" +
                      vslemu::RasStateName(state) + "\",\"error\":" + std::to_string(error) + "}"
                : std::string(vslemu::RasStateName(state)) + (error != 0 ? "  " + RasError(error) : "") + "\n";
  }
  // ended is needed besides the state: a Connected message that comes after the timeout, while the
  // window closes, is still in events, but the dial has already failed and is hung up below.
  const bool connected = ended && finalError == 0 && finalState == RASCS_Connected;
  if (json) out += std::string("],\"connected\":") + (connected ? "true" : "false") + "}\n";
  if (connected) return {kOk, out, ""};
  // A failed dial leaves nothing behind.
  if (connection != nullptr) RasHangUp(connection);
  // When an event ended the dial, the progress output already shows why, so only a timeout adds a
  // message.
  return {kFailed, out, ended ? "" : "vsl: " + Shown(args[1]) + ": the dial did not end in time\n"};
}

const bool g_registered =
    vslemu::control::AddCommand("ras-entries", &Entries) && vslemu::control::AddCommand("ras-devices", &Devices) &&
    vslemu::control::AddCommand("ras-show", &Show) && vslemu::control::AddCommand("ras-add", &Store) &&
    vslemu::control::AddCommand("ras-set", &Store) && vslemu::control::AddCommand("ras-remove", &Remove) &&
    vslemu::control::AddCommand("ras-hangup", &HangUp) && vslemu::control::AddCommand("ras-status", &Status) &&
    vslemu::control::AddCommand("ras-dial", &Dial, 4);

}  // namespace

unsigned HangUps() {
  std::lock_guard<std::mutex> lk(Holding().mu);
  return Holding().hungUp;
}

// Returns true at once if the count has already moved on, so a hang-up between reading HangUps and
// this call is not lost. Testing for a difference, not for a larger number, still works when the
// counter wraps to 0.
bool WaitForHangUp(unsigned seen, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lk(Holding().mu);
  return Holding().cv.wait_for(lk, timeout, [&] { return Holding().hungUp != seen; });
}

}  // namespace vsl::commands
