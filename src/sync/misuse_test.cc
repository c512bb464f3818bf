// A hostile caller's table: every way to misuse the threading primitives
// that has a defined answer, each row expecting that answer. A row runs on a
// thread of its own under a watchdog, so that one that hangs fails the test
// by its name instead of stalling the run; a crash or a sanitizer report
// ends the binary, which ctest reports.
#include <pthread.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "feedprobe/sync/deadline.h"
#include "feedprobe/sync/queue.h"
#include "feedprobe/sync/select.h"
#include "feedprobe/sync/signal.h"
#include "feedprobe/sync/stop_event.h"
#include "feedprobe/sync/thread.h"
#include "support/testing/thread.h"

namespace feedprobe::sync {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::steady_clock;
using TimePoint = steady_clock::time_point;

// Far longer than any row takes; reached only by a row that hangs.
constexpr auto kHangLimit = std::chrono::seconds(30);
// How long a helper thread lets a row's wait go on before it acts: a wait
// that returned at once (the fault) has long returned by then.
constexpr auto kLater = milliseconds(50);

// One row of a table. act carries out the misuse and puts every outcome into one string, such as
// "removed none", so a single comparison with want covers statuses, values and indexes together.
struct Case {
  const char* name;
  std::function<std::string()> act;  // what happened, in words
  std::string want;
};

// Runs c.act on a thread of its own, ending the binary if it hangs.
std::string RunGuarded(const Case& c) {
  // Shared with the thread, so that the promise lives until both sides are done with it: the
  // future can be ready before set_value has returned over there.
  auto result = std::make_shared<std::promise<std::string>>();
  std::future<std::string> done = result->get_future();
  Thread t = feedprobe::testing::StartThread(
      [&c, result] { result->set_value(c.act()); });
  // A hanging thread cannot be stopped from outside and goes on using c, so the run cannot move on
  // to the next row.
  if (done.wait_for(kHangLimit) != std::future_status::ready) {
    std::fprintf(stderr, "misuse case \"%s\" hangs\n", c.name);
    std::abort();
  }
  return done.get();
}

void RunTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunGuarded(c), c.want);
  }
}

std::string Said(ReceiveStatus s) {
  switch (s) {
    case ReceiveStatus::kReceived:
      return "received";
    case ReceiveStatus::kClosed:
      return "closed";
    case ReceiveStatus::kTimedOut:
      return "timed out";
  }
  return "?";
}

// The code is told apart only as invalid argument or other. A misuse refused with the right text
// but another code still fails its row.
std::string Said(const Error& err) {
  if (err.ok()) return "ok";
  const char* code =
      err.code() == std::errc::invalid_argument ? "invalid argument" : "other";
  return std::string(code) + ": " + std::string(err.message());
}

// A thread that does `then` a little after it starts.
Thread Later(std::function<void()> then) {
  // Sleeping first gives the caller time to enter its wait. Rows declare the returned Thread after
  // the queue or event that the function refers to, so it is destroyed before them.
  return feedprobe::testing::StartThread([then = std::move(then)] {
    std::this_thread::sleep_for(kLater);
    then();
  });
}

// A receive on an empty queue that a send or a close ends kLater on.
template <typename Duration>
std::string ReceiveForThenSend(Duration timeout) {
  // Only a receive that waits out the 50 ms says "received 7"; one that gives up at once says
  // "timed out 0". The queue has room for the element either way, so Send returns and Join does
  // not hang.
  Queue<int> q(1);
  Thread sender = Later([&q] { q.Send(7); });
  int v = 0;
  const ReceiveStatus s = q.ReceiveFor(timeout, &v);
  sender.Join();
  return Said(s) + " " + std::to_string(v);
}

// Timeouts beyond the clock's range must wait, and negative ones or NaN must take what is there
// and give up without waiting. A capacity of 0 counts as 1, and a huge one must not be paid for in
// advance.
TEST(MisuseTest, QueueTimeoutsCapacitiesAndClosing) {
  using Big = std::array<char, 4096>;
  RunTable({
      {"ReceiveFor(nanoseconds::max) waits for a send",
       [] { return ReceiveForThenSend(nanoseconds::max()); }, "received 7"},
      {"ReceiveFor(hours::max) waits, no overflow converting it",
       [] { return ReceiveForThenSend(hours::max()); }, "received 7"},
      {"ReceiveFor(infinite seconds) waits",
       [] {
         return ReceiveForThenSend(std::chrono::duration<double>(
             std::numeric_limits<double>::infinity()));
       },
       "received 7"},
      {"ReceiveFor(nanoseconds::min) on an empty queue only looks",
       [] {
         Queue<int> q(1);
         int v = 0;
         return Said(q.ReceiveFor(nanoseconds::min(), &v));
       },
       "timed out"},
      {"ReceiveFor(NaN seconds) only looks",
       [] {
         // NaN compares false with every number, so a plain test for too large or below zero does
         // not catch it. It counts as no time at all.
         Queue<int> q(1);
         int v = 0;
         return Said(
             q.ReceiveFor(std::chrono::duration<double>(std::nan("")), &v));
       },
       "timed out"},
      {"ReceiveFor(-1 s) still takes what is queued",
       [] {
         Queue<int> q(1);
         (void)q.TrySend(3);
         int v = 0;
         // The queue is looked at even when the time is already up, so an element that has arrived
         // is not missed.
         const ReceiveStatus s = q.ReceiveFor(std::chrono::seconds(-1), &v);
         return Said(s) + " " + std::to_string(v);
       },
       "received 3"},
      {"ReceiveUntil(time_point::max) ends with a close",
       [] {
         Queue<int> q(1);
         Thread closer = Later([&q] { q.Close(); });
         int v = 0;
         return Said(q.ReceiveUntil(TimePoint::max(), &v));
       },
       "closed"},
      {"Queue(0) holds one element",
       [] {
         // The capacity is raised to 1 and reported as such. The first TrySend fits, the second
         // finds the queue full, and what comes out is the 1, not the refused 2.
         Queue<int> q(0);
         const bool first = q.TrySend(1);
         const bool second = q.TrySend(2);
         std::string said = "capacity " + std::to_string(q.capacity());
         said += first ? ", took 1" : ", refused 1";
         said += second ? ", took 2" : ", refused 2";
         return said + ", got " + std::to_string(q.Receive());
       },
       "capacity 1, took 1, refused 2, got 1"},
      {"Queue(0) hands over between threads",
       [] {
         Queue<int> q(0);
         // With room for one element, the sender keeps waiting for the receiver. The numbers 0 to
         // 99 add up to 99 * 100 / 2 = 4950.
         Thread sender = feedprobe::testing::StartThread([&q] {
           for (int i = 0; i < 100; ++i) q.Send(i);
         });
         int sum = 0;
         for (int i = 0; i < 100; ++i) sum += q.Receive();
         return std::to_string(sum);
       },
       "4950"},
      // Allocated up front, each of these would be far more than any
      // machine has (std::length_error or std::bad_alloc, ending the test).
      {"Queue(1 << 62) of 4 KiB elements costs what is queued",
       [] {
         // 2^62 elements of 2^12 bytes come to 2^74 bytes, more than a 64-bit size can express;
         // the 300 queued below need about 1.2 MB.
         Queue<Big> q(size_t{1} << 62);
         for (int i = 0; i < 300; ++i) {
           Big b{};
           // The first byte serves as a serial number. It wraps after 256 elements, so 299 gives
           // the same byte as 43; the check below applies the same cast to its own counter.
           b[0] = static_cast<char>(i);
           if (!q.TrySend(b))
             return std::string("refused ") + std::to_string(i);
         }
         for (int i = 0; i < 300; ++i) {
           if (q.Receive()[0] != static_cast<char>(i))
             return std::string("out of order");
         }
         return std::string("300 in order");
       },
       "300 in order"},
      {"Queue(1e8) of 4 KiB elements is built",
       [] {
         Queue<Big> q(100'000'000);
         return std::to_string(q.capacity());
       },
       "100000000"},
      {"Receive on a closed and drained queue gives T{}",
       [] {
         Queue<int> q(1);
         q.Close();
         q.Close();  // twice: no change
         // The language leaves open which of the two calls runs first. Either order gives "0
         // refused", as neither call changes a closed and empty queue.
         return std::to_string(q.Receive()) +
                (q.Send(5) ? " sent" : " refused");
       },
       "0 refused"},
  });
}

// Where a stop comes, it comes after 50 ms, so "timed out" in those rows means that the wait broke
// off early. In the last row nobody stops the event, and a wait that failed to give up would hang.
TEST(MisuseTest, StopEventTimeouts) {
  RunTable({
      {"WaitFor(nanoseconds::max) waits for the stop",
       [] {
         StopEvent stop;
         Thread stopper = Later([&stop] { stop.Stop(); });
         return std::string(stop.WaitFor(nanoseconds::max()) ? "stopped"
                                                             : "timed out");
       },
       "stopped"},
      {"WaitFor(hours::max) waits for the stop",
       [] {
         StopEvent stop;
         Thread stopper = Later([&stop] { stop.Stop(); });
         return std::string(stop.WaitFor(hours::max()) ? "stopped"
                                                       : "timed out");
       },
       "stopped"},
      {"WaitUntil(time_point::max) waits for the stop",
       [] {
         StopEvent stop;
         Thread stopper = Later([&stop] { stop.Stop(); });
         return std::string(stop.WaitUntil(TimePoint::max()) ? "stopped"
                                                             : "timed out");
       },
       "stopped"},
      {"WaitFor(nanoseconds::min) only looks",
       [] {
         StopEvent stop;
         return std::string(stop.WaitFor(nanoseconds::min()) ? "stopped"
                                                             : "timed out");
       },
       "timed out"},
  });
}

// Wait() results until it returns stop_index, at most 100 of them.
std::string WaitsUntil(Selector* sel, size_t stop_index) {
  // An expected end leaves no trailing space: 0 and then stop_index 1 give "0 1". The limit of 100
  // turns a source that is offered over and over into a long row of numbers instead of an endless
  // loop.
  std::string said;
  for (int i = 0; i < 100; ++i) {
    const size_t got = sel->Wait();
    said += got == Selector::kNone ? "none" : std::to_string(got);
    if (got == stop_index || got == Selector::kNone) break;
    said += " ";
  }
  return said;
}

TEST(MisuseTest, SelectorSources) {
  RunTable({
      {"no source: Wait returns kNone",
       [] {
         // With nothing to watch, no event could end a wait, so Wait has to answer at once.
         Selector sel(std::span<Selectable* const>{});
         return WaitsUntil(&sel, 0);
       },
       "none"},
      {"every source removed: Wait returns kNone",
       [] {
         Queue<int> a(1), b(1);
         Selector sel({&a, &b});
         const bool removed = sel.Remove(1) && sel.Remove(0);
         return std::string(removed ? "removed " : "kept ") +
                WaitsUntil(&sel, 0);
       },
       "removed none"},
      {"Remove of no source, or twice, changes nothing",
       [] {
         Queue<int> a(1);
         Selector sel({&a});
         std::string said;
         // There is one source, so 7 and kNone name nothing and give f. Index 0 is removed the
         // first time, t, and is gone the second time, f.
         for (size_t i : {size_t{7}, Selector::kNone, size_t{0}, size_t{0}}) {
           said += sel.Remove(i) ? "t" : "f";
         }
         return said;
       },
       "fftf"},
      {"a closed queue alone: offered once, then kNone",
       [] {
         Queue<int> q(1);
         q.Close();
         Selector sel({&q});
         const size_t first = sel.Wait();
         int v = 0;
         return std::to_string(first) + " " +
                Said(q.ReceiveFor(nanoseconds(0), &v)) + " " +
                WaitsUntil(&sel, 0);
       },
       "0 closed none"},
      {"a closed queue's last element, then its close, then nothing",
       [] {
         Queue<int> q(2);
         (void)q.TrySend(1);
         q.Close();
         Selector sel({&q});
         // Wait gives 0 for the queued element, which Receive returns as 1, then 0 again for the
         // close, and Poll finds nothing more. No receive follows the second offer, so the close
         // is offered once whether or not it is taken up.
         std::string said = std::to_string(sel.Wait());
         said += " got " + std::to_string(q.Receive());
         said += " " + std::to_string(sel.Wait());
         return said + " " + (sel.Poll() == Selector::kNone ? "none" : "again");
       },
       "0 got 1 0 none"},
      {"a finished queue beside a stop: no busy loop until the stop",
       [] {
         Queue<int> q(1);
         q.Close();
         StopEvent stop;
         // Wait gives 0 for the close, then sleeps until the stop gives 1. A closed queue that
         // stayed ready would show as repeated zeros.
         Selector sel({&q, &stop});
         Thread stopper = Later([&stop] { stop.Stop(); });
         return WaitsUntil(&sel, 1);
       },
       "0 1"},
      {"a stop stays ready: never let go",
       [] {
         StopEvent stop;
         stop.Stop();
         Selector sel({&stop});
         std::string said;
         // Unlike the close of a queue, a stop is not used up by being offered: all three waits
         // return its index.
         for (int i = 0; i < 3; ++i) said += std::to_string(sel.Wait());
         return said;
       },
       "000"},
      {"a null source keeps its index and is never offered",
       [] {
         Queue<int> q(1);
         (void)q.TrySend(1);
         // A null still takes up a place in the list, so q is index 1 and not 0.
         Selector sel({nullptr, &q});
         return std::string(sel.watching(0) ? "watched " : "unwatched ") +
                std::to_string(sel.Wait());
       },
       "unwatched 1"},
      {"a source another Selector watches is refused; the first keeps it",
       [] {
         Queue<int> q(1);
         Selector first({&q});
         std::string said;
         {
           Selector second({&q});
           // second has no other source, so its Wait says none. It is destroyed at the end of this
           // block, before the send, and that must not undo the watch of first, which is still to
           // be woken.
           said = std::string(second.watching(0) ? "watched " : "unwatched ") +
                  WaitsUntil(&second, 0);
         }
         Thread sender = Later([&q] { q.Send(1); });
         return said + " " + std::to_string(first.Wait());
       },
       "unwatched none 0"},
      {"a source given twice, one index removed: the other is still woken",
       [] {
         Queue<int> q(1);
         // The same queue stands at indexes 0 and 1. Removing 0 must not cut the queue off from
         // sel, because index 1 still depends on it for the send that comes later.
         Selector sel({&q, &q});
         (void)sel.Remove(0);
         Thread sender = Later([&q] { q.Send(1); });
         return std::to_string(sel.Wait());
       },
       "1"},
  });
}

// Start's answer, and whether it left the calling thread's mask as it was
// (a refused start blocks nothing).
template <typename Sink>
std::string StartSaid(std::span<const int> signals, Sink sink) {
  // With a null new set, pthread_sigmask only reads the mask. fwd still exists at the second
  // reading, so a change made by Start cannot have been undone by destroying the forwarder.
  sigset_t before, after;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  Result<std::unique_ptr<SignalForwarder>> fwd =
      SignalForwarder::Start(signals, std::move(sink));
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  // sigset_t has no comparison of its own, so signals 1 to NSIG - 1 are compared one by one. A
  // difference is added to the answer and so fails the row.
  bool same = true;
  for (int sig = 1; sig < NSIG; ++sig) {
    same = same && sigismember(&before, sig) == sigismember(&after, sig);
  }
  return Said(fwd.err) + (same ? "" : " (mask changed)");
}

// Builds a row whose function to call is in order, so that the signals alone cause the refusal.
// They are copied into the lambda because the row runs after this function has returned.
Case Refused(const char* name, std::vector<int> signals, std::string why) {
  return {name, [signals] { return StartSaid(signals, [](int) {}); },
          "invalid argument: forward signals: " + why};
}

// One unusable signal refuses the whole list, as SIGINT beside SIGKILL shows, and the message
// names the one that caused it.
TEST(MisuseTest, SignalForwarderRefusesWhatItCannotForward) {
  const std::string range = "(1.." + std::to_string(NSIG - 1) + ")";
  RunTable({
      Refused("no signal", {}, "no signal given"),
      Refused("SIGKILL", {SIGINT, SIGKILL}, "SIGKILL cannot be caught"),
      Refused("SIGSTOP", {SIGSTOP}, "SIGSTOP cannot be caught"),
      Refused("zero", {0}, "signal 0 is no signal " + range),
      Refused("negative", {-2}, "signal -2 is no signal " + range),
      Refused("NSIG", {NSIG},
              "signal " + std::to_string(NSIG) + " is no signal " + range),
      Refused("SIGSEGV", {SIGSEGV}, "SIGSEGV is raised by faults"),
      Refused("SIGBUS", {SIGBUS}, "SIGBUS is raised by faults"),
      Refused("SIGFPE", {SIGFPE}, "SIGFPE is raised by faults"),
      Refused("SIGILL", {SIGILL}, "SIGILL is raised by faults"),
      Refused("SIGTRAP", {SIGTRAP}, "SIGTRAP is raised by faults"),
      Refused("SIGSYS", {SIGSYS}, "SIGSYS is raised by faults"),
      // glibc's thread cancellation signal, below SIGRTMIN.
      Refused("a signal of the C library", {SIGRTMIN - 1},
              "signal " + std::to_string(SIGRTMIN - 1) +
                  " is kept by the C library"),
      {"an empty function",
       [] {
         // The signal is a usable one, so the refusal is about the function. Calling an empty
         // std::function throws; Start refuses it before any signal can lead to such a call.
         const int sigs[] = {SIGUSR1};
         return StartSaid(sigs, std::function<void(int)>());
       },
       "invalid argument: forward signals: no function to call"},
      {"no queue",
       [] {
         const int sigs[] = {SIGUSR1};
         // The cast makes Sink a queue pointer; a bare nullptr would make it std::nullptr_t.
         return StartSaid(sigs, static_cast<Queue<int>*>(nullptr));
       },
       "invalid argument: forward signals: no queue to deliver to"},
  });
}

TEST(MisuseTest, ThreadStartAndSelfJoin) {
  RunTable({
      {"an empty body",
       [] { return Said(Thread::Start(std::function<void()>()).err); },
       "invalid argument: start thread: no body"},
      {"a body that joins its own Thread",
       [] {
         Thread t;
         std::promise<void> handed;
         std::future<void> ready = handed.get_future();
         // Shared: the thread, let go, may still be in set_value when the
         // row returns.
         auto joined = std::make_shared<std::promise<bool>>();
         std::future<bool> was_joinable = joined->get_future();
         // The body waits for handed because it must not touch t before the assignment to it is
         // complete. Capturing t and ready by reference holds, as the row returns only after
         // joined is set, which follows the thread's last use of them.
         t = feedprobe::testing::StartThread([&t, &ready, joined] {
           ready.wait();
           t.Join();  // would wait for itself
           joined->set_value(t.joinable());
         });
         handed.set_value();
         return std::string(was_joinable.get() ? "joinable" : "let go");
       },
       "let go"},
  });
}

// The deadline a timeout stands for, from a fixed now: saturated at the
// clock's ends, exact in between.
TEST(MisuseTest, DeadlineAfterSaturates) {
  // A fixed now makes the results exact. Nothing here waits, so the rows need neither a thread nor
  // the watchdog.
  const TimePoint now(hours(1000));
  const TimePoint max = TimePoint::max();
  // got is worked out while the array is built. Finer units are converted, so 5000 ps give 5 ns,
  // and whatever passes the clock's end gives max, in whole or floating units. The cast in
  // "seconds past the end" drops the fraction before 1 s is added, so that row overshoots by at
  // most one second.
  const struct {
    const char* name;
    TimePoint got;
    TimePoint want;
  } cases[] = {
      {"1 ms", DeadlineAfter(milliseconds(1), now), now + milliseconds(1)},
      {"zero", DeadlineAfter(nanoseconds(0), now), now},
      {"negative", DeadlineAfter(std::chrono::seconds(-5), now), now},
      {"nanoseconds::min", DeadlineAfter(nanoseconds::min(), now), now},
      {"nanoseconds::max", DeadlineAfter(nanoseconds::max(), now), max},
      {"one short of the end", DeadlineAfter(max - now - nanoseconds(1), now),
       max - nanoseconds(1)},
      {"exactly the end", DeadlineAfter(max - now, now), max},
      {"hours::max", DeadlineAfter(hours::max(), now), max},
      {"seconds past the end",
       DeadlineAfter(
           std::chrono::duration_cast<std::chrono::seconds>(max - now) +
               std::chrono::seconds(1),
           now),
       max},
      {"uint64 seconds",
       DeadlineAfter(std::chrono::duration<uint64_t>(~uint64_t{0}), now), max},
      {"picoseconds",
       DeadlineAfter(std::chrono::duration<int64_t, std::pico>(5000), now),
       now + nanoseconds(5)},
      {"1.5 s as double",
       DeadlineAfter(std::chrono::duration<double>(1.5), now),
       now + milliseconds(1500)},
      {"1e300 s as double",
       DeadlineAfter(std::chrono::duration<double>(1e300), now), max},
      {"NaN s", DeadlineAfter(std::chrono::duration<double>(std::nan("")), now),
       now},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared as counts, which a failing check can print as plain numbers.
    EXPECT_EQ(c.got.time_since_epoch().count(),
              c.want.time_since_epoch().count());
  }
}

}  // namespace
}  // namespace feedprobe::sync
