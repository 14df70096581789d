// Docking station and tether port ("DTS0:"): whether something is attached
// to each port and what, the driver's change messages, and the reader of
// device-interface notifications a caller registered itself.
//
// Every function lets no exception out. A driver that cannot be reached or
// answers badly reads as nothing attached, device type "None".
#pragma once

#include <string>

#include "VslSdkCommon/sdk_types.h"

// Buffer sizes, in UTF-16 units with the terminator.
#define DTP_QUEUE_NAME_CHARS 260u       // DtpInitializeEvent needs at least this many
#define DTP_DEVICE_TYPE_CHARS 128u      // device types have at most 127 characters
// EnumerateDevices writes a name of at most 34 characters and a status text
// of at most 11 ("was removed"), each with its terminator.
#define DTP_INTERFACE_NAME_CHARS 35u
#define DTP_INTERFACE_STATUS_CHARS 12u

// --- the shared implementation (C++ linkage) ----------------------------------

VSL_API bool inDockingStationCommon();
VSL_API bool tetherPortConnectedCommon();
// The port's device type, whatever its state; "None" when the driver fails.
VSL_API std::u16string dockingStationDeviceTypeCommon();
VSL_API std::u16string tetherPortDeviceTypeCommon();

// Registers a queue with the driver and opens its read end: the handle, and
// its name in queueName; INVALID_HANDLE_VALUE when capacity is below 260 (a
// debug line, nothing written), the driver is missing or refuses, or its
// answer is malformed.
VSL_API HANDLE DtpInitializeEventCommon(WCHAR *queueName, int capacity);
// Closes the queue (unless null or INVALID_HANDLE_VALUE) and unregisters its
// name (unless null).
VSL_API void DtpUnInitializeEventCommon(void *queue, WCHAR *queueName);
// Waits without a time limit for one change message: 1 with its three values.
// Without a queue, or when the read fails (the queue was closed, the message
// was not 12 bytes), pauses sleepMs milliseconds and gives 0.
VSL_API int DtpWaitForEventCommon(void *queue, int sleepMs, int &value1, unsigned &value2, unsigned &value3);
VSL_API void DtpWaitForEventCommon(void *queue, int sleepMs);

// --- flat functions -----------------------------------------------------------

VSL_EXTERN_C VSL_API bool inDockingStation(void);
VSL_EXTERN_C VSL_API bool tetherPortConnected(void);
// Copies at most capacity - 1 characters and stores a NUL at capacity - 1;
// a capacity of 0 or less writes nothing.
VSL_EXTERN_C VSL_API void dockingStationDeviceType(WCHAR *buffer, int capacity);
VSL_EXTERN_C VSL_API void tetherPortDeviceType(WCHAR *buffer, int capacity);
VSL_EXTERN_C VSL_API HANDLE DtpInitializeEvent(WCHAR *queueName, int capacity);
VSL_EXTERN_C VSL_API void DtpUnInitializeEvent(void *queue, WCHAR *queueName);
VSL_EXTERN_C VSL_API void DtpWaitForEvent(void *queue, int sleepMs);
// Null value pointers are refused (0, nothing read).
VSL_EXTERN_C VSL_API int DtpWaitForEventData(void *queue, int sleepMs, int *value1, unsigned *value2, unsigned *value3);
// Reads one DEVDETAIL message of at most 96 bytes from the caller's queue,
// waiting at most 1000 ms: the name into name (DTP_INTERFACE_NAME_CHARS) and
// "appeared" or "was removed" into status. False, both untouched, when none
// came, the message is malformed or a pointer is null.
VSL_EXTERN_C VSL_API bool EnumerateDevices(HANDLE queue, WCHAR *name, WCHAR *status);

// --- event classes of the class binding library -------------------------------

namespace VantorSolvane::System::Peripherals {

class VSL_API PeripheralsEventObject {
 public:
  explicit PeripheralsEventObject(std::u16string source = {});
  PeripheralsEventObject(const PeripheralsEventObject &other);
  PeripheralsEventObject &operator=(const PeripheralsEventObject &other);
  virtual ~PeripheralsEventObject();

  std::u16string source;  // the event source's name
};

class VSL_API DockingStationEvent : public PeripheralsEventObject {
 public:
  DockingStationEvent(bool attached = false, std::u16string deviceType = {});
  DockingStationEvent(const DockingStationEvent &other);
  DockingStationEvent &operator=(const DockingStationEvent &other);
  ~DockingStationEvent() override;

  bool attached;
  std::u16string deviceType;
};

class VSL_API TetherPortEvent : public PeripheralsEventObject {
 public:
  TetherPortEvent(bool attached = false, std::u16string deviceType = {});
  TetherPortEvent(const TetherPortEvent &other);
  TetherPortEvent &operator=(const TetherPortEvent &other);
  ~TetherPortEvent() override;

  bool attached;
  std::u16string deviceType;
};

class VSL_API PeripheralsEventListener {
 public:
  PeripheralsEventListener();
  PeripheralsEventListener(const PeripheralsEventListener &other);
  PeripheralsEventListener &operator=(const PeripheralsEventListener &other);
  virtual ~PeripheralsEventListener();
  virtual void OnPeripheralsEvent(const PeripheralsEventObject &event) = 0;
};

class VSL_API PeripheralObject {
 public:
  PeripheralObject &operator=(const PeripheralObject &other);
};

}  // namespace VantorSolvane::System::Peripherals
