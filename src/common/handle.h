// One owned platform handle of a given kind, closed by the kind's own close
// call when the owner goes. Kinds differ only in that call and in what a
// missing handle looks like: creators report failure with null or with
// INVALID_HANDLE_VALUE, and either is taken for "none" here.
#pragma once

#include <utility>

#include "common/platform.h"

namespace vsl::common {

template <typename Traits>
class UniqueHandle {
 public:
  using Type = typename Traits::Type;

  UniqueHandle() = default;
  explicit UniqueHandle(Type handle) : handle_(handle) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(const UniqueHandle &) = delete;
  UniqueHandle &operator=(const UniqueHandle &) = delete;
  UniqueHandle(UniqueHandle &&other) noexcept : handle_(other.Release()) {}
  UniqueHandle &operator=(UniqueHandle &&other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

  Type get() const { return handle_; }
  bool valid() const { return Traits::Valid(handle_); }
  explicit operator bool() const { return valid(); }

  // Closes the handle held, if any, and keeps `handle` instead.
  void Reset(Type handle = Traits::None()) {
    const Type old = std::exchange(handle_, handle);
    if (Traits::Valid(old)) Traits::Close(old);
  }
  // Gives the handle up without closing it.
  Type Release() { return std::exchange(handle_, Traits::None()); }

 private:
  Type handle_ = Traits::None();
};

namespace handle_kinds {

inline bool ValidHandle(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

struct Kernel {
  using Type = HANDLE;
  static Type None() { return nullptr; }
  static bool Valid(Type h) { return ValidHandle(h); }
  static void Close(Type h) { CloseHandle(h); }
};

// A stream device opened with CreateFileW: none is INVALID_HANDLE_VALUE, as
// the creator reports it.
struct Device {
  using Type = HANDLE;
  static Type None() { return INVALID_HANDLE_VALUE; }
  static bool Valid(Type h) { return ValidHandle(h); }
  static void Close(Type h) { CloseHandle(h); }
};

struct Queue {
  using Type = HANDLE;
  static Type None() { return nullptr; }
  static bool Valid(Type h) { return ValidHandle(h); }
  static void Close(Type h) { CloseMsgQueue(h); }
};

struct Notifications {
  using Type = HANDLE;
  static Type None() { return nullptr; }
  static bool Valid(Type h) { return ValidHandle(h); }
  static void Close(Type h) { StopDeviceNotifications(h); }
};

struct PowerNotifications {
  using Type = HANDLE;
  static Type None() { return nullptr; }
  static bool Valid(Type h) { return ValidHandle(h); }
  static void Close(Type h) { StopPowerNotifications(h); }
};

struct Key {
  using Type = HKEY;
  static Type None() { return nullptr; }
  static bool Valid(Type h) { return h != nullptr; }
  static void Close(Type h) { RegCloseKey(h); }
};

}  // namespace handle_kinds

// Events, threads and other kernel objects (CloseHandle).
using KernelHandle = UniqueHandle<handle_kinds::Kernel>;
// An open stream device (CloseHandle; INVALID_HANDLE_VALUE when none).
using DeviceHandle = UniqueHandle<handle_kinds::Device>;
// One end of a message queue (CloseMsgQueue).
using QueueHandle = UniqueHandle<handle_kinds::Queue>;
// A device-notification request (StopDeviceNotifications).
using NotificationHandle = UniqueHandle<handle_kinds::Notifications>;
// A power-notification request (StopPowerNotifications).
using PowerNotificationHandle = UniqueHandle<handle_kinds::PowerNotifications>;
// An open registry key (RegCloseKey).
using KeyHandle = UniqueHandle<handle_kinds::Key>;

}  // namespace vsl::common
