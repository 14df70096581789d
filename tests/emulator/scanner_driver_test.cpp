// The emulated scanner: the scan-control service "SCS0:" through the device
// manager (settings stored and active, enabled state, soft scans, window
// delivery, symbology names, detection), the imager "PSD1:" (announcement,
// power, value ranges, trigger capture, image files) and the control commands.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "emulator_fixture.h"
#include "vslemu/control.h"
#include "vslemu/scanner.h"
#include "vslhost/devices.h"
#include "vslhost/kernel.h"
#include "vslhost/msgqueue.h"
#include "vslhost/windows.h"
#include "vslproto/imager.h"
#include "vslproto/scan_control.h"

namespace {

namespace proto = vsl::proto::scanner;
using emutest::ParseOrDie;
using emutest::TerminalTest;
using vslemu::ScanStatus;
using namespace std::chrono_literals;

// --- requests ------------------------------------------------------------------

struct Io {
  // False until Ioctl has made its call, so a result that was never filled in reads as a failure.
  BOOL ok = FALSE;
  // Zero whenever the request succeeded, otherwise the thread's last error taken right after the
  // call. A test may therefore compare this field alone: an unexpected success shows 0 and fails a
  // comparison with an error code.
  DWORD error = 0;
  // Bytes the driver reports as written to the output buffer. For a text answer that includes the
  // terminator.
  DWORD returned = 0;
};

// Sends one synchronous request and gathers its outcome in an Io. The requests in these tests go
// through here by way of Device, which supplies the handle.
Io Ioctl(HANDLE h, DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize) {
  Io r;
  // Clears what an earlier call may have left, so that a request failing without setting an error
  // shows 0 and not a stale code.
  SetLastError(0);
  // DeviceIoControl takes its input through a non-const pointer, hence the cast. The null last
  // argument means no overlapped operation, so the buffers need to live only until the call
  // returns.
  r.ok = DeviceIoControl(h, code, const_cast<void *>(in), inSize, out, outSize, &r.returned, nullptr);
  // GetLastError has to be read before another system call can overwrite it. On success it isn't
  // consulted, since its value says nothing then.
  r.error = r.ok ? 0 : GetLastError();
  return r;
}

// Owns one handle to a driver for the length of a scope. Tests rely on that scope: a block ends to
// close the handle before the terminal is stopped or installed again.
class Device {
 public:
  // A failed open doesn't throw; the caller has to ask ok(). Read access is the default because
  // the imager grants it even beside a handle opened for writing, while a second handle with write
  // access is refused. The share mode is 0.
  explicit Device(const char16_t *name, DWORD access = GENERIC_READ)
      : h_(CreateFileW(name, access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  // A failed open leaves nothing to close, so the handle is tested first.
  ~Device() {
    if (ok()) CloseHandle(h_);
  }
  // A copy would close the same handle a second time when it is destroyed.
  Device(const Device &) = delete;
  Device &operator=(const Device &) = delete;
  // CreateFileW reports failure as INVALID_HANDLE_VALUE; null is treated as a failed open as well.
  bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

  // The defaults let a request without input or output be sent by its code alone, as the reload
  // and soft scan requests are.
  Io Call(DWORD code, const void *in = nullptr, DWORD inSize = 0, void *out = nullptr, DWORD outSize = 0) const {
    return Ioctl(h_, code, in, inSize, out, outSize);
  }
  // For requests that answer one 32-bit number: no input, and exactly four bytes of output.
  Io Value(DWORD code, uint32_t *value) const { return Call(code, nullptr, 0, value, sizeof *value); }
  // The input is the address of the by-value parameter, which is still alive because the request
  // is finished when Call returns.
  Io SetValue(DWORD code, uint32_t value) const { return Call(code, &value, sizeof value); }

 private:
  HANDLE h_;
};

// Builds the fixed-size key field a request carries. The zero fill supplies the terminator, so the
// key must be shorter than kNameChars; std::copy does no bounds check of its own.
std::array<char16_t, proto::kNameChars> Key(std::u16string_view key) {
  std::array<char16_t, proto::kNameChars> k{};
  std::copy(key.begin(), key.end(), k.begin());
  return k;
}

// Reads the stored value of a setting, which differs from the active one between a set and the
// next reload. The whole key field is sent, not just the characters in use: for "ScanTimeout" that
// is 11 characters followed by zeros up to kNameBytes.
Io GetSetting(const Device &d, std::u16string_view key, uint32_t *value) {
  auto k = Key(key);
  return d.Call(proto::IOCTL_SCS_GET_SETTING_VALUE, k.data(), proto::kNameBytes, value, sizeof *value);
}

// Changes the stored value; the engine goes on with the old one until IOCTL_SCS_RELOAD_SETTINGS.
// As in Key, the zeroed record terminates the key, which must leave room for that.
Io SetSetting(const Device &d, std::u16string_view key, uint32_t value) {
  proto::SCS_SETTING_RECORD r{};
  std::copy(key.begin(), key.end(), r.key);
  r.value = value;
  return d.Call(proto::IOCTL_SCS_SET_SETTING_VALUE, &r, sizeof r);
}

// The records carry a window as 32 bits, so a wider handle is cut to its low half. Registering and
// deregistering must both use this form, or the driver couldn't match the two.
DWORD WindowField(HWND w) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(w)); }

// Sends the window together with the marker value the driver insists on. A record of the right
// size with another marker is refused with ERROR_INVALID_PARAMETER.
Io Register(const Device &d, HWND w) {
  proto::SCS_REGISTER_RECORD r{WindowField(w), proto::kRegisterValue};
  return d.Call(proto::IOCTL_SCS_REGISTER, &r, sizeof r);
}

// Takes the characters up to the first terminator and ignores what follows. The buffer must
// contain one, so call this only after the request that fills it has succeeded.
std::u16string TextOf(const std::vector<char16_t> &buffer) { return std::u16string(buffer.data()); }

// --- a window on a thread of its own -------------------------------------------

struct Received {
  UINT message = 0;
  // Kept for the posted scanner messages; it stays 0 for WM_COPYDATA.
  WPARAM wParam = 0;
  // Set for WM_COPYDATA alone, where it carries the symbology code of the bar code.
  ULONG_PTR dwData = 0;
  // Bytes, not characters, and without a terminator: the 13 digits of an EAN 13 code give 26, an
  // empty bar code gives 0.
  DWORD cbData = 0;
  std::u16string text;  // WM_COPYDATA: cbData / 2 characters
};

// Collects what the scanner delivers. Windows dispatches a window's messages on the thread that
// created it, so the window has its own thread and loop; otherwise a bar code sent to it could not
// be answered while the test thread sits in WaitFor. The two threads share the members guarded by
// mu_.
class WindowThread {
 public:
  // Returns once Run has tried to create the window, so window() can be used at once. Run sets
  // ready_ even if the creation fails, in which case window() is null and the constructor still
  // comes back.
  WindowThread() {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lk(mu_);
    changed_.wait(lk, [this] { return ready_; });
  }
  // The thread uses the members, so it must have ended before they are destroyed; destroying a
  // std::thread that is still joinable would also end the program.
  ~WindowThread() { Close(); }
  WindowThread(const WindowThread &) = delete;
  WindowThread &operator=(const WindowThread &) = delete;

  // Needs no lock: the handle is written once, before ready_ is set, and the constructor has
  // waited for that under the mutex. After Close it still returns the old handle, which no longer
  // names this window.
  HWND window() const { return window_; }

  // Ends the window from its own thread, since DestroyWindow may not be called from another.
  // WM_CLOSE reaches DefWindowProcW, which destroys the window; WM_DESTROY then posts the quit
  // message and the loop in Run stops. A second call finds nothing to join, so calling it before
  // the destructor is fine.
  void Close() {
    if (!thread_.joinable()) return;
    // Without a window Run has returned already and the join below doesn't wait for a message.
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }

  // Waits until `count` messages have arrived and returns all of them.
  std::vector<Received> WaitFor(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    // The count is tested and the list copied under one lock, so the result matches what ended the
    // wait. A timeout is not reported: the list is then shorter than `count`, and it may also be
    // longer, which is why callers check its size.
    std::unique_lock<std::mutex> lk(mu_);
    changed_.wait_for(lk, timeout, [&] { return got_.size() >= count; });
    return got_;
  }
  // Takes the present state without waiting. To show that something did not arrive, a test first
  // waits for the deliveries to finish and then calls this.
  std::vector<Received> Got() {
    std::lock_guard<std::mutex> lk(mu_);
    return got_;
  }

 private:
  // Leads the static window procedure back to its object. One per thread is enough as each thread
  // here creates one window, and two WindowThread objects in the same test keep their messages
  // apart.
  static thread_local WindowThread *t_self;

  static LRESULT Proc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowThread *self = t_self;
    switch (message) {
      case WM_COPYDATA: {
        // The structure and its data belong to the sender and are valid only while this message is
        // handled, so what a test may want later is copied out.
        const auto *cds = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        Received r;
        r.message = message;
        r.dwData = cds->dwData;
        r.cbData = cds->cbData;
        // An empty bar code arrives with a count of 0; its data pointer is then left alone.
        if (cds->cbData > 0) {
          // The byte count is halved to get characters, and the copy below takes its size from the
          // resized text. An odd count is thus rounded down and the copy never exceeds what was
          // sent.
          r.text.resize(cds->cbData / sizeof(char16_t));
          std::memcpy(r.text.data(), cds->lpData, r.text.size() * sizeof(char16_t));
        }
        self->Add(std::move(r));
        // Tells the sender that the data was taken.
        return 1;
      }
      // These carry their information in wParam; their lParam is not recorded.
      case proto::SCS_MSG_SCAN_FAILED:
      case proto::SCS_MSG_TRIGGER_ACTIVE:
      case proto::SCS_MSG_TRIGGER_INACTIVE:
      case proto::SCS_MSG_SINGLE_CLICK:
      case proto::SCS_MSG_DOUBLE_CLICK:
      case vslemu::kImagerTriggerMessage: {
        Received r;
        r.message = message;
        r.wParam = wParam;
        self->Add(std::move(r));
        return 1;
      }
      // Ends the message loop in Run, and with it the thread that Close is joining.
      case WM_DESTROY: PostQuitMessage(0); return 0;
      // WM_CLOSE comes through here too, and its default handling is what destroys the window.
      default: return DefWindowProcW(w, message, wParam, lParam);
    }
  }

  // Runs on the window's thread. The lock is released before the notification, so a woken waiter
  // doesn't run straight into a mutex that is still held.
  void Add(Received r) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      got_.push_back(std::move(r));
    }
    changed_.notify_all();
  }

  void Run() {
    // Has to come before CreateWindowExW, which calls Proc with the creation messages before it
    // returns.
    t_self = this;
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Proc;
    wc.lpszClassName = u"ScannerTestWindow";
    // The result is ignored for that reason. Sharing the class does no harm because Proc finds its
    // object through t_self and not through the class.
    RegisterClassW(&wc);  // the class may exist from another window of the test
    // A popup of no size and without WS_VISIBLE: it can receive messages but never shows on the
    // screen.
    HWND w = CreateWindowExW(0, u"ScannerTestWindow", u"scanner test", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                             nullptr);
    {
      // The flag must change under the mutex; otherwise it could change between the constructor's
      // test and its sleep, and the wake-up would be lost. The handle is stored first so that a
      // ready object has its window.
      std::lock_guard<std::mutex> lk(mu_);
      window_ = w;
      ready_ = true;
    }
    changed_.notify_all();
    // With no window no quit message would ever come, and GetMessageW would keep the thread, and
    // the join in Close, waiting for good.
    if (w == nullptr) return;
    // The loop goes on only for positive results: GetMessageW returns 0 for the quit message and
    // -1 for an error.
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  }

  // Guards got_ and ready_, and window_ while it is being set.
  std::mutex mu_;
  // Serves two waits, the constructor's for ready_ and WaitFor's for got_; each one tests its own
  // condition again after waking.
  std::condition_variable changed_;
  bool ready_ = false;
  HWND window_ = nullptr;
  std::vector<Received> got_;
  // Started in the constructor's body, when the members Run uses already exist.
  std::thread thread_;
};
// Null on each thread until Run sets it there.
thread_local WindowThread *WindowThread::t_self = nullptr;

// --- fixtures -------------------------------------------------------------------

class ScannerTest : public TerminalTest {
 protected:
  // Installs a terminal from profile text. It can be called again in one test, after a stop or
  // directly over the previous terminal. An ASSERT_ that fails here leaves this helper but not the
  // test that called it.
  void Install(const std::string &profile = "[scanner]\n", const std::string &folder = "") {
    std::string error;
    ASSERT_TRUE(vslemu::InstallTerminal(ParseOrDie(profile), folder, &error)) << error;
    // Fetched anew at each install, because the earlier object belongs to the earlier terminal.
    scanner_ = vslemu::ScannerHardware::Installed();
    ASSERT_NE(scanner_, nullptr);
  }
  // Borrowed, never released here. Use it only while the terminal it came from is installed.
  vslemu::ScannerHardware *scanner_ = nullptr;
};

// --- settings --------------------------------------------------------------------

TEST_F(ScannerTest, SettingsAreEnumeratedByIndexAndReadByName) {
  Install();
  Device scs(u"SCS0:");
  ASSERT_TRUE(scs.ok());
  uint32_t count = 0;
  ASSERT_TRUE(scs.Value(proto::IOCTL_SCS_GET_SETTING_COUNT, &count).ok);
  // Compares the driver's answer with the hardware's own list, so the test needn't know the exact
  // number of default settings.
  EXPECT_EQ(count, scanner_->Settings().size());
  EXPECT_GE(count, 10u) << "a realistic default set";

  std::vector<std::u16string> keys;
  for (uint32_t i = 0; i < count; ++i) {
    // The fill is not zero, so a terminator found in the text must have been written by the
    // driver.
    std::vector<char16_t> key(proto::kNameChars, u'\xEEEE');
    Io io = scs.Call(proto::IOCTL_SCS_GET_SETTING_KEY, &i, sizeof i, key.data(), proto::kNameBytes);
    ASSERT_TRUE(io.ok) << i << " " << io.error;
    keys.push_back(TextOf(key));
    // The count is in bytes and includes the terminator: "ScanTimeout" has 11 characters and gives
    // (11 + 1) * 2 = 24.
    EXPECT_EQ(io.returned, (keys.back().size() + 1) * 2);
  }
  EXPECT_NE(std::find(keys.begin(), keys.end(), u"EAN13Enable"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), u"ScanTimeout"), keys.end());

  std::vector<char16_t> key(proto::kNameChars);
  // Indexes run from 0 to count - 1, so the count itself is the first one past the end. This is
  // how a client that enumerates without asking the count would find the end.
  Io past = scs.Call(proto::IOCTL_SCS_GET_SETTING_KEY, &count, sizeof count, key.data(), proto::kNameBytes);
  EXPECT_FALSE(past.ok);
  EXPECT_EQ(past.error, static_cast<DWORD>(ERROR_NOT_FOUND));

  uint32_t value = 0;
  ASSERT_TRUE(GetSetting(scs, u"ScanTimeout", &value).ok);
  EXPECT_EQ(value, 5000u);
  ASSERT_TRUE(GetSetting(scs, u"scantimeout", &value).ok) << "keys compare case-blind";
  Io unknown = GetSetting(scs, u"NoSuchSetting", &value);
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error, static_cast<DWORD>(ERROR_NOT_FOUND));
  // Setting an unknown key is an error and doesn't create it; new keys come from the profile.
  EXPECT_EQ(SetSetting(scs, u"NoSuchSetting", 1).error, static_cast<DWORD>(ERROR_NOT_FOUND));
}

TEST_F(ScannerTest, SetChangesTheStoredValueAndReloadMakesItActive) {
  Install();
  Device scs(u"SCS0:");
  WindowThread win;
  ASSERT_TRUE(Register(scs, win.window()).ok);

  // From here the stored value is 0 and the active one still 1. The two are checked separately,
  // before and after the reload.
  ASSERT_TRUE(SetSetting(scs, u"EAN13Enable", 0).ok);
  uint32_t value = 1;
  ASSERT_TRUE(GetSetting(scs, u"EAN13Enable", &value).ok);
  EXPECT_EQ(value, 0u) << "GET answers the stored value";
  EXPECT_EQ(scanner_->ActiveSetting(u"EAN13Enable"), 1u);
  // The engine still decodes EAN 13 with its active settings.
  EXPECT_EQ(scanner_->Scan(11, u"4006381333931"), ScanStatus::Queued);
  // Waits for the first bar code before the reload, so it counts as delivered under the old
  // settings.
  ASSERT_EQ(win.WaitFor(1).size(), 1u);

  ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_RELOAD_SETTINGS).ok);
  EXPECT_EQ(scanner_->ActiveSetting(u"EAN13Enable"), 0u);
  EXPECT_EQ(scanner_->Scan(11, u"4006381333931"), ScanStatus::SymbologyDisabled);
  // A code of another symbology follows the refused one. If the refused scan had been delivered
  // after all, it would stand between the two and the count below would be 3.
  EXPECT_EQ(scanner_->Scan(3, u"CODE128"), ScanStatus::Queued);
  // Got doesn't wait, so the pending delivery has to be finished first.
  ASSERT_TRUE(scanner_->WaitDelivered(5s));
  auto got = win.Got();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].dwData, 3u);
}

TEST_F(ScannerTest, MalformedRequestsAreRefusedWithoutReadingPastTheirBuffers) {
  Install();
  Device scs(u"SCS0:");
  // A key buffer full of characters: no terminator within 260 characters.
  std::vector<char16_t> unterminated(proto::kNameChars, u'A');
  // A larger buffer whose terminator lies just past the 520-byte key.
  std::vector<char16_t> lateNul(proto::kNameChars + 8, u'A');
  lateNul[proto::kNameChars] = u'\0';
  // As long as the key field alone, so the value that belongs behind it in a set record is
  // missing.
  std::vector<BYTE> shortSet(proto::kNameBytes, 0);
  // Used twice: cut to 4 bytes it fails by its size, and in full it fails by its second field,
  // which is not the marker.
  proto::SCS_REGISTER_RECORD badOne{1, 2};
  uint32_t index = 0;
  uint32_t out = 0;
  // Room for 4 characters, or 8 bytes, which is too little for the key at index 0.
  std::vector<char16_t> keyOut(4);
  BYTE tiny = 0;

  struct Case {
    const char *name;
    DWORD code;
    const void *in;
    DWORD inSize;
    void *out;
    DWORD outSize;
    DWORD error;
  };
  // Two entries, the key index of 2 bytes and the symbology code of 1 byte, offer a short input
  // and a small output together. They expect ERROR_INVALID_PARAMETER, which fixes the order of the
  // checks: input first, then room for the answer.
  const Case cases[] = {
      {"value of an unterminated key", proto::IOCTL_SCS_GET_SETTING_VALUE, unterminated.data(), proto::kNameBytes, &out,
       4, ERROR_INVALID_PARAMETER},
      {"terminator past 520 bytes", proto::IOCTL_SCS_GET_SETTING_VALUE, lateNul.data(),
       static_cast<DWORD>(lateNul.size() * 2), &out, 4, ERROR_INVALID_PARAMETER},
      {"no key at all", proto::IOCTL_SCS_GET_SETTING_VALUE, nullptr, 0, &out, 4, ERROR_INVALID_PARAMETER},
      {"set record of 520 bytes", proto::IOCTL_SCS_SET_SETTING_VALUE, shortSet.data(), proto::kNameBytes, nullptr, 0,
       ERROR_INVALID_PARAMETER},
      {"register of 4 bytes", proto::IOCTL_SCS_REGISTER, &badOne, 4, nullptr, 0, ERROR_INVALID_PARAMETER},
      {"register without the 1", proto::IOCTL_SCS_REGISTER, &badOne, sizeof badOne, nullptr, 0,
       ERROR_INVALID_PARAMETER},
      {"key index of 2 bytes", proto::IOCTL_SCS_GET_SETTING_KEY, &index, 2, keyOut.data(), 8, ERROR_INVALID_PARAMETER},
      {"key answer too small", proto::IOCTL_SCS_GET_SETTING_KEY, &index, 4, keyOut.data(), 8,
       ERROR_INSUFFICIENT_BUFFER},
      {"enabled answer of 1 byte", proto::IOCTL_SCS_IS_ENABLED, nullptr, 0, &tiny, 1, ERROR_INSUFFICIENT_BUFFER},
      {"count answer of 1 byte", proto::IOCTL_SCS_GET_SETTING_COUNT, nullptr, 0, &tiny, 1, ERROR_INSUFFICIENT_BUFFER},
      {"symbology code of 1 byte", proto::IOCTL_SCS_GET_SYMBOLOGY_NAME, &index, 1, keyOut.data(), 8,
       ERROR_INVALID_PARAMETER},
      {"unknown request", 0x01042FFFu, nullptr, 0, nullptr, 0, ERROR_NOT_SUPPORTED},
  };
  for (const auto &c : cases) {
    Io io = scs.Call(c.code, c.in, c.inSize, c.out, c.outSize);
    EXPECT_FALSE(io.ok) << c.name;
    EXPECT_EQ(io.error, c.error) << c.name;
  }
}

TEST_F(ScannerTest, StoredSettingsPersistInTheTerminalFolder) {
  vsltest::TempDir dir;
  Install("[scanner]\n[scanner.settings]\nScanTimeout = 300\nVendorTweak = 7\n", dir.path());
  {
    // The inner block closes this handle before the terminal is stopped further down.
    Device scs(u"SCS0:");
    uint32_t value = 0;
    ASSERT_TRUE(GetSetting(scs, u"ScanTimeout", &value).ok);
    EXPECT_EQ(value, 300u) << "the profile overrides a default";
    ASSERT_TRUE(GetSetting(scs, u"VendorTweak", &value).ok);
    EXPECT_EQ(value, 7u) << "the profile adds its own";
    ASSERT_TRUE(SetSetting(scs, u"ScanTimeout", 1234).ok);
  }
  const std::string file = scanner_->SettingsFile();
  EXPECT_EQ(file, dir.path() + "/scanner-settings.txt");
  // The file is read while the terminal is still installed: a set writes it at once, not only at
  // the stop.
  EXPECT_NE(emutest::ReadAll(file).find("ScanTimeout=1234\n"), std::string::npos);
  // The new contents go into a file of this name first; none may be left behind after a successful
  // set.
  EXPECT_FALSE(std::filesystem::exists(file + ".new"));

  vslemu::UninstallTerminal();
  // The profile still says 300, yet 1234 is expected: values stored in the file take precedence
  // over the profile.
  Install("[scanner]\n[scanner.settings]\nScanTimeout = 300\nVendorTweak = 7\n", dir.path());
  Device scs(u"SCS0:");
  uint32_t value = 0;
  ASSERT_TRUE(GetSetting(scs, u"ScanTimeout", &value).ok);
  EXPECT_EQ(value, 1234u);
  // The active value is checked as well because no reload was requested after the restart.
  EXPECT_EQ(scanner_->ActiveSetting(u"ScanTimeout"), 1234u) << "a restart loads the stored values";
}

TEST_F(ScannerTest, UnreadableLinesOfTheSettingsFileAreLeftOut) {
  vsltest::TempDir dir;
  emutest::WriteAll(dir.path() + "/scanner-settings.txt",
                    "# comment\nScanTimeout=700\ngarbage line\nBeepOnScan=99999999999\nNotOurs=3\nCode39Enable=0\r\n");
  // Created before the install so that it catches the messages written while the file is read.
  vsltest::DebugCapture debug;
  Install("[scanner]\n", dir.path());
  EXPECT_EQ(scanner_->ActiveSetting(u"ScanTimeout"), 700u);
  EXPECT_EQ(scanner_->ActiveSetting(u"Code39Enable"), 0u);
  // The rejected line leaves the default of 1 in place.
  EXPECT_EQ(scanner_->ActiveSetting(u"BeepOnScan"), 1u) << "a value beyond 32 bits is not taken";
  EXPECT_FALSE(scanner_->ActiveSetting(u"NotOurs").has_value());
  EXPECT_TRUE(debug.Contains("scanner-settings.txt:3")) << "the garbage line is reported";
  EXPECT_TRUE(debug.Contains("NotOurs"));
}

TEST_F(ScannerTest, ASettingTheFileCannotTakeIsRefusedAndNotKept) {
  vsltest::TempDir dir;
  Install("[scanner]\n", dir.path());
  // The new file cannot be created where a directory stands in its way.
  std::filesystem::create_directory(dir.path() + "/scanner-settings.txt.new");
  Device scs(u"SCS0:");
  // Storing and writing succeed or fail together: when the file can't be written, the value in
  // memory must stay at its default too.
  Io io = SetSetting(scs, u"ScanTimeout", 42);
  EXPECT_FALSE(io.ok);
  EXPECT_EQ(io.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  uint32_t value = 0;
  ASSERT_TRUE(GetSetting(scs, u"ScanTimeout", &value).ok);
  EXPECT_EQ(value, 5000u);
}

TEST_F(ScannerTest, BadSettingsInTheProfileStopTheInstall) {
  std::string error;
  // Calls InstallTerminal directly, since the Install helper asserts success. The first profile
  // has a number out of range and the second a value of the wrong type.
  EXPECT_FALSE(vslemu::InstallTerminal(ParseOrDie("[scanner]\n[scanner.settings]\nScanTimeout = -1\n"), &error));
  EXPECT_NE(error.find("ScanTimeout"), std::string::npos) << error;
  EXPECT_FALSE(vslemu::InstallTerminal(ParseOrDie("[scanner]\n[scanner.settings]\nBeepOnScan = \"yes\"\n"), &error));
  EXPECT_NE(error.find("test.toml:"), std::string::npos) << error;
}

// --- enabled state and soft scans -------------------------------------------------

TEST_F(ScannerTest, DisabledScannerRefusesScansAndDeliversNothing) {
  Install();
  Device scs(u"SCS0:");
  WindowThread win;
  ASSERT_TRUE(Register(scs, win.window()).ok);
  uint32_t enabled = 0;
  ASSERT_TRUE(scs.Value(proto::IOCTL_SCS_IS_ENABLED, &enabled).ok);
  EXPECT_EQ(enabled, proto::kEnabledValue);

  BYTE flag = 0;
  // The flag byte travels in the request's output buffer, not its input: 0 here for disabling and
  // 1 below for enabling.
  ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_DISABLE, nullptr, 0, &flag, 1).ok);
  ASSERT_TRUE(scs.Value(proto::IOCTL_SCS_IS_ENABLED, &enabled).ok);
  EXPECT_EQ(enabled, 0u);
  // A window is registered, so the refusal can only come from the disabled state and not from a
  // missing receiver.
  EXPECT_EQ(scanner_->Scan(11, u"4006381333931"), ScanStatus::Disabled);
  EXPECT_EQ(scanner_->ScanFailed(2), ScanStatus::Disabled);
  EXPECT_EQ(scs.Call(proto::IOCTL_SCS_SOFT_SCAN).error, static_cast<DWORD>(ERROR_NOT_READY));
  const auto result = vslemu::control::Execute({"scan", "EAN13", "4006381333931"}, false);
  EXPECT_EQ(result.exit, vslemu::control::kFailed);
  EXPECT_NE(result.err.find("disabled"), std::string::npos) << result.err;

  flag = 1;
  ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_ENABLE, nullptr, 0, &flag, 1).ok);
  // The text differs from the refused scans, so the message that arrives shows which scan it came
  // from.
  EXPECT_EQ(scanner_->Scan(11, u"1"), ScanStatus::Queued);
  auto got = win.WaitFor(1);
  ASSERT_EQ(got.size(), 1u) << "only the scan after enabling arrives";
  EXPECT_EQ(got[0].text, u"1");
}

TEST_F(ScannerTest, ProfileCanStartTheScannerDisabled) {
  Install("[scanner]\nenabled = false\n");
  EXPECT_FALSE(scanner_->Enabled());
}

TEST_F(ScannerTest, SoftScanIsBusyUntilABarCodeEndsIt) {
  Install();
  Device scs(u"SCS0:");
  WindowThread win;
  ASSERT_TRUE(Register(scs, win.window()).ok);
  // No bar code is queued for soft scans, so this one stays in progress until a scan or the
  // timeout ends it.
  ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_SOFT_SCAN).ok);
  EXPECT_TRUE(scanner_->SoftScanInProgress());
  Io busy = scs.Call(proto::IOCTL_SCS_SOFT_SCAN);
  EXPECT_FALSE(busy.ok);
  EXPECT_EQ(busy.error, static_cast<DWORD>(ERROR_BUSY));

  // A bar code from an ordinary scan ends the soft scan, and it is over by the time Scan returns.
  EXPECT_EQ(scanner_->Scan(28, u"https://example.org"), ScanStatus::Queued);
  EXPECT_FALSE(scanner_->SoftScanInProgress());
  auto got = win.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, static_cast<UINT>(WM_COPYDATA));
  EXPECT_EQ(got[0].dwData, 28u);
  EXPECT_TRUE(scs.Call(proto::IOCTL_SCS_SOFT_SCAN).ok) << "the next soft scan starts";
}

TEST_F(ScannerTest, SoftScanWithoutABarCodeFailsAfterTheActiveTimeout) {
  Install();
  Device scs(u"SCS0:");
  WindowThread win;
  ASSERT_TRUE(Register(scs, win.window()).ok);
  ASSERT_TRUE(SetSetting(scs, u"ScanTimeout", 30).ok);
  // Without the reload the soft scan would use the active 5000 ms, as long as WaitFor waits by
  // default.
  ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_RELOAD_SETTINGS).ok);
  // Taken before the request, so the measured time can't come out shorter than the scanner's own
  // wait of 30 ms.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_SOFT_SCAN).ok);
  auto got = win.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_EQ(got[0].message, proto::SCS_MSG_SCAN_FAILED);
  EXPECT_EQ(got[0].wParam, vslemu::kScanFailedTimeout);
  EXPECT_FALSE(scanner_->SoftScanInProgress());
}

TEST_F(ScannerTest, SoftScanDeliversTheQueuedBarCodes) {
  Install();
  Device scs(u"SCS0:");
  WindowThread win;
  ASSERT_TRUE(Register(scs, win.window()).ok);
  // Each soft scan takes one queued code, oldest first: the first request below delivers the EAN
  // code, the second the Code 39 one, and the queue is empty afterwards.
  scanner_->QueueSoftScanCode(11, u"4006381333931");
  scanner_->QueueSoftScanCode(1, u"CODE39");
  ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_SOFT_SCAN).ok);
  // Two requests in a row would meet ERROR_BUSY if the first were still running.
  ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_SOFT_SCAN).ok) << "a decoded soft scan is over";
  auto got = win.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].dwData, 11u);
  EXPECT_EQ(got[0].text, u"4006381333931");
  EXPECT_EQ(got[1].dwData, 1u);
  EXPECT_EQ(got[1].text, u"CODE39");
  EXPECT_EQ(scanner_->QueuedSoftScanCodes(), 0u);
}

// --- delivery ---------------------------------------------------------------------

TEST_F(ScannerTest, BarCodesArriveAsCopyDataWithSymbologyAndByteCount) {
  Install();
  Device scs(u"SCS0:");
  WindowThread win;
  ASSERT_TRUE(Register(scs, win.window()).ok);
  // The window must still be listed once, or each bar code below would arrive twice.
  ASSERT_TRUE(Register(scs, win.window()).ok) << "registering twice is harmless";

  struct Case {
    const char *name;
    uint32_t symbology;
    std::u16string data;
  };
  // The binary entry begins with a zero, which would cut the text short if its length came from a
  // terminator instead of the byte count. The last entry is exactly at the length limit.
  const std::vector<Case> cases = {
      {"text", 11, u"4006381333931"},
      {"binary bytes", 27, vslemu::BarcodeFromBytes({0x00, 0xFF, 0x0A, 0x80})},
      {"empty", 3, u""},
      {"non-ASCII", 28, u"Gr\u00fc\u00dfe \u20ac"},
      {"longest", 17, std::u16string(vslemu::kMaxBarcodeChars, u'x')},
  };
  for (const auto &c : cases) ASSERT_EQ(scanner_->Scan(c.symbology, c.data), ScanStatus::Queued) << c.name;
  // One character above the limit. Neither this scan nor the next may leave a message, which the
  // exact count below confirms.
  EXPECT_EQ(scanner_->Scan(17, std::u16string(vslemu::kMaxBarcodeChars + 1, u'x')), ScanStatus::TooLong);
  EXPECT_EQ(scanner_->Scan(173, u"x"), ScanStatus::BadSymbology);

  auto got = win.WaitFor(cases.size());
  ASSERT_EQ(got.size(), cases.size()) << "one message per bar code, and none for the refused ones";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i].message, static_cast<UINT>(WM_COPYDATA)) << cases[i].name;
    // The mask picks the symbology out of dwData, so the comparison doesn't depend on the other
    // bits.
    EXPECT_EQ(got[i].dwData & proto::kCopyDataSymbologyMask, cases[i].symbology) << cases[i].name;
    EXPECT_EQ(got[i].cbData, cases[i].data.size() * 2) << cases[i].name;
    EXPECT_EQ(got[i].text, cases[i].data) << cases[i].name;
  }
  EXPECT_TRUE(scanner_->WaitDelivered(5s));
  // Counts deliveries: five, with the two refused scans left out.
  EXPECT_EQ(scanner_->Counters().sent, cases.size());
}

TEST_F(ScannerTest, ScannerMessagesArriveInOrderWithTheirParameters) {
  Install();
  Device scs(u"SCS0:");
  WindowThread win;
  ASSERT_TRUE(Register(scs, win.window()).ok);
  EXPECT_EQ(scanner_->Trigger(true), ScanStatus::Queued);
  EXPECT_EQ(scanner_->Scan(3, u"A1"), ScanStatus::Queued);
  EXPECT_EQ(scanner_->Trigger(false), ScanStatus::Queued);
  EXPECT_EQ(scanner_->ScanFailed(7), ScanStatus::Queued);
  EXPECT_EQ(scanner_->SingleClick(), ScanStatus::Queued);
  EXPECT_EQ(scanner_->DoubleClick(u'x'), ScanStatus::Queued);
  auto got = win.WaitFor(6);
  ASSERT_EQ(got.size(), 6u);
  // Posted messages keep their order; the sent bar code may overtake posted
  // ones still waiting in the window's queue, as sent messages do.
  std::vector<Received> posted;
  // The bar code is counted separately, as its place in the list isn't fixed.
  std::size_t copies = 0;
  for (const auto &r : got) {
    if (r.message == WM_COPYDATA)
      ++copies;
    else
      posted.push_back(r);
  }
  EXPECT_EQ(copies, 1u);
  ASSERT_EQ(posted.size(), 5u);
  // The order of the calls above with the bar code left out, so index 2 is the failed scan with
  // reason 7 and index 4 the double click.
  const UINT expected[] = {proto::SCS_MSG_TRIGGER_ACTIVE, proto::SCS_MSG_TRIGGER_INACTIVE, proto::SCS_MSG_SCAN_FAILED,
                           proto::SCS_MSG_SINGLE_CLICK, proto::SCS_MSG_DOUBLE_CLICK};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(posted[i].message, expected[i]) << i;
  EXPECT_EQ(posted[2].wParam, 7u);
  // The character sits in the low 16 bits of wParam; the upper ones are not compared.
  EXPECT_EQ(posted[4].wParam & 0xFFFF, static_cast<WPARAM>(u'x'));
}

TEST_F(ScannerTest, WindowsRegisterAndDeregister) {
  Install();
  Device scs(u"SCS0:");
  EXPECT_EQ(scanner_->Scan(11, u"1"), ScanStatus::NoWindow);
  EXPECT_EQ(scanner_->Trigger(true), ScanStatus::NoWindow);
  // A handle value that belongs to no window. The driver checks it when registering, instead of
  // failing later at a delivery.
  Io invalid = Register(scs, reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7FFF0001)));
  EXPECT_FALSE(invalid.ok);
  EXPECT_EQ(invalid.error, static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));

  WindowThread a;
  WindowThread b;
  ASSERT_TRUE(Register(scs, a.window()).ok);
  ASSERT_TRUE(Register(scs, b.window()).ok);
  // The list keeps the order in which the windows registered.
  EXPECT_EQ(scanner_->Windows(), (std::vector<HWND>{a.window(), b.window()}));
  EXPECT_EQ(scanner_->Scan(11, u"both"), ScanStatus::Queued);
  EXPECT_EQ(a.WaitFor(1).size(), 1u);
  EXPECT_EQ(b.WaitFor(1).size(), 1u);

  // Deregistering takes the 32-bit window field alone, without the marker that registering needs.
  DWORD field = WindowField(a.window());
  ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_DEREGISTER, &field, sizeof field).ok);
  // Repeating it is an error, unlike registering twice.
  Io again = scs.Call(proto::IOCTL_SCS_DEREGISTER, &field, sizeof field);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.error, static_cast<DWORD>(ERROR_NOT_FOUND));
  EXPECT_EQ(scanner_->Scan(11, u"b only"), ScanStatus::Queued);
  ASSERT_EQ(b.WaitFor(2).size(), 2u);
  // Window b having its message doesn't prove that window a gets none, so the delivery must be
  // finished before a is looked at.
  ASSERT_TRUE(scanner_->WaitDelivered(5s));
  EXPECT_EQ(a.Got().size(), 1u);

  // A window that goes away is dropped when a delivery to it fails.
  b.Close();
  // Still accepted, because the closed window is on the list until a delivery to it fails. The
  // caller of Scan doesn't learn of that failure; it shows in the counter and in the emptied list.
  EXPECT_EQ(scanner_->Scan(11, u"gone"), ScanStatus::Queued);
  ASSERT_TRUE(scanner_->WaitDelivered(5s));
  EXPECT_TRUE(scanner_->Windows().empty());
  EXPECT_EQ(scanner_->Counters().failed, 1u);
}

// --- names and detection -------------------------------------------------------------

TEST_F(ScannerTest, SymbologyNamesComeFromTheDriversTable) {
  Install();
  Device scs(u"SCS0:");
  struct Case {
    uint32_t code;
    const char16_t *name;  // null: refused
  };
  // Codes 0, 13 and 250 have no name: 13 shows that a gap inside the range is refused just like a
  // code outside it.
  const Case cases[] = {{3, u"Code 128"}, {11, u"EAN 13"}, {161, u"Korean Post"}, {172, u"China Post"},
                        {0, nullptr},     {13, nullptr},   {250, nullptr}};
  for (const auto &c : cases) {
    std::vector<char16_t> name(proto::kNameChars, u'\xEEEE');
    Io io = scs.Call(proto::IOCTL_SCS_GET_SYMBOLOGY_NAME, &c.code, sizeof c.code, name.data(), proto::kNameBytes);
    if (c.name == nullptr) {
      EXPECT_FALSE(io.ok) << c.code;
      EXPECT_EQ(io.error, static_cast<DWORD>(ERROR_NOT_FOUND)) << c.code;
    } else {
      // Must stop the test on failure: the filled buffer has no terminator, and TextOf would read
      // beyond its end.
      ASSERT_TRUE(io.ok) << c.code;
      EXPECT_EQ(TextOf(name), c.name);
    }
  }
}

TEST_F(ScannerTest, DetectionAnswersFromTheProfile) {
  struct Case {
    std::string profile;
    BYTE internal;
    const char16_t *internalType;  // null: refused
    BYTE external;
    const char16_t *externalType;
  };
  // An external type in the profile is enough to make an external scanner present. Where a scanner
  // is absent, the request for its type fails and doesn't return an empty text.
  const Case cases[] = {
      {"[scanner]\n", 1, u"Imager SE4500", 0, nullptr},
      {"[scanner]\nengine = \"Laser SE955\"\nexternal_type = \"Ring Scanner RS-1\"\n", 1, u"Laser SE955", 1,
       u"Ring Scanner RS-1"},
      {"[scanner]\ninternal = false\nexternal_type = \"Tethered\"\n", 0, nullptr, 1, u"Tethered"},
  };
  for (const auto &c : cases) {
    // Replaces the terminal of the previous pass; the handle opened in that pass was closed at the
    // end of the loop body.
    Install(c.profile);
    Device scs(u"SCS0:", GENERIC_READ | GENERIC_WRITE);
    // Neither 0 nor 1, so an answer the driver failed to write would be noticed.
    BYTE present = 0xEE;
    ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_IS_INTERNAL_SCANNER_PRESENT, nullptr, 0, &present, 1).ok);
    EXPECT_EQ(present, c.internal) << c.profile;
    ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_IS_EXTERNAL_SCANNER_PRESENT, nullptr, 0, &present, 1).ok);
    EXPECT_EQ(present, c.external) << c.profile;
    const std::pair<DWORD, const char16_t *> types[] = {{proto::IOCTL_SCS_GET_INTERNAL_SCANNER_TYPE, c.internalType},
                                                        {proto::IOCTL_SCS_GET_EXTERNAL_SCANNER_TYPE, c.externalType}};
    for (const auto &[code, expected] : types) {
      std::vector<char16_t> text(proto::kNameChars, 0);
      Io io = scs.Call(code, nullptr, 0, text.data(), proto::kTypeAnswerBytes);
      if (expected == nullptr) {
        EXPECT_FALSE(io.ok) << c.profile;
      } else {
        ASSERT_TRUE(io.ok) << c.profile;
        EXPECT_EQ(TextOf(text), expected);
      }
    }
  }
}

// --- control commands -------------------------------------------------------------------

TEST_F(ScannerTest, ControlCommandsPlayTheScanner) {
  using vslemu::control::Execute;
  Install();
  auto none = Execute({"scan", "EAN13", "4006381333931"}, false);
  EXPECT_EQ(none.exit, vslemu::control::kFailed);
  EXPECT_NE(none.err.find("no window"), std::string::npos) << none.err;

  Device scs(u"SCS0:");
  WindowThread win;
  ASSERT_TRUE(Register(scs, win.window()).ok);
  // Covers the accepted ways to name a symbology: a name, a name in lower case and a hexadecimal
  // number. The data may be text, hex bytes or empty.
  EXPECT_EQ(Execute({"scan", "EAN13", "4006381333931"}, false).exit, vslemu::control::kOk);
  EXPECT_EQ(Execute({"scan", "qr", "--hex", "00ff41"}, false).exit, vslemu::control::kOk);
  EXPECT_EQ(Execute({"scan", "0x3", ""}, false).exit, vslemu::control::kOk);
  EXPECT_EQ(Execute({"scan-fail", "4"}, false).exit, vslemu::control::kOk);
  EXPECT_EQ(Execute({"scanner-trigger", "on"}, false).exit, vslemu::control::kOk);
  EXPECT_EQ(Execute({"scanner-click", "double", "z"}, false).exit, vslemu::control::kOk);
  // Arguments that can't be understood end with kUsage, whereas kFailed above meant a valid
  // command the scanner couldn't carry out. The odd number of hex digits belongs to the first
  // kind.
  EXPECT_EQ(Execute({"scan", "NOPE", "1"}, false).exit, vslemu::control::kUsage);
  EXPECT_EQ(Execute({"scan", "173", "1"}, false).exit, vslemu::control::kUsage);
  EXPECT_EQ(Execute({"scan", "QR", "--hex", "0"}, false).exit, vslemu::control::kUsage);
  EXPECT_EQ(Execute({"scanner-click", "triple"}, false).exit, vslemu::control::kUsage);

  // Three bar codes and three messages; the four rejected commands add nothing.
  auto got = win.WaitFor(6);
  ASSERT_EQ(got.size(), 6u);
  // Indexes are safe to use here although sent messages can overtake posted ones: the bar codes
  // were played first, so there was no posted message for them to pass.
  EXPECT_EQ(got[0].dwData, 11u);
  EXPECT_EQ(got[0].text, u"4006381333931");
  EXPECT_EQ(got[1].dwData, 28u);
  // Each hex byte becomes one character: 00, ff and 41 give a zero, U+00FF and 'A'.
  EXPECT_EQ(got[1].text, (std::u16string{u'\0', u'\u00ff', u'A'}));
  EXPECT_EQ(got[2].dwData, 3u);
  EXPECT_EQ(got[2].cbData, 0u);
  EXPECT_EQ(got[3].message, proto::SCS_MSG_SCAN_FAILED);
  EXPECT_EQ(got[3].wParam, 4u);
  EXPECT_EQ(got[4].message, proto::SCS_MSG_TRIGGER_ACTIVE);
  EXPECT_EQ(got[5].wParam, static_cast<WPARAM>(u'z'));

  auto state = Execute({"scanner-state"}, true);
  EXPECT_EQ(state.exit, vslemu::control::kOk);
  EXPECT_NE(state.out.find("\"ScanTimeout\""), std::string::npos) << state.out;
}

TEST_F(ScannerTest, TerminalWithoutScannerHasNeitherDriver) {
  // The Install helper can't be used, since it asserts that a scanner exists.
  ASSERT_TRUE(vslemu::InstallTerminal(ParseOrDie("[terminal]\nmodel = \"X\"\n"), nullptr));
  EXPECT_EQ(vslemu::ScannerHardware::Installed(), nullptr);
  Device scs(u"SCS0:");
  EXPECT_FALSE(scs.ok());
  Device psd(u"PSD1:");
  EXPECT_FALSE(psd.ok());
  EXPECT_EQ(vslemu::control::Execute({"scan", "EAN13", "1"}, false).exit, vslemu::control::kFailed);
}

// --- the imager -------------------------------------------------------------------------

// Reads the image capture devices announced now, as the library enumerates them.
std::vector<std::pair<bool, std::u16string>> Announcements(bool stopAfterFirst = false) {
  // Also what the caller gets, still empty, if the queue or the notification request can't be
  // created.
  std::vector<std::pair<bool, std::u16string>> out;
  MSGQUEUEOPTIONS o{};
  o.dwSize = sizeof o;
  o.dwMaxMessages = 8;
  o.cbMaxMessage = 256;
  // This end of the queue reads; the notifications are written from the other side.
  o.bReadAccess = TRUE;
  HANDLE q = CreateMsgQueue(nullptr, &o);
  if (q == nullptr) return out;
  // TRUE also asks for the devices that are present already. Without it the queue would report
  // later changes alone and start out empty.
  HANDLE n = RequestDeviceNotifications(&proto::IMAGE_CAPTURE_DEVICE_CLASS, q, TRUE);
  if (n != nullptr) {
    // Raw bytes, because the name makes the message longer than the structure's fixed part. The
    // size matches cbMaxMessage.
    alignas(DEVDETAIL) BYTE buffer[256];
    DWORD got = 0;
    DWORD flags = 0;
    // A timeout of 0 makes the read fail as soon as the queue is empty, which ends the loop.
    while (ReadMsgQueue(q, buffer, sizeof buffer, &got, 0, &flags)) {
      DEVDETAIL d{};
      // Copies the fixed part in front of the name; the name itself has a variable length and is
      // taken separately.
      std::memcpy(&d, buffer, offsetof(DEVDETAIL, szName));
      // cbName counts bytes: 10 for "PSD1:", which gives 5 characters.
      std::u16string name(static_cast<std::size_t>(d.cbName) / 2, u'\0');
      std::memcpy(name.data(), buffer + offsetof(DEVDETAIL, szName), name.size() * 2);
      out.emplace_back(d.fAttached != FALSE, name);
      if (stopAfterFirst) break;
    }
    // Ended before the queue is closed, so that no notification is aimed at a closed queue.
    StopDeviceNotifications(n);
  }
  CloseMsgQueue(q);
  return out;
}

TEST_F(ScannerTest, ImagerIsAnnouncedAsImageCaptureDeviceAndWithdrawnAtStop) {
  Install();
  auto found = Announcements();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].first);
  EXPECT_EQ(found[0].second, u"PSD1:");

  // Opened with no access rights at all, which is enough to ask for the name.
  Device psd(u"PSD1:", 0);
  ASSERT_TRUE(psd.ok());
  std::vector<char16_t> name(proto::kDeviceNameAnswerBytes / 2, 0);
  ASSERT_TRUE(psd.Call(proto::IOCTL_PSD_GET_DEVICE_NAME, nullptr, 0, name.data(), proto::kDeviceNameAnswerBytes).ok);
  EXPECT_EQ(TextOf(name), u"Pixelune PX-100");

  vslemu::UninstallTerminal();
  EXPECT_TRUE(Announcements().empty());

  Install("[scanner]\n[scanner.imager]\npresent = false\n");
  EXPECT_TRUE(Announcements().empty());
  EXPECT_EQ(vslemu::ImagerHardware::Installed(), nullptr);
}

TEST_F(ScannerTest, ImagerPowerScanningAndVersions) {
  Install("[scanner]\n[scanner.imager]\nname = \"PX-200\"\nfirmware_version = \"9.9\"\n");
  Device psd(u"PSD1:");
  ASSERT_TRUE(psd.ok());
  uint32_t v = 0;
  ASSERT_TRUE(psd.Value(proto::IOCTL_PSD_GET_POWER_STATE, &v).ok);
  EXPECT_NE(v, 0u);
  ASSERT_TRUE(psd.Call(proto::IOCTL_PSD_SCANNING_ON).ok);
  ASSERT_TRUE(psd.Value(proto::IOCTL_PSD_GET_SCANNING_STATE, &v).ok);
  EXPECT_NE(v, 0u);

  ASSERT_TRUE(psd.Call(proto::IOCTL_PSD_POWER_OFF).ok);
  ASSERT_TRUE(psd.Value(proto::IOCTL_PSD_GET_POWER_STATE, &v).ok);
  EXPECT_EQ(v, 0u);
  ASSERT_TRUE(psd.Value(proto::IOCTL_PSD_GET_SCANNING_STATE, &v).ok);
  EXPECT_EQ(v, 0u) << "powering off stops scanning";
  // Scanning can't be switched on without power, and neither can an image be captured; both fail
  // with ERROR_NOT_READY.
  EXPECT_EQ(psd.Call(proto::IOCTL_PSD_SCANNING_ON).error, static_cast<DWORD>(ERROR_NOT_READY));
  const char16_t file[] = u"off.pgm";
  std::vector<char16_t> path(proto::kCaptureAnswerBytes / 2);
  EXPECT_EQ(psd.Call(proto::IOCTL_PSD_CAPTURE_IMAGE, file, sizeof file, path.data(), proto::kCaptureAnswerBytes).error,
            static_cast<DWORD>(ERROR_NOT_READY));
  ASSERT_TRUE(psd.Call(proto::IOCTL_PSD_POWER_ON).ok);

  // One buffer takes the three answers in turn, so it must be large enough for the device name as
  // well as for the versions.
  std::vector<char16_t> text(proto::kVersionBufferBytes / 2, 0);
  ASSERT_TRUE(psd.Call(proto::IOCTL_PSD_GET_FIRMWARE_VERSION, nullptr, 0, text.data(), proto::kVersionAnswerBytes).ok);
  EXPECT_EQ(TextOf(text), u"9.9");
  ASSERT_TRUE(psd.Call(proto::IOCTL_PSD_GET_DRIVER_VERSION, nullptr, 0, text.data(), proto::kVersionAnswerBytes).ok);
  EXPECT_FALSE(TextOf(text).empty());
  ASSERT_TRUE(psd.Call(proto::IOCTL_PSD_GET_DEVICE_NAME, nullptr, 0, text.data(), proto::kDeviceNameAnswerBytes).ok);
  EXPECT_EQ(TextOf(text), u"PX-200");
  // Six bytes hold 3 characters, but "PX-200" needs 7 with its terminator, or 14 bytes.
  EXPECT_EQ(psd.Call(proto::IOCTL_PSD_GET_DEVICE_NAME, nullptr, 0, text.data(), 6).error,
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(ScannerTest, ImagerRefusesValuesOutOfRange) {
  Install();
  Device psd(u"PSD1:", GENERIC_READ | GENERIC_WRITE);
  // The limits are asked of the driver, so the cases below follow the emulated imager instead of
  // repeating its numbers.
  uint32_t maxH = 0, minH = 0, maxV = 0, minV = 0, maxSub = 0;
  ASSERT_TRUE(psd.Value(proto::IOCTL_PSD_GET_MAX_HORIZONTAL_SIZE, &maxH).ok);
  ASSERT_TRUE(psd.Value(proto::IOCTL_PSD_GET_MIN_HORIZONTAL_SIZE, &minH).ok);
  ASSERT_TRUE(psd.Value(proto::IOCTL_PSD_GET_MAX_VERTICAL_SIZE, &maxV).ok);
  ASSERT_TRUE(psd.Value(proto::IOCTL_PSD_GET_MIN_VERTICAL_SIZE, &minV).ok);
  ASSERT_TRUE(psd.Value(proto::IOCTL_PSD_GET_MAX_SUB_SAMPLING, &maxSub).ok);
  ASSERT_LT(minH, maxH);
  ASSERT_LT(minV, maxV);

  struct Case {
    const char *name;
    DWORD set;
    DWORD get;
    uint32_t good;
    uint32_t bad;
  };
  // Each pair lies on both sides of a limit where there is one, such as 100 and 101 for contrast.
  // The brightness entry is -1 seen as an unsigned number.
  const Case cases[] = {
      {"contrast", proto::IOCTL_PSD_SET_CONTRAST, proto::IOCTL_PSD_GET_CONTRAST, 100, 101},
      {"brightness", proto::IOCTL_PSD_SET_BRIGHTNESS, proto::IOCTL_PSD_GET_BRIGHTNESS, 0, 0xFFFFFFFFu},
      {"exposure", proto::IOCTL_PSD_SET_EXPOSURE_TIME, proto::IOCTL_PSD_GET_EXPOSURE_TIME, 100, 0},
      {"horizontal above", proto::IOCTL_PSD_SET_HORIZONTAL_SIZE, proto::IOCTL_PSD_GET_HORIZONTAL_SIZE, maxH, maxH + 1},
      {"horizontal below", proto::IOCTL_PSD_SET_HORIZONTAL_SIZE, proto::IOCTL_PSD_GET_HORIZONTAL_SIZE, minH, minH - 1},
      {"vertical", proto::IOCTL_PSD_SET_VERTICAL_SIZE, proto::IOCTL_PSD_GET_VERTICAL_SIZE, maxV, maxV + 1},
      {"sub-sampling above", proto::IOCTL_PSD_SET_SUB_SAMPLING, proto::IOCTL_PSD_GET_SUB_SAMPLING, maxSub, maxSub + 1},
      {"sub-sampling zero", proto::IOCTL_PSD_SET_SUB_SAMPLING, proto::IOCTL_PSD_GET_SUB_SAMPLING, 1, 0},
      {"auto exposure", proto::IOCTL_PSD_SET_AUTO_EXPOSURE, proto::IOCTL_PSD_GET_AUTO_EXPOSURE, 0, 2},
  };
  for (const auto &c : cases) {
    // The good value goes first, so the read after the refusal has a known value to find.
    ASSERT_TRUE(psd.SetValue(c.set, c.good).ok) << c.name;
    Io bad = psd.SetValue(c.set, c.bad);
    EXPECT_FALSE(bad.ok) << c.name;
    EXPECT_EQ(bad.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.name;
    uint32_t v = 0xEEEE;
    ASSERT_TRUE(psd.Value(c.get, &v).ok) << c.name;
    EXPECT_EQ(v, c.good) << c.name << ": a refused value changes nothing";
  }
  // The value 50 is allowed; the request fails because its input is 2 bytes long instead of 4.
  uint16_t half = 50;
  EXPECT_EQ(psd.Call(proto::IOCTL_PSD_SET_CONTRAST, &half, sizeof half).error,
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // The table has left contrast at 100 and auto exposure at 0, so finding 50 and 1 shows that both
  // were really reset.
  ASSERT_TRUE(psd.Call(proto::IOCTL_PSD_DEFAULT_SETTINGS).ok);
  uint32_t contrast = 0, autoExposure = 0;
  ASSERT_TRUE(psd.Value(proto::IOCTL_PSD_GET_CONTRAST, &contrast).ok);
  ASSERT_TRUE(psd.Value(proto::IOCTL_PSD_GET_AUTO_EXPOSURE, &autoExposure).ok);
  EXPECT_EQ(contrast, 50u);
  EXPECT_EQ(autoExposure, 1u);
}

TEST_F(ScannerTest, OnlyOneHandleDrivesTheImager) {
  Install();
  Device first(u"PSD1:", GENERIC_READ | GENERIC_WRITE);
  ASSERT_TRUE(first.ok());
  // Opened while the first handle is still alive; write access is what makes a handle exclusive.
  Device second(u"PSD1:", GENERIC_READ | GENERIC_WRITE);
  EXPECT_FALSE(second.ok());
  Device query(u"PSD1:", GENERIC_READ);
  EXPECT_TRUE(query.ok()) << "asking about the imager is always possible";
}

TEST_F(ScannerTest, CaptureWritesAPictureIntoTheImageFolder) {
  vsltest::TempDir dir;
  Install("[scanner]\n", dir.path());
  Device psd(u"PSD1:", GENERIC_READ | GENERIC_WRITE);
  // The size before sub-sampling. With a factor of 2 the picture becomes 640 / 2 = 320 by 480 / 2
  // = 240.
  ASSERT_TRUE(psd.SetValue(proto::IOCTL_PSD_SET_HORIZONTAL_SIZE, 640).ok);
  ASSERT_TRUE(psd.SetValue(proto::IOCTL_PSD_SET_VERTICAL_SIZE, 480).ok);
  ASSERT_TRUE(psd.SetValue(proto::IOCTL_PSD_SET_SUB_SAMPLING, 2).ok);

  const char16_t last[] = u"last.pgm";
  std::vector<char16_t> path(proto::kCaptureAnswerBytes / 2, u'\xEEEE');
  Io none = psd.Call(proto::IOCTL_PSD_CAPTURE_LAST_VALID_IMAGE, last, sizeof last, path.data(),
                     proto::kCaptureAnswerBytes);
  EXPECT_FALSE(none.ok) << "no bar code decoded yet";
  EXPECT_EQ(none.error, static_cast<DWORD>(ERROR_NOT_FOUND));

  const char16_t name[] = u"shot 1.pgm";
  Io io = psd.Call(proto::IOCTL_PSD_CAPTURE_IMAGE, name, sizeof name, path.data(), proto::kCaptureAnswerBytes);
  ASSERT_TRUE(io.ok) << io.error;
  const std::string expected = dir.path() + "/images/shot 1.pgm";
  EXPECT_EQ(vsltest::ToUtf8(TextOf(path)), expected);
  EXPECT_EQ(io.returned, (TextOf(path).size() + 1) * 2);
  const std::string image = emutest::ReadAll(expected);
  // The header of a binary PGM picture with one byte per pixel. It has 15 bytes, so the file is 15
  // + 320 * 240 = 76815 bytes long.
  const std::string header = "P5\n320 240\n255\n";
  ASSERT_EQ(image.size(), header.size() + 320u * 240u);
  EXPECT_EQ(image.substr(0, header.size()), header);
  uint32_t maxFile = 0;
  ASSERT_TRUE(psd.Value(proto::IOCTL_PSD_GET_MAX_FILE_SIZE, &maxFile).ok);
  EXPECT_LE(image.size(), maxFile);

  // After a decode the last valid image pictures that bar code.
  scanner_->QueueSoftScanCode(11, u"4006381333931");
  Device scs(u"SCS0:");
  // The queued code is decoded by the time this request returns, so the capture can follow without
  // a wait.
  ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_SOFT_SCAN).ok);
  io = psd.Call(proto::IOCTL_PSD_CAPTURE_LAST_VALID_IMAGE, last, sizeof last, path.data(), proto::kCaptureAnswerBytes);
  ASSERT_TRUE(io.ok) << io.error;
  const std::string picture = emutest::ReadAll(dir.path() + "/images/last.pgm");
  // The imager's settings haven't changed, so both files have the same size and the difference
  // below lies in their contents.
  ASSERT_EQ(picture.size(), image.size());
  EXPECT_NE(picture, image) << "the bar code, not the test pattern";
}

TEST_F(ScannerTest, CaptureRefusesNamesThatLeaveTheImageFolder) {
  vsltest::TempDir dir;
  Install("[scanner]\n", dir.path());
  Device psd(u"PSD1:", GENERIC_READ | GENERIC_WRITE);
  const std::u16string names[] = {u"", u"..", u".", u"../escape.pgm", u"a/b.pgm", u"a\\b.pgm", u"x..y", u"/tmp/abs.pgm",
                                  u"C:evil.pgm", u"tab\there", std::u16string(256, u'n')};
  std::vector<char16_t> path(proto::kCaptureAnswerBytes / 2);
  for (const auto &n : names) {
    std::u16string in = n;
    // Each name gets a proper terminator, so the refusal is due to the name and not to a malformed
    // input.
    in.push_back(u'\0');
    Io io = psd.Call(proto::IOCTL_PSD_CAPTURE_IMAGE, in.data(), static_cast<DWORD>(in.size() * 2), path.data(),
                     proto::kCaptureAnswerBytes);
    EXPECT_FALSE(io.ok) << vsltest::ToUtf8(n);
    EXPECT_EQ(io.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << vsltest::ToUtf8(n);
  }
  // No terminator within the input, and an odd input size.
  const char16_t unterminated[] = {u'a', u'b', u'c'};
  EXPECT_EQ(psd.Call(proto::IOCTL_PSD_CAPTURE_IMAGE, unterminated, sizeof unterminated, path.data(),
                     proto::kCaptureAnswerBytes)
                .error,
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  const char16_t ok[] = u"ok.pgm";
  // Three bytes are one and a half characters.
  EXPECT_EQ(psd.Call(proto::IOCTL_PSD_CAPTURE_IMAGE, ok, 3, path.data(), proto::kCaptureAnswerBytes).error,
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // An answer buffer too small for the path: refused, and no file is left.
  Io small = psd.Call(proto::IOCTL_PSD_CAPTURE_IMAGE, ok, sizeof ok, path.data(), 10);
  EXPECT_EQ(small.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // A refused request must have no side effect, so the folder is checked as well as the error.
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/images/ok.pgm"));
  // Where "../escape.pgm" would have ended up, one level above the image folder.
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/escape.pgm"));
}

TEST_F(ScannerTest, CapturePathLongerThanTheAnswerIsRefused) {
  vsltest::TempDir dir;
  const std::string deep = dir.path() + "/" + std::string(200, 'd');
  std::filesystem::create_directories(deep);
  Install("[scanner]\n", deep);
  Device psd(u"PSD1:", GENERIC_READ | GENERIC_WRITE);
  // Makes the path too long: 200 characters of folder, 8 for "/images/" and 64 for the name, with
  // one separator before the folder, are 273 even without the temporary folder's own path.
  const std::u16string name = std::u16string(60, u'f') + u".pgm";
  std::u16string in = name + u'\0';
  std::vector<char16_t> path(proto::kCaptureAnswerBytes / 2 + 64);
  // The caller offers more than 522 bytes; the answer is still held to 261 characters.
  Io io = psd.Call(proto::IOCTL_PSD_CAPTURE_IMAGE, in.data(), static_cast<DWORD>(in.size() * 2), path.data(),
                   static_cast<DWORD>(path.size() * 2));
  EXPECT_FALSE(io.ok);
  EXPECT_EQ(io.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_FALSE(std::filesystem::exists(deep + "/images/" + vsltest::ToUtf8(name)));
}

TEST_F(ScannerTest, BareHostCapturesIntoATemporaryFolderRemovedAtStop) {
  Install();
  Device psd(u"PSD1:", GENERIC_READ | GENERIC_WRITE);
  const char16_t name[] = u"bare.pgm";
  std::vector<char16_t> path(proto::kCaptureAnswerBytes / 2);
  ASSERT_TRUE(psd.Call(proto::IOCTL_PSD_CAPTURE_IMAGE, name, sizeof name, path.data(), proto::kCaptureAnswerBytes).ok);
  const std::string file = vsltest::ToUtf8(TextOf(path));
  EXPECT_TRUE(std::filesystem::exists(file));
  // A copy of the path, taken while the imager exists, so it can still be checked after the stop.
  const std::string folder = vslemu::ImagerHardware::Installed()->ImageFolder();
  EXPECT_EQ(std::filesystem::path(file).parent_path().string(), folder);
  vslemu::UninstallTerminal();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(ScannerTest, TriggerCaptureTellsTheWindowOfTriggerPresses) {
  Install();
  auto *imager = vslemu::ImagerHardware::Installed();
  ASSERT_NE(imager, nullptr);
  WindowThread win;
  Device psd(u"PSD1:", GENERIC_READ | GENERIC_WRITE);
  // Before a window is set, a press has no receiver and returns false.
  EXPECT_FALSE(imager->PressTrigger()) << "trigger capture is off";

  // The last field lacks the marker; both marker fields have to be right.
  proto::PSD_TRIGGER_CAPTURE_RECORD bad{WindowField(win.window()), proto::kTriggerCaptureMarker, 0};
  EXPECT_EQ(psd.Call(proto::IOCTL_PSD_TRIGGER_CAPTURE_ON, &bad, sizeof bad).error,
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  proto::PSD_TRIGGER_CAPTURE_RECORD r{WindowField(win.window()), proto::kTriggerCaptureMarker,
                                      proto::kTriggerCaptureMarker};
  // The record is valid but cut to 8 bytes, so the driver has to check the size too.
  EXPECT_EQ(psd.Call(proto::IOCTL_PSD_TRIGGER_CAPTURE_ON, &r, 8).error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(psd.Call(proto::IOCTL_PSD_TRIGGER_CAPTURE_ON, &r, sizeof r).ok);
  EXPECT_EQ(imager->TriggerCaptureWindow(), win.window());
  EXPECT_TRUE(imager->PressTrigger());
  EXPECT_TRUE(imager->ReleaseTrigger());
  auto got = win.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, vslemu::kImagerTriggerMessage);
  // Press and release share one message; wParam tells them apart, 1 for pressed and 0 for
  // released.
  EXPECT_EQ(got[0].wParam, 1u);
  EXPECT_EQ(got[1].wParam, 0u);

  ASSERT_TRUE(psd.Call(proto::IOCTL_PSD_TRIGGER_CAPTURE_OFF).ok);
  EXPECT_FALSE(imager->PressTrigger());
  EXPECT_EQ(vslemu::control::Execute({"imager-trigger", "press"}, false).exit, vslemu::control::kFailed);
}

TEST_F(ScannerTest, ConcurrentRequestsAndScansAllArrive) {
  Install();
  WindowThread win;
  {
    // Closed at the end of this block. The registration belongs to the window and not to the
    // handle, so the scans below still arrive.
    Device scs(u"SCS0:");
    ASSERT_TRUE(Register(scs, win.window()).ok);
  }
  constexpr int kScans = 100;
  // A single thread plays the scans, so their order is defined and can be checked at the end.
  std::thread player([&] {
    for (int i = 0; i < kScans; ++i) EXPECT_EQ(scanner_->Scan(3, u"C" + vsltest::ToUtf16(std::to_string(i))), ScanStatus::Queued);
  });
  // Meanwhile this thread changes and reloads settings and registers the same window again and
  // again, through its own handle. None of this may lose, repeat or reorder a bar code; the
  // setting it changes is for another symbology than the one scanned.
  std::thread application([&] {
    Device scs(u"SCS0:");
    for (int i = 0; i < kScans; ++i) {
      EXPECT_TRUE(SetSetting(scs, u"Code39MinLength", static_cast<uint32_t>(i)).ok);
      EXPECT_TRUE(scs.Call(proto::IOCTL_SCS_RELOAD_SETTINGS).ok);
      uint32_t enabled = 0;
      EXPECT_TRUE(scs.Value(proto::IOCTL_SCS_IS_ENABLED, &enabled).ok);
      EXPECT_TRUE(Register(scs, win.window()).ok);
    }
  });
  player.join();
  application.join();
  auto got = win.WaitFor(kScans);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kScans));
  for (int i = 0; i < kScans; ++i) EXPECT_EQ(vsltest::ToUtf8(got[static_cast<std::size_t>(i)].text), "C" + std::to_string(i));
  // Both threads have been joined, so the last reload has made the last value, 99, active.
  EXPECT_EQ(scanner_->ActiveSetting(u"Code39MinLength"), static_cast<uint32_t>(kScans - 1));
}

// --- stop -----------------------------------------------------------------------------------

TEST_F(ScannerTest, StopJoinsTheDeliveryThreadAndLeavesNoHandles) {
  // Taken before the install, so handles the terminal opens and doesn't close would show as a
  // difference at the end.
  const DWORD before = VslHostLiveHandleCount();
  Install();
  {
    WindowThread win;
    Device scs(u"SCS0:");
    Device psd(u"PSD1:", GENERIC_READ | GENERIC_WRITE);
    ASSERT_TRUE(Register(scs, win.window()).ok);
    for (int i = 0; i < 50; ++i) scanner_->Scan(11, u"4006381333931");
    // Waits for one of the 50 scans only, so the rest may still be on their way when the window
    // and the handles go at the end of the block.
    ASSERT_GE(win.WaitFor(1).size(), 1u);
    ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_SOFT_SCAN).ok);  // 5 s timeout: still running at stop
  }
  // Makes sure the soft scan is still pending; otherwise the time measured below would prove
  // nothing.
  ASSERT_TRUE(scanner_->SoftScanInProgress());
  const auto start = std::chrono::steady_clock::now();
  vslemu::UninstallTerminal();
  // The limit of 2 s lies well under the 5 s timeout, so a stop that waited for the soft scan to
  // run out would be noticed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "a pending soft scan does not hold up the stop";
  EXPECT_EQ(VslHostLiveHandleCount(), before);
}

}  // namespace
