#include "trigger/consumers.h"

#include <exception>
#include <new>

#include "vslproto/trigger.h"

namespace vsl::trigger {

namespace proto = vsl::proto::trigger;
using VSL::Trigger::TriggerConsumerListener;
using VSL::Trigger::TriggerEvent;

HANDLE CreateTriggerQueue(const std::u16string &name, bool readAccess) {
  MSGQUEUEOPTIONS options{};
  options.dwSize = sizeof(options);
  options.dwFlags = MSGQUEUE_ALLOW_BROKEN;
  options.dwMaxMessages = proto::kQueueMaxMessages;
  options.cbMaxMessage = proto::kQueueMessageSize;
  options.bReadAccess = readAccess ? TRUE : FALSE;
  return CreateMsgQueue(name.c_str(), &options);
}

HANDLE CreateOnEvent(const std::u16string &name) {
  const std::u16string full = name + u"On";
  return CreateEventW(nullptr, TRUE, FALSE, full.c_str());
}

HANDLE CreateOffEvent(const std::u16string &name) {
  const std::u16string full = name + u"Off";
  return CreateEventW(nullptr, TRUE, TRUE, full.c_str());
}

DWORD ConsumerBase::Start(TriggerConsumerListener *listener) {
  if (thread_) {
    if (WaitForSingleObject(thread_->ThreadHandle(), 0) == WAIT_TIMEOUT) return TRIGGER_STATUS_OK;
    // The thread ended by itself (its wait failed): the consumer stopped on
    // its own and may be started afresh.
    thread_.reset();
    stopEvent_.Reset();
  }
  if (listener == nullptr) return TRIGGER_STATUS_INVALID_PARAMETER;

  stopEvent_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stopEvent_) return TRIGGER_STATUS_NO_MEMORY;
  listener_ = listener;
  Prepare();
  try {
    auto thread = std::make_unique<vsl::common::SimpleThread>(&ConsumerBase::Run, this);
    thread->Start();
    thread_ = std::move(thread);
  } catch (...) {
    // Out of memory or no thread to be had: the callers' surfaces take no
    // exceptions, so this becomes a status and the consumer stays stopped.
    stopEvent_.Reset();
    listener_ = nullptr;
    return TRIGGER_STATUS_NO_MEMORY;
  }
  return TRIGGER_STATUS_OK;
}

void ConsumerBase::Stop() {
  if (!thread_) return;
  SetEvent(stopEvent_.get());
  thread_->Wait();
  thread_.reset();
  stopEvent_.Reset();
  listener_ = nullptr;
}

void ConsumerBase::Deliver(const TriggerEvent &event) const {
  try {
    listener_->OnTriggerEvent(event);
  } catch (const std::exception &) {
    NKDbgPrintfW(u"Trigger listener failed; event dropped.\r\n");
  } catch (const char *) {
    NKDbgPrintfW(u"Trigger listener failed; event dropped.\r\n");
  }
}

DWORD ConsumerBase::Run(void *self) {
  auto *consumer = static_cast<ConsumerBase *>(self);
  if (consumer->hooks_ != nullptr) consumer->hooks_->WorkerStarted();
  consumer->Listen();
  if (consumer->hooks_ != nullptr) consumer->hooks_->WorkerEnding();
  return 0;
}

}  // namespace vsl::trigger

MessageQueueTriggerConsumer::MessageQueueTriggerConsumer(const std::u16string &name)
    : queue_(vsl::trigger::CreateTriggerQueue(name, true)) {}

MessageQueueTriggerConsumer::~MessageQueueTriggerConsumer() { Stop(); }

void MessageQueueTriggerConsumer::Listen() {
  // A queue that could not be created is a null handle here: the wait fails
  // and the thread ends at once.
  const HANDLE handles[2] = {StopEvent(), queue_.get()};
  for (;;) {
    const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (woken != WAIT_OBJECT_0 + 1) return;  // stop, or a failed wait
    ReadOne();
  }
}

void MessageQueueTriggerConsumer::ReadOne() const {
  VSL::Trigger::TriggerEvent event{};
  DWORD bytes = 0;
  DWORD flags = 0;
  if (!ReadMsgQueue(queue_.get(), &event, sizeof(event), &bytes, 0, &flags)) {
    NKDbgPrintfW(u"Read failed.\r\n");
    return;
  }
  // A message shorter than a record would hand the listener fields nobody
  // wrote; it is reported by its length, a whole record by its size field.
  if (bytes != sizeof(event)) {
    NKDbgPrintfW(u"Invalid trigger event (%u bytes) discarded.\r\n", static_cast<unsigned>(bytes));
    return;
  }
  if (event.size != sizeof(event)) {
    NKDbgPrintfW(u"Invalid trigger event (%u bytes) discarded.\r\n", static_cast<unsigned>(event.size));
    return;
  }
  Deliver(event);
}

EventTriggerConsumer::EventTriggerConsumer(const std::u16string &name)
    : on_(vsl::trigger::CreateOnEvent(name)), off_(vsl::trigger::CreateOffEvent(name)) {}

EventTriggerConsumer::~EventTriggerConsumer() { Stop(); }

void EventTriggerConsumer::Prepare() {
  // Started while the trigger is on, the next thing to happen is its release.
  // This is looked at before Start returns rather than when the worker gets
  // going, so that a press made right after Start is never taken for the
  // state the consumer started in, and lost.
  startsAwaitingOn_ = WaitForSingleObject(on_.get(), 0) != WAIT_OBJECT_0;
}

void EventTriggerConsumer::Listen() {
  bool awaitingOn = startsAwaitingOn_;
  for (;;) {
    const HANDLE handles[2] = {StopEvent(), awaitingOn ? on_.get() : off_.get()};
    const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (woken != WAIT_OBJECT_0 + 1) return;  // stop, or a failed wait
    const VSL::Trigger::TriggerEvent event{sizeof(VSL::Trigger::TriggerEvent), 0,
                                           awaitingOn ? TRIGGER_STATE_EVENT_ON : TRIGGER_STATE_EVENT_OFF};
    awaitingOn = !awaitingOn;
    Deliver(event);
  }
}

VSL_API VSL::Trigger::TriggerConsumer *CreateTriggerConsumer(int kind, const std::u16string &name) {
  try {
    switch (kind) {
      case TRIGGER_CONSUMER_EVENTS:
        return new EventTriggerConsumer(name);
      case TRIGGER_CONSUMER_QUEUE:
        return new MessageQueueTriggerConsumer(name);
      default:
        return nullptr;
    }
  } catch (...) {
    return nullptr;
  }
}
