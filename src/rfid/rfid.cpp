// The RFID reader client: reader discovery through device notifications, the
// reader channel, tag scans, block and stream reads and writes with retries,
// locks and trigger reports.
#include <algorithm>
#include <cstring>
#include <string>

#include "common/device_detail.h"
#include "common/guard.h"
#include "common/handle.h"
#include "common/reg_key.h"
#include "common/text_copy.h"
#include "rfid/rfid_internal.h"

namespace vsl::rfid {

namespace {

constexpr WCHAR kEnableKey[] = u"System\\VantorSolvane";
constexpr WCHAR kEnableValue[] = u"RfidEnabled";
// Counts attempts in all, the first one included, not repeats after it.
constexpr int kTries = 3;

// The key is opened anew for each call, so a changed setting counts from the next call on. A key
// that cannot be opened reads as off, and so does any value other than exactly 1.
bool Enabled() {
  common::RegKey key;
  if (!key.Open(HKEY_LOCAL_MACHINE, kEnableKey, KEY_READ)) return false;
  return key.ReadDword(kEnableValue, 0) == 1;
}

// Appends to a caller's text, which the caller passes terminated.
void Append(WCHAR *text, std::u16string_view more) {
  // The scan for the terminator means new text lands after whatever the caller already has there.
  // Nothing here knows the buffer's capacity: it must hold the old text, the new text and one
  // terminator.
  std::size_t end = 0;
  while (text[end] != u'\0') ++end;
  std::copy(more.begin(), more.end(), text + end);
  text[end + more.size()] = u'\0';
}

void Copy(WCHAR *text, std::u16string_view s) {
  std::copy(s.begin(), s.end(), text);
  text[s.size()] = u'\0';
}

// By hand: std::to_string would put an instantiation of the standard
// library among the library's exports.
std::u16string Decimal(DWORD v) {
  // The largest DWORD, 4294967295, has ten digits, so the array holds any value.
  char16_t digits[10];
  std::size_t n = 0;
  // The test comes after the first digit so that 0 gives "0" and not an empty text. Digits arrive
  // lowest first: 120 is stored as 0, 2, 1 and then pushed in reverse.
  do {
    digits[n++] = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v != 0);
  std::u16string s;
  while (n > 0) s.push_back(digits[--n]);
  return s;
}

struct Layout {
  DWORD blocks = 0;
  DWORD size = 0;
  // One factor is widened before multiplying. In 32 bits, 65536 blocks of 65536 bytes would wrap
  // to 0 and pass for an empty tag.
  uint64_t total() const { return uint64_t{blocks} * size; }
};

// The tag's layout; a block size of 0 or more than 4 GiB in all is no
// layout a buffer could follow.
bool GetLayout(HANDLE reader, const TagId *tag, Layout *layout) {
  proto::RFID_BLOCK_LAYOUT answer{};
  DWORD returned = 0;
  if (Request(reader, proto::IOCTL_RFID_GET_BLOCK_INFO, tag, sizeof(TagId), &answer, sizeof answer, &returned,
              sizeof answer) != kStatusOk)
    return false;
  layout->blocks = answer.blockCount;
  layout->size = answer.blockSize;
  // The total must fit 32 bits because RfidReadData and RfidWriteData hand sizes back as unsigned.
  // The nonzero block size also protects the division in RfidWriteData. A layout with 0 blocks is
  // accepted.
  return layout->size != 0 && layout->total() <= 0xFFFFFFFFull;
}

// The sum is taken in 64 bits, so first 0xFFFFFFFF with count 2 cannot wrap to 1 and pass. With 28
// blocks, first 26 and count 2 fit, count 3 does not. A count of 0 passes up to first == blocks.
bool InRange(const Layout &layout, unsigned first, unsigned count) {
  return uint64_t{first} + count <= layout.blocks;
}

// A single attempt. The answer must be exactly one block long, or Request reports
// kStatusWrongSize. The lock state comes back inside the input structure, which is why that is a
// plain variable; *locked is written only on success.
DWORD ReadBlockOnce(HANDLE reader, const TagId *tag, DWORD block, BYTE *out, DWORD size, bool *locked = nullptr) {
  proto::RFID_READ_BLOCK in{};
  std::memcpy(in.tag.bytes, tag->id, sizeof in.tag.bytes);
  in.block = block;
  in.wantLockState = locked != nullptr ? 1 : 0;
  DWORD returned = 0;
  const DWORD s = Request(reader, proto::IOCTL_RFID_READ_BLOCK, &in, sizeof in, out, size, &returned, size);
  if (s == kStatusOk && locked != nullptr) *locked = in.lockState == 1;
  return s;
}

bool ReadBlock(HANDLE reader, const TagId *tag, DWORD block, BYTE *out, DWORD size) {
  // Any failure is retried at once, an answer of the wrong length included. After a false result
  // the contents of out are not to be relied on.
  for (int i = 0; i < kTries; ++i)
    if (ReadBlockOnce(reader, tag, block, out, size) == kStatusOk) return true;
  return false;
}

bool WriteBlock(HANDLE reader, const TagId *tag, DWORD block, const BYTE *data, DWORD size) {
  proto::RFID_BLOCK_REF in{};
  std::memcpy(in.tag.bytes, tag->id, sizeof in.tag.bytes);
  in.block = block;
  for (int i = 0; i < kTries; ++i) {
    DWORD returned = 0;
    // The block's bytes travel in the request's output buffer, hence the const_cast. No expected
    // size is passed, so the returned byte count is not checked.
    if (Request(reader, proto::IOCTL_RFID_WRITE_BLOCK, &in, sizeof in, const_cast<BYTE *>(data), size, &returned) ==
        kStatusOk)
      return true;
  }
  return false;
}

// After a block failed three times: 5 when the tag says it is locked, else 4.
int WriteFailure(HANDLE reader, const TagId *tag, DWORD block, DWORD size) {
  // The block's contents are thrown away; the read is made only for the lock state that comes with
  // it. If the read fails too, the lock state is unknown and the general failure is returned.
  std::vector<BYTE> scratch(size);
  bool locked = false;
  if (ReadBlockOnce(reader, tag, block, scratch.data(), size, &locked) == kStatusOk && locked) return RFID_TAG_LOCKED;
  return RFID_TAG_FAILED;
}

// Common wrapper of the exported functions that return a code. The enabled check runs before the
// body, so with RFID off even a null argument gives RFID_NOT_ENABLED. It is noexcept: an exception
// that got past Guarded would end the process.
template <typename Body>
int Flat(Body &&body) noexcept {
  return common::Guarded(RFID_TAG_FAILED, RFID_TAG_FAILED, [&]() -> int {
    if (!Enabled()) return RFID_NOT_ENABLED;
    return body();
  });
}

// A search that finds no reader gives the same code as RFID being switched off. Other failures,
// such as a reader that would not open, give RFID_SEARCH_FAILED.
int SearchResult(DWORD status) {
  if (status == kStatusOk) return RFID_SUCCESS;
  return status == kStatusNoReader ? RFID_NOT_ENABLED : RFID_SEARCH_FAILED;
}

}  // namespace

DWORD Request(HANDLE reader, DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned,
              std::optional<DWORD> expected) {
  if (reader == nullptr) return kStatusMissingArgument;
  DWORD got = 0;
  if (!DeviceIoControl(reader, code, const_cast<void *>(in), inSize, out, outSize, &got, nullptr)) {
    const DWORD e = GetLastError();
    // A driver can fail without setting an error. The 0 is replaced so that the failure still
    // carries a status of its own.
    return e != 0 ? e : kStatusFailedWithoutError;
  }
  // Stored before the size check, so the caller sees the real length even with kStatusWrongSize.
  // When the device call itself fails, *returned stays as it was.
  if (returned != nullptr) *returned = got;
  if (expected.has_value() && got != *expected) return kStatusWrongSize;
  return kStatusOk;
}

// Keeps the driver's answer but puts the name from the notification in place of the one it
// reported, since that is the name the device opens under. A name that fills the field exactly is
// accepted and has no terminator.
std::optional<proto::RFID_READER_RECORD> RecordWithName(const proto::RFID_READER_RECORD &answer,
                                                        std::u16string_view name) {
  if (name.empty() || name.size() > proto::kReaderNameChars) return std::nullopt;
  proto::RFID_READER_RECORD r = answer;
  common::CopyPadded(name.data(), name.size(), r.name, proto::kReaderNameChars);
  return r;
}

bool RecordNames(const proto::RFID_READER_RECORD &record, std::u16string_view name) {
  // The length stops at the terminator or at the field's full width, so a name without a
  // terminator is compared correctly.
  const std::size_t length = common::BoundedLength(record.name, proto::kReaderNameChars);
  return name == std::u16string_view(record.name, length);
}

// Registering with TRUE as the last argument makes the system queue a notification for each device
// already present. The loop then drains the queue, opens and identifies each reader, and stops
// when the queue is empty, so readers attached later are not waited for.
DWORD SearchReaders(std::vector<FoundReader> *readers) {
  readers->clear();
  MSGQUEUEOPTIONS options{};
  options.dwSize = sizeof options;
  // Zero means no limit on the number of queued messages.
  options.dwMaxMessages = 0;
  options.cbMaxMessage = proto::kSearchQueueMessageBytes;
  options.bReadAccess = TRUE;
  const common::QueueHandle queue(CreateMsgQueue(nullptr, &options));
  if (!queue) return 1;
  // Declared after the queue and so destroyed before it: the notifications end while their queue
  // still exists.
  const common::NotificationHandle notifications(RequestDeviceNotifications(&proto::RFID_READER_CLASS, queue.get(), TRUE));
  if (!notifications) return 1;
  // Remembers the last failure instead of stopping at it, so one broken reader does not hide the
  // others. It is returned only when no reader was found at all.
  DWORD deviceFailure = kStatusOk;
  BYTE message[proto::kSearchQueueMessageBytes];
  while (readers->size() < proto::kMaxReaders) {
    DWORD bytes = 0, flags = 0;
    // A timeout of 0 makes an empty queue fail at once, which is the normal end of the loop.
    if (!ReadMsgQueue(queue.get(), message, sizeof message, &bytes, 0, &flags)) {
      // A notification longer than the queue's messages was consumed: it
      // names no reader of ours, the next one may.
      if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) continue;
      break;
    }
    if (bytes > sizeof message) continue;
    const auto detail = common::ParseDeviceDetail(message, bytes);
    // Detach notifications and devices of another class are skipped.
    if (!detail || !detail->attached || !common::SameGuid(detail->deviceClass, proto::RFID_READER_CLASS)) continue;
    // The handle lives for one pass of the loop only, so RfidOpen can open the same name once the
    // search is over.
    const common::DeviceHandle device(
        CreateFileW(detail->name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!device) {
      deviceFailure = kStatusOpenFailed;
      continue;
    }
    proto::RFID_READER_RECORD answer{};
    DWORD returned = 0;
    const DWORD s = Request(device.get(), proto::IOCTL_RFID_IDENTIFY, nullptr, 0, &answer, sizeof answer, &returned,
                            sizeof answer);
    if (s != kStatusOk) {
      deviceFailure = s;
      continue;
    }
    const auto record = RecordWithName(answer, detail->name);
    if (!record) {
      // The record has room for 7 characters and no terminator.
      NKDbgPrintfW(u"VslSdkCommon: RFID reader name longer than 7 characters left out\r\n");
      continue;
    }
    readers->push_back(FoundReader{*record, detail->name});
  }
  if (!readers->empty()) return kStatusOk;
  return deviceFailure != kStatusOk ? deviceFailure : kStatusNoReader;
}

// The result is one line with tabs between the parts, such as "Manufacturer: X", "Major version:
// 1", "Minor version: 2". A manufacturer that fills its field without a terminator is cut at the
// field's width.
std::u16string InformationText(const proto::RFID_READER_INFO &info) {
  const std::size_t length = common::BoundedLength(info.manufacturer, proto::kManufacturerChars);
  return u"Manufacturer: " + std::u16string(info.manufacturer, length) + u"\tMajor version: " +
         Decimal(info.majorVersion) + u"\tMinor version: " + Decimal(info.minorVersion);
}

// A number that is not in the table gives the unknown name instead of null, so callers use the
// result unchecked.
const char16_t *TagTypeName(int type) {
  for (const auto &t : proto::kTagTypeNames)
    if (t.type == type) return t.name;
  return proto::kUnknownTagType;
}

// A tab follows every name, the last one too, unlike the reader list in RfidInitialize, where tabs
// stand only between names.
std::u16string TypeNamesText(const BYTE *types, DWORD count) {
  std::u16string text;
  for (DWORD i = 0; i < count; ++i) {
    text += TagTypeName(types[i]);
    text += u'\t';
  }
  return text;
}

// Turns the outcome of a scan into a count, or nothing when the answer contradicts itself.
std::optional<DWORD> ScanCount(bool succeeded, DWORD lastError, DWORD reported, DWORD capacity, DWORD returned) {
  if (!succeeded) {
    // No tag in the field: success with the count the request left, when it fits.
    if (lastError != proto::kErrorNoTag) return std::nullopt;
    return reported <= capacity ? reported : 0;
  }
  // A successful scan must report at least one tag, since an empty field arrives as kErrorNoTag.
  // The byte count must match too: 3 tags need exactly 3 times kTagIdBytes, multiplied in 64 bits
  // so that it cannot wrap.
  if (reported == 0 || reported > capacity || uint64_t{returned} != uint64_t{reported} * proto::kTagIdBytes)
    return std::nullopt;
  return reported;
}

}  // namespace vsl::rfid

using namespace vsl::rfid;

extern "C" {

VSL_API int RfidInitialize(WCHAR *names) {
  return Flat([&]() -> int {
    if (names == nullptr) return RFID_MISSING_ARGUMENT;
    std::vector<FoundReader> readers;
    const DWORD s = SearchReaders(&readers);
    if (s != kStatusOk) return SearchResult(s);
    std::u16string list;
    for (const auto &r : readers) list += (list.empty() ? u"" : u"\t") + r.name;
    // Names are added behind the text already in the buffer, so the caller must terminate it
    // beforehand, even when it is empty. After a failed search it is left untouched.
    Append(names, list);
    return RFID_SUCCESS;
  });
}

VSL_API int RfidOpen(const WCHAR *name, HANDLE *reader) {
  return Flat([&]() -> int {
    if (name == nullptr || reader == nullptr) return RFID_MISSING_ARGUMENT;
    // Searches afresh, so opening does not depend on an earlier RfidInitialize, and a reader that
    // is no longer there is refused by name.
    std::vector<FoundReader> readers;
    const DWORD s = SearchReaders(&readers);
    if (s != kStatusOk) return SearchResult(s);
    const std::u16string wanted(name, vsl::common::BoundedLength(name, 260));
    const auto it = std::find_if(readers.begin(), readers.end(), [&](const FoundReader &r) {
      return r.name == wanted && RecordNames(r.record, wanted);
    });
    if (it == readers.end()) return RFID_NO_SUCH_READER;
    HANDLE h = CreateFileW(wanted.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // *reader is written only after this check. From then on the caller owns the handle and gives
    // it back through RfidClose.
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return RFID_READER_FAILED;
    *reader = h;
    return RFID_SUCCESS;
  });
}

VSL_API void RfidClose(HANDLE reader) {
  // Even while RFID is off: the handle would leak and the reports go on.
  if (reader == nullptr || reader == INVALID_HANDLE_VALUE) return;
  DWORD returned = 0;
  // The stop request needs the handle still open, so it goes before CloseHandle. Its result is
  // ignored because the handle is closed either way.
  DeviceIoControl(reader, proto::IOCTL_RFID_STOP_TRIGGER, nullptr, 0, nullptr, 0, &returned, nullptr);
  CloseHandle(reader);
}

VSL_API int RfidGetInformation(HANDLE reader, WCHAR *text) {
  return Flat([&]() -> int {
    if (reader == nullptr || text == nullptr) return RFID_MISSING_ARGUMENT;
    proto::RFID_READER_INFO info{};
    DWORD returned = 0;
    if (Request(reader, proto::IOCTL_RFID_GET_INFORMATION, nullptr, 0, &info, sizeof info, &returned, sizeof info) !=
        kStatusOk)
      return RFID_READER_FAILED;
    // Overwrites the buffer from its start, so unlike RfidInitialize it needs no terminated text
    // from the caller.
    Copy(text, InformationText(info));
    return RFID_SUCCESS;
  });
}

VSL_API int RfidScanForAvailableTags(HANDLE reader, TagId *tags, unsigned capacity, unsigned *count) {
  return Flat([&]() -> int {
    if (reader == nullptr || count == nullptr || (tags == nullptr && capacity > 0)) return RFID_MISSING_ARGUMENT;
    // Caps the capacity so that the byte count, fits times kTagIdBytes, stays within 32 bits.
    const DWORD fits = std::min<DWORD>(capacity, 0xFFFFFFFFu / proto::kTagIdBytes);
    if (fits > 0) std::memset(tags, 0, std::size_t{fits} * sizeof(TagId));
    // Goes in as the capacity and is read afterwards as the number of tags, although it is passed
    // as the request's input.
    DWORD asked = fits;
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(reader, proto::IOCTL_RFID_SCAN, &asked, sizeof asked, tags, fits * proto::kTagIdBytes,
                                    &returned, nullptr);
    // Read straight after the request, before another call can replace the error.
    const DWORD error = ok ? 0 : GetLastError();
    const auto n = ScanCount(ok != FALSE, error, asked, fits, returned);
    if (!n) return RFID_TAG_FAILED;
    // A count of nothing found leaves no identifier the driver may have
    // written meanwhile.
    if (*n == 0 && fits > 0) std::memset(tags, 0, std::size_t{fits} * sizeof(TagId));
    *count = *n;
    return RFID_SUCCESS;
  });
}

VSL_API int RfidSetTriggerCaptureState(HANDLE reader, HWND window, BOOL capture) {
  return Flat([&]() -> int {
    if (reader == nullptr || window == nullptr) return RFID_MISSING_ARGUMENT;
    // Stopping makes no use of the window, yet a null one has already been refused above.
    if (capture == FALSE)
      return Request(reader, proto::IOCTL_RFID_STOP_TRIGGER, nullptr, 0, nullptr, 0, nullptr) == kStatusOk
                 ? RFID_SUCCESS
                 : RFID_TAG_FAILED;
    if (!IsWindow(window)) return RFID_TAG_FAILED;
    // The request carries the window handle as 32 bits, along with the message numbers for press
    // and release.
    const proto::RFID_TRIGGER in{static_cast<DWORD>(reinterpret_cast<uintptr_t>(window)), proto::RFID_MSG_TRIGGER_PRESS,
                                 proto::RFID_MSG_TRIGGER_RELEASE};
    return Request(reader, proto::IOCTL_RFID_START_TRIGGER, &in, sizeof in, nullptr, 0, nullptr) == kStatusOk
               ? RFID_SUCCESS
               : RFID_TAG_FAILED;
  });
}

VSL_API int RfidGetBlockInfo(HANDLE reader, const TagId *tag, unsigned *blockCount, unsigned *blockSize) {
  return Flat([&]() -> int {
    // Either output may be null, but not both. The values are passed on as the tag gave them,
    // without the limits GetLayout applies.
    if (reader == nullptr || tag == nullptr || (blockCount == nullptr && blockSize == nullptr))
      return RFID_MISSING_ARGUMENT;
    proto::RFID_BLOCK_LAYOUT answer{};
    DWORD returned = 0;
    if (Request(reader, proto::IOCTL_RFID_GET_BLOCK_INFO, tag, sizeof(TagId), &answer, sizeof answer, &returned,
                sizeof answer) != kStatusOk)
      return RFID_TAG_FAILED;
    if (blockCount != nullptr) *blockCount = answer.blockCount;
    if (blockSize != nullptr) *blockSize = answer.blockSize;
    return RFID_SUCCESS;
  });
}

VSL_API int RfidReadBlockData(HANDLE reader, const TagId *tag, BYTE *buffer, unsigned firstBlock, unsigned blockCount) {
  return Flat([&]() -> int {
    if (reader == nullptr || tag == nullptr || buffer == nullptr) return RFID_MISSING_ARGUMENT;
    Layout layout;
    // The whole range is checked before the first block is read, so a range past the tag's end
    // leaves the buffer untouched. The buffer must hold blockCount blocks: 3 blocks of 4 bytes
    // need 12. If a later block fails, the earlier ones are already in it.
    if (!GetLayout(reader, tag, &layout) || !InRange(layout, firstBlock, blockCount)) return RFID_TAG_FAILED;
    for (unsigned i = 0; i < blockCount; ++i)
      if (!ReadBlock(reader, tag, firstBlock + i, buffer + std::size_t{i} * layout.size, layout.size)) return RFID_TAG_FAILED;
    return RFID_SUCCESS;
  });
}

VSL_API int RfidWriteBlockData(HANDLE reader, const TagId *tag, const BYTE *data, unsigned firstBlock,
                               unsigned blockCount) {
  return Flat([&]() -> int {
    if (reader == nullptr || tag == nullptr || data == nullptr) return RFID_MISSING_ARGUMENT;
    Layout layout;
    if (!GetLayout(reader, tag, &layout) || !InRange(layout, firstBlock, blockCount)) return RFID_TAG_FAILED;
    for (unsigned i = 0; i < blockCount; ++i) {
      // Stops at the first block that fails all its tries. Blocks written before it stay written.
      if (!WriteBlock(reader, tag, firstBlock + i, data + std::size_t{i} * layout.size, layout.size))
        return WriteFailure(reader, tag, firstBlock + i, layout.size);
    }
    return RFID_SUCCESS;
  });
}

VSL_API int RfidLockTag(HANDLE reader, const TagId *tag, unsigned firstBlock, unsigned blockCount) {
  return Flat([&]() -> int {
    if (reader == nullptr || tag == nullptr) return RFID_MISSING_ARGUMENT;
    // Keeps firstBlock + i from wrapping round to low block numbers and locking those. The tag's
    // layout is not consulted here, so a block past its end is for the driver to refuse.
    if (uint64_t{firstBlock} + blockCount > 0xFFFFFFFFull) return RFID_TAG_FAILED;
    for (unsigned i = 0; i < blockCount; ++i) {
      proto::RFID_BLOCK_REF in{};
      std::memcpy(in.tag.bytes, tag->id, sizeof in.tag.bytes);
      in.block = firstBlock + i;
      // Tried once only, unlike reads and writes. Blocks locked before a failure stay locked.
      if (Request(reader, proto::IOCTL_RFID_LOCK_BLOCK, &in, sizeof in, nullptr, 0, nullptr) != kStatusOk)
        return RFID_TAG_FAILED;
    }
    return RFID_SUCCESS;
  });
}

VSL_API int RfidReadData(HANDLE reader, const TagId *tag, BYTE *buffer, unsigned *size) {
  return Flat([&]() -> int {
    if (reader == nullptr || tag == nullptr || buffer == nullptr || size == nullptr) return RFID_MISSING_ARGUMENT;
    Layout layout;
    if (!GetLayout(reader, tag, &layout)) return RFID_TAG_FAILED;
    // *size comes in as the buffer's capacity and goes out as the bytes read. A buffer too small
    // for the whole tag is refused before any block is read.
    if (*size < layout.total()) return RFID_DOES_NOT_FIT;
    // Each block is read here first and copied only once complete, so a failed attempt leaves
    // nothing of its own in the caller's buffer.
    std::vector<BYTE> block(layout.size);
    for (DWORD i = 0; i < layout.blocks; ++i) {
      if (!ReadBlock(reader, tag, i, block.data(), layout.size)) return RFID_TAG_FAILED;
      std::memcpy(buffer + std::size_t{i} * layout.size, block.data(), layout.size);
    }
    *size = static_cast<unsigned>(layout.total());
    return RFID_SUCCESS;
  });
}

VSL_API int RfidWriteData(HANDLE reader, const TagId *tag, const BYTE *data, unsigned *size) {
  return Flat([&]() -> int {
    if (reader == nullptr || tag == nullptr || data == nullptr || size == nullptr) return RFID_MISSING_ARGUMENT;
    Layout layout;
    if (!GetLayout(reader, tag, &layout)) return RFID_TAG_FAILED;
    if (layout.total() < *size) return RFID_DOES_NOT_FIT;
    // With 10 bytes and 4-byte blocks, whole is 2 and rest is 2: blocks 0 and 1 are written
    // directly, block 2 is merged, and *size becomes 12, the bytes written including the part kept
    // from the tag. A size of 0 writes nothing and succeeds.
    const DWORD whole = *size / layout.size;
    const DWORD rest = *size % layout.size;
    for (DWORD i = 0; i < whole; ++i) {
      if (!WriteBlock(reader, tag, i, data + std::size_t{i} * layout.size, layout.size))
        return WriteFailure(reader, tag, i, layout.size);
    }
    if (rest > 0) {
      // The last block is only partly the caller's: the tag keeps the rest.
      std::vector<BYTE> block(layout.size);
      // The old block must be read before the caller's bytes go over its start; if it cannot be
      // read it is not written. Block number whole exists, because *size was checked against the
      // total.
      if (!ReadBlock(reader, tag, whole, block.data(), layout.size)) return RFID_TAG_FAILED;
      std::memcpy(block.data(), data + std::size_t{whole} * layout.size, rest);
      if (!WriteBlock(reader, tag, whole, block.data(), layout.size)) return WriteFailure(reader, tag, whole, layout.size);
    }
    *size = static_cast<unsigned>((uint64_t{whole} + (rest > 0 ? 1 : 0)) * layout.size);
    return RFID_SUCCESS;
  });
}

VSL_API int RfidEnumerateSupportedTags(HANDLE reader, WCHAR *text) {
  return Flat([&]() -> int {
    if (reader == nullptr || text == nullptr) return RFID_MISSING_ARGUMENT;
    // Goes in as the room in types and comes back as the number of types, which must equal the
    // bytes returned, one per type.
    DWORD asked = proto::kMaxTagTypes;
    BYTE types[proto::kMaxTagTypes] = {};
    DWORD returned = 0;
    if (Request(reader, proto::IOCTL_RFID_GET_TAG_TYPES, &asked, sizeof asked, types, sizeof types, &returned) !=
            kStatusOk ||
        asked == 0 || asked > proto::kMaxTagTypes || returned != asked)
      return RFID_READER_FAILED;
    // Appends, so the caller's text must be terminated beforehand.
    Append(text, TypeNamesText(types, asked));
    return RFID_SUCCESS;
  });
}

VSL_API void RfidTagTypeToName(int type, WCHAR *text) {
  vsl::common::GuardedBy(
      [&] {
        // There is no result to report through: with RFID off the text stays as it was. The zeros
        // only satisfy GuardedBy and are dropped.
        if (text == nullptr || !Enabled()) return 0;
        Copy(text, TagTypeName(type));
        return 0;
      },
      [] { return 0; }, [] { return 0; });
}

}  // extern "C"

namespace VantorSolvane::RFID {

// Defaulted here and not in the class, these members are compiled into this library instead of
// inline in each user of the class.
TriggerEventListener::TriggerEventListener() = default;
TriggerEventListener::TriggerEventListener(const TriggerEventListener &) = default;
TriggerEventListener &TriggerEventListener::operator=(const TriggerEventListener &) = default;
TriggerEventListener::~TriggerEventListener() = default;

}  // namespace VantorSolvane::RFID
