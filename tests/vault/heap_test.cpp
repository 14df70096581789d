// Profiles cost memory for what is listed, not for the files they hold:
// listing the files of a profile holding a 256 MiB file (4096 records of
// 64 KiB chunks, as the backup service writes them), and backing a big file
// up and restoring it, run with a small, fixed heap. The heap is counted at
// the C++ allocator of the whole process (library, emulated service, host);
// zlib's own C allocations are a fixed state per stream.
//
// The backup and restore case uses a 24 MiB file, three times the bound, so
// a path that held the file would fail; VSL_HEAP_TEST_MIB=256 runs it with a
// file of 256 MiB (a few seconds, more under the sanitizers):
//   VSL_HEAP_TEST_MIB=256 build/default/bin/vault_tests --gtest_filter='ProfileHeap*'
#include <stdlib.h>

#include <gtest/gtest.h>
#include <malloc.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <new>
#include <vector>

#include "VslSdkCommon/vault.h"
#include "support/terminal.h"
#include "vslhost/files.h"
#include "vslhost/kernel.h"
#include "vslproto/vault.h"

namespace {

std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void Count(long long delta) {
  const long long now = g_live.fetch_add(delta) + delta;
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// Every C++ allocation of this program, the library's included (it is linked
// in from its objects).
void *operator new(std::size_t size) {
  void *p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  Count(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
void operator delete(void *p) noexcept {
  if (p == nullptr) return;
  Count(-static_cast<long long>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void *p, std::size_t) noexcept { operator delete(p); }

namespace {

namespace proto = vsl::proto::vault;

void Put(HANDLE f, const void *data, std::size_t size) {
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(f, data, static_cast<DWORD>(size), &written, nullptr));
}

std::vector<uint8_t> Packed(const std::vector<uint8_t> &raw) {
  std::vector<uint8_t> packed(compressBound(static_cast<uLong>(raw.size())));
  uLongf size = static_cast<uLongf>(packed.size());
  EXPECT_EQ(compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
  packed.resize(size);
  return packed;
}

void PutPacked(HANDLE f, DWORD type, DWORD id, DWORD sequence, DWORD rawSize, const std::vector<uint8_t> &packed) {
  const proto::VLT_RECORD_HEADER h{type, id, sequence, rawSize, static_cast<DWORD>(packed.size())};
  Put(f, &h, sizeof h);
  Put(f, packed.data(), packed.size());
}

void PutRecord(HANDLE f, DWORD type, DWORD id, DWORD sequence, const std::vector<uint8_t> &raw) {
  PutPacked(f, type, id, sequence, static_cast<DWORD>(raw.size()), Packed(raw));
}

class ProfileHeapTest : public vsltest::TerminalTest {};

TEST_F(ProfileHeapTest, ListingA256MiBFileAddsLittleHeap) {
  std::string error;
  ASSERT_TRUE(terminal.Install("[terminal]\nstores = [\"Temp\"]\n[vault]\ngeneration = \"basic\"\n", &error)) << error;
  HANDLE f = CreateFileW(u"\\Profiles\\Big.pfl", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  PutRecord(f, proto::kRecordProfileHeader, 0, 0, std::vector<uint8_t>(proto::kProfileHeaderBytes, 0));
  const std::u16string path = u"\\Temp\\big.bin";
  std::vector<uint8_t> first(reinterpret_cast<const uint8_t *>(path.c_str()),
                             reinterpret_cast<const uint8_t *>(path.c_str()) + (path.size() + 1) * 2);
  const std::vector<uint8_t> chunk(proto::kFileChunkBytes, 0x5A);
  first.insert(first.end(), chunk.begin(), chunk.end());
  PutRecord(f, proto::kRecordFileEntry, 1, 0, first);
  constexpr DWORD kChunks = (256u << 20) / proto::kFileChunkBytes;
  const std::vector<uint8_t> packed = Packed(chunk);  // every chunk alike: packed once
  for (DWORD i = 1; i < kChunks; ++i) PutPacked(f, proto::kRecordFileEntry, 1, i, proto::kFileChunkBytes, packed);
  PutRecord(f, proto::kRecordFileEntry, 2, 0, std::vector<uint8_t>{'\\', 0, 'x', 0, 0, 0});
  CloseHandle(f);

  const long long before = g_live.load();
  g_peak.store(before);
  WCHAR list[4][VAULTRA_PATH_CHARS];
  int count = 4;
  ASSERT_EQ(Vaultra_GetProfileFileList(u"\\Profiles\\Big.pfl", list, &count), VSL_SUCCESS);
  const long long added = g_peak.load() - before;
  RecordProperty("file_list_peak_heap_bytes", std::to_string(added));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(std::u16string(list[0]), path);
  EXPECT_LT(added, 8ll << 20) << "peak heap added: " << added;
}

BYTE PatternAt(uint64_t at) { return static_cast<BYTE>((at * 7 + at / 65521) & 0xFF); }

TEST_F(ProfileHeapTest, BackupAndRestoreOfABigFileStreamIt) {
  std::string error;
  ASSERT_TRUE(terminal.Install("[terminal]\nstores = [\"Temp\"]\n[vault]\ngeneration = \"extended\"\n", &error)) << error;
  uint64_t mib = 24;
  if (const char *v = getenv("VSL_HEAP_TEST_MIB"); v != nullptr && std::atoi(v) > 0) mib = static_cast<uint64_t>(std::atoi(v));
  const uint64_t bytes = mib << 20;
  const std::u16string path = u"\\Temp\\big.bin";
  std::vector<BYTE> piece(1u << 20);
  {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    for (uint64_t at = 0; at < bytes; at += piece.size()) {
      for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = PatternAt(at + i);
      Put(f, piece.data(), piece.size());
    }
    CloseHandle(f);
  }
  ProfileStruct profile;
  Vaultra_SetDefault(&profile);
  const std::u16string name = u"Big";
  std::copy(name.begin(), name.end(), profile.filename);
  profile.content = 1;
  WCHAR files[1][VAULTRA_PATH_CHARS] = {};
  std::copy(path.begin(), path.end(), files[0]);
  const auto added = [](auto &&step) {
    const long long before = g_live.load();
    g_peak.store(before);
    step();
    return g_peak.load() - before;
  };

  long long peak = added([&] { ASSERT_EQ(Vaultra_BackupProfile(&profile, files, 1), VSL_SUCCESS); });
  RecordProperty("backup_peak_heap_bytes", std::to_string(peak));
  EXPECT_LT(peak, 8ll << 20) << "backup: peak heap added " << peak;
  ASSERT_TRUE(DeleteFileW(path.c_str()));

  peak = added([&] { ASSERT_EQ(Vaultra_RestoreProfile(u"\\Profiles\\Big.pfl"), VSL_SUCCESS); });
  RecordProperty("restore_peak_heap_bytes", std::to_string(peak));
  EXPECT_LT(peak, 8ll << 20) << "restore: peak heap added " << peak;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(f, nullptr), static_cast<DWORD>(bytes));
  // The last piece came back where it belongs.
  ASSERT_NE(SetFilePointer(f, static_cast<LONG>(bytes - piece.size()), nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(f, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr));
  CloseHandle(f);
  ASSERT_EQ(got, piece.size());
  for (std::size_t i = 0; i < piece.size(); i += 4093) ASSERT_EQ(piece[i], PatternAt(bytes - piece.size() + i)) << i;

  WCHAR list[2][VAULTRA_PATH_CHARS];
  int count = 2;
  peak = added([&] { ASSERT_EQ(Vaultra_GetProfileFileList(u"\\Profiles\\Big.pfl", list, &count), VSL_SUCCESS); });
  RecordProperty("file_list_peak_heap_bytes", std::to_string(peak));
  EXPECT_LT(peak, 8ll << 20) << "file list: peak heap added " << peak;
  ASSERT_EQ(count, 1);
  EXPECT_EQ(std::u16string(list[0]), path);
}

}  // namespace
