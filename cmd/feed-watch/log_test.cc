#include "cmd/feed-watch/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace feed_watch {
namespace {

// A log reader that stops reading must not hold the thread that logs: the
// line is dropped and counted. Without that, Print blocks on the full pipe
// until the test drains it.
TEST(WatchLogTest, AStalledReaderCostsALineNotTheThread) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Fill the pipe as a reader that stopped would leave it.
  const int flags = fcntl(fds[1], F_GETFL);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, flags | O_NONBLOCK), 0);
  const std::string block(4096, 'x');
  while (write(fds[1], block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(fcntl(fds[1], F_SETFL, flags), 0);

  WatchLog log(fds[1]);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    log.Print("feed a: connection ended: end of stream");
    done = true;
  });
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool returned = done;
  // Let a Print that blocks finish, so that the thread can be joined.
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  char sink[65536];
  while (!done) {
    while (read(fds[0], sink, sizeof sink) > 0) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  writer.join();
  EXPECT_TRUE(returned) << "Print waited on a reader that does not read";
  EXPECT_EQ(log.write_failures(), 1u);

  // Once the reader reads again, lines go through whole.
  while (read(fds[0], sink, sizeof sink) > 0) {
  }
  log.Print("feed a: connected to 127.0.0.1:1");
  EXPECT_EQ(log.write_failures(), 1u);
  const ssize_t n = read(fds[0], sink, sizeof sink);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(std::string(sink, static_cast<size_t>(n))
                  .ends_with(" feed a: connected to 127.0.0.1:1\n"));
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace feed_watch
