#include "common/simple_thread.h"

#include <memory>
#include <new>

namespace vsl::common {

SimpleThread::SimpleThread(Entry entry, void *argument)
    : record_(new (std::nothrow) StartRecord{entry, argument, nullptr}) {
  if (record_ == nullptr) throw "SimpleThread: Out of memory.";
}

SimpleThread::~SimpleThread() {
  if (record_->thread != nullptr) CloseHandle(record_->thread);
  delete record_;
}

void SimpleThread::Start() {
  if (record_->thread != nullptr) {
    if (WaitForSingleObject(record_->thread, 0) == WAIT_TIMEOUT) return;
    CloseHandle(record_->thread);
    record_->thread = nullptr;
  }
  // A thread with nothing to run cannot be started.
  if (record_->entry == nullptr) throw "SimpleThread::Start: Unable to start thread.";
  // The thread gets a copy of its own: it must not depend on this object,
  // which may be gone before the thread ends.
  std::unique_ptr<StartRecord> copy(new (std::nothrow) StartRecord(*record_));
  if (!copy) throw "SimpleThread::Start: Out of memory.";
  HANDLE thread = CreateThread(nullptr, 0, &SimpleThread::Trampoline, copy.get(), 0, nullptr);
  if (thread == nullptr) throw "SimpleThread::Start: Unable to start thread.";
  copy.release();  // the thread's now
  record_->thread = thread;
}

void SimpleThread::Wait() {
  if (record_->thread != nullptr) WaitForSingleObject(record_->thread, INFINITE);
}

DWORD SimpleThread::Trampoline(LPVOID copy) {
  // Freed before entry runs, so it goes also when entry leaves by ExitThread
  // or an exception.
  std::unique_ptr<StartRecord> record(static_cast<StartRecord *>(copy));
  Entry entry = record->entry;
  void *argument = record->argument;
  record.reset();
  return entry(argument);
}

}  // namespace vsl::common
