#include "support/log/logger.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>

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
  void SetUp() override { SetZone("UTC0"); }
  void TearDown() override { SetZone("UTC0"); }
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
    Logger logger(pipe.write_fd(), SomeTime);
    feedprobe::sync::Thread writer = feedprobe::testing::StartThread([&] {
      logger.Print(message);
      pipe.CloseWrite();
    });
    got = pipe.ReadToEnd();
    writer.Join();
  }
  const std::string want = "2023/11/14 22:13:20 " + message + "\n";
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

TEST_F(LoggerTest, FullNonBlockingPipeWaitsForTheReader) {
  Pipe pipe;
  pipe.SetWriteNonBlocking();
  // Fills the pipe to the brim, so that the log line finds no room.
  const std::string filler(4096, 'f');
  std::string before;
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
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    got = pipe.ReadToEnd();
    writer.Join();
  }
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

}  // namespace
}  // namespace feedprobe::log
