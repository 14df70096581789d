// One I/O-control request to an emulated driver through the device manager,
// as an application would send it: fuzzed code, input record and output size.
//
// Input: code (u32) | output size (u16) | flags (u8: 1 = null output buffer,
// 2 = null pointer fields) | input size (u16) | the input record | bytes for
// what the record's pointer field points to.
//
// Records of the direct transfer method carry a pointer and the size of what
// it points to; the driver trusts both, as the platform's drivers do. The
// harness keeps them honest (a buffer of the size the record states, at most
// kMaxPointee bytes, filled with fuzzed bytes) and fuzzes everything else.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "vslhost/devices.h"
#include "vslhost/kernel.h"
#include "vslproto/record.h"

namespace vslfuzz {

struct PointerField {
  uint32_t code;
  size_t countOffset;  // the field giving the pointee's size, in units
  size_t pointerOffset;
  size_t unitBytes;
};

constexpr size_t kMaxPointee = 1u << 16;
// Every so many requests the terminal is installed afresh, so state the
// requests leave behind (consumers, images on disk) stays bounded.
constexpr unsigned kRequestsPerInstall = 512;

// reportsInput: the driver's write requests report the input bytes they
// took (a permanent data area), so a count up to the input size is honest.
inline int FuzzDriverRequest(const char16_t *device, const PointerField *pointers, size_t pointerCount,
                             const uint8_t *data, size_t size, bool reportsInput = false) {
  static unsigned requests = 0;
  if (requests++ % kRequestsPerInstall == 0) {
    BootBareHost();
    vslemu::UninstallTerminal();
    InstallBuiltInTerminal();
  }
  Bytes in(data, size);
  const uint32_t code = in.U32();
  const uint16_t outSize = in.U16();
  const uint8_t flags = in.U8();
  const uint16_t inWanted = in.U16();
  const std::string record = in.Chunk(inWanted);
  std::vector<uint8_t> input(record.begin(), record.end());

  std::unique_ptr<uint8_t[]> pointee;
  for (size_t i = 0; i < pointerCount; ++i) {
    const PointerField &p = pointers[i];
    if (p.code != code) continue;
    if (input.size() < p.pointerOffset + sizeof(vsl::proto::DevicePtr) || input.size() < p.countOffset + 4) break;
    uint32_t count = 0;
    std::memcpy(&count, input.data() + p.countOffset, 4);
    if (static_cast<uint64_t>(count) * p.unitBytes > kMaxPointee) {
      count = static_cast<uint32_t>(kMaxPointee / p.unitBytes);
      std::memcpy(input.data() + p.countOffset, &count, 4);
    }
    const size_t bytes = count * p.unitBytes;
    pointee.reset(new uint8_t[bytes]);
    const std::string fill = in.Chunk(bytes);
    std::memset(pointee.get(), 0, bytes);
    std::memcpy(pointee.get(), fill.data(), fill.size());
    const vsl::proto::DevicePtr address = (flags & 2) != 0 ? 0 : vsl::proto::ToDevicePtr(pointee.get());
    std::memcpy(input.data() + p.pointerOffset, &address, sizeof address);
    break;
  }

  HANDLE h = CreateFileW(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "fuzz: cannot open the device (error %u)\n", static_cast<unsigned>(GetLastError()));
    std::abort();
  }
  std::unique_ptr<uint8_t[]> output(new uint8_t[outSize]);
  std::memset(output.get(), 0xA5, outSize);
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(h, code, input.empty() ? nullptr : input.data(), static_cast<DWORD>(input.size()),
                                  (flags & 1) != 0 || outSize == 0 ? nullptr : output.get(), outSize, &returned, nullptr);
  // A driver never claims to have written more than it was offered.
  const size_t honest = reportsInput ? std::max<size_t>(outSize, input.size()) : outSize;
  if (ok != FALSE && returned > honest) std::abort();
  CloseHandle(h);
  return 0;
}

}  // namespace vslfuzz
