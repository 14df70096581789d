// Protocol of the NDIS user-mode I/O driver "UIO1:": the platform's published
// requests on network adapters (bindings, statistics, object queries and
// sets, adapter notifications), the object identifiers the library asks for,
// and the 802.11 records of their answers. Shared by the library and the
// emulated driver.
//
// The requests use the buffered transfer method; the one pointer a request
// carries (the adapter name of an object query or of the statistics record)
// is followed in place, so it is a DevicePtr. Queue handles travel as 32-bit
// values, as every handle does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vslhost/types.h"
#include "vslproto/record.h"

namespace vsl::proto::ndisuio {

inline constexpr WCHAR kStreamName[] = u"UIO1:";

// Device type FILE_DEVICE_NETWORK (0x12), METHOD_BUFFERED, FILE_ANY_ACCESS.
inline constexpr DWORD IOCTL_NDISUIO_QUERY_OID_VALUE = 0x00120804u;
inline constexpr DWORD IOCTL_NDISUIO_QUERY_BINDING = 0x0012080Cu;
inline constexpr DWORD IOCTL_NDISUIO_SET_OID_VALUE = 0x00120814u;
inline constexpr DWORD IOCTL_NDISUIO_REQUEST_NOTIFICATION = 0x0012081Cu;
inline constexpr DWORD IOCTL_NDISUIO_CANCEL_NOTIFICATION = 0x00120820u;
inline constexpr DWORD IOCTL_NDISUIO_NIC_STATISTICS = 0x00120824u;

// The longest device name, in characters with the terminator.
inline constexpr DWORD kMaxDeviceNameChars = 260;

// --- object queries and sets ---------------------------------------------------

// The query and set record: the object identifier, the adapter's name (a
// NUL-terminated UTF-16 text in the caller's memory), then the data, which
// runs on past the record to the end of the caller's buffer.
struct NDISUIO_QUERY_OID {
  DWORD Oid;
  DevicePtr ptcDeviceName;
  BYTE Data[4];
};
using NDISUIO_SET_OID = NDISUIO_QUERY_OID;

// Where the data of a query or set starts.
inline constexpr DWORD kOidDataOffset = offsetof(NDISUIO_QUERY_OID, Data);

VSL_RECORD_SIZE(NDISUIO_QUERY_OID, 12);
VSL_RECORD_OFFSET(NDISUIO_QUERY_OID, ptcDeviceName, 4);
VSL_RECORD_OFFSET(NDISUIO_QUERY_OID, Data, 8);

// General objects.
inline constexpr DWORD OID_GEN_MAXIMUM_FRAME_SIZE = 0x00010106u;
inline constexpr DWORD OID_GEN_LINK_SPEED = 0x00010107u;  // in units of 100 bit/s
inline constexpr DWORD OID_GEN_MAXIMUM_TOTAL_SIZE = 0x00010111u;
inline constexpr DWORD OID_GEN_MEDIA_CONNECT_STATUS = 0x00010114u;
inline constexpr DWORD OID_GEN_XMIT_OK = 0x00020101u;
inline constexpr DWORD OID_GEN_RCV_OK = 0x00020102u;
inline constexpr DWORD OID_GEN_XMIT_ERROR = 0x00020103u;
inline constexpr DWORD OID_GEN_RCV_ERROR = 0x00020104u;
inline constexpr DWORD OID_802_3_PERMANENT_ADDRESS = 0x01010101u;

// 802.11 objects.
inline constexpr DWORD OID_802_11_BSSID = 0x0D010101u;
inline constexpr DWORD OID_802_11_SSID = 0x0D010102u;
inline constexpr DWORD OID_802_11_INFRASTRUCTURE_MODE = 0x0D010108u;
inline constexpr DWORD OID_802_11_AUTHENTICATION_MODE = 0x0D010118u;
inline constexpr DWORD OID_802_11_BSSID_LIST_SCAN = 0x0D01011Au;
inline constexpr DWORD OID_802_11_ENCRYPTION_STATUS = 0x0D01011Bu;
inline constexpr DWORD OID_802_11_RSSI = 0x0D010206u;
inline constexpr DWORD OID_802_11_CONFIGURATION = 0x0D010211u;
inline constexpr DWORD OID_802_11_BSSID_LIST = 0x0D010217u;

// NDIS_MEDIA_STATE
inline constexpr DWORD kMediaStateConnected = 0;
inline constexpr DWORD kMediaStateDisconnected = 1;

// NDIS_PHYSICAL_MEDIUM of a wireless LAN adapter.
inline constexpr DWORD kPhysicalMediumUnspecified = 0;
inline constexpr DWORD kPhysicalMediumWirelessLan = 1;

// NDIS_802_11_NETWORK_INFRASTRUCTURE
inline constexpr DWORD kInfrastructureIbss = 0;  // ad hoc
inline constexpr DWORD kInfrastructure = 1;
inline constexpr DWORD kInfrastructureAuto = 2;

// NDIS_802_11_AUTHENTICATION_MODE
inline constexpr DWORD kAuthOpen = 0;
inline constexpr DWORD kAuthShared = 1;
inline constexpr DWORD kAuthAutoSwitch = 2;
inline constexpr DWORD kAuthWpa = 3;
inline constexpr DWORD kAuthWpaPsk = 4;
inline constexpr DWORD kAuthWpaNone = 5;
inline constexpr DWORD kAuthWpa2 = 6;
inline constexpr DWORD kAuthWpa2Psk = 7;

// NDIS_802_11_ENCRYPTION_STATUS (the WEP status values of the older name).
inline constexpr DWORD kEncryptionWep = 0;          // Encryption1Enabled
inline constexpr DWORD kEncryptionDisabled = 1;
inline constexpr DWORD kEncryptionWepKeyAbsent = 2;
inline constexpr DWORD kEncryptionNotSupported = 3;
inline constexpr DWORD kEncryptionTkip = 4;         // Encryption2Enabled
inline constexpr DWORD kEncryptionTkipKeyAbsent = 5;
inline constexpr DWORD kEncryptionAes = 6;          // Encryption3Enabled
inline constexpr DWORD kEncryptionAesKeyAbsent = 7;

struct NDIS_802_11_SSID {
  DWORD SsidLength;
  BYTE Ssid[32];
};
VSL_RECORD_SIZE_ALL(NDIS_802_11_SSID, 36);
VSL_RECORD_OFFSET_ALL(NDIS_802_11_SSID, Ssid, 4);

struct NDIS_802_11_CONFIGURATION_FH {
  DWORD Length;
  DWORD HopPattern;
  DWORD HopSet;
  DWORD DwellTime;
};
struct NDIS_802_11_CONFIGURATION {
  DWORD Length;  // 32
  DWORD BeaconPeriod;  // Kusec
  DWORD ATIMWindow;
  DWORD DSConfig;  // channel frequency, kHz
  NDIS_802_11_CONFIGURATION_FH FHConfig;
};
VSL_RECORD_SIZE_ALL(NDIS_802_11_CONFIGURATION, 32);
VSL_RECORD_OFFSET_ALL(NDIS_802_11_CONFIGURATION, DSConfig, 12);

// One item of a BSSID list; its information elements (IELength bytes)
// follow the fixed part, and Length covers both. Privacy carries the
// network's encryption as an NDIS_802_11_ENCRYPTION_STATUS value here.
struct NDIS_WLAN_BSSID_EX {
  DWORD Length;
  BYTE MacAddress[6];
  BYTE Reserved[2];
  NDIS_802_11_SSID Ssid;
  DWORD Privacy;
  LONG Rssi;  // dBm
  DWORD NetworkTypeInUse;
  NDIS_802_11_CONFIGURATION Configuration;
  DWORD InfrastructureMode;
  BYTE SupportedRates[16];
  DWORD IELength;
};
VSL_RECORD_SIZE_ALL(NDIS_WLAN_BSSID_EX, 116);
VSL_RECORD_OFFSET_ALL(NDIS_WLAN_BSSID_EX, MacAddress, 4);
VSL_RECORD_OFFSET_ALL(NDIS_WLAN_BSSID_EX, Ssid, 12);
VSL_RECORD_OFFSET_ALL(NDIS_WLAN_BSSID_EX, Privacy, 48);
VSL_RECORD_OFFSET_ALL(NDIS_WLAN_BSSID_EX, Rssi, 52);
VSL_RECORD_OFFSET_ALL(NDIS_WLAN_BSSID_EX, Configuration, 60);
VSL_RECORD_OFFSET_ALL(NDIS_WLAN_BSSID_EX, InfrastructureMode, 92);
VSL_RECORD_OFFSET_ALL(NDIS_WLAN_BSSID_EX, IELength, 112);

// The BSSID list: a count, then the items one after the other.
inline constexpr DWORD kBssidListItemsOffset = 4;

// --- bindings and statistics ------------------------------------------------------

// The binding query: the caller sets BindingIndex (the rest zero); the
// answer names the adapter at DeviceNameOffset from the record's start,
// DeviceNameLength bytes with the terminator.
struct NDISUIO_QUERY_BINDING {
  DWORD BindingIndex;
  DWORD DeviceNameOffset;
  DWORD DeviceNameLength;
  DWORD DeviceDescrOffset;
  DWORD DeviceDescrLength;
};
VSL_RECORD_SIZE_ALL(NDISUIO_QUERY_BINDING, 20);
VSL_RECORD_OFFSET_ALL(NDISUIO_QUERY_BINDING, DeviceNameOffset, 4);
VSL_RECORD_OFFSET_ALL(NDISUIO_QUERY_BINDING, DeviceNameLength, 8);

// The statistics record, given as the output with Size and ptcDeviceName set.
struct NIC_STATISTICS {
  DWORD Size;  // 112 on the terminal
  DevicePtr ptcDeviceName;
  DWORD DeviceState;
  DWORD MediaType;
  DWORD MediaState;
  DWORD PhysicalMediaType;
  DWORD LinkSpeed;
  ULONGLONG PacketsSent;
  ULONGLONG PacketsReceived;
  DWORD InitTime;
  DWORD ConnectTime;
  ULONGLONG BytesSent;
  ULONGLONG BytesReceived;
  ULONGLONG DirectedBytesReceived;
  ULONGLONG DirectedPacketsReceived;
  DWORD PacketsReceiveErrors;
  DWORD PacketsSendErrors;
  DWORD ResetCount;
  DWORD MediaSenseConnectCount;
  DWORD MediaSenseDisconnectCount;
};
VSL_RECORD_SIZE(NIC_STATISTICS, 112);
VSL_RECORD_OFFSET(NIC_STATISTICS, ptcDeviceName, 4);
VSL_RECORD_OFFSET(NIC_STATISTICS, MediaState, 16);
VSL_RECORD_OFFSET(NIC_STATISTICS, PhysicalMediaType, 20);
VSL_RECORD_OFFSET(NIC_STATISTICS, PacketsSent, 32);

// NIC_STATISTICS::DeviceState
inline constexpr DWORD kDeviceStateConnected = 1;

// --- adapter notifications ----------------------------------------------------------

// NDISUIO_NOTIFICATION_* types.
inline constexpr DWORD kNotifyResetStart = 0x001;
inline constexpr DWORD kNotifyResetEnd = 0x002;
inline constexpr DWORD kNotifyMediaConnect = 0x004;
inline constexpr DWORD kNotifyMediaDisconnect = 0x008;
inline constexpr DWORD kNotifyBind = 0x010;
inline constexpr DWORD kNotifyUnbind = 0x020;
inline constexpr DWORD kNotifyAdapterArrival = 0x040;
inline constexpr DWORD kNotifyAdapterRemoval = 0x080;
inline constexpr DWORD kNotifyDevicePowerUp = 0x200;
inline constexpr DWORD kNotifyDevicePowerDown = 0x400;
inline constexpr DWORD kNotifyAll = 0xFFFFFFFFu;

// The request: the write end of the caller's queue (the driver opens its own
// end of it) and the types wanted. A second request of the same handle
// replaces the first; the cancel request (no buffers) ends every
// registration made through that handle.
struct NDISUIO_REQUEST_NOTIFICATION {
  DWORD hMsgQueue;
  DWORD dwNotificationTypes;
};
VSL_RECORD_SIZE_ALL(NDISUIO_REQUEST_NOTIFICATION, 8);
VSL_RECORD_OFFSET_ALL(NDISUIO_REQUEST_NOTIFICATION, dwNotificationTypes, 4);

// Handle numbers fit in 32 bits (they index the host's handle table).
inline DWORD QueueField(HANDLE queue) noexcept {
  return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(queue));
}
inline HANDLE QueueFromField(DWORD field) noexcept {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(field));
}

// What the driver writes into a registered queue: one message per event.
// A status buffer, when there is one, follows the record.
struct NDISUIO_DEVICE_NOTIFICATION {
  DWORD dwNotificationType;
  WCHAR ptcDeviceName[kMaxDeviceNameChars];
  DWORD uiOffsetToStatusBuffer;
  DWORD uiStatusBufferSize;
};
VSL_RECORD_SIZE_ALL(NDISUIO_DEVICE_NOTIFICATION, 532);
VSL_RECORD_OFFSET_ALL(NDISUIO_DEVICE_NOTIFICATION, ptcDeviceName, 4);
VSL_RECORD_OFFSET_ALL(NDISUIO_DEVICE_NOTIFICATION, uiOffsetToStatusBuffer, 524);

}  // namespace vsl::proto::ndisuio
