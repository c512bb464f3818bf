// feed-probe: connects to a VRS feed server, decodes its lines on a parser
// thread and prints a summary of every message until SIGINT/SIGTERM or a
// read error ends the run in order.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/feed-probe/report.h"
#include "feedprobe/net/dial.h"
#include "feedprobe/sync/queue.h"
#include "feedprobe/sync/select.h"
#include "feedprobe/sync/signal.h"
#include "feedprobe/sync/stop_event.h"
#include "feedprobe/sync/thread.h"
#include "feedprobe/vrs/parser.h"
#include "support/flags/command.h"
#include "support/flags/flags.h"
#include "support/io/write.h"
#include "support/log/logger.h"

namespace feed_probe {
namespace {

using feedprobe::flags::ParsedOptions;
using feedprobe::flags::StartupFailure;

// Connecting and keep-alive: a server that vanished is found out 150 s
// after the last traffic. A test build (FP_TEST_SHORT_KEEPALIVE, never
// installed) finds it out in about 3 s, so that a test can wait for it.
feedprobe::net::DialOptions DialOptions() {
  feedprobe::net::DialOptions opts;
  opts.timeout = std::chrono::seconds(30);
#ifdef FP_TEST_SHORT_KEEPALIVE
  opts.keep_alive_idle = std::chrono::seconds(1);
  opts.keep_alive_interval = std::chrono::seconds(1);
  opts.keep_alive_count = 2;
#else
  opts.keep_alive_idle = std::chrono::seconds(15);
  opts.keep_alive_interval = std::chrono::seconds(15);
  opts.keep_alive_count = 9;
#endif
  return opts;
}

// Gathered report output is written once it reaches this size.
constexpr size_t kGatherBytes = 64 << 10;

// Reported messages go back to the parser to be decoded into, sparing it
// the allocations of a new message (its list above all) and this thread
// the frees of memory that the other one allocated. They go back a batch
// at a time (one parser batch's worth, and whatever is left before the loop
// waits), enough of them to cover a batch in the queue and one in the
// parser's hands; only small ones are kept, and only so much memory in all,
// so that spares hold little beyond the queue.
constexpr size_t kSpareBatch = feedprobe::vrs::Parser::kMaxBatch;
constexpr size_t kSpares = 2 * kSpareBatch;
constexpr size_t kSpareBytes = 1 << 20;  // a message holding more is freed
constexpr size_t kSparesBudget = 8 << 20;

void Print(std::string_view text) {
  (void)feedprobe::WriteAll(STDOUT_FILENO, text);
}

// What the parser thread uses. The thread is never joined and may still be
// blocked in a read or a send when main returns, so it shares ownership of
// all of it: nothing it touches is destroyed under it.
struct Feed {
  std::unique_ptr<feedprobe::net::Conn> conn;
  std::unique_ptr<feedprobe::vrs::Parser> parser;
  // The library's default byte budget (kDefaultMaxQueuedBytes) bounds it.
  feedprobe::vrs::MessageQueue msgChan{100};
  feedprobe::vrs::ErrorQueue errChan{10};
  feedprobe::vrs::MessageQueue spares{kSpares, kSparesBudget};
};

struct Options {
  std::string host;
  int64_t port = 0;
};

ParsedOptions<Options> ParseOptions(int argc, char** argv) {
  ParsedOptions<Options> p;
  feedprobe::flags::FlagSet flags(argv[0]);
  flags.String("host", &p.options.host, "localhost", "VRS host to connect to");
  flags.Int("port", &p.options.port, 33005, "VRS port to connect to");
  const feedprobe::flags::ParseResult parsed =
      feedprobe::flags::ParseCommandLine(&flags, argc, argv);
  if (parsed.status != feedprobe::flags::ParseResult::Status::kOk) {
    p.exit_status = parsed.ExitStatus();
  }
  return p;
}

// The report loop on the main thread: takes messages, the parser's error,
// the signal and the cancellation, in that order of priority (the
// selector's), until the cancellation has been taken.
class ReportLoop {
 public:
  ReportLoop(std::shared_ptr<Feed> feed, feedprobe::sync::Queue<int>* signals,
             const feedprobe::log::Logger* log)
      : feed_(std::move(feed)),
        signals_(signals),
        log_(log),
        report_(Report::Clock::now(),
                {.mask_controls = isatty(STDOUT_FILENO) == 1}) {
    done_.reserve(kSpareBatch);
    done_costs_.reserve(kSpareBatch);
  }

  // Returns the exit status, 0.
  int Run();

 private:
  // Reports of messages that are ready one after another are gathered into
  // one write; whatever is gathered is written before the loop may wait,
  // before anything goes to standard error and before the process exits,
  // so every line still comes out in the order it was printed.
  void Flush() {
    Print(out_);
    out_.clear();
  }
  // Reported messages on their way back to the parser; those the spares do
  // not take are freed.
  void GiveBack() {
    (void)feed_->spares.TrySendSome(std::span(done_), done_costs_);
    done_.clear();
    done_costs_.clear();
  }
  void ReportOne();

  std::shared_ptr<Feed> feed_;
  feedprobe::sync::Queue<int>* signals_;
  const feedprobe::log::Logger* log_;
  Report report_;
  // The cancellation signal: ctx is the done event, cancel sets it.
  feedprobe::sync::StopEvent ctx_;
  std::string out_;
  std::vector<std::unique_ptr<feedprobe::vrs::VRSMessage>> done_;
  std::vector<size_t> done_costs_;
};

void ReportLoop::ReportOne() {
  size_t held = 0;  // HeldBytes, as the parser sent it
  std::unique_ptr<feedprobe::vrs::VRSMessage> msg =
      feed_->msgChan.Receive(&held);
  report_.Append(*msg, &out_);
  if (held <= kSpareBytes) {
    done_.push_back(std::move(msg));
    done_costs_.push_back(held);
    if (done_.size() == kSpareBatch) GiveBack();
  }
  if (out_.size() >= kGatherBytes) Flush();
}

int ReportLoop::Run() {
  Print("Receiving VRS JSON data... (Press Ctrl+C to stop)\n");
  Print(kRuleLine);
  const auto cancel = [this] { ctx_.Stop(); };
  enum Source { kDone, kSignal, kError, kMessage };
  feedprobe::sync::Selector sel(
      {&ctx_, signals_, &feed_->errChan, &feed_->msgChan});
  for (;;) {
    size_t ready = sel.Poll();
    if (ready == feedprobe::sync::Selector::kNone) {
      Flush();
      GiveBack();
      ready = sel.Wait();
    }
    switch (ready) {
      case kDone:
        out_ += "\nShutting down...\n";
        Flush();
        (void)feed_->conn->Close();
        return 0;
      case kSignal:
        (void)signals_->Receive();
        out_ += "\nReceived interrupt signal\n";
        cancel();
        break;
      case kError:
        Flush();
        log_->Print("Parser error: " +
                    std::string(feed_->errChan.Receive().message()));
        cancel();
        break;
      case kMessage:
        ReportOne();
        break;
    }
  }
}

int Run(const Options& o) {
  const feedprobe::log::Logger log(STDERR_FILENO);
  const std::string port_text = std::to_string(o.port);
  Print("Connecting to VRS JSON source at " + o.host + ":" + port_text +
        "...\n");
  const std::string addr = o.host + ":" + port_text;
  auto feed = std::make_shared<Feed>();
  feedprobe::Result<std::unique_ptr<feedprobe::net::Conn>> dialed =
      feedprobe::net::Dial(addr, DialOptions());
  if (!dialed.err.ok()) {
    return StartupFailure("Failed to connect to " + addr + ": " +
                              std::string(dialed.err.message()),
                          &log);
  }
  feed->conn = std::move(dialed.value);
  Print("Connected to " + addr + "\n");

  // The library's defaults bound the lines and the messages
  // (feedprobe/vrs/limits.h).
  feed->parser = feedprobe::vrs::NewParser(feed->conn.get(), "test");
  feedprobe::sync::Queue<int> sigChan(1);
  // Blocks the signals here, before the parser thread exists, so that only
  // the forwarder ever takes them.
  feedprobe::Result<std::unique_ptr<feedprobe::sync::SignalForwarder>> signals =
      feedprobe::sync::SignalForwarder::Start({SIGINT, SIGTERM}, &sigChan);
  if (!signals.err.ok()) return StartupFailure(signals.err.message(), &log);
  feedprobe::Result<feedprobe::sync::Thread> parser =
      feedprobe::sync::Thread::Start(
          [feed] {
            feed->parser->ParseStream(&feed->msgChan, &feed->errChan,
                                      &feed->spares);
          },
          {.name = "parser"});
  if (!parser.err.ok()) {
    return StartupFailure("parser: " + std::string(parser.err.message()), &log);
  }
  parser.value.Detach();
  return ReportLoop(feed, &sigChan, &log).Run();
}

}  // namespace
}  // namespace feed_probe

int main(int argc, char** argv) {
  return feedprobe::flags::Main(argc, argv, feed_probe::ParseOptions,
                                feed_probe::Run);
}
