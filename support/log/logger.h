// Logger writes date-stamped lines to one file descriptor, standard error
// for the system's log lines.
//
// A line is the local date and time as "YYYY/MM/DD HH:MM:SS", a blank, the
// message, and a newline unless the message ends with one. Each line leaves
// in one write(2), retried on EINTR, after short writes and, on a
// non-blocking descriptor, after waiting for room (see WriteAll), so lines from
// several threads never mix (a pipe keeps writes of up to PIPE_BUF bytes
// whole) and nothing waits in a buffer inside the process: a line is out
// before Print returns. The result of writing is otherwise ignored. A write
// to a pipe whose reader has gone raises SIGPIPE as usual; the logger
// neither blocks nor ignores that signal.
//
// The logger does not own the descriptor, which must stay open while the
// logger is used. Print and Fatal may be called from any thread, provided
// the clock may be.
#ifndef FEEDPROBE_SUPPORT_LOG_LOGGER_H_
#define FEEDPROBE_SUPPORT_LOG_LOGGER_H_

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string_view>

#include "feedprobe/sync/mutex.h"

namespace feedprobe::log {

class Logger {
 public:
  // Reads the wall clock for the date stamp; std::time unless a test injects
  // one.
  using Clock = std::function<std::time_t()>;

  explicit Logger(int fd, Clock clock = DefaultClock);

  // From now on a line waits at most wait_ms for a reader that does not
  // read, then is dropped and counted in write_failures() (WriteAllWithin):
  // for a long-running command whose threads log and must not stall on a
  // hung log collector. The bound holds for the stall, not for each line:
  // once a line could not be written, the log is stalled, and each later
  // line only looks (a poll(2) without waiting) whether the descriptor takes
  // bytes again; until it does, the line is dropped and counted at once. So
  // a thread waits on one stall once at most, however many lines it logs.
  // Lines so bounded leave one at a time (a lock): a descriptor that polled
  // writable then takes the line without blocking, which two threads
  // writing at once into the last room of a pipe could not count on.
  // Call before the logger is shared between threads.
  void SetWriteWait(int wait_ms) { write_wait_ms_ = wait_ms; }

  // Writes one line for message.
  void Print(std::string_view message) const;

  // Writes one line for message, then ends the process at once with exit
  // status 1: no destructors and no exit handlers run.
  [[noreturn]] void Fatal(std::string_view message) const;

  // How many lines could not be written whole (a closed pipe, a full disk):
  // a long-running command reports them instead of dying of them.
  uint64_t write_failures() const {
    return write_failures_.load(std::memory_order_relaxed);
  }

 private:
  static std::time_t DefaultClock() { return std::time(nullptr); }

  // Writes line within the wait; whether it went out whole.
  bool Write(std::string_view line) const;

  int fd_;
  Clock clock_;
  int write_wait_ms_ = -1;  // -1: wait as long as it takes
  mutable std::atomic<uint64_t> write_failures_{0};
  // Held while a line is written within the wait.
  mutable sync::Mutex mu_;
  // Whether the last line written within the wait failed: the next one
  // waits for nothing.
  mutable bool stalled_ FP_GUARDED_BY(mu_) = false;
};

}  // namespace feedprobe::log

#endif  // FEEDPROBE_SUPPORT_LOG_LOGGER_H_
