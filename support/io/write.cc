#include "support/io/write.h"

#include <unistd.h>

#include <cerrno>

namespace feedprobe {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;  // no progress: give up rather than spin
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace feedprobe
