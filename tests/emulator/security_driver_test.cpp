// The emulated security service "SEC1:": readiness, passwords, dialogs,
// change notifications, the kept level and the [security] section.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "sound_driver_fixture.h"
#include "support/window_thread.h"
#include "vslemu/control.h"
#include "vslemu/security.h"
#include "vslhost/platform.h"
#include "vslproto/security.h"

namespace {

using emutest::sound::Driver;
using emutest::sound::Io;
namespace sec = vsl::proto::security;
using namespace std::chrono_literals;

// What a dialog request ends with when the service stops under it. A dialog that is merely
// cancelled ends in success instead.
constexpr DWORD kErrorCancelled = 1223;

// The given text continues the [security] table, so its keys come first and a [security.passwords]
// table, if any, comes after them.
std::string Profile(const std::string &security) { return "[terminal]\nmodel = \"T\"\n[security]\n" + security; }

// A few rounds only: the tests check the comparison, not the cost.
std::string Stored(std::u16string_view password) { return vslemu::HashSecurityPassword(password, 16); }

// Messages the test window received.
struct Received {
  // Guards messages, which the window's thread appends to while the test's thread waits and reads.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<MSG> messages;
};
// Global because a window procedure gets no pointer of the test's own; it therefore outlives a
// test and is cleared in SetUp.
Received g_received;

// Runs on the window's thread. It records only messages from WM_USER up, so the system's own
// messages, such as those of window creation, go to the default procedure and do not shift the
// indexes the tests look at.
LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_USER) {
    {
      // The lock ends with this block, before the notification, so a woken waiter does not run
      // straight into a held mutex.
      std::lock_guard<std::mutex> lk(g_received.mu);
      g_received.messages.push_back(MSG{window, message, wParam, lParam, 0, {}});
    }
    g_received.cv.notify_all();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Waits up to five seconds for the total since SetUp, not for that many new messages: after one
// message has come, the next is awaited with 2. The condition is checked before sleeping, so
// messages that came earlier count. Gives false on a timeout.
bool WaitForMessages(std::size_t count) {
  std::unique_lock<std::mutex> lk(g_received.mu);
  return g_received.cv.wait_for(lk, 5s, [&] { return g_received.messages.size() >= count; });
}

class SecurityDriverTest : public emutest::TerminalTest {
 protected:
  void SetUp() override {
    emutest::TerminalTest::SetUp();
    std::lock_guard<std::mutex> lk(g_received.mu);
    g_received.messages.clear();
  }

  // Without a folder it uses the overload that takes none. Gives null when the installation fails,
  // so callers assert on the result before using it. A test that uninstalls and installs again
  // must take the new pointer.
  vslemu::SecurityHardware *Install(const std::string &security, const std::string &folder = {}) {
    std::string error;
    const vslemu::Profile p = emutest::ParseOrDie(Profile(security));
    const bool ok = folder.empty() ? vslemu::InstallTerminal(p, &error) : vslemu::InstallTerminal(p, folder, &error);
    EXPECT_TRUE(ok) << error;
    return ok ? vslemu::SecurityHardware::Installed() : nullptr;
  }

  // The level is chosen by the control code and the input is nothing but the password's UTF-16
  // bytes, without a terminator: "new" is sent as 6 bytes. An empty password becomes a null
  // pointer with size 0.
  static Io SetLevel(const Driver &d, DWORD level, std::u16string_view password) {
    return d.Call(sec::SetLevelCode(level), password.empty() ? nullptr : password.data(),
                  static_cast<DWORD>(password.size() * sizeof(char16_t)), nullptr, 0);
  }

  // If the call fails, 0 is returned, which is no level, so the caller's comparison fails too.
  static DWORD Level(const Driver &d) {
    DWORD level = 0;
    EXPECT_TRUE(d.Call(sec::IOCTL_SEC_GET_LEVEL, nullptr, 0, &level, sizeof level).ok);
    return level;
  }
};

TEST_F(SecurityDriverTest, SectionValuesOutsideTheirRangesRefuseTheProfile) {
  // A stored password has four fields split by "$": the scheme, the rounds, the salt and the key.
  // The last four cases spoil it with zero rounds, a two-byte salt, a key that is not hex and a
  // fifth field. The second column is a part of the expected error.
  const struct {
    const char *text;
    const char *says;
  } cases[] = {
      {"level = 3\n", "level in [security] must be 1, 2 or 4"},
      {"ready_delay_ms = -1\n", "outside 0..600000"},
      {"ready = 1\n", "ready"},
      {"[security.passwords]\n\"3\" = \"x\"\n", "level \"1\", \"2\" or \"4\""},
      {"[security.passwords]\n\"2\" = \"secret\"\n", "never kept in the clear"},
      {"[security.passwords]\n\"2\" = \"pbkdf2-sha1$0$00112233445566778899aabbccddeeff$00112233445566778899aabbccddeeff\"\n",
       "stored password"},
      {"[security.passwords]\n\"2\" = \"pbkdf2-sha1$10$0011$00112233445566778899aabbccddeeff\"\n", "stored password"},
      {"[security.passwords]\n\"2\" = \"pbkdf2-sha1$10$00112233445566778899aabbccddeeff$zz\"\n", "stored password"},
      {"[security.passwords]\n\"2\" = \"pbkdf2-sha1$10$00112233445566778899aabbccddeeff$0011$00\"\n", "stored password"},
  };
  for (const auto &c : cases) {
    vslemu::Profile p;
    std::string error;
    EXPECT_FALSE(vslemu::Profile::Parse(Profile(c.text), "test.toml", p, error)) << c.text;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " gave " << error;
  }
  // The counterpart of the refusals: a form made by HashSecurityPassword itself must parse.
  vslemu::Profile p;
  std::string error;
  EXPECT_TRUE(vslemu::Profile::Parse(Profile("[security.passwords]\n\"4\" = \"" + Stored(u"x") + "\"\n"), "t.toml", p, error))
      << error;
}

TEST_F(SecurityDriverTest, NotReadyServiceOpensNothingUntilToldReady) {
  auto *hw = Install("ready = false\n");
  ASSERT_NE(hw, nullptr);
  // If the service has already made the event, this opens that one, and the reset mode and initial
  // state given here are ignored.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, sec::kReadyEventName);
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(WaitForSingleObject(ready, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  {
    Driver d(sec::kStreamName);
    EXPECT_FALSE(d.ok());
    // Read straight after the failed open, before another call can replace the thread's last
    // error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
  }
  hw->SetReady(true);
  EXPECT_EQ(WaitForSingleObject(ready, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  Driver d(sec::kStreamName);
  ASSERT_TRUE(d.ok());
  // The profile names no level, so the service starts at 1.
  EXPECT_EQ(Level(d), 1u);
  hw->SetReady(false);
  EXPECT_EQ(WaitForSingleObject(ready, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // No output buffer is given, yet the error is about readiness and not about the size, so
  // readiness is checked first.
  EXPECT_EQ(d.Call(sec::IOCTL_SEC_GET_LEVEL, nullptr, 0, nullptr, 0).error, static_cast<DWORD>(ERROR_NOT_READY))
      << "an open handle is refused while the service is not ready";
  CloseHandle(ready);
}

TEST_F(SecurityDriverTest, DelayedServiceSignalsReadinessAfterItsDelay) {
  // Taken before Install, so the measured time cannot be shorter than the delay, which starts
  // during the installation.
  const auto start = std::chrono::steady_clock::now();
  auto *hw = Install("ready_delay_ms = 40\n");
  ASSERT_NE(hw, nullptr);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, sec::kReadyEventName);
  EXPECT_FALSE(hw->State().ready);
  // The 5000 ms are only a limit for a service that never signals; the wait ends as soon as the
  // event is set.
  EXPECT_EQ(WaitForSingleObject(ready, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
  EXPECT_TRUE(hw->State().ready);
  CloseHandle(ready);
}

TEST_F(SecurityDriverTest, ChangeNeedsThatLevelsPasswordAndTheLogKeepsNoPasswordBytes) {
  auto *hw = Install("level = 1\n[security.passwords]\n\"4\" = \"" + Stored(u"s3cr\u00e9t") + "\"\n");
  ASSERT_NE(hw, nullptr);
  Driver d(sec::kStreamName);
  ASSERT_TRUE(d.ok());
  // Differs from the stored password only in the accent, so the comparison must not fold
  // characters.
  EXPECT_EQ(SetLevel(d, 4, u"s3cret").error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(SetLevel(d, 4, u"").error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Level(d), 1u);
  EXPECT_TRUE(SetLevel(d, 4, u"s3cr\u00e9t").ok);
  EXPECT_EQ(Level(d), 4u);
  // Level 2 has no password: only an empty one enters it.
  EXPECT_EQ(SetLevel(d, 2, u"anything").error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(SetLevel(d, 2, u"").ok);
  EXPECT_EQ(Level(d), 2u);
  // An unpaired surrogate is no password at all.
  const char16_t lone[] = {0xD800, u'a'};
  // Refused as a wrong password, while the overlong one below is refused as a bad parameter.
  EXPECT_EQ(SetLevel(d, 4, std::u16string_view(lone, 2)).error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  const std::u16string tooLong(vslemu::kSecurityMaxPasswordChars + 1, u'x');
  EXPECT_EQ(SetLevel(d, 4, tooLong).error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Runs after both refused and accepted attempts, so neither kind may leave password bytes in the
  // log.
  for (DWORD code : {sec::IOCTL_SEC_SET_LEVEL_1, sec::IOCTL_SEC_SET_LEVEL_2, sec::IOCTL_SEC_SET_LEVEL_4}) {
    for (const auto &r : hw->IoControlRequests(code)) {
      EXPECT_TRUE(r.input.empty()) << "the log kept " << r.input.size() << " bytes of a password";
    }
  }
  // The oldest request for level 4 is the wrong "s3cret": six characters of two bytes make 12.
  EXPECT_EQ(hw->IoControlRequests(sec::IOCTL_SEC_SET_LEVEL_4).front().inSize, 12u) << "the size is still logged";
  // A password set later replaces the profile's.
  ASSERT_TRUE(hw->SetPassword(4, u"new", 16));
  EXPECT_EQ(SetLevel(d, 4, u"s3cr\u00e9t").error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(SetLevel(d, 4, u"new").ok);
}

TEST_F(SecurityDriverTest, StoredFormIsStandardPbkdf2) {
  // RFC 6070's 4096-round vector: any PBKDF2-HMAC-SHA1 makes the same key.
  const std::string salt = "73616c7453414c5473616c7453414c5473616c7453414c5473616c7453414c5473616c74";
  // The key has 25 bytes, more than the 20 of one SHA-1 result, so the derivation must also get
  // its second block right. The password arrives as UTF-16, but the vector is defined over single
  // bytes, so it must be converted before hashing.
  auto *hw = Install("[security.passwords]\n\"2\" = \"pbkdf2-sha1$4096$" + salt +
                     "$3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038\"\n");
  ASSERT_NE(hw, nullptr);
  Driver d(sec::kStreamName);
  // Only the last letter differs from the right password.
  EXPECT_EQ(SetLevel(d, 2, u"passwordPASSWORDpasswore").error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(SetLevel(d, 2, u"passwordPASSWORDpassword").ok);
  // The hash function reports text it cannot convert by giving an empty string.
  EXPECT_EQ(vslemu::HashSecurityPassword(std::u16string(1, char16_t{0xDC00})), "") << "an unpaired surrogate";
}

TEST_F(SecurityDriverTest, EachChangeSetsRegisteredEventsAndPostsRegisteredWindows) {
  auto *hw = Install("");
  ASSERT_NE(hw, nullptr);
  Driver d(sec::kStreamName);
  ASSERT_TRUE(d.ok());
  const std::u16string name = u"AppSecurityChanged";
  // Tried before the event exists: registration opens an event by name and does not create one.
  EXPECT_EQ(d.Call(sec::IOCTL_SEC_REGISTER_EVENT, name.data(), static_cast<DWORD>(name.size() * 2), nullptr, 0).error,
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND))
      << "an event nobody made is not registered";
  // Made with automatic reset, so each successful wait uses up the signal and the next one needs a
  // new change.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_TRUE(d.Call(sec::IOCTL_SEC_REGISTER_EVENT, name.data(), static_cast<DWORD>(name.size() * 2), nullptr, 0).ok);
  vsltest::WindowThread app(vsltest::WindowOptions(u"SecurityTestWindow", &RecordingProc));
  ASSERT_NE(app.window(), nullptr);
  // The record carries the window handle in 32 bits, and the message number is the application's
  // choice; WM_USER + 7 is high enough for RecordingProc to keep it.
  const sec::SEC_WINDOW target{static_cast<DWORD>(reinterpret_cast<UINT_PTR>(app.window())), WM_USER + 7};
  ASSERT_TRUE(d.Call(sec::IOCTL_SEC_REGISTER_WINDOW, &target, sizeof target, nullptr, 0).ok);
  const sec::SEC_WINDOW nowhere{0x7FFFFF00u, WM_USER};
  EXPECT_EQ(d.Call(sec::IOCTL_SEC_REGISTER_WINDOW, &nowhere, sizeof nowhere, nullptr, 0).error,
            static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  // The two refused registrations above must not be counted.
  EXPECT_EQ(hw->State().events, 1u);
  EXPECT_EQ(hw->State().windows, 1u);

  ASSERT_TRUE(SetLevel(d, 2, u"").ok);
  EXPECT_EQ(WaitForSingleObject(event, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  ASSERT_TRUE(WaitForMessages(1));
  // Goes past the password check, but must notify in the same way as a change made through the
  // driver.
  hw->SetLevel(4);  // played from the control interface
  EXPECT_EQ(WaitForSingleObject(event, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  ASSERT_TRUE(WaitForMessages(2));
  {
    // The window's thread still runs and could append while the entries are read.
    std::lock_guard<std::mutex> lk(g_received.mu);
    EXPECT_EQ(g_received.messages[0].message, WM_USER + 7);
    EXPECT_EQ(g_received.messages[0].wParam, 2u) << "wParam is the new level";
    EXPECT_EQ(g_received.messages[0].lParam, 1) << "lParam the one before";
    EXPECT_EQ(g_received.messages[1].wParam, 4u);
    EXPECT_EQ(g_received.messages[1].lParam, 2);
  }
  // The same level again is no change.
  hw->SetLevel(4);
  // The wait above used up the last signal, so a set event here could come only from the repeated
  // level.
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  ASSERT_TRUE(d.Call(sec::IOCTL_SEC_DEREGISTER_EVENT, name.data(), static_cast<DWORD>(name.size() * 2), nullptr, 0).ok);
  ASSERT_TRUE(d.Call(sec::IOCTL_SEC_DEREGISTER_WINDOW, &target, sizeof target, nullptr, 0).ok);
  // The first call removed the registration, so the same record is no longer found.
  EXPECT_EQ(d.Call(sec::IOCTL_SEC_DEREGISTER_WINDOW, &target, sizeof target, nullptr, 0).error,
            static_cast<DWORD>(ERROR_NOT_FOUND));
  hw->SetLevel(1);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // The changes were 1 to 2, 2 to 4 and 4 to 1. The repeated 4 does not count, and the last one
  // does although nobody was registered any more.
  EXPECT_EQ(hw->State().changes, 3u);
  CloseHandle(event);
}

TEST_F(SecurityDriverTest, WindowThatWentIsDroppedFromTheRegistrations) {
  auto *hw = Install("");
  ASSERT_NE(hw, nullptr);
  Driver d(sec::kStreamName);
  {
    // The window lives only in this block and goes away without being deregistered.
    vsltest::WindowThread app(vsltest::WindowOptions(u"SecurityTestWindow", &RecordingProc));
    const sec::SEC_WINDOW target{static_cast<DWORD>(reinterpret_cast<UINT_PTR>(app.window())), WM_USER};
    ASSERT_TRUE(d.Call(sec::IOCTL_SEC_REGISTER_WINDOW, &target, sizeof target, nullptr, 0).ok);
  }
  // The count is read after a change, since that is when the service turns to its registered
  // windows.
  hw->SetLevel(2);
  EXPECT_EQ(hw->State().windows, 0u);
}

TEST_F(SecurityDriverTest, DialogStaysOpenUntilAnsweredOrCancelled) {
  auto *hw = Install("");
  ASSERT_NE(hw, nullptr);
  Driver d(sec::kStreamName);
  ASSERT_TRUE(d.ok());
  EXPECT_FALSE(hw->AnswerDialog(2)) << "no dialog is open";
  // Neither TRUE nor FALSE, so an unchanged -1 shows that the request has not returned.
  std::atomic<int> result{-1};
  // The request blocks until the dialog ends, so it needs a thread of its own. That thread uses d
  // and result by reference and must be joined before they go.
  std::thread change([&] { result = d.Call(sec::IOCTL_SEC_SHOW_CHANGE_DIALOG, nullptr, 0, nullptr, 0).ok; });
  // The answer may come only once the dialog is open; before that AnswerDialog gives false, as
  // above.
  ASSERT_TRUE(hw->WaitForDialog(5s));
  EXPECT_EQ(hw->State().dialog, vslemu::SecurityDialog::Change);
  // Only one dialog can be open: a second request fails at once instead of waiting its turn.
  EXPECT_EQ(d.Call(sec::IOCTL_SEC_SHOW_CONFIG_DIALOG, nullptr, 0, nullptr, 0).error, static_cast<DWORD>(ERROR_BUSY));
  EXPECT_EQ(result.load(), -1) << "the request lasts while the dialog is open";
  // 3 is no level, so the answer is refused and the dialog stays open for the next one.
  EXPECT_FALSE(hw->AnswerDialog(3));
  ASSERT_TRUE(hw->AnswerDialog(2));
  change.join();
  EXPECT_EQ(result.load(), TRUE);
  // The answer was the new level itself, taken without a password.
  EXPECT_EQ(Level(d), 2u);

  std::thread config([&] { result = d.Call(sec::IOCTL_SEC_SHOW_CONFIG_DIALOG, nullptr, 0, nullptr, 0).ok; });
  ASSERT_TRUE(hw->WaitForDialog(5s));
  EXPECT_EQ(hw->State().dialog, vslemu::SecurityDialog::Config);
  // Ends the dialog without choosing a level, so the level stays at 2.
  ASSERT_TRUE(hw->CancelDialog());
  config.join();
  EXPECT_EQ(result.load(), TRUE) << "a cancelled dialog was still shown";
  EXPECT_EQ(Level(d), 2u);
  EXPECT_EQ(hw->State().dialog, vslemu::SecurityDialog::None);
}

TEST_F(SecurityDriverTest, StoppingTheServiceEndsAnOpenDialog) {
  auto *hw = Install("");
  ASSERT_NE(hw, nullptr);
  std::atomic<DWORD> error{0};
  std::thread change([&] {
    // Opened inside the thread, so the handle is also closed there once the request has ended.
    Driver d(sec::kStreamName);
    error = d.Call(sec::IOCTL_SEC_SHOW_CHANGE_DIALOG, nullptr, 0, nullptr, 0).error;
  });
  ASSERT_TRUE(hw->WaitForDialog(5s));
  // Has to come before the join: nobody answers the dialog, so the thread would otherwise wait on.
  // From here on hw must not be used.
  vslemu::UninstallTerminal();
  change.join();
  EXPECT_EQ(error.load(), kErrorCancelled);
}

TEST_F(SecurityDriverTest, LevelIsKeptInTheTerminalFolder) {
  vsltest::TempDir folder;
  auto *hw = Install("level = 2\n", folder.path());
  ASSERT_NE(hw, nullptr);
  EXPECT_EQ(hw->State().level, 2u) << "the profile's level at the first start";
  hw->SetLevel(4);
  // Read while the service still runs, so the level must be written at the change and not only at
  // the stop.
  EXPECT_NE(emutest::ReadAll(folder.path() + "/security-state.txt").find("level=4\n"), std::string::npos);
  vslemu::UninstallTerminal();
  hw = Install("level = 2\n", folder.path());
  ASSERT_NE(hw, nullptr);
  // The profile still says 2, so the kept level wins over it from the second start on.
  EXPECT_EQ(hw->State().level, 4u);
  vslemu::UninstallTerminal();
  {
    // Written between two runs of the service, and the block closes the stream so that the text is
    // on disk before the next start reads it.
    std::ofstream out(folder.path() + "/security-state.txt", std::ios::trunc);
    out << "level=3\n";
  }
  hw = Install("level = 2\n", folder.path());
  ASSERT_NE(hw, nullptr);
  // Falls back to the profile's level and not to the default of 1.
  EXPECT_EQ(hw->State().level, 2u) << "a kept value that is no level is ignored";
}

TEST_F(SecurityDriverTest, RefusesWrongSizes) {
  ASSERT_NE(Install(""), nullptr);
  Driver d(sec::kStreamName);
  ASSERT_TRUE(d.ok());
  // The numbers are the input size, the output size and the expected error. Sizes 7 and 9 lie on
  // either side of the one size a window record may have, and the overlong event name has an even
  // size, so only its length is wrong.
  const struct {
    const char *what;
    DWORD code;
    DWORD in;
    DWORD out;
    DWORD error;
  } cases[] = {
      {"register event, empty", sec::IOCTL_SEC_REGISTER_EVENT, 0, 0, ERROR_INVALID_PARAMETER},
      {"register event, odd", sec::IOCTL_SEC_REGISTER_EVENT, 3, 0, ERROR_INVALID_PARAMETER},
      {"register event, too long", sec::IOCTL_SEC_REGISTER_EVENT, 2 * (sec::kMaxEventNameChars + 1), 0,
       ERROR_INVALID_PARAMETER},
      {"deregister event, empty", sec::IOCTL_SEC_DEREGISTER_EVENT, 0, 0, ERROR_INVALID_PARAMETER},
      {"register window, short", sec::IOCTL_SEC_REGISTER_WINDOW, 7, 0, ERROR_INVALID_PARAMETER},
      {"register window, long", sec::IOCTL_SEC_REGISTER_WINDOW, 9, 0, ERROR_INVALID_PARAMETER},
      {"deregister window, short", sec::IOCTL_SEC_DEREGISTER_WINDOW, 7, 0, ERROR_INVALID_PARAMETER},
      {"deregister window, long", sec::IOCTL_SEC_DEREGISTER_WINDOW, 9, 0, ERROR_INVALID_PARAMETER},
      {"set level 1, odd", sec::IOCTL_SEC_SET_LEVEL_1, 1, 0, ERROR_INVALID_PARAMETER},
      {"get level, short", sec::IOCTL_SEC_GET_LEVEL, 0, 3, ERROR_INSUFFICIENT_BUFFER},
      {"unknown code", 0x8001202Bu, 0, 0, ERROR_NOT_SUPPORTED},
  };
  for (const auto &c : cases) {
    // The input is filled with the letter A, so the content gives no cause for refusal. A size of
    // 0 is passed as a null pointer.
    std::vector<BYTE> in(c.in, 0x41), out(c.out, 0);
    const Io io = d.Call(c.code, in.empty() ? nullptr : in.data(), c.in, out.empty() ? nullptr : out.data(), c.out);
    EXPECT_FALSE(io.ok) << c.what;
    EXPECT_EQ(io.error, c.error) << c.what;
    // A refused call must also report that it wrote nothing.
    EXPECT_EQ(io.returned, 0u) << c.what;
  }
  // Six bytes, an even and allowed size, so only the zero in the middle can be the reason for
  // refusal.
  const char16_t withNul[] = {u'a', 0, u'b'};
  EXPECT_EQ(d.Call(sec::IOCTL_SEC_REGISTER_EVENT, withNul, sizeof withNul, nullptr, 0).error,
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(SecurityDriverTest, ControlCommandsPlayTheService) {
  auto *hw = Install("ready = false\n");
  ASSERT_NE(hw, nullptr);
  using vslemu::control::Execute;
  EXPECT_EQ(Execute({"security", "ready"}, false).exit, vslemu::control::kOk);
  EXPECT_TRUE(hw->State().ready);
  // A well-formed command with a value the service refuses gives kFailed, while the dialog command
  // below that lacks its last word gives kUsage.
  EXPECT_EQ(Execute({"security", "level", "3"}, false).exit, vslemu::control::kFailed);
  EXPECT_EQ(Execute({"security", "level", "4"}, false).exit, vslemu::control::kOk);
  // Fails because no dialog is open.
  EXPECT_EQ(Execute({"security", "dialog", "cancel"}, false).exit, vslemu::control::kFailed);
  EXPECT_EQ(Execute({"security", "dialog"}, false).exit, vslemu::control::kUsage);
  // The second argument asks for the JSON form of the output. The one change counted is the step
  // from 1 to 4; becoming ready and the refused level 3 add nothing.
  const auto state = Execute({"security", "state"}, true);
  EXPECT_EQ(state.exit, vslemu::control::kOk);
  EXPECT_EQ(state.out,
            "{\"ready\":true,\"level\":4,\"dialog\":\"none\",\"events\":0,\"windows\":0,\"changes\":1,"
            "\"passwords\":{\"1\":false,\"2\":false,\"4\":false}}\n");
  EXPECT_EQ(Execute({"security", "unready"}, false).exit, vslemu::control::kOk);
  EXPECT_FALSE(hw->State().ready);
}

}  // namespace
