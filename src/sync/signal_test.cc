#include "feedprobe/sync/signal.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace feedprobe::sync {
namespace {

// Once a forwarder has existed the signals stay blocked, in this process
// and in the children it forks: the child unblocks SIGTERM first, so that it
// stands for a process before any forwarder whatever ran before this test.
void UnblockedKill(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  kill(getpid(), sig);
}

TEST(SignalForwarderTest, SignalsEndTheProcessBeforeRegistration) {
  EXPECT_EXIT(UnblockedKill(SIGTERM), ::testing::KilledBySignal(SIGTERM), "");
}

TEST(SignalForwarderTest, DeliversIntoQueueAndDropsWhenFull) {
  Queue<int> sigs(1);
  Result<std::unique_ptr<SignalForwarder>> fwd =
      SignalForwarder::Start({SIGINT, SIGTERM}, &sigs);
  ASSERT_TRUE(fwd.err.ok()) << fwd.err.message();
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  EXPECT_EQ(sigs.Receive(), SIGTERM);
  ASSERT_EQ(kill(getpid(), SIGINT), 0);
  EXPECT_EQ(sigs.Receive(), SIGINT);
  // With the queue full, further signals are dropped and the process lives.
  ASSERT_EQ(kill(getpid(), SIGINT), 0);
  while (sigs.size() == 0) std::this_thread::yield();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  EXPECT_EQ(sigs.Receive(), SIGINT);
}

}  // namespace
}  // namespace feedprobe::sync
