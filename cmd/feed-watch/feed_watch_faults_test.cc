// Runs the built feed-watch against scripted feed servers and hostile
// inputs: what it counts of bytes, lines and documents that are no feed
// messages, what it does with a closed log pipe, and its -version.
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/feed-watch/exposition_check.h"
#include "cmd/feed-watch/watch_testing.h"
#include "support/testing/server.h"

namespace feed_watch {
namespace {

using feedprobe::testing::TestServer;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::Eventually;
using ::testing::HasSubstr;
using testing::HttpGet;
using ::testing::IsEmpty;
using testing::Metric;
using testing::Served;
using testing::StartSim;
using testing::StartWatch;
using testing::Subprocess;

// Handed to Eventually and Accept as the time to wait. It is far above what the steps should need,
// so that a slow machine does not fail the test.
constexpr milliseconds kWait = seconds(15);

std::string FeedOf(const std::string& name, int port) {
  return name + "=127.0.0.1:" + std::to_string(port);
}

// feed-watch watching one scripted server, connected.
struct Scripted {
  // Started when the struct is made, so its port is known before feed-watch gets its arguments;
  // Start checks for null.
  std::unique_ptr<TestServer> server = TestServer::Start();
  std::unique_ptr<Served> watch;

  // True once feed-watch is up and its connection has been accepted, so a test may send right
  // after. Options in more follow the defaults. The watch member is null until this has run, and
  // At must not be called before.
  bool Start(std::vector<std::string> more = {}) {
    if (server == nullptr) return false;
    std::vector<std::string> args = {
        "-feed",        FeedOf("s", server->port()),
        "-backoff-min", "20ms",
        "-backoff-max", "100ms"};
    args.insert(args.end(), more.begin(), more.end());
    watch = StartWatch(args);
    return watch->ok() && server->Accept(kWait);
  }
  double At(const std::string& series) { return Metric(watch->port(), series); }
};

TEST(FeedWatchFaultsTest, BytesCountAsTheyArriveBeforeAnyNewline) {
  Scripted s;
  ASSERT_TRUE(s.Start());
  // 200 KB of a line that never ends, sent in pieces.
  const std::string piece(20000, 'x');
  // Each piece is awaited before the next is sent, so the counter must stand at exactly 20000,
  // then 40000, up to 200000, while the line is still open.
  for (int i = 1; i <= 10; ++i) {
    s.server->Send(piece);
    EXPECT_TRUE(Eventually(
        [&] {
          return s.At("feed_bytes_total{feed=\"s\"}") ==
                 static_cast<double>(i * piece.size());
        },
        kWait))
        << i;
  }
  EXPECT_EQ(s.At("feed_lines_total{feed=\"s\"}"), 0);
  // Stopping in the middle of an unfinished line is still an orderly exit.
  EXPECT_EQ(s.watch->Stop(), 0);
}

TEST(FeedWatchFaultsTest, OnlyDocumentsWithAnAcListArrayAreMessages) {
  Scripted s;
  // With an hour allowed, the 503 below can only come from having had no message at all, and the
  // later 200 cannot lapse on a slow machine.
  ASSERT_TRUE(s.Start({"-stale", "1h"}));
  // Valid JSON in five shapes that do not count: empty object, null, another key, a null acList,
  // and an acList that is not at the top level.
  s.server->Send(
      "{}\nnull\n{\"foo\":1}\n{\"acList\":null}\n{\"x\":{\"acList\":[]}}\n");
  ASSERT_TRUE(Eventually(
      [&] {
        return s.At(
                   "feed_lines_skipped_total{feed=\"s\",reason=\"no_"
                   "aclist\"}") == 5;
      },
      kWait));
  // Read after the wait above, when all five lines have been handled, so a zero here is final.
  EXPECT_EQ(s.At("feed_messages_total{feed=\"s\"}"), 0);
  EXPECT_EQ(s.At("feed_lines_total{feed=\"s\"}"), 5);
  // Heartbeats alone do not make a feed healthy.
  EXPECT_EQ(HttpGet(s.watch->port(), "/healthz").status, 503);
  // An empty array is enough for a message, and the key matches whatever its case. Only the second
  // document holds an aircraft, hence the 1 below.
  s.server->Send("{\"acList\":[]}\n{\"ACLIST\":[{\"Icao\":\"1\"}]}\n");
  ASSERT_TRUE(Eventually(
      [&] { return s.At("feed_messages_total{feed=\"s\"}") == 2; }, kWait));
  EXPECT_EQ(HttpGet(s.watch->port(), "/healthz").status, 200);
  EXPECT_EQ(s.At("feed_aircraft{feed=\"s\"}"), 1);
  EXPECT_EQ(s.watch->Stop(), 0);
}

// Long lines take a while to decode; every page must still add up.
TEST(FeedWatchFaultsTest, EveryScrapeShowsLinesAsMessagesPlusSkipped) {
  std::unique_ptr<Served> sim =
      StartSim({"-interval", "1ms", "-aircraft", "3000", "-garbage", "0.3"});
  ASSERT_TRUE(sim->ok());
  std::unique_ptr<Served> watch =
      StartWatch({"-feed", "127.0.0.1:" + std::to_string(sim->port())});
  ASSERT_TRUE(watch->ok());
  // Left without its closing brace so that a series can either close it or add a reason label
  // first.
  const std::string f =
      "{feed=\"127.0.0.1:" + std::to_string(sim->port()) + "\"";
  int pages = 0;
  double lines = 0;
  const auto deadline = std::chrono::steady_clock::now() + seconds(3);
  // Runs for at least three seconds and on until more than 20 lines were seen, as fewer would
  // prove little. The break at the end bounds the wait if lines never come, and the check after
  // the loop then fails.
  while (std::chrono::steady_clock::now() < deadline || lines <= 20) {
    const ExpositionCheck page =
        CheckExposition(HttpGet(watch->port(), "/metrics").body);
    ASSERT_THAT(page.problems, IsEmpty());
    const auto& at = page.samples;
    lines = at.at("feed_lines_total" + f + "}");
    double sum = at.at("feed_messages_total" + f + "}");
    // The list has to name each skip reason in use; one left out would make the sum fall short.
    for (const char* r : {"blank", "undecodable", "oversized", "no_aclist"}) {
      sum += at.at("feed_lines_skipped_total" + f + ",reason=\"" + r + "\"}");
    }
    // Exact equality on one page requires that a line and its outcome become visible together.
    ASSERT_EQ(lines, sum) << "page " << pages;
    ++pages;
    if (std::chrono::steady_clock::now() > deadline + kWait) break;
  }
  EXPECT_GT(lines, 20);
  EXPECT_EQ(watch->Stop(), 0);
}

TEST(FeedWatchFaultsTest, ClosedLogPipeIsCountedNotFatal) {
  std::unique_ptr<Served> sim =
      StartSim({"-interval", "5ms", "-close-after", "2"});
  ASSERT_TRUE(sim->ok());
  std::unique_ptr<Served> watch =
      StartWatch({"-feed", FeedOf("sim", sim->port()), "-backoff-min", "20ms",
                  "-backoff-max", "40ms"});
  ASSERT_TRUE(watch->ok());
  // As `feed-watch 2>&1 | head -1` leaves it; every reconnection logs.
  watch->proc().CloseStderr();
  // Failed log writes are counted, and the count is read over HTTP, the way still open once the
  // pipe is closed.
  EXPECT_TRUE(Eventually(
      [&] {
        return Metric(watch->port(), "feed_watch_log_write_failures_total") >=
               5;
      },
      kWait));
  // Shows that the feed went on being reconnected while logging failed.
  EXPECT_GE(Metric(watch->port(), "feed_connects_total{feed=\"sim\"}"), 3);
  EXPECT_EQ(watch->Stop(), 0);
}

// Standard output a full pipe that nobody reads: the listening line waits a
// tenth of a second at most, so SIGTERM still ends the watcher at once, and
// the log has the line, date-stamped.
TEST(FeedWatchFaultsTest, AFullOutputPipeDoesNotHoldOffSigterm) {
  // head fills the pipe to its 64 KiB exactly, then feed-watch writes.
  std::unique_ptr<Subprocess> p = Subprocess::Start(
      {"/bin/sh", "-c", "head -c 65536 /dev/zero && exec \"$0\" \"$@\"",
       FP_BIN_DIR "/feed-watch", "-listen", "127.0.0.1:0", "-feed",
       "127.0.0.1:1"},
      {.out = feedprobe::testing::Sink::kStalled});
  ASSERT_NE(p, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (p->err().find("listening on") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    p->CollectFor(milliseconds(20));
  }
  ASSERT_THAT(p->err(), HasSubstr("feed-watch: listening on 127.0.0.1:"));
  // "YYYY/MM/DD HH:MM:SS " before it, as before every log line.
  const std::string& log = p->err();
  const size_t at = log.find("feed-watch: listening on");
  const size_t line = log.rfind('\n', at);
  EXPECT_EQ(at - (line == std::string::npos ? 0 : line + 1), 20u) << log;
  const auto start = std::chrono::steady_clock::now();
  p->Signal(SIGTERM);
  const Subprocess::Exit exit = p->Wait(seconds(10));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(2));
}

// Standard error a full pipe that nobody reads while 40 feeds log every
// connection: the log waits its tenth of a second once for the stall, then
// drops lines at once, so the feeds' counters go on and SIGTERM ends the
// watcher at once. Waiting a tenth of a second for each line instead let a
// feed count a connection every few seconds and kept SIGTERM off for minutes.
TEST(FeedWatchFaultsTest, AFullLogPipeHoldsNoFeedNorSigterm) {
  std::unique_ptr<Served> sim = StartSim(
      {"-interval", "20ms", "-close-after", "1", "-max-clients", "200"});
  ASSERT_TRUE(sim->ok());
  // The stalled pipe is the child's standard output: the shell fills it and
  // hands it to feed-watch as standard error, whose standard output goes to
  // the captured pipe.
  std::vector<std::string> argv = {
      "/bin/sh",
      "-c",
      "head -c 65536 /dev/zero && exec \"$0\" \"$@\" 3>&1 1>&2 2>&3 3>&-",
      FP_BIN_DIR "/feed-watch",
      "-listen",
      "127.0.0.1:0",
      "-backoff-min",
      "20ms",
      "-backoff-max",
      "40ms"};
  for (int i = 0; i < 40; ++i) {
    argv.push_back("-feed");
    argv.push_back(FeedOf("f" + std::to_string(i), sim->port()));
  }
  std::unique_ptr<Subprocess> p =
      Subprocess::Start(argv, {.out = feedprobe::testing::Sink::kStalled});
  ASSERT_NE(p, nullptr);
  const std::string kListening = "feed-watch: listening on 127.0.0.1:";
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (p->err().find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    p->CollectFor(milliseconds(20));
  }
  ASSERT_TRUE(p->err().starts_with(kListening)) << p->err();
  const int port = std::stoi(p->err().substr(kListening.size()));
  EXPECT_TRUE(Eventually(
      [&] { return Metric(port, "feed_connects_total{feed=\"f0\"}") >= 10; },
      kWait))
      << Metric(port, "feed_connects_total{feed=\"f0\"}");
  EXPECT_GE(Metric(port, "feed_watch_log_write_failures_total"), 100);
  const auto start = std::chrono::steady_clock::now();
  p->Signal(SIGTERM);
  const Subprocess::Exit exit = p->Wait(seconds(30));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(2));
}

TEST(FeedWatchFaultsTest, VersionAndBuildInfo) {
  std::unique_ptr<Subprocess> p =
      Subprocess::Start({FP_BIN_DIR "/feed-watch", "-version"});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Wait(seconds(10)).code, 0);
  // The whole output is compared, so the version compiled into this test must be the one in the
  // binary.
  EXPECT_EQ(p->out(), "feed-watch " FP_VERSION "\n");
  EXPECT_EQ(p->err(), "");

  // The feed need not answer: build and process figures do not depend on one.
  std::unique_ptr<Served> watch = StartWatch({"-feed", "127.0.0.1:1"});
  ASSERT_TRUE(watch->ok());
  const ExpositionCheck page =
      CheckExposition(HttpGet(watch->port(), "/metrics").body);
  EXPECT_THAT(page.problems, IsEmpty());
  EXPECT_EQ(
      page.samples.at("feed_watch_build_info{version=\"" FP_VERSION "\"}"), 1);
  for (const char* m :
       {"process_cpu_seconds_total", "process_resident_memory_bytes",
        "process_open_fds", "process_start_time_seconds", "process_max_fds",
        "process_virtual_memory_bytes"}) {
    SCOPED_TRACE(m);
    // Asserted first, because at() throws for a series that is not there.
    ASSERT_EQ(page.samples.count(m), 1u);
    EXPECT_GT(page.samples.at(m), 0);
  }
  EXPECT_EQ(watch->Stop(), 0);
}

}  // namespace
}  // namespace feed_watch
