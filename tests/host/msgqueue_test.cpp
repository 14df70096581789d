// Point-to-point message queues: the behaviour the library's trigger consumers,
// keyboard command injection and notification managers rely on.
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "vslhost/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs message queues through the host's Win32-style calls and checks data, last-error codes,
// signal state and blocking. Tests create a queue, attach more ends by name or through an existing
// handle, and move text with Write and Read, which return at once unless given a timeout. End
// closes each handle at scope exit, and calls meant to block run on a second thread until the test
// releases them. Options fills the record that creating and opening take; by default it allows 4
// messages of 16 bytes.
MSGQUEUEOPTIONS Options(bool read, DWORD maxMessages = 4, DWORD maxBytes = 16, DWORD flags = 0) {
  MSGQUEUEOPTIONS o{};
  o.dwSize = sizeof(o);
  o.dwFlags = flags;
  o.dwMaxMessages = maxMessages;
  o.cbMaxMessage = maxBytes;
  o.bReadAccess = read ? TRUE : FALSE;
  return o;
}

// Owns one queue end for the test's scope.
class End {
 public:
  End() = default;
  explicit End(HANDLE h) : h_(h) {}
  // The result is ignored, so an end whose handle a host reset has already closed does not fail
  // the test here.
  ~End() { Close(); }
  // Two copies would both close the same handle.
  End(const End &) = delete;
  End &operator=(const End &) = delete;
  // The source is emptied, so just one object closes the handle.
  End(End &&o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  // Gives up ownership (the handle was closed some other way).
  HANDLE Release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  // Closes now; the test then no longer owns the handle.
  BOOL Close() {
    // The member is cleared before the host call. A second Close, or the destructor after it, then
    // finds null and returns TRUE without reaching the host.
    HANDLE h = h_;
    h_ = nullptr;
    return h != nullptr ? CloseMsgQueue(h) : TRUE;
  }

 private:
  HANDLE h_ = nullptr;
};

// The limits and flags count only when this call makes the queue. If the name exists, the new end
// gets the creator's values and these are ignored. On failure the End is empty and tests as false.
End Create(const char16_t *name, bool read, DWORD maxMessages = 4, DWORD maxBytes = 16, DWORD flags = 0) {
  MSGQUEUEOPTIONS o = Options(read, maxMessages, maxBytes, flags);
  return End(CreateMsgQueue(name, &o));
}

// The default limits passed here have no effect, because the queue already exists; only the
// direction matters. The given end may be a read or a write end.
End OpenOther(HANDLE end, bool read) {
  MSGQUEUEOPTIONS o = Options(read);
  return End(OpenMsgQueue(GetCurrentProcess(), end, &o));
}

BOOL Write(HANDLE q, const std::string &text, DWORD timeout = 0, DWORD flags = 0) {
  // The copy provides a non-const pointer for the call. The terminator is not sent, so "press"
  // goes out as 5 bytes, and an empty text would be refused as a zero-length write.
  std::string copy = text;
  return WriteMsgQueue(q, copy.data(), static_cast<DWORD>(copy.size()), timeout, flags);
}

// Reads one message; returns it, or "<fail N>" with the last error.
std::string Read(HANDLE q, DWORD timeout = 0, DWORD *flags = nullptr, DWORD bufferSize = 64) {
  // The default of 64 bytes is above the message limit of the queues read here, so no message is
  // cut by accident.
  std::vector<char> buf(bufferSize);
  DWORD got = 0xDEAD;
  // The codes tests compare against are 6 for an invalid handle, 233 for no end on the other side
  // and 1460 for a timeout.
  if (!ReadMsgQueue(q, buf.data(), bufferSize, &got, timeout, flags)) return "<fail " + std::to_string(GetLastError()) + ">";
  // The length comes from the call, as messages carry no terminator.
  return std::string(buf.data(), got);
}

MSGQUEUEINFO Info(HANDLE q) {
  MSGQUEUEINFO info{};
  // The size must be set before the call, since GetMsgQueueInfo refuses a record with a different
  // one.
  info.dwSize = sizeof(info);
  EXPECT_TRUE(GetMsgQueueInfo(q, &info));
  return info;
}

// Gives a thread that was just started time to block in its call; the
// assertions hold either way, this only makes the blocked path the one tested.
void LetItBlock() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

// The result of a call running on another thread. If the call is still
// blocked after a generous time, the host is reset (which closes every end and
// so releases it) and the test fails instead of hanging.
template <class T>
T Released(std::future<T> &f) {
  if (f.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the blocked call was not released";
    VslHostReset();
  }
  // After a timeout this relies on the reset above having released the call; without it, get would
  // block for good.
  return f.get();
}

class MsgQueue : public vsltest::HostTest {};

TEST_F(MsgQueue, NamedCreateOpensTheSameQueueWithLastError183) {
  // A leftover value, so the check for ERROR_SUCCESS proves that a fresh create resets the last
  // error.
  SetLastError(1234);
  End writer = Create(u"TriggerQ", false);
  ASSERT_TRUE(writer);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

  End reader = Create(u"triggerq", true);  // names are case-blind
  ASSERT_TRUE(reader);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Each create gives its own handle, even when both reach the same queue.
  EXPECT_NE(reader.get(), writer.get());

  ASSERT_TRUE(Write(writer.get(), "press"));
  EXPECT_EQ(Read(reader.get()), "press");
  MSGQUEUEINFO info = Info(reader.get());
  EXPECT_EQ(info.wNumReaders, 1);
  EXPECT_EQ(info.wNumWriters, 1);
}

// The first create fixes the limits and flags. The second asks for 50 messages of 400 bytes and
// still gets 2 of 12.
TEST_F(MsgQueue, ExistingQueueKeepsItsCreatorsProperties) {
  End writer = Create(u"Q", false, 2, 12, MSGQUEUE_ALLOW_BROKEN);
  End reader = Create(u"Q", true, 50, 400, 0);
  ASSERT_TRUE(reader);
  MSGQUEUEINFO info = Info(reader.get());
  EXPECT_EQ(info.dwMaxMessages, 2u);
  EXPECT_EQ(info.cbMaxMessage, 12u);
  EXPECT_EQ(info.dwFlags, MSGQUEUE_ALLOW_BROKEN);
  // 13 bytes is one over the creator's limit, though far below what the second create asked for.
  EXPECT_FALSE(Write(writer.get(), std::string(13, 'x')));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// An event and a queue can hold the same name at once, and the queue create does not report the
// name as taken.
TEST_F(MsgQueue, QueueNamesHaveTheirOwnNamespace) {
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, u"Shared");
  ASSERT_NE(ev, nullptr);
  SetLastError(1234);
  End q = Create(u"Shared", true);
  ASSERT_TRUE(q);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(ev);
}

TEST_F(MsgQueue, NameDisappearsWithTheLastEnd) {
  End a = Create(u"Gone", false, 3, 8);
  End b = Create(u"Gone", true);
  a.Close();
  End c = Create(u"Gone", false);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));  // b still holds it
  b.Close();
  c.Close();
  // Limits that differ from the first queue's show that this is a new queue and not the old one
  // reopened.
  End d = Create(u"Gone", true, 7, 9);
  ASSERT_TRUE(d);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(Info(d.get()).dwMaxMessages, 7u);
}

TEST_F(MsgQueue, ResetLeavesNoQueues) {
  MSGQUEUEOPTIONS o = Options(false);
  // The raw handle is not wrapped in an End, because the reset is what has to close it.
  ASSERT_NE(CreateMsgQueue(u"Survivor", &o), nullptr);
  VslHostReset();
  EXPECT_EQ(VslHostLiveHandleCount(), 0u);
  End again = Create(u"Survivor", true);
  ASSERT_TRUE(again);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

// Describes one defect in otherwise valid options. The size goes into dwSize as it stands, and
// nullOptions passes no record at all.
struct BadOptionsCase {
  const char *what;
  bool nullOptions;
  DWORD size;
  DWORD maxBytes;
  DWORD flags;
};

// Lets GoogleTest print a failing case by its label instead of as raw bytes.
void PrintTo(const BadOptionsCase &c, std::ostream *os) { *os << c.what; }

class MsgQueueBadOptions : public vsltest::HostTest, public ::testing::WithParamInterface<BadOptionsCase> {};

TEST_P(MsgQueueBadOptions, CreateFailsWithInvalidParameter) {
  const BadOptionsCase &c = GetParam();
  MSGQUEUEOPTIONS o = Options(true, 4, c.maxBytes, c.flags);
  o.dwSize = c.size;
  // Both the unnamed and the named path must refuse the options.
  for (const char16_t *name : {static_cast<const char16_t *>(nullptr), u"Bad"}) {
    SetLastError(0);
    EXPECT_EQ(CreateMsgQueue(name, c.nullOptions ? nullptr : &o), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // A refused create must not leave a handle behind.
  EXPECT_EQ(VslHostLiveHandleCount(), 0u);
}

// The size must match exactly, so 4 bytes too many fails like 4 too few. The labels become part of
// the test names, so they have to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, MsgQueueBadOptions,
                         ::testing::Values(BadOptionsCase{"null", true, sizeof(MSGQUEUEOPTIONS), 16, 0},
                                           BadOptionsCase{"short", false, sizeof(MSGQUEUEOPTIONS) - 4, 16, 0},
                                           BadOptionsCase{"long", false, sizeof(MSGQUEUEOPTIONS) + 4, 16, 0},
                                           BadOptionsCase{"zero", false, 0, 16, 0},
                                           BadOptionsCase{"noMessageSize", false, sizeof(MSGQUEUEOPTIONS), 0, 0},
                                           BadOptionsCase{"unknownFlag", false, sizeof(MSGQUEUEOPTIONS), 16, 0x4}),
                         [](const auto &p) { return std::string(p.param.what); });

// The longest accepted name is 259 units, which is 260 with its terminator.
TEST_F(MsgQueue, OverlongNameIsRefused) {
  std::u16string name(260, u'N');
  MSGQUEUEOPTIONS o = Options(true);
  EXPECT_EQ(CreateMsgQueue(name.c_str(), &o), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  name.resize(259);
  End ok(CreateMsgQueue(name.c_str(), &o));
  EXPECT_TRUE(ok);
}

TEST_F(MsgQueue, UnnamedQueuesAreDistinctAndReachedThroughOpen) {
  // The flag matters for the read from B below: B has no writer, and without the flag that read
  // would fail with 233 instead of timing out.
  End readerA = Create(nullptr, true, 4, 16, MSGQUEUE_ALLOW_BROKEN);
  End readerB = Create(nullptr, true, 4, 16, MSGQUEUE_ALLOW_BROKEN);
  ASSERT_TRUE(readerA);
  ASSERT_TRUE(readerB);
  End writerA = OpenOther(readerA.get(), false);
  ASSERT_TRUE(writerA);
  ASSERT_TRUE(Write(writerA.get(), "to A"));
  EXPECT_EQ(Read(readerB.get()), "<fail 1460>");
  EXPECT_EQ(Read(readerA.get()), "to A");

  // The opened end shares the creator's properties, whatever the options say.
  MSGQUEUEINFO info = Info(writerA.get());
  EXPECT_EQ(info.wNumReaders, 1);
  EXPECT_EQ(info.wNumWriters, 1);
  EXPECT_EQ(info.dwFlags, MSGQUEUE_ALLOW_BROKEN);
}

TEST_F(MsgQueue, OpenRejectsBadArguments) {
  End reader = Create(nullptr, true);
  MSGQUEUEOPTIONS o = Options(false);
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);

  // A live handle of the wrong kind fails with the same code as a value that is no open handle.
  EXPECT_EQ(OpenMsgQueue(GetCurrentProcess(), ev, &o), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(OpenMsgQueue(GetCurrentProcess(), reinterpret_cast<HANDLE>(0x7000), &o), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(OpenMsgQueue(GetCurrentProcess(), reader.get(), nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Only the size is changed, so the record that was acceptable above is now refused for that
  // alone.
  o.dwSize = 4;
  EXPECT_EQ(OpenMsgQueue(GetCurrentProcess(), reader.get(), &o), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  CloseHandle(ev);
  reader.Close();
  EXPECT_EQ(VslHostLiveHandleCount(), 0u);
}

TEST_F(MsgQueue, WriteErrors) {
  End writer = Create(u"W", false, 4, 8);
  End reader = Create(u"W", true);
  // Eight characters and the terminator make 9 bytes, so the 9-byte write below stays inside the
  // array while exceeding the queue's limit of 8.
  char data[9] = "12345678";

  EXPECT_FALSE(WriteMsgQueue(reader.get(), data, 4, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(WriteMsgQueue(writer.get(), data, 9, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_FALSE(WriteMsgQueue(writer.get(), nullptr, 4, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(WriteMsgQueue(writer.get(), data, 0, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(WriteMsgQueue(reinterpret_cast<HANDLE>(0x7000), data, 4, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // None of the refused writes may have queued anything.
  EXPECT_EQ(Info(reader.get()).dwCurrentMessages, 0u);

  EXPECT_TRUE(WriteMsgQueue(writer.get(), data, 8, 0, 0));  // exactly the maximum
}

// The queue is empty and has a writer, so a valid read would time out. The bad arguments give
// their own errors instead, which shows that they are checked before the queue is.
TEST_F(MsgQueue, ReadErrors) {
  End writer = Create(u"R", false);
  End reader = Create(u"R", true);
  char buf[16];
  DWORD got = 0;
  EXPECT_FALSE(ReadMsgQueue(writer.get(), buf, sizeof(buf), &got, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(ReadMsgQueue(reader.get(), nullptr, sizeof(buf), &got, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(ReadMsgQueue(reader.get(), buf, 0, &got, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(ReadMsgQueue(reader.get(), buf, sizeof(buf), nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(ReadMsgQueue(reinterpret_cast<HANDLE>(0x7000), buf, sizeof(buf), &got, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(MsgQueue, ShortBufferGetsWhatFitsAndConsumesTheMessage) {
  End writer = Create(u"S", false, 4, 16);
  End reader = Create(u"S", true);
  ASSERT_TRUE(Write(writer.get(), "0123456789"));
  ASSERT_TRUE(Write(writer.get(), "next"));

  char buf[16] = {};
  DWORD got = 0;
  // The 10-byte message meets a 4-byte buffer: the call fails, yet 4 bytes are delivered and
  // counted. The other 6 are dropped, so the following read returns "next" and not "456789".
  EXPECT_FALSE(ReadMsgQueue(reader.get(), buf, 4, &got, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(buf[4], 0) << "nothing past the caller's buffer size is written";
  EXPECT_EQ(Read(reader.get()), "next");
}

// The expected strings use the format of Read: "ok" or the message on success, otherwise the error
// code in brackets.
struct BrokenCase {
  const char *what;
  DWORD flags;
  std::string writeAlone;  // writing with no reader attached
  std::string readAlone;   // reading an empty queue with no writer attached
};

void PrintTo(const BrokenCase &c, std::ostream *os) { *os << c.what; }

class MsgQueueBroken : public vsltest::HostTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(MsgQueueBroken, LoneEnds) {
  const BrokenCase &c = GetParam();
  {
    // The inner scope closes this end first. Both queues are unnamed, so the reader below gets a
    // separate, empty one.
    End writer = Create(nullptr, false, 4, 16, c.flags);
    BOOL ok = Write(writer.get(), "x");
    EXPECT_EQ(ok ? std::string("ok") : "<fail " + std::to_string(GetLastError()) + ">", c.writeAlone);
  }
  End reader = Create(nullptr, true, 4, 16, c.flags);
  // With the flag the read waits out its 20 ms and gives 1460; without it the missing writer gives
  // 233.
  EXPECT_EQ(Read(reader.get(), 20), c.readAlone);
}

INSTANTIATE_TEST_SUITE_P(Cases, MsgQueueBroken,
                         ::testing::Values(BrokenCase{"Strict", 0, "<fail 233>", "<fail 233>"},
                                           BrokenCase{"AllowBroken", MSGQUEUE_ALLOW_BROKEN, "ok", "<fail 1460>"}),
                         [](const auto &p) { return std::string(p.param.what); });

// On a queue without the flag, closing the last writer does not discard what it sent. The reader
// sees 233 only once the queue is drained.
TEST_F(MsgQueue, MessagesOutliveTheLastWriter) {
  End writer = Create(u"Drain", false);
  End reader = Create(u"Drain", true);
  ASSERT_TRUE(Write(writer.get(), "one"));
  ASSERT_TRUE(Write(writer.get(), "two"));
  writer.Close();
  EXPECT_EQ(Read(reader.get()), "one");
  EXPECT_EQ(Read(reader.get()), "two");
  EXPECT_EQ(Read(reader.get()), "<fail 233>");
}

// The write succeeds with no reader attached, and the message stays queued until one joins by
// name.
TEST_F(MsgQueue, AllowBrokenWriterQueuesForALaterReader) {
  End writer = Create(u"Later", false, 4, 16, MSGQUEUE_ALLOW_BROKEN);
  ASSERT_TRUE(Write(writer.get(), "early"));
  End reader = Create(u"Later", true);
  EXPECT_EQ(Read(reader.get()), "early");
}

// The parameter is the timeout in milliseconds.
class MsgQueueTimeout : public vsltest::HostTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(MsgQueueTimeout, EmptyReadAndFullWriteTimeOut) {
  const DWORD timeout = GetParam();
  // One slot is enough for a single write to fill the queue. The writer must also be open during
  // the empty read, or that read would fail with 233 instead of timing out.
  End writer = Create(u"T", false, 1, 16);
  End reader = Create(u"T", true);

  auto start = Clock::now();
  EXPECT_EQ(Read(reader.get(), timeout), "<fail 1460>");
  // Only a lower bound is checked, as a busy machine may return later than asked.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(timeout));

  ASSERT_TRUE(Write(writer.get(), "fills"));
  start = Clock::now();
  EXPECT_FALSE(Write(writer.get(), "overflow", timeout));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(timeout));
  // The write that timed out must not have replaced the queued message.
  EXPECT_EQ(Read(reader.get()), "fills");
}

INSTANTIATE_TEST_SUITE_P(Timeouts, MsgQueueTimeout, ::testing::Values(0u, 40u));

TEST_F(MsgQueue, ZeroMaxMessagesMeansNoLimit) {
  End writer = Create(u"Big", false, 0, 4);
  End reader = Create(u"Big", true);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(Write(writer.get(), std::to_string(i % 10))) << i;
  // A write end is signalled while there is room, so without a limit it still is after 1000
  // messages.
  EXPECT_EQ(WaitForSingleObject(writer.get(), 0), WAIT_OBJECT_0);
  MSGQUEUEINFO info = Info(reader.get());
  EXPECT_EQ(info.dwCurrentMessages, 1000u);
  EXPECT_EQ(info.dwMaxMessages, 0u);
}

TEST_F(MsgQueue, AlertMessageIsReadFirstAndOnlyOneIsOutstanding) {
  End writer = Create(u"Alert", false, 8, 16);
  End reader = Create(u"Alert", true);
  ASSERT_TRUE(Write(writer.get(), "plain"));
  ASSERT_TRUE(Write(writer.get(), "alert", 0, MSGQUEUE_MSGALERT));
  // While one alert is unread, a further one is accepted but queued as an ordinary message: it
  // comes out after "plain" and with flags 0.
  ASSERT_TRUE(Write(writer.get(), "second alert", 0, MSGQUEUE_MSGALERT));
  EXPECT_FALSE(Write(writer.get(), "bad flag", 0, 0x10));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // Starts at a value no check expects, so a read that failed to set it would show.
  DWORD flags = 0xDEAD;
  EXPECT_EQ(Read(reader.get(), 0, &flags), "alert");
  EXPECT_EQ(flags, MSGQUEUE_MSGALERT);
  EXPECT_EQ(Read(reader.get(), 0, &flags), "plain");
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(Read(reader.get(), 0, &flags), "second alert");
  EXPECT_EQ(flags, 0u);

  // With the alert read, the next one jumps the queue again.
  ASSERT_TRUE(Write(writer.get(), "a"));
  ASSERT_TRUE(Write(writer.get(), "b", 0, MSGQUEUE_MSGALERT));
  EXPECT_EQ(Read(reader.get(), 0, &flags), "b");
  EXPECT_EQ(flags, MSGQUEUE_MSGALERT);
}

TEST_F(MsgQueue, InfoReportsCountsAndHighWaterMark) {
  End writer = Create(u"Info", false, 5, 12, MSGQUEUE_ALLOW_BROKEN);
  End reader = Create(u"Info", true);
  // A read end can be opened from a write handle, because the handle only identifies the queue.
  End reader2 = OpenOther(writer.get(), true);
  // Three messages set the high-water mark at 3. Two reads leave 1 and writing "d" makes 2, so the
  // current count is 2 while the mark stays at 3.
  for (const char *m : {"a", "b", "c"}) ASSERT_TRUE(Write(writer.get(), m));
  Read(reader.get());
  Read(reader2.get());
  ASSERT_TRUE(Write(writer.get(), "d"));

  MSGQUEUEINFO info = Info(writer.get());
  EXPECT_EQ(info.dwFlags, MSGQUEUE_ALLOW_BROKEN);
  EXPECT_EQ(info.dwMaxMessages, 5u);
  EXPECT_EQ(info.cbMaxMessage, 12u);
  EXPECT_EQ(info.dwCurrentMessages, 2u);
  EXPECT_EQ(info.dwMaxQueueMessages, 3u);
  EXPECT_EQ(info.wNumReaders, 2);
  EXPECT_EQ(info.wNumWriters, 1);

  reader2.Close();
  EXPECT_EQ(Info(writer.get()).wNumReaders, 1);
  // Release empties the End first, so its destructor does not close the same handle again.
  ASSERT_TRUE(CloseHandle(reader.Release()));  // CloseHandle closes an end too
  EXPECT_EQ(Info(writer.get()).wNumReaders, 0);
}

TEST_F(MsgQueue, InfoRejectsBadRecords) {
  End reader = Create(nullptr, true);
  MSGQUEUEINFO info{};
  info.dwSize = sizeof(info) - 4;
  EXPECT_FALSE(GetMsgQueueInfo(reader.get(), &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(GetMsgQueueInfo(reader.get(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  info.dwSize = sizeof(info);
  EXPECT_FALSE(GetMsgQueueInfo(reinterpret_cast<HANDLE>(0x7000), &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A read end is signalled while a message is queued and a write end while there is room. With a
// limit of 2, "m2" fills the queue, and reading "m1" makes both ends signalled again.
TEST_F(MsgQueue, ReadEndIsSignalledOnlyWhileAMessageIsQueued) {
  End writer = Create(u"Sig", false, 2, 16);
  End reader = Create(u"Sig", true);
  EXPECT_EQ(WaitForSingleObject(reader.get(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(writer.get(), 0), WAIT_OBJECT_0);

  ASSERT_TRUE(Write(writer.get(), "m1"));
  EXPECT_EQ(WaitForSingleObject(reader.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(reader.get(), 0), WAIT_OBJECT_0) << "a wait does not take the message";
  ASSERT_TRUE(Write(writer.get(), "m2"));
  EXPECT_EQ(WaitForSingleObject(writer.get(), 0), WAIT_TIMEOUT) << "full";

  EXPECT_EQ(Read(reader.get()), "m1");
  EXPECT_EQ(WaitForSingleObject(writer.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(reader.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(Read(reader.get()), "m2");
  EXPECT_EQ(WaitForSingleObject(reader.get(), 0), WAIT_TIMEOUT);
}

TEST_F(MsgQueue, WaitForMultipleObjectsWakesOnAMessage) {
  End writer = Create(u"Multi", false);
  End reader = Create(u"Multi", true);
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(stop, nullptr);
  // The order matters: the reader at index 1 is reported as WAIT_OBJECT_0 + 1, and stop at index 0
  // wins when both are signalled.
  const HANDLE handles[2] = {stop, reader.get()};

  // The 5-second limit ends the wait even if the message never wakes it.
  auto waited = std::async(std::launch::async, [&] { return WaitForMultipleObjects(2, handles, FALSE, 5000); });
  LetItBlock();
  ASSERT_TRUE(Write(writer.get(), "go"));
  EXPECT_EQ(waited.get(), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(Read(reader.get()), "go");

  // Both signalled: the lower index wins.
  ASSERT_TRUE(Write(writer.get(), "again"));
  SetEvent(stop);
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_OBJECT_0);
  CloseHandle(stop);
}

// 500 numbers pass through 3 slots, so the producer has to wait whenever the reader falls behind.
// Comparing each read with its index catches a lost, repeated or reordered message.
TEST_F(MsgQueue, ProducerAndConsumerThreadsKeepOrderThroughAFullQueue) {
  End writer = Create(u"Flow", false, 3, 16);
  End reader = Create(u"Flow", true);
  constexpr int kCount = 500;
  std::thread producer([&] {
    for (int i = 0; i < kCount; ++i) {
      if (!Write(writer.get(), std::to_string(i), INFINITE)) ADD_FAILURE() << "write " << i << " error " << GetLastError();
    }
  });
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(Read(reader.get(), 5000), std::to_string(i));
  producer.join();
  // The high-water mark shows that blocked writes never pushed the queue past its limit.
  EXPECT_LE(Info(reader.get()).dwMaxQueueMessages, 3u);
}

// One way of releasing a blocked call: which call blocks, which end is closed, and the text the
// call must then return.
struct ReleaseCase {
  const char *what;
  bool blockOnWrite;  // else a blocked read
  bool closeOwnEnd;   // else close the other end
  DWORD flags;
  std::string expect;
};

void PrintTo(const ReleaseCase &c, std::ostream *os) { *os << c.what; }

class MsgQueueRelease : public vsltest::HostTest, public ::testing::WithParamInterface<ReleaseCase> {};

// A thread blocked without a time limit is released when an end closes.
TEST_P(MsgQueueRelease, BlockedCallReturnsWhenAnEndCloses) {
  const ReleaseCase &c = GetParam();
  End writer = Create(u"Rel", false, 1, 16, c.flags);
  End reader = Create(u"Rel", true);
  if (c.blockOnWrite) {
    // The queue holds one message, so this fills it and the next write has to block.
    ASSERT_TRUE(Write(writer.get(), "fill"));
  }
  // The handle is copied out because Close sets the End's own copy to null while the other thread
  // still needs the value.
  HANDLE blocked = c.blockOnWrite ? writer.get() : reader.get();

  auto result = std::async(std::launch::async, [&] {
    if (!c.blockOnWrite) return Read(blocked, INFINITE);
    if (Write(blocked, "more", INFINITE)) return std::string("ok");
    return "<fail " + std::to_string(GetLastError()) + ">";
  });
  LetItBlock();
  // Equal flags pick the writer. A blocked write closing its own end is true and true, giving the
  // writer; a blocked read closing its own end is false and true, giving the reader.
  End &toClose = (c.blockOnWrite == c.closeOwnEnd) ? writer : reader;
  ASSERT_TRUE(toClose.Close());
  EXPECT_EQ(Released(result), c.expect);
}

// Closing the end in use gives 6, and losing the last end on the other side gives 233. The
// broken-queue flag does not change the first.
INSTANTIATE_TEST_SUITE_P(
    Cases, MsgQueueRelease,
    ::testing::Values(ReleaseCase{"ReadOwnEndClosed", false, true, 0, "<fail 6>"},
                      ReleaseCase{"ReadLastWriterGone", false, false, 0, "<fail 233>"},
                      ReleaseCase{"WriteOwnEndClosed", true, true, 0, "<fail 6>"},
                      ReleaseCase{"WriteLastReaderGone", true, false, 0, "<fail 233>"},
                      ReleaseCase{"AllowBrokenReadOwnEndClosed", false, true, MSGQUEUE_ALLOW_BROKEN, "<fail 6>"}),
    [](const auto &p) { return std::string(p.param.what); });

TEST_F(MsgQueue, AllowBrokenReaderKeepsWaitingAfterTheLastWriterLeaves) {
  End writer = Create(u"Keep", false, 4, 16, MSGQUEUE_ALLOW_BROKEN);
  End reader = Create(u"Keep", true);
  auto result = std::async(std::launch::async, [&] { return Read(reader.get(), INFINITE); });
  LetItBlock();
  writer.Close();
  // Still blocked 100 ms after the writer left, where a queue without the flag would have returned
  // 233.
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // The waiting reader keeps the queue and its name alive, so this create joins it, and the write
  // then releases the read.
  End writer2 = Create(u"Keep", false);
  ASSERT_TRUE(Write(writer2.get(), "new writer"));
  EXPECT_EQ(Released(result), "new writer");
}

TEST_F(MsgQueue, ClosingAReadEndFailsAWaitOnIt) {
  End writer = Create(u"WaitClose", false);
  End reader = Create(u"WaitClose", true);
  // Copied because Close clears the End's handle, and the value is used again after that.
  const HANDLE h = reader.get();
  auto waited = std::async(std::launch::async, [h] {
    DWORD r = WaitForSingleObject(h, INFINITE);
    // The last error belongs to the thread, so it is read on the waiting thread and returned along
    // with the result.
    return std::make_pair(r, GetLastError());
  });
  LetItBlock();
  ASSERT_TRUE(reader.Close());
  auto [r, error] = Released(waited);
  EXPECT_EQ(r, WAIT_FAILED);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // A new wait on the closed handle fails too.
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
}

TEST_F(MsgQueue, CloseChecksTheHandleAndEveryHandleGoes) {
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // CloseMsgQueue takes only queue ends; it refuses the event and leaves it open.
  EXPECT_FALSE(CloseMsgQueue(ev));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(SetEvent(ev)) << "the event is still open";
  CloseHandle(ev);

  // Each round leaves an unread message and closes four ends on leaving the scope. Unread data
  // must not keep a queue or its handles alive.
  for (int round = 0; round < 3; ++round) {
    End w = Create(u"Cycle", false, 4, 16, MSGQUEUE_ALLOW_BROKEN);
    End r = Create(u"Cycle", true);
    End other = OpenOther(r.get(), false);
    End unnamed = Create(nullptr, true);
    ASSERT_TRUE(Write(other.get(), "left behind"));
  }
  EXPECT_EQ(VslHostLiveHandleCount(), 0u);

  End once = Create(nullptr, true);
  HANDLE h = once.get();
  EXPECT_TRUE(once.Close());
  // Calls the host directly, as a second End::Close would return TRUE without asking it.
  EXPECT_FALSE(CloseMsgQueue(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
