#include "support/log/logger.h"

#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <string>
#include <utility>

#include "support/io/write.h"

namespace feedprobe::log {
namespace {

// Appends v in decimal, zero filled to at least width digits.
void AppendNumber(std::string* out, long v, size_t width) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // cannot overflow this buffer
  const auto len = static_cast<size_t>(end - buf);
  if (v >= 0 && len < width) out->append(width - len, '0');
  out->append(buf, len);
}

// Appends "YYYY/MM/DD HH:MM:SS " for t in local time.
void AppendStamp(std::string* out, std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) {
    // Only for times whose year does not fit the calendar's int.
    out->append("0000/00/00 00:00:00 ");
    return;
  }
  AppendNumber(out, static_cast<long>(tm.tm_year) + 1900, 4);
  out->push_back('/');
  AppendNumber(out, tm.tm_mon + 1, 2);
  out->push_back('/');
  AppendNumber(out, tm.tm_mday, 2);
  out->push_back(' ');
  AppendNumber(out, tm.tm_hour, 2);
  out->push_back(':');
  AppendNumber(out, tm.tm_min, 2);
  out->push_back(':');
  AppendNumber(out, tm.tm_sec, 2);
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
