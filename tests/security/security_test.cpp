// The security service client over the emulated "SEC1:": the readiness
// check and its kept event and channel, the argument checks made before any
// request, and the results of failing requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "VslSdkCommon/security.h"
#include "security/security_internal.h"
#include "support/terminal.h"
#include "vslemu/security.h"
#include "vslproto/security.h"

namespace {

namespace sec = vsl::proto::security;
using namespace std::chrono_literals;

// Exercises the security client's readiness check, kept channel and error results against an
// emulated service. A profile decides whether the service starts ready; the tests then call the
// flat functions and read the emulator's request log to see what was really sent. The client keeps
// its channel for the whole process, so the fixture makes it forget that state before and after
// each case. This profile starts the service not ready, and SetReady changes that later.
constexpr const char *kNotReady = "[terminal]\nmodel = \"T\"\n[security]\nready = false\n";
// With no other keys the service is ready from the start and its level is 1, which the concurrency
// test relies on.
constexpr const char *kReady = "[terminal]\nmodel = \"T\"\n[security]\n";

class SecurityTest : public vsltest::TerminalTest {
 protected:
  // Each case has a host of its own: what the process kept of the last one
  // means nothing in it.
  void SetUp() override {
    vsltest::TerminalTest::SetUp();
    vsl::security::ForgetForTests();
  }
  void TearDown() override {
    // The kept state is dropped before the base class ends the case, the reverse of the order in
    // SetUp.
    vsl::security::ForgetForTests();
    vsltest::TerminalTest::TearDown();
  }

  // A failed installation is only recorded here, because a fatal assertion cannot be used in a
  // function that returns a value. Callers therefore check the pointer before using it.
  vslemu::SecurityHardware *Install(const char *profile) {
    std::string error;
    EXPECT_TRUE(terminal.Install(profile, &error)) << error;
    return vslemu::SecurityHardware::Installed();
  }
};

// Every operation of the flat surface, each with arguments it would accept.
const struct {
  // The lambdas capture nothing, so they convert to plain function pointers, and the name
  // identifies the failing operation in the output.
  const char *name;
  DWORD (*call)();
} kOperations[] = {
    {"ApiIsReady", [] { return SolSecurity_ApiIsReady(FALSE); }},
    {"GetLevel", [] {
       DWORD level = 0;
       return SolSecurity_GetLevel(&level);
     }},
    {"SetLevel", [] { return SolSecurity_SetLevel(2, u""); }},
    {"ShowConfigDialog", [] { return SolSecurity_ShowConfigDialog(); }},
    {"ShowChangeDialog", [] { return SolSecurity_ShowChangeDialog(); }},
    {"RegisterEvent", [] { return SolSecurity_RegisterNotificationHandlerEvent(u"E"); }},
    {"DeRegisterEvent", [] { return SolSecurity_DeRegisterNotificationHandlerEvent(u"E"); }},
    {"RegisterMessage", [] { return SolSecurity_RegisterNotificationHandlerMessage(nullptr, 0xCCCC); }},
    {"DeRegisterMessage", [] { return SolSecurity_DeRegisterNotificationHandlerMessage(nullptr, 0xCCCC); }},
};

// The readiness check comes before everything else, so even the calls with a null window report
// not ready here.
TEST_F(SecurityTest, BeforeReadinessEveryOperationGivesFiveWithoutARequest) {
  auto *hw = Install(kNotReady);
  ASSERT_NE(hw, nullptr);
  for (const auto &op : kOperations) EXPECT_EQ(op.call(), SOLSECURITY_NOT_READY) << op.name;
  // Starts at 0, so the 4 below must have been written by the failing call.
  DWORD level = 0;
  EXPECT_EQ(SolSecurity_GetLevel(&level), SOLSECURITY_NOT_READY);
  EXPECT_EQ(level, 4u);
  EXPECT_TRUE(hw->Requests().empty()) << "nothing reached the service";
  hw->SetReady(true);
  EXPECT_EQ(SolSecurity_ApiIsReady(FALSE), SOLSECURITY_OK);
  // A successful check costs exactly one request, the open itself, with no control request after
  // it.
  ASSERT_EQ(hw->Requests().size(), 1u);
  EXPECT_EQ(hw->Requests()[0].kind, vslemu::RequestKind::Open);
  // Once open the channel is kept, even while the service is not ready.
  hw->SetReady(false);
  EXPECT_EQ(SolSecurity_ApiIsReady(FALSE), SOLSECURITY_OK);
  // The channel exists by now, so the request is sent and its failure is reported as failed, no
  // longer as not ready.
  EXPECT_EQ(SolSecurity_GetLevel(&level), SOLSECURITY_FAILED);
  EXPECT_EQ(level, 4u);
}

TEST_F(SecurityTest, WaitingCheckReturnsOnceTheServiceIsReady) {
  auto *hw = Install(kNotReady);
  ASSERT_NE(hw, nullptr);
  // 99 is none of the expected results and means that the call has not returned.
  std::atomic<DWORD> result{99};
  std::thread waiter([&] { result = SolSecurity_ApiIsReady(TRUE); });
  // Gives a check that wrongly returns early the time to do so; a thread that is slow to start
  // still leaves 99 in place.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result.load(), 99u) << "the check waits";
  hw->SetReady(true);
  waiter.join();
  EXPECT_EQ(result.load(), SOLSECURITY_OK);
}

TEST_F(SecurityTest, ReadyEventWithoutAServiceFailsWithADebugLine) {
  // No service is installed; the test itself creates the ready event, already signalled, so the
  // client gets past the readiness check and fails at the open. Manual reset keeps it signalled
  // for every operation in the loop.
  HANDLE ready = CreateEventW(nullptr, TRUE, TRUE, sec::kReadyEventName);
  vsltest::DebugCapture debug;
  EXPECT_EQ(SolSecurity_ApiIsReady(FALSE), SOLSECURITY_FAILED);
  EXPECT_TRUE(debug.Contains("Security service Open failed."));
  for (const auto &op : kOperations) EXPECT_EQ(op.call(), SOLSECURITY_FAILED) << op.name;
  CloseHandle(ready);
}

// Eight threads race through the first use of the client, and each must get a real level, not an
// error from a half-made channel.
TEST_F(SecurityTest, ConcurrentFirstCallsOpenOneChannel) {
  auto *hw = Install(kReady);
  ASSERT_NE(hw, nullptr);
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&] {
      DWORD level = 0;
      if (SolSecurity_GetLevel(&level) == SOLSECURITY_OK && level == 1) ++ok;
    });
  for (auto &t : callers) t.join();
  EXPECT_EQ(ok.load(), 8);
  std::size_t opens = 0;
  // Counting the opens in the log also catches a second channel that was opened and closed again,
  // which the handle count alone would not show.
  for (const auto &r : hw->Requests()) opens += r.kind == vslemu::RequestKind::Open;
  EXPECT_EQ(opens, 1u);
  EXPECT_EQ(hw->OpenHandleCount(), 1u);
}

TEST_F(SecurityTest, BadArgumentsGiveOneWithoutARequest) {
  auto *hw = Install(kReady);
  ASSERT_NE(hw, nullptr);
  ASSERT_EQ(SolSecurity_ApiIsReady(FALSE), SOLSECURITY_OK);
  // The channel is opened first and its request removed from the log, so anything logged
  // afterwards comes from the bad calls.
  hw->ClearRequests();
  const std::u16string tooLong(sec::kMaxEventNameChars + 1, u'e');
  EXPECT_EQ(SolSecurity_GetLevel(nullptr), SOLSECURITY_FAILED);
  EXPECT_EQ(SolSecurity_SetLevel(2, nullptr), SOLSECURITY_FAILED);
  EXPECT_EQ(SolSecurity_SetLevel(3, u""), SOLSECURITY_UNKNOWN_LEVEL);
  // The level is checked before the password: level 0 with a null password reports the unknown
  // level, while level 2 with a null password above simply fails.
  EXPECT_EQ(SolSecurity_SetLevel(0, nullptr), SOLSECURITY_UNKNOWN_LEVEL);
  EXPECT_EQ(SolSecurity_RegisterNotificationHandlerEvent(nullptr), SOLSECURITY_FAILED);
  EXPECT_EQ(SolSecurity_RegisterNotificationHandlerEvent(u""), SOLSECURITY_FAILED);
  EXPECT_EQ(SolSecurity_RegisterNotificationHandlerEvent(tooLong.c_str()), SOLSECURITY_FAILED);
  EXPECT_EQ(SolSecurity_DeRegisterNotificationHandlerEvent(nullptr), SOLSECURITY_FAILED);
  EXPECT_EQ(SolSecurity_DeRegisterNotificationHandlerEvent(tooLong.c_str()), SOLSECURITY_FAILED);
  EXPECT_TRUE(hw->Requests().empty());
  // The longest name the platform takes is sent whole.
  const std::u16string longest(sec::kMaxEventNameChars, u'e');
  // The event exists under the same name, and its handle stays open, while the name is registered.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, longest.c_str());
  EXPECT_EQ(SolSecurity_RegisterNotificationHandlerEvent(longest.c_str()), SOLSECURITY_OK);
  ASSERT_EQ(hw->IoControlRequests(sec::IOCTL_SEC_REGISTER_EVENT).size(), 1u);
  // The size is in bytes, two for each UTF-16 unit, with no terminator counted.
  EXPECT_EQ(hw->IoControlRequests(sec::IOCTL_SEC_REGISTER_EVENT)[0].inSize, 2 * sec::kMaxEventNameChars);
  CloseHandle(event);
}

// Starts at level 2 rather than the default 1, so the first read proves that the value comes from
// the service.
TEST_F(SecurityTest, FailingOrShortAnswersGiveOneAndLevelFour) {
  auto *hw = Install("[terminal]\nmodel = \"T\"\n[security]\nlevel = 2\n");
  ASSERT_NE(hw, nullptr);
  DWORD level = 0;
  ASSERT_EQ(SolSecurity_GetLevel(&level), SOLSECURITY_OK);
  EXPECT_EQ(level, 2u);
  // The fault applies to the next level request only. The variable still holds 2 from the success
  // above, so the 4 shows that a failure overwrites it.
  hw->FailNext(ERROR_GEN_FAILURE, sec::IOCTL_SEC_GET_LEVEL);
  EXPECT_EQ(SolSecurity_GetLevel(&level), SOLSECURITY_FAILED);
  EXPECT_EQ(level, 4u);
  hw->AnswerShortNext(2, sec::IOCTL_SEC_GET_LEVEL);
  // Cleared because the failure before left 4 here, which would hide a missing write.
  level = 0;
  EXPECT_EQ(SolSecurity_GetLevel(&level), SOLSECURITY_FAILED);
  EXPECT_EQ(level, 4u) << "a short answer is no level";
  hw->FailNext(ERROR_GEN_FAILURE, sec::IOCTL_SEC_SHOW_CONFIG_DIALOG);
  EXPECT_EQ(SolSecurity_ShowConfigDialog(), SOLSECURITY_FAILED);
  // Level 4 and a non-null password pass the argument checks, so this failure is about the
  // password itself.
  EXPECT_EQ(SolSecurity_SetLevel(4, u"wrong"), SOLSECURITY_FAILED) << "a refused password";
  EXPECT_EQ(SolSecurity_RegisterNotificationHandlerMessage(nullptr, 1), SOLSECURITY_FAILED) << "no such window";
  EXPECT_EQ(SolSecurity_DeRegisterNotificationHandlerEvent(u"Never"), SOLSECURITY_FAILED);
}

}  // namespace
