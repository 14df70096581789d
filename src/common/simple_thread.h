// One worker thread running an entry function with an argument.
//
// The owner starts it, makes its loop end (by an event, or by closing the
// queue it reads) and waits for it. Destruction only lets go of the thread
// handle: it neither stops nor waits for a thread that still runs, so an
// owner that forgets to stop and Wait() leaves the thread running on its own.
//
// Failures are thrown as narrow strings holding the message.
#pragma once

#include "common/platform.h"

namespace vsl::common {

class SimpleThread {
 public:
  using Entry = DWORD (*)(void *argument);

  // The argument stays the creator's; the thread only passes it to entry.
  // Throws "SimpleThread: Out of memory.".
  SimpleThread(Entry entry, void *argument);
  virtual ~SimpleThread();
  SimpleThread(const SimpleThread &) = delete;
  SimpleThread &operator=(const SimpleThread &) = delete;

  // Starts the thread unless it still runs; a thread that has ended is
  // replaced by a fresh one with the same entry and argument. Throws
  // "SimpleThread::Start: Out of memory." or
  // "SimpleThread::Start: Unable to start thread.".
  void Start();

  // Waits without a time limit for the thread to end (nothing when it never
  // started). Not to be called from the thread itself.
  void Wait();

  // The running or last thread (null before the first start), for an owner
  // that waits on it together with other objects or reads its exit code.
  HANDLE ThreadHandle() const { return record_->thread; }

 private:
  struct StartRecord {
    Entry entry;
    void *argument;
    HANDLE thread;  // null before the first start
  };

  static DWORD Trampoline(LPVOID copy);

  StartRecord *record_;
};

}  // namespace vsl::common
