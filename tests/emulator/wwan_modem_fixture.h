// The emulated cellular modem's tests: a terminal with "[wwan]", the modem
// opened and a queue registered as the library registers its own, and
// submits made as the library makes them.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/emulator_fixture.h"
#include "support/terminal.h"
#include "vslemu/wwan.h"
#include "vslhost/platform.h"
#include "vslproto/wwan.h"

namespace emutest {

namespace pw = vsl::proto::wwan;

// Brings a modem from installed profile to open device and registered queue, and takes it down
// again. A test sends through Submit, which returns as soon as the modem accepts or refuses, and
// collects the result from the queue through Next or Completion. Start and Stop may be repeated
// within a test to model a restart, and the members are usable only between the two.
inline constexpr char16_t kAdapter[] = u"WWAN1";

class ModemTest : public vsltest::TerminalTest {
 protected:
  // The base class sets up the terminal that Start installs into, so it goes first; TearDown
  // reverses the order.
  void SetUp() override {
    vsltest::TerminalTest::SetUp();
    Start();
  }
  void TearDown() override {
    Stop();
    vsltest::TerminalTest::TearDown();
  }

  // The profile SetUp installs.
  virtual std::string Profile() const { return "[wwan]\n"; }

  void Start() { Start(Profile()); }
  void Start(const std::string &profile) {
    std::string error;
    ASSERT_TRUE(terminal.Install(profile, &error)) << error;
    modem_ = vslemu::WwanHardware::Installed();
    ASSERT_NE(modem_, nullptr);
    device_ = CreateFileW(pw::kStreamName, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device_, INVALID_HANDLE_VALUE);
    MSGQUEUEOPTIONS o{};
    o.dwSize = sizeof o;
    // Lets the queue exist and be read while no writer has it open.
    o.dwFlags = MSGQUEUE_ALLOW_BROKEN;
    o.dwMaxMessages = pw::kQueueMaxMessages;
    o.cbMaxMessage = pw::kMaxMessageBytes;
    o.bReadAccess = TRUE;
    queue_ = CreateMsgQueue(nullptr, &o);
    ASSERT_NE(queue_, nullptr);
    // No output buffer is passed: the modem writes the registration into this input record, so the
    // zero must have changed afterwards.
    pw::WWAN_REGISTER_QUEUE reg{vsl::proto::ToDevicePtr(kAdapter), pw::HandleField(queue_), 0};
    ASSERT_TRUE(DeviceIoControl(device_, pw::IOCTL_WWAN_REGISTER_QUEUE, &reg, sizeof reg, nullptr, 0, nullptr, nullptr));
    EXPECT_NE(reg.Registration, 0u);
  }

  void Stop() {
    if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
    if (queue_ != nullptr) CloseMsgQueue(queue_);
    // Resetting the handles makes a second Stop harmless, as TearDown calls it whatever the test
    // did before. modem_ is fetched anew by Start.
    device_ = INVALID_HANDLE_VALUE;
    queue_ = nullptr;
    terminal.Uninstall();
  }

  // Submits one request as the library does: the input right behind the record.
  BOOL Submit(DWORD oid, DWORD id, const void *input = nullptr, DWORD size = 0, LONG offset = -1) {
    std::vector<BYTE> block(sizeof(pw::WWAN_SUBMIT) + size);
    pw::WWAN_SUBMIT s{};
    s.Oid = oid;
    s.AdapterName = vsl::proto::ToDevicePtr(kAdapter);
    s.RequestId = id;
    s.InputSize = size;
    // A negative offset means the normal one, or 0 when there is no input. An explicit offset
    // changes only what the record declares, not where the input is copied.
    s.InputOffset = offset >= 0 ? offset : (size != 0 ? pw::kSubmitInputOffset : 0);
    std::memcpy(block.data(), &s, sizeof s);
    if (size != 0) std::memcpy(block.data() + sizeof s, input, size);
    return DeviceIoControl(device_, pw::IOCTL_WWAN_SUBMIT, block.data(), static_cast<DWORD>(block.size()), nullptr, 0,
                           nullptr, nullptr);
  }

  // The next message of the queue, or empty when none comes in time.
  std::vector<BYTE> Next(DWORD timeout = 2000) {
    std::vector<BYTE> m(pw::kMaxMessageBytes);
    DWORD size = 0, flags = 0;
    // An empty vector stands for a timeout and for any other failed read.
    if (!ReadMsgQueue(queue_, m.data(), static_cast<DWORD>(m.size()), &size, timeout, &flags)) return {};
    m.resize(size);
    return m;
  }

  // The completion of request `id`, skipping indications.
  pw::WWAN_COMPLETION Completion(DWORD id, std::vector<BYTE> *answer = nullptr) {
    for (;;) {
      // Each pass waits afresh, so skipped messages extend the total wait.
      const std::vector<BYTE> m = Next();
      EXPECT_FALSE(m.empty()) << "no completion of " << id;
      if (m.empty()) return {};
      pw::WWAN_COMPLETION c{};
      std::memcpy(&c, m.data(), std::min(m.size(), sizeof c));
      // Skipped messages are gone for good. Ask for completions in the order they arrive, or use
      // Next.
      if (c.Status != pw::kStatusCompleted || c.RequestId != id) continue;
      if (answer != nullptr)
        answer->assign(m.begin() + pw::kMessageOffsetBase + c.AnswerOffset,
                       m.begin() + pw::kMessageOffsetBase + c.AnswerOffset + c.AnswerSize);
      return c;
    }
  }

  DWORD EnterPin(const std::u16string &pin, DWORD id, DWORD type = pw::kPinTypePin1, const std::u16string &next = u"") {
    pw::WWAN_SET_PIN p{};
    p.PinType = type;
    p.PinOperation = pw::kPinOpEnter;
    // The record is zeroed, so both strings stay terminated as long as they are shorter than their
    // fields.
    std::copy(pin.begin(), pin.end(), p.Pin);
    std::copy(next.begin(), next.end(), p.NewPin);
    EXPECT_TRUE(Submit(pw::OID_WWAN_SET_PIN, id, &p, sizeof p));
    return Completion(id).Result;
  }

  vslemu::WwanHardware *modem_ = nullptr;
  HANDLE device_ = INVALID_HANDLE_VALUE;
  HANDLE queue_ = nullptr;
};

}  // namespace emutest
