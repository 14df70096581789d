// The power area as applications get it: a key pressed on the emulated
// keyboard reaches the power extension and resumes a suspended terminal.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "VslSdkCommon/power.h"
#include "support/terminal.h"
#include "vslemu/keyboard.h"
#include "vslhost/msgqueue.h"
#include "vslhost/power.h"

namespace {

class PowerE2eTest : public vsltest::TerminalTest {};

// The next transition's state name, or empty after two seconds.
std::u16string NextTransition(HANDLE queue) {
  for (;;) {
    BYTE buffer[44] = {};
    DWORD read = 0;
    DWORD flags = 0;
    if (!ReadMsgQueue(queue, buffer, sizeof buffer, &read, 2000, &flags)) return {};
    DWORD message = 0;
    std::memcpy(&message, buffer, 4);
    if (message != PBT_TRANSITION) continue;
    std::u16string state;
    for (DWORD i = 12; i + 1 < read; i += 2) {
      char16_t c = 0;
      std::memcpy(&c, buffer + i, 2);
      if (c == 0) break;
      state.push_back(c);
    }
    return state;
  }
}

TEST_F(PowerE2eTest, AWakeupKeyOnTheKeyboardResumesASuspendedTerminal) {
  std::string error;
  ASSERT_TRUE(terminal.Install(&error)) << error;
  MSGQUEUEOPTIONS o{};
  o.dwSize = sizeof o;
  o.dwMaxMessages = 20;
  o.cbMaxMessage = 44;
  o.bReadAccess = TRUE;
  HANDLE queue = CreateMsgQueue(nullptr, &o);
  HANDLE request = RequestPowerNotifications(queue, PBT_TRANSITION);
  ASSERT_NE(request, nullptr);

  auto *power = VantorSolvane::PowerManagementManager::GetInstance();
  ASSERT_TRUE(power->GetWakeupKey(0x0D));   // Enter, scan code 0x1C
  ASSERT_FALSE(power->GetWakeupKey(0x31));  // the digit 1, scan code 0x02
  std::atomic<bool> resumed{false};
  std::thread sleeper([&] { resumed = power->Suspend(); });
  EXPECT_EQ(u"suspend", NextTransition(queue));
  vslemu::KeyboardHardware *keyboard = vslemu::KeyboardHardware::Installed();
  ASSERT_NE(keyboard, nullptr);
  ASSERT_TRUE(keyboard->Press(0x02));
  keyboard->Release(0x02);
  VslHostPowerInfo info{};
  VslHostPowerGetInfo(&info);
  EXPECT_TRUE(info.suspended) << "a key outside the wake-up table leaves it suspended";
  ASSERT_TRUE(keyboard->Press(0x1C));
  keyboard->Release(0x1C);
  sleeper.join();
  EXPECT_TRUE(resumed);
  EXPECT_EQ(u"on", NextTransition(queue));
  StopPowerNotifications(request);
  CloseMsgQueue(queue);
}

}  // namespace
