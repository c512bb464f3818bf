// feed-watch: watches VRS feeds around the clock and serves what it sees as
// Prometheus metrics, with a health check, a status page and its JSON.
//
// Every feed is on one vrs::FeedSet (the Fleet's: one event loop and two
// decode threads, no thread per feed) that keeps it connected,
// reconnecting with backoff; one consumer thread counts each feed's events
// into its FeedMetrics (a Watcher each) and the fleet's sky; one HTTP
// thread serves /metrics, /healthz, the page and /api/* from them. The
// main thread parses the options (ParseOptions), then runs (Run): sets
// everything up and waits for signals. SIGHUP re-reads the feeds file;
// SIGINT or SIGTERM shut down in order: stop accepting HTTP, close the
// feeds, join every thread, exit 0.
//
// Prints "feed-watch: listening on HOST:PORT" as its first line on standard
// output (scripts read the port from it; the write waits a tenth of a second
// at most) and logs to standard error, that line too. A log line that cannot
// be written is counted, never fatal: SIGPIPE is ignored. Exit status 1 when
// it cannot listen or start its own threads, 2 for a bad option or feeds
// file at start-up; a feed that cannot run (no descriptor left) is down
// with that error, and the watcher serves on.
//
// Descriptors: the soft limit is raised to the hard one at start-up, and the
// listener opens before any feed. The HTTP side keeps -http-conns and a few
// more in reserve; the feeds share the rest, one each.
#include <dirent.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cmd/feed-watch/exposition.h"
#include "cmd/feed-watch/feeds.h"
#include "cmd/feed-watch/fleet.h"
#include "cmd/feed-watch/fleet_sky.h"
#include "cmd/feed-watch/http.h"
#include "cmd/feed-watch/metrics.h"
#include "cmd/feed-watch/status.h"
#include "cmd/feed-watch/status_page.h"
#include "feedprobe/net/dial.h"
#include "feedprobe/sync/queue.h"
#include "feedprobe/sync/signal.h"
#include "support/flags/command.h"
#include "support/flags/flags.h"
#include "support/io/std_fds.h"
#include "support/io/write.h"
#include "support/log/logger.h"
#include "support/net/listen.h"

namespace feed_watch {
namespace {

using feedprobe::flags::Invalid;
using std::chrono::nanoseconds;

constexpr char kAbout[] =
    "\nfeed-watch connects to each -feed (NAME=HOST:PORT, or HOST:PORT named\n"
    "after itself) and each feed of the -feeds file, keeps them connected,\n"
    "and serves Prometheus metrics on /metrics and a health check on\n"
    "/healthz until SIGINT or SIGTERM; SIGHUP re-reads the -feeds file.\n";

struct Options {
  std::vector<FeedSpec> feeds;  // of -feed
  std::string feeds_file;       // -feeds, "" for none
  // With a feeds file, the -feed feeds and the file's at start-up.
  std::vector<FeedSpec> file_feeds;
  std::string listen;
  nanoseconds stale{};
  FleetSkyOptions sky;
  WatchOptions watch;  // all but the address and the seed
  HttpOptions http;
};

// The options, or the exit status to end with at once.
using Parsed = feedprobe::flags::ParsedOptions<Options>;

// The raw values of the command line, as the flags fill them.
struct Flags {
  std::vector<std::string> feed;
  std::string feeds_file;
  std::string listen;
  nanoseconds stale{}, aircraft_timeout{}, backoff_min{}, backoff_max{},
      connect_timeout{}, http_timeout{};
  int64_t http_conns = 0;
  bool version = false;
};

void Define(feedprobe::flags::FlagSet* flags, Flags* f) {
  flags->Strings("feed", &f->feed,
                 "feed to watch, NAME=HOST:PORT or HOST:PORT; repeat for more");
  flags->String("feeds", &f->feeds_file, "",
                "file of feeds to watch, one [NAME=]HOST:PORT a line, # "
                "comments; SIGHUP re-reads it");
  flags->String("listen", &f->listen, "127.0.0.1:9650",
                "HTTP address to serve /metrics and /healthz on, HOST:PORT");
  flags->Duration("stale", &f->stale, std::chrono::seconds(30),
                  "/healthz fails for a feed without a message for this long; "
                  "a connected feed so silent is stale");
  flags->Duration("aircraft-timeout", &f->aircraft_timeout,
                  std::chrono::seconds(60),
                  "an aircraft counts for this long after a feed told of it");
  flags->Duration("backoff-min", &f->backoff_min, std::chrono::seconds(1),
                  "first wait before reconnecting a feed");
  flags->Duration("backoff-max", &f->backoff_max, std::chrono::seconds(60),
                  "longest wait before reconnecting a feed");
  flags->Duration("connect-timeout", &f->connect_timeout,
                  std::chrono::seconds(10),
                  "time limit of one connection attempt, lookup included");
  flags->Duration("http-timeout", &f->http_timeout, std::chrono::seconds(10),
                  "time limit of one HTTP request, from the wait for it to the "
                  "end of its answer; idle connections close after it");
  flags->Int("http-conns", &f->http_conns, 32,
             "most HTTP connections served at once");
  flags->Bool("version", &f->version, false, "print the version and exit");
}

// The faults of values the flags parser took; "" when there is none.
std::string CheckValues(const Flags& f) {
  const struct {
    const char* name;
    nanoseconds value;
  } positive[] = {{"stale", f.stale},
                  {"aircraft-timeout", f.aircraft_timeout},
                  {"backoff-min", f.backoff_min},
                  {"backoff-max", f.backoff_max},
                  {"connect-timeout", f.connect_timeout},
                  {"http-timeout", f.http_timeout}};
  for (const auto& d : positive) {
    if (d.value <= nanoseconds(0)) {
      return Invalid(d.name, feedprobe::flags::FormatDuration(d.value),
                     "want a positive duration");
    }
  }
  if (f.backoff_max < f.backoff_min) {
    // Name the flag the user most likely typed: -backoff-max still at its
    // default means a -backoff-min above it, not a -backoff-max given.
    const std::string min = feedprobe::flags::FormatDuration(f.backoff_min);
    const std::string max = feedprobe::flags::FormatDuration(f.backoff_max);
    if (f.backoff_max == std::chrono::seconds(60)) {
      return Invalid("backoff-min", min,
                     "more than -backoff-max " + max + "; raise that too");
    }
    return Invalid("backoff-max", max, "want at least -backoff-min " + min);
  }
  if (f.http_conns < 1 || f.http_conns > 65536) {
    return Invalid("http-conns", std::to_string(f.http_conns),
                   "want 1 to 65536");
  }
  if (feedprobe::Result<feedprobe::net::HostPort> hp =
          feedprobe::net::SplitHostPort(f.listen);
      !hp.err.ok()) {
    return Invalid("listen", f.listen, hp.err.message());
  }
  return "";
}

// The -feed values, or the fault's message in *fault.
std::vector<FeedSpec> ParseFeedFlags(const Flags& f, std::string* fault) {
  std::vector<FeedSpec> feeds;
  for (const std::string& arg : f.feed) {
    feedprobe::Result<FeedSpec> feed = ParseFeedSpec(arg);
    if (!feed.err.ok()) {
      *fault = Invalid("feed", arg, feed.err.message());
      return {};
    }
    for (const FeedSpec& other : feeds) {
      if (other.name == feed.value.name) {
        *fault = Invalid("feed", arg, "a second feed of that name");
        return {};
      }
    }
    feeds.push_back(std::move(feed.value));
  }
  return feeds;
}

// The -feed feeds followed by the file's (read with the -feed names taken,
// so that a name in both is a fault of the file's line).
std::vector<FeedSpec> Combine(const std::vector<FeedSpec>& flags,
                              const std::vector<FeedSpec>& from_file) {
  std::vector<FeedSpec> all = flags;
  all.insert(all.end(), from_file.begin(), from_file.end());
  return all;
}

Parsed ParseOptions(int argc, char** argv) {
  Flags f;
  feedprobe::flags::FlagSet flags(argv[0]);
  Define(&flags, &f);
  const feedprobe::flags::ParseResult parsed =
      feedprobe::flags::ParseCommandLine(
          &flags, argc, argv, {.about = kAbout, .takes_arguments = false});
  if (parsed.status != feedprobe::flags::ParseResult::Status::kOk) {
    return {.exit_status = parsed.ExitStatus()};
  }
  if (f.version) {
    return {.exit_status = feedprobe::flags::PrintVersion("feed-watch")};
  }
  Parsed p;
  Options& o = p.options;
  std::string fault;
  o.feeds = ParseFeedFlags(f, &fault);
  if (fault.empty()) fault = CheckValues(f);
  if (fault.empty() && f.feed.empty() && f.feeds_file.empty()) {
    fault = "no feed to watch: give -feed or -feeds";
  }
  if (!fault.empty()) {
    return {.exit_status = feedprobe::flags::Fault(flags, fault)};
  }
  o.feeds_file = f.feeds_file;
  if (!o.feeds_file.empty()) {
    feedprobe::Result<std::vector<FeedSpec>> file =
        ReadFeedsFile(o.feeds_file, o.feeds);
    if (file.err.ok()) file.value = Combine(o.feeds, file.value);
    if (!file.err.ok()) {
      // A fault of the options, but not of their syntax: no usage.
      (void)feedprobe::flags::StartupFailure("feed-watch: " +
                                             std::string(file.err.message()));
      return {.exit_status = 2};
    }
    o.file_feeds = std::move(file.value);
  }
  o.listen = f.listen;
  o.stale = f.stale;
  o.sky = {.aircraft_timeout = f.aircraft_timeout, .stale = f.stale};
  o.watch.connect_timeout = f.connect_timeout;
  o.watch.backoff_min = f.backoff_min;
  o.watch.backoff_max = f.backoff_max;
  o.watch.seed = static_cast<uint64_t>(getpid());
  o.http.max_connections = static_cast<unsigned>(f.http_conns);
  o.http.timeout = f.http_timeout;
  return p;
}

// The last /metrics page, while an answer still sends it: the clients that
// ask within a second of its rendering share it, so that many scrapers (or
// clients that never read) hold one page, not one each. Only the HTTP
// thread uses it.
struct PageCache {
  std::weak_ptr<const std::string> page;
  MonoClock::time_point rendered;
};
constexpr std::chrono::seconds kPageShared{1};

// What the HTTP thread reads: the feeds and the watcher's own figures.
struct Served {
  const FeedSet* feeds;
  const FleetSky* sky;
  const feedprobe::log::Logger* log;
  const std::atomic<uint64_t>* reload_failures;
  const Fleet* fleet;
  nanoseconds stale;
  PageCache* metrics;
};

std::shared_ptr<const std::string> MetricsPage(const Served& s,
                                               const FeedSet::List& feeds) {
  const MonoClock::time_point now = MonoClock::now();
  if (std::shared_ptr<const std::string> shared = s.metrics->page.lock();
      shared != nullptr && now - s.metrics->rendered < kPageShared) {
    return shared;
  }
  WatcherFigures figures;
  figures.version = feedprobe::flags::Version();
  figures.log_write_failures = s.log->write_failures();
  figures.config_reload_failures =
      s.reload_failures->load(std::memory_order_relaxed);
  figures.events_dropped = s.fleet->refused();
  auto page = std::make_shared<std::string>();
  WriteMetrics(feeds, WallClock::now(), figures, page.get(), s.sky);
  s.metrics->page = page;
  s.metrics->rendered = now;
  return page;
}

HttpResponse Serve(const Served& s, std::string_view path) {
  HttpResponse r;
  const std::shared_ptr<const FeedSet::List> feeds = s.feeds->Get();
  const auto snapshot = [&feeds, &s](const SnapshotLimits& limits) {
    return TakeSnapshot(*feeds, WallClock::now(), MonoClock::now(), limits,
                        s.sky);
  };
  if (ServeStatus(path, snapshot, &r)) return r;
  if (ServeAircraft(path, *s.sky, *feeds, &r)) return r;
  if (path == "/metrics") {
    r.content_type = kExpositionContentType;
    r.shared_body = MetricsPage(s, *feeds);
  } else if (path == "/healthz") {
    Health h = CheckHealth(*feeds, MonoClock::now(), s.stale);
    r.status = h.ok ? 200 : 503;
    r.body = std::move(h.text) + "\n";
  } else {
    r.status = 404;
    r.body = "not found; try /metrics or /healthz\n";
  }
  return r;
}

// Re-reads the feeds file and brings the fleet to it; a file with an error
// changes nothing.
void Reload(const Options& o, Fleet* fleet, const feedprobe::log::Logger& log,
            std::atomic<uint64_t>* failures) {
  if (o.feeds_file.empty()) {
    log.Print("feed-watch: SIGHUP: no -feeds file to re-read");
    return;
  }
  // A regular file only, opened without waiting: a FIFO must not hold up
  // the main thread, which takes SIGTERM too.
  feedprobe::Result<std::vector<FeedSpec>> file =
      ReadFeedsFile(o.feeds_file, o.feeds, FeedsFileKinds::kRegularOnly);
  if (file.err.ok()) file.value = Combine(o.feeds, file.value);
  if (!file.err.ok()) {
    failures->fetch_add(1, std::memory_order_relaxed);
    log.Print("feed-watch: reload refused, the feeds stay as they were: " +
              std::string(file.err.message()));
    return;
  }
  if (feedprobe::Error err = fleet->Apply(file.value); !err.ok()) {
    // The feeds that could not start are down with their reason, each
    // logged by the fleet; the rest run.
    failures->fetch_add(1, std::memory_order_relaxed);
    log.Print("feed-watch: reload failed: " + std::string(err.message()));
    return;
  }
  log.Print("feed-watch: reloaded " + o.feeds_file + ": " +
            std::to_string(file.value.size()) + " feeds");
}

// Raises the soft limit of descriptors to the hard one, which a service
// manager sets for it; the soft limit now.
rlim_t RaiseDescriptorLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024;
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit raised = rl;
    raised.rlim_cur = rl.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
  }
  return rl.rlim_cur;
}

// The descriptors open now; a guess when /proc is not there.
size_t OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 16;
  size_t n = 0;
  while (const dirent* e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n - 1;  // dir's own
}

// Descriptors beyond the HTTP connections that the watcher may need at
// once: libmicrohttpd's epoll and wake-up descriptors, the feeds file on a
// reload, /proc for the process metrics, name lookups of dialling feeds.
constexpr size_t kSpareDescriptors = 12;

// How many feeds may hold a connection at once under the descriptor limit,
// once the HTTP side has its connections (and one for the newcomer).
size_t FeedDescriptors(rlim_t limit, const HttpOptions& http) {
  const size_t reserved =
      OpenDescriptors() + http.max_connections + 1 + kSpareDescriptors;
  return limit > reserved ? static_cast<size_t>(limit) - reserved : 0;
}

// glibc gives each thread that allocates an arena of its own, up to eight
// a core, and keeps what a thread freed there after it ends: with a thread
// per feed, every reload that starts new feeds grew the memory kept (43 to
// 57 MiB over the first ten reloads swapping 30 of 300 feeds, on 15 cores)
// though the heap in use stayed the same (heaptrack: no leak). The feeds
// allocate little once connected, so a few arenas cost no contention that
// matters, and the memory stays where it started (44 MiB over 100 reloads).
constexpr int kMallocArenas = 4;

int Run(const Options& o) {
  // Before any thread allocates.
  mallopt(M_ARENA_MAX, kMallocArenas);
  // A log pipe whose reader went away must not end the watcher.
  signal(SIGPIPE, SIG_IGN);
  const rlim_t fd_limit = RaiseDescriptorLimit();
  // Before any other thread starts, so that every thread has the signals
  // blocked and only the forwarder takes them.
  feedprobe::sync::Queue<int> sigChan(4);
  feedprobe::log::Logger log(STDERR_FILENO);
  // The feed threads and the shutdown log, so a log reader that stalls must
  // not freeze a feed's counters or keep SIGTERM from ending the watcher: a
  // stall costs a tenth of a second once, then lines are dropped and counted
  // at once until the reader reads again.
  log.SetWriteWait(100);
  const auto failure = [&log](const feedprobe::Error& err) {
    return feedprobe::flags::StartupFailure(
        "feed-watch: " + std::string(err.message()), &log);
  };
  feedprobe::Result<std::unique_ptr<feedprobe::sync::SignalForwarder>>
      forwarder = feedprobe::sync::SignalForwarder::Start(
          {SIGINT, SIGTERM, SIGHUP}, &sigChan);
  if (!forwarder.err.ok()) return failure(forwarder.err);
  // The listener before any feed, so that feeds never take its descriptor.
  feedprobe::Result<std::unique_ptr<feedprobe::net::Listener>> listener =
      feedprobe::net::Listen(o.listen);
  if (!listener.err.ok()) return failure(listener.err);
  FeedSet feeds;
  std::atomic<uint64_t> reload_failures{0};
  // Before the fleet, whose feeds add to it, and gone after it.
  feedprobe::Result<std::unique_ptr<FleetSky>> sky =
      FleetSky::Start(o.sky, &feeds, &log);
  if (!sky.err.ok()) return failure(sky.err);
  WatchOptions watch = o.watch;
  watch.sky = sky.value.get();
  // The feeds before the first request is served, so that it sees them all;
  // a feed that cannot run is down with its reason.
  Fleet fleet(
      watch, &log, &feeds,
      {.max_running = FeedDescriptors(fd_limit, o.http), .decode_threads = 2});
  (void)fleet.Apply(o.feeds_file.empty() ? o.feeds : o.file_feeds);
  PageCache metrics_page;
  const Served served{&feeds, sky.value.get(), &log,         &reload_failures,
                      &fleet, o.stale,         &metrics_page};
  feedprobe::Result<std::unique_ptr<HttpServer>> server = HttpServer::Start(
      std::move(listener.value), o.http,
      [&served](std::string_view path) { return Serve(served, path); });
  if (!server.err.ok()) return failure(server.err);
  const std::string listening =
      "feed-watch: listening on " + server.value->Addr();
  // The log's line first: once standard output has its line, a script may
  // close standard error. Bounded as the log is: a full pipe nobody reads
  // must not keep the main thread from its signals.
  log.Print(listening);
  (void)feedprobe::WriteAllWithin(STDOUT_FILENO, listening + "\n", 100);

  while (sigChan.Receive() == SIGHUP) {
    Reload(o, &fleet, log, &reload_failures);
  }
  log.Print("feed-watch: stopping");
  server.value->Stop();
  fleet.Stop();
  log.Print("feed-watch: stopped");
  return 0;
}

}  // namespace
}  // namespace feed_watch

int main(int argc, char** argv) {
  return feedprobe::flags::Main(argc, argv, feed_watch::ParseOptions,
                                feed_watch::Run);
}
