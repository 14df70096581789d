// A terminal application for the vsl tests: it links the library, so its
// first platform call boots the terminal named by VSL_TERMINAL and makes it
// the folder's owner. It prints "ready <pid>" and then obeys lines on its
// standard input:
//   get KEY NAME   prints the DWORD value the application sees (or "missing")
//   watch NAME ID  registers consumer NAME, maps source ID to it and delivers
//                  its events to a window of a thread of its own, which prints
//                  "event SOURCE STATE" for each; prints "watching" when set up
//   quit           exits
// The platform's debug output goes to stderr, so a refused start is visible.
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "VslSdkCommon/platform_type.h"
#include "VslSdkCommon/trigger.h"
#include "vslemu/terminal.h"
#include "vslhost/control.h"
#include "vslhost/platform.h"
#include "vslhost/windows.h"

namespace {

void ToStderr(void *, LPCWSTR text) {
  char buf[1024];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buf, sizeof buf, nullptr, nullptr);
  if (n > 0) std::fprintf(stderr, "%s\n", buf);
}

std::u16string Wide(const std::string &s) {
  std::u16string out;
  for (unsigned char c : s) out.push_back(c);
  return out;
}

LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == TRIGGER_EVENT_MESSAGE) {
    std::printf("event %u %u\n", static_cast<unsigned>(wp), static_cast<unsigned>(lp));
    std::fflush(stdout);
    return 0;
  }
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// The application's UI thread: a window and its message loop.
void WindowThread(HWND *out, HANDLE ready) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &WindowProc;
  wc.lpszClassName = u"TestAppWindow";
  RegisterClassW(&wc);
  *out = CreateWindowExW(0, u"TestAppWindow", u"test app", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  SetEvent(ready);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
}

}  // namespace

int main() {
  VslHostSetDebugSink(&ToStderr, nullptr);
  GetPlatformType();  // first use: boots the terminal
  if (vslemu::CurrentTerminal() == nullptr) {
    std::fprintf(stderr, "test app: no terminal\n");
    return 3;
  }
  std::printf("ready %d\n", static_cast<int>(GetCurrentProcessId()));
  std::fflush(stdout);
  std::string cmd;
  std::thread ui;
  HWND window = nullptr;
  CreateTriggerControlInternal();
  while (std::cin >> cmd) {
    if (cmd == "quit") break;
    if (cmd == "watch") {
      std::string name;
      unsigned id = 0;
      std::cin >> name >> std::hex >> id >> std::dec;
      std::u16string wname = Wide(name);
      HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      if (!ui.joinable()) ui = std::thread(WindowThread, &window, ready);
      WaitForSingleObject(ready, INFINITE);
      CloseHandle(ready);
      DWORD st = InitializeInternal();
      if (st == 0) st = RegisterConsumerInternal(wname.c_str());
      if (st == 0) st = AddMappingInternal(id, wname.c_str(), 0);
      if (st == 0) st = RegisterForEventsInternal(wname.c_str(), window);
      if (st == 0) std::printf("watching\n");
      else std::printf("failed %u\n", static_cast<unsigned>(st));
      std::fflush(stdout);
      continue;
    }
    if (cmd == "get") {
      std::string key, name;
      std::cin >> key >> name;
      HKEY k = nullptr;
      DWORD value = 0, size = sizeof value, type = 0;
      bool ok = RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS &&
                RegQueryValueExW(k, Wide(name).c_str(), nullptr, &type, reinterpret_cast<BYTE *>(&value), &size) ==
                    ERROR_SUCCESS;
      if (k != nullptr) RegCloseKey(k);
      if (ok) std::printf("%u\n", value);
      else std::printf("missing\n");
      std::fflush(stdout);
    }
  }
  DestroyTriggerControlInternal();
  if (ui.joinable()) {
    PostMessageW(window, WM_CLOSE, 0, 0);
    ui.join();
  }
  return 0;
}
