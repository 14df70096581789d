// The peripherals event pump behind the Java Peripherals class, on the
// built-in emulated terminal, without a virtual machine (so it also runs
// under ThreadSanitizer).
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "docking/peripherals_pump.h"
#include "support/terminal.h"
#include "vslemu/docking.h"
#include "vslemu/ndisuio.h"
#include "vslhost/control.h"
#include "vslhost/platform.h"

namespace {

using vsl::docking::PeripheralsEvent;
using vsl::docking::PeripheralsPump;

// Drives the shared peripherals pump over emulated docking, tether and adapter hardware, and
// checks what its calls return. The terminal is installed before a test touches the pump, and the
// pump is reset before the base class tears down, because Pump() gives the tests the same object.
// A test initializes the pump, changes the hardware from its own thread or a helper, then takes
// the resulting events one at a time through Next(). Handle and queue counts show whether Cleanup
// gave back what Initialize took.
class PeripheralsPumpTest : public vsltest::TerminalTest {
 protected:
  void SetUp() override {
    vsltest::TerminalTest::SetUp();
    std::string error;
    ASSERT_TRUE(terminal.Install(&error)) << error;
  }
  void TearDown() override {
    vsl::docking::Pump().ResetForTests();
    vsltest::TerminalTest::TearDown();
  }
  // The stop test never asks to end, so an event must be due or come from another thread. EXPECT
  // is used because gtest's ASSERT macros need a function returning void.
  static PeripheralsEvent Next() {
    PeripheralsEvent e;
    EXPECT_EQ(vsl::docking::Pump().WaitForEvent(e, [] { return false; }, nullptr), PeripheralsPump::Wait::Event);
    return e;
  }
};

TEST_F(PeripheralsPumpTest, AThousandInitializeAndCleanupCyclesLeaveNoHandle) {
  PeripheralsPump &pump = vsl::docking::Pump();
  ASSERT_EQ(pump.Initialize(), PeripheralsPump::Init::Ok);
  pump.Cleanup();  // the pump's own objects stay for the process
  // Counted after one full cycle, so that objects made once and kept are already included and do
  // not look like a leak.
  const DWORD baseline = VslHostLiveHandleCount();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(pump.Initialize(), PeripheralsPump::Init::Ok);
    ASSERT_EQ(pump.Initialize(), PeripheralsPump::Init::Ok);  // changes nothing
    // One Cleanup must undo both calls; anything the second had opened for itself would add up
    // over the rounds.
    pump.Cleanup();
  }
  EXPECT_EQ(VslHostLiveHandleCount(), baseline);
  EXPECT_EQ(vslemu::DockingHardware::Installed()->State().queues, 0u);
}

TEST_F(PeripheralsPumpTest, DockingComesBeforeTetherAndAnAdapterEventNamesItsAdapter) {
  PeripheralsPump &pump = vsl::docking::Pump();
  ASSERT_EQ(pump.Initialize(), PeripheralsPump::Init::Ok);
  auto *dock = vslemu::DockingHardware::Installed();
  PeripheralsEvent e;
  std::thread player([&] {
    // The delay lets Next() take its baseline first; an unbind before that would already be part
    // of the baseline.
    Sleep(50);
    vslemu::NdisuioHardware::Installed()->SetBound(u"WLAN1", false);
  });
  e = Next();  // takes the baseline, then waits
  player.join();
  EXPECT_EQ(e.kind, PeripheralsEvent::Kind::Adapter);
  EXPECT_EQ(e.name, u"WLAN1");
  EXPECT_EQ(e.text, u"Adapter Unbind Received");
  auto adapters = pump.AdapterNames();
  ASSERT_TRUE(adapters.has_value());
  EXPECT_TRUE(adapters->empty());

  // Docked and undocked between two waits: the state equals the baseline, no
  // docking event; only the cradle's port came and went.
  ASSERT_TRUE(dock->Dock(true));
  ASSERT_TRUE(dock->Dock(false));
  EXPECT_EQ(Next().kind, PeripheralsEvent::Kind::Interface);
  e = Next();
  EXPECT_EQ(e.kind, PeripheralsEvent::Kind::Interface);
  EXPECT_FALSE(e.attached);
  EXPECT_EQ(pump.IsInterfacePresent(u"COM5:"), std::optional<bool>(false));

  // The tether is set before the dock, yet the docking event must come out first: the order is the
  // pump's, not that of arrival.
  ASSERT_TRUE(dock->Tether(true, u"Printer"));
  ASSERT_TRUE(dock->Dock(true));
  e = Next();
  EXPECT_EQ(e.kind, PeripheralsEvent::Kind::Docking);
  EXPECT_TRUE(e.attached);
  EXPECT_EQ(e.name, u"Desktop Cradle");
  e = Next();
  EXPECT_EQ(e.kind, PeripheralsEvent::Kind::Tether);
  EXPECT_EQ(e.name, u"Printer");
  e = Next();  // the cradle's port
  EXPECT_EQ(e.kind, PeripheralsEvent::Kind::Interface);
  EXPECT_EQ(e.name, u"COM5:");
  EXPECT_EQ(pump.IsInterfacePresent(u"COM5:"), std::optional<bool>(true));
}

TEST_F(PeripheralsPumpTest, AnInterruptAndACleanupEndTheWait) {
  PeripheralsPump &pump = vsl::docking::Pump();
  ASSERT_EQ(pump.Initialize(), PeripheralsPump::Init::Ok);
  std::atomic<bool> stop{false};
  PeripheralsEvent e;
  std::thread interrupter([&] {
    Sleep(50);
    stop.store(true);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pump.WaitForEvent(e, [&] { return stop.load(); }, nullptr), PeripheralsPump::Wait::Interrupted);
  interrupter.join();
  // The helper only stores a flag and signals nothing, so the wait has to look at its stop test
  // again by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));

  std::thread cleaner([&] {
    Sleep(50);
    pump.Cleanup();
  });
  EXPECT_EQ(pump.WaitForEvent(e, [] { return false; }, nullptr), PeripheralsPump::Wait::Closed);
  cleaner.join();
  // A cleanup during a wait ends it as Closed; a wait begun after the cleanup gives InvalidHandle.
  EXPECT_EQ(pump.WaitForEvent(e, [] { return false; }, nullptr), PeripheralsPump::Wait::InvalidHandle);
}

TEST_F(PeripheralsPumpTest, WithoutTheAdapterDriverInitializeFailsAndLeavesNothingBehind) {
  ASSERT_TRUE(vsltest::TerminalTest::terminal.terminal()->RemoveDriver(u"UIO1:"));
  const DWORD baseline = VslHostLiveHandleCount();
  EXPECT_EQ(vsl::docking::Pump().Initialize(), PeripheralsPump::Init::AdapterNotifications);
  // The growth is 0 if an earlier test in the process already made those objects and up to 3 if
  // this one is the first, hence no exact count.
  EXPECT_LE(VslHostLiveHandleCount(), baseline + 3);  // at most the pump's own mutex and events, made once
  EXPECT_EQ(vslemu::DockingHardware::Installed()->State().queues, 0u);
}

}  // namespace
