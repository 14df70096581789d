// Framing of the control socket, in little-endian 32-bit words:
//   request: magic "VSL1", flags (bit 0: JSON output), argument count, then
//            each argument as its byte length and its bytes
//   answer:  exit code, then stdout and stderr texts, each as length and bytes
// Every length is bounded on read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vslemu::control::wire {

constexpr uint32_t kRequestMagic = 0x314C5356;  // "VSL1"
constexpr uint32_t kMaxArgs = 256;
constexpr uint32_t kMaxField = 1u << 20;    // one argument or one output text
constexpr size_t kMaxRequest = 1u << 20;    // a whole request frame
constexpr int kIoTimeoutMs = 5000;          // the client's wait for each read or write

// Reads and writes whole buffers on a blocking socket; false on error, EOF or
// time-out.
bool WriteAll(int fd, const void *data, size_t size);
bool ReadAll(int fd, void *data, size_t size);
bool WriteU32(int fd, uint32_t v);
bool ReadU32(int fd, uint32_t *v);
bool WriteField(int fd, const std::string &s);
bool ReadField(int fd, std::string *s);

// Follows one request frame as its bytes arrive, split anywhere. A frame
// longer than kMaxRequest is still followed to its end, so its sender can be
// told, but its arguments are dropped as they arrive rather than kept.
class RequestReader {
 public:
  enum class Status { kMore, kDone, kMalformed };

  RequestReader() = default;
  // Clears the arguments: a request may carry a password.
  ~RequestReader();
  RequestReader(const RequestReader &) = delete;
  RequestReader &operator=(const RequestReader &) = delete;

  // Takes bytes up to the end of the frame; returns how many it used (fewer
  // than `size` once the frame is done or found malformed).
  size_t Feed(const char *data, size_t size);

  Status status() const { return status_; }
  bool tooLarge() const { return tooLarge_; }
  bool json() const { return (flags_ & 1u) != 0; }
  const std::vector<std::string> &args() const { return args_; }

 private:
  enum class Stage { kHeader, kLength, kData };
  void Word(uint32_t v);

  Status status_ = Status::kMore;
  Stage stage_ = Stage::kHeader;
  unsigned char word_[4] = {};
  size_t wordFill_ = 0;
  int headerWords_ = 0;
  uint32_t flags_ = 0;
  uint32_t argc_ = 0;
  uint32_t fieldLeft_ = 0;
  size_t total_ = 0;
  bool tooLarge_ = false;
  std::vector<std::string> args_;
};

// Overwrites every argument's bytes and empties the list, so a secret a
// request carried leaves no copy behind.
void WipeArgs(std::vector<std::string> &args);

// One answer frame, texts longer than kMaxField cut to it.
std::string EncodeAnswer(uint32_t exit, const std::string &out, const std::string &err);

}  // namespace vslemu::control::wire
