// Runs the built feed-probe against scripted loopback servers.
#include <signal.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/testing/server.h"
#include "support/testing/subprocess.h"

namespace {

using feedprobe::testing::Subprocess;
using feedprobe::testing::TestServer;
using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Starts the feed-probe binary as a child process, plays the server end of its connection on
// loopback, and compares exit status, standard output and standard error with expected text. Tests
// with a live connection keep one order: start the server, start the probe on its port, accept,
// and wait for known output before ending the run by signal or reset. That wait matters, because
// an earlier end could cut off text that is compared later. The helpers build both the feed and
// the text it should produce from the same ICAO code and message number.
const std::string kRule(40, '-');
// The time differs from run to run, so it is matched as digits. MatchesRegex has to match the
// whole string, so the stamp must open standard error, with nothing before it.
constexpr char kLogStamp[] =
    "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// ASSERT_ macros need a function returning void, so a failed start is recorded with EXPECT_NE and
// the null pointer still goes back to the caller.
std::unique_ptr<Subprocess> Probe(std::vector<std::string> args) {
  args.insert(args.begin(), FP_BIN_DIR "/feed-probe");
  std::unique_ptr<Subprocess> p = Subprocess::Start(std::move(args));
  EXPECT_NE(p, nullptr);
  return p;
}

std::unique_ptr<Subprocess> ProbeAt(int port,
                                    const std::string& host = "127.0.0.1") {
  return Probe({"-host", host, "-port", std::to_string(port)});
}

// Both lines show the host as it was given, not the address it resolved to: with the default host
// they read "localhost:" and the port. An IPv6 host must be passed with its brackets.
std::string Banner(const std::string& addr) {
  const size_t colon = addr.rfind(':');
  return "Connecting to VRS JSON source at " + addr.substr(0, colon) + ":" +
         addr.substr(colon + 1) + "...\nConnected to " + addr +
         "\nReceiving VRS JSON data... (Press Ctrl+C to stop)\n" + kRule + "\n";
}

// The closing newline is what completes a message, and the Mlat flag is what makes the report end
// in "Src: MLAT". The code is inserted without JSON escaping.
std::string Doc(const std::string& icao) {
  return "{\"acList\":[{\"Icao\":\"" + icao + "\",\"Mlat\":true}]}\n";
}

// Pairs with Doc only for codes of six upper-case digits, since the probe pads and upper-cases
// what it prints ("1" comes out as 000001). The statistics line of every tenth message is not
// included.
std::string Report(int n, const std::string& icao) {
  return "Message " + std::to_string(n) + ": 1 aircraft\n  ICAO: " + icao +
         "  Src: MLAT\n" + kRule + "\n";
}

// Holds for a run ended by a signal. After a reset only the "Shutting down..." part is printed, so
// that test spells it out itself.
constexpr char kFarewell[] =
    "\nReceived interrupt signal\n\nShutting down...\n";

TEST(FeedProbeTest, RefusedConnection) {
  std::unique_ptr<TestServer> server = TestServer::Start();
  ASSERT_NE(server, nullptr);
  const int port = server->port();
  // The port number is read before this, and with no listener left on it the connect is refused
  // rather than left waiting.
  server->StopListening();
  auto p = ProbeAt(port);
  Subprocess::Exit exit = p->Wait(seconds(40));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 1);
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(p->out(), "Connecting to VRS JSON source at " + addr + "...\n");
  EXPECT_THAT(p->err(),
              MatchesRegex(std::string(kLogStamp) + "Failed to connect to " +
                           addr + ": .*connection refused\n"));
}

TEST(FeedProbeTest, ReportsInOrderThenShutsDownOnSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    std::unique_ptr<TestServer> server = TestServer::Start();
    ASSERT_NE(server, nullptr);
    auto p = ProbeAt(server->port());
    ASSERT_TRUE(server->Accept(seconds(10)));
    std::string feed;
    std::string want = Banner("127.0.0.1:" + std::to_string(server->port()));
    // Twelve messages carry the run past the tenth, where statistics appear. The last code is
    // 0xABC000 + 12, printed as ABC00C.
    for (int i = 1; i <= 12; ++i) {
      char icao[8];
      snprintf(icao, sizeof icao, "%06X", 0xABC000 + i);
      // Before messages 4, 8 and 12 come a line that is no JSON and an empty one. Neither may use
      // up a message number, so want counts straight on.
      feed += (i % 4 == 0 ? "garbage\n\n" : "") + Doc(icao);
      want += Report(i, icao);
    }
    server->Send(feed);
    ASSERT_TRUE(p->WaitForStdout("Message 12:", seconds(10))) << p->out();
    // The wait above is met by the head of the report alone. This one lasts until its rule line,
    // so the signal cannot come in the middle of the text.
    ASSERT_TRUE(
        p->WaitForStdout("Message 12: 1 aircraft\n  ICAO: ABC00C  "
                         "Src: MLAT\n" +
                             kRule + "\n",
                         seconds(10)));
    p->Signal(sig);
    Subprocess::Exit exit = p->Wait(seconds(10));
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.code, 0);
    // The 10th message carries the statistics line before its rule line.
    std::string out =
        std::regex_replace(p->out(),
                           std::regex("Stats: 10 messages, 10 total aircraft, "
                                      "[0-9]+\\.[0-9]s elapsed\n"),
                           "");
    // Cutting out the line would succeed just as well if it were absent, so its presence and place
    // are checked on the unedited output.
    EXPECT_THAT(p->out(), HasSubstr("Src: MLAT\nStats: 10 messages, 10 total "
                                    "aircraft, "));
    EXPECT_EQ(out, want + kFarewell);
    EXPECT_EQ(p->err(), "");
  }
}

TEST(FeedProbeTest, ServerClosesThenNothingUntilSignal) {
  std::unique_ptr<TestServer> server = TestServer::Start();
  ASSERT_NE(server, nullptr);
  auto p = ProbeAt(server->port());
  ASSERT_TRUE(server->Accept(seconds(10)));
  server->Send(Doc("000001") + "{\"acList\":[]}");  // last line unfinished
  server->Close();
  const std::string banner =
      Banner("127.0.0.1:" + std::to_string(server->port()));
  ASSERT_TRUE(p->WaitForStdout(Report(1, "000001"), seconds(10)));
  // Absence cannot be waited for, so output is gathered a while longer. Had the unfinished line
  // been taken as a message, a second report would show up here.
  p->CollectFor(milliseconds(500));
  EXPECT_EQ(p->out(), banner + Report(1, "000001"));
  p->Signal(SIGTERM);
  Subprocess::Exit exit = p->Wait(seconds(10));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(p->out(), banner + Report(1, "000001") + kFarewell);
  EXPECT_EQ(p->err(), "");
}

TEST(FeedProbeTest, ServerResetIsLoggedAndShutsDown) {
  std::unique_ptr<TestServer> server = TestServer::Start();
  ASSERT_NE(server, nullptr);
  auto p = ProbeAt(server->port());
  ASSERT_TRUE(server->Accept(seconds(10)));
  server->Send(Doc("000001"));
  // A queued message competes with the read error, so the report must be out before the reset.
  ASSERT_TRUE(p->WaitForStdout(Report(1, "000001"), seconds(10)));
  server->Reset();
  Subprocess::Exit exit = p->Wait(seconds(10));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(p->out(), Banner("127.0.0.1:" + std::to_string(server->port())) +
                          Report(1, "000001") + "\nShutting down...\n");
  EXPECT_THAT(p->err(), MatchesRegex(std::string(kLogStamp) +
                                     "Parser error: VRS parser error from "
                                     "test: .*connection reset by peer\n"));
}

TEST(FeedProbeTest, OptionFaultsAndHelpOpenNoConnection) {
  const std::string usage =
      "Usage of " FP_BIN_DIR
      "/feed-probe:\n"
      "  -host string\n"
      "    \tVRS host to connect to (default \"localhost\")\n"
      "  -port int\n"
      "    \tVRS port to connect to (default 33005)\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Help exits with 0 and faults with 2, all on standard error. Twenty nines exceed a 64-bit
  // integer, which gives "value out of range", while "abc" gives "parse error".
  const std::vector<Case> cases = {
      {{"-h"}, 0, usage},
      {{"--help"}, 0, usage},
      {{"-x"}, 2, "flag provided but not defined: -x\n" + usage},
      {{"-host", "h", "-port"}, 2, "flag needs an argument: -port\n" + usage},
      {{"-port", "abc"},
       2,
       "invalid value \"abc\" for flag -port: parse error\n" + usage},
      {{"-port=99999999999999999999"},
       2,
       "invalid value \"99999999999999999999\" for flag -port: value out of "
       "range\n" +
           usage},
      {{"---port=1"}, 2, "bad flag syntax: ---port=1\n" + usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto p = Probe(c.args);
    Subprocess::Exit exit = p->Wait(seconds(10));
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.code, c.status);
    // The "Connecting to" line is printed before a connect, so empty output shows that none was
    // begun.
    EXPECT_EQ(p->out(), "");
    EXPECT_EQ(p->err(), c.err);
  }
}

TEST(FeedProbeTest, PortPrefixesAndParsingStopAtAWord) {
  std::unique_ptr<TestServer> server = TestServer::Start();
  ASSERT_NE(server, nullptr);
  char hex[16];
  // Port 33005, for example, is passed as 0x80ed, while the banner still shows it in decimal.
  snprintf(hex, sizeof hex, "0x%x", server->port());
  // Parsing stops at "word": the host option after it is ignored and the
  // default host, localhost, is used. (Were it used, it would fail without
  // a lookup: no name holds a colon.)
  auto p = Probe({"-port", hex, "word", "-host", "[no:such:host]"});
  ASSERT_TRUE(server->Accept(seconds(10)));
  // The rule line ends the banner. By then the signal is handled, whereas one sent just after
  // "Connected to" may still kill the process.
  ASSERT_TRUE(p->WaitForStdout(kRule + "\n", seconds(10)));
  p->Signal(SIGINT);
  Subprocess::Exit exit = p->Wait(seconds(10));
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(p->out(),
            Banner("localhost:" + std::to_string(server->port())) + kFarewell);
}

TEST(FeedProbeTest, IPv6LiteralNeedsBrackets) {
  std::unique_ptr<TestServer> server = TestServer::Start("::1");
  if (server == nullptr) GTEST_SKIP() << "no IPv6 loopback here";
  const std::string port = std::to_string(server->port());
  {
    // The server does listen on this address, so the failure comes from the missing brackets
    // alone.
    auto p = Probe({"-host", "::1", "-port", port});
    Subprocess::Exit exit = p->Wait(seconds(10));
    EXPECT_EQ(exit.code, 1);
    EXPECT_EQ(p->out(),
              "Connecting to VRS JSON source at ::1:" + port + "...\n");
    EXPECT_THAT(p->err(),
                MatchesRegex(std::string(kLogStamp) +
                             "Failed to connect to ::1:" + port + ": .*\n"));
  }
  auto p = Probe({"-host", "[::1]", "-port", port});
  ASSERT_TRUE(server->Accept(seconds(10)));
  server->Send(Doc("C0FFEE"));
  ASSERT_TRUE(p->WaitForStdout(Report(1, "C0FFEE"), seconds(10)));
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(seconds(10)).code, 0);
  EXPECT_EQ(p->out(),
            Banner("[::1]:" + port) + Report(1, "C0FFEE") + kFarewell);
}

}  // namespace

namespace {

TEST(FeedProbeTest, UnansweredConnectGivesUpAfterThirtySeconds) {
  std::unique_ptr<TestServer> server = TestServer::Start("127.0.0.1", 0);
  ASSERT_NE(server, nullptr);
  // The connect must be neither accepted nor refused, so that only the probe's own time limit can
  // end it.
  ASSERT_TRUE(server->FillBacklog());
  const auto start = std::chrono::steady_clock::now();
  auto p = ProbeAt(server->port());
  Subprocess::Exit exit = p->Wait(seconds(60));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(exit.code, 1);
  // One second of slack below the thirty. The clock starts before the child does, so start-up time
  // can only lengthen the measured span.
  EXPECT_GE(took, seconds(29));
  EXPECT_THAT(
      p->err(),
      MatchesRegex(std::string(kLogStamp) + "Failed to connect to 127.0.0.1:" +
                   std::to_string(server->port()) + ": .*time.*\n"));
}

TEST(FeedProbeTest, InterruptWhileConnectingEndsByTheSignal) {
  std::unique_ptr<TestServer> server = TestServer::Start("127.0.0.1", 0);
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(server->FillBacklog());
  auto p = ProbeAt(server->port());
  // Seeing this line means the probe has got as far as connecting, so the signal does not hit it
  // during start-up.
  ASSERT_TRUE(p->WaitForStdout("...\n", seconds(10)));
  p->Signal(SIGINT);
  Subprocess::Exit exit = p->Wait(seconds(10));
  // No orderly shutdown exists at this stage: the signal's default action ends the process, code
  // holds the signal number, and no farewell is printed.
  EXPECT_FALSE(exit.exited);
  EXPECT_EQ(exit.code, SIGINT);
  EXPECT_EQ(p->out(), "Connecting to VRS JSON source at 127.0.0.1:" +
                          std::to_string(server->port()) + "...\n");
}

}  // namespace
