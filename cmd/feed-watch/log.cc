#include "cmd/feed-watch/log.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace feed_watch {
namespace {

// How long a line may wait for a log reader that has stopped reading. The
// feed threads and the shutdown log, so a reader that stalls (a collector
// that hangs, a paused pager) must not freeze a feed's counters or keep
// SIGTERM from ending feed-watch; the line is dropped and counted instead.
constexpr int kWriteWaitMs = 100;

// Writes all of data, waiting at most kWriteWaitMs each time the reader is
// not ready; false when a write fails or the wait runs out. A pipe that
// polls writable takes PIPE_BUF bytes without blocking, so the pieces are
// no larger.
bool WriteWithin(int fd, std::string_view data) {
  while (!data.empty()) {
    pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
    const int ready = poll(&p, 1, kWriteWaitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p.revents & (POLLERR | POLLNVAL)) != 0) return false;
    const ssize_t n =
        write(fd, data.data(), std::min<size_t>(data.size(), PIPE_BUF));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void WatchLog::Print(std::string_view message) const {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  char stamp[64] = "0000/00/00 00:00:00 ";
  if (localtime_r(&t, &tm) != nullptr) {
    std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
  }
  std::string line = stamp;
  line.append(message);
  if (!line.ends_with('\n')) line.push_back('\n');
  if (!WriteWithin(fd_, line)) {
    failures_.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace feed_watch
