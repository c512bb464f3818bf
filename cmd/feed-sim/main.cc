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

#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cmd/feed-sim/limits.h"
#include "cmd/feed-sim/server.h"
#include "feedprobe/io/fd_reader.h"
#include "feedprobe/sync/queue.h"
#include "support/flags/command.h"
#include "support/flags/flags.h"
#include "support/io/std_fds.h"
#include "support/io/write.h"
#include "support/log/logger.h"
#include "support/net/listen.h"
#include "support/sim/traffic.h"
#include "support/sync/signal.h"
#include "support/sync/thread.h"

namespace feed_sim {
namespace {

using feedprobe::flags::Fault;
using feedprobe::flags::Invalid;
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

int RealMain(int argc, char** argv) {
  // A client that goes away must end only its own stream.
  signal(SIGPIPE, SIG_IGN);

  std::string listen, rate, replay;
  int64_t aircraft = 0, seed = 0, close_after = 0, reset_after = 0, chunk = 0;
  int64_t max_clients = 0;
  nanoseconds interval{}, delay{};
  double garbage = 0;
  bool loop = false, crlf = false, extra = false;
  feedprobe::flags::FlagSet flags(argv[0]);
  flags.String("listen", &listen, "127.0.0.1:33005",
               "address to listen on, HOST:PORT; port 0 picks a free one");
  flags.Int("aircraft", &aircraft, 50, "number of simulated aircraft");
  flags.Int("seed", &seed, 1,
            "seed of the traffic model; the same seed gives the same feed");
  flags.Duration("interval", &interval, std::chrono::seconds(1),
                 "pause between two documents");
  flags.String("rate", &rate, "",
               "documents per second, or max for as fast as the client "
               "reads; replaces -interval");
  flags.String("replay", &replay, "",
               "serve the lines of this captured feed instead of the model");
  flags.Bool("loop", &loop, false,
             "with -replay, start the capture over at its end");
  flags.Int("close-after", &close_after, 0,
            "close each connection after this many documents (0: never)");
  flags.Int("reset-after", &reset_after, 0,
            "reset each connection after this many documents (0: never)");
  flags.Float("garbage", &garbage, 0,
              "chance, 0 to 1, of an extra line that does not decode before "
              "each document");
  flags.Int("chunk", &chunk, 0,
            "write the stream in pieces of this many bytes (0: whole lines)");
  flags.Duration("delay", &delay, nanoseconds(0),
                 "with -chunk, pause between two pieces");
  flags.Bool("crlf", &crlf, false, "end lines with CR LF instead of LF");
  flags.Bool("extra", &extra, true,
             "send the keys real servers add beyond those the record holds");
  flags.Int("max-clients", &max_clients, 256,
            "most clients served at once; one more is closed at once");

  const feedprobe::flags::ParseResult parsed =
      feedprobe::flags::ParseCommandLine(
          &flags, argc, argv, {.about = kAbout, .takes_arguments = false});
  if (parsed.status != feedprobe::flags::ParseResult::Status::kOk) {
    return parsed.ExitStatus();
  }
  if (aircraft < 0 || aircraft > kMaxAircraft) {
    return Fault(flags, Invalid("aircraft", std::to_string(aircraft),
                                "want 0 to " + std::to_string(kMaxAircraft)));
  }
  StreamOptions stream;
  stream.pause = interval;
  if (rate == "max") {
    stream.pause = nanoseconds(0);
  } else if (!rate.empty()) {
    feedprobe::Result<double> per_second = feedprobe::flags::ParseFloat(rate);
    if (!per_second.err.ok() || !(per_second.value > 0) ||
        !std::isfinite(per_second.value)) {
      return Fault(flags,
                   Invalid("rate", rate, "want max or documents per second"));
    }
    // Checked as a double: a tiny rate's pause does not fit the clock.
    const double pause_ns = std::round(1e9 / per_second.value);
    if (!(pause_ns <= static_cast<double>(kMaxPause.count()))) {
      return Fault(
          flags,
          Invalid("rate", rate,
                  "want max or documents per second, at "
                  "least one a day (a pause of at most " +
                      feedprobe::flags::FormatDuration(kMaxPause) + ")"));
    }
    stream.pause =
        nanoseconds(std::max<int64_t>(1, static_cast<int64_t>(pause_ns)));
  } else if (interval <= nanoseconds(0) || interval > kMaxPause) {
    return Fault(flags,
                 Invalid("interval", feedprobe::flags::FormatDuration(interval),
                         "want a positive duration of at most " +
                             feedprobe::flags::FormatDuration(kMaxPause) +
                             "; -rate max for no pause"));
  }
  if (close_after < 0) {
    return Fault(flags, Invalid("close-after", std::to_string(close_after),
                                "want 0 or more"));
  }
  if (reset_after < 0) {
    return Fault(flags, Invalid("reset-after", std::to_string(reset_after),
                                "want 0 or more"));
  }
  if (!(garbage >= 0 && garbage <= 1)) {
    char text[32];
    const std::to_chars_result r =
        std::to_chars(text, text + sizeof text, garbage);
    return Fault(flags,
                 Invalid("garbage", std::string(text, r.ptr), "want 0 to 1"));
  }
  if (chunk < 0) {
    return Fault(flags,
                 Invalid("chunk", std::to_string(chunk), "want 0 or more"));
  }
  if (delay < nanoseconds(0)) {
    return Fault(flags,
                 Invalid("delay", feedprobe::flags::FormatDuration(delay),
                         "want 0 or more"));
  }
  if (delay > nanoseconds(0) && chunk == 0) {
    return Fault(flags, "flag -delay needs -chunk");
  }
  if (loop && replay.empty()) {
    return Fault(flags, "flag -loop needs -replay");
  }
  if (max_clients < 1) {
    return Fault(flags, Invalid("max-clients", std::to_string(max_clients),
                                "want 1 or more"));
  }
  stream.close_after = close_after;
  stream.reset_after = reset_after;
  stream.garbage = garbage;
  stream.chunk = chunk;
  stream.delay = delay;
  stream.crlf = crlf;
  stream.seed = static_cast<uint64_t>(seed);

  SourceFactory sources;
  if (!replay.empty()) {
    feedprobe::Result<std::shared_ptr<const Capture>> capture =
        ReadCapture(replay);
    if (!capture.err.ok()) {
      (void)feedprobe::WriteAll(
          STDERR_FILENO,
          "feed-sim: " + std::string(capture.err.message()) + "\n");
      return 1;
    }
    sources = [capture = capture.value, loop] {
      return std::make_unique<ReplaySource>(capture, loop);
    };
  } else {
    feedprobe::sim::TrafficOptions model;
    model.seed = static_cast<uint64_t>(seed);
    model.aircraft = static_cast<size_t>(aircraft);
    model.extra_keys = extra;
    // Simulated time runs with the pace; without a pause, one second per
    // document.
    model.step =
        stream.pause > nanoseconds(0) ? stream.pause : std::chrono::seconds(1);
    sources = [model] { return std::make_unique<ModelSource>(model); };
  }

  // Before any other thread starts, so that every thread has the signals
  // blocked and only the forwarder takes them.
  feedprobe::sync::Queue<int> signals(1);
  feedprobe::Result<std::unique_ptr<feedprobe::sync::SignalForwarder>>
      forwarder =
          feedprobe::sync::SignalForwarder::Start({SIGINT, SIGTERM}, &signals);
  if (!forwarder.err.ok()) {
    (void)feedprobe::WriteAll(
        STDERR_FILENO,
        "feed-sim: " + std::string(forwarder.err.message()) + "\n");
    return 1;
  }

  feedprobe::Result<std::unique_ptr<feedprobe::net::Listener>> listener =
      feedprobe::net::Listen(listen);
  if (!listener.err.ok()) {
    (void)feedprobe::WriteAll(
        STDERR_FILENO,
        "feed-sim: " + std::string(listener.err.message()) + "\n");
    return 1;
  }
  (void)feedprobe::WriteAll(
      STDOUT_FILENO, "feed-sim: listening on " + listener.value->Addr() + "\n");

  const feedprobe::log::Logger log(STDERR_FILENO);
  Server server(std::move(listener.value), std::move(sources), stream,
                max_clients, &log);
  feedprobe::Result<feedprobe::sync::Thread> waiter =
      feedprobe::sync::Thread::Start([&] {
        (void)signals.Receive();
        server.Stop();
      });
  if (!waiter.err.ok()) {
    (void)feedprobe::WriteAll(
        STDERR_FILENO, "feed-sim: " + std::string(waiter.err.message()) + "\n");
    return 1;
  }
  server.Serve();
  (void)signals.TrySend(0);  // lets the waiter go, had it not woken yet
  waiter.value.Join();
  log.Print("feed-sim: stopped");
  return 0;
}

}  // namespace
}  // namespace feed_sim

int main(int argc, char** argv) {
  feedprobe::EnsureStandardDescriptors();
  return feed_sim::RealMain(argc, argv);
}
