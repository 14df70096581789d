// Trigger event publishers: the queue publisher's rules for readers and free
// slots, and the named-event publisher's transitions.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VslSdkCommon/trigger.h"
#include "support/test_support.h"
#include "vslhost/control.h"
#include "vslhost/platform.h"

namespace {

using VSL::Trigger::TriggerEvent;
using VSL::Trigger::TriggerEventPublisher;

// Sixty messages of 12 bytes, one TriggerEvent each. The slot tests count against this 60 and open
// their End before the publisher, so the queue is created with these options.
MSGQUEUEOPTIONS QueueOptions(bool read) {
  MSGQUEUEOPTIONS o{};
  o.dwSize = sizeof(o);
  o.dwFlags = MSGQUEUE_ALLOW_BROKEN;
  o.dwMaxMessages = 60;
  o.cbMaxMessage = 12;
  o.bReadAccess = read ? TRUE : FALSE;
  return o;
}

// One end of a named queue, for the test to look into it.
class End {
 public:
  // The choice of end matters to the code under test: a read end gives the queue a reader, without
  // which the publisher drops its events, while a write end does not.
  End(const std::u16string &name, bool read) {
    MSGQUEUEOPTIONS o = QueueOptions(read);
    handle_ = CreateMsgQueue(name.c_str(), &o);
  }
  ~End() {
    if (handle_ != nullptr) CloseMsgQueue(handle_);
  }
  End(const End &) = delete;
  End &operator=(const End &) = delete;
  HANDLE get() const { return handle_; }
  DWORD Messages() const {
    MSGQUEUEINFO info{};
    info.dwSize = sizeof(info);
    // A failed query gives a count no queue here can have, so it is not mistaken for an empty
    // queue.
    return GetMsgQueueInfo(handle_, &info) ? info.dwCurrentMessages : 0xFFFFFFFFu;
  }
  // Does not wait: an empty queue gives false, and so does a message shorter than a record. Needs
  // an End opened for reading.
  bool Read(TriggerEvent *e) const {
    DWORD bytes = 0;
    DWORD flags = 0;
    return ReadMsgQueue(handle_, e, sizeof(*e), &bytes, 0, &flags) && bytes == sizeof(*e);
  }
  // Puts n records into the queue through a writer of its own.
  void Fill(const std::u16string &name, DWORD n) const {
    MSGQUEUEOPTIONS o = QueueOptions(false);
    // A handle of its own is needed because the End being filled is usually the read end, which
    // can't write.
    HANDLE writer = CreateMsgQueue(name.c_str(), &o);
    // A failed ASSERT returns from the function it stands in, which requires Fill to be void. It
    // ends Fill, not the test that called it.
    ASSERT_NE(writer, nullptr);
    for (DWORD i = 0; i < n; ++i) {
      TriggerEvent e{12, 0x50, 0};
      EXPECT_TRUE(WriteMsgQueue(writer, &e, sizeof(e), 0, 0));
    }
    // The records stay in the queue after this, because the End's own handle keeps the queue
    // alive.
    CloseMsgQueue(writer);
  }

 private:
  HANDLE handle_ = nullptr;
};

class PublisherTest : public vsltest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // Taken after the base class has set up, so only handles opened by the test itself count.
    baseline_ = VslHostLiveHandleCount();
  }
  DWORD baseline_ = 0;
};

// Owns the factory's result, so the publisher is deleted on every way out of a test. An unknown
// kind gives an empty pointer.
std::unique_ptr<TriggerEventPublisher> Make(int kind, const std::u16string &name) {
  return std::unique_ptr<TriggerEventPublisher>(CreateEventPublisher(kind, name));
}

TEST_F(PublisherTest, FactoryKnowsOnlyQueueAndEvents) {
  for (int kind : {2, -1, 100}) EXPECT_EQ(CreateEventPublisher(kind, u"Name"), nullptr) << kind;
  for (int kind : {TRIGGER_PUBLISHER_QUEUE, TRIGGER_PUBLISHER_EVENTS}) {
    auto p = Make(kind, u"Name");
    EXPECT_NE(p, nullptr) << kind;
  }
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_);
}

TEST_F(PublisherTest, QueuePublisherWritesTheRecordForTheReader) {
  // Opened before anything is published, since an event without a reader would not be kept.
  End reader(u"TriggerObserverMessageQueue", true);
  auto publisher = Make(TRIGGER_PUBLISHER_QUEUE, u"TriggerObserverMessageQueue");
  EXPECT_EQ(publisher->Publish({12, 0x1, 1}), TRIGGER_STATUS_OK);
  EXPECT_EQ(publisher->Publish({12, 0x1, 0}), TRIGGER_STATUS_OK);
  TriggerEvent e{};
  ASSERT_TRUE(reader.Read(&e));
  EXPECT_EQ(e.size, 12u);
  EXPECT_EQ(e.sourceId, 0x1u);
  EXPECT_EQ(e.state, 1u);
  ASSERT_TRUE(reader.Read(&e));
  EXPECT_EQ(e.state, 0u);
}

TEST_F(PublisherTest, QueueWithoutReaderSwallowsTheEvent) {
  auto publisher = Make(TRIGGER_PUBLISHER_QUEUE, u"Unread");
  EXPECT_EQ(publisher->Publish({12, 0x1, 1}), TRIGGER_STATUS_OK);
  EXPECT_EQ(publisher->Publish({12, 0x1, 0}), TRIGGER_STATUS_OK);
  // Opened for writing so that the check does not itself supply a reader. The publisher is still
  // alive, so this is the same queue and not a new empty one.
  End look(u"Unread", false);  // another writer, to look at the queue
  EXPECT_EQ(look.Messages(), 0u);
}

// With a reader present, `queued` records already waiting.
struct SlotCase {
  const char *name;
  DWORD queued;
  DWORD state;
  // What Publish returns.
  DWORD status;
  // Equal to queued when the event is refused.
  DWORD queuedAfter;
};

TEST_F(PublisherTest, LastFreeSlotIsKeptForARelease) {
  // With 59 of 60 waiting one slot is free: state 1 is refused as BUFFER_TOO_SMALL and the count
  // stays 59, while states 0 and 2 go in and make it 60. With 60 waiting even a press gets
  // NO_DRIVER, so a full queue is reported ahead of the rule about the last slot.
  const std::vector<SlotCase> cases = {
      {"empty queue, press", 0, 1, TRIGGER_STATUS_OK, 1},
      {"two free, press", 58, 1, TRIGGER_STATUS_OK, 59},
      {"one free, press", 59, 1, TRIGGER_STATUS_BUFFER_TOO_SMALL, 59},
      {"one free, release", 59, 0, TRIGGER_STATUS_OK, 60},
      // Only state 1 is a press the last slot is kept from.
      {"one free, other state", 59, 2, TRIGGER_STATUS_OK, 60},
      {"full, release", 60, 0, TRIGGER_STATUS_NO_DRIVER, 60},
      {"full, press", 60, 1, TRIGGER_STATUS_NO_DRIVER, 60},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Opened anew for each case. When the pass ends the last handle closes and the queue goes with
    // its records, so the next Fill starts from zero.
    End reader(u"Slots", true);
    reader.Fill(u"Slots", c.queued);
    {
      auto publisher = Make(TRIGGER_PUBLISHER_QUEUE, u"Slots");
      EXPECT_EQ(publisher->Publish({12, 0x7, c.state}), c.status);
      EXPECT_EQ(reader.Messages(), c.queuedAfter);
    }
  }
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_);
}

TEST_F(PublisherTest, PressThenReleaseIntoTheLastSlots) {
  End reader(u"Pair", true);
  reader.Fill(u"Pair", 58);
  auto publisher = Make(TRIGGER_PUBLISHER_QUEUE, u"Pair");
  EXPECT_EQ(publisher->Publish({12, 0x1, 1}), TRIGGER_STATUS_OK);                // takes slot 59
  EXPECT_EQ(publisher->Publish({12, 0x1, 1}), TRIGGER_STATUS_BUFFER_TOO_SMALL);  // slot 60 is the release's
  EXPECT_EQ(publisher->Publish({12, 0x1, 0}), TRIGGER_STATUS_OK);
  // 58 filled, one press and one release make 60; the refused press added nothing.
  EXPECT_EQ(reader.Messages(), 60u);
}

TEST_F(PublisherTest, PublishersWithoutTheirObjectsReportNotOpen) {
  // Longer than any queue name the platform takes.
  auto queue = Make(TRIGGER_PUBLISHER_QUEUE, std::u16string(300, u'q'));
  // Creation succeeds without the queue, and the failure shows only when something is published.
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(queue->Publish({12, 1, 1}), TRIGGER_STATUS_NOT_OPEN);

  // The On event's name is taken by a mutex.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"TakenOn");
  ASSERT_NE(mutex, nullptr);
  {
    // Only TakenOn is blocked and TakenOff is free, yet press and release are both refused below:
    // the publisher needs the pair.
    auto events = Make(TRIGGER_PUBLISHER_EVENTS, u"Taken");
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(events->Publish({12, 0, 1}), TRIGGER_STATUS_NOT_OPEN);
    EXPECT_EQ(events->Publish({12, 0, 0}), TRIGGER_STATUS_NOT_OPEN);
  }
  CloseHandle(mutex);
  // Destroyed by hand because it would otherwise live to the end of the test, past the handle
  // count.
  queue.reset();
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_);
}

// The state of the two events after a publish; the events start the other way.
struct EventsCase {
  const char *name;
  DWORD state;
  // The On event's starting state; the Off event gets the opposite.
  bool startOn;
  bool on;
  bool off;
};

TEST_F(PublisherTest, EventsPublisherTurnsTheTriggerOnOrOff) {
  // Here 0 is the release and every other value turns the trigger on, so state 2 acts as a press.
  // The queue publisher differs: it treats only 1 as one.
  const std::vector<EventsCase> cases = {
      {"release", 0, true, false, true},
      {"press", 1, false, true, false},
      {"any other state is on", 2, false, true, false},
      {"large state is on", 0xFFFFFFFFu, false, true, false},
      {"release when already off", 0, false, false, true},
      {"press when already on", 1, true, true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Created before the publisher, which then opens these events and finds the starting state the
    // case asks for. In "release", PadOn starts set and PadOff clear, and publishing 0 swaps them.
    HANDLE on = CreateEventW(nullptr, TRUE, c.startOn ? TRUE : FALSE, u"PadOn");
    HANDLE off = CreateEventW(nullptr, TRUE, c.startOn ? FALSE : TRUE, u"PadOff");
    {
      auto publisher = Make(TRIGGER_PUBLISHER_EVENTS, u"Pad");
      EXPECT_EQ(publisher->Publish({12, 0, c.state}), TRIGGER_STATUS_OK);
    }
    // Read after the publisher is gone: manual-reset events keep their state, and the test's
    // handles keep the events alive.
    EXPECT_EQ(WaitForSingleObject(on, 0) == WAIT_OBJECT_0, c.on);
    EXPECT_EQ(WaitForSingleObject(off, 0) == WAIT_OBJECT_0, c.off);
    // With the last handles closed the events disappear, so the next case can create them with a
    // new starting state.
    CloseHandle(on);
    CloseHandle(off);
  }
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_);
}

TEST_F(PublisherTest, EventsPublisherCreatesTheEventsInTheirRestingState) {
  auto publisher = Make(TRIGGER_PUBLISHER_EVENTS, u"Rest");
  // Asks for the opposite of the resting state on purpose. The initial state is ignored for an
  // event that exists, so the clear On and set Off found below come from the publisher.
  HANDLE on = CreateEventW(nullptr, TRUE, TRUE, u"RestOn");
  HANDLE off = CreateEventW(nullptr, TRUE, FALSE, u"RestOff");
  // Has to follow the CreateEventW call directly, before another call changes the error. It speaks
  // for the Off event, the last one opened.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(on, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(off, 0), WAIT_OBJECT_0);
  CloseHandle(on);
  CloseHandle(off);
}

// Collects the events a consumer hands over.
class Recorder : public VSL::Trigger::TriggerConsumerListener {
 public:
  // Called on the consumer's thread while the test thread waits or reads, hence the lock.
  void OnTriggerEvent(const TriggerEvent &event) override {
    std::lock_guard<std::mutex> lk(mu_);
    states_.push_back(event.state);
    changed_.notify_all();
  }
  // n counts all events since construction, and those already received satisfy the wait at once.
  bool WaitFor(std::size_t n) {
    std::unique_lock<std::mutex> lk(mu_);
    return changed_.wait_for(lk, std::chrono::seconds(5), [&] { return states_.size() >= n; });
  }
  std::vector<DWORD> States() const {
    std::lock_guard<std::mutex> lk(mu_);
    return states_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<DWORD> states_;
};

// Each publisher reaches the consumer of its kind: the queue unchanged, the
// events as On (2) and Off (1).
TEST_F(PublisherTest, PublishersFeedTheirConsumers) {
  struct Pairing {
    int publisherKind;
    int consumerKind;
    // The states the listener should see after publishing 1 and then 0.
    std::vector<DWORD> delivered;
  };
  const std::vector<Pairing> pairings = {
      {TRIGGER_PUBLISHER_QUEUE, TRIGGER_CONSUMER_QUEUE, {1, 0}},
      {TRIGGER_PUBLISHER_EVENTS, TRIGGER_CONSUMER_EVENTS, {2, 1}},
  };
  for (const auto &p : pairings) {
    SCOPED_TRACE(p.publisherKind);
    std::unique_ptr<VSL::Trigger::TriggerConsumer> consumer(CreateTriggerConsumer(p.consumerKind, u"Loop"));
    auto publisher = Make(p.publisherKind, u"Loop");
    Recorder listener;
    // The consumer runs before the first Publish; a queue without a reader would swallow the
    // press.
    ASSERT_EQ(consumer->Start(&listener), TRIGGER_STATUS_OK);
    ASSERT_EQ(publisher->Publish({12, 0x1, 1}), TRIGGER_STATUS_OK);
    // Waiting between the two publishes matters for the events pair: a release right after the
    // press could clear On before the consumer has seen it.
    ASSERT_TRUE(listener.WaitFor(1));
    ASSERT_EQ(publisher->Publish({12, 0x1, 0}), TRIGGER_STATUS_OK);
    ASSERT_TRUE(listener.WaitFor(2));
    // The listener is destroyed before the consumer at the end of the pass, so delivery has to end
    // here.
    consumer->Stop();
    EXPECT_EQ(listener.States(), p.delivered);
  }
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_);
}

}  // namespace
