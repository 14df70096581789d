// The wireless zero-configuration service's client library "wzcsapi.dll":
// its entry points, the interface and network records they pass, request
// masks and control flags, and the key-material mask. Shared by the
// library's zero-config backend and the emulated service.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vslhost/types.h"
#include "vslproto/ndisuio.h"
#include "vslproto/record.h"

namespace vsl::proto::wzc {

inline constexpr WCHAR kModuleName[] = u"wzcsapi.dll";
inline constexpr WCHAR kQueryInterfaceEx[] = u"WZCQueryInterfaceEx";
inline constexpr WCHAR kSetInterfaceEx[] = u"WZCSetInterfaceEx";
inline constexpr WCHAR kRefreshInterfaceEx[] = u"WZCRefreshInterfaceEx";
inline constexpr WCHAR kDeleteIntfObjEx[] = u"WZCDeleteIntfObjEx";
inline constexpr WCHAR kEnumEapExtensions[] = u"WZCEnumEapExtensions";
inline constexpr WCHAR kQueryContext[] = u"WZCQueryContext";
inline constexpr WCHAR kSetContext[] = u"WZCSetContext";
inline constexpr WCHAR kPassword2Key[] = u"WZCPassword2Key";

// Request masks (INTF_* flags).
inline constexpr DWORD INTF_ALL = 0x7FFFFFFFu;
inline constexpr DWORD INTF_LIST_SCAN = 0x08000000u;
inline constexpr DWORD INTF_PREFLIST = 0x00040000u;
inline constexpr DWORD INTF_ENABLED = 0x00008000u;   // the service runs on the adapter
inline constexpr DWORD INTF_FALLBACK = 0x00004000u;  // connect to any network

// Interface capability flags.
inline constexpr DWORD INTFCAP_WPA = 0x100;
inline constexpr DWORD INTFCAP_WPA2 = 0x200;

// Control flags of a network entry.
inline constexpr DWORD WZCCTL_WEPK_PRESENT = 0x0001;
inline constexpr DWORD WZCCTL_WEPK_XFORMAT = 0x0002;
inline constexpr DWORD WZCCTL_ONEX_ENABLED = 0x0010;
inline constexpr DWORD WZCCTL_40BIT = 0x8000;  // also "settings given" on non-WEP entries

// A block of data owned by whoever filled it: the service for what a query
// returns (freed by WZCDeleteIntfObjEx), the caller for what it sets.
struct RAW_DATA {
  DWORD dwDataLen;
  DevicePtr pData;
};
VSL_RECORD_SIZE(RAW_DATA, 8);

// The interface entry (zeroed before each call).
struct INTF_ENTRY_EX {
  DevicePtr wszGuid;  // the adapter's name
  DevicePtr wszDescr;
  DWORD ulMediaState;
  DWORD ulMediaType;
  DWORD ulPhysicalMediaType;
  LONG nInfraMode;
  LONG nAuthMode;
  LONG nWepStatus;
  DWORD dwCtlFlags;
  DWORD dwCapabilities;
  RAW_DATA rdSSID;
  RAW_DATA rdBSSID;
  RAW_DATA rdBSSIDList;   // the visible networks (a network list)
  RAW_DATA rdStSSIDList;  // the preferred networks (a network list)
  RAW_DATA rdCtrlData;
  BOOL bInitialized;
  DWORD nWPAMCastCipher;
  RAW_DATA rdNicCapabilities;  // a capability list
  RAW_DATA rdPMKCache;
  DWORD dwReserved;
};
VSL_RECORD_SIZE(INTF_ENTRY_EX, 108);
VSL_RECORD_OFFSET(INTF_ENTRY_EX, dwCtlFlags, 32);
VSL_RECORD_OFFSET(INTF_ENTRY_EX, dwCapabilities, 36);
VSL_RECORD_OFFSET(INTF_ENTRY_EX, rdBSSIDList, 56);
VSL_RECORD_OFFSET(INTF_ENTRY_EX, rdStSSIDList, 64);
VSL_RECORD_OFFSET(INTF_ENTRY_EX, rdNicCapabilities, 88);

// 802.1X parameters of a network entry.
struct WZC_EAPOL_PARAMS {
  BOOL bEnable8021x;
  DWORD dwEapFlags;
  DWORD dwEapType;
  DWORD dwAuthDataLen;
  DWORD dwReserved;  // no pointer here: entries travel as plain bytes
};

// One network entry (196 bytes, no pointers).
struct WZC_WLAN_CONFIG {
  DWORD Length;  // 196
  DWORD dwCtlFlags;
  BYTE MacAddress[6];
  BYTE Reserved[2];
  ndisuio::NDIS_802_11_SSID Ssid;
  DWORD Privacy;  // an NDIS encryption status
  LONG Rssi;
  DWORD NetworkTypeInUse;
  ndisuio::NDIS_802_11_CONFIGURATION Configuration;
  DWORD InfrastructureMode;
  BYTE SupportedRates[8];
  DWORD KeyIndex;  // 0-based
  DWORD KeyLength;
  BYTE KeyMaterial[32];  // masked (below)
  LONG AuthenticationMode;
  DWORD rdUserData[2];
  WZC_EAPOL_PARAMS EapolParams;
  BYTE Reserved2[16];
};
VSL_RECORD_SIZE_ALL(WZC_WLAN_CONFIG, 196);
VSL_RECORD_OFFSET_ALL(WZC_WLAN_CONFIG, dwCtlFlags, 4);
VSL_RECORD_OFFSET_ALL(WZC_WLAN_CONFIG, MacAddress, 8);
VSL_RECORD_OFFSET_ALL(WZC_WLAN_CONFIG, Ssid, 16);
VSL_RECORD_OFFSET_ALL(WZC_WLAN_CONFIG, Privacy, 52);
VSL_RECORD_OFFSET_ALL(WZC_WLAN_CONFIG, Rssi, 56);
VSL_RECORD_OFFSET_ALL(WZC_WLAN_CONFIG, Configuration, 64);
VSL_RECORD_OFFSET_ALL(WZC_WLAN_CONFIG, InfrastructureMode, 96);
VSL_RECORD_OFFSET_ALL(WZC_WLAN_CONFIG, KeyIndex, 108);
VSL_RECORD_OFFSET_ALL(WZC_WLAN_CONFIG, KeyLength, 112);
VSL_RECORD_OFFSET_ALL(WZC_WLAN_CONFIG, KeyMaterial, 116);
VSL_RECORD_OFFSET_ALL(WZC_WLAN_CONFIG, AuthenticationMode, 148);
VSL_RECORD_OFFSET_ALL(WZC_WLAN_CONFIG, EapolParams, 160);
VSL_RECORD_OFFSET_ALL(WZC_EAPOL_PARAMS, dwEapFlags, 4);
VSL_RECORD_OFFSET_ALL(WZC_EAPOL_PARAMS, dwEapType, 8);

// A network list: count, index (0), then the entries.
inline constexpr DWORD kListItemsOffset = 8;

// A capability list: the PMKID count, the pair count, then the pairs.
struct AUTH_ENCRYPT_PAIR {
  DWORD authMode;
  DWORD cipher;  // an NDIS encryption status
};
inline constexpr DWORD kCapabilityPairsOffset = 8;

inline constexpr DWORD kEapFlags8021x = 0xC0000000u;

using QueryInterfaceExFn = DWORD (*)(LPWSTR server, DWORD inFlags, INTF_ENTRY_EX *entry, DWORD *outFlags);
using SetInterfaceExFn = QueryInterfaceExFn;
using RefreshInterfaceExFn = QueryInterfaceExFn;
using DeleteIntfObjExFn = void (*)(INTF_ENTRY_EX *entry);
// Derives the 32-byte key material of a pre-shared key from the pass phrase
// (multibyte, terminated) and the entry's SSID, into the entry, unmasked.
using Password2KeyFn = DWORD (*)(WZC_WLAN_CONFIG *config, const char *passphrase);

// The key-material mask. Obfuscation, not protection: it only keeps key
// bytes from being readable at a glance in the service's entries and store.
// The service keeps its mask in this registry value (13 bytes, binary);
// without the value both sides use the default.
inline constexpr WCHAR kParamsKey[] = u"Comm\\WZCSVC\\Parms";
inline constexpr WCHAR kKeyMaskValue[] = u"KeyMaterialMask";
inline constexpr DWORD kKeyMaskBytes = 13;
inline constexpr BYTE kDefaultKeyMask[kKeyMaskBytes] = {0x56, 0x09, 0x08, 0x98, 0x4D, 0x08, 0x11, 0x66, 0x42, 0x03, 0x01, 0x67, 0x66};

// Byte i of the key material goes with mask byte (7 * i) mod 13; applying it
// twice gives the bytes back.
inline void MaskKeyMaterial(BYTE *material, std::size_t size, const BYTE (&mask)[kKeyMaskBytes]) {
  for (std::size_t i = 0; i < size; ++i) material[i] = static_cast<BYTE>(material[i] ^ mask[(7 * i) % kKeyMaskBytes]);
}

// Where the service keeps its preferred lists (HKEY_LOCAL_MACHINE), one
// binary value per adapter: the network list as the library wrote it.
inline constexpr WCHAR kStoreKey[] = u"Comm\\WZCSVC\\Preferred";

}  // namespace vsl::proto::wzc
