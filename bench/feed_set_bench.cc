// feed_set_bench: what vrs::FeedSet's loop and decode pool take per event
// over many feeds, all on loopback in this one process.
//
//   feed_set_bench [--feeds N] [--aircraft A] [--rate R] [--seconds S]
//                  [--decode-threads D]
//
// N feeds (default 1000) connect to one listener; four writer threads send
// each connection a document of A aircraft (default 50) R times a second
// (default 0: as fast as the set takes them). After a second of warm-up it
// counts for S seconds (default 5) and prints one line per figure: events
// and messages a second, the CPU time of the loop thread and of the decode
// threads per read and per message, the heap allocations per read (all of
// the process's: a message handed to the receiver is one of them), and the
// process's threads.
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/alloc_count.h"
#include "feedprobe/sync/thread.h"
#include "feedprobe/vrs/feed_set.h"
#include "support/net/listen.h"

namespace {

using feedprobe::Result;
using feedprobe::vrs::FeedEvent;
using Clock = std::chrono::steady_clock;

// Parse overwrites only the fields whose flags are given, so these defaults serve for the rest.
struct Flags {
  int feeds = 1000;
  int aircraft = 50;
  int rate = 0;
  int seconds = 5;
  int decode_threads = 2;
};

// Leaves through std::exit, which does not unwind main: its connections, writers and feed set are
// not closed or joined first.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "feed_set_bench: %s\n", what.c_str());
  std::exit(1);
}

Flags Parse(int argc, char** argv) {
  Flags f;
  for (int i = 1; i < argc; ++i) {
    // Every flag takes a value, so a last argument standing alone, "--help" among them, ends here
    // with the usage text.
    if (i + 1 >= argc) Die("usage: see the file comment");
    const std::string name = argv[i];
    const int v = std::atoi(argv[++i]);
    if (name == "--feeds") {
      f.feeds = v;
    } else if (name == "--aircraft") {
      f.aircraft = v;
    } else if (name == "--rate") {
      f.rate = v;
    } else if (name == "--seconds") {
      f.seconds = v;
    } else if (name == "--decode-threads") {
      f.decode_threads = v;
    } else {
      Die("unknown flag " + name);
    }
  }
  return f;
}

// One line of JSON closed by a newline. The values depend only on the index, so every connection
// can be sent the same string.
std::string Document(int aircraft) {
  std::string s =
      R"({"totalAc":)" + std::to_string(aircraft) + R"(,"acList":[)";
  for (int i = 0; i < aircraft; ++i) {
    char one[200];
    // For i = 3 this writes a leading comma, then Id 4000003, Icao "400003", Alt 30003, Lat
    // 51.0021, Long -0.0033, Spd 403.5, Trak 3.2 and Call "BAW103".
    std::snprintf(one, sizeof one,
                  R"(%s{"Id":%d,"Icao":"%06X","Alt":%d,"Lat":51.%04d,)"
                  R"("Long":-0.%04d,"Spd":%d.5,"Trak":%d.2,"Call":"BAW%d"})",
                  i == 0 ? "" : ",", 4000000 + i, 0x400000 + i, 30000 + i,
                  i * 7, i * 11, 400 + i % 50, i % 360, 100 + i);
    s += one;
  }
  return s + "]}\n";
}

// The CPU seconds of the threads named `name`, from /proc/self/task.
double ThreadCpu(const char* name) {
  double total = 0;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return 0;
  // The kernel gives utime and stime in clock ticks; at 100 ticks a second, 250 ticks are 2.5
  // seconds.
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The name stands in parentheses and may itself hold spaces or parentheses, hence the first
    // '(' and the last ')'. A thread that ended since readdir leaves stat empty and is passed
    // over.
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (stat.substr(open + 1, close - open - 1) != name) continue;
    // Skips the ')' and the space after it, so that the first word read is field 3.
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    double utime = 0;
    double stime = 0;
    // After the name: state is field 3; utime and stime are 14 and 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stod(field);
      if (i == 15) stime = std::stod(field);
    }
    // Threads that share the name add up, which makes the decode pool one figure.
    total += (utime + stime) / tick;
  }
  closedir(d);
  return total;
}

// Counts the whole process, the main thread and the bench writers included.
size_t Threads() {
  size_t n = 0;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// Running totals, not rates: each printed figure but the thread and refused counts comes from the
// difference between two of these.
struct Counts {
  uint64_t events = 0;
  uint64_t reads = 0;
  uint64_t messages = 0;
  double loop_cpu = 0;
  double decode_cpu = 0;
  uint64_t allocs = 0;
};

// Keeps the event counts of taken, which the main loop adds to, and fills in the CPU times and
// allocations as they stand at the call.
Counts Now(const Counts& taken) {
  Counts c = taken;
  c.loop_cpu = ThreadCpu("feed loop");
  c.decode_cpu = ThreadCpu("feed decode");
  c.allocs = feedprobe::bench::AllocationCount();
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const Flags flags = Parse(argc, argv);
  // Port 0 lets the system pick a free port; Port() then tells the feeds where to connect.
  Result<std::unique_ptr<feedprobe::net::Listener>> l =
      feedprobe::net::Listen("127.0.0.1:0", flags.feeds);
  if (!l.err.ok()) Die(std::string(l.err.message()));
  const std::string addr = "127.0.0.1:" + std::to_string(l.value->Port());
  Result<std::unique_ptr<feedprobe::vrs::FeedSet>> set =
      feedprobe::vrs::FeedSet::Start(
          {.decode_threads = static_cast<size_t>(flags.decode_threads)});
  if (!set.err.ok()) Die(std::string(set.err.message()));
  for (int i = 0; i < flags.feeds; ++i) {
    feedprobe::vrs::FeedOptions opts;
    opts.reconnect = false;
    if (Result<uint64_t> id = set.value->Add(addr, opts); !id.err.ok()) {
      Die(std::string(id.err.message()));
    }
  }
  std::vector<std::unique_ptr<feedprobe::net::Conn>> conns;
  // One connection is accepted for each feed before any writer starts, so conns no longer changes
  // while the writers index it without a lock.
  for (int i = 0; i < flags.feeds; ++i) {
    Result<std::unique_ptr<feedprobe::net::Conn>> c = l.value->Accept();
    if (!c.err.ok()) Die(std::string(c.err.message()));
    conns.push_back(std::move(c.value));
  }

  const std::string doc = Document(flags.aircraft);
  std::atomic<bool> stop{false};
  constexpr int kWriters = 4;
  std::vector<feedprobe::sync::Thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    Result<feedprobe::sync::Thread> t = feedprobe::sync::Thread::Start(
        [&, w] {
          Clock::time_point next = Clock::now();
          while (!stop.load()) {
            // Writer w takes connections w, w + 4, w + 8 and so on: with 10 feeds, writer 1 has 1,
            // 5 and 9. No two writers share a connection.
            for (size_t i = w; i < conns.size(); i += kWriters) {
              if (!conns[i]->Write(doc).err.ok()) return;
            }
            if (flags.rate > 0) {
              // The step is added to the last due time, not to the present, so a late round does
              // not shift the ones after it. A rate of 20 gives steps of 50000 us.
              next += std::chrono::microseconds(1'000'000 / flags.rate);
              std::this_thread::sleep_until(next);
            }
          }
        },
        {.name = "bench writer"});
    if (!t.err.ok()) Die(std::string(t.err.message()));
    writers.push_back(std::move(t.value));
  }

  Counts taken;
  Counts start;
  const Clock::time_point warm = Clock::now() + std::chrono::seconds(1);
  const Clock::time_point end = warm + std::chrono::seconds(flags.seconds);
  bool started = false;
  size_t threads = 0;
  for (;;) {
    const Clock::time_point now = Clock::now();
    // taken also counts the warm-up; subtracting this snapshot later removes it.
    if (!started && now >= warm) {
      start = Now(taken);
      threads = Threads();
      started = true;
    }
    if (now >= end) break;
    FeedEvent e;
    // Until the count has started the wait ends at warm, so the first snapshot is taken on time
    // even if no event comes.
    if (!set.value->NextUntil(started ? end : warm, &e)) continue;
    ++taken.events;
    taken.reads += e.kind == FeedEvent::kRead;
    taken.messages += e.kind == FeedEvent::kMessage;
  }
  // Taken before the shutdown, whose CPU time and allocations would otherwise be counted.
  const Counts stop_at = Now(taken);
  stop.store(true);
  // A writer looks at stop only between rounds, so the connections are closed before the joins to
  // end writes still under way. The joins must precede main's return, as the writers use its
  // locals by reference.
  for (auto& c : conns) (void)c->Close();
  for (auto& t : writers) t.Join();
  set.value->Close();

  const double secs = flags.seconds;
  const double reads = static_cast<double>(stop_at.reads - start.reads);
  const double messages =
      static_cast<double>(stop_at.messages - start.messages);
  const double loop = stop_at.loop_cpu - start.loop_cpu;
  const double decode = stop_at.decode_cpu - start.decode_cpu;
  std::printf("feeds %d aircraft %d rate %d decode_threads %d\n", flags.feeds,
              flags.aircraft, flags.rate, flags.decode_threads);
  std::printf("events/s %.0f\n",
              static_cast<double>(stop_at.events - start.events) / secs);
  std::printf("reads/s %.0f\n", reads / secs);
  std::printf("messages/s %.0f (aircraft/s %.0f)\n", messages / secs,
              messages * flags.aircraft / secs);
  std::printf("loop cpu %.1f%% (%.2f us/read)\n", 100 * loop / secs,
              reads > 0 ? 1e6 * loop / reads : 0.0);
  // May pass 100%, being the sum over the pool: two threads busy throughout 5 seconds use 10 CPU
  // seconds, or 200%.
  std::printf("decode cpu %.1f%% (%.2f us/message)\n", 100 * decode / secs,
              messages > 0 ? 1e6 * decode / messages : 0.0);
  // Both figures divide the same process-wide count, once by reads and once by messages; they are
  // not shares of it.
  std::printf(
      "allocs/read %.2f allocs/message %.2f\n",
      reads > 0 ? static_cast<double>(stop_at.allocs - start.allocs) / reads
                : 0.0,
      messages > 0
          ? static_cast<double>(stop_at.allocs - start.allocs) / messages
          : 0.0);
  // refused has no starting value taken off, so it is not limited to the measured window; threads
  // was counted as that window opened.
  std::printf("refused %llu threads %zu\n",
              static_cast<unsigned long long>(set.value->refused()), threads);
  return 0;
}
