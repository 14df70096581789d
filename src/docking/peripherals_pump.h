// The peripherals event pump behind the Java Peripherals class: one process-wide
// state that turns docking and tether changes, device-interface arrivals and
// removals, and network adapter notifications into events, one per wait.
// The JNI side (src/java) builds the Java objects; the adapter natives read
// the adapter list and use the "UIO1:" handle and the mutex kept here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/critical_section.h"
#include "common/handle.h"
#include "common/platform.h"

namespace vsl::docking {

struct PeripheralsEvent {
  enum class Kind { Docking, Tether, Interface, Adapter };
  Kind kind = Kind::Docking;
  bool attached = false;
  std::u16string name;  // interface or adapter name (upper case); the device type for docking and tether
  std::u16string text;  // the interface class GUID as text, or the adapter event's text
};

class PeripheralsPump {
 public:
  // Queue limits of the device and adapter queues.
  static constexpr DWORD kDeviceMessageBytes = 96;
  static constexpr DWORD kDeviceMessages = 20;
  static constexpr DWORD kAdapterMessageBytes = 788;
  static constexpr DWORD kAdapterMessages = 5;
  // List operations wait this long for the pump's mutex.
  static constexpr DWORD kMutexWaitMs = 5000;

  enum class Init { Ok, KernelObject, DeviceNotifications, AdapterNotifications };
  // Builds the state; a second call while it stands changes nothing (Ok).
  Init Initialize();
  // Releases it; a wait under way ends (Closed) before a handle is closed.
  void Cleanup();

  enum class Wait { Event, Interrupted, Closed, InvalidHandle, Failed, BadIndex };
  // Blocks until an event; `interrupted` is asked at least once a second.
  Wait WaitForEvent(PeripheralsEvent &out, const std::function<bool()> &interrupted, DWORD *badIndex);

  // None when the mutex could not be had within kMutexWaitMs.
  std::optional<bool> IsInterfacePresent(const std::u16string &name);
  std::optional<std::vector<std::u16string>> InterfaceNames();
  std::optional<std::vector<std::u16string>> AdapterNames();
  // "UIO1:" while the pump stands (INVALID_HANDLE_VALUE otherwise).
  HANDLE AdapterDriver();

  // Not exported: ends everything, the process-wide objects, lists and
  // baseline included, so a test starts afresh (before its host is reset).
  void ResetForTests();

  // The GUID as the pump's interface events show it.
  static std::u16string GuidText(const GUID &guid);
  // The text of an adapter notification type.
  static const char16_t *AdapterEventText(DWORD type);

 private:
  // Under lock_: the handles and the count of waits using them.
  bool StartWait();
  void EndWait();
  std::optional<PeripheralsEvent> DockingChange();
  std::optional<PeripheralsEvent> InterfaceMessage(HANDLE queue);
  std::optional<PeripheralsEvent> AdapterMessage(HANDLE queue);
  void FillAdapters();
  void AddInterface(const std::u16string &name, const GUID &guid, bool attached);

  common::CriticalSection lock_;
  bool standing_ = false;
  int waiters_ = 0;
  common::KernelHandle stop_;  // manual reset: set by Cleanup to end waits
  common::KernelHandle idle_;  // manual reset: set while no wait runs
  common::KernelHandle mutex_;  // the lists
  common::QueueHandle deviceWrite_, deviceRead_;
  common::NotificationHandle notifications_;
  common::DeviceHandle uio_;
  common::QueueHandle adapterWrite_, adapterRead_;
  HANDLE dockingQueue_ = INVALID_HANDLE_VALUE;
  WCHAR dockingName_[260] = {};

  // Live for the process (not emptied by Cleanup), under mutex_.
  struct Interface {
    std::u16string name;
    GUID guid;
  };
  std::vector<Interface> interfaces_;
  std::vector<std::u16string> adapters_;
  // Read and written by the waiting thread only.
  bool baselineTaken_ = false;
  bool docked_ = false;
  bool tethered_ = false;
};

PeripheralsPump &Pump();

}  // namespace vsl::docking
