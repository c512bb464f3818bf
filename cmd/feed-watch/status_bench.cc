// The server's side of the status page at 1,000 feeds of 60 aircraft: the
// snapshot of every feed (the marks sampled down to 20,000), the JSON of
// /api/feeds and the HTML of /. Run build/default/bin/status_bench.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "cmd/feed-watch/metrics.h"
#include "cmd/feed-watch/status.h"
#include "cmd/feed-watch/status_page.h"

namespace feed_watch {
namespace {

// With 60 aircraft each, the feeds carry 60,000 positions, three times the default max_marks of
// 20,000, so a snapshot with marks has to sample.
constexpr int kFeeds = 1000;
constexpr int kAircraft = 60;

// Gives each feed one message through FeedMetrics::Message, so the benchmarks read metrics filled
// by that call and not hand-made snapshots.
std::vector<std::shared_ptr<FeedMetrics>> Feeds() {
  std::vector<std::shared_ptr<FeedMetrics>> feeds;
  const MonoClock::time_point mono = MonoClock::now();
  for (int f = 0; f < kFeeds; ++f) {
    auto m = std::make_shared<FeedMetrics>("feed-" + std::to_string(f),
                                           "127.0.0.1:33005");
    auto msg = std::make_unique<feedprobe::vrs::VRSMessage>();
    for (int a = 0; a < kAircraft; ++a) {
      feedprobe::vrs::VRSAircraft& ac = msg->AcList.emplace_back();
      // The addresses run without a gap from 100000 (feed 0, aircraft 0) to 159999 (feed 999,
      // aircraft 59), so no two feeds share an aircraft.
      ac.Icao = std::to_string(100000 + (f * kAircraft) + a);
      ac.Call = "RYR" + std::to_string(a);
      // Latitudes stay within 40 to 64.9 and longitudes within -10 to 24.9, so no position is left
      // out as off the globe.
      ac.Lat = 40 + (f % 20) + a * 0.1;
      ac.Long = -10 + (f % 30) + a * 0.1;
      ac.Alt = int64_t{1000} * a;
      // Aircraft 0, 10, 20 and so on are marked, 6 of a feed's 60.
      ac.Mlat = a % 10 == 0;
    }
    m->Message(*msg, WallClock::now(), mono);
    feeds.push_back(std::move(m));
  }
  return feeds;
}

void BM_Snapshot(benchmark::State& state) {
  // Built before the loop, so the cost of filling the feeds is not timed.
  const std::vector<std::shared_ptr<FeedMetrics>> feeds = Feeds();
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the benchmark loop
  for (auto _ : state) {
    StatusSnapshot s = TakeSnapshot(feeds, WallClock::now(), MonoClock::now());
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);

void BM_FeedsJSON(benchmark::State& state) {
  const std::vector<std::shared_ptr<FeedMetrics>> feeds = Feeds();
  size_t bytes = 0;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the benchmark loop
  for (auto _ : state) {
    std::string out;
    // The time covers the snapshot with its marks as well as the JSON, and the growth of a string
    // that starts empty in each iteration.
    WriteStatusJSON(TakeSnapshot(feeds, WallClock::now(), MonoClock::now()),
                    &out);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FeedsJSON)->Unit(benchmark::kMillisecond);

void BM_Page(benchmark::State& state) {
  const std::vector<std::shared_ptr<FeedMetrics>> feeds = Feeds();
  size_t bytes = 0;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the benchmark loop
  for (auto _ : state) {
    std::string out;
    // Skips the marks as ServeStatus does for "/", so the time is that of the real request.
    WriteStatusPage(TakeSnapshot(feeds, WallClock::now(), MonoClock::now(),
                                 {.marks = false}),
                    &out);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Page)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace feed_watch

BENCHMARK_MAIN();
