#include "trigger/publishers.h"

#include <new>

MessageQueueTriggerEventPublisher::MessageQueueTriggerEventPublisher(const std::u16string &name)
    : queue_(vsl::trigger::CreateTriggerQueue(name, false)) {}

DWORD MessageQueueTriggerEventPublisher::Publish(const VSL::Trigger::TriggerEvent &event) {
  if (!queue_) return TRIGGER_STATUS_NOT_OPEN;

  MSGQUEUEINFO info{};
  info.dwSize = sizeof(info);
  if (GetMsgQueueInfo(queue_.get(), &info)) {
    // Nobody listens: the event has nowhere to go, which is no failure.
    if (info.wNumReaders == 0) return TRIGGER_STATUS_OK;
    // The last free slot is kept for a release, so that a press that got in
    // is always followed by the release that ends it.
    if (info.dwMaxMessages != 0 && info.dwMaxMessages > info.dwCurrentMessages &&
        info.dwMaxMessages - info.dwCurrentMessages == 1 && event.state == TRIGGER_STATE_PRESSED)
      return TRIGGER_STATUS_BUFFER_TOO_SMALL;
  }

  VSL::Trigger::TriggerEvent record = event;
  return WriteMsgQueue(queue_.get(), &record, sizeof(record), 0, 0) ? TRIGGER_STATUS_OK : TRIGGER_STATUS_NO_DRIVER;
}

EventsTriggerEventPublisher::EventsTriggerEventPublisher(const std::u16string &name)
    : on_(vsl::trigger::CreateOnEvent(name)), off_(vsl::trigger::CreateOffEvent(name)) {}

DWORD EventsTriggerEventPublisher::Publish(const VSL::Trigger::TriggerEvent &event) {
  if (!on_ || !off_) return TRIGGER_STATUS_NOT_OPEN;
  // Each transition clears the old state before it signals the new one, so
  // a listener never sees both events set.
  if (event.state == TRIGGER_STATE_RELEASED) {
    ResetEvent(on_.get());
    SetEvent(off_.get());
  } else {
    ResetEvent(off_.get());
    SetEvent(on_.get());
  }
  return TRIGGER_STATUS_OK;
}

VSL_API VSL::Trigger::TriggerEventPublisher *CreateEventPublisher(int kind, const std::u16string &name) {
  try {
    switch (kind) {
      case TRIGGER_PUBLISHER_QUEUE:
        return new MessageQueueTriggerEventPublisher(name);
      case TRIGGER_PUBLISHER_EVENTS:
        return new EventsTriggerEventPublisher(name);
      default:
        return nullptr;
    }
  } catch (...) {
    return nullptr;
  }
}
