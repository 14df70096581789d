// Backup profiles end to end on both generations of the emulated backup
// service: real profile files written, listed, restored and removed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "VslSdkCommon/vault.h"
#include "support/terminal.h"
#include "vslemu/terminal.h"
#include "vslemu/vault.h"
#include "vslhost/files.h"
#include "vslhost/kernel.h"
#include "vslhost/registry.h"
#include "vslproto/vault.h"

namespace {

namespace proto = vsl::proto::vault;

// Builds the terminal configuration for one generation of the service. It names two profile
// directories, which the test with another terminal's profile relies on, and the version 1.0.0,
// whose first digit that test changes.
std::string ProfileText(const std::string &generation, const std::string &softwareVersion = "1.0.0") {
  return "[terminal]\nmodel = \"VT6400\"\noem_info = \"Vantor Solvane VT6400\"\nstores = [\"Temp\"]\n"
         "software_version = \"" +
         softwareVersion + "\"\n[vault]\ngeneration = \"" + generation + "\"\ndirectories = ['\\Profiles', '\\Temp\\More']\n";
}

// An existing file is replaced, which is how the tests change a file between backup and restore. A
// failed assertion leaves only this helper, and the calling test goes on.
void WriteTerminalFile(const char16_t *path, const std::string &content) {
  HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(f, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
  CloseHandle(f);
}

// Reads at most 64 KiB. A file that cannot be opened gives <missing>, so it is not mistaken for an
// empty one.
std::string ReadTerminalFile(const char16_t *path) {
  HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out(1 << 16, '\0');
  DWORD got = 0;
  ReadFile(f, out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
  CloseHandle(f);
  out.resize(got);
  return out;
}

// The key is created when absent, so the first call in a test needs no setup. The tests use this
// value to see whether a restore brought the registry back.
void SetValue(DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Acme", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"Level", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value), ERROR_SUCCESS);
  RegCloseKey(key);
}

DWORD GetValue() {
  HKEY key = nullptr;
  // The result for a missing key differs from all the values the tests write, so it cannot pass
  // for a restored one.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Acme", 0, KEY_READ, &key) != ERROR_SUCCESS) return 0xFFFFFFFF;
  DWORD value = 0, size = sizeof value, type = 0;
  RegQueryValueExW(key, u"Level", nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
  RegCloseKey(key);
  return value;
}

// The copy adds no terminator. It relies on Vaultra_SetDefault having cleared filename, and on a
// name shorter than 260 characters.
ProfileStruct Profile(const char16_t *name, int type, int content) {
  ProfileStruct p;
  Vaultra_SetDefault(&p);
  std::u16string n(name);
  std::copy(n.begin(), n.end(), p.filename);
  p.profileType = type;
  p.content = content;
  return p;
}

using Files = WCHAR[2][VAULTRA_PATH_CHARS];

// Runs each test once per generation, with the generation's name as the parameter. The base setup
// comes first and the configuration is installed after it, before a test body makes its first
// Vaultra call. Tests branch on extended_ where the two drivers differ.
class VaultE2eTest : public vsltest::TerminalTest, public ::testing::WithParamInterface<const char *> {
 protected:
  void SetUp() override {
    vsltest::TerminalTest::SetUp();
    std::string error;
    ASSERT_TRUE(terminal.Install(ProfileText(GetParam()), &error)) << error;
    extended_ = std::string(GetParam()) == "extended";
  }
  bool extended_ = false;
};

TEST_P(VaultE2eTest, BackUpChangeRestore) {
  EXPECT_EQ(Vaultra_IsSetFileListSupported(), extended_ ? VSL_SUCCESS : VSL_E_NOT_SUPPORTED);
  EXPECT_EQ(Vaultra_ValidateContent(3), extended_ ? VSL_SUCCESS : VAULTRA_E_INVALID_CONTENT);
  SetValue(1);
  WriteTerminalFile(u"\\Temp\\notes.txt", "before");
  Files files = {};
  std::u16string a = u"\\Temp\\notes.txt";
  std::copy(a.begin(), a.end(), files[0]);
  // Content 7 is accepted on both generations, but only the extended one keeps the listed file as
  // well.
  ProfileStruct p = Profile(u"Daily", 1, 7);
  ASSERT_EQ(Vaultra_BackupProfile(&p, files, 1), VSL_SUCCESS);
  // The name exists now, as the file the driver wrote.
  EXPECT_EQ(Vaultra_BackupProfile(&p, files, 1), VSL_E_ALREADY_EXISTS);

  // Both the registry value and the file are changed, so the checks after the restore show which
  // of the two came back.
  SetValue(2);
  WriteTerminalFile(u"\\Temp\\notes.txt", "after");
  ASSERT_EQ(Vaultra_RestoreProfile(u"\\Profiles\\Daily.pfl"), VSL_SUCCESS);
  EXPECT_EQ(GetValue(), 1u);
  if (extended_) {
    EXPECT_EQ(ReadTerminalFile(u"\\Temp\\notes.txt"), "before");
  } else {
    // The basic driver has no full form: the short form keeps settings only.
    EXPECT_EQ(ReadTerminalFile(u"\\Temp\\notes.txt"), "after");
  }

  WCHAR list[4][VAULTRA_PATH_CHARS];
  // count goes in as the number of rows in list and comes back as the number of paths, here 1 or
  // 0.
  int count = 4;
  ASSERT_EQ(Vaultra_GetProfileFileList(u"\\Profiles\\Daily.pfl", list, &count), VSL_SUCCESS);
  ASSERT_EQ(count, extended_ ? 1 : 0);
  if (extended_) {
    EXPECT_EQ(std::u16string(list[0]), a);
    EXPECT_EQ(Vaultra_GetProfileFileListAsVector(u"\\Profiles\\Daily.pfl"), std::vector<std::u16string>{a});
  }
  // A profile that does not exist and a null path give the same code, so a caller cannot tell them
  // apart by it.
  EXPECT_EQ(Vaultra_RestoreProfile(u"\\Profiles\\Nothing.pfl"), VAULTRA_E_INVALID_NAME);
  EXPECT_EQ(Vaultra_RestoreProfile(nullptr), VAULTRA_E_INVALID_NAME);
}

TEST_P(VaultE2eTest, ListsProfilesInDirectoryOrder) {
  for (const char16_t *n : {u"One", u"Two", u"Three"}) {
    ProfileStruct p = Profile(n, 2, 6);
    ASSERT_EQ(Vaultra_BackupProfile(&p, nullptr, 0), VSL_SUCCESS);
  }
  ProfileStruct out[3];
  // Room for two with three profiles present is an error, but count still comes back as 3, so a
  // caller can make room and ask again.
  int count = 2;
  EXPECT_EQ(Vaultra_GetAllProfiles(out, &count), VSL_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 3);
  count = 3;
  ASSERT_EQ(Vaultra_GetAllProfiles(out, &count), VSL_SUCCESS);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(std::u16string(out[0].filename), u"\\Profiles\\One.pfl");
  EXPECT_EQ(out[0].profileType, 2);
  EXPECT_EQ(out[0].content, 6);
  int negative = -1;
  EXPECT_EQ(Vaultra_GetAllProfiles(out, &negative), VSL_E_INVALID_ARG);
  EXPECT_EQ(Vaultra_GetAllProfiles(out, nullptr), VSL_E_INVALID_ARG);

  ASSERT_EQ(Vaultra_RemoveProfile(u"\\Profiles\\Two.pfl"), VSL_SUCCESS);
  // count is read as the capacity on entry, so it is set again before each call.
  count = 3;
  ASSERT_EQ(Vaultra_GetAllProfiles(out, &count), VSL_SUCCESS);
  EXPECT_EQ(count, 2);
  // Nothing but a profile file of the directories is removed.
  WriteTerminalFile(u"\\Temp\\keep.txt", "x");
  // Which error comes back is left open. \Temp is not one of the two profile directories, and the
  // check after this one shows that the file is still there with its content.
  EXPECT_NE(Vaultra_RemoveProfile(u"\\Temp\\keep.txt"), VSL_SUCCESS);
  EXPECT_EQ(ReadTerminalFile(u"\\Temp\\keep.txt"), "x");
}

TEST_P(VaultE2eTest, ActiveProfileAndColdBoot) {
  ProfileStruct none;
  EXPECT_EQ(Vaultra_GetActiveAutoRestoreProfile(&none), VAULTRA_E_NO_ACTIVE_PROFILE);
  // A null profile gives VSL_E_INVALID_DATA here, whereas Vaultra_GetAllProfiles answers a null
  // count with VSL_E_INVALID_ARG.
  EXPECT_EQ(Vaultra_GetActiveAutoRestoreProfile(nullptr), VSL_E_INVALID_DATA);
  // Both backups below record 5.
  SetValue(5);
  ProfileStruct manual = Profile(u"Manual", 0, 6);
  ProfileStruct boot = Profile(u"Boot", 1, 6);
  ASSERT_EQ(Vaultra_BackupProfile(&manual, nullptr, 0), VSL_SUCCESS);
  ASSERT_EQ(Vaultra_BackupProfile(&boot, nullptr, 0), VSL_SUCCESS);
  // The basic driver takes no profile of type 0 for automatic restore. The extended driver's
  // answer to the same call is not checked.
  if (!extended_) {
    EXPECT_EQ(Vaultra_SetActiveAutoRestoreProfile(u"\\Profiles\\Manual.pfl"), VAULTRA_E_INVALID_TYPE);
  }
  ASSERT_EQ(Vaultra_SetActiveAutoRestoreProfile(u"\\Profiles\\Boot.pfl"), VSL_SUCCESS);
  ProfileStruct active;
  ASSERT_EQ(Vaultra_GetActiveAutoRestoreProfile(&active), VSL_SUCCESS);
  EXPECT_EQ(std::u16string(active.filename), u"\\Profiles\\Boot.pfl");
  EXPECT_EQ(active.profileType, 1);

  // With 9 in the registry, finding 5 after the cold boot means the active profile was applied
  // during the boot.
  SetValue(9);
  std::string error;
  ASSERT_TRUE(vslemu::VaultHardware::Installed()->ColdBoot(&error)) << error;
  EXPECT_EQ(GetValue(), 5u);
}

TEST_P(VaultE2eTest, AProfileOfAnotherTerminalIsLeftOutAndNotRestored) {
  ProfileStruct p = Profile(u"Mine", 1, 6);
  ASSERT_EQ(Vaultra_BackupProfile(&p, nullptr, 0), VSL_SUCCESS);
  // Rewrite the profile as another software version made it.
  HANDLE f = CreateFileW(u"\\Profiles\\Mine.pfl", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  // The profile has to fit in this 1 MiB, since a single read fetches it and anything beyond would
  // be lost from the copy.
  std::vector<BYTE> bytes(1 << 20);
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr));
  CloseHandle(f);
  bytes.resize(got);
  proto::VLT_RECORD_HEADER record{};
  std::memcpy(&record, bytes.data(), sizeof record);
  ASSERT_EQ(record.type, proto::kRecordProfileHeader);
  proto::VLT_PROFILE_HEADER header{};
  uLongf size = sizeof header;
  // A stored size below the raw size marks a packed header; otherwise the bytes are the header
  // itself.
  if (record.storedSize < record.rawSize) {
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(&header), &size, bytes.data() + sizeof record, record.storedSize), Z_OK);
  } else {
    std::memcpy(&header, bytes.data() + sizeof record, sizeof header);
  }
  // This turns the version 1.0.0 into 9.0.0 and leaves the other fields alone, so the version is
  // the one reason for refusing the profile.
  header.softwareVersion[0] = u'9';
  std::vector<BYTE> other;
  // The changed header is written back unpacked, with raw and stored size both 708, so it need not
  // be compressed again.
  const proto::VLT_RECORD_HEADER stored{0, 0, 0, 708, 708};
  other.insert(other.end(), reinterpret_cast<const BYTE *>(&stored), reinterpret_cast<const BYTE *>(&stored) + sizeof stored);
  other.insert(other.end(), reinterpret_cast<const BYTE *>(&header), reinterpret_cast<const BYTE *>(&header) + sizeof header);
  // The records after the header are copied as they were. They start after the old header's stored
  // size, which is not 708 if it was packed.
  other.insert(other.end(), bytes.begin() + sizeof record + record.storedSize, bytes.end());
  WriteTerminalFile(u"\\Temp\\More\\Other.pfl", std::string(other.begin(), other.end()));

  ProfileStruct out[4];
  int count = 4;
  ASSERT_EQ(Vaultra_GetAllProfiles(out, &count), VSL_SUCCESS);
  // Other.pfl lies in a listed directory but is left out without an error, while restoring it by
  // name reports the version.
  ASSERT_EQ(count, 1);
  EXPECT_EQ(std::u16string(out[0].filename), u"\\Profiles\\Mine.pfl");
  EXPECT_EQ(Vaultra_RestoreProfile(u"\\Temp\\More\\Other.pfl"), VSL_E_PRODUCT_VERSION);
  // A name two directories hold is not restored: the request names only the file.
  WriteTerminalFile(u"\\Temp\\More\\Mine.pfl", std::string(other.begin(), other.end()));
  EXPECT_EQ(Vaultra_RestoreProfile(u"\\Profiles\\Mine.pfl"), VAULTRA_E_INVALID_NAME);
}

TEST_P(VaultE2eTest, BadArgumentsAndDriverFaults) {
  EXPECT_EQ(Vaultra_BackupProfile(nullptr, nullptr, 0), VSL_E_INVALID_DATA);
  ProfileStruct p = Profile(u"Bad", 0, 7);
  // A count of 1 without a list is refused, and so is a negative count. A null list is accepted
  // only with a count of 0, as in the calls further down.
  EXPECT_EQ(Vaultra_BackupProfile(&p, nullptr, 1), VSL_E_INVALID_ARG);
  EXPECT_EQ(Vaultra_BackupProfile(&p, nullptr, -1), VSL_E_INVALID_ARG);
  ProfileStruct colon = Profile(u"a:b", 0, 7);
  EXPECT_EQ(Vaultra_BackupProfile(&colon, nullptr, 0), VAULTRA_E_INVALID_NAME);
  ProfileStruct type3 = Profile(u"T3", 3, 6);
  EXPECT_EQ(Vaultra_BackupProfile(&type3, nullptr, 0), VAULTRA_E_INVALID_TYPE);
  auto *vault = vslemu::VaultHardware::Installed();
  ASSERT_NE(vault, nullptr);
  if (extended_) {
    // The short answer is set up for the file-list request before the backup is made.
    // Vaultra_GetProfileFileList must still report success when it meets it.
    vault->AnswerShortNext(100, proto::IOCTL_VLT_GET_FILE_LIST);
    ProfileStruct ok = Profile(u"Good", 0, 6);
    ASSERT_EQ(Vaultra_BackupProfile(&ok, nullptr, 0), VSL_SUCCESS);
    WCHAR list[2][VAULTRA_PATH_CHARS];
    int count = 2;
    EXPECT_EQ(Vaultra_GetProfileFileList(u"\\Profiles\\Good.pfl", list, &count), VSL_SUCCESS);
  }
  vault->FailEvery(proto::IOCTL_VLT_GET_DIRECTORY_COUNT, ERROR_GEN_FAILURE);
  ProfileStruct out[1];
  int count = 1;
  // A failing directory count is reported as success with no profiles, not as an error. In the
  // extended run Good.pfl exists by now, so a count of 0 does not prove that there are no
  // profiles.
  EXPECT_EQ(Vaultra_GetAllProfiles(out, &count), VSL_SUCCESS);
  EXPECT_EQ(count, 0);
}

// The strings go into the configuration as they are, and SetUp compares them with "extended", so a
// new generation needs a look at both places.
INSTANTIATE_TEST_SUITE_P(Generations, VaultE2eTest, ::testing::Values("basic", "extended"));

}  // namespace
