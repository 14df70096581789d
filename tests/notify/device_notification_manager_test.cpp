// The device notification manager on a bare host: interfaces advertised
// through the host reach the listener on the manager's thread.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VslSdkCommon/notify.h"
#include "support/test_support.h"
#include "vslhost/control.h"
#include "vslhost/platform.h"

namespace {

using VantorSolvane::DeviceInterfaceInfo;
using VantorSolvane::DeviceNotificationManager;

constexpr GUID kClassA = {0x11111111u, 0x2222u, 0x3333u, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kClassB = {0xAAAAAAAAu, 0xBBBBu, 0xCCCCu, {8, 7, 6, 5, 4, 3, 2, 1}};

// Holds its own copies of the name and class, so a test can check them after the callback has
// returned.
struct Seen {
  bool arrival;
  std::u16string name;
  GUID guid;
};

// The callbacks come on the manager's thread while the test reads from its own, so the list of
// calls is touched under mu_ alone.
class Recorder : public VantorSolvane::DeviceNotificationListener {
 public:
  void OnInterfaceArrival(const DeviceInterfaceInfo &info) override { Add(true, info); }
  void OnInterfaceRemoval(const DeviceInterfaceInfo &info) override { Add(false, info); }

  // Waits for the count of calls seen so far to reach n.
  bool WaitFor(std::size_t n) {
    std::unique_lock<std::mutex> lk(mu_);
    // The predicate is checked before sleeping, so calls that came earlier count as well. After
    // five seconds the result is false and the test fails instead of hanging.
    return cv_.wait_for(lk, std::chrono::seconds(5), [&] { return seen_.size() >= n; });
  }
  // Returns a copy made under the lock, so a test can go through it while more calls arrive.
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lk(mu_);
    return seen_;
  }
  // Read without the lock, so set it before StartListening.
  std::function<void(bool, const DeviceInterfaceInfo &)> hook;

 private:
  void Add(bool arrival, const DeviceInterfaceInfo &info) {
    // Runs before the call is recorded and outside mu_. A hook that throws therefore leaves no
    // record, and one that takes long or deletes the manager does not hold up a reader.
    if (hook) hook(arrival, info);
    std::lock_guard<std::mutex> lk(mu_);
    seen_.push_back({arrival, info.name, info.classGuid});
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
};

bool Same(const GUID &a, const GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class DeviceNotificationManagerTest : public vsltest::HostTest {
 protected:
  void SetUp() override {
    vsltest::HostTest::SetUp();
    // Counted after the host is up and before a manager exists, so a difference at the end belongs
    // to the test.
    baseline_ = VslHostLiveHandleCount();
  }
  void TearDown() override {
    // The manager must go before the handles are counted, and also before the host it listens to
    // is torn down.
    manager_.reset();
    EXPECT_EQ(VslHostLiveHandleCount(), baseline_) << "the manager left handles open";
    vsltest::HostTest::TearDown();
  }
  DeviceNotificationManager &Make() {
    manager_.reset(DeviceNotificationManager::Create(listener_));
    EXPECT_NE(manager_, nullptr);
    return *manager_;
  }
  // Needs a manager from Make; it reads the manager's own list, not what the listener has
  // recorded.
  std::vector<std::u16string> PresentNames() {
    std::vector<DeviceInterfaceInfo> present;
    manager_->GetPresentInterfaces(present);
    std::vector<std::u16string> names;
    for (const auto &p : present) names.push_back(p.name);
    return names;
  }

  // Declared before manager_, so it is destroyed after it and outlives the thread that calls it.
  Recorder listener_;
  std::unique_ptr<DeviceNotificationManager> manager_;
  DWORD baseline_ = 0;
};

TEST_F(DeviceNotificationManagerTest, ExistingInterfacesThenArrivalsAndRemovalsReachTheListenerInOrder) {
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"COM1:", TRUE));
  ASSERT_TRUE(AdvertiseInterface(&kClassB, u"PSD1:", TRUE));
  DeviceNotificationManager &m = Make();
  // The flag true asks for interfaces that exist already: COM1: was advertised before the manager
  // was made. PSD1: also exists but belongs to the other class.
  m.StartListening(&kClassA, true);
  // Waiting here fixes the order, since the existing interface is reported before the next ones
  // are advertised.
  ASSERT_TRUE(listener_.WaitFor(1));
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"COM3:", TRUE));
  ASSERT_TRUE(AdvertiseInterface(&kClassB, u"PSD2:", TRUE));  // another class: not asked for
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"COM1:", FALSE));
  ASSERT_TRUE(listener_.WaitFor(3));
  const auto seen = listener_.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].arrival);
  EXPECT_EQ(seen[0].name, u"COM1:");
  EXPECT_TRUE(Same(seen[0].guid, kClassA));
  EXPECT_TRUE(seen[1].arrival);
  EXPECT_EQ(seen[1].name, u"COM3:");
  EXPECT_FALSE(seen[2].arrival);
  EXPECT_EQ(seen[2].name, u"COM1:");
  // COM1: came and went and COM3: came, so one name remains.
  EXPECT_EQ(PresentNames(), std::vector<std::u16string>{u"COM3:"});
}

TEST_F(DeviceNotificationManagerTest, AClassIsRegisteredOnceAndStoppedOnce) {
  DeviceNotificationManager &m = Make();
  m.StartListening(nullptr, false);
  m.StartListening(nullptr, true);  // changes nothing
  m.StartListening(&kClassA, false);
  m.StartListening(&kClassA, false);
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"COM1:", TRUE));
  // Four calls to StartListening leave two registrations, and one arrival is reported through both
  // of them.
  ASSERT_TRUE(listener_.WaitFor(2));  // once for all classes, once for class A
  m.StopListening(nullptr);
  m.StopListening(&kClassB);  // none: nothing happens
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"COM2:", TRUE));
  // With the registration for all classes stopped, COM2: comes through class A alone, which makes
  // 2 + 1 = 3 calls.
  ASSERT_TRUE(listener_.WaitFor(3));
  m.StopListeningAll();
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"COM3:", TRUE));
  manager_.reset();  // joins the thread: anything still queued would have been delivered
  const auto seen = listener_.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].name, u"COM2:");
}

TEST_F(DeviceNotificationManagerTest, IgnoredNamesAreNeitherListedNorReportedUntilUnignored) {
  DeviceNotificationManager &m = Make();
  m.Ignore(u"COM2:");
  // Ignoring a name twice is the same as once: the single Unignore below is enough to undo it.
  m.Ignore(u"COM2:");
  EXPECT_TRUE(m.IsIgnored(u"COM2:"));
  EXPECT_FALSE(m.IsIgnored(u"com2:"));  // exact names
  m.StartListening(nullptr, true);
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"COM2:", TRUE));
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"COM1:", TRUE));
  // COM2: was advertised first, so the first call recorded being COM1: shows that the ignored name
  // was dropped and not just delayed.
  ASSERT_TRUE(listener_.WaitFor(1));
  EXPECT_EQ(PresentNames(), std::vector<std::u16string>{u"COM1:"});
  m.Ignore(u"COM1:");  // a present name leaves the list at once
  EXPECT_TRUE(PresentNames().empty());
  m.Unignore(u"COM2:");
  // The arrival of COM2: was never reported, but its removal is, because the name is checked when
  // the notification comes in.
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"COM2:", FALSE));
  ASSERT_TRUE(listener_.WaitFor(2));
  const auto seen = listener_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].name, u"COM1:");
  EXPECT_FALSE(seen[1].arrival);
  EXPECT_EQ(seen[1].name, u"COM2:");
}

TEST_F(DeviceNotificationManagerTest, RepeatedArrivalsAndUnknownRemovalsAreReportedAndNamesAreExact) {
  DeviceNotificationManager &m = Make();
  m.StartListening(nullptr, false);
  // The host keeps one interface per class and name, so the repeat comes from a second class.
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"COM1:", TRUE));
  ASSERT_TRUE(AdvertiseInterface(&kClassB, u"COM1:", TRUE));
  ASSERT_TRUE(AdvertiseInterface(&kClassB, u"com1:", FALSE));  // withdrawn as COM1:, the name it was advertised with
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"com9:", TRUE));
  // The four are the arrivals of COM1: in both classes, the removal from class B and the arrival
  // of com9:.
  ASSERT_TRUE(listener_.WaitFor(4));
  // The list goes by name and not by class: the removal from class B takes COM1: away although
  // class A still advertises it.
  EXPECT_EQ(PresentNames(), std::vector<std::u16string>{u"com9:"});
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"COM1:", FALSE));  // not present any more: reported all the same
  ASSERT_TRUE(listener_.WaitFor(5));
  EXPECT_EQ(PresentNames(), std::vector<std::u16string>{u"com9:"});
}

TEST_F(DeviceNotificationManagerTest, AThrowingListenerLosesOneNotificationNotTheThread) {
  listener_.hook = [](bool, const DeviceInterfaceInfo &info) {
    // Thrown before Add records anything, so BAD1: does not appear in the list and the first entry
    // is COM1:.
    if (info.name == u"BAD1:") throw std::runtime_error("listener failure");
  };
  DeviceNotificationManager &m = Make();
  m.StartListening(nullptr, false);
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"BAD1:", TRUE));
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"COM1:", TRUE));
  // COM1: can arrive only if the manager's thread outlived the exception.
  ASSERT_TRUE(listener_.WaitFor(1));
  EXPECT_EQ(listener_.seen()[0].name, u"COM1:");
}

TEST_F(DeviceNotificationManagerTest, AManagerDeletedFromItsOwnCallbackEndsItsThreadWithoutDeadlock) {
  // Kept out of manager_, because the callback deletes it and the fixture would delete it again.
  DeviceNotificationManager *raw = DeviceNotificationManager::Create(listener_);
  ASSERT_NE(raw, nullptr);
  std::mutex mu;
  std::condition_variable cv;
  bool deleted = false;
  listener_.hook = [&](bool, const DeviceInterfaceInfo &) {
    // Runs on the manager's own thread, so a destructor that waited for that thread here would
    // wait for itself.
    delete raw;
    std::lock_guard<std::mutex> lk(mu);
    deleted = true;
    cv.notify_all();
  };
  raw->StartListening(nullptr, false);
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"COM1:", TRUE));
  std::unique_lock<std::mutex> lk(mu);
  // The time limit turns a deadlock into a failed test.
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return deleted; }));
  lk.unlock();
  // The thread ends after the callback and its queue and objects go with it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (VslHostLiveHandleCount() != baseline_ && std::chrono::steady_clock::now() < until) Sleep(1);
  // The flag is set while the callback is still running, so the handles may close a little later;
  // hence the polling before this check.
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_);
}

TEST_F(DeviceNotificationManagerTest, AThousandCreateAndDestroyCyclesLeaveNoHandle) {
  for (int i = 0; i < 1000; ++i) {
    std::unique_ptr<DeviceNotificationManager> m(DeviceNotificationManager::Create(listener_));
    ASSERT_NE(m, nullptr);
    // Ten of the thousand cycles, at 0, 100 and so on up to 900, also register, so tearing down a
    // manager that is listening is covered too.
    if (i % 100 == 0) m->StartListening(nullptr, true);
  }
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_);
}

}  // namespace
