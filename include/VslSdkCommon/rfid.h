// RFID readers: find the readers the terminal announces, open one, scan for
// tags in its field, read and write a tag block by block or as one stream of
// bytes, lock blocks, list the tag types a reader supports, and have the
// reader report its trigger to a window.
//
// The whole feature is off unless the REG_DWORD "RfidEnabled" under
// HKEY_LOCAL_MACHINE\System\VantorSolvane is 1; every function reads it on
// every call and answers RFID_NOT_ENABLED first when it is not.
//
// Text outputs carry no size; each is bounded by construction (in UTF-16
// units, terminator included): reader names RFID_READER_NAMES_CHARS,
// information RFID_INFORMATION_CHARS, supported types RFID_TYPES_CHARS (on
// top of what the caller's text holds: RfidInitialize and
// RfidEnumerateSupportedTags append), a type name RFID_TYPE_NAME_CHARS.
// Every function has C linkage and lets no exception out.
#pragma once

#include "VslSdkCommon/sdk_types.h"

#define RFID_SUCCESS 0
#define RFID_READER_FAILED 1      // the reader would not open, or a reader request failed
#define RFID_NO_SUCH_READER 2
#define RFID_MISSING_ARGUMENT 3
#define RFID_TAG_FAILED 4
#define RFID_TAG_LOCKED 5
#define RFID_DOES_NOT_FIT 6       // the caller's buffer, or the tag
#define RFID_NOT_ENABLED 7        // RFID is off, or no reader was found
#define RFID_SEARCH_FAILED (-1)

#define RFID_READER_NAMES_CHARS 80u
#define RFID_INFORMATION_CHARS 160u
#define RFID_TYPES_CHARS 511u
#define RFID_TYPE_NAME_CHARS 17u

// A tag's identifier as the reader reports it in a scan; passed back
// unchanged to every tag operation.
typedef struct TagId {
  BYTE id[32];
} TagId;

#ifdef __cplusplus
extern "C" {
#endif

// Appends the names of the readers found (at most 10), separated by a tab.
VSL_API int RfidInitialize(WCHAR *names);
// Opens the reader whose device name equals name exactly.
VSL_API int RfidOpen(const WCHAR *name, HANDLE *reader);
// Stops the reader's trigger reports and closes the handle, even while RFID
// is switched off; a null handle is ignored.
VSL_API void RfidClose(HANDLE reader);
// "Manufacturer: M<tab>Major version: N<tab>Minor version: N".
VSL_API int RfidGetInformation(HANDLE reader, WCHAR *text);
// Clears capacity identifiers, then fills them with the tags in the field and
// sets *count (0 when none is in the field).
VSL_API int RfidScanForAvailableTags(HANDLE reader, TagId *tags, unsigned capacity, unsigned *count);
// capture TRUE: the reader posts 15000 (press) and 15001 (release) to window,
// which must exist; FALSE stops the reports.
VSL_API int RfidSetTriggerCaptureState(HANDLE reader, HWND window, BOOL capture);
// At least one output must be given.
VSL_API int RfidGetBlockInfo(HANDLE reader, const TagId *tag, unsigned *blockCount, unsigned *blockSize);
// Writes blockCount x block size bytes into buffer.
VSL_API int RfidReadBlockData(HANDLE reader, const TagId *tag, BYTE *buffer, unsigned firstBlock, unsigned blockCount);
VSL_API int RfidWriteBlockData(HANDLE reader, const TagId *tag, const BYTE *data, unsigned firstBlock,
                               unsigned blockCount);
VSL_API int RfidLockTag(HANDLE reader, const TagId *tag, unsigned firstBlock, unsigned blockCount);
// The whole tag; *size is the buffer's size going in and the bytes read
// coming out.
VSL_API int RfidReadData(HANDLE reader, const TagId *tag, BYTE *buffer, unsigned *size);
// *size bytes from the tag's start; *size becomes the bytes covered, rounded
// up to whole blocks.
VSL_API int RfidWriteData(HANDLE reader, const TagId *tag, const BYTE *data, unsigned *size);
// Appends each supported type's name and a tab (the last included).
VSL_API int RfidEnumerateSupportedTags(HANDLE reader, WCHAR *text);
VSL_API void RfidTagTypeToName(int type, WCHAR *text);

#ifdef __cplusplus
}  // extern "C"

namespace VantorSolvane::RFID {

// Receives a reader's trigger reports; implemented by the native binding
// library's users.
class VSL_API TriggerEventListener {
 public:
  TriggerEventListener();
  TriggerEventListener(const TriggerEventListener &other);
  TriggerEventListener &operator=(const TriggerEventListener &other);
  virtual ~TriggerEventListener();
  // The report: RFID_MSG_TRIGGER_PRESS (15000) or RFID_MSG_TRIGGER_RELEASE (15001).
  virtual void TriggerEvent(UINT message) = 0;
};

}  // namespace VantorSolvane::RFID
#endif
