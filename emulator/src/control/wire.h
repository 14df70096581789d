// Framing of the control socket: length-prefixed fields, bounded on read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vslemu::control::wire {

constexpr uint32_t kRequestMagic = 0x314C5356;  // "VSL1"
constexpr uint32_t kMaxArgs = 256;
constexpr uint32_t kMaxField = 1u << 20;   // one argument or one output text
constexpr int kIoTimeoutMs = 5000;

// Reads and writes whole buffers on a blocking socket; false on error, EOF or
// time-out.
bool WriteAll(int fd, const void *data, size_t size);
bool ReadAll(int fd, void *data, size_t size);
bool WriteU32(int fd, uint32_t v);
bool ReadU32(int fd, uint32_t *v);
bool WriteField(int fd, const std::string &s);
bool ReadField(int fd, std::string *s);

}  // namespace vslemu::control::wire
