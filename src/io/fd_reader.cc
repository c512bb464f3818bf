#include "feedprobe/io/fd_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace feedprobe {

Result<std::unique_ptr<FdReader>> FdReader::Open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {nullptr, Error::FromErrno("open " + path, errno)};
  return {std::unique_ptr<FdReader>(new FdReader(fd, true, path)), Error()};
}

std::unique_ptr<FdReader> FdReader::Borrow(int fd, std::string name) {
  return std::unique_ptr<FdReader>(new FdReader(fd, false, std::move(name)));
}

FdReader::~FdReader() {
  if (owned_) ::close(fd_);
}

Result<size_t> FdReader::Read(std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n > 0) return {static_cast<size_t>(n), Error()};
    if (n == 0) return {0, Error::EndOfStream()};
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A descriptor whose open file another process set non-blocking: wait
      // for bytes as a blocking read would, rather than fail the stream.
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) {
        return {0, Error::FromErrno("read " + name_, errno)};
      }
      continue;
    }
    if (errno != EINTR) return {0, Error::FromErrno("read " + name_, errno)};
  }
}

Result<size_t> FdReader::TryRead(std::span<char> buf) {
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int n = ::poll(&p, 1, 0);
    if (n == 0) return {0, Error()};
    if (n < 0) {
      if (errno == EINTR) continue;
      return {0, Error::FromErrno("read " + name_, errno)};
    }
    // Input, end of stream or an error is at hand: the read does not wait
    // (unless another process sharing the descriptor took the bytes since).
    ssize_t r = ::read(fd_, buf.data(), buf.size());
    if (r > 0) return {static_cast<size_t>(r), Error()};
    if (r == 0) return {0, Error::EndOfStream()};
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, Error()};
    if (errno != EINTR) return {0, Error::FromErrno("read " + name_, errno)};
  }
}

}  // namespace feedprobe
