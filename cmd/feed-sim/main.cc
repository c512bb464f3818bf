// feed-sim: serves a simulated VRS feed, one JSON document per line, to
// every client that connects, each client its own stream from document 0.
// The documents come from the traffic model (support/sim) or from a
// captured feed; fault modes cut, reset, garble or dribble the stream.
//
// Prints "feed-sim: listening on HOST:PORT" as its first line on standard
// output (scripts read the port from it), logs each client to standard
// error, and stops on SIGINT or SIGTERM with exit status 0. Exit status 1
// when it cannot listen or read the capture, 2 for a bad option.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/feed-sim/limits.h"
#include "cmd/feed-sim/server.h"
#include "feedprobe/io/fd_reader.h"
#include "feedprobe/sync/queue.h"
#include "feedprobe/sync/signal.h"
#include "feedprobe/sync/thread.h"
#include "support/flags/command.h"
#include "support/flags/flags.h"
#include "support/io/write.h"
#include "support/log/logger.h"
#include "support/net/listen.h"
#include "support/sim/traffic.h"
#include "support/text/number.h"

namespace feed_sim {
namespace {

using feedprobe::flags::Fault;
using feedprobe::flags::Invalid;
using feedprobe::flags::ParsedOptions;
using feedprobe::flags::StartupFailure;
using std::chrono::nanoseconds;

// The longest pause between two documents: a day. The pace has to fit the
// clock's arithmetic (a deadline is the last one plus the pause), and a
// slower feed is of no use.
constexpr nanoseconds kMaxPause = std::chrono::hours(24);

constexpr char kAbout[] =
    "\nfeed-sim serves a simulated VRS feed (one JSON document per line) to\n"
    "every client that connects, and stops on SIGINT or SIGTERM.\n";

class ModelSource final : public DocumentSource {
 public:
  explicit ModelSource(const feedprobe::sim::TrafficOptions& opts)
      : traffic_(opts) {}
  bool Append(uint64_t index, std::string* out) override {
    traffic_.Generate(index, out);
    return true;
  }

 private:
  feedprobe::sim::Traffic traffic_;
};

// A captured feed, read whole at start-up and shared by every client.
struct Capture {
  std::string data;
  std::vector<std::pair<size_t, size_t>> lines;  // offset and length
};

class ReplaySource final : public DocumentSource {
 public:
  ReplaySource(std::shared_ptr<const Capture> capture, bool loop)
      : capture_(std::move(capture)), loop_(loop) {}
  bool Append(uint64_t index, std::string* out) override {
    const size_t n = capture_->lines.size();
    if (n == 0 || (!loop_ && index >= n)) return false;
    const auto [at, len] = capture_->lines[index % n];
    out->append(capture_->data, at, len);
    return true;
  }

 private:
  std::shared_ptr<const Capture> capture_;
  bool loop_;
};

feedprobe::Result<std::shared_ptr<const Capture>> ReadCapture(
    const std::string& path) {
  feedprobe::Result<std::unique_ptr<feedprobe::FdReader>> in =
      feedprobe::FdReader::Open(path);
  if (!in.err.ok()) return {nullptr, in.err};
  auto capture = std::make_shared<Capture>();
  std::string& data = capture->data;
  for (;;) {
    const size_t old = data.size();
    data.resize(old + (64 << 10));
    feedprobe::Result<size_t> r =
        in.value->Read(std::span(data.data() + old, 64 << 10));
    data.resize(old + r.value);
    if (r.err.IsEndOfStream()) break;
    if (!r.err.ok()) return {nullptr, r.err};
  }
  // Lines as they are, without their LF; an unfinished last line counts.
  for (size_t at = 0; at < data.size();) {
    size_t end = data.find('\n', at);
    if (end == std::string::npos) end = data.size();
    capture->lines.emplace_back(at, end - at);
    at = end + 1;
  }
  return {std::move(capture), feedprobe::Error()};
}

// What a run is given: the checked options.
struct Options {
  std::string listen;
  StreamOptions stream;
  int64_t max_clients = 0;
  std::string replay;  // empty: the traffic model
  bool loop = false;
  feedprobe::sim::TrafficOptions model;
};

// The options as given on the command line, before they are checked.
struct Flags {
  std::string listen, rate, replay;
  int64_t aircraft = 0, seed = 0, close_after = 0, reset_after = 0, chunk = 0;
  int64_t max_clients = 0;
  nanoseconds interval{}, delay{};
  double garbage = 0;
  bool loop = false, crlf = false, extra = false, version = false;
};

void Define(feedprobe::flags::FlagSet* flags, Flags* f) {
  flags->String("listen", &f->listen, "127.0.0.1:33005",
                "address to listen on, HOST:PORT; port 0 picks a free one");
  flags->Int("aircraft", &f->aircraft, 50, "number of simulated aircraft");
  flags->Int("seed", &f->seed, 1,
             "seed of the traffic model; the same seed gives the same feed");
  flags->Duration("interval", &f->interval, std::chrono::seconds(1),
                  "pause between two documents");
  flags->String("rate", &f->rate, "",
                "documents per second (a number, or a fraction such as "
                "1/86400), or max for as fast as the client reads; replaces "
                "-interval");
  flags->String("replay", &f->replay, "",
                "serve the lines of this captured feed instead of the model");
  flags->Bool("loop", &f->loop, false,
              "with -replay, start the capture over at its end");
  flags->Int("close-after", &f->close_after, 0,
             "close each connection after this many documents (0: never)");
  flags->Int("reset-after", &f->reset_after, 0,
             "reset each connection after this many documents (0: never)");
  flags->Float("garbage", &f->garbage, 0,
               "chance, 0 to 1, of an extra line that does not decode before "
               "each document");
  flags->Int("chunk", &f->chunk, 0,
             "write the stream in pieces of this many bytes (0: whole lines)");
  flags->Duration("delay", &f->delay, nanoseconds(0),
                  "with -chunk, pause between two pieces");
  flags->Bool("crlf", &f->crlf, false, "end lines with CR LF instead of LF");
  flags->Bool("extra", &f->extra, true,
              "send the keys real servers add beyond those the record holds");
  flags->Int("max-clients", &f->max_clients, 256,
             "most clients served at once; one more is closed at once");
  flags->Bool("version", &f->version, false, "print the version and exit");
}

// The pause in nanoseconds that a -rate of documents per second gives: a
// number, or a fraction N/D (1/86400 is one a day, exactly); NaN when rate
// is neither, or not positive.
double PauseOfRate(const std::string& rate) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const size_t slash = rate.find('/');
  const auto positive = [](std::string_view text) {
    feedprobe::Result<double> v = feedprobe::flags::ParseFloat(text);
    return v.err.ok() && v.value > 0 && std::isfinite(v.value) ? v.value : -1.0;
  };
  if (slash == std::string::npos) {
    const double per_second = positive(rate);
    return per_second > 0 ? std::round(1e9 / per_second) : kNaN;
  }
  const double n = positive(std::string_view(rate).substr(0, slash));
  const double d = positive(std::string_view(rate).substr(slash + 1));
  // D/N seconds, so that a whole number of seconds stays exact.
  return n > 0 && d > 0 ? std::round(1e9 * d / n) : kNaN;
}

// The pause between documents, from -rate or else -interval; 0 when the
// value is fine, else the exit status of the fault, reported.
int CheckPace(const feedprobe::flags::FlagSet& flags, const Flags& f,
              nanoseconds* pause) {
  *pause = f.interval;
  if (f.rate == "max") {
    *pause = nanoseconds(0);
  } else if (!f.rate.empty()) {
    const double pause_ns = PauseOfRate(f.rate);
    if (std::isnan(pause_ns)) {
      return Fault(flags,
                   Invalid("rate", f.rate, "want max or documents per second"));
    }
    // Checked as a double: a tiny rate's pause does not fit the clock.
    if (!(pause_ns <= static_cast<double>(kMaxPause.count()))) {
      return Fault(
          flags,
          Invalid("rate", f.rate,
                  "want max or documents per second, at "
                  "least one a day (a pause of at most " +
                      feedprobe::flags::FormatDuration(kMaxPause) + ")"));
    }
    *pause = nanoseconds(std::max<int64_t>(1, static_cast<int64_t>(pause_ns)));
  } else if (f.interval <= nanoseconds(0) || f.interval > kMaxPause) {
    return Fault(
        flags, Invalid("interval", feedprobe::flags::FormatDuration(f.interval),
                       "want a positive duration of at most " +
                           feedprobe::flags::FormatDuration(kMaxPause) +
                           "; -rate max for no pause"));
  }
  return 0;
}

// The faults of values that parsed but are not allowed, in the order of
// their flags; 0 when there is none, else the exit status, reported.
int CheckValues(const feedprobe::flags::FlagSet& flags, const Flags& f) {
  if (f.close_after < 0) {
    return Fault(flags, Invalid("close-after", std::to_string(f.close_after),
                                "want 0 or more"));
  }
  if (f.reset_after < 0) {
    return Fault(flags, Invalid("reset-after", std::to_string(f.reset_after),
                                "want 0 or more"));
  }
  if (!(f.garbage >= 0 && f.garbage <= 1)) {
    std::string text;
    feedprobe::text::AppendShortest(&text, f.garbage);
    return Fault(flags, Invalid("garbage", text, "want 0 to 1"));
  }
  if (f.chunk < 0) {
    return Fault(flags,
                 Invalid("chunk", std::to_string(f.chunk), "want 0 or more"));
  }
  if (f.delay < nanoseconds(0)) {
    return Fault(flags,
                 Invalid("delay", feedprobe::flags::FormatDuration(f.delay),
                         "want 0 or more"));
  }
  if (f.delay > nanoseconds(0) && f.chunk == 0) {
    return Fault(flags, "flag -delay needs -chunk");
  }
  if (f.loop && f.replay.empty()) {
    return Fault(flags, "flag -loop needs -replay");
  }
  if (f.max_clients < 1) {
    return Fault(flags, Invalid("max-clients", std::to_string(f.max_clients),
                                "want 1 or more"));
  }
  return 0;
}

ParsedOptions<Options> ParseOptions(int argc, char** argv) {
  ParsedOptions<Options> p;
  Flags f;
  feedprobe::flags::FlagSet flags(argv[0]);
  Define(&flags, &f);
  const feedprobe::flags::ParseResult parsed =
      feedprobe::flags::ParseCommandLine(
          &flags, argc, argv, {.about = kAbout, .takes_arguments = false});
  if (parsed.status != feedprobe::flags::ParseResult::Status::kOk) {
    p.exit_status = parsed.ExitStatus();
    return p;
  }
  if (f.version) {
    p.exit_status = feedprobe::flags::PrintVersion("feed-sim");
    return p;
  }
  if (f.aircraft < 0 || f.aircraft > kMaxAircraft) {
    p.exit_status =
        Fault(flags, Invalid("aircraft", std::to_string(f.aircraft),
                             "want 0 to " + std::to_string(kMaxAircraft)));
    return p;
  }
  Options& o = p.options;
  if (const int status = CheckPace(flags, f, &o.stream.pause); status != 0) {
    p.exit_status = status;
    return p;
  }
  if (const int status = CheckValues(flags, f); status != 0) {
    p.exit_status = status;
    return p;
  }
  o.listen = f.listen;
  o.stream.close_after = f.close_after;
  o.stream.reset_after = f.reset_after;
  o.stream.garbage = f.garbage;
  o.stream.chunk = f.chunk;
  o.stream.delay = f.delay;
  o.stream.crlf = f.crlf;
  o.stream.seed = static_cast<uint64_t>(f.seed);
  o.max_clients = f.max_clients;
  o.replay = f.replay;
  o.loop = f.loop;
  o.model.seed = static_cast<uint64_t>(f.seed);
  o.model.aircraft = static_cast<size_t>(f.aircraft);
  o.model.extra_keys = f.extra;
  // Simulated time runs with the pace; without a pause, one second per
  // document.
  o.model.step = o.stream.pause > nanoseconds(0) ? o.stream.pause
                                                 : std::chrono::seconds(1);
  return p;
}

// The documents every client is served, or the failure to read a capture.
feedprobe::Result<SourceFactory> Sources(const Options& o) {
  if (o.replay.empty()) {
    return {[model = o.model] { return std::make_unique<ModelSource>(model); },
            feedprobe::Error()};
  }
  feedprobe::Result<std::shared_ptr<const Capture>> capture =
      ReadCapture(o.replay);
  if (!capture.err.ok()) return {nullptr, capture.err};
  return {[capture = capture.value, loop = o.loop] {
            return std::make_unique<ReplaySource>(capture, loop);
          },
          feedprobe::Error()};
}

int Failed(const feedprobe::Error& err) {
  return StartupFailure("feed-sim: " + std::string(err.message()));
}

int Run(const Options& o) {
  // A client that goes away must end only its own stream.
  signal(SIGPIPE, SIG_IGN);
  feedprobe::Result<SourceFactory> sources = Sources(o);
  if (!sources.err.ok()) return Failed(sources.err);

  // Before any other thread starts, so that every thread has the signals
  // blocked and only the forwarder takes them.
  feedprobe::sync::Queue<int> signals(1);
  feedprobe::Result<std::unique_ptr<feedprobe::sync::SignalForwarder>>
      forwarder =
          feedprobe::sync::SignalForwarder::Start({SIGINT, SIGTERM}, &signals);
  if (!forwarder.err.ok()) return Failed(forwarder.err);

  feedprobe::Result<std::unique_ptr<feedprobe::net::Listener>> listener =
      feedprobe::net::Listen(o.listen);
  if (!listener.err.ok()) return Failed(listener.err);
  (void)feedprobe::WriteAll(
      STDOUT_FILENO, "feed-sim: listening on " + listener.value->Addr() + "\n");

  const feedprobe::log::Logger log(STDERR_FILENO);
  Server server(std::move(listener.value), std::move(sources.value), o.stream,
                o.max_clients, &log);
  feedprobe::Result<feedprobe::sync::Thread> waiter =
      feedprobe::sync::Thread::Start([&] {
        (void)signals.Receive();
        server.Stop();
      });
  if (!waiter.err.ok()) return Failed(waiter.err);
  server.Serve();
  (void)signals.TrySend(0);  // lets the waiter go, had it not woken yet
  waiter.value.Join();
  log.Print("feed-sim: stopped");
  return 0;
}

}  // namespace
}  // namespace feed_sim

int main(int argc, char** argv) {
  return feedprobe::flags::Main(argc, argv, feed_sim::ParseOptions,
                                feed_sim::Run);
}
