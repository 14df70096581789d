// The emulated network adapters behind the NDIS user-mode I/O driver "UIO1:".
//
// The driver answers the platform's adapter requests (bindings, statistics,
// object queries and sets) from a model of the terminal's adapters, read from
// the profile's [[adapter]] entries, and posts adapter notifications (bind,
// unbind, connect, disconnect, ...) to the queues applications registered.
// This header is the other side: what a test, `vsl` or another emulated part
// uses to change the adapters (bind one, drop its link, move its counters)
// and to look inside the driver.
//
// A wireless adapter can have a radio attached (the emulated radio
// environment): its link state, counters, 802.11 answers and scans then come
// from the radio, which posts connect and disconnect through Notify.
//
//   auto *uio = vslemu::NdisuioHardware::Installed();
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vslemu/api.h"
#include "vslemu/driver.h"
#include "vslproto/ndisuio.h"

namespace vslemu {

class Terminal;

inline constexpr auto &kNdisuioStreamName = vsl::proto::ndisuio::kStreamName;

using MacAddress = std::array<uint8_t, 6>;

// One network a scan sees.
struct BssInfo {
  std::vector<uint8_t> ssid;  // at most 32 bytes
  MacAddress bssid{};
  int32_t rssi = -60;                      // dBm
  uint32_t frequencyKHz = 2412000;         // DS configuration
  uint32_t infrastructure = vsl::proto::ndisuio::kInfrastructure;
  uint32_t privacy = vsl::proto::ndisuio::kEncryptionDisabled;  // an NDIS encryption status
  uint32_t authMode = vsl::proto::ndisuio::kAuthOpen;
};

// The 802.11 state of a wireless adapter's association (meaningful while
// the adapter is connected).
struct WirelessStatus {
  std::vector<uint8_t> ssid;
  MacAddress bssid{};
  int32_t rssi = -200;
  uint32_t frequencyKHz = 0;
  uint32_t infrastructure = vsl::proto::ndisuio::kInfrastructure;
  uint32_t authMode = vsl::proto::ndisuio::kAuthOpen;
  uint32_t encryption = vsl::proto::ndisuio::kEncryptionDisabled;
};

struct AdapterCounters {
  uint32_t receivedOk = 0;
  uint32_t sentOk = 0;
  uint32_t receiveErrors = 0;
  uint32_t sendErrors = 0;
};

// When an adapter is bound: from the start, while the docking station holds
// the terminal, or only by hand (vsl net bind).
enum class AdapterBinding : uint8_t { Always, Dock, Manual };

struct AdapterInfo {
  std::u16string name;         // the binding's device name ("WLAN1")
  std::u16string description;  // the binding's description
  bool wireless = false;       // physical medium wireless LAN
  AdapterBinding binding = AdapterBinding::Always;
  bool bound = true;           // listed by the binding query
  bool connected = false;      // media connect status
  MacAddress mac{};
  uint32_t linkSpeed = 0;      // bit/s (answered in units of 100 bit/s)
  uint32_t maxFrameSize = 1500;
  uint32_t maxTotalSize = 1514;
  AdapterCounters counters;
  WirelessStatus radio;        // wireless adapters
  std::vector<BssInfo> visible;  // what a scan finds (wireless adapters)
  uint32_t scans = 0;          // scans asked for since the driver started
};

// The radio behind a wireless adapter.
class VSLEMU_API AdapterRadio {
 public:
  virtual ~AdapterRadio();
  // Overwrites what the radio decides: connected, counters, radio, visible.
  // Called with no driver lock held.
  virtual void Fill(AdapterInfo &info) = 0;
  // A scan was asked for (OID_802_11_BSSID_LIST_SCAN); no driver lock held.
  virtual void Scan() = 0;
};

class VSLEMU_API NdisuioHardware : public EmulatedDriver {
 public:
  ~NdisuioHardware() override;

  static NdisuioHardware *Of(const Terminal &terminal);
  static NdisuioHardware *Installed();

  // In profile order, each as the driver answers for it now (a radio's view
  // included).
  virtual std::vector<AdapterInfo> Adapters() const = 0;
  virtual std::optional<AdapterInfo> Adapter(std::u16string_view name) const = 0;
  // A new adapter, bound at once when info.bound (a bind notification).
  // False when the name is taken (case-blind) or empty or too long.
  virtual bool AddAdapter(const AdapterInfo &info) = 0;
  // Unbinds (notification) and forgets it.
  virtual bool RemoveAdapter(std::u16string_view name) = 0;
  // Binds or unbinds, notifying when the state changes.
  virtual bool SetBound(std::u16string_view name, bool bound) = 0;
  // Changes the model; a change of `connected` posts connect or disconnect
  // (unless a radio decides the link). False for an unknown adapter.
  virtual bool Update(std::u16string_view name, const std::function<void(AdapterInfo &)> &change) = 0;
  // Posts one notification of the adapter to every registration that wants
  // `type`. False for an unknown adapter.
  virtual bool Notify(std::u16string_view name, uint32_t type) = 0;
  // Hands a wireless adapter's link to a radio (null gives it back).
  virtual bool AttachRadio(std::u16string_view name, std::shared_ptr<AdapterRadio> radio) = 0;

  // Queues registered now.
  virtual std::size_t Registrations() const = 0;
  // Notifications written into queues, and those a full or broken queue
  // refused, since the driver started.
  virtual uint64_t Posted() const = 0;
  virtual uint64_t Dropped() const = 0;

 protected:
  explicit NdisuioHardware(std::u16string streamName) : EmulatedDriver(std::move(streamName)) {}
};

// "00:11:22:AA:BB:CC" or with dashes; false for anything else.
VSLEMU_API bool ParseMac(std::string_view text, MacAddress *mac);
VSLEMU_API std::string FormatMac(const MacAddress &mac);

}  // namespace vslemu
