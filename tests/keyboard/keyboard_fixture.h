// A terminal with an emulated keyboard, and direct access to the remap
// tables in the registry for arranging and checking what the library did.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/terminal.h"
#include "vslemu/keyboard.h"
#include "vslhost/platform.h"
#include "vslproto/keyboard.h"

namespace kbtest {

namespace kproto = vsl::proto::keyboard;

inline constexpr std::chrono::milliseconds kWait{5000};

// What the table key holds, straight from the registry: name -> data.
struct RawValue {
  std::u16string name;
  DWORD type = REG_DWORD;
  std::vector<BYTE> data;
};

inline RawValue Dword(const std::u16string &name, DWORD value) {
  RawValue v{name, REG_DWORD, std::vector<BYTE>(4)};
  for (int i = 0; i < 4; ++i) v.data[i] = static_cast<BYTE>(value >> (8 * i));
  return v;
}

class KeyboardTest : public vsltest::TerminalTest {
 protected:
  // A terminal with only a keyboard, or one of the given [keyboard] lines.
  void InstallKeyboard(const std::string &lines = "") {
    std::string error;
    ASSERT_TRUE(terminal.Install("[keyboard]\n" + lines, &error)) << error;
    keyboard = vslemu::KeyboardHardware::Installed();
    ASSERT_NE(keyboard, nullptr);
  }

  static HKEY OpenTable(int table) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    std::u16string path = std::u16string(kproto::kKeybdKey) + u"\\" + kproto::kTableKeys[table];
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    return key;
  }

  static void Put(int table, const RawValue &v) {
    HKEY key = OpenTable(table);
    ASSERT_EQ(RegSetValueExW(key, v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // The table's values as name=0xDATA, in enumeration order.
  static std::vector<std::string> Values(int table) {
    std::vector<std::string> out;
    HKEY key = OpenTable(table);
    for (DWORD i = 0;; ++i) {
      WCHAR name[256];
      DWORD chars = 256, type = 0, data = 0, bytes = sizeof data;
      if (RegEnumValueW(key, i, name, &chars, nullptr, &type, reinterpret_cast<BYTE *>(&data), &bytes) != ERROR_SUCCESS)
        break;
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%06X", static_cast<unsigned>(data));
      out.push_back(vsltest::ToUtf8(std::u16string(name, chars)) + "=" + hex);
    }
    RegCloseKey(key);
    return out;
  }

  // Waits until the keyboard reloaded `more` times beyond `since`.
  bool Reloaded(uint64_t since, uint64_t more = 1) const { return keyboard->WaitForReloads(since + more, kWait); }
  // Waits, reload by reload, until what the keyboard loaded satisfies
  // `loaded` (notifications close together may come as one reload).
  template <class Pred>
  bool Eventually(Pred loaded) const {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      const uint64_t seen = keyboard->Reloads();
      if (loaded()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !keyboard->WaitForReloads(seen + 1, left)) return loaded();
    }
  }

  vslemu::KeyboardHardware *keyboard = nullptr;
};

}  // namespace kbtest
