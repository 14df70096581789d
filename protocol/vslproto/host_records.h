// Layouts of the platform's own records that cross the driver boundary: the
// device notification a queue delivers, and the message queue options and
// information a driver and the library exchange. Drivers on the terminal were
// built against these layouts, so they are pinned here like the library's
// own protocol records. None of them holds a pointer, so each layout holds on
// every target.
#pragma once

#include "vslhost/devices.h"
#include "vslhost/gdi.h"
#include "vslhost/msgqueue.h"
#include "vslhost/types.h"
#include "vslproto/record.h"

VSL_RECORD_SIZE_ALL(GUID, 16);
VSL_RECORD_OFFSET_ALL(GUID, Data2, 4);
VSL_RECORD_OFFSET_ALL(GUID, Data3, 6);
VSL_RECORD_OFFSET_ALL(GUID, Data4, 8);

// The name follows the fixed part at offset 28; the two bytes of the one-char
// array and the padding after it make the size 32, which is what a reader of
// a notification adds its name buffer to.
VSL_RECORD_SIZE_ALL(DEVDETAIL, 32);
VSL_RECORD_OFFSET_ALL(DEVDETAIL, guidDevClass, 0);
VSL_RECORD_OFFSET_ALL(DEVDETAIL, dwReserved, 16);
VSL_RECORD_OFFSET_ALL(DEVDETAIL, fAttached, 20);
VSL_RECORD_OFFSET_ALL(DEVDETAIL, cbName, 24);
VSL_RECORD_OFFSET_ALL(DEVDETAIL, szName, 28);

VSL_RECORD_SIZE_ALL(MSGQUEUEOPTIONS, 20);
VSL_RECORD_OFFSET_ALL(MSGQUEUEOPTIONS, dwSize, 0);
VSL_RECORD_OFFSET_ALL(MSGQUEUEOPTIONS, dwFlags, 4);
VSL_RECORD_OFFSET_ALL(MSGQUEUEOPTIONS, dwMaxMessages, 8);
VSL_RECORD_OFFSET_ALL(MSGQUEUEOPTIONS, cbMaxMessage, 12);
VSL_RECORD_OFFSET_ALL(MSGQUEUEOPTIONS, bReadAccess, 16);

VSL_RECORD_SIZE_ALL(MSGQUEUEINFO, 28);
VSL_RECORD_OFFSET_ALL(MSGQUEUEINFO, dwSize, 0);
VSL_RECORD_OFFSET_ALL(MSGQUEUEINFO, dwFlags, 4);
VSL_RECORD_OFFSET_ALL(MSGQUEUEINFO, dwMaxMessages, 8);
VSL_RECORD_OFFSET_ALL(MSGQUEUEINFO, cbMaxMessage, 12);
VSL_RECORD_OFFSET_ALL(MSGQUEUEINFO, dwCurrentMessages, 16);
VSL_RECORD_OFFSET_ALL(MSGQUEUEINFO, dwMaxQueueMessages, 20);
VSL_RECORD_OFFSET_ALL(MSGQUEUEINFO, wNumReaders, 24);
VSL_RECORD_OFFSET_ALL(MSGQUEUEINFO, wNumWriters, 26);

// The display mode ChangeDisplaySettingsEx reads and answers in.
VSL_RECORD_SIZE_ALL(DEVMODEW, 192);
VSL_RECORD_OFFSET_ALL(DEVMODEW, dmSize, 68);
VSL_RECORD_OFFSET_ALL(DEVMODEW, dmFields, 72);
VSL_RECORD_OFFSET_ALL(DEVMODEW, dmFormName, 102);
VSL_RECORD_OFFSET_ALL(DEVMODEW, dmBitsPerPel, 168);
VSL_RECORD_OFFSET_ALL(DEVMODEW, dmPelsWidth, 172);
VSL_RECORD_OFFSET_ALL(DEVMODEW, dmDisplayOrientation, 188);
