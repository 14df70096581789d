// The trigger-control core that the flat API and the Java natives share: the
// reference count, the driver interface, the publisher of application events
// and one delivery path per consumer name, behind one lock. Each surface keeps
// a core of its own (the two work side by side in one process) and brings its
// own delivery: window messages for the flat API, Java callbacks for the
// natives.
//
// Locking and threads. The lock guards the count, the interface's ownership,
// the publisher and the path list, and is held only for short steps. The
// driver interface is handed out by shared ownership: a pass-through call
// keeps it alive for its duration without the lock, so teardown can never free
// it under a running request. No delivery path is stopped with the lock held:
// stopping waits for the consumer's worker, and that worker may be inside a
// delivery that calls back into the core. Paths taken out of the list are
// stopped by the calling thread once the lock is released or, when the caller
// is itself a worker inside a delivery (a listener that unregisters or
// disposes), by the reaper thread: a worker must never wait for itself, and
// two workers must never wait for each other.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VslSdkCommon/trigger.h"
#include "common/critical_section.h"
#include "common/platform.h"
#include "common/simple_thread.h"
#include "trigger/consumers.h"

namespace vsl::trigger {

// The driver interface shared between the core and the pass-through calls in
// flight: the last holder destroys it. (Counted by hand: a std::shared_ptr of
// an exported class would export the control block's vtable.)
class ApiRef {
 public:
  ApiRef() = default;
  explicit ApiRef(VSL::Trigger::TriggerApi *api);
  ApiRef(const ApiRef &other);
  ApiRef(ApiRef &&other) noexcept : shared_(std::exchange(other.shared_, nullptr)) {}
  ApiRef &operator=(ApiRef other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~ApiRef() { reset(); }

  void reset();
  VSL::Trigger::TriggerApi *get() const;
  VSL::Trigger::TriggerApi *operator->() const { return get(); }
  explicit operator bool() const { return shared_ != nullptr; }

 private:
  struct Shared;
  Shared *shared_ = nullptr;
};

// Where a delivery path hands its events, on the consumer's worker thread:
// the part each surface plugs in.
class DeliverySink {
 public:
  DeliverySink() = default;
  virtual ~DeliverySink() = default;
  DeliverySink(const DeliverySink &) = delete;
  DeliverySink &operator=(const DeliverySink &) = delete;

  virtual void Deliver(const VSL::Trigger::TriggerEvent &event) = 0;
  // On the worker too, once as it starts (before the first event) and once
  // as it ends (after the last): for a sink that holds something for the
  // worker's life.
  virtual void WorkerStarted() {}
  virtual void WorkerEnding() {}
};

// One delivery path: a queue consumer on the consumer's name whose events go
// to one sink.
class DeliveryPath final : public VSL::Trigger::TriggerConsumerListener, private WorkerHooks {
 public:
  DeliveryPath(std::u16string consumerName, std::unique_ptr<DeliverySink> sink);
  // Stops the consumer (waits for its worker) before the sink goes.
  ~DeliveryPath() override;
  DeliveryPath(const DeliveryPath &) = delete;
  DeliveryPath &operator=(const DeliveryPath &) = delete;

  const std::u16string &consumerName() const { return name_; }

  // Creates the queue consumer and starts it with this path as listener: a
  // trigger status; on failure no consumer is kept.
  DWORD Start();

  // Delivery has been stopped: events the worker still reads before it is
  // stopped go nowhere.
  void Retire() { retired_.store(true, std::memory_order_release); }

  void OnTriggerEvent(const VSL::Trigger::TriggerEvent &event) override;

  // Whether this thread is inside some path's delivery now.
  static bool InsideDelivery();

 private:
  void WorkerStarted() override { sink_->WorkerStarted(); }
  void WorkerEnding() override { sink_->WorkerEnding(); }

  std::u16string name_;
  std::unique_ptr<DeliverySink> sink_;
  std::unique_ptr<VSL::Trigger::TriggerConsumer> consumer_;
  std::atomic<bool> retired_{false};
};

using PathList = std::vector<std::unique_ptr<DeliveryPath>>;

// Stops and destroys delivery paths on a thread of its own, for callers that
// must not wait for a worker themselves. The thread runs while it has work and
// ends when it has none; Drain waits for it.
class Reaper {
 public:
  Reaper() = default;
  ~Reaper() = default;  // never runs: part of a never-destroyed core
  Reaper(const Reaper &) = delete;
  Reaper &operator=(const Reaper &) = delete;

  void Hand(PathList paths);
  // Waits until everything handed over so far is destroyed. Not for a thread
  // inside a delivery.
  void Drain();

 private:
  static DWORD Run(void *self);

  common::CriticalSection lock_;
  PathList pending_;
  bool running_ = false;
  std::unique_ptr<common::SimpleThread> thread_;
};

// A core is kept in a ProcessState (never destroyed); its lock is its own.
class ControlCore {
 public:
  ControlCore() = default;
  ControlCore(const ControlCore &) = delete;
  ControlCore &operator=(const ControlCore &) = delete;

  void AddReference();
  // Drops one reference; the last ends every path, the publisher and the
  // driver interface. One release too many is harmless.
  void ReleaseReference();

  // Creates and opens the driver interface unless there is one: OK, the
  // interface's Open status (no interface is kept then), or
  // TRIGGER_STATUS_NO_MEMORY when none could be made.
  DWORD Initialize();

  // The driver interface, or an empty reference when not initialised.
  ApiRef Api();

  // Publishes a press or a release (exactly one of the two flags) to the
  // observer queue: the publisher's status, TRIGGER_STATUS_NO_MEMORY when no
  // publisher could be made, TRIGGER_STATUS_INVALID_PARAMETER for other flags
  // (statuses a publisher never gives). The publisher is made before the
  // flags are looked at, so that a call with bad flags still leaves one for
  // the next; a publisher that failed once is dropped, and the next call
  // opens the queue afresh.
  DWORD PublishEvent(DWORD sourceId, DWORD flags);

  // Ends the consumer's path, if it has one, and starts `path` in its place
  // (none: delivery just stops). The path's Start status; a path that does
  // not start is not kept.
  DWORD SetDelivery(const std::u16string &consumerName, std::unique_ptr<DeliveryPath> path);

 private:
  // Ends paths taken out of the list; called without the lock.
  void EndPaths(PathList paths);

  common::CriticalSection lock_;
  DWORD references_ = 0;
  ApiRef api_;
  std::unique_ptr<VSL::Trigger::TriggerEventPublisher> publisher_;
  PathList paths_;
  Reaper reaper_;
};

// A consumer list as the driver answers it (names each ended by a NUL) checked
// against what the driver reported: every one of the `count` names must end
// within `size` characters. The names' (start, length) in order; false when a
// name runs past the size.
bool SplitConsumerList(const WCHAR *list, DWORD size, DWORD count,
                       std::vector<std::pair<std::size_t, std::size_t>> &names);

// No terminal has anywhere near this many trigger sources; a driver that
// claims more is answering garbage, and the lookup does not allocate for it.
inline constexpr DWORD kMaxTriggerSources = 0x10000;

}  // namespace vsl::trigger
