// fp_bench: the micro-benchmarks of the decoding path.
//
//   BM_Decode/<contender>/<corpus>  one line decoded per iteration, the
//                                   corpus's lines in turn, into one message
//                                   over and over; bytes/s of line text,
//                                   items/s of lines, and the counters
//                                   allocs/line and allocs/text (heap
//                                   allocations per non-empty text field
//                                   kept) of the steady state, and
//                                   heap_texts/line (texts too long for a
//                                   string's own buffer: each needs one
//                                   allocation in a new message)
//   BM_DecodeFresh/ours/<corpus>    the same, each line into a new message,
//                                   as feed-probe's parser does when no
//                                   reported message has come back to it
//   BM_DecodeMembers/ours/<corpus>  BM_Decode/ours with a callback for the
//                                   members no field takes
//                                   (DecodeOptions::on_unknown_member) that
//                                   counts them: counter unknown/line
//   BM_Ratio/<corpus>               ours, simdjson DOM and On-Demand in
//                                   turn, a pass over the corpus each per
//                                   iteration: counters <contender>_MBps and
//                                   ours/<contender>, the ratio of their
//                                   speeds, each pass milliseconds from the
//                                   others, so that a slow spell of the
//                                   machine slows all alike
//   BM_LineCut/<corpus>             feedprobe::LineReader with its 4096-byte
//                                   buffer over the corpus in memory, one
//                                   line per iteration
//   BM_LineDecode/<corpus>          vrs::LineDecoder over the corpus in
//                                   memory: one line cut, trimmed and decoded
//                                   per iteration, as Parser and Session read
//   BM_LineCutDecode/<corpus>       the same done with its bare parts
//                                   (LineReader, TrimSpace, DecodeMessage):
//                                   what LineDecoder adds to them
//   BM_Report/<busy|small>          feed_probe::Report::Append of one decoded
//                                   message per iteration; bytes/s of the
//                                   message's feed line
//
// Before any benchmark runs, every contender decodes every line of every
// corpus and its messages are compared with ours; the first difference ends
// the process with status 1. Built without simdjson and nlohmann::json, ours
// is the only contender and BM_Ratio is left out.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/contenders.h"
#include "bench/corpus.h"
#include "cmd/feed-probe/report.h"
#include "feedprobe/io/reader.h"
#include "feedprobe/vrs/decode.h"
#include "feedprobe/vrs/encode.h"
#include "feedprobe/vrs/lines.h"
#include "feedprobe/vrs/message.h"
#include "src/io/line_reader.h"
#include "src/text/space.h"
#include "src/vrs/fields.h"

namespace feedprobe::bench {
namespace {

// What the benchmarks need to know of a corpus beyond its lines.
struct Prepared {
  Corpus corpus;
  std::vector<feedprobe::vrs::VRSMessage> messages;  // ours, one per line
  std::vector<size_t> texts;       // non-empty text fields per line
  std::vector<size_t> heap_texts;  // of those, ones too long for a string's
                                   // own buffer
};

// The text fields of msg longer than min_size.
size_t TextsLongerThan(const feedprobe::vrs::VRSMessage& msg, size_t min_size) {
  size_t n = 0;
  for (const feedprobe::vrs::VRSAircraft& a : msg.AcList) {
    feedprobe::vrs::ForEachText(
        a, [&](const std::string& s) { n += s.size() > min_size; });
  }
  return n;
}

// Every field of a, as AppendJSON writes it (floats in round-trip form).
std::string Describe(const feedprobe::vrs::VRSAircraft& a) {
  std::string out;
  feedprobe::vrs::AppendJSON(&out, feedprobe::vrs::VRSMessage{{a}});
  out += " set:";
  for (size_t i = 0; i < a.kFieldCount; ++i) {
    const auto f = static_cast<feedprobe::vrs::VRSAircraft::Field>(i);
    if (a.IsSet(f)) (out += ' ') += feedprobe::vrs::VRSAircraft::FieldKey(f);
  }
  return out;
}

// Whether every contender decodes every line as ours does, values and the
// fields set; says where not.
bool CheckContenders(const std::vector<std::unique_ptr<Contender>>& contenders,
                     const std::vector<Prepared>& corpora) {
  for (const Prepared& p : corpora) {
    for (const auto& c : contenders) {
      feedprobe::vrs::VRSMessage msg;
      for (size_t i = 0; i < p.corpus.lines.size(); ++i) {
        const feedprobe::vrs::VRSMessage& want = p.messages[i];
        if (!c->Decode(p.corpus.lines[i], &msg)) {
          std::fprintf(stderr, "%s fails line %zu of %s\n",
                       std::string(c->name()).c_str(), i,
                       p.corpus.name.c_str());
          return false;
        }
        if (feedprobe::vrs::SameWithPresence(msg, want)) continue;
        std::fprintf(stderr, "%s decodes line %zu of %s differently:\n",
                     std::string(c->name()).c_str(), i, p.corpus.name.c_str());
        if (msg.AcList.size() != want.AcList.size()) {
          std::fprintf(stderr, "  %zu aircraft, ours %zu\n", msg.AcList.size(),
                       want.AcList.size());
          return false;
        }
        for (size_t j = 0; j < want.AcList.size(); ++j) {
          if (msg.AcList[j] == want.AcList[j] &&
              msg.AcList[j].set_fields == want.AcList[j].set_fields) {
            continue;
          }
          std::fprintf(stderr, "  aircraft %zu:\n  %s\n  ours:\n  %s\n", j,
                       Describe(msg.AcList[j]).c_str(),
                       Describe(want.AcList[j]).c_str());
          break;
        }
        return false;
      }
    }
  }
  return true;
}

void BM_Decode(benchmark::State& state, Contender* c, const Prepared* p,
               bool fresh) {
  const std::vector<std::string_view>& lines = p->corpus.lines;
  auto msg = std::make_unique<feedprobe::vrs::VRSMessage>();
  // Once through first, so that parser buffers and the list have grown.
  for (std::string_view line : lines) {
    if (!c->Decode(line, msg.get())) {
      state.SkipWithError("a line does not decode");
      return;
    }
  }
  size_t i = 0, bytes = 0, texts = 0, heap_texts = 0;
  const uint64_t allocs_before = AllocationCount();
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the benchmark loop
  for (auto _ : state) {
    if (fresh) msg = std::make_unique<feedprobe::vrs::VRSMessage>();
    const bool ok = c->Decode(lines[i], msg.get());
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(msg->AcList.data());
    benchmark::ClobberMemory();
    bytes += lines[i].size();
    texts += p->texts[i];
    heap_texts += p->heap_texts[i];
    if (++i == lines.size()) i = 0;
  }
  const auto allocs = static_cast<double>(AllocationCount() - allocs_before);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs/line"] =
      allocs / static_cast<double>(state.iterations());
  state.counters["allocs/text"] =
      texts == 0 ? 0 : allocs / static_cast<double>(texts);
  state.counters["heap_texts/line"] =
      static_cast<double>(heap_texts) / static_cast<double>(state.iterations());
}

// BM_Decode/ours with the unknown-member callback on, as a client that keeps
// the keys no field takes would decode; without it, BM_Decode/ours shows
// that the callback costs nothing while it is off.
void BM_DecodeMembers(benchmark::State& state, const Prepared* p) {
  const std::vector<std::string_view>& lines = p->corpus.lines;
  size_t members = 0, value_bytes = 0;
  feedprobe::vrs::DecodeOptions options;
  options.on_unknown_member = [&](const feedprobe::vrs::UnknownMember& m) {
    ++members;
    value_bytes += m.value.size();
  };
  feedprobe::vrs::DecodeHints hints;
  feedprobe::vrs::VRSMessage msg;
  for (std::string_view line : lines) {
    if (!feedprobe::vrs::DecodeMessage(line, &msg, options, &hints).ok()) {
      state.SkipWithError("a line does not decode");
      return;
    }
  }
  members = 0;
  size_t i = 0, bytes = 0;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the benchmark loop
  for (auto _ : state) {
    const bool ok =
        feedprobe::vrs::DecodeMessage(lines[i], &msg, options, &hints).ok();
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(msg.AcList.data());
    bytes += lines[i].size();
    if (++i == lines.size()) i = 0;
  }
  benchmark::DoNotOptimize(value_bytes);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations());
  state.counters["unknown/line"] =
      static_cast<double>(members) / static_cast<double>(state.iterations());
}

void BM_Ratio(benchmark::State& state,
              const std::vector<std::unique_ptr<Contender>>* all,
              const Prepared* p) {
  using Clock = std::chrono::steady_clock;
  std::vector<Contender*> contenders;
  for (const auto& c : *all) {
    if (c->name() != "nlohmann") contenders.push_back(c.get());
  }
  std::vector<feedprobe::vrs::VRSMessage> msgs(contenders.size());
  std::vector<Clock::duration> spent(contenders.size());
  const auto pass = [&](size_t k) {
    for (std::string_view line : p->corpus.lines) {
      const bool ok = contenders[k]->Decode(line, &msgs[k]);
      benchmark::DoNotOptimize(ok);
      benchmark::DoNotOptimize(msgs[k].AcList.data());
    }
  };
  for (size_t k = 0; k < contenders.size(); ++k) pass(k);  // warm up
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the benchmark loop
  for (auto _ : state) {
    for (size_t k = 0; k < contenders.size(); ++k) {
      const Clock::time_point start = Clock::now();
      pass(k);
      spent[k] += Clock::now() - start;
    }
  }
  const auto bytes = static_cast<double>(p->corpus.line_bytes) *
                     static_cast<double>(state.iterations());
  const auto seconds = [&](size_t k) {
    return std::chrono::duration<double>(spent[k]).count();
  };
  for (size_t k = 0; k < contenders.size(); ++k) {
    const std::string name(contenders[k]->name());
    state.counters[name + "_MBps"] = bytes / seconds(k) / 1e6;
    if (k > 0) state.counters["ours/" + name] = seconds(k) / seconds(0);
  }
}

// An endless source over text, as fast as a copy: it stands for a socket
// whose bytes are always there.
class LoopReader final : public Reader {
 public:
  explicit LoopReader(std::string_view text) : text_(text) {}
  Result<size_t> Read(std::span<char> buf) override {
    const size_t n = std::min(buf.size(), text_.size() - pos_);
    std::memcpy(buf.data(), text_.data() + pos_, n);
    pos_ += n;
    if (pos_ == text_.size()) pos_ = 0;
    return {n, Error()};
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

void BM_LineCut(benchmark::State& state, const Prepared* p) {
  LoopReader source(p->corpus.text);
  LineReader reader(&source, size_t{64} << 20);
  size_t bytes = 0;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the benchmark loop
  for (auto _ : state) {
    Result<LineReader::Line> line = reader.ReadLine();
    if (!line.err.ok()) {
      state.SkipWithError("read failed");
      return;
    }
    benchmark::DoNotOptimize(line.value.text.data());
    bytes += line.value.text.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations());
}

void BM_LineDecode(benchmark::State& state, const Prepared* p) {
  LoopReader source(p->corpus.text);
  vrs::LineDecoder lines(&source);
  vrs::VRSMessage msg;
  vrs::LineFate fate;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the benchmark loop
  for (auto _ : state) {
    if (!lines.Next(&msg, &fate).ok() || fate.kind != vrs::LineFate::kMessage) {
      state.SkipWithError("a line did not decode");
      return;
    }
    benchmark::DoNotOptimize(msg.AcList.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(lines.bytes_read()));
  state.SetItemsProcessed(state.iterations());
}

void BM_LineCutDecode(benchmark::State& state, const Prepared* p) {
  LoopReader source(p->corpus.text);
  LineReader reader(&source, vrs::kDefaultMaxLineBytes);
  vrs::VRSMessage msg;
  vrs::DecodeHints hints;
  size_t bytes = 0;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the benchmark loop
  for (auto _ : state) {
    Result<LineReader::Line> line = reader.ReadLine();
    if (!line.err.ok() ||
        !vrs::DecodeMessage(TrimSpace(line.value.text), &msg, {}, &hints)
             .ok()) {
      state.SkipWithError("a line did not decode");
      return;
    }
    benchmark::DoNotOptimize(msg.AcList.data());
    bytes += line.value.text.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations());
}

void BM_Report(benchmark::State& state, const Prepared* p) {
  feed_probe::Report report(feed_probe::Report::Clock::now());
  std::string out;
  constexpr size_t kGather = 64 << 10;  // as feed-probe gathers its writes
  out.reserve(2 * kGather);
  size_t i = 0, bytes = 0, out_bytes = 0;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the benchmark loop
  for (auto _ : state) {
    report.Append(p->messages[i], &out);
    bytes += p->corpus.lines[i].size();
    if (out.size() >= kGather) {
      out_bytes += out.size();
      benchmark::DoNotOptimize(out.data());
      out.clear();
    }
    if (++i == p->messages.size()) i = 0;
  }
  out_bytes += out.size();
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations());
  state.counters["out_bytes/msg"] =
      static_cast<double>(out_bytes) / static_cast<double>(state.iterations());
}

int Main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::vector<Prepared> corpora;
  for (std::string_view name : CorpusNames()) {
    Prepared p{*MakeCorpus(name), {}, {}, {}};
    for (std::string_view line : p.corpus.lines) {
      feedprobe::vrs::VRSMessage msg;
      if (feedprobe::Error err = feedprobe::vrs::DecodeMessage(line, &msg);
          !err.ok()) {
        std::fprintf(stderr, "corpus %s: %s\n", p.corpus.name.c_str(),
                     std::string(err.message()).c_str());
        return 1;
      }
      p.texts.push_back(TextsLongerThan(msg, 0));
      p.heap_texts.push_back(TextsLongerThan(msg, std::string().capacity()));
      p.messages.push_back(std::move(msg));
    }
    corpora.push_back(std::move(p));
  }
  std::vector<std::unique_ptr<Contender>> contenders = MakeContenders();
  if (!CheckContenders(contenders, corpora)) return 1;

  for (const auto& c : contenders) {
    for (const Prepared& p : corpora) {
      const std::string name =
          "BM_Decode/" + std::string(c->name()) + "/" + p.corpus.name;
      benchmark::RegisterBenchmark(name.c_str(), BM_Decode, c.get(), &p, false);
    }
  }
  for (const Prepared& p : corpora) {
    const std::string name = "BM_DecodeFresh/ours/" + p.corpus.name;
    benchmark::RegisterBenchmark(name.c_str(), BM_Decode, contenders[0].get(),
                                 &p, true);
  }
  for (const Prepared& p : corpora) {
    const std::string name = "BM_DecodeMembers/ours/" + p.corpus.name;
    benchmark::RegisterBenchmark(name.c_str(), BM_DecodeMembers, &p);
  }
  for (const Prepared& p : corpora) {
    if (contenders.size() < 2) break;  // built without the JSON libraries
    benchmark::RegisterBenchmark(("BM_Ratio/" + p.corpus.name).c_str(),
                                 BM_Ratio, &contenders, &p)
        ->MinTime(1);
  }
  for (const Prepared& p : corpora) {
    benchmark::RegisterBenchmark(("BM_LineCut/" + p.corpus.name).c_str(),
                                 BM_LineCut, &p);
    benchmark::RegisterBenchmark(("BM_LineDecode/" + p.corpus.name).c_str(),
                                 BM_LineDecode, &p);
    benchmark::RegisterBenchmark(("BM_LineCutDecode/" + p.corpus.name).c_str(),
                                 BM_LineCutDecode, &p);
  }
  for (const Prepared& p : corpora) {
    if (p.corpus.name != "busy" && p.corpus.name != "small") continue;
    benchmark::RegisterBenchmark(("BM_Report/" + p.corpus.name).c_str(),
                                 BM_Report, &p);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace
}  // namespace feedprobe::bench

int main(int argc, char** argv) { return feedprobe::bench::Main(argc, argv); }
