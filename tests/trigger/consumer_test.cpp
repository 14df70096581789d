// Trigger consumers: the queue consumer and the named-event consumer, their
// threads, and what reaches the listener.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "VslSdkCommon/trigger.h"
#include "support/test_support.h"
#include "vslhost/control.h"
#include "vslhost/platform.h"

namespace {

using VSL::Trigger::TriggerConsumer;
using VSL::Trigger::TriggerEvent;
using namespace std::chrono_literals;

// An event as its three fields, which compare and print.
using Fields = std::array<DWORD, 3>;

// Upper bound for WaitFor, not a delay: a wait that is satisfied returns at once, so only a
// failing test spends the full five seconds.
constexpr auto kPatience = 5s;

// Collects what the consumer hands over, on the consumer's thread.
class Recorder : public VSL::Trigger::TriggerConsumerListener {
 public:
  // Runs on the consumer's thread while the test thread may be in WaitFor or Events, so both
  // vectors change under mu_. Event and thread id are appended together, which keeps the two lists
  // equally long and in the same order.
  void OnTriggerEvent(const TriggerEvent &event) override {
    std::lock_guard<std::mutex> lk(mu_);
    events_.push_back(event);
    threads_.push_back(GetCurrentThreadId());
    changed_.notify_all();
  }
  // The count is tested before sleeping as well as after each wake-up, so events that arrived
  // before the call are included. n is the total since construction, not a number of further
  // events: after WaitFor(1) a test asks for 2. The result is false if the total is still short
  // when kPatience runs out.
  bool WaitFor(std::size_t n) {
    std::unique_lock<std::mutex> lk(mu_);
    return changed_.wait_for(lk, kPatience, [&] { return events_.size() >= n; });
  }
  // Copies under the lock, so the caller's list stays fixed even if the consumer's thread goes on
  // appending.
  std::vector<Fields> Events() const {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<Fields> fields;
    for (const auto &e : events_) fields.push_back({e.size, e.sourceId, e.state});
    return fields;
  }
  std::vector<DWORD> Threads() const {
    std::lock_guard<std::mutex> lk(mu_);
    return threads_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<TriggerEvent> events_;
  std::vector<DWORD> threads_;
};

// The default of 12 bytes is one TriggerEvent, three DWORDs. MSGQUEUE_ALLOW_BROKEN lets one end be
// opened and used while the other end is absent, and read decides which end the handle is.
MSGQUEUEOPTIONS QueueOptions(bool read, DWORD maxMessage = 12) {
  MSGQUEUEOPTIONS o{};
  o.dwSize = sizeof(o);
  o.dwFlags = MSGQUEUE_ALLOW_BROKEN;
  o.dwMaxMessages = 60;
  o.cbMaxMessage = maxMessage;
  o.bReadAccess = read ? TRUE : FALSE;
  return o;
}

// The driver's end of a consumer's queue.
class Writer {
 public:
  // The queue is shared by name: whichever side comes first creates it and the other opens the
  // same one. A maxMessage other than 12 therefore has to come from a Writer built before the
  // consumer. On failure handle_ is null, which the destructor allows for.
  explicit Writer(const std::u16string &name, DWORD maxMessage = 12) {
    MSGQUEUEOPTIONS o = QueueOptions(false, maxMessage);
    handle_ = CreateMsgQueue(name.c_str(), &o);
  }
  ~Writer() {
    if (handle_ != nullptr) CloseMsgQueue(handle_);
  }
  // The handle has one owner; a copy would close it a second time.
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;
  // Takes the event by value, so a test can pass a braced list and the non-const pointer
  // WriteBytes wants still points at a real object.
  bool Write(TriggerEvent e) { return WriteBytes(&e, sizeof(e)); }
  // The timeout of 0 makes a full queue return false at once instead of blocking the test thread.
  bool WriteBytes(void *data, DWORD size) { return WriteMsgQueue(handle_, data, size, 0, 0) != FALSE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

class ConsumerTest : public vsltest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // Taken after the base class has set up, so handles opened there are not mistaken for a
    // consumer's leak.
    baseline_ = VslHostLiveHandleCount();
  }
  DWORD baseline_ = 0;
};

// Owns what the factory returns, so the consumer is deleted even when an ASSERT leaves the test
// early. An unknown kind gives an empty pointer.
std::unique_ptr<TriggerConsumer> Make(int kind, const std::u16string &name) {
  return std::unique_ptr<TriggerConsumer>(CreateTriggerConsumer(kind, name));
}

TEST_F(ConsumerTest, FactoryKnowsOnlyEventsAndQueue) {
  for (int kind : {0, 3, -1, 100}) {
    EXPECT_EQ(CreateTriggerConsumer(kind, u"Name"), nullptr) << kind;
  }
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_);
  // Each consumer is destroyed at the end of its pass, so the count below shows that creating one
  // and never starting it leaves nothing open.
  for (int kind : {TRIGGER_CONSUMER_EVENTS, TRIGGER_CONSUMER_QUEUE}) {
    auto c = Make(kind, u"Name");
    EXPECT_NE(c, nullptr) << kind;
  }
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_);
}

TEST_F(ConsumerTest, QueueConsumerDeliversDriverRecordsUnchangedOnItsThread) {
  auto consumer = Make(TRIGGER_CONSUMER_QUEUE, u"ScanApp");
  Writer driver(u"ScanApp");
  Recorder listener;
  ASSERT_EQ(consumer->Start(&listener), TRIGGER_STATUS_OK);
  ASSERT_TRUE(driver.Write({12, 0x1, 1}));
  ASSERT_TRUE(driver.Write({12, 0x1, 0}));
  // State 7 is neither a press (1) nor a release (0); its arrival shows that the queue consumer
  // passes states on without interpreting them.
  ASSERT_TRUE(driver.Write({12, 0x10D, 7}));
  ASSERT_TRUE(listener.WaitFor(3));
  // The listener is declared after the consumer and so is destroyed before it. The consumer has to
  // be stopped while the listener still exists.
  consumer->Stop();
  EXPECT_EQ(listener.Events(), (std::vector<Fields>{{12, 0x1, 1}, {12, 0x1, 0}, {12, 0x10D, 7}}));
  for (DWORD t : listener.Threads()) EXPECT_NE(t, GetCurrentThreadId());
}

// Messages that are not a whole record of size 12 are dropped with a line on
// the debug output; the consumer goes on with the next one.
struct BadMessage {
  const char *name;
  // Raw bytes rather than a TriggerEvent, so that a case can be shorter than a record.
  std::vector<BYTE> bytes;
  const char *line;
};

// The result is sizeof(e) bytes long whatever the size field says: {16, 0x1, 1} becomes a 12-byte
// message that claims 16.
std::vector<BYTE> Bytes(TriggerEvent e) {
  std::vector<BYTE> b(sizeof(e));
  std::memcpy(b.data(), &e, sizeof(e));
  return b;
}

TEST_F(ConsumerTest, QueueConsumerDropsInvalidRecordsAndKeepsGoing) {
  // For a message of full length the line quotes the size field, even 4294967295. The four-byte
  // case holds a little-endian 12, a correct size field with the rest of the record missing, so
  // the field alone can't be what decides.
  const std::vector<BadMessage> cases = {
      {"size field 16", Bytes({16, 0x1, 1}), "Invalid trigger event (16 bytes) discarded.\r\n"},
      {"size field 0", Bytes({0, 0x1, 1}), "Invalid trigger event (0 bytes) discarded.\r\n"},
      {"size field huge", Bytes({0xFFFFFFFFu, 0, 0}), "Invalid trigger event (4294967295 bytes) discarded.\r\n"},
      // A short message claiming to be a record: reported by its length.
      {"four-byte message", {12, 0, 0, 0}, "Invalid trigger event (4 bytes) discarded.\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    vsltest::DebugCapture debug;
    auto consumer = Make(TRIGGER_CONSUMER_QUEUE, u"Checked");
    Writer driver(u"Checked");
    Recorder listener;
    ASSERT_EQ(consumer->Start(&listener), TRIGGER_STATUS_OK);
    std::vector<BYTE> bad = c.bytes;
    ASSERT_TRUE(driver.WriteBytes(bad.data(), static_cast<DWORD>(bad.size())));
    // This valid record doubles as a marker. The queue keeps its order, so once the record arrives
    // the bad one before it has been dealt with, and no wait for something not to happen is
    // needed.
    ASSERT_TRUE(driver.Write({12, 0x2, 1}));
    ASSERT_TRUE(listener.WaitFor(1));
    consumer->Stop();
    EXPECT_EQ(listener.Events(), (std::vector<Fields>{{12, 0x2, 1}}));
    EXPECT_EQ(debug.Lines(), std::vector<std::string>{c.line});
  }
}

TEST_F(ConsumerTest, QueueConsumerReportsAFailedRead) {
  vsltest::DebugCapture debug;
  // The driver made the queue first, for messages larger than a record: the
  // consumer's read of one fails.
  Writer driver(u"Wide", 16);
  auto consumer = Make(TRIGGER_CONSUMER_QUEUE, u"Wide");
  Recorder listener;
  ASSERT_EQ(consumer->Start(&listener), TRIGGER_STATUS_OK);
  // Only the first byte is 16 and the rest are zero, so the size field would read 16. The line
  // expected below is the read failure and not the "discarded" one, so the size check is never
  // reached.
  BYTE wide[16] = {16};
  ASSERT_TRUE(driver.WriteBytes(wide, sizeof(wide)));
  ASSERT_TRUE(driver.Write({12, 0x3, 0}));
  ASSERT_TRUE(listener.WaitFor(1));
  consumer->Stop();
  EXPECT_EQ(listener.Events(), (std::vector<Fields>{{12, 0x3, 0}}));
  // Exactly one line also means that the oversized message is not read again; if it stayed at the
  // head of the queue, the failure would repeat and the next record would not get through.
  EXPECT_EQ(debug.Lines(), std::vector<std::string>{"Read failed.\r\n"});
}

TEST_F(ConsumerTest, StartRefusesANullListener) {
  for (int kind : {TRIGGER_CONSUMER_EVENTS, TRIGGER_CONSUMER_QUEUE}) {
    auto consumer = Make(kind, u"Nobody");
    // Counted after Make, because the consumer may already hold handles before it is started.
    const DWORD handles = VslHostLiveHandleCount();
    EXPECT_EQ(consumer->Start(nullptr), TRIGGER_STATUS_INVALID_PARAMETER) << kind;
    EXPECT_EQ(VslHostLiveHandleCount(), handles) << "nothing started";
    consumer->Stop();  // stopping what never started is harmless
  }
}

TEST_F(ConsumerTest, StartTwiceStartsOneThread) {
  for (int kind : {TRIGGER_CONSUMER_EVENTS, TRIGGER_CONSUMER_QUEUE}) {
    SCOPED_TRACE(kind);
    auto consumer = Make(kind, u"Twice");
    Recorder first;
    Recorder second;
    const DWORD stopped = VslHostLiveHandleCount();
    ASSERT_EQ(consumer->Start(&first), TRIGGER_STATUS_OK);
    const DWORD running = VslHostLiveHandleCount();
    EXPECT_EQ(running, stopped + 2) << "a stop event and a thread";
    // A Start on a running consumer returns OK without doing anything, whatever listener it is
    // given.
    EXPECT_EQ(consumer->Start(&second), TRIGGER_STATUS_OK);
    EXPECT_EQ(consumer->Start(nullptr), TRIGGER_STATUS_OK) << "already started wins over the null check";
    EXPECT_EQ(VslHostLiveHandleCount(), running);
    // Starts are not counted: one Stop undoes all three calls above.
    consumer->Stop();
    EXPECT_EQ(VslHostLiveHandleCount(), stopped);
  }
}

TEST_F(ConsumerTest, StartTwiceKeepsTheFirstListener) {
  auto consumer = Make(TRIGGER_CONSUMER_QUEUE, u"Kept");
  Writer driver(u"Kept");
  Recorder first;
  Recorder second;
  ASSERT_EQ(consumer->Start(&first), TRIGGER_STATUS_OK);
  ASSERT_EQ(consumer->Start(&second), TRIGGER_STATUS_OK);
  ASSERT_TRUE(driver.Write({12, 1, 1}));
  ASSERT_TRUE(first.WaitFor(1));
  consumer->Stop();
  // Looked at after Stop, when no late delivery can change the answer.
  EXPECT_TRUE(second.Events().empty());
}

TEST_F(ConsumerTest, StoppedQueueConsumerCanBeRestarted) {
  auto consumer = Make(TRIGGER_CONSUMER_QUEUE, u"Again");
  Writer driver(u"Again");
  Recorder before;
  ASSERT_EQ(consumer->Start(&before), TRIGGER_STATUS_OK);
  ASSERT_TRUE(driver.Write({12, 1, 1}));
  ASSERT_TRUE(before.WaitFor(1));
  consumer->Stop();
  // While stopped, records wait in the queue for the next start.
  ASSERT_TRUE(driver.Write({12, 1, 0}));
  // A second recorder keeps the record written during the pause apart from the one delivered
  // before it.
  Recorder after;
  ASSERT_EQ(consumer->Start(&after), TRIGGER_STATUS_OK);
  ASSERT_TRUE(after.WaitFor(1));
  consumer->Stop();
  EXPECT_EQ(before.Events(), (std::vector<Fields>{{12, 1, 1}}));
  EXPECT_EQ(after.Events(), (std::vector<Fields>{{12, 1, 0}}));
}

TEST_F(ConsumerTest, ConsumerWithoutItsQueueEndsItsThreadAndStaysRestartable) {
  // Longer than any queue name the platform takes: the queue is never made.
  const std::u16string tooLong(300, u'q');
  auto consumer = Make(TRIGGER_CONSUMER_QUEUE, tooLong);
  // A missing queue fails neither the factory nor Start, which returns OK below. The caller
  // notices it only by events not arriving.
  ASSERT_NE(consumer, nullptr);
  Recorder listener;
  const DWORD stopped = VslHostLiveHandleCount();
  EXPECT_EQ(consumer->Start(&listener), TRIGGER_STATUS_OK);
  // The thread ends by itself; a later Start notices and starts it again.
  EXPECT_EQ(consumer->Start(&listener), TRIGGER_STATUS_OK);
  consumer->Stop();
  // Stop has to close the stop event and thread handle even when the thread ended on its own.
  EXPECT_EQ(VslHostLiveHandleCount(), stopped);
  EXPECT_TRUE(listener.Events().empty());
}

TEST_F(ConsumerTest, DestroyingARunningConsumerStopsIt) {
  for (int kind : {TRIGGER_CONSUMER_EVENTS, TRIGGER_CONSUMER_QUEUE}) {
    auto consumer = Make(kind, u"Gone");
    Recorder listener;
    ASSERT_EQ(consumer->Start(&listener), TRIGGER_STATUS_OK);
    // Destroyed without a Stop, so the destructor has to end the thread and close its handles. The
    // count is compared with baseline_ because the consumer's own objects are gone too.
    consumer.reset();
    EXPECT_EQ(VslHostLiveHandleCount(), baseline_) << kind;
  }
}

TEST_F(ConsumerTest, CyclesLeaveNoHandleOrThreadBehind) {
  for (int kind : {TRIGGER_CONSUMER_EVENTS, TRIGGER_CONSUMER_QUEUE}) {
    SCOPED_TRACE(kind);
    Recorder listener;
    // One handle lost per cycle would leave the count 1000 too high. Stop follows Start directly,
    // so the stop request may come before the new thread has reached its wait.
    for (int i = 0; i < 1000; ++i) {
      std::unique_ptr<TriggerConsumer> consumer(CreateTriggerConsumer(kind, u"Cycle"));
      ASSERT_NE(consumer, nullptr);
      ASSERT_EQ(consumer->Start(&listener), TRIGGER_STATUS_OK);
      consumer->Stop();
    }
    EXPECT_EQ(VslHostLiveHandleCount(), baseline_);
  }
}

// --- the named-event consumer ------------------------------------------------

class Events {
 public:
  // Both are manual-reset events, which keep their state until someone changes it. If the consumer
  // has already created them, these calls open the existing events and the initial states given
  // here are ignored.
  explicit Events(const std::u16string &name)
      : on_(CreateEventW(nullptr, TRUE, FALSE, (name + u"On").c_str())),
        off_(CreateEventW(nullptr, TRUE, TRUE, (name + u"Off").c_str())) {}
  ~Events() {
    CloseHandle(on_);
    CloseHandle(off_);
  }
  Events(const Events &) = delete;
  Events &operator=(const Events &) = delete;
  // As the driver does it: clear the old state, then signal the new one.
  void Press() {
    // In this order both events are clear for a moment. The other way round both would be set, and
    // a watcher could not tell which state holds.
    ResetEvent(off_);
    SetEvent(on_);
  }
  void Release() {
    ResetEvent(on_);
    SetEvent(off_);
  }
  // A zero timeout only polls, and a manual-reset event is not cleared by a successful wait, so
  // looking does not disturb the consumer.
  bool OnSet() const { return WaitForSingleObject(on_, 0) == WAIT_OBJECT_0; }
  bool OffSet() const { return WaitForSingleObject(off_, 0) == WAIT_OBJECT_0; }

 private:
  HANDLE on_;
  HANDLE off_;
};

TEST_F(ConsumerTest, EventConsumerCreatesOnClearAndOffSet) {
  auto consumer = Make(TRIGGER_CONSUMER_EVENTS, u"Fresh");
  Events events(u"Fresh");  // opens the consumer's events
  EXPECT_FALSE(events.OnSet());
  EXPECT_TRUE(events.OffSet());
}

TEST_F(ConsumerTest, EventConsumerDeliversEachPressAndReleaseOnce) {
  auto consumer = Make(TRIGGER_CONSUMER_EVENTS, u"Side");
  Events events(u"Side");
  Recorder listener;
  ASSERT_EQ(consumer->Start(&listener), TRIGGER_STATUS_OK);
  // Off is set from the start, but the trigger is off: nothing to deliver.
  events.Press();
  // Each change is waited for before the next is made. The events hold a state and not a count, so
  // a press followed at once by a release could be over before the consumer looks.
  ASSERT_TRUE(listener.WaitFor(1));
  events.Release();
  ASSERT_TRUE(listener.WaitFor(2));
  events.Press();
  ASSERT_TRUE(listener.WaitFor(3));
  consumer->Stop();
  // The events carry no source or record, so the consumer makes one up: size 12, source 0, and
  // state 2 for On or 1 for Off. Press, release, press therefore gives 2, 1, 2, unlike the 1 and 0
  // that travel through the queue.
  EXPECT_EQ(listener.Events(), (std::vector<Fields>{{12, 0, 2}, {12, 0, 1}, {12, 0, 2}}));
  // The consumer only watches; the events keep the state the driver gave them.
  EXPECT_TRUE(events.OnSet());
  EXPECT_FALSE(events.OffSet());
}

TEST_F(ConsumerTest, EventConsumerStartedWhileOnWaitsForTheRelease) {
  auto consumer = Make(TRIGGER_CONSUMER_EVENTS, u"Held");
  Events events(u"Held");
  events.Press();
  Recorder listener;
  ASSERT_EQ(consumer->Start(&listener), TRIGGER_STATUS_OK);
  events.Release();
  ASSERT_TRUE(listener.WaitFor(1));
  consumer->Stop();
  // Only the release is there: an On event already set when the consumer starts is taken as the
  // present state, not as a new press.
  EXPECT_EQ(listener.Events(), (std::vector<Fields>{{12, 0, 1}}));
}

TEST_F(ConsumerTest, EventConsumerRestartLooksAtTheStateAgain) {
  auto consumer = Make(TRIGGER_CONSUMER_EVENTS, u"Restart");
  Events events(u"Restart");
  Recorder listener;
  ASSERT_EQ(consumer->Start(&listener), TRIGGER_STATUS_OK);
  events.Press();
  ASSERT_TRUE(listener.WaitFor(1));
  consumer->Stop();
  // Still on when started again: the next event is the release.
  ASSERT_EQ(consumer->Start(&listener), TRIGGER_STATUS_OK);
  events.Release();
  // The same recorder serves both runs, so the total is 2: the press from the first and the
  // release from the second.
  ASSERT_TRUE(listener.WaitFor(2));
  consumer->Stop();
  EXPECT_EQ(listener.Events(), (std::vector<Fields>{{12, 0, 2}, {12, 0, 1}}));
}

TEST_F(ConsumerTest, EventConsumerWithoutItsEventsEndsItsThread) {
  // The name is taken by a mutex, so neither event can be made.
  HANDLE onMutex = CreateMutexW(nullptr, FALSE, u"ClashOn");
  HANDLE offMutex = CreateMutexW(nullptr, FALSE, u"ClashOff");
  ASSERT_NE(onMutex, nullptr);
  ASSERT_NE(offMutex, nullptr);
  {
    // The inner scope destroys the consumer before the mutexes are closed, so the count at the end
    // covers everything it held.
    auto consumer = Make(TRIGGER_CONSUMER_EVENTS, u"Clash");
    Recorder listener;
    const DWORD stopped = VslHostLiveHandleCount();
    EXPECT_EQ(consumer->Start(&listener), TRIGGER_STATUS_OK);
    consumer->Stop();
    EXPECT_EQ(VslHostLiveHandleCount(), stopped);
    EXPECT_TRUE(listener.Events().empty());
  }
  CloseHandle(onMutex);
  CloseHandle(offMutex);
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_);
}

// A listener that throws loses its event, not the consumer.
class Throwing : public Recorder {
 public:
  // Records first and throws afterwards, so WaitFor also counts the event whose delivery fails.
  void OnTriggerEvent(const TriggerEvent &event) override {
    Recorder::OnTriggerEvent(event);
    if (event.state == 1) throw std::runtime_error("listener failed");
  }
};

TEST_F(ConsumerTest, ThrowingListenerDoesNotEndTheThread) {
  vsltest::DebugCapture debug;
  auto consumer = Make(TRIGGER_CONSUMER_QUEUE, u"Throws");
  Writer driver(u"Throws");
  Throwing listener;
  ASSERT_EQ(consumer->Start(&listener), TRIGGER_STATUS_OK);
  ASSERT_TRUE(driver.Write({12, 1, 1}));
  ASSERT_TRUE(driver.Write({12, 1, 0}));
  // The second event can only arrive if the exception was caught on the consumer's thread; left
  // uncaught there, it would terminate the whole process.
  ASSERT_TRUE(listener.WaitFor(2));
  consumer->Stop();
  EXPECT_EQ(listener.Events().size(), 2u);
}

}  // namespace
