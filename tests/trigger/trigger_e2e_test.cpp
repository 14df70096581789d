// The trigger control API end to end on the emulated terminal: a press of the
// emulated hardware travels through the trigger driver into the consumer's
// queue (or its named events), the consumer's worker, and a posted message to
// a window that an application thread serves with GetMessageW.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VslSdkCommon/trigger.h"
#include "support/terminal.h"
#include "support/test_support.h"
#include "support/window_thread.h"
#include "vslemu/profile.h"
#include "vslemu/terminal.h"
#include "vslemu/trigger.h"
#include "vslhost/control.h"
#include "vslhost/kernel.h"
#include "vslhost/msgqueue.h"
#include "vslhost/windows.h"
#include "vslproto/trigger.h"

namespace {

namespace proto = vsl::proto::trigger;
using namespace std::chrono_literals;

constexpr DWORD kScan = 0x1;
constexpr DWORD kLeftScan = 0x2;

struct TriggerMessage {
  WPARAM sourceId;
  LPARAM state;
  DWORD thread;  // the thread the window procedure ran on
};

// A window served by a thread of its own, as an application's UI thread
// would, recording the trigger messages it gets.
class WindowThread {
 public:
  WindowThread()
      : thread_(vsltest::WindowOptions(kClass, &WindowThread::Procedure).Title(u"trigger test").Size(10, 10).UserData(
            this)) {}

  HWND window() const { return thread_.window(); }
  DWORD threadId() const { return thread_.threadId(); }

  bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
  }
  std::vector<TriggerMessage> Messages() {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
  }

 private:
  static constexpr WCHAR kClass[] = u"TriggerTestWindow";

  static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto *self = reinterpret_cast<WindowThread *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
      case TRIGGER_EVENT_MESSAGE:
        if (self != nullptr) {
          std::lock_guard<std::mutex> lock(self->mu_);
          self->messages_.push_back({wParam, lParam, GetCurrentThreadId()});
          self->changed_.notify_all();
        }
        return 0;
      case WM_CLOSE:
        DestroyWindow(window);
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<TriggerMessage> messages_;
  vsltest::WindowThread thread_;  // last: stopped before what it records into goes
};

// Readers on a consumer's queue, seen through a write end of our own.
WORD QueueReaders(const std::u16string &name) {
  MSGQUEUEOPTIONS options{};
  options.dwSize = sizeof(options);
  options.dwFlags = MSGQUEUE_ALLOW_BROKEN;
  options.dwMaxMessages = proto::kQueueMaxMessages;
  options.cbMaxMessage = proto::kQueueMessageSize;
  options.bReadAccess = FALSE;
  HANDLE q = CreateMsgQueue(name.c_str(), &options);
  if (q == nullptr) return 0xFFFF;
  MSGQUEUEINFO info{};
  info.dwSize = sizeof(info);
  const WORD readers = GetMsgQueueInfo(q, &info) ? info.wNumReaders : 0xFFFF;
  CloseMsgQueue(q);
  return readers;
}

std::size_t ProcessThreads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A fresh host with the built-in terminal, whose trigger driver knows the
// scan buttons; the control is torn down again before the terminal goes.
class TriggerE2ETest : public vsltest::TerminalTest {
 protected:
  void SetUp() override {
    vsltest::TerminalTest::SetUp();
    std::string error;
    ASSERT_TRUE(terminal.Install(&error)) << error;
    hardware = vslemu::TriggerHardware::Installed();
    ASSERT_NE(hardware, nullptr);
  }
  void TearDown() override {
    for (int i = 0; i < 8; ++i) DestroyTriggerControlInternal();
    vsltest::TerminalTest::TearDown();
  }

  // An initialised control with a queue consumer mapped to the source.
  void OpenWithConsumer(const char16_t *consumer, DWORD sourceId) {
    ASSERT_EQ(CreateTriggerControlInternal(), TRIGGER_STATUS_OK);
    ASSERT_EQ(InitializeInternal(), TRIGGER_STATUS_OK);
    ASSERT_EQ(RegisterConsumerInternal(consumer), TRIGGER_STATUS_OK);
    ASSERT_EQ(AddMappingInternal(sourceId, consumer, 0), TRIGGER_STATUS_OK);
  }

  vslemu::TriggerHardware *hardware = nullptr;
};

void ExpectMessage(const TriggerMessage &m, DWORD sourceId, DWORD state, DWORD thread) {
  EXPECT_EQ(m.sourceId, sourceId);
  EXPECT_EQ(m.state, static_cast<LPARAM>(state));
  EXPECT_EQ(m.thread, thread);
}

TEST_F(TriggerE2ETest, APressAndReleaseReachTheWindowOnItsOwnThread) {
  OpenWithConsumer(u"App", kScan);
  WindowThread ui;
  ASSERT_NE(ui.window(), nullptr);
  ASSERT_EQ(RegisterForEventsInternal(u"App", ui.window()), TRIGGER_STATUS_OK);

  ASSERT_TRUE(hardware->Press(kScan));
  ASSERT_TRUE(hardware->Release(kScan));
  ASSERT_TRUE(ui.WaitFor(2));
  const auto got = ui.Messages();
  ASSERT_EQ(got.size(), 2u);
  ExpectMessage(got[0], kScan, 1, ui.threadId());
  ExpectMessage(got[1], kScan, 0, ui.threadId());
  EXPECT_NE(ui.threadId(), GetCurrentThreadId());

  // An unmapped source reaches nobody.
  ASSERT_TRUE(hardware->Click(kLeftScan));
  ASSERT_TRUE(hardware->Click(kScan));
  ASSERT_TRUE(ui.WaitFor(4));
  for (const auto &m : ui.Messages()) EXPECT_EQ(m.sourceId, kScan);
}

TEST_F(TriggerE2ETest, RegisteringAgainReplacesTheWindow) {
  OpenWithConsumer(u"App", kScan);
  WindowThread first;
  WindowThread second;
  ASSERT_EQ(RegisterForEventsInternal(u"App", first.window()), TRIGGER_STATUS_OK);
  ASSERT_TRUE(hardware->Press(kScan));
  ASSERT_TRUE(first.WaitFor(1));

  ASSERT_EQ(RegisterForEventsInternal(u"App", second.window()), TRIGGER_STATUS_OK);
  EXPECT_EQ(QueueReaders(u"App"), 1) << "the first delivery path still reads the queue";
  ASSERT_TRUE(hardware->Release(kScan));
  ASSERT_TRUE(second.WaitFor(1));
  ExpectMessage(second.Messages()[0], kScan, 0, second.threadId());
  // The first path was stopped before the release happened.
  EXPECT_EQ(first.Messages().size(), 1u);
}

TEST_F(TriggerE2ETest, ANullWindowStopsDeliveryAndSucceeds) {
  OpenWithConsumer(u"App", kScan);
  WindowThread ui;
  ASSERT_EQ(RegisterForEventsInternal(u"App", ui.window()), TRIGGER_STATUS_OK);
  ASSERT_EQ(QueueReaders(u"App"), 1);

  EXPECT_EQ(RegisterForEventsInternal(u"App", nullptr), TRIGGER_STATUS_OK);
  EXPECT_EQ(QueueReaders(u"App"), 0);
  ASSERT_TRUE(hardware->Click(kScan));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(ui.Messages().empty());

  // Stopping what was never started is no failure either; a null name is.
  EXPECT_EQ(RegisterForEventsInternal(u"Nobody", nullptr), TRIGGER_STATUS_OK);
  EXPECT_EQ(RegisterForEventsInternal(nullptr, ui.window()), TRIGGER_STATUS_INVALID_PARAMETER);
}

TEST_F(TriggerE2ETest, TwoConsumersGetTheirOwnWindows) {
  OpenWithConsumer(u"One", kScan);
  ASSERT_EQ(RegisterConsumerInternal(u"Two"), TRIGGER_STATUS_OK);
  ASSERT_EQ(AddMappingInternal(kLeftScan, u"Two", 0), TRIGGER_STATUS_OK);
  WindowThread one;
  WindowThread two;
  ASSERT_EQ(RegisterForEventsInternal(u"One", one.window()), TRIGGER_STATUS_OK);
  ASSERT_EQ(RegisterForEventsInternal(u"Two", two.window()), TRIGGER_STATUS_OK);

  ASSERT_TRUE(hardware->Press(kLeftScan));
  ASSERT_TRUE(hardware->Press(kScan));
  ASSERT_TRUE(one.WaitFor(1));
  ASSERT_TRUE(two.WaitFor(1));
  ExpectMessage(one.Messages()[0], kScan, 1, one.threadId());
  ExpectMessage(two.Messages()[0], kLeftScan, 1, two.threadId());
}

// An application's own listener on a consumer that the driver signals by
// named events, posting to its window as the window adaptor does.
class PostingListener : public VSL::Trigger::TriggerConsumerListener {
 public:
  explicit PostingListener(HWND window) : window_(window) {}
  void OnTriggerEvent(const VSL::Trigger::TriggerEvent &event) override {
    PostMessageW(window_, TRIGGER_EVENT_MESSAGE, event.sourceId, static_cast<LPARAM>(event.state));
  }

 private:
  HWND window_;
};

TEST_F(TriggerE2ETest, ANamedEventConsumerDeliversOnAndOff) {
  std::unique_ptr<VSL::Trigger::TriggerApi> api(CreateTriggerDriverApi());
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(api->Open(), TRIGGER_STATUS_OK);
  ASSERT_EQ(api->RegisterConsumer(u"EventApp", TRIGGER_CONSUMER_EVENTS), TRIGGER_STATUS_OK);
  ASSERT_EQ(CreateTriggerControlInternal(), TRIGGER_STATUS_OK);
  ASSERT_EQ(InitializeInternal(), TRIGGER_STATUS_OK);
  ASSERT_EQ(AddMappingInternal(kScan, u"EventApp", 0), TRIGGER_STATUS_OK);

  WindowThread ui;
  PostingListener listener(ui.window());
  std::unique_ptr<VSL::Trigger::TriggerConsumer> consumer(
      CreateTriggerConsumer(TRIGGER_CONSUMER_EVENTS, u"EventApp"));
  ASSERT_NE(consumer, nullptr);
  ASSERT_EQ(consumer->Start(&listener), TRIGGER_STATUS_OK);

  // One transition at a time: the events carry a state, not a history.
  ASSERT_TRUE(hardware->Press(kScan));
  ASSERT_TRUE(ui.WaitFor(1));
  ASSERT_TRUE(hardware->Release(kScan));
  ASSERT_TRUE(ui.WaitFor(2));
  consumer.reset();
  const auto got = ui.Messages();
  ExpectMessage(got[0], 0, TRIGGER_STATE_EVENT_ON, ui.threadId());
  ExpectMessage(got[1], 0, TRIGGER_STATE_EVENT_OFF, ui.threadId());
}

TEST_F(TriggerE2ETest, APublishedEventIsRoutedToTheMappedConsumer) {
  OpenWithConsumer(u"App", kLeftScan);
  WindowThread ui;
  ASSERT_EQ(RegisterForEventsInternal(u"App", ui.window()), TRIGGER_STATUS_OK);

  ASSERT_EQ(PublishEventInternal(kLeftScan, TRIGGER_PUBLISH_PRESS), TRIGGER_STATUS_OK);
  ASSERT_TRUE(ui.WaitFor(1));
  ASSERT_EQ(PublishEventInternal(kLeftScan, TRIGGER_PUBLISH_RELEASE), TRIGGER_STATUS_OK);
  ASSERT_TRUE(ui.WaitFor(2));
  const auto got = ui.Messages();
  ExpectMessage(got[0], kLeftScan, 1, ui.threadId());
  ExpectMessage(got[1], kLeftScan, 0, ui.threadId());
  // The driver counts a record as routed after handing it on, so the window
  // may see it first.
  ASSERT_TRUE(hardware->WaitForObserved(2, std::chrono::seconds(5)));
  EXPECT_EQ(hardware->Observer().routed, 2u);
}

TEST_F(TriggerE2ETest, FriendlyNamesOfTheTerminalResolve) {
  ASSERT_EQ(CreateTriggerControlInternal(), TRIGGER_STATUS_OK);
  ASSERT_EQ(InitializeInternal(), TRIGGER_STATUS_OK);
  DWORD id = 0;
  ASSERT_EQ(GetTriggerSourceIdInternal(u"Left Scan", &id), TRIGGER_STATUS_OK);
  EXPECT_EQ(id, kLeftScan);
  // Give a later source the same name: the earlier one still wins.
  ASSERT_EQ(SetTriggerSourceFriendlyNameInternal(0x170, u"Left Scan"), TRIGGER_STATUS_OK);
  ASSERT_EQ(GetTriggerSourceIdInternal(u"Left Scan", &id), TRIGGER_STATUS_OK);
  EXPECT_EQ(id, kLeftScan);
  EXPECT_EQ(GetTriggerSourceIdInternal(u"left scan", &id), TRIGGER_STATUS_NOT_FOUND);

  WCHAR text[512];
  ASSERT_EQ(RegisterConsumerInternal(u"A"), TRIGGER_STATUS_OK);
  ASSERT_EQ(RegisterConsumerInternal(u"Bee"), TRIGGER_STATUS_OK);
  ASSERT_EQ(GetRegisteredConsumersInternal(text, 512), TRIGGER_STATUS_OK);
  EXPECT_EQ(std::u16string(text), u"A\tBee\t");
}

TEST_F(TriggerE2ETest, TeardownWhileEventsArriveIsClean) {
  OpenWithConsumer(u"App", kScan);
  WindowThread ui;
  ASSERT_EQ(RegisterForEventsInternal(u"App", ui.window()), TRIGGER_STATUS_OK);

  std::atomic<bool> stop{false};
  std::atomic<int> badStatus{0};
  std::thread presser([&] {
    while (!stop) {
      hardware->Press(kScan);
      hardware->Release(kScan);
    }
  });
  std::thread publisher([&] {
    while (!stop) {
      const DWORD s = PublishEventInternal(kScan, TRIGGER_PUBLISH_PRESS);
      // A full queue refuses (1 or 7); anything else would be a fault.
      if (s != TRIGGER_STATUS_OK && s != TRIGGER_STATUS_NO_DRIVER && s != TRIGGER_STATUS_BUFFER_TOO_SMALL) ++badStatus;
      PublishEventInternal(kScan, TRIGGER_PUBLISH_RELEASE);
    }
  });
  std::thread asker([&] {
    while (!stop) {
      DWORD time = 0;
      const DWORD s = GetDoubleClickTimeInternal(kScan, &time);
      if (s != TRIGGER_STATUS_OK && s != TRIGGER_STATUS_NOT_OPEN) ++badStatus;
    }
  });

  ASSERT_TRUE(ui.WaitFor(10));
  EXPECT_EQ(DestroyTriggerControlInternal(), TRIGGER_STATUS_OK);
  EXPECT_EQ(QueueReaders(u"App"), 0);
  std::this_thread::sleep_for(20ms);
  stop = true;
  presser.join();
  publisher.join();
  asker.join();
  EXPECT_EQ(badStatus.load(), 0);
  // The publisher thread may have made a new publisher after the teardown;
  // one more reference and destroy takes it down again.
  ASSERT_EQ(CreateTriggerControlInternal(), TRIGGER_STATUS_OK);
  ASSERT_EQ(DestroyTriggerControlInternal(), TRIGGER_STATUS_OK);
}

TEST_F(TriggerE2ETest, ThousandCyclesLeaveNoHandleOrThreadBehind) {
  WindowThread ui;
  ASSERT_EQ(CreateTriggerControlInternal(), TRIGGER_STATUS_OK);
  ASSERT_EQ(InitializeInternal(), TRIGGER_STATUS_OK);
  ASSERT_EQ(RegisterConsumerInternal(u"App"), TRIGGER_STATUS_OK);
  ASSERT_EQ(AddMappingInternal(kScan, u"App", 0), TRIGGER_STATUS_OK);
  ASSERT_EQ(DestroyTriggerControlInternal(), TRIGGER_STATUS_OK);

  const DWORD handles = VslHostLiveHandleCount();
  const std::size_t threads = ProcessThreads();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(CreateTriggerControlInternal(), TRIGGER_STATUS_OK);
    ASSERT_EQ(InitializeInternal(), TRIGGER_STATUS_OK);
    ASSERT_EQ(RegisterForEventsInternal(u"App", ui.window()), TRIGGER_STATUS_OK);
    if (i % 100 == 0) {
      ASSERT_TRUE(hardware->Press(kScan));
    }
    ASSERT_EQ(DestroyTriggerControlInternal(), TRIGGER_STATUS_OK);
  }
  EXPECT_EQ(VslHostLiveHandleCount(), handles);
  // Platform threads run detached: a worker's handle is signalled as its
  // function returns, a moment before the system thread itself is gone.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (ProcessThreads() > threads && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ProcessThreads(), threads);
}

}  // namespace
