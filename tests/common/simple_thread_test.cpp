#include "common/simple_thread.h"

#include <atomic>
#include <memory>

#include "support/test_support.h"
#include "vslhost/control.h"

namespace {

using vsl::common::SimpleThread;

// What a worker sees: its runs, and a gate it waits at until the test opens it.
struct Worker {
  Worker()
      : entered(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        gate(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Worker() {
    CloseHandle(entered);
    CloseHandle(gate);
    CloseHandle(done);
  }
  Worker(const Worker &) = delete;
  Worker &operator=(const Worker &) = delete;

  HANDLE entered;
  HANDLE gate;
  HANDLE done;
  std::atomic<int> runs{0};
  std::atomic<void *> seen{nullptr};
};

DWORD GatedEntry(void *argument) {
  auto *w = static_cast<Worker *>(argument);
  w->seen = argument;
  int run = ++w->runs;
  SetEvent(w->entered);
  WaitForSingleObject(w->gate, INFINITE);
  SetEvent(w->done);
  return 100u + static_cast<DWORD>(run);
}

class SimpleThreadTest : public vsltest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    worker_ = std::make_unique<Worker>();
    ASSERT_NE(worker_->gate, nullptr);
  }
  void TearDown() override {
    worker_.reset();
    HostTest::TearDown();
  }
  bool Entered() { return WaitForSingleObject(worker_->entered, 5000) == WAIT_OBJECT_0; }

  std::unique_ptr<Worker> worker_;
};

TEST_F(SimpleThreadTest, RunsEntryWithArgumentAndEndsWithItsResult) {
  SimpleThread thread(GatedEntry, worker_.get());
  EXPECT_EQ(thread.ThreadHandle(), nullptr);
  thread.Wait();  // nothing started: returns at once
  SetEvent(worker_->gate);
  thread.Start();
  thread.Wait();
  EXPECT_EQ(worker_->runs, 1);
  EXPECT_EQ(worker_->seen, worker_.get());
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread.ThreadHandle(), &code));
  EXPECT_EQ(code, 101u);
}

TEST_F(SimpleThreadTest, StartWhileRunningDoesNothing) {
  SimpleThread thread(GatedEntry, worker_.get());
  thread.Start();
  ASSERT_TRUE(Entered());
  HANDLE first = thread.ThreadHandle();
  const DWORD handles = VslHostLiveHandleCount();
  thread.Start();
  EXPECT_EQ(thread.ThreadHandle(), first);
  EXPECT_EQ(VslHostLiveHandleCount(), handles);
  SetEvent(worker_->gate);
  thread.Wait();
  EXPECT_EQ(worker_->runs, 1);
}

TEST_F(SimpleThreadTest, StartAfterTheEndRunsAFreshThread) {
  SimpleThread thread(GatedEntry, worker_.get());
  SetEvent(worker_->gate);
  thread.Start();
  thread.Wait();
  const DWORD handles = VslHostLiveHandleCount();
  thread.Start();
  thread.Wait();
  EXPECT_EQ(worker_->runs, 2);
  EXPECT_EQ(worker_->seen, worker_.get());
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread.ThreadHandle(), &code));
  EXPECT_EQ(code, 102u);
  // The ended thread's handle was let go, not piled up.
  EXPECT_EQ(VslHostLiveHandleCount(), handles);
}

TEST_F(SimpleThreadTest, DestroyingDoesNotEndARunningThread) {
  const DWORD handles = VslHostLiveHandleCount();
  {
    SimpleThread thread(GatedEntry, worker_.get());
    thread.Start();
    ASSERT_TRUE(Entered());
  }
  // The handle is gone, the thread is not: it still waits at the gate.
  EXPECT_EQ(VslHostLiveHandleCount(), handles);
  EXPECT_EQ(WaitForSingleObject(worker_->done, 0), WAIT_TIMEOUT);
  SetEvent(worker_->gate);
  // With no handle left, the worker's last act is what the test can join on.
  EXPECT_EQ(WaitForSingleObject(worker_->done, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(worker_->runs, 1);
}

DWORD Exits(void *) {
  ExitThread(7);
  return 0;
}

TEST_F(SimpleThreadTest, EntryLeavingByExitThreadKeepsItsCode) {
  // Under the leak checker this also shows that the thread's start record
  // goes when entry never returns.
  SimpleThread thread(Exits, nullptr);
  thread.Start();
  thread.Wait();
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread.ThreadHandle(), &code));
  EXPECT_EQ(code, 7u);
}

TEST_F(SimpleThreadTest, NoEntryCannotStart) {
  SimpleThread thread(nullptr, nullptr);
  try {
    thread.Start();
    FAIL() << "started a thread with nothing to run";
  } catch (const char *message) {
    EXPECT_STREQ(message, "SimpleThread::Start: Unable to start thread.");
  }
  EXPECT_EQ(thread.ThreadHandle(), nullptr);
}

// The owner's type can derive; destruction through the base reaches it.
struct OwnedThread : SimpleThread {
  OwnedThread(Worker *w, bool *destroyed) : SimpleThread(GatedEntry, w), destroyed_(destroyed) {}
  ~OwnedThread() override { *destroyed_ = true; }
  bool *destroyed_;
};

TEST_F(SimpleThreadTest, DestroyedThroughTheBase) {
  bool destroyed = false;
  std::unique_ptr<SimpleThread> thread = std::make_unique<OwnedThread>(worker_.get(), &destroyed);
  SetEvent(worker_->gate);
  thread->Start();
  thread->Wait();
  thread.reset();
  EXPECT_TRUE(destroyed);
}

}  // namespace
