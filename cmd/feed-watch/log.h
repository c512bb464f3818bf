// WatchLog: feed-watch's log lines on standard error, date-stamped as the
// other commands' (feedprobe::log::Logger), but a line that cannot be
// written (the reader of a log pipe gone, a full disk) is counted, not
// fatal: feed-watch ignores SIGPIPE, so such a write fails with EPIPE and
// the watcher goes on. A reader that is there but stops reading (a log
// collector that hangs) costs a line at most a tenth of a second before it
// is dropped, so that no feed thread and no shutdown waits on it. The count
// is feed_watch_log_write_failures_total.
//
// Print may be called from any thread; the descriptor stays the caller's
// and must stay open while the WatchLog is used.
#ifndef FEEDPROBE_CMD_FEED_WATCH_LOG_H_
#define FEEDPROBE_CMD_FEED_WATCH_LOG_H_

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace feed_watch {

class WatchLog {
 public:
  explicit WatchLog(int fd) : fd_(fd) {}
  WatchLog(const WatchLog&) = delete;
  WatchLog& operator=(const WatchLog&) = delete;

  // One line, "YYYY/MM/DD HH:MM:SS message\n", in one write.
  void Print(std::string_view message) const;

  uint64_t write_failures() const {
    return failures_.load(std::memory_order_relaxed);
  }

 private:
  const int fd_;
  mutable std::atomic<uint64_t> failures_{0};
};

}  // namespace feed_watch

#endif  // FEEDPROBE_CMD_FEED_WATCH_LOG_H_
