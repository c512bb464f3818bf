#include "bench/corpus.h"

#include <cstdint>

#include "support/sim/traffic.h"

namespace feedprobe::bench {
namespace {

struct Recipe {
  std::string_view name;
  sim::TrafficOptions traffic;
  size_t lines;
};

// About 2-4 MB of text each (huge: four lines of 4.3 MB), more than the
// per-core caches, as a feed's lines would be.
const Recipe kRecipes[] = {
    {"busy", {.seed = 1, .aircraft = 50, .extra_keys = true}, 64},
    {"small", {.seed = 2, .aircraft = 1, .extra_keys = true}, 2048},
    {"huge", {.seed = 3, .aircraft = 5000, .extra_keys = true}, 4},
    {"numbers",
     {.seed = 4, .aircraft = 50, .extra_keys = false, .exact_floats = true},
     128},
};

constexpr std::string_view kNames[] = {"busy", "small", "huge", "numbers"};

}  // namespace

std::span<const std::string_view> CorpusNames() { return kNames; }

std::optional<Corpus> MakeCorpus(std::string_view name,
                                 std::optional<size_t> lines) {
  for (const Recipe& r : kRecipes) {
    if (r.name != name) continue;
    Corpus c;
    c.name = std::string(name);
    const size_t n = lines.value_or(r.lines);
    sim::Traffic traffic(r.traffic);
    std::vector<size_t> ends;
    ends.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
      traffic.Generate(i, &c.text);
      ends.push_back(c.text.size());
      c.text.push_back('\n');
    }
    // Zeroed bytes past the end, kept by shrinking the size only; views are
    // taken once the text no longer moves.
    const size_t size = c.text.size();
    c.text.resize(size + kTextPadding);
    c.text.resize(size);
    size_t begin = 0;
    for (size_t end : ends) {
      c.lines.emplace_back(c.text.data() + begin, end - begin);
      c.line_bytes += end - begin;
      begin = end + 1;
    }
    return c;
  }
  return std::nullopt;
}

}  // namespace feedprobe::bench
