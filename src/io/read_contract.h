// What the library's readers do with a source that breaks the Reader
// contract (feedprobe/io/reader.h): a count beyond the buffer, or a Read of
// no byte and no error. Neither the buffer nor what follows it can be
// trusted with such a count, and a reader that retried a read of nothing
// would spin, so both end the stream with an error.
#ifndef FEEDPROBE_SRC_IO_READ_CONTRACT_H_
#define FEEDPROBE_SRC_IO_READ_CONTRACT_H_

#include <cstddef>
#include <string>
#include <system_error>

#include "feedprobe/error.h"

namespace feedprobe::io_internal {

[[gnu::cold]] inline Error LyingRead(size_t n, size_t room) {
  if (n == 0) {
    return Error::New("read: the reader returned no bytes and no error",
                      std::make_error_code(std::errc::io_error));
  }
  return Error::New("read: the reader returned " + std::to_string(n) +
                        " bytes for a buffer of " + std::to_string(room),
                    std::make_error_code(std::errc::io_error));
}

}  // namespace feedprobe::io_internal

#endif  // FEEDPROBE_SRC_IO_READ_CONTRACT_H_
