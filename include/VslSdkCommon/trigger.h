// Triggers: the driver interface, consumers and publishers, and the trigger
// control API (flat functions and the exported interface class).
#pragma once

#include <string>

#include "VslSdkCommon/sdk_types.h"

// Trigger statuses: small numbers returned by every trigger operation.
#define TRIGGER_STATUS_OK 0u
#define TRIGGER_STATUS_NO_DRIVER 1u
#define TRIGGER_STATUS_NO_MEMORY 2u
#define TRIGGER_STATUS_INVALID_PARAMETER 3u
#define TRIGGER_STATUS_NOT_FOUND 4u
#define TRIGGER_STATUS_BUFFER_TOO_SMALL 7u
#define TRIGGER_STATUS_ALREADY_EXISTS 9u
#define TRIGGER_STATUS_REQUEST_FAILED 12u
#define TRIGGER_STATUS_MAPPING_CONFLICT 15u
#define TRIGGER_STATUS_NOT_OPEN 16u

// Mapping flags the library knows; the other bits are the driver's.
#define TRIGGER_MAPPING_IF_ABSENT 0x100u
#define TRIGGER_MAPPING_TEMPORARY 0x200u

// Kinds of CreateTriggerConsumer (also the delivery types of RegisterConsumer).
#define TRIGGER_CONSUMER_EVENTS 1
#define TRIGGER_CONSUMER_QUEUE 2
// Kinds of CreateEventPublisher (numbered differently).
#define TRIGGER_PUBLISHER_QUEUE 0
#define TRIGGER_PUBLISHER_EVENTS 1

// Flags of PublishEventInternal.
#define TRIGGER_PUBLISH_RELEASE 0x1u
#define TRIGGER_PUBLISH_PRESS 0x2u

// The window message that carries a trigger event: wParam source id, lParam state.
#define TRIGGER_EVENT_MESSAGE 0x462u

// Trigger states in consumer records.
#define TRIGGER_STATE_RELEASED 0u  // published release
#define TRIGGER_STATE_PRESSED 1u   // published press; also Off from a named-event consumer
#define TRIGGER_STATE_EVENT_OFF 1u
#define TRIGGER_STATE_EVENT_ON 2u

namespace VSL::Trigger {

// The 12-byte event record.
struct TriggerEvent {
  DWORD size;  // 12
  DWORD sourceId;
  DWORD state;
};
static_assert(sizeof(TriggerEvent) == 12, "TriggerEvent is the driver's 12-byte record");

// Client of the trigger driver "TGR1:". Every operation returns a trigger status.
class VSL_API TriggerApi {
 public:
  virtual ~TriggerApi();
  virtual DWORD Open() = 0;
  virtual DWORD SetSourceDoubleClickTime(DWORD sourceId, DWORD time) = 0;
  virtual DWORD SetDoubleClickTime(DWORD time) = 0;
  virtual DWORD GetDoubleClickTime(DWORD sourceId, DWORD *time) = 0;
  virtual DWORD GetRegisteredConsumers(WCHAR *buffer, DWORD *sizeChars, DWORD *count) = 0;
  virtual DWORD GetAssociatedConsumers(DWORD sourceId, WCHAR *buffer, DWORD *sizeChars, DWORD *count) = 0;
  virtual DWORD RegisterConsumer(const WCHAR *consumerName, DWORD deliveryType) = 0;
  virtual DWORD DeregisterConsumer(const WCHAR *consumerName) = 0;
  virtual DWORD AddMapping(DWORD sourceId, const WCHAR *consumerName, DWORD flags) = 0;
  virtual DWORD RemoveMapping(DWORD sourceId, const WCHAR *consumerName) = 0;
  virtual DWORD RemoveAllMappings(DWORD sourceId) = 0;
  // Requests 0x800D203B, 0x800D203F and 0x800D2043: carried, not interpreted.
  virtual DWORD Request12(DWORD value, const WCHAR *text, DWORD *result) = 0;
  virtual DWORD Request13(DWORD value, DWORD *inOut, DWORD *result) = 0;
  virtual DWORD Request14(DWORD value, void *buffer, DWORD *inOut, DWORD *result) = 0;
  virtual DWORD SetTriggerSourceFriendlyName(DWORD sourceId, const WCHAR *name) = 0;
  virtual DWORD RemoveTriggerSourceFriendlyName(DWORD sourceId) = 0;
  virtual DWORD GetTriggerSourceFriendlyName(DWORD sourceId, WCHAR *buffer, DWORD *sizeChars) = 0;
  virtual DWORD EnumerateTriggerSources(DWORD *ids, DWORD *count) = 0;
};

class VSL_API TriggerConsumerListener {
 public:
  virtual ~TriggerConsumerListener();
  virtual void OnTriggerEvent(const TriggerEvent &event) = 0;
};

class VSL_API TriggerConsumer {
 public:
  virtual ~TriggerConsumer();
  virtual DWORD Start(TriggerConsumerListener *listener) = 0;
  virtual void Stop() = 0;
};

class VSL_API TriggerEventPublisher {
 public:
  virtual ~TriggerEventPublisher();
  virtual DWORD Publish(const TriggerEvent &event) = 0;
};

}  // namespace VSL::Trigger

// A new, closed driver interface, or null; the caller deletes it.
VSL_EXTERN_C VSL_API VSL::Trigger::TriggerApi *CreateTriggerDriverApi();
// Consumers and publishers; the caller deletes them. Null for an unknown kind.
VSL_API VSL::Trigger::TriggerConsumer *CreateTriggerConsumer(int kind, const std::u16string &name);
VSL_API VSL::Trigger::TriggerEventPublisher *CreateEventPublisher(int kind, const std::u16string &name);

// The flat trigger control API. Text is UTF-16; results are trigger statuses.
VSL_EXTERN_C {
VSL_API DWORD CreateTriggerControlInternal(void);
VSL_API DWORD DestroyTriggerControlInternal(void);
VSL_API DWORD InitializeInternal(void);
VSL_API DWORD RegisterConsumerInternal(const WCHAR *consumerName);
VSL_API DWORD DeregisterConsumerInternal(const WCHAR *consumerName);
// Names separated (and ended) by a tab; capacity must exceed the driver's need by 100 characters.
VSL_API DWORD GetRegisteredConsumersInternal(WCHAR *text, DWORD capacityChars);
VSL_API DWORD GetAssociatedConsumersInternal(DWORD sourceId, WCHAR *text, DWORD capacityChars);
VSL_API DWORD AddMappingInternal(DWORD sourceId, const WCHAR *consumerName, DWORD flags);
VSL_API DWORD RemoveMappingInternal(DWORD sourceId, const WCHAR *consumerName);
VSL_API DWORD RemoveAllMappingsInternal(DWORD sourceId);
VSL_API DWORD SetDoubleClickTimeInternal(DWORD time);
VSL_API DWORD SetDoubleClickTimeSourceInternal(DWORD sourceId, DWORD time);
VSL_API DWORD GetDoubleClickTimeInternal(DWORD sourceId, DWORD *time);
VSL_API DWORD GetTriggerSourceFriendlyNameInternal(DWORD sourceId, WCHAR *text, DWORD *lengthChars);
VSL_API DWORD SetTriggerSourceFriendlyNameInternal(DWORD sourceId, const WCHAR *name);
VSL_API DWORD RemoveTriggerSourceFriendlyNameInternal(DWORD sourceId);
VSL_API DWORD GetTriggerSourceIdInternal(const WCHAR *friendlyName, DWORD *sourceId);
VSL_API DWORD PublishEventInternal(DWORD sourceId, DWORD flags);
// Delivers the consumer's events to the window as TRIGGER_EVENT_MESSAGE; a null window stops delivery.
VSL_API DWORD RegisterForEventsInternal(const WCHAR *consumerName, HWND window);
VSL_API DWORD triggerCommon_GetTriggerSourceId(VSL::Trigger::TriggerApi *api, const WCHAR *friendlyName, DWORD *sourceId);
}

namespace VantorSolvane::Trigger {

// The native class binding's trigger control: an interface only, implemented
// by the binding library over the flat functions.
class VSL_API TriggerControl {
 protected:
  virtual ~TriggerControl();

 public:
  TriggerControl();
  TriggerControl(const TriggerControl &other);
  TriggerControl &operator=(const TriggerControl &other);

  virtual DWORD Initialize() = 0;
  virtual DWORD RegisterConsumer(const WCHAR *consumerName) = 0;
  virtual DWORD DeregisterConsumer(const WCHAR *consumerName) = 0;
  virtual DWORD GetRegisteredConsumers(WCHAR *text, DWORD capacityChars) = 0;
  virtual DWORD GetAssociatedConsumers(DWORD sourceId, WCHAR *text, DWORD capacityChars) = 0;
  virtual DWORD AddMapping(DWORD sourceId, const WCHAR *consumerName, DWORD flags) = 0;
  virtual DWORD RemoveMapping(DWORD sourceId, const WCHAR *consumerName) = 0;
  virtual DWORD RemoveAllMappings(DWORD sourceId) = 0;
  virtual DWORD SetDoubleClickTime(DWORD time) = 0;
  virtual DWORD SetDoubleClickTime(DWORD sourceId, DWORD time) = 0;
  virtual DWORD GetDoubleClickTime(DWORD sourceId, DWORD *time) = 0;
  virtual DWORD GetTriggerSourceFriendlyName(DWORD sourceId, WCHAR *text, DWORD *lengthChars) = 0;
  virtual DWORD SetTriggerSourceFriendlyName(DWORD sourceId, const WCHAR *name) = 0;
  virtual DWORD RemoveTriggerSourceFriendlyName(DWORD sourceId) = 0;
  virtual DWORD GetTriggerSourceId(const WCHAR *friendlyName, DWORD *sourceId) = 0;
  virtual DWORD PublishEvent(DWORD sourceId, DWORD flags) = 0;
  virtual DWORD RegisterForEvents(const WCHAR *consumerName, HWND window) = 0;
};

}  // namespace VantorSolvane::Trigger
