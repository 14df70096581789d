/*
 * Carries control frames in two ways: blocking helpers move whole words and length-prefixed fields
 * over a socket, while RequestReader parses a request from whatever pieces arrive, without
 * touching a socket. Feed gathers four bytes into a word and hands it to Word, which checks it and
 * moves the stage on; argument bytes skip that step and go straight to the last argument. Once the
 * status leaves kMore, Feed takes nothing further. EncodeAnswer builds the reply as one string.
 */
#include "control/wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vslemu::control::wire {

namespace {
// True means only that poll returned an event, which may be an error or a hang-up; the send or
// recv that follows reports it. The time-out applies to one wait and starts afresh after a signal.
bool WaitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, kIoTimeoutMs);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}
}  // namespace

bool WriteAll(int fd, const void *data, size_t size) {
  const auto *p = static_cast<const char *>(data);
  while (size > 0) {
    if (!WaitFor(fd, POLLOUT)) return false;
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void *data, size_t size) {
  auto *p = static_cast<char *>(data);
  while (size > 0) {
    if (!WaitFor(fd, POLLIN)) return false;
    ssize_t n = ::recv(fd, p, size, 0);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteU32(int fd, uint32_t v) {
  unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  return WriteAll(fd, b, 4);
}

bool ReadU32(int fd, uint32_t *v) {
  unsigned char b[4];
  if (!ReadAll(fd, b, 4)) return false;
  *v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
       (static_cast<uint32_t>(b[3]) << 24);
  return true;
}

bool WriteField(int fd, const std::string &s) {
  if (s.size() > kMaxField) return false;
  return WriteU32(fd, static_cast<uint32_t>(s.size())) && WriteAll(fd, s.data(), s.size());
}

bool ReadField(int fd, std::string *s) {
  uint32_t n = 0;
  // The length is checked before the string is sized, so a bad length word cannot ask for up to 4
  // GiB.
  if (!ReadU32(fd, &n) || n > kMaxField) return false;
  s->assign(n, '\0');
  return n == 0 || ReadAll(fd, s->data(), n);
}

void WipeArgs(std::vector<std::string> &args) {
  for (auto &a : args) std::fill(a.begin(), a.end(), '\0');
  args.clear();
}

RequestReader::~RequestReader() { WipeArgs(args_); }

void RequestReader::Word(uint32_t v) {
  if (stage_ == Stage::kHeader) {
    switch (headerWords_++) {
      case 0:
        if (v != kRequestMagic) status_ = Status::kMalformed;
        return;
      case 1:
        flags_ = v;
        return;
      default:
        if (v > kMaxArgs) {
          status_ = Status::kMalformed;
          return;
        }
        argc_ = v;
        args_.reserve(v);
        stage_ = Stage::kLength;
        // Without arguments no further word will come, so the frame ends here.
        if (v == 0) status_ = Status::kDone;
        return;
    }
  }
  // A field's length.
  if (v > kMaxField) {
    status_ = Status::kMalformed;
    return;
  }
  // total_ already counts this length word. For a single argument it stands at 16 here, so 1048560
  // bytes just fit in kMaxRequest and 1048561 do not. Past the bound the fields are still counted
  // down to find the frame's end.
  if (!tooLarge_ && total_ + v > kMaxRequest) {
    tooLarge_ = true;
    WipeArgs(args_);
    args_.shrink_to_fit();
  }
  if (!tooLarge_) {
    args_.emplace_back();
    args_.back().reserve(v);
  }
  fieldLeft_ = v;
  --argc_;
  // An empty field has no data bytes to finish it, so the end of the frame is checked here as well
  // as in Feed.
  if (v > 0) {
    stage_ = Stage::kData;
  } else if (argc_ == 0) {
    status_ = Status::kDone;
  }
}

size_t RequestReader::Feed(const char *data, size_t size) {
  size_t used = 0;
  while (used < size && status_ == Status::kMore) {
    if (stage_ == Stage::kData) {
      const size_t n = std::min<size_t>(fieldLeft_, size - used);
      if (!tooLarge_) args_.back().append(data + used, n);
      used += n;
      total_ += n;
      fieldLeft_ -= static_cast<uint32_t>(n);
      if (fieldLeft_ == 0) {
        stage_ = Stage::kLength;
        if (argc_ == 0) status_ = Status::kDone;
      }
      continue;
    }
    word_[wordFill_++] = static_cast<unsigned char>(data[used++]);
    ++total_;
    if (wordFill_ < 4) continue;
    wordFill_ = 0;
    Word(static_cast<uint32_t>(word_[0]) | (static_cast<uint32_t>(word_[1]) << 8) |
         (static_cast<uint32_t>(word_[2]) << 16) | (static_cast<uint32_t>(word_[3]) << 24));
  }
  if (total_ > kMaxRequest && !tooLarge_) {
    // Length words after the last kept field can still pass the bound.
    tooLarge_ = true;
    WipeArgs(args_);
  }
  return used;
}

namespace {
void AppendU32(std::string *out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}
}  // namespace

std::string EncodeAnswer(uint32_t exit, const std::string &out, const std::string &err) {
  const size_t outSize = std::min<size_t>(out.size(), kMaxField);
  const size_t errSize = std::min<size_t>(err.size(), kMaxField);
  std::string frame;
  // 12 bytes for three words: the exit code and the two lengths.
  frame.reserve(12 + outSize + errSize);
  AppendU32(&frame, exit);
  AppendU32(&frame, static_cast<uint32_t>(outSize));
  frame.append(out, 0, outSize);
  AppendU32(&frame, static_cast<uint32_t>(errSize));
  frame.append(err, 0, errSize);
  return frame;
}

}  // namespace vslemu::control::wire
