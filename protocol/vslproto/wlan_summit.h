// The Summit radio's kit: the seven operations the library binds from the
// kit's module, the 623-byte profile record they pass, their results, and
// the registry store the kit keeps its profiles in. Shared by the library's
// Summit backend and the emulated kit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vslhost/types.h"
#include "vslproto/record.h"

namespace vsl::proto::summit {

// The kit's module and its exports (C linkage).
inline constexpr WCHAR kModuleName[] = u"sdc_sdk.dll";
inline constexpr WCHAR kGetCurrentConfig[] = u"GetCurrentConfig";
inline constexpr WCHAR kGetConfig[] = u"GetConfig";
inline constexpr WCHAR kGetAllConfigs[] = u"GetAllConfigs";
inline constexpr WCHAR kAddConfig[] = u"AddConfig";
inline constexpr WCHAR kModifyConfig[] = u"ModifyConfig";
inline constexpr WCHAR kDeleteConfig[] = u"DeleteConfig";
inline constexpr WCHAR kActivateConfig[] = u"ActivateConfig";

// Results of the operations.
enum : DWORD {
  kSdcSuccess = 0,
  kSdcTooMany = 1,      // a 21st profile
  kSdcNotFound = 2,     // no such profile; also a blank or duplicate name on add
  kSdcInvalid = 3,      // an invalid profile
  kSdcActive = 4,       // the active profile cannot go
  kSdcPowerCycle = 5,   // the change needs a power cycle of the radio
};

inline constexpr DWORD kMaxConfigs = 20;
inline constexpr DWORD kNameBytes = 33;  // with the terminator
inline constexpr DWORD kSsidBytes = 33;
inline constexpr DWORD kCredentialBytes = 128;
inline constexpr DWORD kPskBytes = 64;
inline constexpr DWORD kWepKeyBytes = 16;
inline constexpr char kThirdPartyConfig[] = "ThirdPartyConfig";
inline constexpr char kDefaultConfig[] = "Default";

// Radio values of the transmit power levels 1, 10, 30, 50 and 100 percent.
inline constexpr DWORD kPowerMaximum = 0;
// The radio mode of an ad hoc profile.
inline constexpr DWORD kRadioModeAdHoc = 7;

#pragma pack(push, 1)
struct SDC_WEP_KEY {
  BYTE lengthCode;  // 0 none, 1 40-bit, 2 104-bit
  BYTE transmit;    // 1 for the transmit key
  BYTE zero[2];
  BYTE key[kWepKeyBytes];
};

// One profile (byte-aligned).
struct SDC_CONFIG {
  char name[kNameBytes];
  BYTE ssid[kSsidBytes];
  char clientName[17];
  DWORD txPower;
  DWORD authType;
  DWORD eapType;
  DWORD powerSave;
  DWORD wepType;
  DWORD bitRate;
  DWORD radioMode;
  DWORD reserved1;
  BYTE userName[kCredentialBytes];
  BYTE userPassword[kCredentialBytes];
  char psk[kPskBytes];
  BYTE reserved2[64];
  SDC_WEP_KEY wepKeys[4];
  BYTE reserved3[44];
};
#pragma pack(pop)

VSL_RECORD_SIZE_ALL(SDC_WEP_KEY, 20);
VSL_RECORD_SIZE_ALL(SDC_CONFIG, 623);
VSL_RECORD_OFFSET_ALL(SDC_CONFIG, ssid, 33);
VSL_RECORD_OFFSET_ALL(SDC_CONFIG, txPower, 83);
VSL_RECORD_OFFSET_ALL(SDC_CONFIG, authType, 87);
VSL_RECORD_OFFSET_ALL(SDC_CONFIG, eapType, 91);
VSL_RECORD_OFFSET_ALL(SDC_CONFIG, wepType, 99);
VSL_RECORD_OFFSET_ALL(SDC_CONFIG, bitRate, 103);
VSL_RECORD_OFFSET_ALL(SDC_CONFIG, radioMode, 107);
VSL_RECORD_OFFSET_ALL(SDC_CONFIG, userName, 115);
VSL_RECORD_OFFSET_ALL(SDC_CONFIG, userPassword, 243);
VSL_RECORD_OFFSET_ALL(SDC_CONFIG, psk, 371);
VSL_RECORD_OFFSET_ALL(SDC_CONFIG, wepKeys, 499);

// The operations as the module exports them.
using GetCurrentConfigFn = DWORD (*)(DWORD *index, char name[kNameBytes]);
using GetConfigFn = DWORD (*)(const char *name, SDC_CONFIG *config);
using GetAllConfigsFn = DWORD (*)(SDC_CONFIG *configs, DWORD *count);  // room for kMaxConfigs
using AddConfigFn = DWORD (*)(SDC_CONFIG *config);
using ModifyConfigFn = DWORD (*)(const char *name, SDC_CONFIG *config);
using DeleteConfigFn = DWORD (*)(SDC_CONFIG *config);
using ActivateConfigFn = DWORD (*)(const char *name);

// The kit's store (HKEY_LOCAL_MACHINE): NumConfigs, ActiveConfig (1-based;
// 0 hands the radio to another supplicant), and one subkey per profile,
// Config01 .. Config20.
inline constexpr WCHAR kStoreKey[] = u"Comm\\SDCCF10G1\\Parms\\Configs";
// Adapters of this radio have this in their name.
inline constexpr WCHAR kAdapterTag[] = u"SDCCF10G";

}  // namespace vsl::proto::summit
