// The client of the security service "SEC1:": the readiness check over the
// kept event "SolSecurity-Ready", the kept channel, and the SolSecurity_*
// functions.
#include "VslSdkCommon/security.h"

#include "common/guard.h"
#include "common/handle.h"
#include "common/platform.h"
#include "common/process_state.h"
#include "security/security_internal.h"
#include "vslproto/security.h"

namespace vsl::security {

namespace {

namespace proto = vsl::proto::security;

// The event and the channel are opened once, under the state's lock, so
// concurrent first calls open one of each; once open they are kept for the
// life of the process. Requests and waits run outside the lock: a dialog
// request lasts until the user closes the dialog.
struct Service {
  // Manual-reset event that stays signalled once the service sets it. It is kept even while the
  // service is not ready, so repeated polls reuse one handle.
  common::KernelHandle ready;
  // Valid only after a successful open. ApiIsReady treats a valid channel as proof of readiness
  // and no longer looks at the event.
  common::DeviceHandle channel;
};
using ServiceState = common::ProcessState<Service>;

DWORD StatusOf(BOOL ok) { return ok != FALSE ? SOLSECURITY_OK : SOLSECURITY_FAILED; }

// Characters of a terminated text, counting at most `most` + 1 of them.
std::size_t LengthUpTo(const WCHAR *text, std::size_t most) {
  // Stopping one past the limit tells an overlong text from one that just fits, without reading
  // further. With `most` = 4, a nine-character text stops at n = 5, which the caller sees as
  // greater than 4.
  std::size_t n = 0;
  while (n <= most && text[n] != u'\0') ++n;
  return n;
}

// Readiness is tested before the name, so a null name reports "not ready" while the service is
// down and a plain failure only afterwards.
DWORD EventRequest(DWORD code, const WCHAR *name) {
  const DWORD ready = ApiIsReady(false);
  if (ready != SOLSECURITY_OK) return ready;
  if (name == nullptr) return SOLSECURITY_FAILED;
  const std::size_t length = LengthUpTo(name, proto::kMaxEventNameChars);
  if (length == 0 || length > proto::kMaxEventNameChars) return SOLSECURITY_FAILED;
  // The size is in bytes and leaves out the terminator: a 5-character name is sent as 10 bytes.
  return Request(code, name, static_cast<DWORD>(length * sizeof(WCHAR)), nullptr, 0, nullptr);
}

DWORD WindowRequest(DWORD code, HWND window, UINT message) {
  // The record carries the window handle as 32 bits. It lives on the stack, which suffices because
  // the channel is opened without overlapped I/O and the request finishes before this returns.
  const proto::SEC_WINDOW record{static_cast<DWORD>(reinterpret_cast<UINT_PTR>(window)), message};
  return Request(code, &record, sizeof record, nullptr, 0, nullptr);
}

}  // namespace

// Works in two locked steps with an unlocked wait between them, so a caller waiting without limit
// does not hold up others. A failed open leaves the channel invalid, and the next call tries
// again.
DWORD ApiIsReady(bool wait) {
  HANDLE event = nullptr;
  {
    auto service = ServiceState::Lock();
    if (service->channel.valid()) return SOLSECURITY_OK;
    if (!service->ready.valid()) {
      // If the named event already exists, CreateEventW opens it and ignores the reset mode and
      // initial state given here. Either side may therefore come first.
      service->ready.Reset(CreateEventW(nullptr, TRUE, FALSE, proto::kReadyEventName));
      if (!service->ready.valid()) return SOLSECURITY_FAILED;
    }
    event = service->ready.get();
  }
  // The event is never closed once kept, so it is safe to wait on unlocked.
  const DWORD waited = WaitForSingleObject(event, wait ? INFINITE : 0);
  // Reached only when polling, since an INFINITE wait does not time out.
  if (waited == WAIT_TIMEOUT) return SOLSECURITY_NOT_READY;
  if (waited != WAIT_OBJECT_0) return SOLSECURITY_FAILED;
  auto service = ServiceState::Lock();
  // Two threads may both pass the wait. The second finds the channel opened by the first and must
  // not replace it, because a request may already be using that handle.
  if (service->channel.valid()) return SOLSECURITY_OK;
  service->channel.Reset(CreateFileW(proto::kStreamName, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!service->channel.valid()) {
    NKDbgPrintfW(u"Security service Open failed.\r\n");
    return SOLSECURITY_FAILED;
  }
  return SOLSECURITY_OK;
}

DWORD Request(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned) {
  const DWORD ready = ApiIsReady(false);
  if (ready != SOLSECURITY_OK) return ready;
  // The lock is a temporary that ends with this statement, so the request below runs unlocked. The
  // bare handle stays usable because the channel is kept once opened.
  HANDLE channel = ServiceState::Lock()->channel.get();
  DWORD ignored = 0;
  return StatusOf(DeviceIoControl(channel, code, const_cast<void *>(in), inSize, out, outSize,
                                  returned != nullptr ? returned : &ignored, nullptr));
}

void ForgetForTests() {
  auto service = ServiceState::Lock();
  static_cast<void>(service->ready.Release());
  static_cast<void>(service->channel.Release());
}

}  // namespace vsl::security

namespace sec = vsl::security;
namespace sec_proto = vsl::proto::security;

extern "C" {

VSL_API DWORD SolSecurity_ApiIsReady(BOOL wait) {
  return vsl::common::Guarded<DWORD>(SOLSECURITY_FAILED, SOLSECURITY_FAILED, [&] { return sec::ApiIsReady(wait != FALSE); });
}

VSL_API DWORD SolSecurity_GetLevel(DWORD *level) {
  return vsl::common::Guarded<DWORD>(SOLSECURITY_FAILED, SOLSECURITY_FAILED, [&]() -> DWORD {
    // Set before anything can fail, so on every error a non-null `level` holds kLevel4 and not an
    // undefined value.
    if (level != nullptr) *level = sec_proto::kLevel4;
    const DWORD ready = sec::ApiIsReady(false);
    if (ready != SOLSECURITY_OK) return ready;
    if (level == nullptr) return SOLSECURITY_FAILED;
    DWORD answer = 0;
    DWORD returned = 0;
    const DWORD r = sec::Request(sec_proto::IOCTL_SEC_GET_LEVEL, nullptr, 0, &answer, sizeof answer, &returned);
    if (r != SOLSECURITY_OK) return r;
    // A reply of another size counts as failure. The answer is gathered in a local, so a partial
    // one does not reach the caller.
    if (returned != sizeof answer) return SOLSECURITY_FAILED;
    *level = answer;
    return SOLSECURITY_OK;
  });
}

VSL_API DWORD SolSecurity_SetLevel(DWORD level, const WCHAR *password) {
  return vsl::common::Guarded<DWORD>(SOLSECURITY_FAILED, SOLSECURITY_FAILED, [&]() -> DWORD {
    const DWORD ready = sec::ApiIsReady(false);
    if (ready != SOLSECURITY_OK) return ready;
    const DWORD code = sec_proto::SetLevelCode(level);
    // SetLevelCode picks a separate request code for the level; 0 marks a level without one, and
    // the password is then not read.
    if (code == 0) return SOLSECURITY_UNKNOWN_LEVEL;
    if (password == nullptr) return SOLSECURITY_FAILED;
    // Sent from the caller's own memory: no copy of the password is made.
    std::size_t length = 0;
    while (password[length] != u'\0') ++length;
    // Keeps the byte count within a DWORD: the largest length allowed is 2147483647 characters, or
    // 4294967294 bytes.
    if (length > 0xFFFFFFFFu / sizeof(WCHAR)) return SOLSECURITY_FAILED;
    return sec::Request(code, password, static_cast<DWORD>(length * sizeof(WCHAR)), nullptr, 0, nullptr);
  });
}

VSL_API DWORD SolSecurity_ShowConfigDialog(void) {
  return vsl::common::Guarded<DWORD>(SOLSECURITY_FAILED, SOLSECURITY_FAILED, [] {
    return sec::Request(sec_proto::IOCTL_SEC_SHOW_CONFIG_DIALOG, nullptr, 0, nullptr, 0, nullptr);
  });
}

VSL_API DWORD SolSecurity_ShowChangeDialog(void) {
  return vsl::common::Guarded<DWORD>(SOLSECURITY_FAILED, SOLSECURITY_FAILED, [] {
    return sec::Request(sec_proto::IOCTL_SEC_SHOW_CHANGE_DIALOG, nullptr, 0, nullptr, 0, nullptr);
  });
}

VSL_API DWORD SolSecurity_RegisterNotificationHandlerEvent(const WCHAR *eventName) {
  return vsl::common::Guarded<DWORD>(SOLSECURITY_FAILED, SOLSECURITY_FAILED, [&] {
    return sec::EventRequest(sec_proto::IOCTL_SEC_REGISTER_EVENT, eventName);
  });
}

VSL_API DWORD SolSecurity_DeRegisterNotificationHandlerEvent(const WCHAR *eventName) {
  return vsl::common::Guarded<DWORD>(SOLSECURITY_FAILED, SOLSECURITY_FAILED, [&] {
    return sec::EventRequest(sec_proto::IOCTL_SEC_DEREGISTER_EVENT, eventName);
  });
}

VSL_API DWORD SolSecurity_RegisterNotificationHandlerMessage(HWND window, UINT message) {
  return vsl::common::Guarded<DWORD>(SOLSECURITY_FAILED, SOLSECURITY_FAILED, [&] {
    return sec::WindowRequest(sec_proto::IOCTL_SEC_REGISTER_WINDOW, window, message);
  });
}

VSL_API DWORD SolSecurity_DeRegisterNotificationHandlerMessage(HWND window, UINT message) {
  return vsl::common::Guarded<DWORD>(SOLSECURITY_FAILED, SOLSECURITY_FAILED, [&] {
    return sec::WindowRequest(sec_proto::IOCTL_SEC_DEREGISTER_WINDOW, window, message);
  });
}

}  // extern "C"
