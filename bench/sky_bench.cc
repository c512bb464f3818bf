// fp_sky_bench: what keeping the picture of the sky (vrs::Sky) costs beside
// decoding the lines it is kept from.
//
//   BM_SkyDecode/<corpus>     one line decoded per iteration, the corpus's
//                             lines in turn, into one message (BM_Decode/ours
//                             of fp_bench), for the ratio in the same run
//   BM_SkyUpdate/<corpus>     Sky::Update with one decoded line per
//                             iteration, the lines in turn from four feeds,
//                             a second apart (no entry expires)
//   BM_SkyDecodeUpdate/<corpus>  both, as a monitor does per line
//   BM_SkyFleet               feed-watch's fleet of bench/watch_fleet: 100
//                             sources of 300 aircraft each, every source
//                             watched by 10 feeds, so each line's aircraft
//                             were merged a moment before from the same
//                             values by another feed; an iteration is one
//                             second: each of the 1,000 feeds' messages
//                             (its own copy, as each feed decodes its own),
//                             the sources' positions moved first
//   BM_SkyCounts/<n>          Sky::Counts over a sky of n aircraft seen by
//                             four feeds each (from 64 feeds)
//   BM_SkySnapshot/<n>        Sky::Snapshot of it into a reused vector: how
//                             long an Update may wait for a snapshot;
//                             counters sizeof_entry and
//                             text_heap_bytes/aircraft (the texts' buffers)
//
// items/s are aircraft in all of them; counters aircraft/line (per pass
// for Counts and Snapshot), allocs/line
// (heap allocations in the steady state, from the counting operator new)
// and time/aircraft.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/corpus.h"
#include "feedprobe/vrs/decode.h"
#include "feedprobe/vrs/message.h"
#include "feedprobe/vrs/sky.h"
#include "src/vrs/fields.h"

namespace feedprobe::bench {
namespace {

using feedprobe::vrs::Sky;
using feedprobe::vrs::SkyTime;
using feedprobe::vrs::VRSMessage;

struct Prepared {
  Corpus corpus;
  std::vector<VRSMessage> messages;
  size_t aircraft = 0;  // over all lines
};

std::unique_ptr<Sky> NewSky(size_t max_aircraft = 100'000) {
  auto [sky, err] = Sky::Create({.max_aircraft = max_aircraft});
  if (!err.ok()) {
    std::fprintf(stderr, "%s\n", std::string(err.message()).c_str());
    std::abort();
  }
  return std::move(sky);
}

void Finish(benchmark::State& state, size_t aircraft, uint64_t allocs) {
  const auto lines = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(aircraft));
  state.counters["aircraft/line"] = static_cast<double>(aircraft) / lines;
  state.counters["allocs/line"] = static_cast<double>(allocs) / lines;
  // An inverted rate: the time per aircraft ("35.1ns").
  state.counters["time/aircraft"] = benchmark::Counter(
      static_cast<double>(aircraft),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// decode, update: which of the two each iteration does.
void BM_Line(benchmark::State& state, const Prepared* p, bool decode,
             bool update) {
  const std::vector<std::string_view>& lines = p->corpus.lines;
  std::unique_ptr<Sky> sky = NewSky();
  VRSMessage msg;
  SkyTime t{};
  // Once through first, so that the buffers, entries and table have grown.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!feedprobe::vrs::DecodeMessage(lines[i], &msg).ok()) {
      state.SkipWithError("a line does not decode");
      return;
    }
    sky->Update(p->messages[i], t += std::chrono::seconds(1),
                static_cast<vrs::FeedId>(i % 4));
  }
  size_t i = 0, aircraft = 0, n = 0;
  const uint64_t allocs_before = AllocationCount();
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the benchmark loop
  for (auto _ : state) {
    const VRSMessage* m = &p->messages[i];
    if (decode) {
      const bool ok = feedprobe::vrs::DecodeMessage(lines[i], &msg).ok();
      benchmark::DoNotOptimize(ok);
      benchmark::DoNotOptimize(msg.AcList.data());
      m = &msg;
    }
    if (update) {
      sky->Update(*m, t += std::chrono::seconds(1),
                  static_cast<vrs::FeedId>(n++ % 4));
    }
    aircraft += p->messages[i].AcList.size();
    if (++i == lines.size()) i = 0;
  }
  Finish(state, aircraft, AllocationCount() - allocs_before);
}

// The fleet: kSources sources of kFleetAircraft aircraft (the huge
// corpus's records under addresses of their own), each watched by
// kFeedsPerSource feeds; feed f watches source f % kSources, so a source's
// feeds come a hundred messages apart, as feeds that connected in turn do.
constexpr size_t kSources = 100;
constexpr size_t kFleetAircraft = 300;
constexpr size_t kFeedsPerSource = 10;

void BM_SkyFleet(benchmark::State& state, const Prepared* huge) {
  std::vector<const vrs::VRSAircraft*> records;
  for (const VRSMessage& m : huge->messages) {
    for (const vrs::VRSAircraft& a : m.AcList) records.push_back(&a);
  }
  std::vector<VRSMessage> feeds(kSources * kFeedsPerSource);
  char icao[8];
  for (size_t s = 0; s < kSources; ++s) {
    VRSMessage msg;
    for (size_t i = 0; i < kFleetAircraft; ++i) {
      const size_t n = s * kFleetAircraft + i;
      vrs::VRSAircraft a = *records[n % records.size()];
      std::snprintf(icao, sizeof icao, "%06zX", n * 37 % (size_t{1} << 24));
      a.Icao = icao;
      msg.AcList.push_back(std::move(a));
    }
    for (size_t k = 0; k < kFeedsPerSource; ++k) {
      feeds[s + k * kSources] = msg;
    }
  }
  std::unique_ptr<Sky> sky = NewSky();
  SkyTime t{};
  const auto second = [&] {
    t += std::chrono::seconds(1);
    for (size_t f = 0; f < feeds.size(); ++f) {
      sky->Update(feeds[f], t, static_cast<vrs::FeedId>(f));
    }
  };
  const auto move = [&] {
    for (VRSMessage& m : feeds) {
      for (vrs::VRSAircraft& a : m.AcList) {
        a.Lat += 0.001;
        a.Long += 0.001;
        a.PosTime += 1000;
      }
    }
  };
  second();  // the entries and the table grown
  size_t aircraft = 0;
  uint64_t allocs = 0;  // the sky's, not the pauses'
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the benchmark loop
  for (auto _ : state) {
    state.PauseTiming();
    move();
    state.ResumeTiming();
    const uint64_t before = AllocationCount();
    second();
    allocs += AllocationCount() - before;
    aircraft += feeds.size() * kFleetAircraft;
  }
  Finish(state, aircraft, allocs);
  state.counters["aircraft/line"] = kFleetAircraft;
  state.counters["allocs/line"] =
      static_cast<double>(allocs) /
      static_cast<double>(state.iterations() * feeds.size());
}

// A sky of n aircraft, the huge corpus's records under n addresses, each
// seen by four of 64 feeds.
std::unique_ptr<Sky> SkyOf(size_t n, const Prepared& huge) {
  std::unique_ptr<Sky> sky = NewSky(n);
  std::vector<const vrs::VRSAircraft*> records;
  for (const VRSMessage& m : huge.messages) {
    for (const vrs::VRSAircraft& a : m.AcList) records.push_back(&a);
  }
  char icao[8];
  SkyTime t{};
  for (size_t i = 0; i < n; ++i) {
    vrs::VRSAircraft a = *records[i % records.size()];
    std::snprintf(icao, sizeof icao, "%06zX", i * 37 % (size_t{1} << 24));
    a.Icao = icao;
    for (size_t f = 0; f < 4; ++f) {
      sky->UpdateAircraft(a, t, static_cast<vrs::FeedId>((i + f * 16) % 64));
    }
    t += std::chrono::microseconds(1);
  }
  return sky;
}

void BM_SkyCounts(benchmark::State& state, const Prepared* huge) {
  const auto n = static_cast<size_t>(state.range(0));
  std::unique_ptr<Sky> sky = SkyOf(n, *huge);
  vrs::SkyCounts counts;
  sky->Counts(&counts);
  const uint64_t allocs_before = AllocationCount();
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the benchmark loop
  for (auto _ : state) {
    sky->Counts(&counts);
    benchmark::DoNotOptimize(counts.feeds.data());
  }
  Finish(state, n * state.iterations(), AllocationCount() - allocs_before);
}

void BM_SkySnapshot(benchmark::State& state, const Prepared* huge) {
  const auto n = static_cast<size_t>(state.range(0));
  std::unique_ptr<Sky> sky = SkyOf(n, *huge);
  std::vector<vrs::SkyAircraft> snap;
  (void)sky->Snapshot(&snap);
  const uint64_t allocs_before = AllocationCount();
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the benchmark loop
  for (auto _ : state) {
    benchmark::DoNotOptimize(sky->Snapshot(&snap));
    benchmark::DoNotOptimize(snap.data());
  }
  Finish(state, n * state.iterations(), AllocationCount() - allocs_before);
  // What an entry holds beyond its own bytes: the buffers of its texts too
  // long for a string's own.
  size_t heap = 0;
  for (const vrs::SkyAircraft& e : snap) {
    feedprobe::vrs::ForEachText(e.aircraft, [&](const std::string& s) {
      if (s.capacity() > std::string().capacity()) heap += s.capacity() + 1;
    });
  }
  state.counters["text_heap_bytes/aircraft"] =
      static_cast<double>(heap) / static_cast<double>(n);
  state.counters["sizeof_entry"] = sizeof(vrs::SkyAircraft);
}

int Main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::vector<std::unique_ptr<Prepared>> corpora;
  const Prepared* huge = nullptr;
  for (std::string_view name : {"busy", "subset", "small", "huge"}) {
    auto p = std::make_unique<Prepared>(Prepared{*MakeCorpus(name), {}, 0});
    for (std::string_view line : p->corpus.lines) {
      VRSMessage msg;
      if (Error err = feedprobe::vrs::DecodeMessage(line, &msg); !err.ok()) {
        std::fprintf(stderr, "corpus %s: %s\n", p->corpus.name.c_str(),
                     std::string(err.message()).c_str());
        return 1;
      }
      p->aircraft += msg.AcList.size();
      p->messages.push_back(std::move(msg));
    }
    if (name == "huge") huge = p.get();
    corpora.push_back(std::move(p));
  }
  for (const auto& p : corpora) {
    const std::string& name = p->corpus.name;
    benchmark::RegisterBenchmark(("BM_SkyDecode/" + name).c_str(), BM_Line,
                                 p.get(), true, false);
    benchmark::RegisterBenchmark(("BM_SkyUpdate/" + name).c_str(), BM_Line,
                                 p.get(), false, true);
    benchmark::RegisterBenchmark(("BM_SkyDecodeUpdate/" + name).c_str(),
                                 BM_Line, p.get(), true, true);
  }
  benchmark::RegisterBenchmark("BM_SkyFleet", BM_SkyFleet, huge)
      ->Unit(benchmark::kMillisecond);
  for (int64_t n : {1'000, 10'000, 100'000}) {
    benchmark::RegisterBenchmark("BM_SkyCounts", BM_SkyCounts, huge)->Arg(n);
    benchmark::RegisterBenchmark("BM_SkySnapshot", BM_SkySnapshot, huge)
        ->Arg(n)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace
}  // namespace feedprobe::bench

int main(int argc, char** argv) { return feedprobe::bench::Main(argc, argv); }
