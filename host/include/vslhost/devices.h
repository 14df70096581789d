// Device manager: in-process stream drivers, file dispatch and device interfaces.
#pragma once

#include "vslhost/types.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

// I/O-control code layout: device type 31..16, access 15..14, function 13..2, method 1..0.
#define CTL_CODE(DeviceType, Function, Method, Access) \
  ((static_cast<DWORD>(DeviceType) << 16) | (static_cast<DWORD>(Access) << 14) | (static_cast<DWORD>(Function) << 2) | static_cast<DWORD>(Method))
#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 1
#define FILE_WRITE_ACCESS 2

// The stream-interface entry points of a driver. Context values are the
// driver's own; the host passes back what Init and Open returned. Any entry
// except Init and Open may be null, which makes the matching call fail with
// ERROR_NOT_SUPPORTED.
typedef struct VslStreamDriver {
  DWORD_PTR (*Init)(void *driverContext, LPCWSTR activeKey);        // 0 = failed
  BOOL (*Deinit)(DWORD_PTR deviceContext);
  DWORD_PTR (*Open)(DWORD_PTR deviceContext, DWORD access, DWORD shareMode);  // 0 = refused
  BOOL (*Close)(DWORD_PTR openContext);
  DWORD (*Read)(DWORD_PTR openContext, LPVOID buffer, DWORD count);  // (DWORD)-1 = failed
  DWORD (*Write)(DWORD_PTR openContext, LPCVOID buffer, DWORD count); // (DWORD)-1 = failed
  DWORD (*Seek)(DWORD_PTR openContext, LONG amount, DWORD type);
  BOOL (*IOControl)(DWORD_PTR openContext, DWORD code, BYTE *in, DWORD inSize, BYTE *out, DWORD outSize, DWORD *returned);
  void (*PowerUp)(DWORD_PTR deviceContext);
  void (*PowerDown)(DWORD_PTR deviceContext);
  void *driverContext;  // handed to Init
  // Optional. Called by DeactivateDevice once the device is gone, before it
  // waits for calls under way: a driver whose calls can block releases them here.
  void (*PreDeinit)(DWORD_PTR deviceContext);
} VslStreamDriver;

#define DEVCLASS_STREAM_GUID_TEXT u"{f8a6ba98-087a-43ac-a9d8-b7f13c5bae31}"

// Record delivered by device notifications. The name follows the fixed part;
// cbName is its size in bytes, without the terminator.
typedef struct _DEVDETAIL {
  GUID guidDevClass;
  DWORD dwReserved;
  BOOL fAttached;
  int cbName;
  WCHAR szName[1];
} DEVDETAIL, *PDEVDETAIL;

#define MAX_DEVCLASS_NAMELEN 64  // characters of a device name in a notification, terminator included

VSLHOST_BEGIN_C

// Registers a driver under its stream name ("TGR1:": three letters, the index
// 0..255 without leading zeros and the colon; matched case-blind), calls Init
// and makes the device openable: indexes 0..9 by that legacy name, every index
// as "\$device\TGR12" (see CreateFileW).
// Returns a device handle for DeactivateDevice, or null with the last error set
// (87 for a malformed name or a driver without Init or Open, 183 when the name
// is taken, 31 when Init fails). The device interface is not advertised for the
// driver: a driver advertises what it offers itself.
VSLHOST_API HANDLE VslActivateStreamDriver(LPCWSTR streamName, const VslStreamDriver *driver, LPCWSTR activeKey);
// Makes the device gone at once (new opens fail with 55, calls on handles
// still open fail with 55), waits for calls under way on other threads to leave
// the driver, calls Close for every context still open and then Deinit. A
// driver cannot deactivate its own device from inside one of its calls
// (ERROR_BUSY). The open handles stay valid until closed.
VSLHOST_API BOOL DeactivateDevice(HANDLE device);

// A legacy stream name ("TGR1:", indexes 0..9) or a name in the device
// namespace ("\$device\COM12": the leading backslash and a trailing colon
// optional, any index) opens that device: a name with no driver, and anything
// else under "\$device\", fails with ERROR_DEV_NOT_EXIST (55); a driver whose Open refuses leaves its own last
// error, or ERROR_GEN_FAILURE when it set none. Any other name (a name without
// the colon is a file name) goes to the file system (vslhost/files.h).
// CloseHandle calls the driver's Close.
VSLHOST_API HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes, DWORD creation,
                               DWORD flagsAndAttributes, HANDLE templateFile);
// The driver's IOControl, Read, Write and Seek with the open context; a null
// entry fails with ERROR_NOT_SUPPORTED, a handle that is not open with
// ERROR_INVALID_HANDLE. A failing driver's last error is kept (ERROR_GEN_FAILURE
// when it set none). The count pointers may be null; overlapped is ignored.
VSLHOST_API BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                                 LPOVERLAPPED overlapped);
VSLHOST_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
VSLHOST_API BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped);
// A device seeks by 32 bits: distanceHigh, when given, must be the sign of distance.
VSLHOST_API DWORD SetFilePointer(HANDLE file, LONG distance, LONG *distanceHigh, DWORD method);

// Device interfaces. AdvertiseInterface(guid, name, TRUE) announces, FALSE
// withdraws. A class and name pair is announced once (183 for a repeat);
// withdrawing one never announced fails with ERROR_NOT_FOUND; names are 1 to
// MAX_DEVCLASS_NAMELEN - 1 characters (87 otherwise) and compare case-blind.
VSLHOST_API BOOL AdvertiseInterface(const GUID *devClass, LPCWSTR name, BOOL add);
// Delivers a DEVDETAIL per interface of the class (every class when devClass
// is null) into msgQueue (either end of a queue; the request writes through a
// write end of its own): the existing ones first when all is TRUE, then each
// arrival and removal, in order, without waiting. A record the queue cannot
// take (full, too small, no reader) is lost and reported on the debug output.
// Returns a notification handle, or null with the last error set.
VSLHOST_API HANDLE RequestDeviceNotifications(const GUID *devClass, HANDLE msgQueue, BOOL all);
// Ends the request and closes its write end (CloseHandle does the same).
VSLHOST_API BOOL StopDeviceNotifications(HANDLE notification);

VSLHOST_END_C
