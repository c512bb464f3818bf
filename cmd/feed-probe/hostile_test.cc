// Runs the built feed-probe against loopback servers that misbehave: feeds
// cut at every byte, stalls, resets, huge lines, a reader that stops
// reading (also on a non-blocking pipe), signal storms, readers that go away
// and callsigns that would drive a terminal.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "feedprobe/sync/stop_event.h"
#include "feedprobe/sync/thread.h"
#include "support/testing/server.h"
#include "support/testing/subprocess.h"
#include "support/testing/thread.h"

namespace {

using feedprobe::testing::Sink;
using feedprobe::testing::Subprocess;
using feedprobe::testing::TestServer;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::MatchesRegex;

const std::string kRule = std::string(40, '-') + "\n";
constexpr std::string_view kSignalLine = "\nReceived interrupt signal\n";
constexpr std::string_view kFarewell = "\nShutting down...\n";
constexpr char kLogStamp[] =
    "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

std::unique_ptr<Subprocess> ProbeAt(int port, Subprocess::Options opts = {}) {
  std::unique_ptr<Subprocess> p =
      Subprocess::Start({FP_BIN_DIR "/feed-probe", "-host", "127.0.0.1",
                         "-port", std::to_string(port)},
                        opts);
  EXPECT_NE(p, nullptr);
  return p;
}

// The connecting and connected lines.
std::string Connecting(int port) {
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  return "Connecting to VRS JSON source at " + addr + "...\nConnected to " +
         addr + "\n";
}

std::string Banner(int port) {
  return Connecting(port) +
         "Receiving VRS JSON data... (Press Ctrl+C to stop)\n" + kRule;
}

// One feed line and what its report prints after "Message N: ".
struct Line {
  std::string feed;
  int64_t aircraft;
  std::string body;
};

const Line kSmall = {"{\"acList\":[{\"Icao\":\"ABC123\",\"Mlat\":true}]}\n", 1,
                     "1 aircraft\n  ICAO: ABC123  Src: MLAT\n"};

// Three messages and lines that decode to nothing, with CRLF, multi-byte
// UTF-8 white space around a document and a multi-byte callsign, so that
// cuts land inside characters too.
const std::vector<Line> kMixed = {
    {"{\"acList\":[{\"Icao\":\"40a1f2\",\"Call\":\"\xc3\x85\xc3\x84\xc3\x96"
     "12\",\"Alt\":3475,\"Mlat\":true}]}\r\n",
     1,
     "1 aircraft\n  ICAO: 40A1F2  Call: \xc3\x85\xc3\x84\xc3\x96"
     "12     Alt:  3475 ft  Src: MLAT\n"},
    {"\xc2\xa0{\"acList\":[]}\xe3\x80\x80\nnot json\n\n \t\r\n", 0,
     "0 aircraft\n"},
    {"{\"acList\":[{\"Icao\":\"C0FFEE\",\"Lat\":53.42139,\"Long\":-6.27001,"
     "\"Tisb\":true},{\"Icao\":\"1\"},{\"Icao\":\"2\"},{\"Icao\":\"3\"}]}\n",
     4,
     "4 aircraft\n  ICAO: C0FFEE  Pos:  53.421\xc2\xb0,   -6.270\xc2\xb0  "
     "Src: TIS-B\n  ICAO: 000001  Src: ADS-B\n  ICAO: 000002  Src: ADS-B\n"
     "  ... and 1 more aircraft\n"},
};

std::string Repeat(const std::vector<Line>& lines, int times) {
  std::string feed;
  for (int i = 0; i < times; ++i) {
    for (const Line& l : lines) feed += l.feed;
  }
  return feed;
}

// What a standard output holds after the banner: reports numbered from 1 in
// order, the n-th showing lines[(n - 1) % size] (with the statistics line on
// every tenth), signal lines among them, then perhaps the farewell.
struct Transcript {
  bool banner = false;
  int64_t reports = 0;
  int signals = 0;
  bool farewell = false;
  std::string rest;  // what is none of these
};

// Takes the statistics line of the n-th message from *out if it is there.
bool TakeStats(int64_t n, int64_t aircraft, std::string_view* out) {
  const std::string head = "Stats: " + std::to_string(n) + " messages, " +
                           std::to_string(aircraft) + " total aircraft, ";
  if (!out->starts_with(head)) return false;
  std::string_view s = out->substr(head.size());
  size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == 0 || i + 2 > s.size() || s[i] != '.' || s[i + 1] < '0' ||
      s[i + 1] > '9') {
    return false;
  }
  s.remove_prefix(i + 2);
  if (!s.starts_with("s elapsed\n")) return false;
  *out = s.substr(10);
  return true;
}

Transcript Walk(std::string_view out, int port,
                const std::vector<Line>& lines) {
  Transcript t;
  const std::string banner = Banner(port);
  if (out.starts_with(banner)) {
    t.banner = true;
    out.remove_prefix(banner.size());
  }
  int64_t aircraft = 0;
  while (t.banner && !out.empty()) {
    if (out.starts_with(kSignalLine)) {
      ++t.signals;
      out.remove_prefix(kSignalLine.size());
      continue;
    }
    if (out == kFarewell) {
      t.farewell = true;
      out = {};
      break;
    }
    const Line& line = lines[static_cast<size_t>(t.reports) % lines.size()];
    const int64_t n = t.reports + 1;
    const std::string head = "Message " + std::to_string(n) + ": " + line.body;
    std::string_view s = out;
    if (!s.starts_with(head)) break;
    s.remove_prefix(head.size());
    if (n % 10 == 0 && !TakeStats(n, aircraft + line.aircraft, &s)) break;
    if (!s.starts_with(kRule)) break;
    s.remove_prefix(kRule.size());
    out = s;
    aircraft += line.aircraft;
    t.reports = n;
  }
  t.rest = std::string(out.substr(0, 200));
  return t;
}

// A run that reported `reports` messages, then shut down in order on one
// signal, with nothing else on standard output.
void ExpectShutdownOnOneSignal(const Transcript& t, int64_t reports) {
  EXPECT_TRUE(t.banner);
  EXPECT_EQ(t.reports, reports);
  EXPECT_EQ(t.signals, 1);
  EXPECT_TRUE(t.farewell);
  EXPECT_EQ(t.rest, "");
}

// Sends the pieces from a thread of its own, with a pause after each, while
// the test thread collects the output. Declare the thread before the
// Subprocess, so that on an early return the child is killed (ending any
// blocked send) before the thread is joined.
feedprobe::sync::Thread SendPieces(TestServer* server,
                                   std::vector<std::string> pieces,
                                   microseconds pause) {
  return feedprobe::testing::StartThread(
      [server, pieces = std::move(pieces), pause] {
        for (const std::string& piece : pieces) {
          server->Send(piece);
          if (pause.count() > 0) std::this_thread::sleep_for(pause);
        }
      });
}

// Sends chunk over and over, as fast as the client takes it, from a thread
// of its own until destroyed. Declare it before the Subprocess, as above.
class Flood {
 public:
  Flood(TestServer* server, std::string chunk)
      : thread_(feedprobe::testing::StartThread(
            [this, server, chunk = std::move(chunk)] {
              size_t at = 0;
              while (!stop_.stopped()) {
                const size_t n = server->SendFor(
                    std::string_view(chunk).substr(at), milliseconds(50));
                at = (at + n) % chunk.size();
                if (n == 0) (void)stop_.WaitFor(milliseconds(5));
              }
            })) {}
  // The thread is joined after this, as members go in reverse order.
  ~Flood() { stop_.Stop(); }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

 private:
  feedprobe::sync::StopEvent stop_;
  feedprobe::sync::Thread thread_;
};

std::string Nth(int64_t n) { return "Message " + std::to_string(n) + ": "; }

TEST(HostileFeedTest, CutFeedsGiveTheSameReportsAsWholeLines) {
  const std::string unit = Repeat(kMixed, 1);
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    microseconds pause;
    int units;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"whole, at once", {Repeat(kMixed, 100)}, microseconds(0), 100});
  {
    Case c{"one byte at a time", {}, microseconds(100), 2};
    for (char b : Repeat(kMixed, c.units)) c.pieces.emplace_back(1, b);
    cases.push_back(std::move(c));
  }
  {
    // Unit k is cut after its k-th byte: the send ends there, and the next
    // one carries the rest of it and the head of unit k + 1.
    Case c{"cut at every point", {}, microseconds(1000), 0};
    std::string piece;
    for (size_t k = 1; k < unit.size(); ++k, ++c.units) {
      c.pieces.push_back(piece + unit.substr(0, k));
      piece = unit.substr(k);
    }
    c.pieces.push_back(piece);
    cases.push_back(std::move(c));
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TestServer> server = TestServer::Start();
    ASSERT_NE(server, nullptr);
    feedprobe::sync::Thread sender;
    auto p = ProbeAt(server->port());
    ASSERT_TRUE(server->Accept(seconds(20)));
    sender = SendPieces(server.get(), std::move(c.pieces), c.pause);
    const int64_t want = int64_t{c.units} * static_cast<int64_t>(kMixed.size());
    ASSERT_TRUE(p->WaitForStdout(Nth(want), seconds(60))) << p->out();
    p->Signal(SIGTERM);
    Subprocess::Exit exit = p->Wait(seconds(20));
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.code, 0);
    ExpectShutdownOnOneSignal(Walk(p->out(), server->port(), kMixed), want);
    EXPECT_EQ(p->err(), "");
  }
}

TEST(HostileFeedTest, SilenceCostsNoOutputAndNoCpu) {
  constexpr int kBefore = 500;
  const std::string half = kSmall.feed.substr(0, kSmall.feed.size() / 2);
  struct Case {
    const char* name;
    std::string tail;  // sent after the complete lines
    bool close;        // then the server ends the connection
  };
  const std::vector<Case> cases = {
      {"between lines", "", false},
      {"in the middle of a line", half, false},
      {"closed in the middle of a line", half, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TestServer> server = TestServer::Start();
    ASSERT_NE(server, nullptr);
    auto p = ProbeAt(server->port());
    ASSERT_TRUE(server->Accept(seconds(20)));
    server->Send(Repeat({kSmall}, kBefore) + c.tail);
    if (c.close) server->Close();
    ASSERT_TRUE(p->WaitForStdout(Nth(kBefore), seconds(30)));
    p->CollectFor(milliseconds(200));  // lets the last report finish
    const size_t printed = p->out().size();
    feedprobe::Result<std::chrono::nanoseconds> before = p->CpuTime();
    p->CollectFor(seconds(1));
    feedprobe::Result<std::chrono::nanoseconds> after = p->CpuTime();
    ASSERT_TRUE(before.err.ok()) << before.err.message();
    ASSERT_TRUE(after.err.ok()) << after.err.message();
    EXPECT_LT(after.value - before.value, milliseconds(100));
    EXPECT_EQ(p->out().size(), printed);
    int64_t want = kBefore;
    if (!c.close) {
      // The stream goes on where it stopped.
      server->Send(kSmall.feed.substr(c.tail.size()) + kSmall.feed);
      want += 2;
      ASSERT_TRUE(p->WaitForStdout(Nth(want), seconds(30)));
    }
    p->Signal(SIGINT);
    Subprocess::Exit exit = p->Wait(seconds(20));
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.code, 0);
    ExpectShutdownOnOneSignal(Walk(p->out(), server->port(), {kSmall}), want);
    EXPECT_EQ(p->err(), "");
  }
}

TEST(HostileFeedTest, ResetAfterQueuedMessagesReportsAPrefixAndShutsDown) {
  constexpr int kLines = 500;
  for (const std::string tail : {"", "{\"acList\":[{\"Ic"}) {
    SCOPED_TRACE(tail.empty() ? "after a newline" : "in a line");
    std::unique_ptr<TestServer> server = TestServer::Start();
    ASSERT_NE(server, nullptr);
    auto p = ProbeAt(server->port());
    ASSERT_TRUE(server->Accept(seconds(20)));
    // Connected for sure: a reset during the connect fails the connect.
    ASSERT_TRUE(p->WaitForStdout(kRule, seconds(20)));
    server->Send(Repeat({kSmall}, kLines) + tail);
    // Every byte is in the client's socket before the reset, which would
    // otherwise discard what is still unsent.
    ASSERT_TRUE(server->WaitDelivered(seconds(20)));
    server->Reset();
    Subprocess::Exit exit = p->Wait(seconds(30));
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.code, 0);
    Transcript t = Walk(p->out(), server->port(), {kSmall});
    EXPECT_TRUE(t.banner);
    // The error is queued after the last message, when at most a queue's
    // worth (100) is still waiting: those may be cut off by the shutdown.
    EXPECT_GE(t.reports, kLines - 100);
    EXPECT_LE(t.reports, kLines);
    EXPECT_EQ(t.signals, 0);
    EXPECT_TRUE(t.farewell);
    EXPECT_EQ(t.rest, "");
    EXPECT_THAT(p->err(), MatchesRegex(std::string(kLogStamp) +
                                       "Parser error: VRS parser error from "
                                       "test: .*connection reset by peer\n"));
  }
}

// A server that accepts, sends its lines and resets at once, most often
// before the client has looked at its new connection at all: the connection
// was made, so the lines are reported and the reset is a read error, never
// a failed connect. Repeated, since where the reset lands varies.
TEST(HostileFeedTest, ResetRightAfterAcceptIsAReadErrorNotAFailedConnect) {
  constexpr int kLines = 3;
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::unique_ptr<TestServer> server = TestServer::Start();
    ASSERT_NE(server, nullptr);
    auto p = ProbeAt(server->port());
    ASSERT_TRUE(server->Accept(seconds(20)));
    server->Send(Repeat({kSmall}, kLines));
    ASSERT_TRUE(server->WaitDelivered(seconds(20)));
    server->Reset();
    Subprocess::Exit exit = p->Wait(seconds(30));
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.code, 0);
    Transcript t = Walk(p->out(), server->port(), {kSmall});
    EXPECT_TRUE(t.banner);
    // Queued messages compete with the error, which ends the run.
    EXPECT_LE(t.reports, kLines);
    EXPECT_EQ(t.signals, 0);
    EXPECT_TRUE(t.farewell);
    EXPECT_EQ(t.rest, "");
    EXPECT_THAT(p->err(), MatchesRegex(std::string(kLogStamp) +
                                       "Parser error: VRS parser error from "
                                       "test: .*connection reset by peer\n"));
    if (::testing::Test::HasFailure()) break;
  }
}

// A server that vanishes without a word (its host gone, a cable pulled) is
// found out by keep-alive: the pending read fails, its error is logged and
// the run ends in order. feed-probe as shipped takes some 150 s for that
// (15 s idle, then 9 probes 15 s apart); the test build run here, the same
// but for keep-alive at 1 s idle, 1 s apart and 2 probes, about 3 s.
TEST(HostileFeedTest, VanishedServerIsFoundOutByKeepAlive) {
  std::unique_ptr<TestServer> server = TestServer::Start();
  ASSERT_NE(server, nullptr);
  std::unique_ptr<Subprocess> p =
      Subprocess::Start({FP_SHORT_KEEPALIVE_PROBE, "-host", "127.0.0.1",
                         "-port", std::to_string(server->port())});
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(server->Accept(seconds(20)));
  server->Send(Repeat({kSmall}, 1));
  ASSERT_TRUE(server->WaitDelivered(seconds(20)));
  ASSERT_TRUE(server->Vanish());
  Subprocess::Exit exit = p->Wait(seconds(60));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 0);
  Transcript t = Walk(p->out(), server->port(), {kSmall});
  EXPECT_TRUE(t.banner);
  EXPECT_EQ(t.reports, 1);
  EXPECT_TRUE(t.farewell);
  EXPECT_EQ(t.rest, "");
  EXPECT_THAT(p->err(), MatchesRegex(std::string(kLogStamp) +
                                     "Parser error: VRS parser error from "
                                     "test: .*connection timed out\n"));
}

TEST(HostileFeedTest, OversizedAndCostlyLinesArePassedOver) {
  // Each is followed by a good line, which must be reported.
  struct Case {
    const char* name;
    std::string line;
  };
  std::vector<Case> cases;
  cases.push_back({"valid-looking document over the 64 MiB line cap",
                   "{\"acList\":[{\"Icao\":\"ABC123\",\"Call\":\"" +
                       std::string(size_t{70} << 20, 'X') + "\"}]}\n"});
  {
    // About 20 million records, each of which would cost hundreds of bytes.
    std::string line = "{\"acList\":[{}";
    line.reserve(size_t{60} << 20);
    while (line.size() < (size_t{60} << 20)) line += ",{}";
    cases.push_back({"60 MiB of empty aircraft", line + "]}\n"});
  }
  {
    // Just 1 MiB, but over the 128 MiB decoding budget.
    std::string line = "{\"acList\":[{}";
    for (int i = 0; i < 400000; ++i) line += ",{}";
    cases.push_back({"400000 empty aircraft", line + "]}\n"});
  }
  cases.push_back(
      {"nesting 20000 deep", "{\"acList\":[],\"x\":" + std::string(20000, '[') +
                                 std::string(20000, ']') + "}\n"});
  std::vector<std::string> pieces;
  for (const Case& c : cases) {
    pieces.push_back(c.line);
    pieces.push_back(kSmall.feed);
  }
  std::unique_ptr<TestServer> server = TestServer::Start();
  ASSERT_NE(server, nullptr);
  feedprobe::sync::Thread sender;
  auto p = ProbeAt(server->port());
  ASSERT_TRUE(server->Accept(seconds(20)));
  sender = SendPieces(server.get(), std::move(pieces), microseconds(0));
  const auto want = static_cast<int64_t>(cases.size());
  ASSERT_TRUE(p->WaitForStdout(Nth(want), seconds(120))) << p->out();
  p->Signal(SIGTERM);
  Subprocess::Exit exit = p->Wait(seconds(20));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 0);
  std::string reports;
  for (int64_t n = 1; n <= want; ++n) reports += Nth(n) + kSmall.body + kRule;
  EXPECT_EQ(p->out(), Banner(server->port()) + reports +
                          std::string(kSignalLine) + std::string(kFarewell));
  EXPECT_EQ(p->err(), "");
}

TEST(HostileFeedTest, SlowReaderStopsTheParserAndLosesNothing) {
  // Lines of 1 KiB decoding to small messages: what the client would hold
  // if it read on regardless is the feed itself.
  constexpr int64_t kLines = 100000;
  const Line line = {
      "{\"acList\":[{\"Icao\":\"ABC123\",\"Mlat\":true}],\"pad\":\"" +
          std::string(980, 'p') + "\"}\n",
      kSmall.aircraft, kSmall.body};
  const std::string feed = Repeat({line}, kLines);
  std::unique_ptr<TestServer> server = TestServer::Start();
  ASSERT_NE(server, nullptr);
  feedprobe::sync::Thread sender;
  auto p = ProbeAt(server->port(), {.out = Sink::kStalled, .wrap = false});
  ASSERT_TRUE(server->Accept(seconds(20)));
  const size_t sent = server->SendFor(feed, seconds(1));
  // The client stopped reading: its queue, then the socket buffers filled.
  EXPECT_LT(sent, feed.size() / 2);
  feedprobe::Result<size_t> peak = p->PeakRss();
  ASSERT_TRUE(peak.err.ok()) << peak.err.message();
  EXPECT_LT(peak.value, size_t{64} << 20);
  p->ResumeStdout();
  sender = SendPieces(server.get(), {feed.substr(sent)}, microseconds(0));
  ASSERT_TRUE(p->WaitForStdout(Nth(kLines), seconds(60)));
  p->Signal(SIGTERM);
  Subprocess::Exit exit = p->Wait(seconds(20));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 0);
  ExpectShutdownOnOneSignal(Walk(p->out(), server->port(), {line}), kLines);
}

// A parent that shares a non-blocking pipe (an event loop's) as standard
// output and reads it only after a pause: the writes that find the pipe
// full must wait for room, so that every report arrives, in order.
TEST(HostileFeedTest, NonBlockingOutputWithAPausedReaderLosesNothing) {
  constexpr int64_t kLines = 1500;  // some 130 KB of reports
  std::unique_ptr<TestServer> server = TestServer::Start();
  ASSERT_NE(server, nullptr);
  feedprobe::sync::Thread sender;
  auto p =
      ProbeAt(server->port(), {.out = Sink::kStalled, .out_nonblocking = true});
  ASSERT_TRUE(server->Accept(seconds(20)));
  sender =
      SendPieces(server.get(), {Repeat({kSmall}, kLines)}, microseconds(0));
  p->CollectFor(seconds(1));
  p->ResumeStdout();
  ASSERT_TRUE(p->WaitForStdout(Nth(kLines), seconds(30))) << p->out().size();
  p->Signal(SIGTERM);
  Subprocess::Exit exit = p->Wait(seconds(20));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 0);
  ExpectShutdownOnOneSignal(Walk(p->out(), server->port(), {kSmall}), kLines);
  EXPECT_EQ(p->err(), "");
}

TEST(HostileFeedTest, SignalBurstsDuringHeavyOutputShutDownInOrder) {
  struct Case {
    const char* name;
    std::vector<int> burst;
  };
  std::vector<Case> cases = {{"one SIGTERM", {SIGTERM}},
                             {"twenty SIGINTs", std::vector<int>(20, SIGINT)},
                             {"SIGINT and SIGTERM in turn", {}}};
  for (int i = 0; i < 20; ++i) {
    cases.back().burst.push_back(i % 2 ? SIGTERM : SIGINT);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TestServer> server = TestServer::Start();
    ASSERT_NE(server, nullptr);
    std::unique_ptr<Flood> flood;
    auto p = ProbeAt(server->port());
    ASSERT_TRUE(server->Accept(seconds(20)));
    flood = std::make_unique<Flood>(server.get(), Repeat({kSmall}, 1000));
    ASSERT_TRUE(p->WaitForStdout(Nth(2000), seconds(30)));
    for (int sig : c.burst) p->Signal(sig);
    Subprocess::Exit exit = p->Wait(seconds(30));
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.code, 0);
    Transcript t = Walk(p->out(), server->port(), {kSmall});
    EXPECT_TRUE(t.banner);
    EXPECT_GE(t.reports, 2000);
    EXPECT_GE(t.signals, 1);
    EXPECT_LE(t.signals, static_cast<int>(c.burst.size()));
    EXPECT_TRUE(t.farewell);
    EXPECT_EQ(t.rest, "");
    EXPECT_EQ(p->err(), "");
  }
}

TEST(HostileFeedTest, SignalDuringSetUpEndsInOrderOrByTheSignal) {
  for (int round = 0; round < 10; ++round) {
    for (int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(testing::Message()
                   << "round " << round << ", signal " << sig);
      std::unique_ptr<TestServer> server = TestServer::Start();
      ASSERT_NE(server, nullptr);
      auto p = ProbeAt(server->port());
      ASSERT_TRUE(server->Accept(seconds(20)));
      ASSERT_TRUE(p->WaitForStdout("Connected to", seconds(20)));
      p->Signal(sig);
      Subprocess::Exit exit = p->Wait(seconds(20));
      ASSERT_FALSE(exit.timed_out);
      if (exit.exited) {
        // Registered in time: the signal waits for the loop.
        EXPECT_EQ(exit.code, 0);
        EXPECT_EQ(p->out(), Banner(server->port()) + std::string(kSignalLine) +
                                std::string(kFarewell));
      } else {
        // Before registration, where nothing more is printed.
        EXPECT_EQ(exit.code, sig);
        EXPECT_EQ(p->out(), Connecting(server->port()));
      }
      EXPECT_EQ(p->err(), "");
    }
  }
}

// A reader that goes away makes the next write raise SIGPIPE, whose default
// action ends the process at once and silently, as for any command in a
// pipeline: no farewell, no hang.
TEST(HostileFeedTest, GoneReadersEndTheProcessByBrokenPipe) {
  enum class When { kAfterFirstLine, kDuringOutput, kAtParserError };
  struct Case {
    const char* name;
    Sink err;
    When when;
  };
  const std::vector<Case> cases = {
      {"stdout reader leaves after one line", Sink::kCapture,
       When::kAfterFirstLine},
      {"stdout reader leaves during heavy output", Sink::kCapture,
       When::kDuringOutput},
      {"stderr has no reader when the parser error is logged", Sink::kBroken,
       When::kAtParserError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TestServer> server = TestServer::Start();
    ASSERT_NE(server, nullptr);
    std::unique_ptr<Flood> flood;
    auto p = ProbeAt(server->port(), {.err = c.err});
    switch (c.when) {
      case When::kAfterFirstLine:
        ASSERT_TRUE(p->WaitForStdout("\n", seconds(20)));
        p->CloseStdout();
        // The next write, whichever it is, fails: the banner or a report.
        ASSERT_TRUE(server->Accept(seconds(20)));
        server->Send(kSmall.feed);
        break;
      case When::kDuringOutput:
        ASSERT_TRUE(server->Accept(seconds(20)));
        flood = std::make_unique<Flood>(server.get(), Repeat({kSmall}, 1000));
        ASSERT_TRUE(p->WaitForStdout(Nth(100), seconds(30)));
        p->CloseStdout();
        break;
      case When::kAtParserError:
        ASSERT_TRUE(server->Accept(seconds(20)));
        server->Send(kSmall.feed);
        ASSERT_TRUE(p->WaitForStdout(kSmall.body + kRule, seconds(20)));
        server->Reset();
        break;
    }
    Subprocess::Exit exit = p->Wait(seconds(20));
    EXPECT_FALSE(exit.timed_out);
    EXPECT_FALSE(exit.exited);
    EXPECT_EQ(exit.code, SIGPIPE);
    if (c.when == When::kAtParserError) {
      EXPECT_EQ(p->out(),
                Banner(server->port()) + Nth(1) + kSmall.body + kRule);
    }
  }
}

// With descriptor 2 closed, the log line has nowhere to go. It must not
// hang the shutdown, which goes on in order.
TEST(HostileFeedTest, ClosedStderrDoesNotHang) {
  std::unique_ptr<TestServer> server = TestServer::Start();
  ASSERT_NE(server, nullptr);
  // Unwrapped: a wrapper such as valgrind may take the free descriptor.
  auto p = ProbeAt(server->port(), {.err = Sink::kClosed, .wrap = false});
  ASSERT_TRUE(server->Accept(seconds(20)));
  server->Send(kSmall.feed);
  ASSERT_TRUE(p->WaitForStdout(kSmall.body + kRule, seconds(20)));
  server->Reset();
  Subprocess::Exit exit = p->Wait(seconds(20));
  EXPECT_FALSE(exit.timed_out);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 0);
  EXPECT_TRUE(p->out().starts_with(Banner(server->port()) + Nth(1)));
  EXPECT_TRUE(p->out().ends_with("\nShutting down...\n"));
}

// feed-probe never writes to the server, whichever of its output
// descriptors it was started without: it keeps descriptors 0 to 2 taken, so
// the connection never gets one of their numbers, and a closed stderr
// swallows the log line instead of ending the run.
TEST(HostileFeedTest, ClosedOutputsSendNothingToTheServer) {
  for (bool close_stdout : {false, true}) {
    SCOPED_TRACE(close_stdout ? "stdout and stderr closed" : "stderr closed");
    std::unique_ptr<TestServer> server = TestServer::Start();
    ASSERT_NE(server, nullptr);
    auto p = ProbeAt(server->port(),
                     {.out = close_stdout ? Sink::kClosed : Sink::kCapture,
                      .err = Sink::kClosed,
                      .wrap = false});
    ASSERT_TRUE(server->Accept(seconds(20)));
    server->Send(kSmall.feed);
    EXPECT_EQ(server->Receive(milliseconds(500)), "");
    server->Reset();
    Subprocess::Exit exit = p->Wait(seconds(20));
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.code, 0);
  }
}

TEST(HostileFeedTest, CallsignControlsAreMaskedOnlyOnATerminal) {
  // ESC [ 2 J (clear screen) and the C1 control CSI, in a callsign padded
  // to 8 code points; then every C0 control (escaped, as JSON needs), DEL,
  // every C1 control (raw UTF-8) and neighbours that are no controls.
  std::string all_json, all_raw, all_masked;
  for (int c = 0; c < 0x20; ++c) {
    char esc[8];
    snprintf(esc, sizeof esc, "\\u%04x", c);
    all_json += esc;
    all_raw += static_cast<char>(c);
    all_masked += '?';
  }
  all_json += '\x7f';
  all_raw += '\x7f';
  all_masked += '?';
  for (int c = 0x80; c < 0xA0; ++c) {
    const std::string utf8 = {'\xc2', static_cast<char>(c)};
    all_json += utf8;
    all_raw += utf8;
    all_masked += '?';
  }
  all_json += " ~\xc2\xa0";
  all_raw += " ~\xc2\xa0";
  all_masked += " ~\xc2\xa0";
  const std::string feed =
      "{\"acList\":[{\"Icao\":\"1\",\"Call\":\"\\u001b[2J"
      "\\u009bX\"},{\"Icao\":\"2\",\"Call\":\"" +
      all_json + "\"}]}\n";
  struct Case {
    Sink out;
    std::string first, second;
  };
  const std::vector<Case> cases = {
      {Sink::kTerminal, "?[2J?X  ", all_masked},
      {Sink::kCapture, "\x1b[2J\xc2\x9bX  ", all_raw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out == Sink::kTerminal ? "terminal" : "pipe");
    std::unique_ptr<TestServer> server = TestServer::Start();
    ASSERT_NE(server, nullptr);
    auto p = ProbeAt(server->port(), {.out = c.out});
    ASSERT_TRUE(server->Accept(seconds(20)));
    server->Send(feed);
    ASSERT_TRUE(p->WaitForStdout("  Src: ADS-B\n" + kRule, seconds(20)));
    p->Signal(SIGTERM);
    Subprocess::Exit exit = p->Wait(seconds(20));
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(p->out(), Banner(server->port()) + Nth(1) +
                            "2 aircraft\n  ICAO: 000001  Call: " + c.first +
                            "  Src: ADS-B\n  ICAO: 000002  Call: " + c.second +
                            "  Src: ADS-B\n" + kRule +
                            std::string(kSignalLine) + std::string(kFarewell));
    EXPECT_EQ(p->err(), "");
  }
}

}  // namespace
