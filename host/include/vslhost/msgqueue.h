// Point-to-point message queues.
#pragma once

#include "vslhost/types.h"

#define MSGQUEUE_NOPRECOMMIT 0x00000001u
#define MSGQUEUE_ALLOW_BROKEN 0x00000002u
// Belongs to the flags passed with a single message, not to MSGQUEUEOPTIONS.dwFlags, where the
// same bit means MSGQUEUE_NOPRECOMMIT, so the two sets must not be mixed.
#define MSGQUEUE_MSGALERT 0x00000001u

typedef struct MSGQUEUEOPTIONS_OS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwMaxMessages;  // 0 = no limit
  DWORD cbMaxMessage;
  // A handle is one end of the queue: TRUE asks for the reading end, FALSE for the writing end, so
  // code that does both needs two handles.
  BOOL bReadAccess;
} MSGQUEUEOPTIONS, *LPMSGQUEUEOPTIONS, *PMSGQUEUEOPTIONS;

typedef struct MSGQUEUEINFO {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwMaxMessages;
  DWORD cbMaxMessage;
  DWORD dwCurrentMessages;
  DWORD dwMaxQueueMessages;
  WORD wNumReaders;
  WORD wNumWriters;
} MSGQUEUEINFO, *LPMSGQUEUEINFO, *PMSGQUEUEINFO;

VSLHOST_BEGIN_C

VSLHOST_API HANDLE CreateMsgQueue(LPCWSTR name, LPMSGQUEUEOPTIONS options);
VSLHOST_API HANDLE OpenMsgQueue(HANDLE sourceProcess, HANDLE queue, LPMSGQUEUEOPTIONS options);
VSLHOST_API BOOL ReadMsgQueue(HANDLE queue, LPVOID buffer, DWORD bufferSize, LPDWORD bytesRead, DWORD timeout, DWORD *flags);
VSLHOST_API BOOL WriteMsgQueue(HANDLE queue, LPVOID buffer, DWORD dataSize, DWORD timeout, DWORD flags);
VSLHOST_API BOOL GetMsgQueueInfo(HANDLE queue, LPMSGQUEUEINFO info);
VSLHOST_API BOOL CloseMsgQueue(HANDLE queue);

VSLHOST_END_C
