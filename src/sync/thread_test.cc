/*
 * Checks who owns a running Thread and when it is joined, and then the options applied at start:
 * the signal mask and the name. What a body writes is read after a join, except in the detached
 * case, where a shared StopEvent reports that the body ran.
 */
#include "feedprobe/sync/thread.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "feedprobe/sync/stop_event.h"

namespace feedprobe::sync {
namespace {

TEST(ThreadTest, JoinWaitsForTheBodyAndOwnershipMoves) {
  std::atomic<int> runs{0};
  Result<Thread> t = Thread::Start([&] {
    // The delay makes it likely that a Join() which did not wait would be caught with runs still
    // 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++runs;
  });
  ASSERT_TRUE(t.err.ok()) << t.err.message();
  Thread owner = std::move(t.value);
  EXPECT_FALSE(t.value.joinable());
  EXPECT_TRUE(owner.joinable());
  owner.Join();
  EXPECT_FALSE(owner.joinable());
  EXPECT_EQ(runs.load(), 1);
  owner.Join();  // not joinable: nothing happens
}

TEST(ThreadTest, DestroyingOrAssigningOverAJoinableThreadJoinsIt) {
  std::atomic<int> done{0};
  const auto body = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++done;
  };
  {
    Result<Thread> t = Thread::Start(body);
    ASSERT_TRUE(t.err.ok());
  }
  EXPECT_EQ(done.load(), 1);
  Result<Thread> t = Thread::Start(body);
  ASSERT_TRUE(t.err.ok());
  // Assigning over the running thread joins it first, so the second body has finished by the next
  // line.
  t.value = Thread();
  EXPECT_EQ(done.load(), 2);
}

TEST(ThreadTest, DetachedThreadRunsOnItsOwn) {
  // Shared with the thread, which may run after this test has returned.
  auto finished = std::make_shared<StopEvent>();
  Result<Thread> t = Thread::Start([finished] { finished->Stop(); });
  ASSERT_TRUE(t.err.ok());
  t.value.Detach();
  EXPECT_FALSE(t.value.joinable());
  EXPECT_TRUE(finished->WaitFor(std::chrono::seconds(10)));
}

TEST(ThreadTest, SignalMaskIsInheritedOrFullyBlocked) {
  sigset_t mine;
  // With a null set the call changes nothing and only reads the current mask.
  pthread_sigmask(SIG_SETMASK, nullptr, &mine);
  for (const bool block : {false, true}) {
    SCOPED_TRACE(block ? "block_signals" : "inherited");
    sigset_t theirs;
    Result<Thread> t =
        Thread::Start([&] { pthread_sigmask(SIG_SETMASK, nullptr, &theirs); },
                      {.block_signals = block});
    ASSERT_TRUE(t.err.ok());
    t.value.Join();
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(sig);
      // Without block_signals the new thread must match the starter's mask, whatever that is; with
      // it, each of these signals must be blocked.
      EXPECT_EQ(sigismember(&theirs, sig), block ? 1 : sigismember(&mine, sig));
    }
  }
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  EXPECT_EQ(sigismember(&after, SIGHUP), sigismember(&mine, SIGHUP))
      << "the starter's own mask is kept";
}

TEST(ThreadTest, NamesTheThreadCutToWhatTheSystemKeeps) {
  for (const char* name : {"parser", "a-name-longer-than-fifteen"}) {
    SCOPED_TRACE(name);
    StopEvent named;
    char got[32] = {};
    // The body waits for the event because Start() sets the name only after creating the thread,
    // so the body could otherwise read it too early.
    Result<Thread> t = Thread::Start(
        [&] {
          (void)named.WaitFor(std::chrono::seconds(10));
          pthread_getname_np(pthread_self(), got, sizeof got);
        },
        {.name = name});
    ASSERT_TRUE(t.err.ok());
    named.Stop();  // Start() has named it by now
    t.value.Join();
    // Fifteen characters and a terminator fill the 16 bytes a name is cut to, so the longer one
    // becomes "a-name-longer-t".
    EXPECT_EQ(std::string(got), std::string(name).substr(0, 15));
  }
}

}  // namespace
}  // namespace feedprobe::sync
