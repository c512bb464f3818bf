// The feeds file of the built feed-watch and its reload on SIGHUP, against
// feed-sim: kept feeds keep their connections and counters, added ones
// start, removed ones leave the page, and a faulty file changes nothing.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/feed-watch/exposition_check.h"
#include "cmd/feed-watch/watch_testing.h"

namespace feed_watch {
namespace {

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

// Handed to Eventually as its time limit, long enough for a loaded machine to start, connect and
// reload.
constexpr milliseconds kWait = seconds(15);

// The address form used in both the feeds file and the -feed option, to be put after "name=".
std::string Addr(const Served& sim) {
  return "127.0.0.1:" + std::to_string(sim.port());
}

// Gives each test three running simulators and a file path of its own. The file is not created
// here: a test calls Write first if it needs one, then sets watch_ before using Page or At.
class ReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time from sharing a file.
    path_ = ::testing::TempDir() + "feed_watch_reload_" +
            std::to_string(getpid()) + ".feeds";
    for (auto* sim : {&a_, &b_, &c_}) {
      *sim = StartSim({"-interval", "10ms"});
      ASSERT_TRUE((*sim)->ok());
    }
  }
  void TearDown() override { std::remove(path_.c_str()); }
  // Replaces the whole file. The stream is a temporary that closes at the end of the statement, so
  // the text is in the file before a SIGHUP is sent.
  void Write(const std::string& text) { std::ofstream(path_) << text; }
  // Fetches one page and checks its format on the way; values read from it belong together, unlike
  // those of separate At calls.
  ExpositionCheck Page() {
    ExpositionCheck page =
        CheckExposition(HttpGet(watch_->port(), "/metrics").body);
    EXPECT_THAT(page.problems, IsEmpty());
    return page;
  }
  double At(const std::string& series) {
    return Metric(watch_->port(), series);
  }

  std::string path_;
  // watch_ is declared last and so destroyed first, while the simulators it reads from still
  // exist.
  std::unique_ptr<Served> a_, b_, c_, watch_;
};

TEST_F(ReloadTest, KeptFeedsKeepCountersAddedStartRemovedGo) {
  // Covers a comment on a line of its own and one after an entry.
  Write("# two feeds\na=" + Addr(*a_) + "\nb=" + Addr(*b_) + "  # the other\n");
  watch_ = StartWatch({"-feeds", path_, "-feed", "cli=" + Addr(*c_)});
  ASSERT_TRUE(watch_->ok()) << watch_->proc().err();
  ASSERT_TRUE(Eventually(
      [&] {
        return At("feed_messages_total{feed=\"a\"}") > 5 &&
               At("feed_messages_total{feed=\"b\"}") > 5 &&
               At("feed_messages_total{feed=\"cli\"}") > 5;
      },
      kWait));
  // Taken before the reload: a counter that started again from zero would probably be below it.
  const double a_before = At("feed_messages_total{feed=\"a\"}");

  // b goes, new comes (on b's feed), a stays.
  Write("a=" + Addr(*a_) + "\nnew=" + Addr(*b_) + "\n");
  watch_->proc().Signal(SIGHUP);
  // new exists only in the rewritten file, so its first message shows that the reload has taken
  // effect.
  ASSERT_TRUE(Eventually(
      [&] { return At("feed_messages_total{feed=\"new\"}") > 0; }, kWait));
  ExpositionCheck page = Page();
  EXPECT_EQ(page.samples.count("feed_up{feed=\"b\"}"), 0u);
  // A kept feed that was dropped and dialled again would show 2 here.
  EXPECT_EQ(page.samples.at("feed_connects_total{feed=\"a\"}"), 1);
  EXPECT_GE(page.samples.at("feed_messages_total{feed=\"a\"}"), a_before);
  EXPECT_EQ(page.samples.at("feed_connects_total{feed=\"cli\"}"), 1);
  EXPECT_EQ(page.samples.at("feed_connects_total{feed=\"new\"}"), 1);
  EXPECT_EQ(page.samples.at("feed_watch_config_reload_failures_total"), 0);

  // A faulty file changes nothing and is counted.
  Write("a=" + Addr(*a_) + "\nnew=" + Addr(*b_) + "\nbroken\n");
  watch_->proc().Signal(SIGHUP);
  // The count has to be seen before the file is written again, or the signal could be answered
  // with the next contents.
  ASSERT_TRUE(Eventually(
      [&] { return At("feed_watch_config_reload_failures_total") == 1; },
      kWait));
  // A name that -feed already has is a fault too.
  Write("a=" + Addr(*a_) + "\ncli=" + Addr(*b_) + "\n");
  watch_->proc().Signal(SIGHUP);
  ASSERT_TRUE(Eventually(
      [&] { return At("feed_watch_config_reload_failures_total") == 2; },
      kWait));
  page = Page();
  // After two refused files the set is still that of the one good reload: each feed is up on its
  // first connection.
  for (const char* f : {"a", "new", "cli"}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(page.samples.at("feed_up{feed=\"" + std::string(f) + "\"}"), 1);
    EXPECT_EQ(
        page.samples.at("feed_connects_total{feed=\"" + std::string(f) + "\"}"),
        1);
  }
  EXPECT_EQ(watch_->Stop(), 0);
  const std::string& log = watch_->proc().err();
  // The 3 is a and new from the file plus cli from the command line.
  EXPECT_THAT(log, HasSubstr("feed-watch: reloaded " + path_ + ": 3 feeds\n"));
  EXPECT_THAT(log, HasSubstr("reload refused, the feeds stay as they were: " +
                             path_ + ":3: address broken: missing port"));
  EXPECT_THAT(log, HasSubstr(path_ + ":2: feed cli is also given by -feed\n"));
}

// The sum of one family's samples on a page ("feed_up" over every feed).
double Sum(const ExpositionCheck& page, const std::string& family) {
  double sum = 0;
  for (const auto& [series, value] : page.samples) {
    if (series.rfind(family + "{", 0) == 0) sum += value;
  }
  return sum;
}

std::string FeedLines(const Served& sim, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += "f" + std::to_string(i) + "=" + Addr(sim) + "\n";
  }
  return text;
}

// Past the descriptor limit a feed is down with the reason, the HTTP side
// answers, and a reload to fewer feeds brings them all up.
TEST_F(ReloadTest, PastTheDescriptorLimitFeedsAreDownAndHttpAnswers) {
  Write(FeedLines(*a_, 20));
  // -http-conns 8: 8 + 1 for HTTP, some spares, and some 35 for feeds.
  const std::vector<std::string> watch = {"/bin/sh",
                                          "-c",
                                          "ulimit -n 64 && exec \"$0\" \"$@\"",
                                          FP_BIN_DIR "/feed-watch",
                                          "-listen",
                                          "127.0.0.1:0",
                                          "-feeds",
                                          path_,
                                          "-http-conns",
                                          "8",
                                          "-backoff-min",
                                          "50ms"};
  watch_ = std::make_unique<Served>(watch, "feed-watch: listening on ");
  ASSERT_TRUE(watch_->ok()) << watch_->proc().err();
  ASSERT_TRUE(Eventually([&] { return Sum(Page(), "feed_up") == 20; }, kWait));

  Write(FeedLines(*a_, 80));
  watch_->proc().Signal(SIGHUP);
  ASSERT_TRUE(Eventually(
      [&] { return At("feed_watch_config_reload_failures_total") == 1; },
      kWait));
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(HttpGet(watch_->port(), "/healthz").status, 503) << i;
  }
  ExpositionCheck page = Page();
  EXPECT_GT(Sum(page, "feed_up"), 20);
  EXPECT_LT(Sum(page, "feed_up"), 64);
  EXPECT_EQ(page.samples.at("feed_up{feed=\"f79\"}"), 0);
  EXPECT_GE(page.samples.at("feed_connect_failures_total{feed=\"f79\"}"), 1);

  Write(FeedLines(*a_, 20));
  watch_->proc().Signal(SIGHUP);
  ASSERT_TRUE(Eventually([&] { return Sum(Page(), "feed_up") == 20; }, kWait));
  EXPECT_EQ(At("feed_watch_config_reload_failures_total"), 1);
  EXPECT_EQ(watch_->Stop(), 0);
  const std::string& log = watch_->proc().err();
  EXPECT_THAT(log, HasSubstr("feed f79: not running: no file descriptor left"));
  EXPECT_THAT(log, HasSubstr("reloaded " + path_ + ": 20 feeds"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("Too many open files")));

  // At start-up too: more feeds than descriptors, and HTTP answers.
  Write(FeedLines(*a_, 80));
  watch_ = std::make_unique<Served>(watch, "feed-watch: listening on ");
  ASSERT_TRUE(watch_->ok()) << watch_->proc().err();
  EXPECT_EQ(HttpGet(watch_->port(), "/healthz").status, 503);
  EXPECT_EQ(watch_->Stop(), 0);
}

TEST_F(ReloadTest, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
  rlimit rl{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  if (rl.rlim_max < 128 || rl.rlim_max == RLIM_INFINITY) {
    GTEST_SKIP() << "hard limit " << rl.rlim_max;
  }
  watch_ = std::make_unique<Served>(
      std::vector<std::string>{"/bin/sh", "-c",
                               "ulimit -Sn 64 && exec \"$0\" \"$@\"",
                               FP_BIN_DIR "/feed-watch", "-listen",
                               "127.0.0.1:0", "-feed", "127.0.0.1:1"},
      "feed-watch: listening on ");
  ASSERT_TRUE(watch_->ok()) << watch_->proc().err();
  EXPECT_EQ(At("process_max_fds"), static_cast<double>(rl.rlim_max));
  EXPECT_EQ(watch_->Stop(), 0);
}

// Many reloads that each swap 30 of 300 feeds (threads that end, threads
// that start): the memory kept does not grow with them.
TEST_F(ReloadTest, ManyReloadsKeepTheMemoryWhereItWas) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer's quarantine keeps what is freed";
#endif
#if __has_feature(thread_sanitizer)
  GTEST_SKIP() << "ThreadSanitizer keeps the history of every thread";
#endif
#endif
  // feed-sim logs every client: to nowhere, lest its log fill the pipe.
  std::unique_ptr<Served> sim = std::make_unique<Served>(
      std::vector<std::string>{"/bin/sh", "-c",
                               "exec \"$0\" \"$@\" 2>/dev/null",
                               FP_BIN_DIR "/feed-sim", "-listen", "127.0.0.1:0",
                               "-interval", "100ms", "-max-clients", "1000"},
      "feed-sim: listening on ");
  ASSERT_TRUE(sim->ok());
  const auto write = [&](int generation) {
    std::string text;
    for (int i = 0; i < 300; ++i) {
      text += (i < 30 ? "g" + std::to_string(generation) + "_" : "f") +
              std::to_string(i) + "=" + Addr(*sim) + "\n";
    }
    Write(text);
  };
  write(0);
  watch_ = StartWatch({"-feeds", path_});
  ASSERT_TRUE(watch_->ok()) << watch_->proc().err();
  // Every feed of generation g has had a message.
  const auto warm = [&](int generation) {
    return Eventually(
        [&] {
          const ExpositionCheck page = Page();
          for (int i = 0; i < 30; ++i) {
            const auto it = page.samples.find("feed_messages_total{feed=\"g" +
                                              std::to_string(generation) + "_" +
                                              std::to_string(i) + "\"}");
            if (it == page.samples.end() || it->second < 1) return false;
          }
          return true;
        },
        kWait);
  };
  // Every feed's messages at their size (some 5 each), the pages rendered.
  const auto settled = [&] {
    const double messages = Sum(Page(), "feed_messages_total");
    return Eventually(
        [&] { return Sum(Page(), "feed_messages_total") > messages + 1500; },
        kWait);
  };
  ASSERT_TRUE(warm(0));
  ASSERT_TRUE(settled());
  // The first reloads still grow the allocator's pools to their working
  // size (a slow machine gets there later): measured from the tenth on.
  constexpr int kWarmReloads = 10;
  constexpr int kReloads = 50;
  double before = 0;
  for (int g = 1; g <= kReloads; ++g) {
    if (g == kWarmReloads + 1) {
      ASSERT_TRUE(settled());
      before = At("process_resident_memory_bytes");
    }
    write(g);
    watch_->proc().Signal(SIGHUP);
    const std::string done = "reloaded " + path_ + ": 300 feeds";
    ASSERT_TRUE(Eventually(
        [&] {
          watch_->proc().CollectFor(milliseconds(5));
          size_t n = 0;
          for (size_t at = watch_->proc().err().find(done);
               at != std::string::npos;
               at = watch_->proc().err().find(done, at + 1)) {
            ++n;
          }
          return n == static_cast<size_t>(g);
        },
        kWait))
        << g;
    ASSERT_TRUE(warm(g)) << g;
  }
  ASSERT_TRUE(settled());
  // With an arena for every thread, glibc kept 13 MiB more after these.
  const double after = At("process_resident_memory_bytes");
  EXPECT_LT(after, before + (6 << 20)) << before << " -> " << after;
  EXPECT_EQ(watch_->Stop(), 0);
}

TEST_F(ReloadTest, SighupWithoutAFeedsFileIsLoggedAndHarmless) {
  watch_ = StartWatch({"-feed", "a=" + Addr(*a_)});
  ASSERT_TRUE(watch_->ok());
  // Healthy first (the feed is up), so that the health after the signal
  // says what the signal did.
  ASSERT_TRUE(Eventually(
      [&] { return HttpGet(watch_->port(), "/healthz").status == 200; },
      kWait));
  watch_->proc().Signal(SIGHUP);
  ASSERT_TRUE(Eventually(
      [&] {
        // Gives the process's output a moment to be gathered before each search of the log.
        watch_->proc().CollectFor(milliseconds(10));
        return watch_->proc().err().find("no -feeds file") != std::string::npos;
      },
      kWait));
  EXPECT_EQ(HttpGet(watch_->port(), "/healthz").status, 200);
  EXPECT_EQ(watch_->Stop(), 0);
}

// A reload reads a regular file only and never waits to open one. A FIFO
// put in the file's place made the reload wait in open for a writer, with
// SIGTERM unanswered; a pipe read at start-up (`-feeds <(...)`) read as no
// feeds on SIGHUP and every feed went. Both are refused now, counted and
// logged, and the feeds stay.
TEST_F(ReloadTest, AReloadTakesARegularFileOnlyAndNeverWaits) {
  const std::string feeds = "a=" + Addr(*a_) + "\nb=" + Addr(*b_) + "\n";
  const auto at = [](int port, const char* series) {
    return Metric(port, series);
  };
  const auto feeds_stay = [&](int port, Subprocess* proc) {
    ASSERT_TRUE(Eventually(
        [&] {
          return at(port, "feed_up{feed=\"a\"}") == 1 &&
                 at(port, "feed_up{feed=\"b\"}") == 1;
        },
        kWait));
    proc->Signal(SIGHUP);
    ASSERT_TRUE(Eventually(
        [&] {
          return at(port, "feed_watch_config_reload_failures_total") == 1;
        },
        kWait));
    EXPECT_EQ(at(port, "feed_up{feed=\"a\"}"), 1);
    EXPECT_EQ(at(port, "feed_up{feed=\"b\"}"), 1);
    const auto start = std::chrono::steady_clock::now();
    proc->Signal(SIGTERM);
    const Subprocess::Exit exit = proc->Wait(seconds(30));
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(5));
  };
  {
    SCOPED_TRACE("a pipe at start-up, read once");
    std::unique_ptr<Subprocess> p =
        Subprocess::Start({FP_BIN_DIR "/feed-watch", "-listen", "127.0.0.1:0",
                           "-feeds", "/dev/stdin"},
                          {.in_pipe = true});
    ASSERT_NE(p, nullptr);
    p->WriteStdin(feeds);
    p->CloseStdin();
    ASSERT_TRUE(p->WaitForStdout("\n", kWait)) << p->err();
    const std::string& out = p->out();
    const int port = std::stoi(out.substr(out.rfind(':') + 1));
    feeds_stay(port, p.get());
    EXPECT_THAT(p->err(),
                HasSubstr("reload refused, the feeds stay as they were: read "
                          "/dev/stdin: not a regular file\n"));
  }
  {
    SCOPED_TRACE("a FIFO put in a regular file's place");
    Write(feeds);
    watch_ = StartWatch({"-feeds", path_});
    ASSERT_TRUE(watch_->ok()) << watch_->proc().err();
    ASSERT_EQ(std::remove(path_.c_str()), 0);
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    feeds_stay(watch_->port(), &watch_->proc());
    EXPECT_THAT(watch_->proc().err(),
                HasSubstr("read " + path_ + ": not a regular file\n"));
  }
}

// Start is stricter than reload: a file that a running feed-watch would refuse while keeping its
// feeds ends the program here, with code 2.
TEST_F(ReloadTest, FaultyFileAtStartExitsTwo) {
  const struct {
    std::string text;  // "": no file at all
    std::vector<std::string> more;
    std::string message;
  } cases[] = {
      {"", {}, "feed-watch: open " + path_ + ": No such file or directory\n"},
      {"ok=127.0.0.1:1\n\nnel\xc2\x85=127.0.0.1:1\n",
       {},
       "feed-watch: " + path_ + ":3: name holds a control character\n"},
      {"a=127.0.0.1:1\n",
       {"-feed", "a=127.0.0.1:2"},
       "feed-watch: " + path_ + ":1: feed a is also given by -feed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Clears the file of the case before, so that the case with empty text really finds none.
    std::remove(path_.c_str());
    if (!c.text.empty()) Write(c.text);
    std::vector<std::string> argv = {FP_BIN_DIR "/feed-watch", "-feeds", path_};
    argv.insert(argv.end(), c.more.begin(), c.more.end());
    std::unique_ptr<Subprocess> p = Subprocess::Start(argv);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Wait(seconds(10)).code, 2);
    // The full text is compared, so a faulty file must give this one line and no usage text.
    EXPECT_EQ(p->err(), c.message);
    EXPECT_EQ(p->out(), "");
  }
  // An empty file is fine: the service may start before its feeds are set.
  Write("# none yet\n");
  watch_ = StartWatch({"-feeds", path_});
  ASSERT_TRUE(watch_->ok());
  EXPECT_EQ(watch_->Stop(), 0);
}

}  // namespace
}  // namespace feed_watch
