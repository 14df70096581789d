// The one implementation of DeviceNotificationManager: a private message
// queue that the platform fills with DEVDETAIL records, and a thread that
// reads it, keeps the present interfaces and calls the listener.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "VslSdkCommon/notify.h"
#include "common/handle.h"
#include "common/platform.h"

// What the thread uses lives in a core that the manager and its thread both
// hold: a manager deleted from its own callback lets its thread finish the
// callback and end without touching the freed object, and the core goes with
// the last of the two.
class DeviceNotificationManagerImpl : public VantorSolvane::DeviceNotificationManager {
 public:
  explicit DeviceNotificationManagerImpl(VantorSolvane::DeviceNotificationListener &listener);
  ~DeviceNotificationManagerImpl() override;

  void StartListening(const GUID *interfaceClass, bool includeExisting) override;
  void StopListening(const GUID *interfaceClass) override;
  void StopListeningAll() override;
  void GetPresentInterfaces(std::vector<VantorSolvane::DeviceInterfaceInfo> &out) override;
  bool IsIgnored(const std::u16string name) override;
  void Ignore(const std::u16string name) override;
  void Unignore(const std::u16string name) override;

  // The body of the manager's thread.
  virtual DWORD NotificationThread();

  // Waits until the thread has handled every message queued before the call
  // (the existing interfaces a StartListening queued, say), at most
  // timeoutMs; false on a time-out.
  bool Settle(DWORD timeoutMs);

  // The queue's limits.
  static constexpr DWORD kMaxMessages = 20;
  static constexpr DWORD kMaxMessageBytes = 160;
  static constexpr DWORD kSettleMarkBytes = 1;

 private:
  struct Registration {
    std::optional<GUID> key;
    vsl::common::NotificationHandle handle;
  };
  struct Core {
    VantorSolvane::DeviceNotificationListener &listener;
    std::vector<std::u16string> ignored;
    std::vector<VantorSolvane::DeviceInterfaceInfo> present;
    std::vector<Registration> registrations;
    vsl::common::KernelHandle listMutex;
    vsl::common::QueueHandle readQueue;
    vsl::common::QueueHandle writeQueue;
    vsl::common::KernelHandle startStop;
    // Set with the stop flag: the thread waits on it beside the queue, so the
    // queue is closed only once the thread is done with it.
    vsl::common::KernelHandle wake;
    // Set by the thread when it reads a settle mark (a one-byte message).
    vsl::common::KernelHandle settled;
    std::atomic<bool> stop{false};
    DWORD threadId = 0;
    // The manager's hold and the thread's. Counted by hand: the library
    // exports no instantiation of the standard's shared pointers.
    std::atomic<int> holders{1};
    explicit Core(VantorSolvane::DeviceNotificationListener &l) : listener(l) {}
  };
  static Core *Hold(Core *core);
  static void Release(Core *core);
  static DWORD Trampoline(LPVOID self);

  Core *core_;
  vsl::common::KernelHandle thread_;
};
