// Runs the built feed-watch against feed-sim and its fault modes: the
// counters move as the feed says, connections that end are made again,
// /healthz follows the feed, and the options and the HTTP surface behave.
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/feed-watch/exposition_check.h"
#include "cmd/feed-watch/watch_testing.h"
#include "support/net/listen.h"

namespace feed_watch {
namespace {

using testing::Occurrences;

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::Eventually;
using ::testing::HasSubstr;
using testing::HttpGet;
using testing::HttpReply;
using testing::HttpRequest;
using ::testing::IsEmpty;
using testing::Metric;
using testing::Served;
using testing::StartSim;
using ::testing::StartsWith;
using testing::StartWatch;
using testing::Subprocess;

// The limit given to the Eventually calls in these tests. Process exits and raw requests carry
// shorter limits of their own, written where they are used.
constexpr milliseconds kWait = seconds(15);

std::string Feed(const std::string& name, const Served& sim) {
  return name + "=127.0.0.1:" + std::to_string(sim.port());
}

// Short waits between attempts, so that reconnecting takes moments.
const std::vector<std::string> kFast = {"-backoff-min", "20ms", "-backoff-max",
                                        "100ms"};

// Takes its list by value, so the short waits are appended to a copy and the caller's options keep
// their place in front. A watcher started without it runs on the default backoff.
std::vector<std::string> With(std::vector<std::string> args) {
  args.insert(args.end(), kFast.begin(), kFast.end());
  return args;
}

// Each faulty command line must end the process before it serves anything: exit code 2, the fault
// first on stderr, then the usage text.
TEST(FeedWatchTest, OptionFaultsExitTwoWithUsage) {
  // Paired by index with messages below: a case added here needs its text at the same position
  // there, since the loop runs to cases.size() and indexes both.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-feed", "127.0.0.1"},
      {"-feed", "=127.0.0.1:1"},
      {"-feed", "a=127.0.0.1:1", "-feed", "a=127.0.0.1:2"},
      {"-feed", "a\nb=127.0.0.1:1"},
      {"-feed", "bad\xffutf=127.0.0.1:1"},
      {"-feed", "nel\xc2\x85=127.0.0.1:1"},
      {"-feed", "a=b=127.0.0.1:1"},
      {"-feed", "127.0.0.1:1", "-listen", "127.0.0.1:99999"},
      {"-feed", "127.0.0.1:1", "-stale", "0s"},
      {"-feed", "127.0.0.1:1", "-backoff-min", "2s", "-backoff-max", "1s"},
      {"-feed", "127.0.0.1:1", "-backoff-min", "2m"},
      {"-feed", "127.0.0.1:1", "-http-conns", "0"},
      {"-feed", "127.0.0.1:1", "extra"},
      {"-nope"},
  };
  const std::vector<std::string> messages = {
      "no feed to watch: give -feed or -feeds",
      "invalid value \"127.0.0.1\" for flag -feed: address 127.0.0.1: "
      "missing port in address",
      "invalid value \"=127.0.0.1:1\" for flag -feed: empty name",
      "invalid value \"a=127.0.0.1:2\" for flag -feed: a second feed of that "
      "name",
      "invalid value \"a\\nb=127.0.0.1:1\" for flag -feed: name holds a "
      "control "
      "character",
      "invalid value \"bad\\xffutf=127.0.0.1:1\" for flag -feed: name is not "
      "valid UTF-8",
      "invalid value \"nel\\u0085=127.0.0.1:1\" for flag -feed: name holds a "
      "control character",
      "invalid value \"a=b=127.0.0.1:1\" for flag -feed: address holds \"=\"",
      "invalid value \"127.0.0.1:99999\" for flag -listen: address "
      "127.0.0.1:99999: invalid port",
      "invalid value \"0s\" for flag -stale: want a positive duration",
      "invalid value \"1s\" for flag -backoff-max: want at least "
      "-backoff-min 2s",
      "invalid value \"2m0s\" for flag -backoff-min: more than -backoff-max "
      "1m0s; raise that too",
      "invalid value \"0\" for flag -http-conns: want 1 to 65536",
      "unexpected argument: extra",
      "flag provided but not defined: -nope",
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(messages[i]);
    std::vector<std::string> argv = cases[i];
    argv.insert(argv.begin(), FP_BIN_DIR "/feed-watch");
    std::unique_ptr<Subprocess> p = Subprocess::Start(argv);
    ASSERT_NE(p, nullptr);
    const Subprocess::Exit exit = p->Wait(seconds(10));
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.code, 2);
    // StartsWith and not HasSubstr: nothing may be printed ahead of the fault, and the usage must
    // follow on the very next line.
    EXPECT_THAT(p->err(), StartsWith(messages[i] + "\nUsage of "));
    EXPECT_EQ(p->out(), "");
  }
  // Asking for help is no fault, so the code is 0, yet the text goes to stderr as it does for a
  // wrong option.
  std::unique_ptr<Subprocess> help =
      Subprocess::Start({FP_BIN_DIR "/feed-watch", "-h"});
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->Wait(seconds(10)).code, 0);
  EXPECT_THAT(help->err(), HasSubstr("  -feed string\n"));
}

TEST(FeedWatchTest, CannotListenExitsOne) {
  // Port 0 lets the kernel pick a free port. The listener has to live until the watcher has
  // exited, as holding the port is what makes the second bind fail.
  feedprobe::Result<std::unique_ptr<feedprobe::net::Listener>> taken =
      feedprobe::net::Listen("127.0.0.1:0");
  ASSERT_TRUE(taken.err.ok());
  std::unique_ptr<Subprocess> p =
      Subprocess::Start({FP_BIN_DIR "/feed-watch", "-feed", "127.0.0.1:1",
                         "-listen", taken.value->Addr()});
  ASSERT_NE(p, nullptr);
  const Subprocess::Exit exit = p->Wait(seconds(10));
  EXPECT_EQ(exit.code, 1);
  // The match stops at "bind: ", leaving the system's own wording of the error out of the test.
  // The exit code of 1 keeps this run-time failure apart from the 2 of a wrong option.
  EXPECT_THAT(p->err(), HasSubstr("feed-watch: listen tcp " +
                                  taken.value->Addr() + ": bind: "));
}

TEST(FeedWatchTest, CountersFollowTheFeedGarbageIncluded) {
  std::unique_ptr<Served> sim =
      StartSim({"-interval", "10ms", "-aircraft", "20", "-garbage", "0.5",
                "-seed", "3"});
  ASSERT_TRUE(sim->ok());
  std::unique_ptr<Served> watch =
      StartWatch(With({"-feed", Feed("sim", *sim)}));
  ASSERT_TRUE(watch->ok()) << watch->proc().err();
  // Thirty messages with garbage at 0.5 mean about fifteen garbage lines, enough for both the
  // blank and the undecodable kind to turn up before the counts are compared.
  EXPECT_TRUE(Eventually(
      [&] {
        return Metric(watch->port(), "feed_messages_total{feed=\"sim\"}") >= 30;
      },
      kWait));

  // Every number compared below comes from this one fetch. The feed goes on running, so values
  // from separate requests would not add up.
  const HttpReply r = HttpGet(watch->port(), "/metrics");
  ASSERT_EQ(r.status, 200);
  EXPECT_THAT(r.head, HasSubstr("Content-Type: text/plain; version=0.0.4; "
                                "charset=utf-8"));
  const ExpositionCheck page = CheckExposition(r.body);
  EXPECT_THAT(page.problems, IsEmpty());
  // A series that is absent is reported by name and read as -1, which lets the remaining checks
  // run instead of ending the test with an exception. No check below passes by mistake on the -1
  // alone, since the failure is already recorded.
  const auto at = [&](const std::string& series) {
    const auto it = page.samples.find(series);
    EXPECT_NE(it, page.samples.end()) << series;
    return it == page.samples.end() ? -1.0 : it->second;
  };
  EXPECT_EQ(at("feed_up{feed=\"sim\"}"), 1);
  EXPECT_EQ(at("feed_connects_total{feed=\"sim\"}"), 1);
  const double messages = at("feed_messages_total{feed=\"sim\"}");
  const double blank =
      at("feed_lines_skipped_total{feed=\"sim\",reason=\"blank\"}");
  const double bad =
      at("feed_lines_skipped_total{feed=\"sim\",reason=\"undecodable\"}");
  // The zero has to be on the page: a reason that never occurred still has its series, or the
  // lookup itself fails.
  EXPECT_EQ(at("feed_lines_skipped_total{feed=\"sim\",reason=\"oversized\"}"),
            0);
  // Half the documents come after a line that does not decode, some blank.
  EXPECT_GT(blank, 0);
  EXPECT_GT(bad, 0);
  // One page is one instant of counters that move together, but a line
  // may be counted before its message is: allow the one being read.
  const double lines = at("feed_lines_total{feed=\"sim\"}");
  // With 30 messages, 4 blank and 11 undecodable lines, feed_lines_total may be 45, or 46 when a
  // line has been counted and its outcome has not.
  EXPECT_GE(lines, messages + blank + bad);
  EXPECT_LE(lines, messages + blank + bad + 1);
  // A floor of 500 bytes for each of the 20 aircraft in a document: 30 messages must have brought
  // more than 300,000 bytes.
  EXPECT_GT(at("feed_bytes_total{feed=\"sim\"}"), 20 * 500 * messages);
  EXPECT_EQ(at("feed_aircraft{feed=\"sim\"}"), 20);
  // The four sources must share out the 20 aircraft exactly; one counted twice or under no source
  // would change the sum.
  double by_source = 0;
  for (const char* s : {"ADS-B", "MLAT", "TIS-B", "Satellite"}) {
    by_source += at("feed_aircraft_by_source{feed=\"sim\",source=\"" +
                    std::string(s) + "\"}");
  }
  EXPECT_EQ(by_source, 20);
  EXPECT_GT(at("feed_aircraft_positioned{feed=\"sim\"}"), 0);
  // The simulated positions are of 2024: old, but there.
  EXPECT_GT(at("feed_position_age_seconds{feed=\"sim\"}"), 0);
  // In Unix seconds 1.7e9 falls in November 2023, so a gauge left at zero, or one set from some
  // other clock such as uptime, fails here.
  EXPECT_GT(at("feed_last_message_timestamp_seconds{feed=\"sim\"}"), 1.7e9);
  // Decoding is timed whether it succeeds or not, but blank lines are not timed: 30 messages, 11
  // undecodable and 4 blank lines give a count of 41.
  EXPECT_EQ(at("feed_decode_seconds_count{feed=\"sim\"}"), messages + bad);

  // The log is read after Stop because its "stopped" line is written only on the way out.
  EXPECT_EQ(watch->Stop(), 0);
  EXPECT_THAT(watch->proc().err(),
              HasSubstr("feed sim: connected to 127.0.0.1:"));
  EXPECT_THAT(watch->proc().err(), HasSubstr("feed-watch: stopped\n"));
}

// Both ways of ending run side by side in one watcher, which also shows that the counters of two
// feeds stay apart.
TEST(FeedWatchTest, ReconnectsAfterCloseAndReset) {
  std::unique_ptr<Served> closing =
      StartSim({"-interval", "5ms", "-close-after", "3"});
  std::unique_ptr<Served> resetting =
      StartSim({"-interval", "5ms", "-reset-after", "3"});
  ASSERT_TRUE(closing->ok() && resetting->ok());
  std::unique_ptr<Served> watch = StartWatch(
      With({"-feed", Feed("fin", *closing), "-feed", Feed("rst", *resetting)}));
  ASSERT_TRUE(watch->ok()) << watch->proc().err();
  const int port = watch->port();
  // Three ends on each feed mean that each was connected again at least twice, so one lucky
  // reconnect is not enough.
  EXPECT_TRUE(Eventually(
      [&] {
        return Metric(port,
                      "feed_disconnects_total{feed=\"fin\",reason=\"eof\"}") >=
                   3 &&
               Metric(
                   port,
                   "feed_disconnects_total{feed=\"rst\",reason=\"error\"}") >=
                   3;
      },
      kWait));
  const HttpReply r = HttpGet(port, "/metrics");
  const ExpositionCheck page = CheckExposition(r.body);
  EXPECT_THAT(page.problems, IsEmpty());
  const auto& s = page.samples;
  const double fin_eofs =
      s.at("feed_disconnects_total{feed=\"fin\",reason=\"eof\"}");
  // An orderly close counts only as eof and a reset only as error; each feed's other reason must
  // still be present, at zero.
  EXPECT_EQ(s.at("feed_disconnects_total{feed=\"fin\",reason=\"error\"}"), 0);
  EXPECT_EQ(s.at("feed_disconnects_total{feed=\"rst\",reason=\"eof\"}"), 0);
  // Every connection that ended in order delivered its three documents.
  EXPECT_GE(s.at("feed_messages_total{feed=\"fin\"}"), 3 * fin_eofs);
  // After 4 ends there have been 4 connects while the next attempt is awaited, or 5 once it has
  // succeeded.
  EXPECT_GE(s.at("feed_connects_total{feed=\"fin\"}"), fin_eofs);
  EXPECT_LE(s.at("feed_connects_total{feed=\"fin\"}"), fin_eofs + 1);
  // Only one message is asked for, not three per connection: a reset can throw away data that had
  // arrived but was not yet read.
  EXPECT_GE(s.at("feed_messages_total{feed=\"rst\"}"), 1);
  EXPECT_EQ(watch->Stop(), 0);
  const std::string& log = watch->proc().err();
  EXPECT_THAT(log, HasSubstr("feed fin: disconnected: end of stream\n"));
  // The text between these two parts holds addresses, with a port that differs from run to run, so
  // the line is matched in pieces.
  EXPECT_THAT(log, HasSubstr("feed rst: disconnected: read tcp "));
  EXPECT_THAT(log, HasSubstr(": connection reset by peer\n"));
}

TEST(FeedWatchTest, HealthFollowsTheFeedAwayAndBack) {
  std::unique_ptr<Served> sim = StartSim({"-interval", "20ms"});
  ASSERT_TRUE(sim->ok());
  // Kept because the simulator that comes back must use the same port: the watcher goes on dialing
  // the address it was given at the start.
  const int sim_port = sim->port();
  // 300ms is fifteen of the simulator's 20ms intervals, leaving room for a slow machine while the
  // feed runs and a short wait once it stops.
  std::unique_ptr<Served> watch =
      StartWatch(With({"-feed", Feed("sim", *sim), "-stale", "300ms"}));
  ASSERT_TRUE(watch->ok()) << watch->proc().err();
  const int port = watch->port();
  const auto health = [&] { return HttpGet(port, "/healthz"); };
  EXPECT_TRUE(Eventually([&] { return health().status == 200; }, kWait));
  EXPECT_EQ(health().body, "ok: every feed delivered a message within 300ms\n");

  EXPECT_EQ(sim->Stop(), 0);
  EXPECT_TRUE(Eventually([&] { return health().status == 503; }, kWait));
  EXPECT_EQ(health().body, "stale: sim (no message within 300ms)\n");
  EXPECT_EQ(Metric(port, "feed_up{feed=\"sim\"}"), 0);
  // Refused again and again, but logged once.
  EXPECT_TRUE(Eventually(
      [&] {
        return Metric(port, "feed_connect_failures_total{feed=\"sim\"}") >= 3;
      },
      kWait));

  // The second argument puts the new simulator on the old port, where the watcher's next attempt
  // finds it.
  sim = StartSim({"-interval", "20ms"}, sim_port);
  ASSERT_TRUE(sim->ok());
  EXPECT_TRUE(Eventually([&] { return health().status == 200; }, kWait));
  // Refused attempts go to the failure counter, so only the first connection and the one after the
  // outage are counted.
  EXPECT_EQ(Metric(port, "feed_connects_total{feed=\"sim\"}"), 2);
  EXPECT_EQ(Metric(port, "feed_up{feed=\"sim\"}"), 1);
  EXPECT_EQ(watch->Stop(), 0);
  const std::string& log = watch->proc().err();
  EXPECT_EQ(Occurrences(log, "feed sim: connected to"), 2u) << log;
  EXPECT_EQ(Occurrences(log, "feed sim: disconnected: end of stream"), 1u)
      << log;
  // The disconnect line already tells of the outage, so the three or more refusals after it add
  // nothing to the log. A feed that was never connected does get this line, once, as the next test
  // shows.
  EXPECT_EQ(Occurrences(log, "feed sim: cannot connect"), 0u) << log;
}

TEST(FeedWatchTest, FeedThatNeverAnswersIsLoggedOnceAndStops) {
  // A port nobody listens on.
  int port = 0;
  {
    // The listener is opened only to learn a free port number; it closes at the end of this block,
    // and dialing that port is then refused.
    feedprobe::Result<std::unique_ptr<feedprobe::net::Listener>> l =
        feedprobe::net::Listen("127.0.0.1:0");
    ASSERT_TRUE(l.err.ok());
    port = l.value->Port();
  }
  std::unique_ptr<Served> watch =
      StartWatch(With({"-feed", "gone=127.0.0.1:" + std::to_string(port)}));
  ASSERT_TRUE(watch->ok()) << watch->proc().err();
  // Waiting for five failures gives the count of one log line its meaning: four more refusals have
  // passed in silence.
  EXPECT_TRUE(Eventually(
      [&] {
        return Metric(watch->port(),
                      "feed_connect_failures_total{feed=\"gone\"}") >= 5;
      },
      kWait));
  EXPECT_EQ(HttpGet(watch->port(), "/healthz").status, 503);
  // Stopping must not hang on a feed that is forever being retried, so the shutdown is timed.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(watch->Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(5));
  const std::string& log = watch->proc().err();
  EXPECT_EQ(Occurrences(log, "feed gone: cannot connect: dial tcp 127.0.0.1:" +
                                 std::to_string(port) +
                                 ": connect: connection refused\n"),
            1u)
      << log;
}

// The feed here is not expected to answer, which makes 503 from /healthz the sign that a request
// reached that page; a wrong path would give 404.
TEST(FeedWatchTest, OnlyGetAndHeadOfTwoPaths) {
  std::unique_ptr<Served> watch = StartWatch({"-feed", "127.0.0.1:1"});
  ASSERT_TRUE(watch->ok()) << watch->proc().err();
  const int port = watch->port();
  const HttpReply missing = HttpGet(port, "/nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(HttpGet(port, "/metrics/").status, 404);
  // The three bytes "abc" match the Content-Length, so the request is complete and the method
  // alone is what gets it refused.
  const HttpReply post =
      HttpRequest(port,
                  "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n"
                  "Connection: close\r\n\r\nabc",
                  seconds(5));
  EXPECT_EQ(post.status, 405);
  EXPECT_THAT(post.head, HasSubstr("Allow: GET, HEAD"));
  // HEAD gives the status of the same GET with no body after the headers.
  const HttpReply head = HttpRequest(
      port, "HEAD /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
      seconds(5));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // The query is no part of the path match: the page comes back as if "?x=1" were not there.
  const HttpReply query = HttpGet(port, "/metrics?x=1");
  EXPECT_EQ(query.status, 200);
  EXPECT_THAT(query.body, HasSubstr("# TYPE feed_up gauge\n"));
  // The target is 2001 characters long with its slash, and is refused for its length, not answered
  // with 404 as an unknown path.
  EXPECT_EQ(HttpGet(port, "/" + std::string(2000, 'a')).status, 414);
  // The absolute form of a target, as a proxy sends it (RFC 9112, 3.2.2).
  for (const char* target :
       {"http://127.0.0.1/healthz", "HTTP://127.0.0.1:9650/healthz?x=1"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(
        HttpRequest(port,
                    "GET " + std::string(target) +
                        " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                    seconds(5))
            .status,
        503);
  }
  // No path is "/", the status page.
  EXPECT_EQ(HttpGet(port, "http://127.0.0.1").status, 200);
  // An HTTP/1.0 request without a Host header is fine.
  EXPECT_EQ(
      HttpRequest(port, "GET /healthz HTTP/1.0\r\n\r\n", seconds(5)).status,
      503);
  // The odd and refused requests above must leave the watcher able to end in order.
  EXPECT_EQ(watch->Stop(), 0);
}

}  // namespace
}  // namespace feed_watch
