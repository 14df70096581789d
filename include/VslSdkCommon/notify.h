// Device notifications: a manager that turns the platform's device-interface
// arrivals and removals into calls on a listener, on a thread of its own.
//
// The native class surface: a failed construction or notification request
// throws std::runtime_error with its message.
#pragma once

#include <string>
#include <vector>

#include "VslSdkCommon/sdk_types.h"

namespace VantorSolvane {

// One device interface, named as the notification names it ("COM1:").
struct VSL_API DeviceInterfaceInfo {
  std::u16string name;
  GUID classGuid;
};

class VSL_API DeviceNotificationListener {
 public:
  // Both run on the manager's thread, one at a time, in the order the
  // platform reported the changes. A listener may call any operation of its
  // manager from inside, deleting it included.
  virtual void OnInterfaceArrival(const DeviceInterfaceInfo &info) = 0;
  virtual void OnInterfaceRemoval(const DeviceInterfaceInfo &info) = 0;
  // After the two handlers, so their slots stay 0 and 1.
  virtual ~DeviceNotificationListener();
};

class VSL_API DeviceNotificationManager {
 public:
  // The listener must outlive the manager; the manager never deletes it.
  // Null when memory runs out; throws std::runtime_error when the manager's
  // objects or thread cannot be made. The caller deletes the manager; the
  // destructor returns once the thread has ended.
  static DeviceNotificationManager *Create(DeviceNotificationListener &listener);

  virtual ~DeviceNotificationManager();
  // Arrivals and removals of interfaces of the class (null: every class),
  // existing interfaces first when includeExisting. A class is registered
  // once; a second call changes nothing. Throws when the request fails.
  virtual void StartListening(const GUID *interfaceClass, bool includeExisting) = 0;
  virtual void StopListening(const GUID *interfaceClass) = 0;
  virtual void StopListeningAll() = 0;
  // The interfaces present, in arrival order.
  virtual void GetPresentInterfaces(std::vector<DeviceInterfaceInfo> &out) = 0;
  // Names are compared exactly (COM1: is not com1:).
  virtual bool IsIgnored(const std::u16string name) = 0;
  // An ignored interface is neither listed nor reported; ignoring a present
  // one takes it off the list at once.
  virtual void Ignore(const std::u16string name) = 0;
  virtual void Unignore(const std::u16string name) = 0;
};

}  // namespace VantorSolvane
