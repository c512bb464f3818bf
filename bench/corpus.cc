#include "bench/corpus.h"

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/sim/traffic.h"

namespace feedprobe::bench {
namespace {

// What becomes of the aircraft of the model's lines.
enum class Keys {
  kAsWritten,  // all keys, in the servers' order, as the model writes them
  kShuffled,   // Icao and a random half of the other members, shuffled
  kSubset,     // Icao and a random half of the other members, in order
  kMixedCase,  // every key's letters in random case, the order kept
  kChanges,    // an aircraft's first entry whole, later ones what changes
};

// What a server that sends only changed values sends of an aircraft it
// sent before: its identity, position, altitude and times, and the trail of
// its last positions, always (kChanged); some of the rest now and then
// (kSometimes).
constexpr std::string_view kChanged[] = {
    "\"Id\":",  "\"Icao\":", "\"TSecs\":",   "\"CMsgs\":", "\"Alt\":",
    "\"Lat\":", "\"Long\":", "\"PosTime\":", "\"Cos\":"};
constexpr std::string_view kSometimes[] = {
    "\"GAlt\":", "\"Sig\":", "\"Spd\":", "\"Trak\":", "\"Vsi\":"};

bool StartsWithAny(std::string_view member,
                   std::span<const std::string_view> keys) {
  for (std::string_view k : keys) {
    if (member.starts_with(k)) return true;
  }
  return false;
}

struct Recipe {
  std::string_view name;
  sim::TrafficOptions traffic;
  size_t lines;
  Keys keys = Keys::kAsWritten;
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
    {"shuffled",
     {.seed = 5, .aircraft = 50, .extra_keys = true},
     128,
     Keys::kShuffled},
    {"mixedcase",
     {.seed = 6, .aircraft = 50, .extra_keys = true},
     64,
     Keys::kMixedCase},
    {"subset",
     {.seed = 7, .aircraft = 50, .extra_keys = true},
     128,
     Keys::kSubset},
    {"changes",
     {.seed = 8, .aircraft = 50, .extra_keys = true},
     256,
     Keys::kChanges},
};

constexpr std::string_view kNames[] = {"busy",    "small",    "huge",
                                       "numbers", "shuffled", "mixedcase",
                                       "subset",  "changes"};

// SplitMix64: a small generator whose numbers depend only on its seed.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
  }
  bool Coin() { return (Next() >> 63) != 0; }
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }

 private:
  uint64_t state_;
};

// The end of the JSON value that starts at i in s, as the model writes
// values: no white space, strings with escapes, flat or nested containers.
size_t ValueEnd(std::string_view s, size_t i) {
  int depth = 0;
  for (;; ++i) {
    const char c = s[i];
    if (c == '"') {
      for (++i; s[i] != '"'; ++i) {
        if (s[i] == '\\') ++i;
      }
      if (depth == 0) return i + 1;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return i;  // the end of a scalar before a closer
      if (--depth == 0) return i + 1;
    } else if (c == ',' && depth == 0) {
      return i;
    }
  }
}

// The members of the object at s[i] ('{'), each from its key's opening
// quote to the end of its value; *end is set after the closing '}'.
std::vector<std::string_view> Members(std::string_view s, size_t i,
                                      size_t* end) {
  std::vector<std::string_view> members;
  ++i;
  while (s[i] != '}') {
    const size_t value = ValueEnd(s, i) + 1;  // after the key and the colon
    const size_t after = ValueEnd(s, value);
    members.push_back(s.substr(i, after - i));
    i = s[after] == ',' ? after + 1 : after;
  }
  *end = i + 1;
  return members;
}

// The line with its aircraft entries rewritten as keys says; seen holds
// the Icao members of the aircraft sent before (kChanges).
std::string Rewrite(std::string_view line, Keys keys, Random* random,
                    std::set<std::string, std::less<>>* seen) {
  constexpr std::string_view kList = "\"acList\":[";
  size_t i = line.find(kList);
  if (i == std::string_view::npos) return std::string(line);
  i += kList.size();
  std::string out(line.substr(0, i));
  while (line[i] == '{') {
    size_t end;
    std::vector<std::string_view> members = Members(line, i, &end);
    std::vector<std::string> kept;
    bool sent_before = false;
    if (keys == Keys::kChanges) {
      for (std::string_view m : members) {
        if (m.starts_with("\"Icao\":")) sent_before = !seen->emplace(m).second;
      }
    }
    for (std::string_view m : members) {
      if (sent_before && !StartsWithAny(m, kChanged) &&
          !(StartsWithAny(m, kSometimes) && random->Below(4) == 0)) {
        continue;
      }
      if ((keys == Keys::kShuffled || keys == Keys::kSubset) &&
          !m.starts_with("\"Icao\":") && random->Coin()) {
        continue;
      }
      std::string member(m);
      if (keys == Keys::kMixedCase) {
        for (size_t k = 1; member[k] != '"'; ++k) {
          const char c = member[k];
          if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
            member[k] = random->Coin() ? static_cast<char>(c & ~0x20)
                                       : static_cast<char>(c | 0x20);
          }
        }
      }
      kept.push_back(std::move(member));
    }
    if (keys == Keys::kShuffled) {
      for (size_t k = kept.size(); k > 1; --k) {
        std::swap(kept[k - 1], kept[random->Below(k)]);
      }
    }
    out.push_back('{');
    for (size_t k = 0; k < kept.size(); ++k) {
      if (k > 0) out.push_back(',');
      out += kept[k];
    }
    out.push_back('}');
    i = end;
    if (line[i] == ',') {
      out.push_back(',');
      ++i;
    }
  }
  out.append(line.substr(i));
  return out;
}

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
    Random random(r.traffic.seed);
    std::set<std::string, std::less<>> seen;
    std::vector<size_t> ends;
    ends.reserve(n);
    std::string line;
    for (uint64_t i = 0; i < n; ++i) {
      line.clear();
      traffic.Generate(i, &line);
      c.text += r.keys == Keys::kAsWritten
                    ? line
                    : Rewrite(line, r.keys, &random, &seen);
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
