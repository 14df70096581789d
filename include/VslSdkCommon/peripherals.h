// Peripheral power (Bluetooth radio, PC card sockets, SD/MMC slot, GSM
// radio), Bluetooth serial-profile pairing, and the network adapter queries
// over the NDIS user-mode I/O driver ("UIO1:").
//
// Every function lets no exception out.
#pragma once

#include "VslSdkCommon/sdk_types.h"

// Peripheral types.
#define PERIPHERAL_TYPE_UNKNOWN 0
#define PERIPHERAL_TYPE_BLUETOOTH 1
#define PERIPHERAL_TYPE_GSM 2
#define PERIPHERAL_TYPE_PCMCIA_SLOT0 3
#define PERIPHERAL_TYPE_PCMCIA_SLOT1 4
#define PERIPHERAL_TYPE_SDMMC 5

// Setting identifiers: the power of types 1, 3, 4 and 5, and the GSM radio's
// 32-bit setting.
#define PERIPHERAL_SETTING_POWER 0
#define PERIPHERAL_SETTING_GSM 1

// Each pairing text has at most this many characters.
#define PERIPHERAL_BLUETOOTH_TEXT_CHARS 19

// The adapter functions write their texts without a length check: give each
// output this many characters. The adapter list is cut at a whole name so it
// never needs more.
#define PERIPHERAL_ADAPTER_TEXT_CHARS 260

// --- peripheral power and Bluetooth pairing -------------------------------------

// get == 1 reads (any other value writes); a written value counts as on only
// when it is exactly 1; afterwards *value is 1 or 0. A second power change of
// the same type within one second is 0xE7010015 and does not reach the driver.
VSL_EXTERN_C VSL_API SdkErrorCode PeripheralBoolSetting(int type, int get, int settingId, int *value);
// Only the GSM radio (type 2, setting 1); get != 0 reads.
VSL_EXTERN_C VSL_API SdkErrorCode PeripheralSetting(int type, int get, int settingId, unsigned *value);
// The type a slot, socket or device name starts with ("PCMCIA Slot0",
// "PCMCIA Slot1", "SD-MMC"), 0 when none.
VSL_EXTERN_C VSL_API int Peripheral_GetType(const WCHAR *name);
// The first text is the remote device's address, the second the name the
// pairing is kept under, the third the passkey (cleared after use). A status
// of the driver comes back as 0xE70D0000 | status: 0xE70D0000 is paired.
VSL_EXTERN_C VSL_API SdkErrorCode Peripheral_BluetoothNativePairSPP(const WCHAR *text1, const WCHAR *text2,
                                                                    const WCHAR *text3, int scanner);
VSL_EXTERN_C VSL_API SdkErrorCode Peripheral_BluetoothNativeUnpairSPP(const WCHAR *text1);

// --- network adapters -------------------------------------------------------------
// `driver` is a handle of "UIO1:" the caller opened. Outputs of
// PERIPHERAL_ADAPTER_TEXT_CHARS characters; a null output or name writes
// nothing.

// The names of every binding, tab-separated.
VSL_EXTERN_C VSL_API void performInitialAdapterDiscovery(HANDLE driver, WCHAR *out);
// Reads one adapter notification (no wait) from a queue the caller
// registered: "Adapter Bind Received", "Adapter Unbind Received" or
// "Unhandled Notification Type", and the adapter's name in upper case.
VSL_EXTERN_C VSL_API BOOL handleAdapterEvent(HANDLE queue, WCHAR *eventText, WCHAR *name);
VSL_EXTERN_C VSL_API void getMediaStatus(HANDLE driver, const WCHAR *name, WCHAR *out);
VSL_EXTERN_C VSL_API void getLMac(HANDLE driver, const WCHAR *name, WCHAR *out);
VSL_EXTERN_C VSL_API void getLink(HANDLE driver, const WCHAR *name, WCHAR *out);
VSL_EXTERN_C VSL_API void getFrame(HANDLE driver, const WCHAR *name, WCHAR *out);
VSL_EXTERN_C VSL_API void getPacketSize(HANDLE driver, const WCHAR *name, WCHAR *out);
VSL_EXTERN_C VSL_API void getReceived(HANDLE driver, const WCHAR *name, WCHAR *out);
VSL_EXTERN_C VSL_API void getTransmitted(HANDLE driver, const WCHAR *name, WCHAR *out);
VSL_EXTERN_C VSL_API void getReceivedErrors(HANDLE driver, const WCHAR *name, WCHAR *out);
VSL_EXTERN_C VSL_API void getTransmittedErrors(HANDLE driver, const WCHAR *name, WCHAR *out);
VSL_EXTERN_C VSL_API BOOL isDeviceWireless(HANDLE driver, const WCHAR *name);
// Wireless adapters only: a wired one leaves out untouched.
VSL_EXTERN_C VSL_API void getRssi(HANDLE driver, const WCHAR *name, WCHAR *out);
// The configuration's channel field: the frequency in kHz.
VSL_EXTERN_C VSL_API void getChannel(HANDLE driver, const WCHAR *name, WCHAR *out);
VSL_EXTERN_C VSL_API void getSsid(HANDLE driver, const WCHAR *name, WCHAR *out);
VSL_EXTERN_C VSL_API void getMac(HANDLE driver, const WCHAR *name, WCHAR *out);
