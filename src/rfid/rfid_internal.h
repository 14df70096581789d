// The RFID reader client's pieces: the reader channel's statuses, the reader
// search, and the readers of the driver's answers (the fuzz target feeds
// them arbitrary answers).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VslSdkCommon/rfid.h"
#include "common/platform.h"
#include "vslproto/rfid.h"

namespace vsl::rfid {

namespace proto = vsl::proto::rfid;

// Statuses of the reader channel: 0, a missing argument, a request that
// failed without a last error, a device that would not open, an answer of
// the wrong size; any other value is the failed request's last error.
enum : DWORD {
  kStatusOk = 0,
  kStatusMissingArgument = 3,
  kStatusNoReader = 4,
  kStatusFailedWithoutError = 12,
  kStatusOpenFailed = 15,
  kStatusWrongSize = 20,
};

// One request; `expected` is the exact answer size when given.
DWORD Request(HANDLE reader, DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned,
              std::optional<DWORD> expected = std::nullopt);

// A reader the search recorded: its record, its device name written over
// bytes 4 to 17.
struct FoundReader {
  proto::RFID_READER_RECORD record;
  std::u16string name;
};
// Status 0 with at least one reader, kStatusNoReader with none, or the
// search's own failure (or a device's, when none answered).
DWORD SearchReaders(std::vector<FoundReader> *readers);

// The record with `name` written into it; none for a name over 7 characters.
std::optional<proto::RFID_READER_RECORD> RecordWithName(const proto::RFID_READER_RECORD &answer, std::u16string_view name);
// The name in a record, compared within its 7 characters.
bool RecordNames(const proto::RFID_READER_RECORD &record, std::u16string_view name);

// The information text of a 152-byte answer.
std::u16string InformationText(const proto::RFID_READER_INFO &info);
// Each type's name followed by a tab.
std::u16string TypeNamesText(const BYTE *types, DWORD count);
// The count a scan reports: the driver's when it fits the capacity (and, for
// a successful scan, the bytes match it), else none.
std::optional<DWORD> ScanCount(bool succeeded, DWORD lastError, DWORD reported, DWORD capacity, DWORD returned);

const char16_t *TagTypeName(int type);

}  // namespace vsl::rfid
