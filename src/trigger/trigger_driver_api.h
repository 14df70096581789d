// The library's client of the trigger driver "TGR1:".
//
// One object holds one handle to the driver, closed until Open succeeds.
// Every request is a single DeviceIoControl on records built on the stack, so
// the object needs no lock once it is open: the control API opens it under
// its own lock and any thread may then use it.
#pragma once

#include "VslSdkCommon/trigger.h"
#include "common/driver_request.h"
#include "common/platform.h"

namespace VSL::Trigger {

class TriggerDriverApi final : public TriggerApi {
 public:
  TriggerDriverApi() = default;
  ~TriggerDriverApi() override = default;
  TriggerDriverApi(const TriggerDriverApi &) = delete;
  TriggerDriverApi &operator=(const TriggerDriverApi &) = delete;

  DWORD Open() override;
  DWORD SetSourceDoubleClickTime(DWORD sourceId, DWORD time) override;
  DWORD SetDoubleClickTime(DWORD time) override;
  DWORD GetDoubleClickTime(DWORD sourceId, DWORD *time) override;
  DWORD GetRegisteredConsumers(WCHAR *buffer, DWORD *sizeChars, DWORD *count) override;
  DWORD GetAssociatedConsumers(DWORD sourceId, WCHAR *buffer, DWORD *sizeChars, DWORD *count) override;
  DWORD RegisterConsumer(const WCHAR *consumerName, DWORD deliveryType) override;
  DWORD DeregisterConsumer(const WCHAR *consumerName) override;
  DWORD AddMapping(DWORD sourceId, const WCHAR *consumerName, DWORD flags) override;
  DWORD RemoveMapping(DWORD sourceId, const WCHAR *consumerName) override;
  DWORD RemoveAllMappings(DWORD sourceId) override;
  DWORD Request12(DWORD value, const WCHAR *text, DWORD *result) override;
  DWORD Request13(DWORD value, DWORD *inOut, DWORD *result) override;
  DWORD Request14(DWORD value, void *buffer, DWORD *inOut, DWORD *result) override;
  DWORD SetTriggerSourceFriendlyName(DWORD sourceId, const WCHAR *name) override;
  DWORD RemoveTriggerSourceFriendlyName(DWORD sourceId) override;
  DWORD GetTriggerSourceFriendlyName(DWORD sourceId, WCHAR *buffer, DWORD *sizeChars) override;
  DWORD EnumerateTriggerSources(DWORD *ids, DWORD *count) override;

  // The largest consumer list the if-absent check reads back, in characters.
  // A driver asking for more is not believed; the mapping request then goes
  // ahead and the driver decides.
  static constexpr DWORD kMaxCheckedListChars = 1u << 20;

 private:
  // Sends one request; false when DeviceIoControl refused it.
  bool Send(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize);
  DWORD ConsumerList(DWORD code, DWORD sourceId, WCHAR *buffer, DWORD *sizeChars, DWORD *count);
  DWORD ConsumerRequest(DWORD code, const WCHAR *consumerName, DWORD deliveryType);
  DWORD MappingRequest(DWORD code, DWORD sourceId, const WCHAR *consumerName, DWORD flags);
  // True when the driver's list of the source's consumers holds the name.
  bool IsAssociated(DWORD sourceId, const WCHAR *consumerName);

  vsl::common::DriverRequest driver_;
};

}  // namespace VSL::Trigger
