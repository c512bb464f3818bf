#include "support/io/write.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/testing/pipe.h"
#include "support/testing/thread.h"

namespace feedprobe {
namespace {

using feedprobe::testing::Pipe;
using std::chrono::milliseconds;

// Numbered lines, so that a lost or repeated piece shows.
std::string Lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

TEST(WriteAllTest, PausedReaderLosesNothing) {
  const std::string data = Lines(100000);  // far more than a pipe holds
  for (bool nonblocking : {false, true}) {
    SCOPED_TRACE(nonblocking ? "non-blocking" : "blocking");
    Pipe pipe;
    if (nonblocking) pipe.SetWriteNonBlocking();
    std::atomic<bool> done{false};
    bool ok = false;
    sync::Thread writer = feedprobe::testing::StartThread([&] {
      ok = WriteAll(pipe.write_fd(), data);
      done = true;
      pipe.CloseWrite();
    });
    std::this_thread::sleep_for(milliseconds(300));
    // Still waiting for room, not given up.
    EXPECT_FALSE(done);
    const std::string got = pipe.ReadToEnd();
    writer.Join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
  }
}

TEST(WriteAllTest, RealErrorsEndTheWrite) {
  // SIGPIPE is held back on this thread, so the write sees EPIPE; the
  // pending signal is taken afterwards.
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe_set, &old), 0);
  for (bool nonblocking : {false, true}) {
    SCOPED_TRACE(nonblocking ? "non-blocking" : "blocking");
    {
      // The reader leaves while the writer waits for room.
      Pipe pipe;
      if (nonblocking) pipe.SetWriteNonBlocking();
      bool ok = true;
      sync::Thread writer = feedprobe::testing::StartThread(
          [&] { ok = WriteAll(pipe.write_fd(), Lines(100000)); });
      std::this_thread::sleep_for(milliseconds(100));
      pipe.CloseRead();
      writer.Join();
      EXPECT_FALSE(ok);
    }
    {
      Pipe pipe;
      if (nonblocking) pipe.SetWriteNonBlocking();
      pipe.CloseRead();
      EXPECT_FALSE(WriteAll(pipe.write_fd(), "x\n"));
    }
  }
  EXPECT_FALSE(WriteAll(-1, "x\n"));
  const timespec none = {0, 0};
  while (sigtimedwait(&pipe_set, nullptr, &none) == SIGPIPE) {
  }
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &old, nullptr), 0);
}

}  // namespace
}  // namespace feedprobe
