// Wireless LAN: saved network configurations, scans, the current association
// and the radio's settings, over whichever radio the terminal carries (the
// Summit radio's own profiles, or the platform's zero-configuration service).
//
// One process-wide backend object serves every flat function; it is chosen at
// first use from the adapters "UIO1:" lists and chosen again whenever the
// adapter it was made for changes. A terminal without a wireless adapter
// answers configuration and radio calls with 0xE7010032 (not supported).
//
// The three records are marshalled by the .NET binding: their layout is fixed
// (little-endian, 32-bit integers, UTF-16 texts). Secrets (pre-shared keys,
// WEP keys, passwords) in a record are the caller's; the library never logs
// them and clears its own copies after use.
#pragma once

#include <cstddef>

#include "VslSdkCommon/sdk_types.h"

#define WLAN_SSID_BYTES 32
#define WLAN_PSK_CHARS 64        // 63 characters of a pass phrase, or 64 hexadecimal digits
#define WLAN_WEP_KEY_CHARS 27    // 26 characters and a terminator
#define WLAN_CREDENTIAL_BYTES 120
#define WLAN_MAC_TEXT_CHARS 18   // "00:11:22:33:44:55" and a terminator
#define WLAN_INTERFACE_NAME_CHARS 40

// One saved network configuration (664 bytes).
struct ConfigStruct {
  uint32_t ssidLength;  // 1..32
  uint8_t ssid[WLAN_SSID_BYTES];
  WCHAR psk[WLAN_PSK_CHARS];  // terminated unless it holds 64 hexadecimal digits
  WCHAR wepKey1[WLAN_WEP_KEY_CHARS];
  WCHAR wepKey2[WLAN_WEP_KEY_CHARS];
  WCHAR wepKey3[WLAN_WEP_KEY_CHARS];
  WCHAR wepKey4[WLAN_WEP_KEY_CHARS];
  int32_t encrypt;
  int32_t auth;
  int32_t eap;
  int32_t infrastructure;
  int32_t keyIndex;  // transmit WEP key, 1..4
  int32_t keyLength1;
  int32_t keyLength2;
  int32_t keyLength3;
  int32_t keyLength4;
  uint32_t userNameLength;  // 0..120
  uint8_t userName[WLAN_CREDENTIAL_BYTES];
  uint32_t userPasswordLength;  // 0..120
  uint8_t userPassword[WLAN_CREDENTIAL_BYTES];
};

// One network a scan sees (92 bytes).
struct NetworkStruct {
  uint32_t ssidLength;
  uint8_t ssid[WLAN_SSID_BYTES];
  WCHAR macAddress[WLAN_MAC_TEXT_CHARS];
  int32_t infrastructure;
  int32_t auth;
  int32_t encrypt;
  int32_t signalStrength;  // dBm
  uint32_t channelFrequency;  // MHz
};

// The current association (116 bytes).
struct ConnectionStateStruct {
  uint32_t ssidLength;
  uint8_t ssid[WLAN_SSID_BYTES];
  WCHAR macAddress[WLAN_MAC_TEXT_CHARS];  // empty if unknown
  int32_t infrastructure;  // -1 if unknown
  int32_t encrypt;  // -1 if unknown
  int32_t signalStrength;  // dBm; -200 if unknown
  uint32_t channelFrequency;  // MHz; 0 if unknown
  uint32_t dataRate;  // bit/s
  uint32_t frameSize;
  uint32_t packetsIn;
  uint32_t packetsOut;
  uint32_t inErrors;
  uint32_t outErrors;
  uint8_t isAssociated;
  uint8_t padding[3];
};

#ifdef __cplusplus
static_assert(sizeof(ConfigStruct) == 664, "ConfigStruct is 664 bytes");
static_assert(offsetof(ConfigStruct, psk) == 36 && offsetof(ConfigStruct, wepKey1) == 164 && offsetof(ConfigStruct, wepKey4) == 326);
static_assert(offsetof(ConfigStruct, encrypt) == 380 && offsetof(ConfigStruct, keyIndex) == 396);
static_assert(offsetof(ConfigStruct, userNameLength) == 416 && offsetof(ConfigStruct, userPasswordLength) == 540);
static_assert(sizeof(NetworkStruct) == 92, "NetworkStruct is 92 bytes");
static_assert(offsetof(NetworkStruct, macAddress) == 36 && offsetof(NetworkStruct, infrastructure) == 72 &&
              offsetof(NetworkStruct, channelFrequency) == 88);
static_assert(sizeof(ConnectionStateStruct) == 116, "ConnectionStateStruct is 116 bytes");
static_assert(offsetof(ConnectionStateStruct, infrastructure) == 72 && offsetof(ConnectionStateStruct, dataRate) == 88 &&
              offsetof(ConnectionStateStruct, isAssociated) == 112);

// The backend behind the flat functions. The slots are in this order.
class VSL_API WLANInterface {
 public:
  WLANInterface();
  virtual ~WLANInterface();
  WLANInterface(const WLANInterface &) = delete;
  WLANInterface &operator=(const WLANInterface &) = delete;

  virtual SdkErrorCode Initialize() = 0;
  // The number of saved configurations; the records are filled only when it
  // is at most maxCount.
  virtual int ConfigGetAll(ConfigStruct *configs, int maxCount) = 0;
  virtual SdkErrorCode ConfigRemove(const uint8_t *ssid, int ssidLength) = 0;
  virtual SdkErrorCode ConfigRemoveAll() = 0;
  virtual SdkErrorCode ConfigSave(const ConfigStruct *config) = 0;
  // The number of records filled.
  virtual int GetAvailableNetworks(NetworkStruct *networks, int maxCount);
  // 1 when associated and filled, 0 otherwise.
  virtual int GetCurrentConnection(ConnectionStateStruct *state);
  virtual SdkErrorCode Connect(const uint8_t *ssid, int ssidLength) = 0;
  virtual SdkErrorCode GetConnectToAll(bool *connectToAll) = 0;
  virtual SdkErrorCode SetConnectToAll(bool connectToAll) = 0;
  virtual SdkErrorCode SetBitRate(int value) = 0;
  virtual SdkErrorCode SetRadioMode(int value) = 0;
  virtual SdkErrorCode SetTransmitPower(int value) = 0;
  virtual SdkErrorCode GetBitRate(int *value) = 0;
  virtual SdkErrorCode GetRadioMode(int *value) = 0;
  virtual SdkErrorCode GetTransmitPower(int *value) = 0;
  virtual bool IsThirdPartyConfigActive() = 0;
  virtual void ConfigSetDefault(ConfigStruct *config);
  // Kinds 0..7 (authentication, encryption, infrastructure, EAP; even kinds
  // backend to API, odd kinds API to backend); -1 when there is no translation.
  virtual int MapValue(int kind, int value);

  // The adapter's name, at most 39 characters; empty for the "not supported" backend.
  const WCHAR *InterfaceName() const { return interfaceName_; }
  void SetInterfaceName(const WCHAR *name);

 protected:
  WCHAR interfaceName_[WLAN_INTERFACE_NAME_CHARS];
  SdkErrorCode unsupported_ = VSL_E_NOT_SUPPORTED;
};

// The process-wide backend, chosen (again) as described above; never null
// unless memory runs out.
VSL_API WLANInterface *GetWLANInterface();
#endif

#ifdef __cplusplus
extern "C" {
#endif

VSL_API int wlan_ConfigGetAll(struct ConfigStruct *configs, int maxCount);
VSL_API SdkErrorCode wlan_ConfigRemove(const unsigned char *ssid, int ssidLength);
VSL_API SdkErrorCode wlan_ConfigRemoveAll(void);
VSL_API SdkErrorCode wlan_ConfigSave(const struct ConfigStruct *config);
VSL_API int wlan_GetAvailableNetworks(struct NetworkStruct *networks, int maxCount);
VSL_API int wlan_GetCurrentConnection(struct ConnectionStateStruct *state);
VSL_API SdkErrorCode wlan_Connect(const unsigned char *ssid, int ssidLength);
VSL_API SdkErrorCode wlan_GetConnectToAll(bool *connectToAll);
VSL_API SdkErrorCode wlan_SetConnectToAll(bool connectToAll);
VSL_API SdkErrorCode wlan_SetBitRate(int value);
VSL_API SdkErrorCode wlan_SetRadioMode(int value);
VSL_API SdkErrorCode wlan_SetTransmitPower(int value);
VSL_API SdkErrorCode wlan_GetBitRate(int *value);
VSL_API SdkErrorCode wlan_GetRadioMode(int *value);
VSL_API SdkErrorCode wlan_GetTransmitPower(int *value);
VSL_API void wlan_ConfigSetDefault(struct ConfigStruct *config);
// 0xE70100A0 when buffer is null or size is not greater than the name's length.
VSL_API SdkErrorCode wlan_GetInterfaceName(WCHAR *buffer, int size);

// Validators: they never touch the radio.
VSL_API SdkErrorCode wlan_IsSSIDValid(const unsigned char *ssid, int ssidLength);
VSL_API SdkErrorCode wlan_IsWEPIndexValid(int keyIndex);
VSL_API SdkErrorCode wlan_GetWEPKeyLength(const WCHAR *key, int length, int *keyLengthCode);
VSL_API SdkErrorCode wlan_IsPSKValid(const WCHAR *psk, int length);
VSL_API SdkErrorCode wlan_IsAuthValid(int auth);
VSL_API SdkErrorCode wlan_IsEncryptValid(int encrypt);
VSL_API SdkErrorCode wlan_IsInfrastructureValid(int infrastructure);
VSL_API SdkErrorCode wlan_IsEAPValid(int eap);
VSL_API SdkErrorCode wlan_IsUserNameValid(const unsigned char *userName, int length);
VSL_API SdkErrorCode wlan_IsUserPasswordValid(const unsigned char *userPassword, int length);

#ifdef __cplusplus
}
#endif
