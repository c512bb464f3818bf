// WriteAll: writes all of data to a descriptor with as few system calls as
// the descriptor allows.
#ifndef FEEDPROBE_SUPPORT_IO_WRITE_H_
#define FEEDPROBE_SUPPORT_IO_WRITE_H_

#include <string_view>

namespace feedprobe {

// Retries short writes and EINTR. On a descriptor whose open file is
// non-blocking (a pipe that a parent shares with its event loop, say), a
// write that finds no room (EAGAIN) waits with poll(2) until the descriptor
// is writable and goes on, as a blocking descriptor would: no byte is lost
// to a slow reader. Gives up silently on any other failure. A write to a
// closed pipe raises SIGPIPE as usual (it is not ignored).
// Returns whether everything was written.
bool WriteAll(int fd, std::string_view data);

// As WriteAll, but a reader that is there and does not read (a log
// collector that hangs, a paused pager) is waited for at most wait_ms each
// time: then the rest is dropped and false returned, so that the writing
// thread goes on. The descriptor may be blocking: a pipe that polls
// writable takes PIPE_BUF bytes without blocking, so no write is larger.
bool WriteAllWithin(int fd, std::string_view data, int wait_ms);

}  // namespace feedprobe

#endif  // FEEDPROBE_SUPPORT_IO_WRITE_H_
