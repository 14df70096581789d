// The texts of the network adapter queries, shared by the flat functions and
// the Java natives. Each asks "UIO1:" through the caller's handle.
#pragma once

#include <string>
#include <vector>

#include "common/platform.h"

namespace vsl::peripherals {

enum class AdapterQuery {
  MediaStatus,
  LocalMac,
  LinkSpeed,
  FrameSize,
  PacketSize,
  Received,
  Transmitted,
  ReceivedErrors,
  TransmittedErrors,
  // Wireless adapters only.
  Rssi,
  Channel,
  Ssid,
  AccessPointMac,
};

// The text of one query; a failed query shows as 0 (media: "Disconnected").
std::u16string AdapterText(HANDLE driver, const WCHAR *name, AdapterQuery query);

struct AdapterProperty {
  const char *key;
  std::u16string value;
};
// Every statistic of the adapter, in the order the Java properties list them
// (the wireless ones only for a wireless adapter).
std::vector<AdapterProperty> AdapterStatistics(HANDLE driver, const std::u16string &name);

}  // namespace vsl::peripherals
