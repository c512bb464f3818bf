/*
 * Drives a Fleet over loopback addresses and checks what each Apply() leaves in the published
 * FeedSet, in the returned error and in the log. Each test builds the pipe, the logger and the set
 * before the fleet, so that destruction in reverse order stops the fleet while what it points to
 * still exists. The tests that read the pipe call Stop() first, which joins the thread that hands
 * events to the watchers. Feed lists come from small helpers whose equal specs let a second
 * Apply() keep the feeds it already has.
 */
#include "cmd/feed-watch/fleet.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log/logger.h"
#include "support/testing/pipe.h"

namespace feed_watch {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Feeds on a port nothing listens on, whose watchers then wait out a long
// backoff: threads that hold nothing.
WatchOptions Idle() {
  WatchOptions o;
  o.backoff_min = std::chrono::hours(1);
  o.backoff_max = std::chrono::hours(1);
  return o;
}

// The range is half open: Feeds("f", 1, 4) gives f1, f2 and f3. Every feed gets the same address,
// so a name made by two calls compares equal and Apply() keeps its entry.
std::vector<FeedSpec> Feeds(const std::string& prefix, int from, int to) {
  std::vector<FeedSpec> feeds;
  for (int i = from; i < to; ++i) {
    feeds.push_back({prefix + std::to_string(i), "127.0.0.1:1"});
  }
  return feeds;
}

// Takes the list once and holds it, so the names all come from one published list even if another
// is set during the walk.
std::vector<std::string> Names(const FeedSet& set) {
  std::vector<std::string> names;
  const std::shared_ptr<const FeedSet::List> list = set.Get();
  for (const auto& f : *list) names.push_back(f->name());
  return names;
}

// The marker for a missing feed differs from an empty error, so a feed left out of the list cannot
// pass for one without an error.
std::string LastError(const FeedSet& set, const std::string& name) {
  const std::shared_ptr<const FeedSet::List> list = set.Get();
  for (const auto& f : *list) {
    if (f->name() == name) {
      return f->Snapshot(MonoClock::now(), false).last_error;
    }
  }
  return "(not published)";
}

TEST(FleetTest, ReadersSeeTheOldSetOrTheNewNeverAMixture) {
  feedprobe::testing::Pipe log_pipe;
  const feedprobe::log::Logger log(log_pipe.write_fd());
  FeedSet set;
  Fleet fleet(Idle(), &log, &set);
  std::vector<FeedSpec> before = Feeds("f", 0, 300);
  ASSERT_TRUE(fleet.Apply(before).ok());
  // 30 go, 30 come.
  std::vector<FeedSpec> after = Feeds("f", 30, 300);
  // Both lists hold 300 names, f0 to f299 against f30 to f299 and then g0 to g29, so the reader
  // has to compare whole lists: a size alone would not tell them apart.
  const std::vector<FeedSpec> added = Feeds("g", 0, 30);
  after.insert(after.end(), added.begin(), added.end());
  const auto names = [](const std::vector<FeedSpec>& feeds) {
    std::vector<std::string> n;
    for (const FeedSpec& f : feeds) n.push_back(f.name);
    return n;
  };
  const std::vector<std::string> old_names = names(before);
  const std::vector<std::string> new_names = names(after);

  std::atomic<bool> done{false};
  // Needs no lock: only the reader thread writes it, and the test looks at it after the join.
  std::set<size_t> mixtures;  // sizes of the lists that were neither
  std::thread reader([&] {
    while (!done.load()) {
      const std::vector<std::string> seen = Names(set);
      if (seen != old_names && seen != new_names) mixtures.insert(seen.size());
    }
  });
  // EXPECT and not ASSERT: a return from here would destroy a thread not yet joined, which ends
  // the process.
  EXPECT_TRUE(fleet.Apply(after).ok());
  done = true;
  reader.join();
  // The streamed operand is evaluated only when the check fails, so begin() is not dereferenced on
  // an empty set.
  EXPECT_TRUE(mixtures.empty()) << "a list of " << *mixtures.begin();
  EXPECT_EQ(Names(set), new_names);
  fleet.Stop();
  EXPECT_TRUE(Names(set).empty());
}

TEST(FleetTest, FeedsPastTheDescriptorBudgetAreDownUntilThereIsRoom) {
  feedprobe::testing::Pipe log_pipe;
  const feedprobe::log::Logger log(log_pipe.write_fd());
  FeedSet set;
  Fleet fleet(Idle(), &log, &set, {.max_running = 2});
  // f0 and f1 bring the running count to 2, so f2 and f3 are turned away; the error carries the
  // reason of f2, the first of them.
  const feedprobe::Error err = fleet.Apply(Feeds("f", 0, 4));
  EXPECT_THAT(std::string(err.message()),
              HasSubstr("2 of 4 feeds not running: no file descriptor left"));
  // Every feed asked for is on the page; the last two with the reason.
  EXPECT_THAT(Names(set), ElementsAre("f0", "f1", "f2", "f3"));
  EXPECT_THAT(LastError(set, "f2"), HasSubstr("no file descriptor left"));
  EXPECT_THAT(LastError(set, "f3"), HasSubstr("no file descriptor left"));

  // f0 goes: its descriptor is free for f2 before f2 is tried again.
  const std::vector<FeedSpec> rest = Feeds("f", 1, 4);
  // f1 is kept and counts 1, f2 starts and makes it 2, and f3 meets the limit again: one feed down
  // of three.
  EXPECT_THAT(std::string(fleet.Apply(rest).message()),
              HasSubstr("1 of 3 feeds not running"));
  EXPECT_THAT(Names(set), ElementsAre("f1", "f2", "f3"));
  fleet.Stop();
  EXPECT_THAT(log_pipe.ReadAll(),
              HasSubstr("feed f3: not running: no file descriptor left"));
}

TEST(FleetTest, FeedsTheSetRefusesArePublishedDownAndRetried) {
  feedprobe::testing::Pipe log_pipe;
  const feedprobe::log::Logger log(log_pipe.write_fd());
  FeedSet set;
  Fleet fleet(Idle(), &log, &set);
  std::vector<FeedSpec> feeds = Feeds("f", 0, 3);
  feeds[0].addr = "127.0.0.1:70000";  // no port: the set refuses it
  const feedprobe::Error err = fleet.Apply(feeds);
  EXPECT_THAT(std::string(err.message()),
              HasSubstr("1 of 3 feeds not running: dial tcp: address "
                        "127.0.0.1:70000: invalid port"));
  EXPECT_THAT(Names(set), ElementsAre("f0", "f1", "f2"));
  EXPECT_THAT(LastError(set, "f0"), HasSubstr("invalid port"));
  // Once its address is mended it runs.
  EXPECT_TRUE(fleet.Apply(Feeds("f", 0, 3)).ok());
  fleet.Stop();
  EXPECT_THAT(log_pipe.ReadAll(),
              HasSubstr("feed f0: not running: dial tcp: address "
                        "127.0.0.1:70000: invalid port"));
}

TEST(FleetTest, AReloadLogsEachFeedAddedRemovedOrChanged) {
  feedprobe::testing::Pipe log_pipe;
  const feedprobe::log::Logger log(log_pipe.write_fd(), [] { return 0; });
  FeedSet set;
  Fleet fleet(Idle(), &log, &set);
  ASSERT_TRUE(fleet
                  .Apply({{"kept", "127.0.0.1:1"},
                          {"moved", "127.0.0.1:1"},
                          {"gone", "127.0.0.1:1"}})
                  .ok());
  // The order of the lines is fixed: LogChanges() first walks the running feeds, giving moved and
  // then gone, and after them the new list, giving new. An address change under the same name is
  // one line, not a removal and an addition.
  ASSERT_TRUE(fleet
                  .Apply({{"kept", "127.0.0.1:1"},
                          {"moved", "127.0.0.1:2"},
                          {"new", "127.0.0.1:1"}})
                  .ok());
  fleet.Stop();
  std::vector<std::string> reload_lines;
  const std::string all = log_pipe.ReadAll();
  for (size_t at = 0; at < all.size();) {
    const size_t nl = all.find('\n', at);
    const std::string line = all.substr(at, nl - at);
    // Past the date stamp.
    if (line.find("reload:") != std::string::npos) {
      // Cuts off whatever the logger puts before the message, so that whole lines can be compared.
      reload_lines.push_back(line.substr(line.find("feed-watch:")));
    }
    at = nl + 1;
  }
  // None at the start, one per change at the reload.
  EXPECT_THAT(reload_lines,
              ElementsAre("feed-watch: reload: feed moved changed: "
                          "127.0.0.1:1 -> 127.0.0.1:2",
                          "feed-watch: reload: feed gone removed (127.0.0.1:1)",
                          "feed-watch: reload: feed new added (127.0.0.1:1)"));
}

}  // namespace
}  // namespace feed_watch
