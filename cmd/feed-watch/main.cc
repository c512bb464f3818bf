// feed-watch: watches VRS feeds around the clock and serves what it sees as
// Prometheus metrics, with a health check.
//
// Each feed has a thread of its own (a Watcher) that keeps it connected,
// reconnecting with backoff, and counts into the feed's FeedMetrics; one
// HTTP thread serves /metrics and /healthz from them. The main thread sets
// everything up, then waits for SIGINT or SIGTERM and shuts down in order:
// stop accepting HTTP, close the feeds, join every thread, exit 0.
//
// Prints "feed-watch: listening on HOST:PORT" as its first line on standard
// output (scripts read the port from it) and logs to standard error. Exit
// status 1 when it cannot listen or start a thread, 2 for a bad option.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cmd/feed-watch/exposition.h"
#include "cmd/feed-watch/http.h"
#include "cmd/feed-watch/metrics.h"
#include "cmd/feed-watch/status.h"
#include "cmd/feed-watch/status_page.h"
#include "cmd/feed-watch/watcher.h"
#include "feedprobe/sync/queue.h"
#include "support/flags/command.h"
#include "support/flags/flags.h"
#include "support/io/std_fds.h"
#include "support/io/write.h"
#include "support/log/logger.h"
#include "support/net/dial.h"
#include "support/sync/signal.h"
#include "support/sync/stop_event.h"
#include "support/sync/thread.h"

namespace feed_watch {
namespace {

using feedprobe::flags::Fault;
using feedprobe::flags::Invalid;
using std::chrono::nanoseconds;

constexpr char kAbout[] =
    "\nfeed-watch connects to each -feed (NAME=HOST:PORT, or HOST:PORT named\n"
    "after itself), keeps it connected, and serves Prometheus metrics on\n"
    "/metrics, a health check on /healthz and a status page on / (its data\n"
    "as JSON on /api/feeds) until SIGINT or SIGTERM.\n";

struct Feed {
  std::unique_ptr<FeedMetrics> metrics;
  std::unique_ptr<FeedTrack> track;  // for the status page
  std::unique_ptr<Watcher> watcher;
  feedprobe::sync::Thread thread;  // joined before the rest goes
};

// What the option gives: the text before the first "=" is the name, when
// there is one; the address is checked as the dialer splits it.
struct FeedArg {
  std::string name;
  std::string addr;
};

feedprobe::Result<FeedArg> ParseFeed(const std::string& arg) {
  FeedArg f;
  const size_t eq = arg.find('=');
  f.addr = eq == std::string::npos ? arg : arg.substr(eq + 1);
  f.name = eq == std::string::npos ? arg : arg.substr(0, eq);
  if (f.name.empty()) return {{}, feedprobe::Error::New("empty name")};
  // Names go into log lines and the health check's text as they are.
  for (const char c : f.name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      return {{}, feedprobe::Error::New("name holds a control character")};
    }
  }
  feedprobe::Result<feedprobe::net::HostPort> hp =
      feedprobe::net::SplitHostPort(f.addr);
  if (!hp.err.ok()) return {{}, hp.err};
  return {std::move(f), feedprobe::Error()};
}

int RealMain(int argc, char** argv) {
  std::vector<std::string> feed_args;
  std::string listen;
  nanoseconds stale{}, backoff_min{}, backoff_max{}, connect_timeout{},
      http_timeout{};
  int64_t http_conns = 0;
  feedprobe::flags::FlagSet flags(argv[0]);
  flags.Strings("feed", &feed_args,
                "feed to watch, NAME=HOST:PORT or HOST:PORT; repeat for more");
  flags.String("listen", &listen, "127.0.0.1:9650",
               "HTTP address to serve /metrics and /healthz on, HOST:PORT");
  flags.Duration("stale", &stale, std::chrono::seconds(30),
                 "/healthz fails for a feed without a message for this long");
  flags.Duration("backoff-min", &backoff_min, std::chrono::seconds(1),
                 "first wait before reconnecting a feed");
  flags.Duration("backoff-max", &backoff_max, std::chrono::seconds(60),
                 "longest wait before reconnecting a feed");
  flags.Duration("connect-timeout", &connect_timeout, std::chrono::seconds(10),
                 "time limit of one connection attempt, lookup included");
  flags.Duration("http-timeout", &http_timeout, std::chrono::seconds(10),
                 "HTTP connections idle this long are closed (whole seconds)");
  flags.Int("http-conns", &http_conns, 32,
            "most HTTP connections served at once; more wait or are closed");

  const feedprobe::flags::ParseResult parsed =
      feedprobe::flags::ParseCommandLine(
          &flags, argc, argv, {.about = kAbout, .takes_arguments = false});
  if (parsed.status != feedprobe::flags::ParseResult::Status::kOk) {
    return parsed.ExitStatus();
  }
  if (feed_args.empty()) return Fault(flags, "no feed to watch: give -feed");
  std::vector<FeedArg> targets;
  std::set<std::string> names;
  for (const std::string& arg : feed_args) {
    feedprobe::Result<FeedArg> feed = ParseFeed(arg);
    if (!feed.err.ok()) {
      return Fault(flags,
                   Invalid("feed", arg, std::string(feed.err.message())));
    }
    if (!names.insert(feed.value.name).second) {
      return Fault(flags, Invalid("feed", arg, "a second feed of that name"));
    }
    targets.push_back(std::move(feed.value));
  }
  const struct {
    const char* name;
    nanoseconds value;
  } positive[] = {{"stale", stale},
                  {"backoff-min", backoff_min},
                  {"backoff-max", backoff_max},
                  {"connect-timeout", connect_timeout},
                  {"http-timeout", http_timeout}};
  for (const auto& d : positive) {
    if (d.value <= nanoseconds(0)) {
      return Fault(flags,
                   Invalid(d.name, feedprobe::flags::FormatDuration(d.value),
                           "want a positive duration"));
    }
  }
  if (backoff_max < backoff_min) {
    return Fault(flags, Invalid("backoff-max",
                                feedprobe::flags::FormatDuration(backoff_max),
                                "want at least -backoff-min"));
  }
  if (http_conns < 1 || http_conns > 65536) {
    return Fault(flags, Invalid("http-conns", std::to_string(http_conns),
                                "want 1 to 65536"));
  }

  // Before any other thread starts, so that every thread has the signals
  // blocked and only the forwarder takes them.
  feedprobe::sync::Queue<int> sigChan(1);
  const feedprobe::log::Logger log(STDERR_FILENO);
  feedprobe::Result<std::unique_ptr<feedprobe::sync::SignalForwarder>>
      forwarder =
          feedprobe::sync::SignalForwarder::Start({SIGINT, SIGTERM}, &sigChan);
  if (!forwarder.err.ok()) {
    log.Print("feed-watch: " + std::string(forwarder.err.message()));
    return 1;
  }

  std::vector<Feed> feeds;
  std::vector<FeedMetrics*> all;
  std::vector<StatusSource> sources;
  for (const FeedArg& target : targets) {
    Feed& f = feeds.emplace_back();
    f.metrics = std::make_unique<FeedMetrics>(target.name);
    f.track = std::make_unique<FeedTrack>();
    all.push_back(f.metrics.get());
    sources.push_back({f.metrics.get(), f.track.get()});
  }
  const auto snapshot = [&sources] {
    return TakeSnapshot(sources, WallClock::now(), MonoClock::now());
  };

  HttpOptions http;
  http.max_connections = static_cast<unsigned>(http_conns);
  http.timeout = http_timeout;
  feedprobe::Result<std::unique_ptr<HttpServer>> server =
      HttpServer::Start(listen, http, [&](std::string_view path) {
        HttpResponse r;
        if (ServeStatus(path, snapshot, &r)) return r;
        if (path == "/metrics") {
          r.content_type = kExpositionContentType;
          WriteMetrics(all, WallClock::now(), &r.body);
        } else if (path == "/healthz") {
          Health h = CheckHealth(all, MonoClock::now(), stale);
          r.status = h.ok ? 200 : 503;
          r.body = std::move(h.text) + "\n";
        } else {
          r.status = 404;
          r.body = "not found; try /metrics or /healthz\n";
        }
        return r;
      });
  if (!server.err.ok()) {
    (void)feedprobe::WriteAll(
        STDERR_FILENO,
        "feed-watch: " + std::string(server.err.message()) + "\n");
    return 1;
  }
  (void)feedprobe::WriteAll(
      STDOUT_FILENO, "feed-watch: listening on " + server.value->Addr() + "\n");

  feedprobe::sync::StopEvent stop;
  const auto shutdown = [&] {
    server.value->Stop();
    stop.Stop();
    for (Feed& f : feeds) {
      if (f.watcher != nullptr) f.watcher->Stop();
    }
    for (Feed& f : feeds) f.thread.Join();
  };
  uint64_t seed = static_cast<uint64_t>(getpid());
  for (size_t i = 0; i < feeds.size(); ++i) {
    WatchOptions opts;
    opts.addr = targets[i].addr;
    opts.connect_timeout = connect_timeout;
    opts.backoff_min = backoff_min;
    opts.backoff_max = backoff_max;
    opts.seed = seed++;
    Feed& f = feeds[i];
    opts.track = f.track.get();
    f.watcher = std::make_unique<Watcher>(f.metrics.get(), opts, &stop, &log);
    feedprobe::Result<feedprobe::sync::Thread> t =
        feedprobe::sync::Thread::Start([w = f.watcher.get()] { w->Run(); },
                                       {.name = "watch"});
    if (!t.err.ok()) {
      log.Print("feed-watch: " + std::string(t.err.message()));
      shutdown();
      return 1;
    }
    f.thread = std::move(t.value);
  }

  (void)sigChan.Receive();
  log.Print("feed-watch: stopping");
  shutdown();
  log.Print("feed-watch: stopped");
  return 0;
}

}  // namespace
}  // namespace feed_watch

int main(int argc, char** argv) {
  feedprobe::EnsureStandardDescriptors();
  return feed_watch::RealMain(argc, argv);
}
