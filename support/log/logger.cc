#include "support/log/logger.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>

#include "support/io/write.h"
#include "support/text/number.h"

namespace feedprobe::log {
namespace {

// Appends "YYYY/MM/DD HH:MM:SS " for t in local time.
void AppendStamp(std::string* out, std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) {
    // Only for times whose year does not fit the calendar's int.
    out->append("0000/00/00 00:00:00 ");
    return;
  }
  text::AppendInt(out, int64_t{tm.tm_year} + 1900, 4, text::Fill::kZeros);
  out->push_back('/');
  text::AppendInt(out, tm.tm_mon + 1, 2, text::Fill::kZeros);
  out->push_back('/');
  text::AppendInt(out, tm.tm_mday, 2, text::Fill::kZeros);
  out->push_back(' ');
  text::AppendInt(out, tm.tm_hour, 2, text::Fill::kZeros);
  out->push_back(':');
  text::AppendInt(out, tm.tm_min, 2, text::Fill::kZeros);
  out->push_back(':');
  text::AppendInt(out, tm.tm_sec, 2, text::Fill::kZeros);
  out->push_back(' ');
}

}  // namespace

Logger::Logger(int fd, Clock clock) : fd_(fd), clock_(std::move(clock)) {}

void Logger::Print(std::string_view message) const {
  std::string line;
  line.reserve(sizeof "YYYY/MM/DD HH:MM:SS " + message.size());
  AppendStamp(&line, clock_());
  line.append(message);
  if (!line.ends_with('\n')) line.push_back('\n');
  if (!Write(line)) write_failures_.fetch_add(1, std::memory_order_relaxed);
}

bool Logger::Write(std::string_view line) const {
  if (write_wait_ms_ < 0) return WriteAll(fd_, line);
  sync::MutexLock lock(&mu_);
  if (stalled_) {
    // A reader that hangs would otherwise cost every line the whole wait,
    // and a thread that logs much (one line per feed event) would fall
    // behind for good.
    pollfd p{.fd = fd_, .events = POLLOUT, .revents = 0};
    int ready = 0;
    do {
      ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0 || (p.revents & POLLOUT) == 0) return false;
    stalled_ = false;
  }
  if (WriteAllWithin(fd_, line, write_wait_ms_)) return true;
  stalled_ = true;
  return false;
}

void Logger::Fatal(std::string_view message) const {
  Print(message);
  ::_exit(1);
}

}  // namespace feedprobe::log
