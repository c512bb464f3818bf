#include "cmd/feed-watch/log.h"

#include <cstdio>
#include <string>

#include "support/io/write.h"

namespace feed_watch {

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
  if (!feedprobe::WriteAll(fd_, line)) {
    failures_.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace feed_watch
