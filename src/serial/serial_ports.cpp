// The flat serial port functions and the exported event classes.
#include <utility>

#include "VslSdkCommon/serial.h"
#include "common/guard.h"
#include "common/text_copy.h"
#include "serial/serial_port_manager.h"
#include "vslhost/text.h"

namespace {

// Callers must rule out null first. The 4096 bounds the length taken from the caller's text.
std::u16string Name(const WCHAR *port) {
  return std::u16string(port, vsl::common::BoundedLength(port, 4096));
}

template <typename Body>
void Quietly(Body &&body) {
  // The comma expression gives a void body a value, so it can go through the same guard as
  // functions that return one; the value is dropped.
  vsl::common::GuardedBy([&] { return body(), 0; }, [] { return 0; }, [] { return 0; });
}

void CopyOut(const std::u16string &text, WCHAR *buffer, int capacity) {
  // The capacity is tested before the cast below, where a negative number would become a huge
  // size.
  if (buffer == nullptr || capacity <= 0) return;
  vsl::common::CopyTerminated(text.data(), text.size(), buffer, static_cast<std::size_t>(capacity));
}

}  // namespace

extern "C" {

VSL_API void InitializePortManagerSettings(void) {
  Quietly([] { vsl::serial::Initialize(); });
}

// Also used during initialisation to probe ports that no notification reported.
VSL_API BOOL IsValidPort(const WCHAR *port) {
  return vsl::common::GuardedBy(
      [&]() -> BOOL {
        if (port == nullptr) return FALSE;
        char bytes[260] = {};
        // A name too long for the buffer converts as much as fits.
        WideCharToMultiByte(CP_ACP, 0, port, -1, bytes, sizeof bytes - 1, nullptr, nullptr);
        bytes[sizeof bytes - 1] = '\0';
        // A name containing "BSP" anywhere, in capitals, is accepted without being opened.
        if (std::string_view(bytes).find("BSP") != std::string_view::npos) return TRUE;
        // Without this test CreateFileW would also succeed on an ordinary existing file, and its
        // path would pass as a port.
        if (!vsl::serial::IsDeviceName(Name(port))) return FALSE;
        // Asks for no read or write access: the open only shows whether the device answers to that
        // name, and the handle is closed at once.
        HANDLE h = CreateFileW(port, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return FALSE;
        CloseHandle(h);
        return TRUE;
      },
      [] { return FALSE; }, [] { return FALSE; });
}

VSL_API void GetPortDescription(const WCHAR *port, WCHAR *buffer, int capacity) {
  Quietly([&] {
    // Tested before GetInstance, so a call that could not deliver anything does not create the
    // manager.
    if (port == nullptr || buffer == nullptr || capacity <= 0) return;
    CopyOut(VantorSolvane::SerialPortManager::GetInstance().GetDescription(Name(port)), buffer, capacity);
  });
}

VSL_API int GetPortLocation(const WCHAR *port) {
  return vsl::common::GuardedBy(
      [&] {
        if (port == nullptr) return 0;
        // Unknown ports, ports without a stored location and a null name all come back as 0.
        return static_cast<int>(VantorSolvane::SerialPortManager::GetInstance().GetLocation(Name(port)));
      },
      [] { return 0; }, [] { return 0; });
}

VSL_API void GetPortListTabbed(WCHAR *buffer, int capacity) {
  Quietly([&] {
    if (buffer == nullptr || capacity <= 0) return;
    std::vector<std::u16string> ports;
    VantorSolvane::SerialPortManager::GetInstance().GetPresentPorts(ports);
    std::u16string joined;
    for (const auto &p : ports) {
      // The tab goes before every name but the first, so two ports give "COM1:", a tab and "COM3:"
      // with none at the end. The order is that in which the ports appeared.
      if (!joined.empty()) joined.push_back(u'\t');
      joined += p;
    }
    CopyOut(joined, buffer, capacity);
  });
}

// Meant to be called repeatedly: it may block for up to two seconds, and 0 can mean that a change
// was just collected and the next call will report it. Bad arguments also give 0.
VSL_API int GetSerialPortEvent(WCHAR *portName, int *eventType) {
  return vsl::common::GuardedBy(
      [&] {
        // Checked before an event is taken, since one removed from the pending list could not be
        // put back.
        if (portName == nullptr || eventType == nullptr) return 0;
        std::u16string port;
        const int type = vsl::serial::NextFlatEvent(port);
        if (type < 0) return 0;
        // No capacity is passed in, so the caller's buffer must hold SERIAL_PORT_NAME_CHARS
        // characters.
        CopyOut(port, portName, SERIAL_PORT_NAME_CHARS);
        *eventType = type;
        return 1;
      },
      [] { return 0; }, [] { return 0; });
}

}  // extern "C"

namespace VantorSolvane::SerialPorts {

// Takes the name by value and moves it on, so derived events pass it up without another copy.
SerialPortEvent::SerialPortEvent(std::u16string p) : port(std::move(p)) {}
SerialPortEvent::SerialPortEvent(const SerialPortEvent &other) = default;
SerialPortEvent &SerialPortEvent::operator=(const SerialPortEvent &other) = default;
SerialPortEvent::~SerialPortEvent() = default;

AttachedEvent::AttachedEvent(std::u16string p) : SerialPortEvent(std::move(p)) {}
AttachedEvent::AttachedEvent(const AttachedEvent &other) = default;
AttachedEvent::~AttachedEvent() = default;

DetachedEvent::DetachedEvent(std::u16string p) : SerialPortEvent(std::move(p)) {}
DetachedEvent::DetachedEvent(const DetachedEvent &other) = default;
DetachedEvent::~DetachedEvent() = default;

LocationChangeEvent::LocationChangeEvent(std::u16string p, DWORD l) : SerialPortEvent(std::move(p)), location(l) {}
LocationChangeEvent::LocationChangeEvent(const LocationChangeEvent &other) = default;
LocationChangeEvent::~LocationChangeEvent() = default;

SerialPortListener::SerialPortListener() = default;
SerialPortListener::SerialPortListener(const SerialPortListener &) = default;
SerialPortListener &SerialPortListener::operator=(const SerialPortListener &) = default;
SerialPortListener::~SerialPortListener() = default;

}  // namespace VantorSolvane::SerialPorts
