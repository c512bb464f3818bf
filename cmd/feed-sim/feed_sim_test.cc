// Runs the built feed-sim and reads its streams as a client does; ends with
// feed-probe watching feed-sim.
#include <signal.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/feed-sim/limits.h"
#include "feedprobe/net/dial.h"
#include "feedprobe/vrs/decode.h"
#include "feedprobe/vrs/parser.h"
#include "support/limits/limits.h"
#include "support/net/listen.h"
#include "support/sim/traffic.h"
#include "support/testing/fake_reader.h"
#include "support/testing/subprocess.h"
#include "support/testing/thread.h"

namespace {

using feedprobe::testing::Subprocess;
using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// The start of the line that announces the port. Sim reads the digits right behind it.
constexpr char kListening[] = "feed-sim: listening on 127.0.0.1:";

// A feed-sim on a free loopback port.
class Sim {
 public:
  // env: NAME=VALUE settings for its environment.
  explicit Sim(std::vector<std::string> args,
               std::vector<std::string> env = {}) {
    // Port 0 lets the system pick a free port, so tests can run side by side. The test's own flags
    // follow these two.
    args.insert(args.begin(),
                {FP_BIN_DIR "/feed-sim", "-listen", "127.0.0.1:0"});
    proc_ = Subprocess::Start(std::move(args), {.env = std::move(env)});
    // Every early return leaves port_ at 0, so a test has to assert ok() before it uses proc() or
    // Connect(); proc_ may be null here.
    if (proc_ == nullptr) return;
    // Waiting for the newline ensures that the port is not read while only some of its digits have
    // arrived.
    if (!proc_->WaitForStdout("\n", seconds(10))) return;
    const std::string& out = proc_->out();
    if (out.rfind(kListening, 0) != 0) return;
    // sizeof counts the terminating NUL, hence the minus one to get the length of the prefix. stoi
    // stops at the newline.
    port_ = std::stoi(out.substr(sizeof kListening - 1));
  }

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  Subprocess& proc() { return *proc_; }

  std::unique_ptr<feedprobe::net::Conn> Connect() const {
    feedprobe::Result<std::unique_ptr<feedprobe::net::Conn>> c =
        feedprobe::net::Dial("127.0.0.1:" + std::to_string(port_),
                             {.timeout = seconds(10)});
    // The ASSERT macros need a function returning void, so a failed dial is recorded here and the
    // test runs on with whatever value came back.
    EXPECT_TRUE(c.err.ok()) << c.err.message();
    return std::move(c.value);
  }

  // Stops it with sig and returns its exit status.
  int Stop(int sig = SIGTERM) {
    // Signals first and then waits up to ten seconds. Tests that examine the whole of standard
    // error do so after this call, when the process has written its last line.
    proc_->Signal(sig);
    Subprocess::Exit exit = proc_->Wait(seconds(10));
    EXPECT_TRUE(exit.exited) << proc_->err();
    return exit.code;
  }

 private:
  std::unique_ptr<Subprocess> proc_;
  int port_ = 0;
};

// What one connection delivered and how it ended. After ReadAll, end is never ok: even an orderly
// close is reported as an error value.
struct Stream {
  std::string bytes;
  feedprobe::Error end;  // EndOfStream() after an orderly close
};

// Reads until Read fails and keeps the bytes that came before. It returns only when the stream
// ends, so the server must close it or another thread must close conn.
Stream ReadAll(feedprobe::net::Conn* conn) {
  Stream s;
  char buf[8192];
  for (;;) {
    feedprobe::Result<size_t> r = conn->Read(buf);
    if (!r.err.ok()) {
      s.end = r.err;
      return s;
    }
    s.bytes.append(buf, r.value);
  }
}

// The temporary connection lives until the end of the full expression, so it is closed only after
// ReadAll has returned.
Stream Fetch(const Sim& sim) { return ReadAll(sim.Connect().get()); }

// Decodes bytes with the library's own parser and stops at the first error, the end of the input
// included. A document the parser cannot deliver therefore shows up as a missing message, not as a
// failure here.
std::vector<feedprobe::vrs::VRSMessage> Messages(const std::string& bytes) {
  feedprobe::FakeReader reader(bytes);
  std::unique_ptr<feedprobe::vrs::Parser> p =
      feedprobe::vrs::NewParser(&reader, "test");
  std::vector<feedprobe::vrs::VRSMessage> out;
  for (;;) {
    feedprobe::Result<std::unique_ptr<feedprobe::vrs::VRSMessage>> r =
        p->ReadMessage();
    if (!r.err.ok()) break;
    out.push_back(*r.value);
  }
  return out;
}

// What the model writes for documents 0 to n-1 with feed-sim's defaults;
// -rate max simulates a second per document.
std::string ModelLines(uint64_t seed, size_t aircraft, int n,
                       std::chrono::nanoseconds step = seconds(1)) {
  // step has to match the pace the server was started with, because it is part of what the model
  // computes: one second for -rate max, 10 ms for -interval 10ms.
  feedprobe::sim::Traffic traffic(feedprobe::sim::TrafficOptions{
      .seed = seed, .aircraft = aircraft, .step = step});
  std::string out;
  for (int i = 0; i < n; ++i) {
    // Generate adds to the string, so the documents line up in order, each closed by the newline
    // pushed after it.
    traffic.Generate(i, &out);
    out.push_back('\n');
  }
  return out;
}

int CountLines(const std::string& s) {
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// Reads into *got until it holds at least n whole lines: no error, or how
// the stream ended before.
feedprobe::Error ReadLines(feedprobe::net::Conn* conn, int n,
                           std::string* got) {
  char buf[4096];
  // One read can bring several lines, so *got may end up with more than n of them and with part of
  // another. A caller that compares bytes has to trim it first.
  while (CountLines(*got) < n) {
    feedprobe::Result<size_t> r = conn->Read(buf);
    if (!r.err.ok()) return r.err;
    got->append(buf, r.value);
  }
  return feedprobe::Error();
}

TEST(FeedSimTest, EveryClientGetsTheModelFromDocumentZero) {
  Sim sim(
      {"-rate", "max", "-close-after", "5", "-aircraft", "7", "-seed", "3"});
  ASSERT_TRUE(sim.ok());
  // Two clients at once: each its own stream, from the start.
  std::unique_ptr<feedprobe::net::Conn> a = sim.Connect();
  // Opened before anything is read from the first, so both connections exist together although
  // they are read one after the other.
  std::unique_ptr<feedprobe::net::Conn> b = sim.Connect();
  const Stream sa = ReadAll(a.get());
  const Stream sb = ReadAll(b.get());
  const std::string want = ModelLines(3, 7, 5);
  for (const Stream* s : {&sa, &sb}) {
    EXPECT_TRUE(s->end.IsEndOfStream()) << s->end.message();
    EXPECT_EQ(s->bytes, want);
  }
  // Equal bytes alone would also pass if the model itself wrote documents that the parser rejects,
  // so the stream is decoded as well.
  const std::vector<feedprobe::vrs::VRSMessage> msgs = Messages(sa.bytes);
  ASSERT_EQ(msgs.size(), 5u);
  for (const feedprobe::vrs::VRSMessage& m : msgs)
    EXPECT_EQ(m.AcList.size(), 7u);
  EXPECT_EQ(sim.Stop(), 0);
}

TEST(FeedSimTest, ResetAfterEndsWithAReadError) {
  Sim sim({"-rate", "max", "-reset-after", "3", "-aircraft", "2"});
  ASSERT_TRUE(sim.ok());
  const Stream s = Fetch(sim);
  ASSERT_FALSE(s.end.ok());
  // An orderly close would also make ReadAll return. This tells the reset apart from it.
  EXPECT_FALSE(s.end.IsEndOfStream());
  EXPECT_THAT(std::string(s.end.message()), HasSubstr("connection reset"));
  // A reset may drop what was still on its way, never add to it.
  EXPECT_LE(CountLines(s.bytes), 3);
  EXPECT_EQ(sim.Stop(), 0);
}

TEST(FeedSimTest, GarbageLinesArePassedOverByTheParser) {
  Sim sim({"-rate", "max", "-close-after", "40", "-aircraft", "3", "-garbage",
           "0.5"});
  ASSERT_TRUE(sim.ok());
  const Stream s = Fetch(sim);
  EXPECT_TRUE(s.end.IsEndOfStream());
  // 40 documents give 40 lines, and garbage at 0.5 adds roughly half as many again. The bound of
  // 50 leaves room for chance.
  EXPECT_GT(CountLines(s.bytes), 50) << "about 20 extra lines";
  EXPECT_THAT(s.bytes, HasSubstr("\n\n")) << "blank lines among them";
  // Compares with a garbage-free run of the model at seed 1, the server's default. The extra lines
  // must neither replace a document nor shift the ones after it.
  EXPECT_EQ(Messages(s.bytes), Messages(ModelLines(1, 3, 40)));
  EXPECT_EQ(sim.Stop(), 0);
}

TEST(FeedSimTest, ChunksAndLineEndsKeepTheDocuments) {
  const std::string plain = ModelLines(1, 4, 6);
  std::string crlf;
  // Rewrites each "\n" as "\r\n" and copies everything else, giving the bytes that -crlf should
  // send.
  for (char c : plain)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // Chunking changes only how the bytes are split into writes, never the bytes, so those cases
  // expect the same text as without it. Sizes such as 97 or 1 cut lines at places that have
  // nothing to do with their ends.
  const std::vector<Case> cases = {
      {{"-chunk", "97", "-delay", "1ms"}, plain},
      {{"-chunk", "1"}, plain},
      {{"-crlf"}, crlf},
      {{"-crlf", "-chunk", "500", "-delay", "1ms"}, crlf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"-rate", "max",       "-close-after",
                                     "6",     "-aircraft", "4"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Sim sim(args);
    ASSERT_TRUE(sim.ok());
    const Stream s = Fetch(sim);
    EXPECT_TRUE(s.end.IsEndOfStream());
    EXPECT_EQ(s.bytes, c.want);
    // Both line ends must decode to the same six messages, so the parser has to accept the
    // carriage return too.
    EXPECT_EQ(Messages(s.bytes).size(), 6u);
    EXPECT_EQ(sim.Stop(), 0);
  }
}

TEST(FeedSimTest, ReplayServesTheCaptureAsItIs) {
  // The process ID keeps test runs that share the temporary directory from overwriting each
  // other's capture.
  const std::string path = ::testing::TempDir() + "feed_sim_replay." +
                           std::to_string(getpid()) + ".jsonl";
  {
    // The enclosing block destroys the stream, which flushes and closes the file before feed-sim
    // opens it. Binary mode keeps "\r\n" as written.
    std::ofstream f(path, std::ios::binary);
    f << "{\"acList\":[{\"Icao\":\"000001\"}]}\n"
         "garbage stays as it is\r\n"
         "\n"
         "{\"acList\":[]}";  // unfinished last line
  }
  // The one difference from the file is the newline that completes the last line. The garbage, its
  // carriage return and the blank line come through untouched.
  const std::string once =
      "{\"acList\":[{\"Icao\":\"000001\"}]}\n"
      "garbage stays as it is\r\n"
      "\n"
      "{\"acList\":[]}\n";
  {
    Sim sim({"-replay", path, "-rate", "max"});
    ASSERT_TRUE(sim.ok());
    const Stream s = Fetch(sim);
    EXPECT_TRUE(s.end.IsEndOfStream());
    EXPECT_EQ(s.bytes, once);
    EXPECT_EQ(sim.Stop(), 0);
  }
  {
    Sim sim({"-replay", path, "-loop", "-rate", "max", "-close-after", "10"});
    ASSERT_TRUE(sim.ok());
    const Stream s = Fetch(sim);
    // In a replay -close-after counts lines of any kind, not documents. The capture has four, so
    // ten lines are two full passes and the first two lines of a third.
    EXPECT_EQ(s.bytes, once + once + "{\"acList\":[{\"Icao\":\"000001\"}]}\n" +
                           "garbage stays as it is\r\n");
    EXPECT_EQ(sim.Stop(), 0);
  }
  std::remove(path.c_str());
}

TEST(FeedSimTest, ClientsComeAndGoUntilEitherSignal) {
  struct Case {
    std::vector<std::string> pace;
    std::chrono::nanoseconds step;
    int sig;
  };
  // Each case pairs a pace with the step it simulates and with one of the two signals, so both
  // signals are tried.
  const std::vector<Case> cases = {
      {{"-interval", "10ms"}, milliseconds(10), SIGINT},
      // A client that does not read leaves its stream blocked in a write.
      {{"-rate", "max"}, seconds(1), SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pace[1]);
    std::vector<std::string> args = {"-aircraft", "5"};
    args.insert(args.end(), c.pace.begin(), c.pace.end());
    Sim sim(args);
    ASSERT_TRUE(sim.ok());
    // One client leaves at once, one never reads, one reads on.
    sim.Connect().reset();
    // Kept open and unread until after Stop, so that shutdown has to cope with a stream nobody
    // drains.
    std::unique_ptr<feedprobe::net::Conn> idle = sim.Connect();
    std::unique_ptr<feedprobe::net::Conn> reader = sim.Connect();
    std::string got;
    const feedprobe::Error err = ReadLines(reader.get(), 3, &got);
    ASSERT_TRUE(err.ok()) << err.message();
    // Cuts after the second newline, since ReadLines may have fetched any amount beyond it. In
    // "a\nb\nc\n" the newlines are at 1 and 3, so 4 bytes stay.
    got.resize(got.find('\n', got.find('\n') + 1) + 1);
    EXPECT_EQ(got, ModelLines(1, 5, 2, c.step));
    EXPECT_EQ(sim.Stop(c.sig), 0);
    EXPECT_THAT(sim.proc().err(), HasSubstr("feed-sim: stopped\n"));
  }
}

TEST(FeedSimTest, BadOptionsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  };
  // Status 2 is a mistake on the command line, 1 a failure to open what was asked for. Only the
  // start of standard error is compared, as the usage text may follow. Two of the rates worked
  // out: 1e-10 means a pause of 1e10 s, or 1e19 ns, more than 64 signed bits hold; 1.1e-5 means
  // about 90,909 s, just over the 86,400 of a day.
  const std::vector<Case> cases = {
      {{"-h"}, 0, "Usage of " FP_BIN_DIR "/feed-sim:\n"},
      {{"-x"}, 2, "flag provided but not defined: -x\n"},
      {{"-aircraft", "-1"}, 2, "invalid value \"-1\" for flag -aircraft: "},
      {{"-rate", "fast"}, 2, "invalid value \"fast\" for flag -rate: "},
      {{"-rate", "0"}, 2, "invalid value \"0\" for flag -rate: "},
      // A pause that does not fit the clock, and one just beyond a day.
      {{"-rate", "1e-10"},
       2,
       "invalid value \"1e-10\" for flag -rate: want max or documents per "
       "second, at least one a day (a pause of at most 24h0m0s)\n"},
      {{"-rate", "1.1e-5"}, 2, "invalid value \"1.1e-5\" for flag -rate: "},
      // A fraction: one a day is the slowest; a zero or a missing part is
      // not a rate.
      {{"-rate", "1/86401"},
       2,
       "invalid value \"1/86401\" for flag -rate: want max or documents per "
       "second, at least one a day (a pause of at most 24h0m0s)\n"},
      {{"-rate", "1/0"},
       2,
       "invalid value \"1/0\" for flag -rate: want max or documents per "
       "second\n"},
      {{"-rate", "/2"}, 2, "invalid value \"/2\" for flag -rate: "},
      {{"-rate", "1/2/3"}, 2, "invalid value \"1/2/3\" for flag -rate: "},
      {{"-interval", "0s"}, 2, "invalid value \"0s\" for flag -interval: "},
      {{"-interval", "24h0m1s"},
       2,
       "invalid value \"24h0m1s\" for flag -interval: want a positive "
       "duration of at most 24h0m0s; -rate max for no pause\n"},
      {{"-aircraft", std::to_string(feed_sim::kMaxAircraft + 1)},
       2,
       "invalid value \"" + std::to_string(feed_sim::kMaxAircraft + 1) +
           "\" for flag -aircraft: want 0 to " +
           std::to_string(feed_sim::kMaxAircraft) + "\n"},
      {{"-max-clients", "0"},
       2,
       "invalid value \"0\" for flag -max-clients: want 1 or more\n"},
      {{"-garbage", "1.5"}, 2, "invalid value \"1.5\" for flag -garbage: "},
      {{"-close-after", "-2"}, 2, "invalid value \"-2\" for flag -close-after"},
      {{"-delay", "1ms"}, 2, "flag -delay needs -chunk\n"},
      {{"-loop"}, 2, "flag -loop needs -replay\n"},
      {{"word"}, 2, "unexpected argument: word\n"},
      {{"-replay", "/nonexistent/capture"},
       1,
       "feed-sim: open /nonexistent/capture: no such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> argv = {FP_BIN_DIR "/feed-sim"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::unique_ptr<Subprocess> p = Subprocess::Start(argv);
    ASSERT_NE(p, nullptr);
    Subprocess::Exit exit = p->Wait(seconds(10));
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.code, c.status);
    // Standard output stays empty in every case, -h included: its usage text goes to standard
    // error.
    EXPECT_EQ(p->out(), "");
    EXPECT_THAT(p->err(), StartsWith(c.err_start));
    // This line belongs to the flag listing, so finding it shows that the usage text came along
    // with the message.
    if (c.status == 2) {
      EXPECT_THAT(p->err(), HasSubstr("  -rate string\n"));
    }
  }
}

// The slowest pace there is: the first document at once, then a pause of
// about a day.
void ExpectOneDocumentThenAPause(const char* rate) {
  Sim sim({"-rate", rate, "-aircraft", "2"});
  // A failed ASSERT leaves only this function, not the test that called it, so the next rate is
  // still tried.
  ASSERT_TRUE(sim.ok());
  std::unique_ptr<feedprobe::net::Conn> c = sim.Connect();
  std::string got;
  const feedprobe::Error err = ReadLines(c.get(), 1, &got);
  ASSERT_TRUE(err.ok()) << err.message();
  // A second document now would be the full speed of a pause that overflowed.
  feedprobe::sync::Thread closer = feedprobe::testing::StartThread([&] {
    // The read below would otherwise last for the whole pause. Closing the connection from here
    // ends it, after 300 ms in which a second document could have arrived.
    std::this_thread::sleep_for(milliseconds(300));
    (void)c->Close();
  });
  const Stream rest = ReadAll(c.get());
  // The thread uses c by reference, so it has to finish before c is destroyed.
  closer.Join();
  // Both reads are joined before comparing, because the first may already hold bytes beyond its
  // line. Together they must be exactly one document.
  EXPECT_EQ(got + rest.bytes, ModelLines(1, 2, 1));
  EXPECT_EQ(sim.Stop(), 0);
  // The document sent before the pause counts, stopped in it.
  EXPECT_THAT(sim.proc().err(), HasSubstr(": 1 documents, stopped\n"));
}

// 1.2e-5 documents per second is a pause of about 83,333 s, just inside the limit; the fraction is
// a pause of 86,400 s, the limit itself.
TEST(FeedSimTest, SlowestRateSendsTheFirstDocumentAndWaits) {
  // 1/86400, as the manual page writes it, is one a day exactly.
  for (const char* rate : {"1.2e-5", "1/86400"}) {
    SCOPED_TRACE(rate);
    ExpectOneDocumentThenAPause(rate);
  }
}

TEST(FeedSimTest, VersionIsOneLineOnStandardOutput) {
  std::unique_ptr<Subprocess> p =
      Subprocess::Start({FP_BIN_DIR "/feed-sim", "-version"});
  ASSERT_NE(p, nullptr);
  Subprocess::Exit exit = p->Wait(seconds(10));
  EXPECT_EQ(exit.code, 0);
  // MatchesRegex has to match the whole output, so a second line or any text around the version
  // fails.
  EXPECT_THAT(p->out(), MatchesRegex("feed-sim [0-9]+\\.[0-9]+\\.[0-9]+\n"));
  EXPECT_EQ(p->err(), "");
}

// The longest line of the model at the aircraft cap, built and decoded as
// feed-probe decodes its lines: under the line cap and within the budget,
// each with room to spare.
TEST(FeedSimTest, LongestLineAtTheAircraftCapFitsFeedProbesLimits) {
  std::string line;
  feedprobe::sim::GenerateWidest(
      {.aircraft = static_cast<size_t>(feed_sim::kMaxAircraft),
       .extra_keys = true},
      &line);
  line += '\n';
  // Leaves at least a sixteenth of the cap free. Dividing first rounds down, which can only make
  // the bound stricter.
  EXPECT_LE(line.size(), feedprobe::limits::kMaxLineBytes / 16 * 15);

  feedprobe::FakeReader reader(line);
  feedprobe::vrs::ParserOptions opts;
  // Sets both caps explicitly, so ReadMessage itself fails if the line exceeds either one.
  opts.max_line_bytes = feedprobe::limits::kMaxLineBytes;
  opts.decode.max_decoded_bytes = feedprobe::limits::kMessageBudget;
  std::unique_ptr<feedprobe::vrs::Parser> p =
      feedprobe::vrs::NewParser(&reader, "test", opts);
  feedprobe::Result<std::unique_ptr<feedprobe::vrs::VRSMessage>> r =
      p->ReadMessage();
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  EXPECT_EQ(r.value->AcList.size(),
            static_cast<size_t>(feed_sim::kMaxAircraft));
  // The successful read shows only that the message is within the budget. This checks the margin,
  // by the same fifteen sixteenths as the line.
  EXPECT_LE(feedprobe::vrs::DecodedSize(*r.value),
            feedprobe::limits::kMessageBudget / 16 * 15);
}

TEST(FeedSimTest, FeedProbeShowsDocumentsAtTheAircraftCap) {
  const std::string cap = std::to_string(feed_sim::kMaxAircraft);
  Sim sim({"-rate", "max", "-close-after", "2", "-aircraft", cap});
  ASSERT_TRUE(sim.ok());
  std::unique_ptr<Subprocess> probe =
      Subprocess::Start({FP_BIN_DIR "/feed-probe", "-host", "127.0.0.1",
                         "-port", std::to_string(sim.port())});
  ASSERT_NE(probe, nullptr);
  EXPECT_TRUE(
      probe->WaitForStdout("Message 2: " + cap + " aircraft\n", seconds(60)))
      << probe->out() << probe->err();
  // The server closes the stream after the second document, so the probe may meet a read error
  // before the signal. Its report loop returns 0 either way.
  probe->Signal(SIGTERM);
  EXPECT_EQ(probe->Wait(seconds(10)).code, 0);
  EXPECT_EQ(sim.Stop(), 0);
}

// Linux lists one entry per live thread under /proc/PID/task; "." and ".." are skipped by their
// first character. Returns -1 if the directory cannot be opened, for instance because the process
// is gone.
int CountThreads(pid_t pid) {
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// The size of the address space, in KiB.
int64_t VmSize(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  // Stays -1 if the file cannot be read or has no such entry, a value no real size can have.
  int64_t kib = -1;
  // Goes word by word, so that after the key the next word is the number.
  while (f >> key) {
    if (key == "VmSize:") {
      f >> kib;
      break;
    }
  }
  return kib;
}

// Throws away what it read, along with anything past the first line. It serves to find out whether
// the server is sending to this connection, not to check content.
feedprobe::Error ReadLine(feedprobe::net::Conn* conn) {
  std::string got;
  return ReadLines(conn, 1, &got);
}

// Waits up to ten seconds for pred.
template <typename Pred>
bool Eventually(Pred pred) {
  // pred is tried before the clock is looked at, so a condition that already holds returns at
  // once. The limit is checked between tries and does not interrupt a slow pred.
  const auto deadline = std::chrono::steady_clock::now() + seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

// A thread that has ended but is not joined is gone from /proc/PID/task yet
// keeps its stack mapped: both the threads and the address space have to
// shrink back once the clients have left, without a further connection to
// prompt it. One malloc arena, so that the threads' arenas (which stay)
// do not hide their stacks.
TEST(FeedSimTest, ThreadsOfClientsThatLeftAreReclaimed) {
  Sim sim({"-interval", "5ms", "-aircraft", "1"}, {"MALLOC_ARENA_MAX=1"});
  ASSERT_TRUE(sim.ok());
  const pid_t pid = sim.proc().pid();
  // One client all along, so that the server is fully under way.
  std::unique_ptr<feedprobe::net::Conn> first = sim.Connect();
  // A received line proves that this client is being served, so its thread is part of the baseline
  // taken next.
  ASSERT_TRUE(ReadLine(first.get()).ok());
  const int threads = CountThreads(pid);
  const int64_t vm = VmSize(pid);

  constexpr int kClients = 40;
  std::vector<std::unique_ptr<feedprobe::net::Conn>> clients;
  for (int i = 0; i < kClients; ++i) {
    // Each connection waits for its first line before the next one opens, so all 40 are being
    // served when the threads are counted.
    clients.push_back(sim.Connect());
    ASSERT_TRUE(ReadLine(clients.back().get()).ok());
  }
  // Pins the design the rest of the test depends on: exactly one more thread for each client.
  EXPECT_EQ(CountThreads(pid), threads + kClients);
  const int64_t serving_vm = VmSize(pid);
  // Without growth here the bound below would say nothing about stacks being given back.
  ASSERT_GT(serving_vm, vm);
  // Destroys the 40 connections but not first, so the thread count should return to the baseline
  // and not fall below it.
  clients.clear();
  // The C library may keep a few stacks for later threads.
  const int64_t most = vm + (serving_vm - vm) / 4;
  // The clients' threads end some time after their connections close, so both values are polled
  // until they hold together.
  EXPECT_TRUE(Eventually([&] {
    return CountThreads(pid) == threads && VmSize(pid) <= most;
  })) << CountThreads(pid)
      << " threads (" << threads << " before) and " << VmSize(pid) << " KiB ("
      << vm << " before, " << serving_vm << " serving)";
  EXPECT_EQ(sim.Stop(), 0);
}

TEST(FeedSimTest, ClientsBeyondMaxClientsAreRefused) {
  Sim sim({"-interval", "5ms", "-aircraft", "1", "-max-clients", "3"});
  ASSERT_TRUE(sim.ok());
  std::vector<std::unique_ptr<feedprobe::net::Conn>> served;
  for (int i = 0; i < 3; ++i) {
    served.push_back(sim.Connect());
    // Waiting for a line makes sure that all three places are taken before the extra clients
    // arrive.
    ASSERT_TRUE(ReadLine(served.back().get()).ok());
  }
  constexpr int kFlood = 5;
  for (int i = 0; i < kFlood; ++i) {
    // A refused client still gets a connection, but it is closed in an orderly way before any
    // line. So Connect succeeds and ReadLine reports the end of the stream.
    const feedprobe::Error end = ReadLine(sim.Connect().get());
    EXPECT_TRUE(end.IsEndOfStream()) << i << ": " << end.message();
  }
  // A place that comes free is taken again.
  served.pop_back();
  // The server may notice the departure only a little later, so connecting is retried. Every
  // attempt that comes too early is refused and logged as well.
  EXPECT_TRUE(Eventually([&] { return ReadLine(sim.Connect().get()).ok(); }));
  EXPECT_EQ(sim.Stop(), 0);
  // Read after Stop, once the process has ended, so no refusal can still be on its way.
  const std::string& log = sim.proc().err();
  size_t refusals = 0;
  // at is moved one past each match, so the next search does not find the same one again.
  for (size_t at = 0; (at = log.find(" refused: 3 clients served already\n",
                                     at)) != std::string::npos;
       ++at) {
    ++refusals;
  }
  // At least, not exactly: the retries for the free place may have added refusals of their own.
  EXPECT_GE(refusals, static_cast<size_t>(kFlood));
}

TEST(FeedSimTest, PortInUseExitsOne) {
  // The listener holds the port until the end of the test, so feed-sim cannot bind it.
  feedprobe::Result<std::unique_ptr<feedprobe::net::Listener>> taken =
      feedprobe::net::Listen("127.0.0.1:0");
  ASSERT_TRUE(taken.err.ok());
  const std::string addr = "127.0.0.1:" + std::to_string(taken.value->Port());
  std::unique_ptr<Subprocess> p =
      Subprocess::Start({FP_BIN_DIR "/feed-sim", "-listen", addr});
  ASSERT_NE(p, nullptr);
  Subprocess::Exit exit = p->Wait(seconds(10));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 1);
  EXPECT_EQ(p->out(), "");
  // Compares all of standard error: a failed bind prints one line and no usage text, unlike a bad
  // flag.
  EXPECT_EQ(p->err(), "feed-sim: listen tcp " + addr +
                          ": bind: address already in use\n");
}

TEST(FeedSimTest, FeedProbeWatchesFeedSim) {
  Sim sim({"-interval", "10ms", "-aircraft", "20", "-garbage", "0.2"});
  ASSERT_TRUE(sim.ok());
  std::unique_ptr<Subprocess> probe =
      Subprocess::Start({FP_BIN_DIR "/feed-probe", "-host", "127.0.0.1",
                         "-port", std::to_string(sim.port())});
  ASSERT_NE(probe, nullptr);
  // The tenth message is the first to bring a statistics line. Garbage lines do not count, so the
  // number is of decoded documents only.
  ASSERT_TRUE(probe->WaitForStdout("Message 10: 20 aircraft\n", seconds(20)))
      << probe->out() << probe->err();
  // Awaited separately because it is printed after the tenth message's aircraft lines and may
  // arrive in a later piece. Ten messages of 20 aircraft make the 200.
  ASSERT_TRUE(probe->WaitForStdout("Stats: 10 messages, 200 total aircraft, ",
                                   seconds(20)));
  // Of 20 aircraft three are listed, which leaves 17.
  EXPECT_THAT(probe->out(), HasSubstr("  ... and 17 more aircraft\n"));
  probe->Signal(SIGTERM);
  Subprocess::Exit exit = probe->Wait(seconds(10));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 0);
  EXPECT_THAT(probe->out(), HasSubstr("\nShutting down...\n"));
  // The server is still sending when the signal comes, so no parser error is due, and garbage
  // lines must not be reported here either.
  EXPECT_EQ(probe->err(), "");
  EXPECT_EQ(sim.Stop(), 0);
}

}  // namespace
