#include "cmd/feed-watch/process_metrics.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace feed_watch {
namespace {

using Type = Exposition::Type;

// The whole of a small /proc file, or "" when it cannot be read.
std::string ReadProcFile(const char* path) {
  std::string text;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// Field k (from 1, as proc(5) counts) of /proc/self/stat; -1 if none. The
// second field, the command name in parentheses, may hold blanks: the
// count goes on after its closing parenthesis.
int64_t StatField(const std::string& stat, int k) {
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return -1;
  ++at;
  for (int field = 3; field <= k; ++field) {
    while (at < stat.size() && stat[at] == ' ') ++at;
    if (field == k) return std::strtoll(stat.c_str() + at, nullptr, 10);
    while (at < stat.size() && stat[at] != ' ') ++at;
  }
  return -1;
}

// The time of the boot in seconds since the epoch: the wall clock less the
// time since the boot (suspends included, as the start time of proc(5)
// counts). Not /proc/stat's btime, which a service with ProcSubset=pid
// cannot read.
double BootTime() {
  timespec wall{}, boot{};
  if (clock_gettime(CLOCK_REALTIME, &wall) != 0 ||
      clock_gettime(CLOCK_BOOTTIME, &boot) != 0) {
    return -1;
  }
  return static_cast<double>(wall.tv_sec - boot.tv_sec) +
         static_cast<double>(wall.tv_nsec - boot.tv_nsec) / 1e9;
}

int64_t OpenFds() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int64_t n = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n - 1;  // the directory's own descriptor
}

void Gauge(Exposition* e, std::string_view name, std::string_view help,
           double value) {
  e->Family(name, Type::kGauge, help);
  e->Sample({}, value);
}

}  // namespace

void WriteProcessMetrics(Exposition* e) {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    const auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) +
             static_cast<double>(t.tv_usec) / 1e6;
    };
    e->Family("process_cpu_seconds_total", Type::kCounter,
              "Total user and system CPU time spent in seconds.");
    e->Sample({}, seconds(usage.ru_utime) + seconds(usage.ru_stime));
  }
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  const std::string statm = ReadProcFile("/proc/self/statm");
  if (!statm.empty()) {
    char* end = nullptr;
    const double vm =
        static_cast<double>(std::strtoll(statm.c_str(), &end, 10));
    const double rss = static_cast<double>(std::strtoll(end, nullptr, 10));
    Gauge(e, "process_resident_memory_bytes", "Resident memory size in bytes.",
          rss * page);
    Gauge(e, "process_virtual_memory_bytes", "Virtual memory size in bytes.",
          vm * page);
  }
  if (const int64_t fds = OpenFds(); fds >= 0) {
    Gauge(e, "process_open_fds", "Number of open file descriptors.",
          static_cast<double>(fds));
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY) {
    Gauge(e, "process_max_fds", "Maximum number of open file descriptors.",
          static_cast<double>(limit.rlim_cur));
  }
  const int64_t start_ticks = StatField(ReadProcFile("/proc/self/stat"), 22);
  const double boot = BootTime();
  const long ticks = sysconf(_SC_CLK_TCK);
  if (start_ticks >= 0 && boot >= 0 && ticks > 0) {
    Gauge(e, "process_start_time_seconds",
          "Start time of the process since unix epoch in seconds.",
          static_cast<double>(boot) +
              static_cast<double>(start_ticks) / static_cast<double>(ticks));
  }
}

}  // namespace feed_watch
