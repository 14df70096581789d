// vsl demo: a short guided run of what the library does on the emulated terminal.
#include <iostream>

#include "VslSdkCommon/errors.h"
#include "VslSdkCommon/platform_type.h"
#include "VslSdkCommon/scanner.h"
#include "VslSdkCommon/trigger.h"
#include "vsl.h"
#include "vslhost/platform.h"
#include "vslhost/windows.h"

namespace vsl {
namespace {

// Runs six numbered sections against the emulated terminal and folds the outcome of the steps it
// checks into one exit code. Control commands go through Step, which echoes the command line and
// its output. The two window sections call the library directly: each starts a thread owning a
// hidden window, registers that window, causes an event, and waits on an event handle that
// DemoProc signals. The window procedure finds its state through g_demo, so only one DemoWindow
// may be live at a time. Each section tears its window down before the next begins.
void Section(int n, const std::string &title) { std::cout << "\n" << n << ". " << title << "\n"; }

// Runs a control command, printing its output indented; false on failure.
bool Step(Context &ctx, const std::vector<std::string> &args) {
  std::cout << "   $ vsl";
  for (const auto &a : args) std::cout << " " << a;
  std::cout << "\n";
  auto r = ctx.session.Control(args, false);
  // Standard output comes first, then errors, whatever order the command wrote them in.
  std::string text = r.out + r.err;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack a newline. For "a\nb" the second pass finds none, takes end as 3 and
    // prints "b"; start becomes 4, which ends the loop. Empty text prints nothing.
    if (end == std::string::npos) end = text.size();
    std::cout << "     " << text.substr(start, end - start) << "\n";
    start = end + 1;
  }
  return r.exit == kOk;
}

// The application's window thread: its procedure prints what arrives.
struct DemoWindow {
  // Written by the window thread before it sets ready, so the main thread may read it only after
  // that wait succeeds.
  HWND window = nullptr;
  HANDLE ready = nullptr;
  HANDLE thread = nullptr;
  HANDLE got = nullptr;  // set when the second trigger message arrived
  int seen = 0;
  DWORD mainThread = 0;
};
// A window procedure takes no context argument, so the state is reached through this pointer. It
// is set before the thread starts and cleared after the thread has ended.
DemoWindow *g_demo = nullptr;

LRESULT DemoProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == TRIGGER_EVENT_MESSAGE) {
    std::cout << "     window thread " << GetCurrentThreadId() << " (main thread " << g_demo->mainThread << ") got message 0x" << std::hex << msg << std::dec
              << ": source 0x" << std::hex << wp << std::dec << ", state " << lp << (lp == 1 ? " (pressed)" : " (released)")
              << "\n";
    // One click yields a press and a release, so the wait ends on the second message rather than
    // halfway through the pair.
    if (++g_demo->seen == 2) SetEvent(g_demo->got);
    return 0;
  }
  if (msg == WM_COPYDATA) {
    const auto *cds = reinterpret_cast<const COPYDATASTRUCT *>(lp);
    // The text is UTF-16, so an odd byte count cannot be valid: 26 bytes give 13 characters. A
    // null pointer is accepted only with length zero.
    if (cds != nullptr && cds->cbData % 2 == 0 && (cds->cbData == 0 || cds->lpData != nullptr)) {
      WCHAR name[260] = {0};
      if (Scanner_SCS_GetSymbologyName(static_cast<DWORD>(cds->dwData & 0xFF), name, 260) != 0) name[0] = 0;
      std::cout << "     window thread " << GetCurrentThreadId() << " got WM_COPYDATA: symbology " << (cds->dwData & 0xFF)
                << " (" << Utf16ToUtf8(name) << "), bar code \""
                << Utf16ToUtf8(std::u16string(static_cast<const char16_t *>(cds->lpData), cds->cbData / 2)) << "\"\n";
      // A single bar code completes the scanner section, unlike the trigger section, which needs
      // two messages.
      SetEvent(g_demo->got);
    }
    return 1;
  }
  // StopWindow posts WM_CLOSE, whose default handling destroys the window. The quit message posted
  // here then makes GetMessageW return 0 and ends the thread's loop.
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

DWORD DemoThread(LPVOID arg) {
  auto *d = static_cast<DemoWindow *>(arg);
  WNDCLASSW wc{};
  wc.lpfnWndProc = &DemoProc;
  wc.lpszClassName = u"VslDemoWindow";
  RegisterClassW(&wc);
  // The window must be created on this thread, because its messages go to the queue of the thread
  // that created it.
  d->window = CreateWindowExW(0, u"VslDemoWindow", u"demo", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // Signalled even if creation failed, so StartWindow learns of it at once from the null window
  // instead of waiting out its five seconds.
  SetEvent(d->ready);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  UnregisterClassW(u"VslDemoWindow", nullptr);
  return 0;
}

bool StartWindow(DemoWindow &d) {
  g_demo = &d;
  d.mainThread = GetCurrentThreadId();
  // Both events are manual-reset and start unsignalled, so a signal raised before the main thread
  // begins to wait is not lost.
  d.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  d.got = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  d.thread = CreateThread(nullptr, 0, &DemoThread, &d, 0, nullptr);
  return d.thread != nullptr && WaitForSingleObject(d.ready, 5000) == WAIT_OBJECT_0 && d.window != nullptr;
}

void StopWindow(DemoWindow &d) {
  // The close is posted because DestroyWindow works only on the thread that owns the window.
  if (d.window != nullptr) PostMessageW(d.window, WM_CLOSE, 0, 0);
  if (d.thread != nullptr) {
    // The thread uses the caller's local DemoWindow and its event handles, so it must finish
    // before the handles are closed and the caller returns.
    WaitForSingleObject(d.thread, INFINITE);
    CloseHandle(d.thread);
  }
  CloseHandle(d.ready);
  CloseHandle(d.got);
  g_demo = nullptr;
}

bool ScannerDemo(Context &ctx) {
  DemoWindow d;
  bool ok = StartWindow(d);
  if (ok) {
    SdkErrorCode rc = Scanner_SCS_Register(d.window);
    std::cout << "   Scanner_SCS_Register(window) -> " << Hex(rc, 8) << "\n";
    ok = rc == 0;
  }
  if (ok) {
    ok &= Step(ctx, {"scan", "EAN13", "4006381333931"});
    // The &= does not short-circuit: the wait takes place even when the scan command failed, and
    // can then last the full five seconds.
    ok &= WaitForSingleObject(d.got, 5000) == WAIT_OBJECT_0;
    Scanner_SCS_DeRegister(d.window);
  }
  Scanner_SCS_EndInstance();
  StopWindow(d);
  return ok;
}

bool TriggerDemo(Context &ctx) {
  DemoWindow d;
  bool ok = StartWindow(d);
  CreateTriggerControlInternal();
  // The status argument is evaluated before this lambda runs, so the calls after a failed one are
  // still made and printed. One bad status keeps ok false for the rest.
  auto call = [&](const char *what, DWORD status) {
    std::cout << "   " << what << " -> " << status << "\n";
    ok = ok && status == TRIGGER_STATUS_OK;
  };
  if (ok) {
    call("InitializeInternal()", InitializeInternal());
    call("RegisterConsumerInternal(\"DemoApp\")", RegisterConsumerInternal(u"DemoApp"));
    DWORD scan = 0;
    call("GetTriggerSourceIdInternal(\"Scan\")", GetTriggerSourceIdInternal(u"Scan", &scan));
    call("AddMappingInternal(scan, \"DemoApp\", 0)", AddMappingInternal(scan, u"DemoApp", 0));
    call("RegisterForEventsInternal(\"DemoApp\", window)", RegisterForEventsInternal(u"DemoApp", d.window));
  }
  if (ok) {
    std::cout << "   pressing and releasing the scan trigger on the emulated terminal\n";
    ok &= Step(ctx, {"click", "0x1"});
    ok &= WaitForSingleObject(d.got, 5000) == WAIT_OBJECT_0;
  }
  // Teardown undoes the setup in reverse, and runs whether or not the setup succeeded. It comes
  // before StopWindow, while the window can still exist.
  RegisterForEventsInternal(u"DemoApp", nullptr);
  DeregisterConsumerInternal(u"DemoApp");
  DestroyTriggerControlInternal();
  StopWindow(d);
  return ok;
}

void Demo(Context &ctx) {
  if (!ctx.NeedLocalTerminal("vsl demo")) return;
  std::cout << "VslSdkCommon on the emulated terminal in " << ctx.session.folder() << "\n";
  bool ok = true;

  Section(1, "The terminal, from its profile");
  ok &= Step(ctx, {"terminal", "show"});

  Section(2, "Platform type, asked of the OEM layer (KernelIoControl)");
  DWORD type = GetPlatformType();
  std::cout << "   GetPlatformType() = " << type
            << (type == VSL_PLATFORM_TYPE_POCKETPC ? " (Pocket PC)" : type == VSL_PLATFORM_TYPE_OTHER ? " (not a Pocket PC)" : " (query failed)")
            << "\n";

  Section(3, "Result codes and what each surface makes of them");
  for (DWORD code : {0xE7010057u, 0xE70403F3u, 0xE7030010u, 0xE7020037u}) {
    char details[260] = {0};
    char javaClass[40] = {0};
    char javaMessage[260] = {0};
    WCHAR netType[32] = {0};
    WCHAR netMessage[260] = {0};
    int win32 = vslsdkerrors_getErrorDetails(code, details);
    vslsdkerrors_getJavaExceptionInfo(code, javaClass, javaMessage);
    vslsdkerrors_getDotNetExceptionInfo(code, netType, netMessage);
    std::cout << "   " << Hex(code, 8) << "  " << details << "\n"
              << "              Win32 " << win32 << ", Java " << javaClass << ", .NET " << Utf16ToUtf8(netType) << "\n";
  }

  Section(4, "A trigger press reaching an application's window (message 0x462)");
  // Sections are joined with &=, so a failure here still lets the later ones run and only shows in
  // the final exit code.
  ok &= TriggerDemo(ctx);

  Section(5, "A bar code scanned on the emulated scanner reaching a registered window");
  ok &= ScannerDemo(ctx);

  Section(6, "The registry, kept in the terminal folder across runs");
  ok &= Step(ctx, {"registry", "set", "HKLM\\Software\\VslDemo", "Runs", "dword", "1"});
  ok &= Step(ctx, {"registry", "set", "HKLM\\Software\\VslDemo", "Greeting", "sz", "Hello from the terminal"});
  ok &= Step(ctx, {"registry", "list", "HKLM\\Software\\VslDemo"});
  // Removes the key written above, so the demo leaves no values of its own behind when the delete
  // succeeds.
  ok &= Step(ctx, {"registry", "delete", "HKLM\\Software\\VslDemo"});

  std::cout << "\nMore: vsl --help, vsl error CODE, vsl trigger --help, vsl registry --help, vsl terminal --help\n"
            << "      vsl trigger watch APP --map 0x1 here, then vsl press 0x1 from another shell\n";
  if (!ok) ctx.exitCode = kFailed;
}

}  // namespace

void AddDemoCommand(CLI::App &app, Context &ctx) {
  auto *demo = app.add_subcommand("demo", "A guided run of what the library can do on the emulated terminal");
  demo->callback([&ctx] { Demo(ctx); });
}

}  // namespace vsl
