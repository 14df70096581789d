// Scanner detection: which scanners the terminal has, asked of the
// scan-control driver with one open per question.
#include "VslSdkCommon/scanner.h"
#include "common/critical_section.h"
#include "common/driver_request.h"
#include "common/platform.h"
#include "common/process_state.h"
#include "common/text_copy.h"
#include "vslproto/scan_control.h"

namespace vsl::scanner {

using common::BoundedLength;
using common::CopyPadded;

namespace {

namespace proto = vsl::proto::scanner;
using common::DriverRequest;

constexpr WCHAR kUnknownType[] = u"Unknown";

// The type texts handed out by pointer. Each fill runs under the lock, so
// two callers never write one buffer at once; what a caller reads through the
// returned pointer may still be overwritten by the next call, as the
// interface says.
struct TypeBuffers {
  WCHAR internalType[SCANNER_TYPE_CHARS] = {};
  WCHAR externalType[SCANNER_TYPE_CHARS] = {};
};

using Buffers = common::ProcessState<TypeBuffers>;

SdkErrorCode AskOnce(DWORD code, void *out, DWORD outSize) {
  return DriverRequest::Issue(proto::kScanControlStreamName, GENERIC_READ | GENERIC_WRITE, code, nullptr, 0, out,
                              outSize, nullptr);
}

bool Present(DWORD code) noexcept {
  BYTE answer = 0;
  return AskOnce(code, &answer, sizeof answer) == VSL_SUCCESS && answer != 0;
}

// With the buffers' lock held: the type text in its buffer, or the constant.
const WCHAR *FillType(DWORD code, WCHAR (&buffer)[SCANNER_TYPE_CHARS]) noexcept {
  for (WCHAR &c : buffer) c = u'\0';
  if (AskOnce(code, buffer, proto::kTypeAnswerBytes) != VSL_SUCCESS) return kUnknownType;
  // The driver is offered less than the buffer, but the text is terminated
  // here whatever it wrote.
  buffer[SCANNER_TYPE_CHARS - 1] = u'\0';
  return buffer;
}

// With the buffers' lock held.
const WCHAR *TypeOf(bool internal) noexcept {
  TypeBuffers &b = Buffers::Unlocked();
  return internal ? FillType(proto::IOCTL_SCS_GET_INTERNAL_SCANNER_TYPE, b.internalType)
                  : FillType(proto::IOCTL_SCS_GET_EXTERNAL_SCANNER_TYPE, b.externalType);
}

void CopyType(bool internal, WCHAR *buffer, DWORD count) noexcept {
  if (buffer == nullptr) return;
  const common::ScopedLock guard(Buffers::Section());
  const WCHAR *type = TypeOf(internal);
  CopyPadded(type, BoundedLength(type, SCANNER_TYPE_CHARS), buffer, count);
}

}  // namespace

}  // namespace vsl::scanner

using namespace vsl::scanner;
namespace proto = vsl::proto::scanner;

extern "C" {

VSL_API bool scanDetect_IsInternalScannerPresent(void) { return Present(proto::IOCTL_SCS_IS_INTERNAL_SCANNER_PRESENT); }

VSL_API bool scanDetect_IsExternalScannerPresent(void) { return Present(proto::IOCTL_SCS_IS_EXTERNAL_SCANNER_PRESENT); }

VSL_API const WCHAR *scanDetect_GetInternalScannerType(void) {
  const vsl::common::ScopedLock guard(Buffers::Section());
  return TypeOf(true);
}

VSL_API const WCHAR *scanDetect_GetExternalScannerType(void) {
  const vsl::common::ScopedLock guard(Buffers::Section());
  return TypeOf(false);
}

VSL_API BOOL isScannerPresent(void) {
  return scanDetect_IsInternalScannerPresent() || scanDetect_IsExternalScannerPresent() ? TRUE : FALSE;
}

VSL_API void getInternalScannerType(WCHAR *buffer, DWORD count) { CopyType(true, buffer, count); }

VSL_API void getExternalScannerType(WCHAR *buffer, DWORD count) { CopyType(false, buffer, count); }

}  // extern "C"
