// A native application's receiver: the binding library's dispatch from the
// scanner's window messages to a ScannedDataReceiver, written here as an
// application would, on the built-in emulated terminal.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VslSdkCommon/scanner.h"
#include "support/terminal.h"
#include "support/test_support.h"
#include "support/window_thread.h"
#include "vslemu/scanner.h"
#include "vslemu/terminal.h"
#include "vslhost/windows.h"

namespace {

using VantorSolvane::Scanner::ScanFailedError;
using VantorSolvane::Scanner::ScannedDataReceiver;
using VantorSolvane::Scanner::TriggerState;

// Records every callback, in order.
class RecordingReceiver final : public ScannedDataReceiver {
 public:
  virtual ~RecordingReceiver() = default;
  void ScannedDataCallback(const std::u16string &barcode, const std::u16string &symbology) override {
    // The symbology name goes before the text, so code 11 with 4006381333931 is recorded as
    // "barcode EAN 13: 4006381333931". The strings are joined by length, so a NUL inside the bar
    // code survives.
    Add(u"barcode " + symbology + u": " + barcode);
  }
  void DoubleClickEventCallback(const std::u16string &character) override { Add(u"double " + character); }
  void ScanFailedEventCallback(const ScanFailedError &reason) override {
    Add(u"failed " + vsltest::ToUtf16(std::to_string(reason)));
  }
  void SingleClickEventCallback() override { Add(u"single"); }
  void TriggerEventCallback(const TriggerState &state) override {
    Add(state == VantorSolvane::Scanner::TriggerActive ? u"trigger on" : u"trigger off");
  }

  // Waits until `n` callbacks arrived and returns them.
  std::vector<std::u16string> WaitFor(size_t n) {
    // The events are copied while the lock is held, because the window's thread may still be
    // appending. After five seconds the wait gives up and returns what there is, so a caller must
    // check the size before it indexes.
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(5), [&] { return events_.size() >= n; });
    return events_;
  }

 private:
  void Add(std::u16string e) {
    // Callbacks run on the window's thread while the test waits on its own, so each append takes
    // the lock that WaitFor's predicate reads under.
    std::lock_guard<std::mutex> lk(mu_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::u16string> events_;
};

// The dispatch: the receiver hangs off the window's user data.
LRESULT DispatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // SetUp stores the pointer as ScannedDataReceiver *, and the cast back must name that same type.
  // A stored RecordingReceiver * would not be sure to hold the same address. Messages handled
  // before the user data is set find null here.
  auto *receiver = reinterpret_cast<ScannedDataReceiver *>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_COPYDATA: {
      const auto *data = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
      // The payload is UTF-16, two bytes to a character, so an odd byte count cannot be text.
      // Returning 0 tells the sender that the message was not processed.
      if (receiver == nullptr || data == nullptr || data->cbData % 2 != 0) return 0;
      // The length comes from cbData and not from a terminator: 8 bytes make four characters, even
      // when one of them is NUL.
      std::u16string text(data->cbData / 2, u'\0');
      if (!text.empty()) std::memcpy(text.data(), data->lpData, data->cbData);
      WCHAR name[260] = {0};
      // The low byte of dwData is the symbology code. A failed lookup empties the name, so the bar
      // code is still delivered, only without a symbology.
      if (Scanner_SCS_GetSymbologyName(static_cast<DWORD>(data->dwData & 0xFF), name, 260) != 0) name[0] = 0;
      receiver->ScannedDataCallback(text, name);
      return 1;
    }
    case 0x2404: {
      ScanFailedError reason = static_cast<ScanFailedError>(wParam);
      if (receiver != nullptr) receiver->ScanFailedEventCallback(reason);
      return 1;
    }
    case 0x2405:
    case 0x2406: {
      // Two messages share one callback: 0x2405 becomes TriggerActive and 0x2406 becomes
      // TriggerInactive.
      TriggerState state = message == 0x2405 ? VantorSolvane::Scanner::TriggerActive : VantorSolvane::Scanner::TriggerInactive;
      if (receiver != nullptr) receiver->TriggerEventCallback(state);
      return 1;
    }
    case 0x2407:
      if (receiver != nullptr) receiver->SingleClickEventCallback();
      return 1;
    case 0x2408:
      // The character travels in the low 16 bits of wParam, and the string is built with a count
      // of one so that even a NUL would be passed on.
      if (receiver != nullptr) receiver->DoubleClickEventCallback(std::u16string(1, static_cast<char16_t>(wParam & 0xFFFF)));
      return 1;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

class ReceiverE2ETest : public vsltest::TerminalTest {
 protected:
  // The order matters: the scanner hardware is looked up after the terminal is installed, and the
  // window must exist before its handle can be registered.
  void SetUp() override {
    vsltest::TerminalTest::SetUp();
    std::string error;
    ASSERT_TRUE(terminal.Install(&error)) << error;
    scanner_ = vslemu::ScannerHardware::Installed();
    ASSERT_NE(scanner_, nullptr);
    // The explicit upcast fixes the pointer type that DispatchProc casts back to.
    ui_.emplace(vsltest::WindowOptions(u"ReceiverDispatch", &DispatchProc)
                    .UserData(static_cast<ScannedDataReceiver *>(&receiver_)));
    window_ = ui_->window();
    ASSERT_NE(window_, nullptr);
    ASSERT_EQ(Scanner_SCS_Register(window_), 0u);
  }
  void TearDown() override {
    // Deregistering comes before the window goes, so the scanner is not left with a dead handle.
    // The window is null when SetUp stopped at an earlier assertion.
    if (window_ != nullptr) Scanner_SCS_DeRegister(window_);
    ui_.reset();
    Scanner_SCS_EndInstance();
    vsltest::TerminalTest::TearDown();
  }

  RecordingReceiver receiver_;
  vslemu::ScannerHardware *scanner_ = nullptr;
  std::optional<vsltest::WindowThread> ui_;
  HWND window_ = nullptr;
};

TEST_F(ReceiverE2ETest, BarCodeReachesTheReceiversCallbackWithItsSymbologyName) {
  ASSERT_EQ(scanner_->Scan(11, u"4006381333931"), vslemu::ScanStatus::Queued);
  // The explicit length 4 keeps the text after the embedded NUL; a string built from the bare
  // literal would end at "a".
  ASSERT_EQ(scanner_->Scan(28, std::u16string(u"a\0b\u00e9", 4)), vslemu::ScanStatus::Queued);
  auto events = receiver_.WaitFor(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], u"barcode EAN 13: 4006381333931");
  // 21 is the 17 characters of "barcode QR Code: " plus the four scanned ones.
  EXPECT_EQ(events[1], std::u16string(u"barcode QR Code: a\0b\u00e9", 21));
}

TEST_F(ReceiverE2ETest, EveryScannerEventHasItsCallback) {
  ASSERT_EQ(scanner_->Trigger(true), vslemu::ScanStatus::Queued);
  // Waiting for delivery before queueing the next event keeps the recorded order the same as the
  // order of the calls, which the final comparison depends on.
  ASSERT_TRUE(scanner_->WaitDelivered(std::chrono::seconds(5)));
  ASSERT_EQ(scanner_->ScanFailed(2), vslemu::ScanStatus::Queued);
  ASSERT_TRUE(scanner_->WaitDelivered(std::chrono::seconds(5)));
  ASSERT_EQ(scanner_->Trigger(false), vslemu::ScanStatus::Queued);
  ASSERT_TRUE(scanner_->WaitDelivered(std::chrono::seconds(5)));
  ASSERT_EQ(scanner_->SingleClick(), vslemu::ScanStatus::Queued);
  ASSERT_TRUE(scanner_->WaitDelivered(std::chrono::seconds(5)));
  ASSERT_EQ(scanner_->DoubleClick(u'Q'), vslemu::ScanStatus::Queued);
  // The fifth event is awaited at the receiver itself, so no separate delivery wait follows the
  // double click.
  auto events = receiver_.WaitFor(5);
  EXPECT_EQ(events, (std::vector<std::u16string>{u"trigger on", u"failed 2", u"trigger off", u"single", u"double Q"}));
}

}  // namespace
