// A terminal application for the vsl tests: it links the library, so its
// first platform call boots the terminal named by VSL_TERMINAL and makes it
// the folder's owner. It prints "ready <pid>" and then obeys lines on its
// standard input:
//   get KEY NAME   prints the DWORD value the application sees (or "missing")
//   watch NAME ID  registers consumer NAME, maps source ID to it and delivers
//                  its events to a window of a thread of its own, which prints
//                  "event SOURCE STATE" for each; prints "watching" when set up
//   led INDEX COLOUR  lights LED INDEX in COLOUR (a colour number); prints
//                  "led 0" or "led" and the failure's code
//   keys           puts the application's window in front, where key input
//                  goes; the window prints "key VK down|up" for each key
//                  message; prints "keys" when set up
//   scans          registers the application's window with the scanner; the
//                  window prints "barcode DATA" for each bar code it is sent;
//                  prints "scanning" (or "failed CODE")
//   wwan PIN       opens the modem, installs a WWAN listener with its
//                  indications on and enters PIN; prints "wwan" (or "failed
//                  STATUS RESULT"); the listener prints "indicated sms INDEX"
//                  for each new message
//   sms INDEX      reads message INDEX as the application would; prints
//                  "sms INDEX FROM TEXT" (or "failed STATUS RESULT")
//   tone HZ MS     sounds a tone; prints "tone" and its result code
//   capture NAME   captures an image with the imager into file NAME; prints
//                  "captured PATH" (or "failed ERROR")
//   quit           exits
// Run as "vsl_test_app write N PREFIX" it is a registry writer instead: it
// sets N values PREFIX0..PREFIX<N-1> under HKLM\Software\Writers, prints
// "started" after the first and, at the end, "acked A refused R failed F"
// (R: refused because another process owns the terminal).
// The platform's debug output goes to stderr, so a refused start is visible.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "VslSdkCommon/led.h"
#include "VslSdkCommon/platform_type.h"
#include "VslSdkCommon/scanner.h"
#include "VslSdkCommon/sound.h"
#include "VslSdkCommon/trigger.h"
#include "VslSdkCommon/wwan.h"
#include "support/window_thread.h"
#include "vslemu/terminal.h"
#include "vslhost/control.h"
#include "vslhost/platform.h"
#include "vslhost/windows.h"
#include "vslproto/imager.h"
#include "vslproto/wwan.h"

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
  if (msg == WM_COPYDATA) {
    const auto *cds = reinterpret_cast<const COPYDATASTRUCT *>(lp);
    if (cds == nullptr || cds->cbData % 2 != 0 || (cds->cbData > 0 && cds->lpData == nullptr)) return 0;
    std::string text;
    const auto *chars = static_cast<const char16_t *>(cds->lpData);
    for (DWORD i = 0; i < cds->cbData / 2; ++i) text.push_back(chars[i] < 0x80 ? static_cast<char>(chars[i]) : '?');
    std::printf("barcode %s\n", text.c_str());
    std::fflush(stdout);
    return 1;
  }
  if (msg == WM_KEYDOWN || msg == WM_KEYUP) {
    std::printf("key %u %s\n", static_cast<unsigned>(wp), msg == WM_KEYDOWN ? "down" : "up");
    std::fflush(stdout);
    return 0;
  }
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// --- WWAN: a listener of the modem's indications, as an application installs one.
namespace pw = vsl::proto::wwan;
using VantorSolvane::WWANImpl::WirelessWANImpl;

std::string Narrow(const char16_t *text, std::size_t chars) {
  std::string out;
  for (std::size_t i = 0; i < chars && text[i] != 0; ++i) out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
  return out;
}

// Runs on the request layer's reader thread, which reads no other answer
// meanwhile: it only says what arrived; the message is read from the main
// thread.
class SmsListener final : public VantorSolvane::WWANImpl::IndicationsListener {
 public:
  void OnNewSmsMessage(const SMS_LOCATION *location) override {
    std::printf("indicated sms %u\n", static_cast<unsigned>(location->words[0]));
    std::fflush(stdout);
  }
};

void StartWwan(SmsListener *listener, const std::string &pin) {
  DWORD status = WirelessWANImpl::Initialize();
  if (status == 0) status = WirelessWANImpl::SetCurrentAccessFlags(1);  // entering a PIN needs flag 1
  WirelessWANImpl::SetIndicationsListener(listener);
  WirelessWANImpl::SetIndicationsState(true);
  WWanRequestParameters params{nullptr, 0};
  if (status == 0) {
    pw::WWAN_SET_PIN record{};
    record.PinType = pw::kPinTypePin1;
    record.PinOperation = pw::kPinOpEnter;
    for (std::size_t i = 0; i < pin.size() && i + 1 < std::size(record.Pin); ++i) record.Pin[i] = static_cast<WCHAR>(pin[i]);
    _WWAN_SET_PIN raw = std::bit_cast<_WWAN_SET_PIN>(record);
    std::memset(&record, 0, sizeof record);
    status = WirelessWANImpl::SetPin(params, raw);
    std::memset(&raw, 0, sizeof raw);
  }
  if (status == 0 && params.resultCode == pw::kResultSuccess) std::printf("wwan\n");
  else std::printf("failed %u %u\n", static_cast<unsigned>(status), static_cast<unsigned>(params.resultCode));
  std::fflush(stdout);
}

void ReadMessage(unsigned index) {
  WWanRequestParameters params{nullptr, 0};
  const pw::SMS_READ_REQUEST request{pw::kSmsReadIndex, index};
  SMS_READ_RESULT *result = nullptr;
  const DWORD status = WirelessWANImpl::ReadSms(params, std::bit_cast<SMS_READ_REQUEST>(request), &result);
  if (status != 0 || params.resultCode != pw::kResultSuccess || result == nullptr) {
    std::printf("failed %u %u\n", static_cast<unsigned>(status), static_cast<unsigned>(params.resultCode));
  } else {
    pw::SMS_READ_RESULT header;
    std::memcpy(&header, result, sizeof header);
    // The library hands the message out right behind the header.
    if (header.DataOffset != pw::kSmsReadResultHeaderBytes || header.DataSize > WWAN_MAX_SMS_BYTES) header.DataSize = 0;
    std::u16string text(header.DataSize / 2, u'\0');
    std::memcpy(text.data(), reinterpret_cast<const BYTE *>(result) + header.DataOffset, text.size() * 2);
    std::printf("sms %u %s %s\n", index, Narrow(header.Address, std::size(header.Address)).c_str(),
                Narrow(text.data(), text.size()).c_str());
  }
  std::free(result);
  std::fflush(stdout);
}

// The imager as an application drives it: open for writing, capture.
void CaptureImage(const std::string &name) {
  const HANDLE imager = CreateFileW(vsl::proto::scanner::kDefaultImagerStreamName, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (imager == INVALID_HANDLE_VALUE) {
    std::printf("failed %u\n", static_cast<unsigned>(GetLastError()));
    std::fflush(stdout);
    return;
  }
  const std::u16string file = Wide(name);
  WCHAR path[vsl::proto::scanner::kCaptureAnswerBytes / 2] = {};
  DWORD returned = 0;
  if (DeviceIoControl(imager, vsl::proto::scanner::IOCTL_PSD_CAPTURE_IMAGE, const_cast<char16_t *>(file.c_str()),
                      static_cast<DWORD>((file.size() + 1) * 2), path, sizeof path, &returned, nullptr))
    std::printf("captured %s\n", Narrow(path, std::size(path)).c_str());
  else
    std::printf("failed %u\n", static_cast<unsigned>(GetLastError()));
  std::fflush(stdout);
  CloseHandle(imager);
}

}  // namespace

int Write(int count, const std::string &prefix) {
  int acked = 0, refused = 0, failed = 0;
  for (int i = 0; i < count; ++i) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Writers", 0, nullptr, 0, 0, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) {
      const std::u16string name = Wide(prefix + std::to_string(i));
      DWORD v = static_cast<DWORD>(i);
      rc = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), sizeof v);
      RegCloseKey(key);
    }
    if (rc == ERROR_SUCCESS) ++acked;
    else if (rc == ERROR_SHARING_VIOLATION) ++refused;
    else ++failed;
    if (i == 0) {
      std::printf("started\n");
      std::fflush(stdout);
    }
  }
  std::printf("acked %d refused %d failed %d\n", acked, refused, failed);
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 4 && std::string(argv[1]) == "write") return Write(std::atoi(argv[2]), argv[3]);
  VslHostSetDebugSink(&ToStderr, nullptr);
  GetPlatformType();  // first use: boots the terminal
  if (vslemu::CurrentTerminal() == nullptr) {
    std::fprintf(stderr, "test app: no terminal\n");
    return 3;
  }
  std::printf("ready %d\n", static_cast<int>(GetCurrentProcessId()));
  std::fflush(stdout);
  std::string cmd;
  // The application's UI thread: a window and its message loop.
  std::optional<vsltest::WindowThread> ui;
  SmsListener smsListener;
  bool wwan = false;
  CreateTriggerControlInternal();
  while (std::cin >> cmd) {
    if (cmd == "quit") break;
    if (cmd == "watch") {
      std::string name;
      unsigned id = 0;
      std::cin >> name >> std::hex >> id >> std::dec;
      std::u16string wname = Wide(name);
      if (!ui) ui.emplace(vsltest::WindowOptions(u"TestAppWindow", &WindowProc).Title(u"test app"));
      const HWND window = ui->window();
      DWORD st = InitializeInternal();
      if (st == 0) st = RegisterConsumerInternal(wname.c_str());
      if (st == 0) st = AddMappingInternal(id, wname.c_str(), 0);
      if (st == 0) st = RegisterForEventsInternal(wname.c_str(), window);
      if (st == 0) std::printf("watching\n");
      else std::printf("failed %u\n", static_cast<unsigned>(st));
      std::fflush(stdout);
      continue;
    }
    if (cmd == "led") {
      int index = 0, colour = 0;
      std::cin >> index >> colour;
      std::printf("led %x\n", static_cast<unsigned>(LED_Set(index, colour)));
      std::fflush(stdout);
      continue;
    }
    if (cmd == "scans") {
      if (!ui) ui.emplace(vsltest::WindowOptions(u"TestAppWindow", &WindowProc).Title(u"test app"));
      const SdkErrorCode st = Scanner_SCS_Register(ui->window());
      if (st == 0) std::printf("scanning\n");
      else std::printf("failed %x\n", static_cast<unsigned>(st));
      std::fflush(stdout);
      continue;
    }
    if (cmd == "keys") {
      if (!ui) ui.emplace(vsltest::WindowOptions(u"TestAppWindow", &WindowProc).Title(u"test app"));
      std::printf(SetForegroundWindow(ui->window()) ? "keys\n" : "failed\n");
      std::fflush(stdout);
      continue;
    }
    if (cmd == "wwan") {
      std::string pin;
      std::cin >> pin;
      wwan = true;
      StartWwan(&smsListener, pin);
      continue;
    }
    if (cmd == "sms") {
      unsigned index = 0;
      std::cin >> index;
      ReadMessage(index);
      continue;
    }
    if (cmd == "tone") {
      int hz = 0, ms = 0;
      std::cin >> hz >> ms;
      std::printf("tone %d\n", PlayToneCommon(hz, ms, 100));
      std::fflush(stdout);
      continue;
    }
    if (cmd == "capture") {
      std::string name;
      std::cin >> name;
      CaptureImage(name);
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
  if (wwan) {
    WirelessWANImpl::SetIndicationsListener(nullptr);
    WirelessWANImpl::Shutdown();
  }
  if (ui) Scanner_SCS_DeRegister(ui->window());
  Scanner_SCS_EndInstance();
  DestroyTriggerControlInternal();
  LED_Dispose();
  ui.reset();
  return 0;
}
