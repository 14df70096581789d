#include "trigger/control_core.h"

#include <new>

#include "vslproto/trigger.h"

namespace vsl::trigger {

using VSL::Trigger::TriggerApi;
using VSL::Trigger::TriggerEvent;

// --- ApiRef -----------------------------------------------------------------------

struct ApiRef::Shared {
  std::unique_ptr<TriggerApi> api;
  std::atomic<long> refs;
};

ApiRef::ApiRef(TriggerApi *api) {
  std::unique_ptr<TriggerApi> owned(api);
  if (owned) shared_ = new Shared{std::move(owned), {1}};
}

ApiRef::ApiRef(const ApiRef &other) : shared_(other.shared_) {
  if (shared_ != nullptr) shared_->refs.fetch_add(1, std::memory_order_relaxed);
}

void ApiRef::reset() {
  Shared *shared = std::exchange(shared_, nullptr);
  if (shared != nullptr && shared->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete shared;
}

TriggerApi *ApiRef::get() const { return shared_ != nullptr ? shared_->api.get() : nullptr; }

// --- DeliveryPath -----------------------------------------------------------------

namespace {
// The path whose delivery this thread is running now, if any.
thread_local const DeliveryPath *t_delivering = nullptr;
}  // namespace

DeliveryPath::DeliveryPath(std::u16string consumerName, std::unique_ptr<DeliverySink> sink)
    : name_(std::move(consumerName)), sink_(std::move(sink)) {}

DeliveryPath::~DeliveryPath() {
  // The worker calls into the sink; it has to be gone first.
  consumer_.reset();
}

DWORD DeliveryPath::Start() {
  auto consumer = std::make_unique<MessageQueueTriggerConsumer>(name_);
  consumer->SetWorkerHooks(this);
  const DWORD status = consumer->Start(this);
  if (status == TRIGGER_STATUS_OK) consumer_ = std::move(consumer);
  return status;
}

void DeliveryPath::OnTriggerEvent(const TriggerEvent &event) {
  if (retired_.load(std::memory_order_acquire)) return;
  const DeliveryPath *outer = t_delivering;
  t_delivering = this;
  sink_->Deliver(event);
  t_delivering = outer;
}

bool DeliveryPath::InsideDelivery() { return t_delivering != nullptr; }

// --- Reaper -----------------------------------------------------------------------

void Reaper::Hand(PathList paths) {
  if (paths.empty()) return;
  std::unique_ptr<common::SimpleThread> finished;
  {
    common::ScopedLock lock(lock_);
    try {
      pending_.reserve(pending_.size() + paths.size());
    } catch (const std::bad_alloc &) {
      // Destroying them here could mean waiting for this very thread; a path
      // left running (and retired, so it delivers nothing) is the lesser harm.
      NKDbgPrintfW(u"Trigger delivery paths could not be stopped: out of memory.\r\n");
      for (auto &path : paths) static_cast<void>(path.release());
      return;
    }
    for (auto &path : paths) pending_.push_back(std::move(path));
    if (!running_) {
      finished = std::move(thread_);
      try {
        auto thread = std::make_unique<common::SimpleThread>(&Reaper::Run, this);
        thread->Start();
        thread_ = std::move(thread);
        running_ = true;
      } catch (...) {
        // No thread to be had: the work stays pending for the next Hand or
        // for Drain, which then does it on its own thread.
        NKDbgPrintfW(u"Trigger delivery paths could not be stopped now; deferred.\r\n");
      }
    }
  }
  // A thread that found no more work has ended or is ending.
  if (finished) finished->Wait();
}

void Reaper::Drain() {
  for (;;) {
    std::unique_ptr<common::SimpleThread> thread;
    PathList work;
    {
      common::ScopedLock lock(lock_);
      thread = std::move(thread_);
      if (!running_) work = std::move(pending_);
    }
    work.clear();
    if (!thread) return;
    thread->Wait();
  }
}

DWORD Reaper::Run(void *self) {
  auto *reaper = static_cast<Reaper *>(self);
  for (;;) {
    PathList work;
    {
      common::ScopedLock lock(reaper->lock_);
      if (reaper->pending_.empty()) {
        reaper->running_ = false;
        return 0;
      }
      work = std::move(reaper->pending_);
      reaper->pending_.clear();
    }
    work.clear();  // stops each consumer, waiting for its worker
  }
}

// --- ControlCore ------------------------------------------------------------------

void ControlCore::AddReference() {
  common::ScopedLock lock(lock_);
  ++references_;
}

void ControlCore::ReleaseReference() {
  PathList paths;
  ApiRef api;
  std::unique_ptr<VSL::Trigger::TriggerEventPublisher> publisher;
  {
    common::ScopedLock lock(lock_);
    // One release too many must not wrap the count around and keep the
    // state alive for ever after.
    if (references_ == 0) return;
    if (--references_ != 0) return;
    paths = std::move(paths_);
    paths_.clear();
    publisher = std::move(publisher_);
    api = std::move(api_);
  }
  EndPaths(std::move(paths));
  // Paths a delivery stopped earlier end here too, unless this is a delivery
  // itself: then the reaper finishes them on its own.
  if (!DeliveryPath::InsideDelivery()) reaper_.Drain();
  publisher.reset();
  api.reset();
}

DWORD ControlCore::Initialize() {
  common::ScopedLock lock(lock_);
  if (api_) return TRIGGER_STATUS_OK;
  ApiRef api(CreateTriggerDriverApi());
  if (!api) return TRIGGER_STATUS_NO_MEMORY;
  const DWORD status = api->Open();
  if (status == TRIGGER_STATUS_OK) api_ = std::move(api);
  return status;
}

ApiRef ControlCore::Api() {
  common::ScopedLock lock(lock_);
  return api_;
}

DWORD ControlCore::PublishEvent(DWORD sourceId, DWORD flags) {
  common::ScopedLock lock(lock_);
  if (!publisher_) {
    publisher_.reset(CreateEventPublisher(TRIGGER_PUBLISHER_QUEUE, proto::trigger::kObserverQueueName));
    if (!publisher_) return TRIGGER_STATUS_NO_MEMORY;
  }
  const DWORD which = flags & (TRIGGER_PUBLISH_RELEASE | TRIGGER_PUBLISH_PRESS);
  if (which == 0 || which == (TRIGGER_PUBLISH_RELEASE | TRIGGER_PUBLISH_PRESS)) return TRIGGER_STATUS_INVALID_PARAMETER;
  const TriggerEvent event{sizeof(TriggerEvent), sourceId,
                           which == TRIGGER_PUBLISH_RELEASE ? TRIGGER_STATE_RELEASED : TRIGGER_STATE_PRESSED};
  const DWORD status = publisher_->Publish(event);
  if (status != TRIGGER_STATUS_OK) publisher_.reset();
  return status;
}

DWORD ControlCore::SetDelivery(const std::u16string &consumerName, std::unique_ptr<DeliveryPath> path) {
  PathList removed;
  removed.reserve(1);
  DWORD status = TRIGGER_STATUS_OK;
  bool noMemory = false;
  {
    common::ScopedLock lock(lock_);
    // One path per consumer: an existing one goes first, whether it is
    // replaced or stopped.
    for (auto it = paths_.begin(); it != paths_.end(); ++it) {
      if ((*it)->consumerName() == consumerName) {
        removed.push_back(std::move(*it));
        paths_.erase(it);
        break;
      }
    }
    // Lack of memory from here on must not unwind through `removed`: a
    // delivery thread cannot destroy a path itself.
    if (path) {
      try {
        // Room in the list first: once the consumer runs, the path must not
        // be lost to a failed append.
        paths_.reserve(paths_.size() + 1);
        status = path->Start();
        if (status == TRIGGER_STATUS_OK) paths_.push_back(std::move(path));
      } catch (const std::bad_alloc &) {
        noMemory = true;
      }
    }
  }
  EndPaths(std::move(removed));
  path.reset();  // one that did not start has no worker to wait for
  if (noMemory) throw std::bad_alloc();
  return status;
}

void ControlCore::EndPaths(PathList paths) {
  for (auto &path : paths) path->Retire();
  if (DeliveryPath::InsideDelivery()) {
    reaper_.Hand(std::move(paths));
  } else {
    paths.clear();
  }
}

// --- consumer lists ---------------------------------------------------------------

bool SplitConsumerList(const WCHAR *list, DWORD size, DWORD count,
                       std::vector<std::pair<std::size_t, std::size_t>> &names) {
  names.clear();
  std::size_t at = 0;
  for (DWORD i = 0; i < count; ++i) {
    std::size_t end = at;
    while (end < size && list[end] != u'\0') ++end;
    if (end >= size) return false;
    names.emplace_back(at, end - at);
    at = end + 1;
  }
  return true;
}

}  // namespace vsl::trigger
