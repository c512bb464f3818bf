#include "support/io/write.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace feedprobe {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      // Whatever poll reports (writable, hung up, an error), the next write
      // tells which: it goes on, or fails with the real cause.
      pollfd p = {fd, POLLOUT, 0};
      while (::poll(&p, 1, -1) < 0) {
        if (errno != EINTR) return false;
      }
      continue;
    }
    if (n == 0) return false;  // no progress: give up rather than spin
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool WriteAllWithin(int fd, std::string_view data, int wait_ms) {
  while (!data.empty()) {
    pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p.revents & (POLLERR | POLLNVAL)) != 0) return false;
    const ssize_t n =
        ::write(fd, data.data(), std::min<size_t>(data.size(), PIPE_BUF));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace feedprobe
