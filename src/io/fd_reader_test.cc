/*
 * Runs the descriptor reader against real pipes and a missing path. The pipe ends are only
 * borrowed, so closing them is left to the test, and closing the write end is what lets the reader
 * meet end of stream. Read is expected to wait for bytes, while TryRead reports zero bytes without
 * an error when none are there.
 */
#include "feedprobe/io/fd_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/testing/thread.h"

namespace feedprobe {
namespace {

TEST(FdReaderTest, ReadsAPipeToEndOfStream) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  // With a writer still open, the second Read below would wait for ever instead of reporting the
  // end.
  close(fds[1]);
  std::unique_ptr<FdReader> r = FdReader::Borrow(fds[0], "pipe");
  char buf[16];
  Result<size_t> got = r->Read(buf);
  ASSERT_TRUE(got.err.ok());
  EXPECT_EQ(std::string_view(buf, got.value), "abc");
  EXPECT_TRUE(r->Read(buf).err.IsEndOfStream());
  close(fds[0]);
}

// A parent may hand over a pipe whose open file is non-blocking: reading it
// must wait for the writer instead of failing with EAGAIN.
TEST(FdReaderTest, WaitsOnANonBlockingPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  sync::Thread writer = feedprobe::testing::StartThread([fd = fds[1]] {
    // The delay makes it likely that Read finds the pipe empty first and gets EAGAIN, which is the
    // case under test.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(write(fd, "late", 4), 4);
    close(fd);
  });
  std::unique_ptr<FdReader> r = FdReader::Borrow(fds[0], "pipe");
  char buf[16];
  Result<size_t> got = r->Read(buf);
  // After the join the write end is closed, so the second Read meets end of stream without
  // waiting.
  writer.Join();
  ASSERT_TRUE(got.err.ok()) << got.err.message();
  EXPECT_EQ(std::string_view(buf, got.value), "late");
  EXPECT_TRUE(r->Read(buf).err.IsEndOfStream());
  close(fds[0]);
}

TEST(FdReaderTest, OpenFailureNamesThePath) {
  Result<std::unique_ptr<FdReader>> r = FdReader::Open("/nonexistent/feed");
  EXPECT_EQ(r.value, nullptr);
  EXPECT_EQ(r.err.message(),
            "open /nonexistent/feed: no such file or directory");
}

TEST(FdReaderTest, TryReadTakesWhatIsAtHandWithoutWaiting) {
  // The blocking pipe shows that TryRead polls before it reads: a plain read() of the empty pipe
  // would hang the test.
  for (bool nonblocking : {false, true}) {
    SCOPED_TRACE(nonblocking ? "non-blocking pipe" : "blocking pipe");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    if (nonblocking) {
      ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    }
    std::unique_ptr<FdReader> r = FdReader::Borrow(fds[0], "pipe");
    char buf[16];
    Result<size_t> got = r->TryRead(buf);
    EXPECT_TRUE(got.err.ok()) << got.err.message();
    EXPECT_EQ(got.value, 0u) << "nothing at hand";
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    got = r->TryRead(buf);
    ASSERT_TRUE(got.err.ok()) << got.err.message();
    EXPECT_EQ(std::string_view(buf, got.value), "abc");
    close(fds[1]);
    EXPECT_TRUE(r->TryRead(buf).err.IsEndOfStream());
    close(fds[0]);
  }
}

TEST(FdReaderTest, ErrorsKeepTheirCode) {
  Result<std::unique_ptr<FdReader>> r = FdReader::Open("/nonexistent/feed");
  EXPECT_EQ(r.err.code(), std::errc::no_such_file_or_directory);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  close(fds[1]);
  // The number is closed already, so read() fails with EBADF. In TryRead, poll() flags the bad
  // descriptor with a positive result, and the read() that follows yields the error.
  std::unique_ptr<FdReader> closed = FdReader::Borrow(fds[0], "closed");
  char buf[4];
  for (Error err : {closed->Read(buf).err, closed->TryRead(buf).err}) {
    EXPECT_EQ(err.code(), std::errc::bad_file_descriptor) << err.message();
  }
}

}  // namespace
}  // namespace feedprobe
