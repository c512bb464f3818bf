#include "support/log/logger.h"

#include <unistd.h>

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
  const bool written = write_wait_ms_ < 0
                           ? WriteAll(fd_, line)
                           : WriteAllWithin(fd_, line, write_wait_ms_);
  if (!written) {
    write_failures_.fetch_add(1, std::memory_order_relaxed);
  }
}

void Logger::Fatal(std::string_view message) const {
  Print(message);
  ::_exit(1);
}

}  // namespace feedprobe::log
