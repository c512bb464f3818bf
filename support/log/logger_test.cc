#include "support/log/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/pipe.h"
#include "support/testing/thread.h"

namespace feedprobe::log {
namespace {

// 2023-11-14 22:13:20 UTC.
constexpr std::time_t kSomeTime = 1700000000;

std::time_t SomeTime() { return kSomeTime; }

using feedprobe::testing::Pipe;

class LoggerTest : public ::testing::Test {
 protected:
  // The time zone belongs to the whole process, so it is set before each test and set again after
  // it, whatever zone a case chose.
  void SetUp() override { SetZone("UTC0"); }
  void TearDown() override { SetZone("UTC0"); }
  // POSIX does not require localtime_r to read TZ again, so tzset makes the new zone take effect.
  static void SetZone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
};

TEST_F(LoggerTest, StampsInLocalTimeAndEndsEachLine) {
  struct Case {
    const char* tz;
    std::time_t t;
    std::string_view message;
    std::string_view want;
  };
  const Case kCases[] = {
      {"UTC0", kSomeTime, "Parser error: boom",
       "2023/11/14 22:13:20 Parser error: boom\n"},
      {"UTC0", kSomeTime, "ends in a newline\n",
       "2023/11/14 22:13:20 ends in a newline\n"},
      {"UTC0", kSomeTime, "", "2023/11/14 22:13:20 \n"},
      {"UTC0", kSomeTime, "two\n\n", "2023/11/14 22:13:20 two\n\n"},
      {"UTC0", kSomeTime, "inner\nline", "2023/11/14 22:13:20 inner\nline\n"},
      {"UTC0", 0, "epoch", "1970/01/01 00:00:00 epoch\n"},
      // Five hours behind UTC: the date turns back too.
      {"EST5", kSomeTime, "local", "2023/11/14 17:13:20 local\n"},
      // Past midnight in UTC, still the day before five hours behind.
      {"EST5", kSomeTime + 2 * 3600, "local", "2023/11/14 19:13:20 local\n"},
      {"JST-9", kSomeTime, "local", "2023/11/15 07:13:20 local\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << c.tz << " " << c.t << " " << c.message);
    // The zone must be in place before Print, which converts the time when it builds the line.
    SetZone(c.tz);
    Pipe pipe;
    Logger logger(pipe.write_fd(), [t = c.t] { return t; });
    logger.Print(c.message);
    EXPECT_EQ(pipe.ReadAll(), c.want);
  }
}

TEST_F(LoggerTest, LineLongerThanThePipeArrivesWhole) {
  Pipe pipe;
  const std::string message(1 << 20, 'x');  // far more than a pipe holds
  std::string got;
  {
    // The line is 20 bytes of stamp, 1,048,576 of message and a newline. Print can't finish until
    // the pipe is drained, so it needs a thread of its own.
    Logger logger(pipe.write_fd(), SomeTime);
    feedprobe::sync::Thread writer = feedprobe::testing::StartThread([&] {
      logger.Print(message);
      // Closing the write end after Print gives the reader its end of stream.
      pipe.CloseWrite();
    });
    got = pipe.ReadToEnd();
    writer.Join();
  }
  const std::string want = "2023/11/14 22:13:20 " + message + "\n";
  EXPECT_EQ(got.size(), want.size());
  // Compared as a bool so that a failure does not print a megabyte of text.
  EXPECT_TRUE(got == want);
}

TEST_F(LoggerTest, FullNonBlockingPipeWaitsForTheReader) {
  Pipe pipe;
  pipe.SetWriteNonBlocking();
  // Fills the pipe to the brim, so that the log line finds no room.
  const std::string filler(4096, 'f');
  std::string before;
  // A non-blocking write of at most PIPE_BUF bytes goes in whole or fails with EAGAIN, so before
  // records exactly what the pipe holds.
  while (::write(pipe.write_fd(), filler.data(), filler.size()) > 0) {
    before += filler;
  }
  ASSERT_EQ(errno, EAGAIN);
  std::string got;
  {
    Logger logger(pipe.write_fd(), SomeTime);
    feedprobe::sync::Thread writer = feedprobe::testing::StartThread([&] {
      logger.Print("after a pause");
      pipe.CloseWrite();
    });
    // Gives Print time to meet the full pipe. The expected bytes are the same if it starts later.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    got = pipe.ReadToEnd();
    writer.Join();
  }
  // Guards the substr below, which throws if its start lies past the end.
  ASSERT_GE(got.size(), before.size());
  EXPECT_TRUE(got.starts_with(before));
  EXPECT_EQ(got.substr(before.size()), "2023/11/14 22:13:20 after a pause\n");
}

TEST_F(LoggerTest, FatalWritesTheLineThenExitsWithStatusOne) {
  Logger logger(STDERR_FILENO, SomeTime);
  EXPECT_EXIT(
      logger.Fatal("Failed to connect to nowhere:1: refused"),
      ::testing::ExitedWithCode(1),
      "^2023/11/14 22:13:20 Failed to connect to nowhere:1: refused\n$");
}

TEST_F(LoggerTest, FatalLinesReachTheDescriptorBeforeExit) {
  Pipe pipe;
  Logger logger(pipe.write_fd(), SomeTime);
  // The child inherits the write end, so the parent can read what it wrote. Fatal leaves through
  // _exit, which flushes nothing, so both lines must already be in the pipe.
  EXPECT_EXIT(
      {
        logger.Print("first");
        logger.Fatal("second\n");
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(pipe.ReadAll(),
            "2023/11/14 22:13:20 first\n2023/11/14 22:13:20 second\n");
}

TEST_F(LoggerTest, WriteToClosedPipeRaisesSigpipe) {
  Pipe pipe;
  pipe.CloseRead();
  Logger logger(pipe.write_fd(), SomeTime);
  EXPECT_EXIT(
      {
        std::signal(SIGPIPE, SIG_DFL);
        logger.Print("nobody reads this");
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGPIPE), "");
}

// A log reader that stops reading must not hold the thread that logs: the
// line is dropped and counted. Without that, Print blocks on the full pipe
// until the test drains it.
TEST_F(LoggerTest, AStalledReaderCostsALineNotTheThread) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Fill the pipe as a reader that stopped would leave it.
  const int flags = fcntl(fds[1], F_GETFL);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, flags | O_NONBLOCK), 0);
  const std::string block(4096, 'x');
  while (write(fds[1], block.data(), block.size()) > 0) {
  }
  // Non-blocking mode served only to fill the pipe. Print must meet a blocking descriptor, where a
  // plain write would hang.
  ASSERT_EQ(fcntl(fds[1], F_SETFL, flags), 0);

  Logger log(fds[1]);
  log.SetWriteWait(100);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    log.Print("feed a: connection ended: end of stream");
    done = true;
  });
  // Five seconds is far above the 100 ms write wait, so a slow machine does not look like a
  // stalled Print.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Taken before the pipe is drained, because draining would release a blocked Print too and set
  // done.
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
  // One read is enough: the pipe was empty and the short line went in with one write. Only the end
  // is compared, as this logger uses the real clock.
  const ssize_t n = read(fds[0], sink, sizeof sink);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(std::string(sink, static_cast<size_t>(n))
                  .ends_with(" feed a: connected to 127.0.0.1:1\n"));
  close(fds[0]);
  close(fds[1]);
}

// A pipe whose reader does not read: the write end blocking, as standard
// error is, and the pipe full; the read end non-blocking, for Drain.
class StalledPipe {
 public:
  StalledPipe() {
    EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
    EXPECT_EQ(::fcntl(fds_[0], F_SETFL, O_NONBLOCK), 0);
    Fill();
  }
  ~StalledPipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  StalledPipe(const StalledPipe&) = delete;
  StalledPipe& operator=(const StalledPipe&) = delete;

  int write_fd() const { return fds_[1]; }
  // Fills the pipe to the brim, as a reader that stopped leaves it.
  void Fill() {
    const int flags = ::fcntl(fds_[1], F_GETFL);
    EXPECT_EQ(::fcntl(fds_[1], F_SETFL, flags | O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    while (::write(fds_[1], block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(::fcntl(fds_[1], F_SETFL, flags), 0);
  }
  // Reads what the pipe holds; the bytes after the last 'x' of the filler.
  std::string Drain() {
    std::string all;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) {
      all.append(buf, static_cast<size_t>(n));
    }
    const size_t x = all.find_last_of('x');
    return x == std::string::npos ? all : all.substr(x + 1);
  }

 private:
  int fds_[2] = {-1, -1};
};

// The wait bounds a stall, not each line: a thread that logs line after
// line into a pipe nobody reads waits once, then drops the rest at once, each
// counted. Without that, every line waits its bound in turn (100 lines, 10 s
// here) and a thread that logs per event never catches up.
TEST_F(LoggerTest, AStallCostsOneWaitHoweverManyLines) {
  StalledPipe pipe;
  constexpr int kWaitMs = 100;
  constexpr int kLines = 100;
  Logger logger(pipe.write_fd(), SomeTime);
  logger.SetWriteWait(kWaitMs);
  const auto stall = [&] {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLines; ++i) logger.Print("feed a: connected");
    return std::chrono::steady_clock::now() - start;
  };
  // Twenty times the bound: only waiting line by line comes near it.
  constexpr auto kMost = std::chrono::milliseconds(20 * kWaitMs);
  EXPECT_LT(stall(), kMost);
  EXPECT_EQ(logger.write_failures(), uint64_t{kLines});

  // A reader that reads again ends the stall: the next line goes out whole.
  EXPECT_EQ(pipe.Drain(), "");
  logger.Print("feed a: back");
  EXPECT_EQ(logger.write_failures(), uint64_t{kLines});
  EXPECT_EQ(pipe.Drain(), "2023/11/14 22:13:20 feed a: back\n");

  // A second stall is one wait again, not a log that stays off.
  pipe.Fill();
  const auto second = stall();
  EXPECT_GE(second, std::chrono::milliseconds(kWaitMs));
  EXPECT_LT(second, kMost);
  EXPECT_EQ(logger.write_failures(), uint64_t{2 * kLines});
}

// Threads that log at once into a stall share it: the one bound in all,
// every line counted, none of them left blocked in a write.
TEST_F(LoggerTest, ThreadsLoggingAtOnceShareTheStall) {
  StalledPipe pipe;
  constexpr int kWaitMs = 100;
  constexpr int kThreads = 8;
  constexpr int kLines = 50;
  Logger logger(pipe.write_fd(), SomeTime);
  logger.SetWriteWait(kWaitMs);
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<feedprobe::sync::Thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.push_back(feedprobe::testing::StartThread([&] {
        for (int i = 0; i < kLines; ++i) logger.Print("feed a: connected");
      }));
    }
    for (feedprobe::sync::Thread& t : threads) t.Join();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(20 * kWaitMs));
  EXPECT_EQ(logger.write_failures(), uint64_t{kThreads * kLines});
  logger.Print("feed a: back");
  EXPECT_EQ(pipe.Drain(), "");  // still full: nobody read
  EXPECT_EQ(logger.write_failures(), uint64_t{kThreads * kLines + 1});
}

}  // namespace
}  // namespace feedprobe::log
