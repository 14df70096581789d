// The power manager: system power states, activity timers, power
// notifications and the power status the battery driver reports. It never
// touches the Linux machine's own power: a suspend stops nothing but the
// terminal's power state and waits for a resume.
#pragma once

#include "vslhost/types.h"

// System power state flags.
#define POWER_STATE_ON 0x00010000u
#define POWER_STATE_OFF 0x00020000u
#define POWER_STATE_CRITICAL 0x00040000u
#define POWER_STATE_BOOT 0x00080000u
#define POWER_STATE_IDLE 0x00100000u
#define POWER_STATE_SUSPEND 0x00200000u
#define POWER_STATE_UNATTENDED 0x00400000u
#define POWER_STATE_RESET 0x00800000u
#define POWER_STATE_USERIDLE 0x01000000u
#define POWER_STATE_BACKLIGHTON 0x02000000u
#define POWER_STATE_PASSWORD 0x10000000u
#define POWER_FORCE 0x00001000u
#define POWER_NAME 0x00000001u

// Notification kinds (POWER_BROADCAST.Message and the mask of
// RequestPowerNotifications).
#define PBT_TRANSITION 0x00000001u
#define PBT_RESUME 0x00000002u
#define PBT_POWERSTATUSCHANGE 0x00000004u
#define PBT_POWERINFOCHANGE 0x00000008u
#define POWER_NOTIFY_ALL 0xFFFFFFFFu

// PowerPolicyNotify messages.
#define PPN_REEVALUATESTATE 0x0001u
#define PPN_POWERCHANGE 0x0002u
#define PPN_UNATTENDEDMODE 0x0003u
#define PPN_SUSPENDKEYPRESSED 0x0004u

#define AC_LINE_OFFLINE 0x00u
#define AC_LINE_ONLINE 0x01u
#define AC_LINE_BACKUP_POWER 0x02u
#define AC_LINE_UNKNOWN 0xFFu
#define BATTERY_FLAG_HIGH 0x01u
#define BATTERY_FLAG_LOW 0x02u
#define BATTERY_FLAG_CRITICAL 0x04u
#define BATTERY_FLAG_CHARGING 0x08u
#define BATTERY_FLAG_NO_BATTERY 0x80u
#define BATTERY_FLAG_UNKNOWN 0xFFu
#define BATTERY_PERCENTAGE_UNKNOWN 0xFFu
#define BATTERY_LIFE_UNKNOWN 0xFFFFFFFFu
#define BATTERY_CHEMISTRY_ALKALINE 0x01u
#define BATTERY_CHEMISTRY_NICD 0x02u
#define BATTERY_CHEMISTRY_NIMH 0x03u
#define BATTERY_CHEMISTRY_LION 0x04u
#define BATTERY_CHEMISTRY_LIPOLY 0x05u
#define BATTERY_CHEMISTRY_UNKNOWN 0xFFu

// The battery driver's status request (device type 0x29, the battery's),
// answered with a whole SYSTEM_POWER_STATUS_EX2.
#define IOCTL_BATTERY_GETSYSTEMPOWERSTATUSEX2 0x00290400u
// The device the power manager asks for the battery's status.
#define BATTERY_DEVICE_NAME u"BAT1:"

#define MAX_POWER_STATE_NAME 32  // characters with the terminator

typedef struct _SYSTEM_POWER_STATUS_EX2 {
  BYTE ACLineStatus;
  BYTE BatteryFlag;
  BYTE BatteryLifePercent;
  BYTE Reserved1;
  DWORD BatteryLifeTime;      // seconds
  DWORD BatteryFullLifeTime;  // seconds
  BYTE Reserved2;
  BYTE BackupBatteryFlag;
  BYTE BackupBatteryLifePercent;
  BYTE Reserved3;
  DWORD BackupBatteryLifeTime;
  DWORD BackupBatteryFullLifeTime;
  DWORD BatteryVoltage;        // mV
  LONG BatteryCurrent;         // mA, negative while discharging
  LONG BatteryAverageCurrent;  // mA
  DWORD BatteryAverageInterval;  // ms
  LONG BatterymAHourConsumed;
  LONG BatteryTemperature;     // 0.1 degree Celsius
  DWORD BackupBatteryVoltage;  // mV
  BYTE BatteryChemistry;
} SYSTEM_POWER_STATUS_EX2, *PSYSTEM_POWER_STATUS_EX2;

// A notification as a queue delivers it: the payload (Length bytes) follows
// the header in place of SystemPowerState. PBT_TRANSITION carries the new
// state's name (terminated), PBT_POWERINFOCHANGE a POWER_BROADCAST_POWER_INFO;
// PBT_RESUME and PBT_POWERSTATUSCHANGE carry nothing.
typedef struct _POWER_BROADCAST {
  DWORD Message;
  DWORD Flags;   // PBT_TRANSITION: the new state's flags
  DWORD Length;  // payload bytes
  WCHAR SystemPowerState[1];
} POWER_BROADCAST, *PPOWER_BROADCAST;

typedef struct _POWER_BROADCAST_POWER_INFO {
  DWORD dwNumLevels;
  DWORD dwBatteryLifeTime;
  DWORD dwBatteryFullLifeTime;
  DWORD dwBackupBatteryLifeTime;
  DWORD dwBackupBatteryFullLifeTime;
  BYTE bACLineStatus;
  BYTE bBatteryFlag;
  BYTE bBatteryLifePercent;
  BYTE bBackupBatteryFlag;
  BYTE bBackupBatteryLifePercent;
} POWER_BROADCAST_POWER_INFO, *PPOWER_BROADCAST_POWER_INFO;

VSLHOST_BEGIN_C

// Moves the system to the named state (names compare case-blind: "on",
// "useridle", "systemidle", "unattended", "suspend", "off", "critical",
// "reboot", "ResetCold"), or with a null name to the first state whose flags
// meet `stateFlags`. Returns ERROR_SUCCESS, or ERROR_FILE_NOT_FOUND for an
// unknown name or flags no state has. Every change goes out as
// PBT_TRANSITION. "suspend", "off" and "critical" return only once the
// terminal has resumed (VslHostPowerResume, a wake-up key the power
// extension driver knows, or the resume delay) and PBT_RESUME went out.
// "reboot" and "ResetCold" are announced, counted and followed by "on": the
// process goes on.
VSLHOST_API DWORD SetSystemPowerState(LPCWSTR state, DWORD stateFlags, DWORD options);
// The current state's name (at most `chars` characters with the
// terminator; ERROR_INSUFFICIENT_BUFFER when it does not fit) and flags.
VSLHOST_API DWORD GetSystemPowerState(LPWSTR buffer, DWORD chars, LPDWORD flags);

// Writes a POWER_BROADCAST for each notification of the kinds in `mask` into
// the queue (either end; the request writes through a write end of its own),
// with time-out 0: a message the queue cannot take is lost, with a line on
// the debug output. Null with the last error set on failure.
VSLHOST_API HANDLE RequestPowerNotifications(HANDLE msgQueue, DWORD mask);
// Ends the request and closes its write end; ERROR_SUCCESS or
// ERROR_INVALID_HANDLE.
VSLHOST_API DWORD StopPowerNotifications(HANDLE notification);

// Copies min(size, sizeof(SYSTEM_POWER_STATUS_EX2)) bytes of the battery
// driver's status and returns the number copied; 0 with the last error set
// when there is no battery driver or it failed.
VSLHOST_API DWORD GetSystemPowerStatusEx2(PSYSTEM_POWER_STATUS_EX2 status, DWORD size, BOOL update);

// From drivers: PPN_POWERCHANGE (the battery's status changed: the manager
// reads it and sends PBT_POWERINFOCHANGE when a field of the power
// information changed, PBT_POWERSTATUSCHANGE when the AC line changed; a
// critical battery on battery power suspends), PPN_REEVALUATESTATE (read
// the timeouts again), PPN_SUSPENDKEYPRESSED (suspend, as the suspend key
// does). Never blocks: the manager's own thread does the work.
VSLHOST_API BOOL PowerPolicyNotify(DWORD message, DWORD data);

// System activity: restarts the system idle and suspend timers.
VSLHOST_API void SystemIdleTimerReset(void);

// --- the host's own control (not the platform's API) ------------------------

// User activity (a key, a touch): restarts every activity timer and brings
// an idle terminal back to "on".
VSLHOST_API void VslHostPowerUserActivity(void);
// Resumes a suspended terminal; FALSE with ERROR_NOT_READY when it is not
// suspended.
VSLHOST_API BOOL VslHostPowerResume(void);
// A suspended terminal resumes by itself after `ms` (0: never, the default).
VSLHOST_API void VslHostPowerSetResumeDelay(DWORD ms);
// The length of one timeout unit in milliseconds (default 1000: the
// registry's timeouts are seconds). Tests shorten it.
VSLHOST_API void VslHostPowerSetTimeUnit(DWORD ms);

#define VSL_POWER_NEVER 0xFFFFFFFFu

typedef struct VslHostPowerInfo {
  WCHAR state[MAX_POWER_STATE_NAME];
  DWORD stateFlags;
  BOOL suspended;
  BOOL onAc;                 // the AC line as last reported (no battery driver: TRUE)
  DWORD timeouts[3];         // the current source's user idle, system idle, suspend (units)
  DWORD msToUserIdle;        // VSL_POWER_NEVER when no such timer runs
  DWORD msToSystemIdle;
  DWORD msToSuspend;
  DWORD suspends, resumes, reboots, coldReboots;
  DWORD lostNotifications;
} VslHostPowerInfo;
VSLHOST_API void VslHostPowerGetInfo(VslHostPowerInfo *info);

typedef struct VslHostPowerTransition {
  WCHAR state[MAX_POWER_STATE_NAME];
  DWORD flags;
  DWORD tick;  // GetTickCount at the change
} VslHostPowerTransition;
// The latest transitions, oldest first (the manager keeps 32); returns how
// many were written.
VSLHOST_API DWORD VslHostPowerHistory(VslHostPowerTransition *out, DWORD max);

VSLHOST_END_C
