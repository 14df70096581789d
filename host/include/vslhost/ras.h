// Dial-up networking (remote access): the phonebook, dial parameters,
// dialling with its progress, connections and their status, with the
// platform's names, records and results. The phonebook lives in the
// terminal registry (HKEY_CURRENT_USER\Comm\RasBook\<entry>); a stored
// password is masked there.
//
// The line itself (the dial-up devices and the far end's answers) is given
// by whoever plays the hardware, through VslHostRasSetLine; without one the
// terminal has no dial-up device and a dial fails with 608.
#pragma once

#include "vslhost/types.h"

#ifndef ERROR_INVALID_NAME
#define ERROR_INVALID_NAME 123L
#endif
typedef BOOL *LPBOOL;

#define RAS_MaxEntryName 20
#define RAS_MaxDeviceType 16
#define RAS_MaxDeviceName 128
#define RAS_MaxPhoneNumber 128
#define RAS_MaxCallbackNumber 48
#define RAS_MaxAreaCode 10
#define RAS_MaxPadType 32
#define RAS_MaxX25Address 200
#define RAS_MaxFacilities 200
#define RAS_MaxUserData 200
#define UNLEN 256
#define PWLEN 256
#define DNLEN 15

// Results.
#define PENDING 600
#define ERROR_BUFFER_TOO_SMALL 603
#define ERROR_DEVICE_DOES_NOT_EXIST 608
#define ERROR_CANNOT_OPEN_PHONEBOOK 621
#define ERROR_CANNOT_FIND_PHONEBOOK_ENTRY 623
#define ERROR_CANNOT_WRITE_PHONEBOOK 624
#define ERROR_CORRUPT_PHONEBOOK 625
#define ERROR_REMOTE_DISCONNECTION 629
#define ERROR_USER_DISCONNECTION 631
#define ERROR_INVALID_SIZE 632
#define ERROR_PORT_NOT_AVAILABLE 633
#define ERROR_NO_CONNECTION 668
#define ERROR_LINE_BUSY 676
#define ERROR_NO_ANSWER 678
#define ERROR_AUTHENTICATION_FAILURE 691

// The dial-event message a notifier window receives: wParam the state,
// lParam the error (0 while all goes well).
#define WM_RASDIALEVENT 0xCCCDu
// RasDial's notifier type for a window.
#define RAS_NOTIFIER_WINDOW 0xFFFFFFFFu

#define RASEO_UseCountryAndAreaCodes 0x00000001u
#define RASEO_SpecificIpAddr 0x00000002u
#define RASEO_SpecificNameServers 0x00000004u
#define RASNP_Ip 0x00000004u
#define RASFP_Ppp 0x00000001u

typedef HANDLE HRASCONN;
typedef HRASCONN *LPHRASCONN;

typedef enum tagRASCONNSTATE {
  RASCS_OpenPort = 0,
  RASCS_PortOpened = 1,
  RASCS_ConnectDevice = 2,
  RASCS_DeviceConnected = 3,
  RASCS_AllDevicesConnected = 4,
  RASCS_Authenticate = 5,
  RASCS_Authenticated = 14,
  RASCS_Connected = 0x2000,
  RASCS_Disconnected = 0x2001,
} RASCONNSTATE;

typedef struct tagRASIPADDR {
  BYTE a, b, c, d;
} RASIPADDR;

typedef struct tagRASENTRYNAMEW {
  DWORD dwSize;
  WCHAR szEntryName[RAS_MaxEntryName + 1];
} RASENTRYNAMEW, *LPRASENTRYNAMEW;

typedef struct tagRASDEVINFOW {
  DWORD dwSize;
  WCHAR szDeviceType[RAS_MaxDeviceType + 1];
  WCHAR szDeviceName[RAS_MaxDeviceName + 1];
} RASDEVINFOW, *LPRASDEVINFOW;

typedef struct tagRASCONNW {
  DWORD dwSize;
  HRASCONN hrasconn;
  WCHAR szEntryName[RAS_MaxEntryName + 1];
} RASCONNW, *LPRASCONNW;

typedef struct tagRASCONNSTATUSW {
  DWORD dwSize;
  RASCONNSTATE rasconnstate;
  DWORD dwError;
  WCHAR szDeviceType[RAS_MaxDeviceType + 1];
  WCHAR szDeviceName[RAS_MaxDeviceName + 1];
} RASCONNSTATUSW, *LPRASCONNSTATUSW;

typedef struct tagRASDIALPARAMSW {
  DWORD dwSize;
  WCHAR szEntryName[RAS_MaxEntryName + 1];
  WCHAR szPhoneNumber[RAS_MaxPhoneNumber + 1];
  WCHAR szCallbackNumber[RAS_MaxCallbackNumber + 1];
  WCHAR szUserName[UNLEN + 1];
  WCHAR szPassword[PWLEN + 1];
  WCHAR szDomain[DNLEN + 1];
} RASDIALPARAMSW, *LPRASDIALPARAMSW;

typedef struct tagRASENTRYW {
  DWORD dwSize;
  DWORD dwfOptions;
  DWORD dwCountryID;
  DWORD dwCountryCode;
  WCHAR szAreaCode[RAS_MaxAreaCode + 1];
  WCHAR szLocalPhoneNumber[RAS_MaxPhoneNumber + 1];
  DWORD dwAlternateOffset;
  RASIPADDR ipaddr;
  RASIPADDR ipaddrDns;
  RASIPADDR ipaddrDnsAlt;
  RASIPADDR ipaddrWins;
  RASIPADDR ipaddrWinsAlt;
  DWORD dwFrameSize;
  DWORD dwfNetProtocols;
  DWORD dwFramingProtocol;
  WCHAR szScript[260];
  WCHAR szAutodialDll[260];
  WCHAR szAutodialFunc[260];
  WCHAR szDeviceType[RAS_MaxDeviceType + 1];
  WCHAR szDeviceName[RAS_MaxDeviceName + 1];
  WCHAR szX25PadType[RAS_MaxPadType + 1];
  WCHAR szX25Address[RAS_MaxX25Address + 1];
  WCHAR szX25Facilities[RAS_MaxFacilities + 1];
  WCHAR szX25UserData[RAS_MaxUserData + 1];
  DWORD dwChannels;
  DWORD dwReserved1;
  DWORD dwReserved2;
  DWORD dwCustomAuthKey;
} RASENTRYW, *LPRASENTRYW;

VSLHOST_BEGIN_C

// 0 when the name is free, ERROR_ALREADY_EXISTS (183) when an entry has it,
// ERROR_INVALID_NAME (123) for an empty name, one over 20 characters, or one
// with a control character or any of \ / : * ? " < > |. The phonebook
// argument must be null (the one phonebook), as everywhere below.
VSLHOST_API DWORD RasValidateEntryName(LPCWSTR phonebook, LPCWSTR entryName);
// Creates or replaces the entry. entry->dwSize must be sizeof(RASENTRYW)
// (632 otherwise); device information is ignored.
VSLHOST_API DWORD RasSetEntryProperties(LPCWSTR phonebook, LPCWSTR entryName, LPRASENTRYW entry, DWORD entrySize,
                                        LPBYTE deviceInfo, DWORD deviceInfoSize);
// A null entry or a size below the record's gives 603 with *entrySize set to
// the size needed; 623 for a missing entry, 621 when the stored entry is
// damaged. *deviceInfoSize (when given) is set to 0.
VSLHOST_API DWORD RasGetEntryProperties(LPCWSTR phonebook, LPCWSTR entryName, LPRASENTRYW entry, LPDWORD entrySize,
                                        LPBYTE deviceInfo, LPDWORD deviceInfoSize);
VSLHOST_API DWORD RasDeleteEntry(LPCWSTR phonebook, LPCWSTR entryName);
VSLHOST_API DWORD RasRenameEntry(LPCWSTR phonebook, LPCWSTR oldName, LPCWSTR newName);
// Records of 48 bytes, dwSize of the first set; 603 with *size the bytes
// needed when they do not fit; *count the entries.
VSLHOST_API DWORD RasEnumEntries(LPCWSTR reserved, LPCWSTR phonebook, LPRASENTRYNAMEW entries, LPDWORD size,
                                 LPDWORD count);
// Records of 296 bytes; a null buffer (or one too small) gives 603 with the size needed.
VSLHOST_API DWORD RasEnumDevices(LPRASDEVINFOW devices, LPDWORD size, LPDWORD count);
// Stores the user name, password and domain for the entry (the password
// removed instead with removePassword); 623 for a missing entry.
VSLHOST_API DWORD RasSetEntryDialParams(LPCWSTR phonebook, LPRASDIALPARAMSW params, BOOL removePassword);
// Fills what is stored for params->szEntryName; *passwordReturned says
// whether a password was.
VSLHOST_API DWORD RasGetEntryDialParams(LPCWSTR phonebook, LPRASDIALPARAMSW params, LPBOOL passwordReturned);
// Dials the entry. With notifier type RAS_NOTIFIER_WINDOW and a window, returns
// 0 at once and posts WM_RASDIALEVENT for each state to the window; with no
// notifier (type 0, null), returns when dialling has ended: 0 connected, or
// the error. *connection is set whenever a connection was made, even a
// failed one, which stays listed (with its error) until RasHangUp.
VSLHOST_API DWORD RasDial(LPVOID extensions, LPCWSTR phonebook, LPRASDIALPARAMSW params, DWORD notifierType,
                          LPVOID notifier, LPHRASCONN connection);
// Ends the connection and forgets it; ERROR_INVALID_HANDLE for one not known.
VSLHOST_API DWORD RasHangUp(HRASCONN connection);
// Records of 52 bytes on the terminal; 603 with the size needed.
VSLHOST_API DWORD RasEnumConnections(LPRASCONNW connections, LPDWORD size, LPDWORD count);
VSLHOST_API DWORD RasGetConnectStatus(HRASCONN connection, LPRASCONNSTATUSW status);

// --- the line (not platform API) --------------------------------------------------------

// The far end's answer to one dial: 0 (it connects), ERROR_LINE_BUSY,
// ERROR_NO_ANSWER, or ERROR_AUTHENTICATION_FAILURE (refused at
// authentication); stepDelayMs is the pause before each state.
typedef struct VslRasAnswer {
  DWORD result;
  DWORD stepDelayMs;
} VslRasAnswer;

typedef struct VslRasLine {
  void *context;
  // Called on the dialling thread, with no host lock held, for each dial.
  VslRasAnswer (*answer)(void *context, LPCWSTR entryName, LPCWSTR deviceName);
} VslRasLine;

// Sets the terminal's dial-up devices and its line (both copied); null
// and 0 remove them (a reset does too, after hanging every connection up).
VSLHOST_API void VslHostRasSetLine(const RASDEVINFOW *devices, DWORD count, const VslRasLine *line);
// The far end drops the connections of the entry (every one when null):
// each goes to RASCS_Disconnected with ERROR_REMOTE_DISCONNECTION, and a
// dial in progress ends. Returns how many were dropped.
VSLHOST_API DWORD VslHostRasDrop(LPCWSTR entryName);

VSLHOST_END_C
