// WriteAll: writes all of data to a descriptor with as few system calls as
// the descriptor allows.
#ifndef FP_INTERNAL_IO_WRITE_H_
#define FP_INTERNAL_IO_WRITE_H_

#include <string_view>

namespace fp {

// Retries short writes and EINTR; gives up silently on any other failure.
// A write to a closed pipe raises SIGPIPE as usual (it is not ignored).
// Returns whether everything was written.
bool WriteAll(int fd, std::string_view data);

}  // namespace fp

#endif  // FP_INTERNAL_IO_WRITE_H_
