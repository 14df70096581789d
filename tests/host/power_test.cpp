// The host's power manager on a bare host: state names and flags, power
// notifications into queues, suspend and resume, warm and cold boots, and
// the activity timers on a shortened time unit.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "vslhost/control.h"
#include "vslhost/kernel.h"
#include "vslhost/msgqueue.h"
#include "vslhost/power.h"
#include "vslhost/registry.h"
#include "vslhost/windows.h"

namespace {

using vsltest::HostTest;

// Room for the 12-byte head and 32 bytes of text, that is 16 UTF-16 units: a state name of up to
// 15 characters and its terminator.
constexpr DWORD kMessageSize = 44;

// A read end with a notification request on it, both ended with the test.
class Listener {
 public:
  // A constructor cannot use ASSERT, so failure here shows up as a null request(), which a test
  // can check before it waits for messages.
  explicit Listener(DWORD mask, DWORD maxMessages = 20) {
    MSGQUEUEOPTIONS o{};
    o.dwSize = sizeof o;
    o.dwMaxMessages = maxMessages;
    o.cbMaxMessage = kMessageSize;
    o.bReadAccess = TRUE;
    read_ = CreateMsgQueue(nullptr, &o);
    request_ = RequestPowerNotifications(read_, mask);
  }
  // The request ends before the queue it writes to is closed. A test may have stopped the request
  // already; the second stop then fails, and its result is ignored.
  ~Listener() {
    if (request_ != nullptr) StopPowerNotifications(request_);
    if (read_ != nullptr) CloseMsgQueue(read_);
  }
  // A copy would stop the same request and close the same queue twice.
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;

  HANDLE request() const { return request_; }

  struct Message {
    DWORD message = 0, flags = 0, length = 0;
    std::u16string state;
    DWORD bytes = 0;
  };
  // The next message, or message 0 after `ms`.
  Message Next(DWORD ms = 2000) {
    // A failed read, time-out included, returns the default message: number 0 and an empty state.
    // A test that compares just the state therefore fails on a time-out instead of hanging.
    unsigned char buffer[kMessageSize] = {};
    DWORD read = 0, flags = 0;
    Message m;
    if (!ReadMsgQueue(read_, buffer, sizeof buffer, &read, ms, &flags)) return m;
    POWER_BROADCAST head{};
    // The head is three DWORDs, 12 bytes. Copying them out avoids reading DWORDs through a byte
    // buffer that has no alignment promise.
    std::memcpy(&head, buffer, 12);
    m.message = head.Message;
    m.flags = head.Flags;
    m.length = head.Length;
    m.bytes = read;
    if (m.message == PBT_TRANSITION)
      for (DWORD i = 12; i + 1 < read; i += 2) {
        // The loop ends at the terminator or at the last whole unit received. For "useridle", 30
        // bytes arrive, the letters lie at offsets 12 to 26 and the terminator at 28.
        char16_t c = 0;
        std::memcpy(&c, buffer + i, 2);
        if (c == 0) break;
        m.state.push_back(c);
      }
    return m;
  }
  // The state names of the transitions that arrive until `last` (or a time-out).
  std::vector<std::u16string> TransitionsUntil(const std::u16string &last) {
    // The time-out applies to each message, not to the whole wait. On a time-out the partial list
    // comes back, so the comparison in the test shows how far the sequence got. The match with
    // `last` is exact, letter case included.
    std::vector<std::u16string> out;
    for (;;) {
      Message m = Next();
      if (m.message == 0) return out;
      if (m.message != PBT_TRANSITION) continue;
      out.push_back(m.state);
      if (m.state == last) return out;
    }
  }

 private:
  HANDLE read_ = nullptr;
  HANDLE request_ = nullptr;
};

// The zeroed buffer makes the result an empty string if the call writes nothing. EXPECT is used
// because ASSERT needs a function that returns void.
std::u16string CurrentState(DWORD *flags = nullptr) {
  WCHAR name[MAX_POWER_STATE_NAME] = {};
  DWORD f = 0;
  EXPECT_EQ(GetSystemPowerState(name, MAX_POWER_STATE_NAME, &f), static_cast<DWORD>(ERROR_SUCCESS));
  if (flags != nullptr) *flags = f;
  return name;
}

// Timeouts count in the manager's time units, and 0 switches a stage off. The values must be in
// the registry before the notification, which makes the manager evaluate them again.
void SetTimeouts(DWORD userIdle, DWORD systemIdle, DWORD suspend) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Power\\Timeouts", 0, nullptr, 0, 0,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The two arrays run in parallel: values[i] is stored under names[i].
  const DWORD values[] = {userIdle, systemIdle, suspend};
  const char16_t *names[] = {u"ACUserIdle", u"ACSystemIdle", u"ACSuspend"};
  for (int i = 0; i < 3; ++i)
    RegSetValueExW(key, names[i], 0, REG_DWORD, reinterpret_cast<const BYTE *>(&values[i]), sizeof values[i]);
  RegCloseKey(key);
  PowerPolicyNotify(PPN_REEVALUATESTATE, 0);
}

class PowerManagerTest : public HostTest {};

TEST_F(PowerManagerTest, StatesAreNamedCaseBlindWithTheirFlags) {
  struct Case {
    const char16_t *asked;
    const char16_t *name;
    DWORD flags;
  };
  // The name read back is the manager's own spelling, not the caller's: "SystemIdle" comes back as
  // "systemidle".
  const Case cases[] = {
      {u"USERIDLE", u"useridle", POWER_STATE_USERIDLE}, {u"SystemIdle", u"systemidle", POWER_STATE_IDLE},
      {u"unattended", u"unattended", POWER_STATE_UNATTENDED}, {u"On", u"on", POWER_STATE_ON},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(SetSystemPowerState(c.asked, 0, 0), static_cast<DWORD>(ERROR_SUCCESS));
    DWORD flags = 0;
    EXPECT_EQ(CurrentState(&flags), c.name);
    EXPECT_EQ(flags, c.flags);
  }
  EXPECT_EQ(SetSystemPowerState(u"hibernate", 0, 0), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Without a name the flags choose the state. POWER_STATE_USERIDLE finds "useridle", while
  // POWER_STATE_PASSWORD matches no state and fails like an unknown name.
  EXPECT_EQ(SetSystemPowerState(nullptr, POWER_STATE_USERIDLE, 0), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(CurrentState(), u"useridle");
  EXPECT_EQ(SetSystemPowerState(nullptr, POWER_STATE_PASSWORD, 0), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Three units cannot hold "useridle", which needs nine with its terminator.
  WCHAR small[3];
  EXPECT_EQ(GetSystemPowerState(small, 3, nullptr), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(PowerManagerTest, TransitionsReachOnlyTheKindsAsked) {
  Listener transitions(PBT_TRANSITION);
  Listener resumes(PBT_RESUME);
  ASSERT_NE(transitions.request(), nullptr);
  ASSERT_EQ(SetSystemPowerState(u"useridle", 0, 0), static_cast<DWORD>(ERROR_SUCCESS));
  const auto m = transitions.Next();
  EXPECT_EQ(m.message, PBT_TRANSITION);
  EXPECT_EQ(m.flags, POWER_STATE_USERIDLE);
  EXPECT_EQ(m.state, u"useridle");
  EXPECT_EQ(m.length, 18u);  // "useridle" and its terminator
  // The message is as long as its content, 30 bytes here, not the 44 the queue allows.
  EXPECT_EQ(m.bytes, 12u + 18u);
  // A wait of 0 polls the queue, so a listener that expects nothing costs no time.
  EXPECT_EQ(resumes.Next(0).message, 0u);

  ASSERT_EQ(StopPowerNotifications(transitions.request()), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(StopPowerNotifications(transitions.request()), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(PowerManagerTest, SuspendReturnsOnlyAfterTheResumeWentOut) {
  Listener all(POWER_NOTIFY_ALL);
  std::atomic<bool> returned{false};
  // The call blocks until the resume, so it needs a thread of its own while the test thread plays
  // the wake-up.
  std::thread sleeper([&] {
    EXPECT_EQ(SetSystemPowerState(u"suspend", 0, 0), static_cast<DWORD>(ERROR_SUCCESS));
    returned = true;
  });
  // The announcement goes out before the caller is put to sleep, so its arrival tells the test
  // that the suspend has begun.
  auto m = all.Next();
  EXPECT_EQ(m.state, u"suspend");
  EXPECT_EQ(m.flags, POWER_STATE_SUSPEND);
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(CurrentState(), u"suspend");
  ASSERT_TRUE(VslHostPowerResume());
  sleeper.join();
  // The order is fixed: first the resume message, then the transition to "on".
  EXPECT_EQ(all.Next().message, PBT_RESUME);
  EXPECT_EQ(all.Next().state, u"on");
  // With nothing suspended a resume is refused, and the counters below stay at one each.
  EXPECT_FALSE(VslHostPowerResume());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
  VslHostPowerInfo info{};
  VslHostPowerGetInfo(&info);
  EXPECT_EQ(info.suspends, 1u);
  EXPECT_EQ(info.resumes, 1u);
}

TEST_F(PowerManagerTest, ResumeDelayEndsASuspendByItself) {
  // Set before the suspend, because that call blocks this very thread and no other thread is there
  // to resume it.
  VslHostPowerSetResumeDelay(20);
  EXPECT_EQ(SetSystemPowerState(u"suspend", 0, 0), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(CurrentState(), u"on");
}

TEST_F(PowerManagerTest, BootsAreAnnouncedAndCountedAndTheProcessGoesOn) {
  Listener transitions(PBT_TRANSITION);
  ASSERT_EQ(SetSystemPowerState(u"reboot", 0, 0), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(SetSystemPowerState(u"resetcold", 0, 0), static_cast<DWORD>(ERROR_SUCCESS));
  // Each boot announces its own state and then "on". The list stops at "ResetCold", which leaves
  // the last "on" for the next read. The spelling is the manager's, although the test asked for
  // "resetcold".
  EXPECT_EQ(transitions.TransitionsUntil(u"ResetCold"), (std::vector<std::u16string>{u"reboot", u"on", u"ResetCold"}));
  EXPECT_EQ(transitions.Next().state, u"on");
  VslHostPowerInfo info{};
  VslHostPowerGetInfo(&info);
  EXPECT_EQ(info.reboots, 1u);
  EXPECT_EQ(info.coldReboots, 1u);
  EXPECT_EQ(CurrentState(), u"on");
}

TEST_F(PowerManagerTest, AMessageAFullQueueCannotTakeIsLostWithADebugLine) {
  vsltest::DebugCapture debug;
  // With room for one message, "useridle" fills the queue and "systemidle" finds no place. The
  // older message is kept and the newer one dropped.
  Listener one(PBT_TRANSITION, 1);
  ASSERT_EQ(SetSystemPowerState(u"useridle", 0, 0), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(SetSystemPowerState(u"systemidle", 0, 0), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(one.Next().state, u"useridle");
  EXPECT_EQ(one.Next(0).message, 0u);
  EXPECT_TRUE(debug.Contains("power notification (transition) lost: the queue is full"));
  VslHostPowerInfo info{};
  VslHostPowerGetInfo(&info);
  EXPECT_EQ(info.lostNotifications, 1u);
}

TEST_F(PowerManagerTest, IdleTimersMoveThroughTheStagesAndActivityBringsItBack) {
  VslHostPowerSetTimeUnit(15);
  Listener transitions(PBT_TRANSITION);
  // Stages add up: with a unit of 15, "useridle" falls due at 15, "systemidle" at 30 and "suspend"
  // at 45.
  SetTimeouts(1, 1, 1);
  EXPECT_EQ(transitions.TransitionsUntil(u"suspend"), (std::vector<std::u16string>{u"useridle", u"systemidle", u"suspend"}));
  // The timers began this suspend, so no caller is waiting and no second thread is needed.
  ASSERT_TRUE(VslHostPowerResume());
  EXPECT_EQ(transitions.Next().state, u"on");

  // A zero timeout holds its stage back; later stages count from the one before.
  SetTimeouts(0, 1, 0);
  EXPECT_EQ(transitions.Next().state, u"systemidle");
  VslHostPowerUserActivity();
  EXPECT_EQ(transitions.Next().state, u"on");
  // With each timeout at zero no stage is pending, which the info reports as VSL_POWER_NEVER.
  SetTimeouts(0, 0, 0);
  VslHostPowerInfo info{};
  VslHostPowerGetInfo(&info);
  EXPECT_EQ(info.msToUserIdle, VSL_POWER_NEVER);
  EXPECT_EQ(info.msToSuspend, VSL_POWER_NEVER);
}

TEST_F(PowerManagerTest, StagesThatCameDueWhileTheTimersWereLateAreStillPassedInOrder) {
  VslHostPowerSetTimeUnit(15);
  Listener transitions(PBT_TRANSITION);
  // The timers are off while the activity sets the starting point, so no stage can pass during the
  // sleep. The last deadline, 45 after the activity, is then well inside the 100 slept.
  SetTimeouts(0, 0, 0);
  VslHostPowerUserActivity();
  Sleep(100);
  // Every deadline, counted from the activity, lies in the past at once.
  SetTimeouts(1, 1, 1);
  EXPECT_EQ(transitions.TransitionsUntil(u"suspend"), (std::vector<std::u16string>{u"useridle", u"systemidle", u"suspend"}));
  ASSERT_TRUE(VslHostPowerResume());
  EXPECT_EQ(transitions.Next().state, u"on");
  SetTimeouts(0, 0, 0);
  VslHostPowerUserActivity();
  Sleep(100);
  // Suspend is held back this time, so the catching up must end at "systemidle".
  SetTimeouts(1, 1, 0);
  EXPECT_EQ(transitions.TransitionsUntil(u"systemidle"), (std::vector<std::u16string>{u"useridle", u"systemidle"}));
  SetTimeouts(0, 0, 0);
}

TEST_F(PowerManagerTest, SystemActivityRestartsSystemIdleButNotUserIdle) {
  // Returns how far one countdown moved across SystemIdleTimerReset; the member pointer picks the
  // countdown. After a sleep of 50 a restarted timer gains about 50, while an untouched one gains
  // nothing or loses a little.
  const auto restarted = [](DWORD userIdle, DWORD VslHostPowerInfo::*timer) {
    SetTimeouts(userIdle, 100, 100);
    VslHostPowerUserActivity();
    Sleep(50);
    VslHostPowerInfo before{}, after{};
    VslHostPowerGetInfo(&before);
    SystemIdleTimerReset();
    VslHostPowerGetInfo(&after);
    // The subtraction is signed because a countdown that went on running would wrap around as a
    // DWORD.
    return static_cast<int64_t>(after.*timer) - static_cast<int64_t>(before.*timer);
  };
  // User idle is off here, so system idle counts straight from the activity. The bound of 40
  // leaves 10 for timing noise.
  EXPECT_GE(restarted(0, &VslHostPowerInfo::msToSystemIdle), 40);
  EXPECT_LE(restarted(100, &VslHostPowerInfo::msToUserIdle), 0);
}

TEST_F(PowerManagerTest, NoBatteryDriverMeansNoStatusAndMainsPower) {
  SYSTEM_POWER_STATUS_EX2 status{};
  EXPECT_EQ(GetSystemPowerStatusEx2(&status, sizeof status, TRUE), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
  EXPECT_EQ(GetSystemPowerStatusEx2(nullptr, sizeof status, TRUE), 0u);
  VslHostPowerInfo info{};
  VslHostPowerGetInfo(&info);
  EXPECT_TRUE(info.onAc);
}

TEST_F(PowerManagerTest, ResetReleasesACallerWaitingInASuspend) {
  std::thread sleeper([] { SetSystemPowerState(u"suspend", 0, 0); });
  // Polls for up to 200 times 5 ms, one second, so that the reset meets a caller that is already
  // suspended.
  for (int i = 0; i < 200 && CurrentState() != u"suspend"; ++i) Sleep(5);
  VslHostReset();
  sleeper.join();  // would hang if the reset left it waiting
  EXPECT_EQ(CurrentState(), u"on");
}

TEST_F(PowerManagerTest, EveryKeyInputIsUserActivity) {
  VslHostPowerSetTimeUnit(15);
  Listener transitions(PBT_TRANSITION);
  // With just system idle enabled, "systemidle" is the one stage the timers can reach.
  SetTimeouts(0, 1, 0);
  struct Case {
    const char *how;
    void (*press)();
  };
  const Case cases[] = {
      {"keybd_event", [] { keybd_event(0x41, 0, 0, 0); }},
      {"SendInput",
       [] {
         INPUT in{};
         in.type = INPUT_KEYBOARD;
         in.ki.wVk = 0x41;
         SendInput(1, &in, sizeof in);
       }},
      {"the keyboard driver", [] { VslHostKeyboardInput(0x41, 0x1E, 0, 0); }},
  };
  for (const Case &c : cases) {
    // Each round first lets the timers run out again. The key then has a state to leave, and the
    // return to "on" proves that it counted as activity.
    ASSERT_EQ(transitions.Next().state, u"systemidle") << c.how;
    c.press();
    EXPECT_EQ(transitions.Next().state, u"on") << c.how;
  }
}

}  // namespace
