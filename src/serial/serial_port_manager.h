// The process-wide serial port manager: the ports the drivers' registry keys
// name, kept up to date by device-interface arrivals and removals.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VslSdkCommon/notify.h"
#include "common/handle.h"
#include "common/platform.h"

namespace VantorSolvane {

class SerialPortManager final : public DeviceNotificationListener {
 public:
  // Throws what the notification manager's construction throws.
  SerialPortManager();
  ~SerialPortManager() override;
  SerialPortManager(const SerialPortManager &) = delete;
  SerialPortManager &operator=(const SerialPortManager &) = delete;

  // The process-wide manager, made on first use. Throws when it cannot be made.
  static SerialPortManager &GetInstance();

  void OnInterfaceArrival(const DeviceInterfaceInfo &info) override;
  void OnInterfaceRemoval(const DeviceInterfaceInfo &info) override;

  // Waits up to timeoutMs for a change; then appends the names reported
  // attached and detached since the last collection and empties both lists.
  bool CollectEvents(std::vector<std::u16string> &attachedOut, std::vector<std::u16string> &detachedOut,
                     DWORD timeoutMs);
  void GetPresentPorts(std::vector<std::u16string> &out);
  std::u16string GetDescription(const std::u16string &port);
  void SetDescription(const std::u16string &port, const std::u16string &text);
  void SetLocation(const std::u16string &port, DWORD value);
  DWORD GetLocation(const std::u16string &port);
  bool IsPresent(const std::u16string &port);

  DeviceNotificationManager &Notifications() { return *notifications_; }

 private:
  // The name test of arrivals and removals: a port prefix at position 0 (after
  // "\$device\"), and a name short enough to be handed out.
  static bool IsPortName(const std::u16string &name);

  vsl::common::KernelHandle changeEvent_;
  vsl::common::KernelHandle mutex_;
  std::vector<std::u16string> attached_;
  std::vector<std::u16string> detached_;
  std::vector<std::u16string> present_;
  // Per port, in the order first stored (255 ports at most: looked up in order).
  struct Entry {
    std::u16string port;
    std::u16string description;
    bool hasDescription = false;
    DWORD location = 0;
    bool hasLocation = false;
  };
  Entry *Find(const std::u16string &port);
  Entry &At(const std::u16string &port);
  std::vector<Entry> entries_;
  std::unique_ptr<DeviceNotificationManager> notifications_;
};

}  // namespace VantorSolvane

namespace vsl::serial {

// The one-time initialisation: the registry walk, the hidden ports, listening
// for every interface class. Throws when the manager cannot be made.
void Initialize();
// The manager, initialised first.
VantorSolvane::SerialPortManager &InitializedManager();
// The flat function's next pending event: its type, or -1 after collecting
// (for up to 2000 ms) when none was pending.
int NextFlatEvent(std::u16string &port);
// The name of a port of that index ("COM3:", "\$device\COM12:").
std::u16string PortName(DWORD index);
// Whether the name is a device name IsValidPort may open.
bool IsDeviceName(const std::u16string &name);

// The Java surface's pending lists, apart from the flat function's.
struct JavaEvent {
  bool attached;
  std::u16string port;
};
// The next pending event of the Java surface, collecting for up to timeoutMs
// when none is pending; false on a time-out.
bool NextJavaEvent(JavaEvent &out, DWORD timeoutMs);

// Not exported: deletes the manager (joining its thread), forgets the
// initialisation and empties every pending list, so a test starts afresh.
void ResetForTests();

}  // namespace vsl::serial
