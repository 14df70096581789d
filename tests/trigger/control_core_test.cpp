// The trigger-control core under a sink of the test's own: one path per
// consumer, and a delivery that stops its own path or ends the core never
// waits for itself.
#include "trigger/control_core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "support/test_support.h"
#include "trigger/consumers.h"

namespace {

using vsl::trigger::ControlCore;
using vsl::trigger::DeliveryPath;
using VSL::Trigger::TriggerEvent;
using namespace std::chrono_literals;

// What the sinks saw, and whether they are gone, for the test thread to wait on.
struct Seen {
  std::mutex mu;
  std::condition_variable changed;
  int events = 0;
  bool gone = false;

  template <typename Pred>
  bool WaitUntil(Pred pred) {
    std::unique_lock<std::mutex> lk(mu);
    return changed.wait_for(lk, 5s, [&] { return pred(*this); });
  }
};

class Sink final : public vsl::trigger::DeliverySink {
 public:
  Sink(Seen &seen, std::function<void()> onEvent = {}) : seen_(seen), onEvent_(std::move(onEvent)) {}
  ~Sink() override {
    std::lock_guard<std::mutex> lk(seen_.mu);
    seen_.gone = true;
    seen_.changed.notify_all();
  }
  void Deliver(const TriggerEvent &) override {
    if (onEvent_) onEvent_();
    std::lock_guard<std::mutex> lk(seen_.mu);
    ++seen_.events;
    seen_.changed.notify_all();
  }

 private:
  Seen &seen_;
  std::function<void()> onEvent_;
};

class ControlCoreTest : public vsltest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    queue_.Reset(vsl::trigger::CreateTriggerQueue(kName, false));
    ASSERT_TRUE(queue_);
    core_.AddReference();
  }
  void TearDown() override {
    core_.ReleaseReference();
    queue_.Reset();
    HostTest::TearDown();
  }

  std::unique_ptr<DeliveryPath> Path(Seen &seen, std::function<void()> onEvent = {}) {
    return std::make_unique<DeliveryPath>(kName, std::make_unique<Sink>(seen, std::move(onEvent)));
  }
  void Press() {
    TriggerEvent event{sizeof(TriggerEvent), 0x1, TRIGGER_STATE_PRESSED};
    ASSERT_TRUE(WriteMsgQueue(queue_.get(), &event, sizeof event, 0, 0));
  }

  static constexpr const char16_t *kName = u"CoreTestConsumer";
  vsl::common::QueueHandle queue_;
  ControlCore core_;
};

TEST_F(ControlCoreTest, ANewPathReplacesTheConsumersOldOne) {
  Seen first;
  Seen second;
  ASSERT_EQ(core_.SetDelivery(kName, Path(first)), TRIGGER_STATUS_OK);
  ASSERT_EQ(core_.SetDelivery(kName, Path(second)), TRIGGER_STATUS_OK);
  // The old path was stopped before the call returned.
  EXPECT_TRUE(first.WaitUntil([](Seen &s) { return s.gone; }));
  Press();
  EXPECT_TRUE(second.WaitUntil([](Seen &s) { return s.events == 1; }));
  EXPECT_EQ(first.events, 0);
  ASSERT_EQ(core_.SetDelivery(kName, nullptr), TRIGGER_STATUS_OK);
  EXPECT_TRUE(second.gone);
}

TEST_F(ControlCoreTest, ADeliveryMayStopItsOwnPath) {
  Seen seen;
  ASSERT_EQ(core_.SetDelivery(kName, Path(seen, [&] {
              EXPECT_TRUE(DeliveryPath::InsideDelivery());
              EXPECT_EQ(core_.SetDelivery(kName, nullptr), TRIGGER_STATUS_OK);
            })),
            TRIGGER_STATUS_OK);
  Press();
  // Stopped by the reaper, not by the worker waiting for itself.
  EXPECT_TRUE(seen.WaitUntil([](Seen &s) { return s.events == 1 && s.gone; }));
  EXPECT_FALSE(DeliveryPath::InsideDelivery());
}

TEST_F(ControlCoreTest, ADeliveryMayEndTheCoreWithTheLastReference) {
  Seen seen;
  ASSERT_EQ(core_.SetDelivery(kName, Path(seen, [&] { core_.ReleaseReference(); })), TRIGGER_STATUS_OK);
  Press();
  EXPECT_TRUE(seen.WaitUntil([](Seen &s) { return s.events == 1 && s.gone; }));
  core_.AddReference();  // for TearDown's release, which drains the reaper
}

}  // namespace
