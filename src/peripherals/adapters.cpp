/*
 * Turns facts about network adapters into text by sending NDIS queries through a driver handle
 * that the caller opened. AdapterText pairs each query with its object id and number format.
 * AdapterStatistics gathers those texts into a list, while the exported getters reach them through
 * Answer, which checks the pointers and cuts the text to size. handleAdapterEvent stands apart: it
 * takes one bind or unbind message from a queue. Nothing is kept between calls, and the getters
 * are told no buffer size, so out must hold PERIPHERAL_ADAPTER_TEXT_CHARS units.
 */
#include "peripherals/adapters.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "VslSdkCommon/peripherals.h"
#include "common/guard.h"
#include "common/ndis_requests.h"
#include "common/text_copy.h"
#include "vslproto/ndisuio.h"

namespace vsl::peripherals {
namespace {

namespace uio = vsl::proto::ndisuio;
using common::QueryAdapterObject;
using common::QueryAdapterValue;

// The step through unsigned char keeps a byte above 0x7F from being sign-extended: 0xE9 becomes
// 0x00E9, not 0xFFE9.
std::u16string Ascii(const char *text) {
  std::u16string out;
  for (; *text != '\0'; ++text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
  return out;
}

std::u16string Unsigned(unsigned long long value) {
  // The largest 64-bit value, 18446744073709551615, takes 20 digits and a NUL.
  char text[24];
  std::snprintf(text, sizeof text, "%llu", value);
  return Ascii(text);
}

std::u16string MacText(const BYTE (&mac)[6]) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return Ascii(text);
}

// A failed or short answer clears all six bytes, so a half-filled address is not shown; the text
// is then 00:00:00:00:00:00.
std::u16string Mac(HANDLE driver, const WCHAR *name, DWORD oid) {
  BYTE mac[6] = {};
  DWORD returned = 0;
  if (!QueryAdapterObject(driver, name, oid, mac, sizeof mac, &returned) || returned < sizeof mac)
    std::memset(mac, 0, sizeof mac);
  return MacText(mac);
}

DWORD Value(HANDLE driver, const WCHAR *name, DWORD oid) {
  DWORD value = 0;
  return QueryAdapterValue(driver, name, oid, &value) ? value : 0;
}

std::u16string Ssid(HANDLE driver, const WCHAR *name) {
  uio::NDIS_802_11_SSID ssid{};
  ssid.SsidLength = sizeof ssid.Ssid;
  DWORD returned = 0;
  // An answer shorter than the length field is refused, which also keeps the subtraction below
  // from wrapping to a huge count.
  if (!QueryAdapterObject(driver, name, uio::OID_802_11_SSID, &ssid, sizeof ssid, &returned) ||
      returned < sizeof ssid.SsidLength)
    return {};
  // The name's own length, never past the field or the answer.
  const std::size_t length = std::min<std::size_t>({ssid.SsidLength, sizeof ssid.Ssid, returned - sizeof ssid.SsidLength});
  std::u16string text;
  // Each byte becomes one unit with no decoding, and a NUL ends the name early. With SsidLength 8
  // and 36 bytes returned, the limit is the least of 8, 32 and 32.
  for (std::size_t i = 0; i < length && ssid.Ssid[i] != 0; ++i) text.push_back(static_cast<char16_t>(ssid.Ssid[i]));
  return text;
}

// DSConfig is passed on unconverted; NDIS defines it as a frequency in kHz, so channel 6 shows as
// 2437000. The answer need only reach the end of DSConfig, as nothing behind it is used.
std::u16string Channel(HANDLE driver, const WCHAR *name) {
  uio::NDIS_802_11_CONFIGURATION config{};
  config.Length = sizeof config - sizeof config.Length;
  DWORD returned = 0;
  if (!QueryAdapterObject(driver, name, uio::OID_802_11_CONFIGURATION, &config, sizeof config, &returned) ||
      returned < offsetof(uio::NDIS_802_11_CONFIGURATION, DSConfig) + sizeof config.DSConfig)
    config.DSConfig = 0;
  return Unsigned(config.DSConfig);
}

}  // namespace

std::u16string AdapterText(HANDLE driver, const WCHAR *name, AdapterQuery query) {
  switch (query) {
    case AdapterQuery::MediaStatus: {
      // A failed query is no link.
      DWORD state = uio::kMediaStateDisconnected;
      if (!QueryAdapterValue(driver, name, uio::OID_GEN_MEDIA_CONNECT_STATUS, &state)) state = uio::kMediaStateDisconnected;
      return state == uio::kMediaStateConnected ? u"Connected" : u"Disconnected";
    }
    case AdapterQuery::LocalMac: return Mac(driver, name, uio::OID_802_3_PERMANENT_ADDRESS);
    // NDIS counts link speed in units of 100 bit/s: 540000 gives 54000000. The value is widened
    // before the multiplication, since above 42949672 units the product no longer fits 32 bits.
    case AdapterQuery::LinkSpeed: return Unsigned(static_cast<unsigned long long>(Value(driver, name, uio::OID_GEN_LINK_SPEED)) * 100u);
    case AdapterQuery::FrameSize: return Unsigned(Value(driver, name, uio::OID_GEN_MAXIMUM_FRAME_SIZE));
    case AdapterQuery::PacketSize: return Unsigned(Value(driver, name, uio::OID_GEN_MAXIMUM_TOTAL_SIZE));
    case AdapterQuery::Received: return Unsigned(Value(driver, name, uio::OID_GEN_RCV_OK));
    case AdapterQuery::Transmitted: return Unsigned(Value(driver, name, uio::OID_GEN_XMIT_OK));
    case AdapterQuery::ReceivedErrors: return Unsigned(Value(driver, name, uio::OID_GEN_RCV_ERROR));
    case AdapterQuery::TransmittedErrors: return Unsigned(Value(driver, name, uio::OID_GEN_XMIT_ERROR));
    case AdapterQuery::Rssi: {
      // The strength is a signed number carried in a DWORD: 0xFFFFFFC4 becomes -60.
      const LONG rssi = static_cast<LONG>(Value(driver, name, uio::OID_802_11_RSSI));
      char text[16];
      std::snprintf(text, sizeof text, "%d", static_cast<int>(rssi));
      return Ascii(text);
    }
    case AdapterQuery::Channel: return Channel(driver, name);
    case AdapterQuery::Ssid: return Ssid(driver, name);
    case AdapterQuery::AccessPointMac: return Mac(driver, name, uio::OID_802_11_BSSID);
  }
  return {};
}

std::vector<AdapterProperty> AdapterStatistics(HANDLE driver, const std::u16string &name) {
  const WCHAR *n = name.c_str();
  std::vector<AdapterProperty> out;
  out.push_back({"Media State", AdapterText(driver, n, AdapterQuery::MediaStatus)});
  // Asked once for all four wireless rows. Each row is a request of its own, so the counters can
  // come from slightly different moments.
  if (common::IsWirelessAdapterOn(driver, name)) {
    out.push_back({"RSSI", AdapterText(driver, n, AdapterQuery::Rssi)});
    out.push_back({"Channel", AdapterText(driver, n, AdapterQuery::Channel)});
    out.push_back({"SSID", AdapterText(driver, n, AdapterQuery::Ssid)});
    out.push_back({"Access Point MAC address", AdapterText(driver, n, AdapterQuery::AccessPointMac)});
  }
  out.push_back({"Local MAC address", AdapterText(driver, n, AdapterQuery::LocalMac)});
  out.push_back({"Link Speed", AdapterText(driver, n, AdapterQuery::LinkSpeed)});
  out.push_back({"Frame Size", AdapterText(driver, n, AdapterQuery::FrameSize)});
  out.push_back({"Packet Size", AdapterText(driver, n, AdapterQuery::PacketSize)});
  out.push_back({"Received Packets", AdapterText(driver, n, AdapterQuery::Received)});
  out.push_back({"Transmitted Packets", AdapterText(driver, n, AdapterQuery::Transmitted)});
  out.push_back({"Received Packet Errors", AdapterText(driver, n, AdapterQuery::ReceivedErrors)});
  out.push_back({"Transmitted Packet Errors", AdapterText(driver, n, AdapterQuery::TransmittedErrors)});
  return out;
}

}  // namespace vsl::peripherals

namespace {

using vsl::peripherals::AdapterQuery;

// On a null name, or a wired adapter when wirelessOnly is set, out is left as it was; a caller
// that must notice this has to clear it first.
void Answer(HANDLE driver, const WCHAR *name, WCHAR *out, AdapterQuery query, bool wirelessOnly = false) {
  vsl::common::GuardedBy(
      [&] {
        if (name == nullptr || out == nullptr) return;
        if (wirelessOnly && !vsl::common::IsWirelessAdapterOn(driver, name)) return;
        const std::u16string text = vsl::peripherals::AdapterText(driver, name, query);
        // Both bounds stop at the buffer size: "Connected" passes 9 units and a capacity of 10,
        // while a longer text than the buffer holds is cut to leave room for the NUL.
        vsl::common::CopyTerminated(text.data(), std::min<std::size_t>(text.size(), PERIPHERAL_ADAPTER_TEXT_CHARS - 1),
                                    out, std::min<std::size_t>(text.size() + 1, PERIPHERAL_ADAPTER_TEXT_CHARS));
      },
      [] {}, [] {});
}

}  // namespace

VSL_EXTERN_C VSL_API void performInitialAdapterDiscovery(HANDLE driver, WCHAR *out) {
  vsl::common::GuardedBy(
      [&] {
        if (out == nullptr) return;
        std::u16string list;
        for (const std::u16string &name : vsl::common::AdapterBindings(driver)) {
          // Whole names only, so the list always fits its 260 characters.
          const std::size_t added = name.size() + (list.empty() ? 0 : 1);
          // One unit is kept for the NUL. With 250 units listed, a name of 8 and its tab make 259
          // and fit; a name of 9 would make 260 and ends the list, even if a later name were
          // shorter.
          if (list.size() + added > PERIPHERAL_ADAPTER_TEXT_CHARS - 1) break;
          if (!list.empty()) list.push_back(u'\t');
          list += name;
        }
        vsl::common::CopyTerminated(list.data(), list.size(), out, list.size() + 1);
      },
      [] {}, [] {});
}

// Each failed check returns FALSE before either buffer is written. A message that fails the checks
// after the read has already been taken off the queue.
VSL_EXTERN_C VSL_API BOOL handleAdapterEvent(HANDLE queue, WCHAR *eventText, WCHAR *name) {
  namespace uio = vsl::proto::ndisuio;
  return vsl::common::Guarded(FALSE, FALSE, [&]() -> BOOL {
    if (eventText == nullptr || name == nullptr) return FALSE;
    // A notification with a status buffer is longer than the record: read
    // with the queue's own message size, so nothing is cut off.
    MSGQUEUEINFO info{};
    info.dwSize = sizeof info;
    if (!GetMsgQueueInfo(queue, &info)) return FALSE;
    constexpr DWORD kMaxMessage = 64 * 1024;
    // The lower bound gives room for the fixed record copied out below; the upper one caps the
    // allocation at 64 KiB, whatever the queue reports.
    const DWORD size = std::clamp<DWORD>(info.cbMaxMessage, sizeof(uio::NDISUIO_DEVICE_NOTIFICATION), kMaxMessage);
    std::vector<BYTE> message(size);
    DWORD bytesRead = 0, flags = 0;
    // With a time-out of 0 an empty queue fails at once instead of blocking the caller.
    if (!ReadMsgQueue(queue, message.data(), size, &bytesRead, 0, &flags)) return FALSE;
    if (bytesRead < sizeof(uio::NDISUIO_DEVICE_NOTIFICATION) || bytesRead > size) return FALSE;
    uio::NDISUIO_DEVICE_NOTIFICATION n;
    std::memcpy(&n, message.data(), sizeof n);
    const std::size_t length = vsl::common::BoundedLength(n.ptcDeviceName, uio::kMaxDeviceNameChars);
    // A length equal to the field size means no terminator was found, so the name is refused
    // rather than cut.
    if (length >= uio::kMaxDeviceNameChars) return FALSE;
    const std::u16string upper = vsl::common::UpperAdapterName(std::u16string(n.ptcDeviceName, length));
    // Other notification types still return TRUE, with the third text and the adapter's name.
    const char16_t *text = n.dwNotificationType == uio::kNotifyBind     ? u"Adapter Bind Received"
                           : n.dwNotificationType == uio::kNotifyUnbind ? u"Adapter Unbind Received"
                                                                        : u"Unhandled Notification Type";
    const std::u16string_view shown(text);
    vsl::common::CopyTerminated(shown.data(), shown.size(), eventText, shown.size() + 1);
    vsl::common::CopyTerminated(upper.data(), upper.size(), name, upper.size() + 1);
    return TRUE;
  });
}

#define VSL_ADAPTER_TEXT(function, query, wirelessOnly)                                   \
  VSL_EXTERN_C VSL_API void function(HANDLE driver, const WCHAR *name, WCHAR *out) {      \
    Answer(driver, name, out, AdapterQuery::query, wirelessOnly);                         \
  }
// The last argument is Answer's wirelessOnly.
VSL_ADAPTER_TEXT(getMediaStatus, MediaStatus, false)
VSL_ADAPTER_TEXT(getLMac, LocalMac, false)
VSL_ADAPTER_TEXT(getLink, LinkSpeed, false)
VSL_ADAPTER_TEXT(getFrame, FrameSize, false)
VSL_ADAPTER_TEXT(getPacketSize, PacketSize, false)
VSL_ADAPTER_TEXT(getReceived, Received, false)
VSL_ADAPTER_TEXT(getTransmitted, Transmitted, false)
VSL_ADAPTER_TEXT(getReceivedErrors, ReceivedErrors, false)
VSL_ADAPTER_TEXT(getTransmittedErrors, TransmittedErrors, false)
VSL_ADAPTER_TEXT(getRssi, Rssi, true)
VSL_ADAPTER_TEXT(getChannel, Channel, true)
VSL_ADAPTER_TEXT(getSsid, Ssid, true)
VSL_ADAPTER_TEXT(getMac, AccessPointMac, true)
#undef VSL_ADAPTER_TEXT

VSL_EXTERN_C VSL_API BOOL isDeviceWireless(HANDLE driver, const WCHAR *name) {
  return vsl::common::Guarded(FALSE, FALSE, [&]() -> BOOL {
    if (name == nullptr) return FALSE;
    // FALSE stands for a null name as well as for an adapter that is not wireless.
    return vsl::common::IsWirelessAdapterOn(driver, name) ? TRUE : FALSE;
  });
}
