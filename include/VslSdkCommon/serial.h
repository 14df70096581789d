// Serial ports: which ports the terminal has (from the serial drivers'
// registry keys and the device interfaces announced since), what each one is
// called and where it is, and when ports come and go.
//
// Flat callers call InitializePortManagerSettings first; it runs once per
// process (a concurrent second caller waits for the first). Every function
// lets no exception out: a manager that cannot be made reads as no ports.
// Port names have at most 63 characters (longer ones are never listed), so a
// buffer of SERIAL_PORT_NAME_CHARS always holds one.
#pragma once

#include <string>

#include "VslSdkCommon/sdk_types.h"

#define SERIAL_PORT_NAME_CHARS 64u

// GetSerialPortEvent's event types.
#define SERIAL_PORT_EVENT_ATTACHED 0
#define SERIAL_PORT_EVENT_DETACHED 1
#define SERIAL_PORT_EVENT_LOCATION 2

VSL_EXTERN_C VSL_API void InitializePortManagerSettings(void);
// True for a name holding "BSP"; otherwise whether the device opens. Only
// device names are opened ("COM1:", "\$device\COM12:"): anything else is false.
VSL_EXTERN_C VSL_API BOOL IsValidPort(const WCHAR *port);
// The port's description (or the default one), at most capacity - 1
// characters and a NUL at capacity - 1; a capacity of 0 or less writes nothing.
VSL_EXTERN_C VSL_API void GetPortDescription(const WCHAR *port, WCHAR *buffer, int capacity);
// The port's location value; 0 for a port never registered.
VSL_EXTERN_C VSL_API int GetPortLocation(const WCHAR *port);
// The present ports joined by tabs, cut as GetPortDescription cuts.
VSL_EXTERN_C VSL_API void GetPortListTabbed(WCHAR *buffer, int capacity);
// 1 with the next pending event (the name into portName, which holds
// SERIAL_PORT_NAME_CHARS); otherwise waits up to 2000 ms for changes, keeps
// them for the next calls and gives 0.
VSL_EXTERN_C VSL_API int GetSerialPortEvent(WCHAR *portName, int *eventType);

namespace VantorSolvane::SerialPorts {

class VSL_API SerialPortEvent {
 public:
  explicit SerialPortEvent(std::u16string port = {});
  SerialPortEvent(const SerialPortEvent &other);
  SerialPortEvent &operator=(const SerialPortEvent &other);
  virtual ~SerialPortEvent();

  std::u16string port;
};

class VSL_API AttachedEvent : public SerialPortEvent {
 public:
  explicit AttachedEvent(std::u16string port = {});
  AttachedEvent(const AttachedEvent &other);
  ~AttachedEvent() override;
};

class VSL_API DetachedEvent : public SerialPortEvent {
 public:
  explicit DetachedEvent(std::u16string port = {});
  DetachedEvent(const DetachedEvent &other);
  ~DetachedEvent() override;
};

class VSL_API LocationChangeEvent : public SerialPortEvent {
 public:
  explicit LocationChangeEvent(std::u16string port = {}, DWORD location = 0);
  LocationChangeEvent(const LocationChangeEvent &other);
  ~LocationChangeEvent() override;

  DWORD location;
};

class VSL_API SerialPortListener {
 public:
  SerialPortListener();
  SerialPortListener(const SerialPortListener &other);
  SerialPortListener &operator=(const SerialPortListener &other);
  virtual ~SerialPortListener();
  virtual void OnSerialPortEvent(const SerialPortEvent &event) = 0;
};

}  // namespace VantorSolvane::SerialPorts
