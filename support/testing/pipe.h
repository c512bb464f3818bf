// Pipe: a pipe for unit tests of code that writes to a descriptor, both of
// its ends closed with it. Used from one thread at a time, except that one
// thread may write while another reads.
#ifndef FEEDPROBE_SUPPORT_TESTING_PIPE_H_
#define FEEDPROBE_SUPPORT_TESTING_PIPE_H_

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

namespace feedprobe::testing {

class Pipe {
 public:
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_ = fds[0];
    write_ = fds[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int write_fd() const { return write_; }
  // Sets O_NONBLOCK on the write end's open file, as a parent that shares
  // its pipe with an event loop leaves it.
  void SetWriteNonBlocking() {
    EXPECT_EQ(::fcntl(write_, F_SETFL, O_NONBLOCK), 0);
  }
  void CloseRead() { Close(&read_); }
  void CloseWrite() { Close(&write_); }

  // Everything written, once the write end is closed.
  std::string ReadAll() {
    CloseWrite();
    return ReadToEnd();
  }

  // Reads until every write end is closed.
  std::string ReadToEnd() {
    std::string all;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(read_, buf, sizeof buf)) > 0) {
      all.append(buf, static_cast<size_t>(n));
    }
    return all;
  }

 private:
  static void Close(int* fd) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  int read_ = -1;
  int write_ = -1;
};

}  // namespace feedprobe::testing

#endif  // FEEDPROBE_SUPPORT_TESTING_PIPE_H_
