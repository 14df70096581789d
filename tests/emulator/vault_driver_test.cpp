// The emulated backup service "VLT0:" through the device manager, as any
// client reaches it: record sizes, generations and the files it will touch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/terminal.h"
#include "vslemu/vault.h"
#include "vslhost/devices.h"
#include "vslhost/files.h"
#include "vslhost/kernel.h"
#include "vslproto/vault.h"

namespace {

namespace proto = vsl::proto::vault;

// A test calls Install first, since that opens the handle in device_ through which Call sends its
// requests. Size and content checks are thus exercised through DeviceIoControl, and only the last
// check of stored profiles reads the emulated hardware directly.
class VaultDriverTest : public vsltest::TerminalTest {
 protected:
  // The generation string goes straight into the terminal's configuration, and the device is
  // opened only once that configuration is installed. A failed ASSERT here leaves Install but not
  // the test that called it.
  void Install(const char *generation) {
    const std::string text = std::string("[terminal]\nstores = [\"Temp\"]\n[vault]\ngeneration = \"") + generation + "\"\n";
    std::string error;
    ASSERT_TRUE(terminal.Install(text, &error)) << error;
    device_ = CreateFileW(u"VLT0:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device_, INVALID_HANDLE_VALUE);
  }
  // The handle is closed before the base class takes the terminal down. The check covers a test
  // whose Install stopped before, or failed at, opening the device.
  void TearDown() override {
    if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
    vsltest::TerminalTest::TearDown();
  }
  // The call's last error, 0 on success.
  DWORD Call(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned = nullptr) {
    // DeviceIoControl needs somewhere to store the byte count when no OVERLAPPED is given, so this
    // local serves callers that pass no pointer of their own.
    DWORD got = 0;
    if (DeviceIoControl(device_, code, const_cast<void *>(in), inSize, out, outSize, returned ? returned : &got, nullptr))
      return 0;
    return GetLastError();
  }
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so one sentinel means both
  // "not opened yet" and "open failed".
  HANDLE device_ = INVALID_HANDLE_VALUE;
};

// A fixed-size path record whose zeroed tail terminates the text. The string may have at most
// kPathChars characters, as the copy checks no bound; one that fills the array leaves no
// terminator.
struct Path {
  WCHAR text[proto::kPathChars] = {};
  explicit Path(std::u16string_view s) { std::copy(s.begin(), s.end(), text); }
};

TEST_F(VaultDriverTest, RefusesRecordsOfTheWrongSize) {
  Install("extended");
  // One zeroed buffer serves as input and output. It is larger than the largest size in the table,
  // 1236, so a case can vary its sizes without pointing past real memory.
  BYTE big[2048] = {};
  struct Case {
    DWORD code;
    DWORD inSize;
    DWORD outSize;
    DWORD error;
  };
  // A wrong input size gives ERROR_INVALID_PARAMETER and a short output ERROR_INSUFFICIENT_BUFFER.
  // GET_DIRECTORY shows both: 3 bytes in fails on the input although 520 are offered for output,
  // while 4 in with 519 out fails on the output. The last row is an unknown code with nothing to
  // measure, so it must end in ERROR_NOT_SUPPORTED.
  const Case cases[] = {
      {proto::IOCTL_VLT_BACKUP_TYPE0, 519, 0, ERROR_INVALID_PARAMETER},
      {proto::IOCTL_VLT_RESTORE, 10, 0, ERROR_INVALID_PARAMETER},
      {proto::IOCTL_VLT_GET_DIRECTORY_COUNT, 0, 3, ERROR_INSUFFICIENT_BUFFER},
      {proto::IOCTL_VLT_GET_DIRECTORY, 3, 520, ERROR_INVALID_PARAMETER},
      {proto::IOCTL_VLT_GET_DIRECTORY, 4, 519, ERROR_INSUFFICIENT_BUFFER},
      {proto::IOCTL_VLT_GET_ACTIVE_PROFILE, 0, 100, ERROR_INSUFFICIENT_BUFFER},
      {proto::IOCTL_VLT_BACKUP, 1236, 0, ERROR_INVALID_PARAMETER},
      {proto::IOCTL_VLT_REMOVE, 518, 0, ERROR_INVALID_PARAMETER},
      {proto::IOCTL_VLT_SET_ACTIVE_PROFILE, 2, 0, ERROR_INVALID_PARAMETER},
      {proto::IOCTL_VLT_GET_FILE_LIST, 0, 520, ERROR_INVALID_PARAMETER},
      {proto::IOCTL_VLT_PROBE, 0, 2, ERROR_INSUFFICIENT_BUFFER},
      {0x80212FFFu, 0, 0, ERROR_NOT_SUPPORTED},
  };
  // std::hex stays in force for the rest of the message, so the size is printed in hexadecimal
  // too: 519 appears as 207.
  for (const Case &c : cases)
    EXPECT_EQ(Call(c.code, big, c.inSize, big, c.outSize), c.error) << std::hex << c.code << " in " << c.inSize;
}

TEST_F(VaultDriverTest, BasicDriverFailsTheProbeAndTheExtendedRequests) {
  Install("basic");
  DWORD answer = 0;
  // A full DWORD is offered here, yet the basic driver answers with the same error the extended
  // one gives for a 2-byte buffer.
  EXPECT_EQ(Call(proto::IOCTL_VLT_PROBE, nullptr, 0, &answer, 4), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  proto::VLT_BACKUP_REQUEST request{};
  request.size = proto::kBackupFixedBytes;
  // The length sent comes from BackupRequestBytes, here for a request listing no files, so the
  // structure is copied into a buffer of that size instead of being sent as it is.
  std::vector<BYTE> bytes(proto::BackupRequestBytes(0));
  std::memcpy(bytes.data(), &request, sizeof request);
  EXPECT_EQ(Call(proto::IOCTL_VLT_BACKUP, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, 0),
            static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  Path p(u"\\Profiles\\x.pfl");
  EXPECT_EQ(Call(proto::IOCTL_VLT_SET_ACTIVE_PROFILE, p.text, sizeof p.text, nullptr, 0), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST_F(VaultDriverTest, KeepsProfilesInsideItsDirectoriesAndNeverOverwritesOne) {
  Install("extended");
  const Path name(u"Daily");
  ASSERT_EQ(Call(proto::IOCTL_VLT_BACKUP_TYPE1, name.text, sizeof name.text, nullptr, 0), 0u);
  EXPECT_NE(GetFileAttributesW(u"\\Profiles\\Daily.pfl"), INVALID_FILE_ATTRIBUTES);
  // The bare name "Daily" has become \Profiles\Daily.pfl, so the same request again meets its own
  // file and must fail.
  EXPECT_EQ(Call(proto::IOCTL_VLT_BACKUP_TYPE1, name.text, sizeof name.text, nullptr, 0), static_cast<DWORD>(ERROR_FILE_EXISTS));
  // Three ways out of the directories: an absolute path into another store, a climb through "..",
  // and a colon in the name. Only the refusal is checked, not which error it gives.
  for (const char16_t *outside : {u"\\Temp\\Evil", u"..\\Evil", u"a:b"}) {
    const Path p(outside);
    EXPECT_NE(Call(proto::IOCTL_VLT_BACKUP_TYPE0, p.text, sizeof p.text, nullptr, 0), 0u);
  }
  // Removal and restore name only profile files of the directories.
  const Path other(u"\\Temp\\Daily.pfl");
  EXPECT_EQ(Call(proto::IOCTL_VLT_REMOVE, other.text, sizeof other.text, nullptr, 0), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  const Path climb(u"..\\Daily.pfl");
  EXPECT_EQ(Call(proto::IOCTL_VLT_RESTORE, climb.text, sizeof climb.text, nullptr, 0), static_cast<DWORD>(ERROR_INVALID_NAME));
  // 260 characters leave no room for a terminator in the 520-byte record. The size is right, so
  // the driver has to look for the terminator itself.
  const Path unterminated(std::u16string(260, u'a'));
  EXPECT_EQ(Call(proto::IOCTL_VLT_REMOVE, unterminated.text, sizeof unterminated.text, nullptr, 0),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Exactly one profile, of type 1, shows that the refused calls neither added an entry nor
  // removed the first. The ASSERT on the count also guards the indexing below.
  const auto state = vslemu::VaultHardware::Installed()->State();
  ASSERT_EQ(state.profiles.size(), 1u);
  EXPECT_EQ(state.profiles[0].path, u"\\Profiles\\Daily.pfl");
  EXPECT_EQ(state.profiles[0].profileType, 1u);
}

TEST_F(VaultDriverTest, AFullFormClaimingMoreFilesThanItHoldsIsRefused) {
  Install("extended");
  proto::VLT_BACKUP_REQUEST request{};
  request.size = proto::kBackupFixedBytes;
  request.files = 1;
  // The count says 1000 while the buffer is sized for one file, and the offset points just behind
  // the fixed part. Only comparing the count with the input length reveals the mismatch; trusting
  // it would read past the buffer.
  request.fileCount = 1000;
  request.fileListOffset = proto::kBackupFixedBytes;
  std::vector<BYTE> bytes(proto::BackupRequestBytes(1));
  std::memcpy(bytes.data(), &request, sizeof request);
  EXPECT_EQ(Call(proto::IOCTL_VLT_BACKUP, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, 0),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
