// Small scripted drivers for the scanner tests: a scan-control service at
// "SCS0:" and an imager, each answering the requests of its protocol header
// with state the test sets, over the real host device manager.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VslSdkCommon/scanner.h"
#include "support/test_support.h"
#include "vslemu/driver.h"
#include "vslhost/control.h"
#include "vslhost/devices.h"
#include "vslhost/kernel.h"
#include "vslproto/imager.h"
#include "vslproto/scan_control.h"

namespace scannertest {

namespace proto = vsl::proto::scanner;

// Provides the emulated drivers and the base fixture that the scanner tests build on, with helpers
// that turn recorded request bytes back into text and numbers. A test fills a driver's public
// fields and activates it with Start; the library's requests then arrive in IoControl, which
// checks sizes, reads or changes those fields under the driver's mutex, and either reports a byte
// count through returned or sets the last error and returns FALSE. ScannerTest ends the library's
// instances in TearDown, while a driver held as a fixture member still exists, so handles are
// closed before the driver goes.
inline std::u16string FromBytes(const std::vector<BYTE> &bytes) {
  std::u16string s(bytes.size() / 2, u'\0');
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// Gives 0 when fewer than four bytes remain at the offset, so a test that expects 0 should check
// the size as well. memcpy avoids any alignment demand on the offset.
inline DWORD DwordAt(const std::vector<BYTE> &bytes, std::size_t offset) {
  DWORD v = 0;
  if (bytes.size() >= offset + 4) std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

// Writes text (and its NUL when it fits) into out; returns the bytes written.
inline DWORD PutText(const std::u16string &text, BYTE *out, DWORD outSize) {
  // "Timeout" takes (7 + 1) * 2 = 16 bytes with its NUL. If outSize is smaller the copy is cut
  // there, and the text then has no terminator.
  const std::size_t bytes = std::min<std::size_t>((text.size() + 1) * 2, outSize);
  std::u16string withNul = text;
  withNul.push_back(u'\0');
  std::memcpy(out, withNul.data(), bytes);
  return static_cast<DWORD>(bytes);
}

class ScanControlDriver : public vslemu::EmulatedDriver {
 public:
  ScanControlDriver() : EmulatedDriver(u"SCS0:") {}
  // Deactivating here, and not in the base, takes the driver off the host while its fields and its
  // IoControl override still exist.
  ~ScanControlDriver() override { Deactivate(); }

  // Test-set state; set before the library asks.
  std::mutex mu;
  bool enabled = false;
  DWORD isEnabledAnswer = 0;  // 0: derive from `enabled`
  // Makes soft scans fail with ERROR_BUSY until a test clears it again.
  bool busy = false;
  std::vector<std::pair<std::u16string, DWORD>> settings;
  std::map<DWORD, std::u16string> names;  // a code without a name is refused
  BYTE internalPresent = 0;
  BYTE externalPresent = 0;
  std::u16string internalType = u"Internal engine";
  std::u16string externalType = u"External engine";
  std::optional<std::vector<BYTE>> rawTypeAnswer;  // written instead of internalType, unterminated

  DWORD SettingValue(const std::u16string &key) {
    std::lock_guard<std::mutex> lk(mu);
    for (const auto &[k, v] : settings)
      if (k == key) return v;
    // A marker for an unknown key, so that a missing setting is not mistaken for one that holds 0.
    return 0xDEADBEEF;
  }

 protected:
  BOOL IoControl(vslemu::OpenContext &, DWORD code, const BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    // Held for the whole request, because calls may come from several threads and some requests
    // change the settings.
    std::lock_guard<std::mutex> lk(mu);
    auto fail = [](DWORD error) {
      SetLastError(error);
      return FALSE;
    };
    auto putDword = [&](DWORD v) {
      if (outSize < 4) return fail(ERROR_INSUFFICIENT_BUFFER);
      std::memcpy(out, &v, 4);
      *returned = 4;
      return TRUE;
    };
    // The key up to its NUL, within the 520 bytes.
    auto keyOf = [&]() {
      std::u16string key(proto::kNameChars, u'\0');
      // Copies the full 520 bytes whatever the input size, so a case must check inSize before it
      // calls this.
      std::memcpy(key.data(), in, proto::kNameBytes);
      return key.substr(0, key.find(u'\0'));
    };
    switch (code) {
      case proto::IOCTL_SCS_REGISTER:
        return inSize == 8 ? TRUE : fail(ERROR_INVALID_PARAMETER);
      case proto::IOCTL_SCS_DEREGISTER:
        return inSize == 4 ? TRUE : fail(ERROR_INVALID_PARAMETER);
      case proto::IOCTL_SCS_ENABLE:
      case proto::IOCTL_SCS_DISABLE:
        if (outSize != 1) return fail(ERROR_INVALID_PARAMETER);
        // The state follows the byte in the output buffer and not the request code, so an enable
        // request that carried 0 would leave the scanner disabled.
        enabled = out[0] != 0;
        return TRUE;
      case proto::IOCTL_SCS_IS_ENABLED:
        // 1 means enabled and 2 disabled. A non-zero isEnabledAnswer replaces both, for tests that
        // need some other value.
        return putDword(isEnabledAnswer != 0 ? isEnabledAnswer : (enabled ? 1u : 2u));
      case proto::IOCTL_SCS_SOFT_SCAN:
        return busy ? fail(ERROR_BUSY) : TRUE;
      case proto::IOCTL_SCS_GET_SETTING_COUNT:
        return putDword(static_cast<DWORD>(settings.size()));
      case proto::IOCTL_SCS_GET_SETTING_KEY: {
        // The sizes must match exactly, so a caller's short buffer has to be handled in the
        // library; the driver insists on the full 520 bytes.
        if (inSize != 4 || outSize != proto::kNameBytes) return fail(ERROR_INVALID_PARAMETER);
        DWORD index = 0;
        std::memcpy(&index, in, 4);
        if (index >= settings.size()) return fail(ERROR_NOT_FOUND);
        *returned = PutText(settings[index].first, out, outSize);
        return TRUE;
      }
      case proto::IOCTL_SCS_GET_SETTING_VALUE: {
        if (inSize != proto::kNameBytes) return fail(ERROR_INVALID_PARAMETER);
        const std::u16string key = keyOf();
        for (const auto &[k, v] : settings)
          if (k == key) return putDword(v);
        return fail(ERROR_NOT_FOUND);
      }
      case proto::IOCTL_SCS_SET_SETTING_VALUE: {
        if (inSize != sizeof(proto::SCS_SETTING_RECORD)) return fail(ERROR_INVALID_PARAMETER);
        const std::u16string key = keyOf();
        DWORD value = 0;
        // The value sits behind the fixed-size key field, at byte 520 of the 524-byte record.
        std::memcpy(&value, in + offsetof(proto::SCS_SETTING_RECORD, value), 4);
        for (auto &[k, v] : settings)
          if (k == key) {
            v = value;
            return TRUE;
          }
        return fail(ERROR_NOT_FOUND);
      }
      case proto::IOCTL_SCS_RELOAD_SETTINGS:
        return TRUE;
      case proto::IOCTL_SCS_GET_SYMBOLOGY_NAME: {
        if (inSize != 4) return fail(ERROR_INVALID_PARAMETER);
        DWORD symbology = 0;
        std::memcpy(&symbology, in, 4);
        auto it = names.find(symbology);
        // This refusal is what sends the library to its built-in name table.
        if (it == names.end()) return fail(ERROR_NOT_SUPPORTED);
        *returned = PutText(it->second, out, outSize);
        return TRUE;
      }
      case proto::IOCTL_SCS_IS_INTERNAL_SCANNER_PRESENT:
      case proto::IOCTL_SCS_IS_EXTERNAL_SCANNER_PRESENT:
        if (outSize < 1) return fail(ERROR_INSUFFICIENT_BUFFER);
        // The byte is passed on as set, so a test can also answer with values other than 0 and 1.
        out[0] = code == proto::IOCTL_SCS_IS_INTERNAL_SCANNER_PRESENT ? internalPresent : externalPresent;
        *returned = 1;
        return TRUE;
      case proto::IOCTL_SCS_GET_INTERNAL_SCANNER_TYPE:
      case proto::IOCTL_SCS_GET_EXTERNAL_SCANNER_TYPE:
        if (rawTypeAnswer.has_value()) {
          // Raw bytes are cut to the caller's buffer and get no NUL, which lets a test present
          // text that never ends.
          const std::size_t n = std::min<std::size_t>(rawTypeAnswer->size(), outSize);
          std::memcpy(out, rawTypeAnswer->data(), n);
          *returned = static_cast<DWORD>(n);
          return TRUE;
        }
        *returned =
            PutText(code == proto::IOCTL_SCS_GET_INTERNAL_SCANNER_TYPE ? internalType : externalType, out, outSize);
        return TRUE;
      default:
        return fail(ERROR_NOT_SUPPORTED);
    }
  }
};

class ImagerDriver : public vslemu::EmulatedDriver {
 public:
  explicit ImagerDriver(std::u16string streamName = u"PSD1:", std::u16string deviceName = u"Pixelune 5000")
      : EmulatedDriver(std::move(streamName)), deviceName_(std::move(deviceName)) {}
  // As in the scan-control driver, the device leaves the host before the members that IoControl
  // uses are destroyed.
  ~ImagerDriver() override { Deactivate(); }

  std::mutex mu;
  DWORD power = 0;
  std::u16string driverVersion = u"2.1.0";
  std::u16string firmwareVersion = u"FW 7";
  // A 32-bit setting and how many bytes its answer claims.
  DWORD brightness = 40;
  // Only the reported count changes; four bytes are written in any case. A value such as 2
  // therefore poses as a short answer.
  DWORD brightnessAnswerBytes = 4;
  // What a capture answers, and how many bytes it claims (0: the path's own).
  std::u16string storedPath = u"\\Images\\shot.jpg";
  DWORD captureReturned = 0;

 protected:
  BOOL IoControl(vslemu::OpenContext &, DWORD code, const BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    std::lock_guard<std::mutex> lk(mu);
    switch (code) {
      case proto::IOCTL_PSD_GET_DEVICE_NAME:
        *returned = PutText(deviceName_, out, outSize);
        return TRUE;
      case proto::IOCTL_PSD_GET_POWER_STATE:
        // Leaving the switch early reaches the shared failure at the end, so a buffer that is too
        // small is reported as ERROR_NOT_SUPPORTED.
        if (outSize < 4) break;
        std::memcpy(out, &power, 4);
        *returned = 4;
        return TRUE;
      case proto::IOCTL_PSD_POWER_ON:
        power = 1;
        return TRUE;
      case proto::IOCTL_PSD_POWER_OFF:
        power = 0;
        return TRUE;
      case proto::IOCTL_PSD_GET_DRIVER_VERSION:
        *returned = PutText(driverVersion, out, outSize);
        return TRUE;
      case proto::IOCTL_PSD_GET_FIRMWARE_VERSION:
        *returned = PutText(firmwareVersion, out, outSize);
        return TRUE;
      case proto::IOCTL_PSD_GET_BRIGHTNESS:
        if (outSize < 4) break;
        std::memcpy(out, &brightness, 4);
        *returned = brightnessAnswerBytes;
        return TRUE;
      case proto::IOCTL_PSD_SET_BRIGHTNESS:
        if (inSize != 4) break;
        std::memcpy(&brightness, in, 4);
        return TRUE;
      case proto::IOCTL_PSD_TRIGGER_CAPTURE_ON:
        return TRUE;
      case proto::IOCTL_PSD_CAPTURE_IMAGE: {
        const DWORD put = PutText(storedPath, out, outSize);
        *returned = captureReturned != 0 ? captureReturned : put;
        return TRUE;
      }
      default:
        break;
    }
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }

 private:
  const std::u16string deviceName_;
};

// A fresh bare host per test. The library's process-wide instances outlive a
// host reset, so every test ends them before the host goes.
class ScannerTest : public vsltest::HostTest {
 protected:
  void TearDown() override {
    Scanner_SCS_EndInstance();
    Scanner_PSD_EndInstance();
    vsltest::HostTest::TearDown();
  }

  // An ASSERT returns only from this function, so a failed activation is recorded but the calling
  // test goes on.
  template <typename Driver>
  void Start(Driver &driver) {
    std::string error;
    ASSERT_TRUE(driver.Activate(&error)) << error;
  }
};

}  // namespace scannertest
