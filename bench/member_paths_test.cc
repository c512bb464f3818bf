// The two paths of the decoder's member loop (the member loop with its
// guesses, and the batched path of decoder_batch.h) decode every corpus of
// the benchmarks, and lines mutated from them, alike: the same messages,
// the same fields set, the same failures at the same offsets, with every
// instruction set the machine runs. The reference is the baseline's member
// loop alone.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/corpus.h"
#include "feedprobe/vrs/decode.h"
#include "feedprobe/vrs/encode.h"
#include "feedprobe/vrs/message.h"
#include "src/vrs/decode_targets.h"
#include "src/vrs/guesses.h"

namespace feedprobe::vrs {
namespace {

struct Outcome {
  std::string json;   // the decoded message, or empty
  std::string set;    // its fields set, as AppendJSON writes them
  std::string error;  // the failure's text, or empty
  std::optional<size_t> offset;
};

// Decodes lines in turn, with hints that every line teaches (as a parser
// decodes a feed) and fresh, into one message reused; options' budget
// applies.
std::vector<Outcome> DecodeAll(const DecodeTarget& target, MemberPath path,
                               const std::vector<std::string>& lines,
                               const DecodeOptions& options) {
  std::vector<Outcome> out;
  DecodeHints hints;
  VRSMessage reused;
  for (const std::string& line : lines) {
    for (DecodeHints* h : {&hints, static_cast<DecodeHints*>(nullptr)}) {
      Outcome o;
      const feedprobe::Error err =
          DecodeMessageWith(target, line, &reused, options, h, path);
      if (!err.ok()) {
        o.error = std::string(err.message());
        o.offset = err.offset();
      } else {
        AppendJSON(&o.json, reused);
        AppendJSON(&o.set, reused, {.set_only = true});
      }
      out.push_back(std::move(o));
    }
  }
  return out;
}

void ExpectPathsAgree(const std::vector<std::string>& lines,
                      const DecodeOptions& options) {
  const DecodeTarget& baseline = DecodeTargets().back();
  const std::vector<Outcome> want =
      DecodeAll(baseline, MemberPath::kMemberLoop, lines, options);
  for (const DecodeTarget& target : DecodeTargets()) {
    if (!target.runs()) continue;
    for (const MemberPath path :
         {MemberPath::kBatched, MemberPath::kByCredit}) {
      SCOPED_TRACE(::testing::Message()
                   << target.name << ", path " << static_cast<int>(path));
      const std::vector<Outcome> got = DecodeAll(target, path, lines, options);
      ASSERT_EQ(got.size(), want.size());
      int failures = 0;
      for (size_t i = 0; i < got.size() && failures < 3; ++i) {
        if (got[i].json == want[i].json && got[i].set == want[i].set &&
            got[i].error == want[i].error && got[i].offset == want[i].offset) {
          continue;
        }
        ++failures;
        ADD_FAILURE() << "line " << i / 2 << (i % 2 == 0 ? " (hints)" : "")
                      << ": " << lines[i / 2].substr(0, 400)
                      << "\nwant: " << want[i].error
                      << want[i].json.substr(0, 300)
                      << "\ngot:  " << got[i].error
                      << got[i].json.substr(0, 300);
      }
    }
  }
}

// A few lines of the corpus: all of them, but the huge corpus's first.
std::vector<std::string> LinesOf(std::string_view name) {
  const std::optional<bench::Corpus> corpus =
      bench::MakeCorpus(name, name == "huge" ? 1 : 48);
  std::vector<std::string> lines;
  if (corpus) lines.assign(corpus->lines.begin(), corpus->lines.end());
  return lines;
}

TEST(MemberPathsTest, EveryCorpusDecodesAlike) {
  for (const std::string_view name : bench::CorpusNames()) {
    SCOPED_TRACE(name);
    const std::vector<std::string> lines = LinesOf(name);
    ASSERT_FALSE(lines.empty());
    ExpectPathsAgree(lines, DecodeOptions());
  }
}

// A byte replaced, deleted or inserted, or a run of bytes cut out, from
// bytes that matter to the grammar; some lines mutated twice.
std::string Mutate(std::string line, std::mt19937_64* rng) {
  static constexpr std::string_view kBytes = "{}[]:,\"\\ 0-1.eEtfnux\x01\x80";
  const int steps = 1 + static_cast<int>((*rng)() % 2);
  for (int s = 0; s < steps && !line.empty(); ++s) {
    const size_t at = (*rng)() % line.size();
    const char b = kBytes[(*rng)() % kBytes.size()];
    switch ((*rng)() % 4) {
      case 0:
        line[at] = b;
        break;
      case 1:
        line.erase(at, 1);
        break;
      case 2:
        line.insert(at, 1, b);
        break;
      default:
        line.erase(at, 1 + (*rng)() % 40);
        break;
    }
  }
  return line;
}

TEST(MemberPathsTest, MutatedLinesFailAlike) {
  std::mt19937_64 rng(30);
  for (const std::string_view name : bench::CorpusNames()) {
    if (name == "huge") continue;  // its lines are the others' aircraft
    SCOPED_TRACE(name);
    const std::vector<std::string> lines = LinesOf(name);
    std::vector<std::string> mutated;
    for (int i = 0; i < 300; ++i) {
      mutated.push_back(Mutate(lines[i % lines.size()], &rng));
    }
    ExpectPathsAgree(mutated, DecodeOptions());
  }
}

// The batched path passes over the strings that no field takes by the
// index alone, which checks their escapes and control characters: wrong
// ones fail as the member loop fails them, wherever they stand in the
// index's words (the padding moves them across a word's end and a
// chunk's).
TEST(MemberPathsTest, SkippedStringsFailAlike) {
  static constexpr std::string_view kValues[] = {
      R"("\q")",         R"("\u12x4")", R"("ab\u12")",
      R"("\\\q")",       "\"a\x01b\"",  R"("\/Date(1)\/")",
      R"("\u00e9\"\\")", R"(\"x")",     R"("a"\)",
      R"("\)",
  };
  std::vector<std::string> lines;
  for (const std::string_view value : kValues) {
    for (const size_t pad : {size_t{0}, size_t{4030}}) {
      for (size_t shift = 0; shift < 64; ++shift) {
        std::string line = R"({"acList":[{"Icao":"A","Cou":")";
        line.append(pad + shift, 'x');
        line += R"(","Man":)";
        line += value;
        line += R"(,"Alt":1},{"Icao":"B","Year":)";
        line += value;
        line += "}]}";
        lines.push_back(std::move(line));
      }
    }
  }
  ExpectPathsAgree(lines, DecodeOptions());
}

// Keys that their positions alone do not name, each in the middle of an
// object and as the last member of a line (whose key's block runs past the
// end): the batched path reads them in full, as the member loop does, and
// finds the same fields (an escape or a folded letter naming a known key,
// a known key's letters in a longer one) or the same failure.
TEST(MemberPathsTest, KeysReadInFullWhereTheirPositionsDoNotNameThem) {
  const std::string_view kKeys[] = {
      R"("\u0041lt")",          // an escape naming Alt
      R"("\u0041ltitudeXYZ")",  // the same, long
      "\"\xC5\xBFqk\"",         // U+017F folds to s: Sqk
      "\"Trt\xE2\x84\xAA\"",    // U+212A folds to k: Trtk
      R"("Alt" )",              // white space before the colon
      R"("Alt\"x")",            // an escaped quote in the key
      R"("Altitude")",          // a known key's letters, longer
      R"("AltAltAltAltAlt")",   // 15 bytes
      R"("AltAltAltAltAltA")",  // 16 bytes
      R"("Al\t")",              // a wrong escape
      "\"Al\x01t\"",            // a control character
  };
  std::vector<std::string> lines;
  for (const std::string_view key : kKeys) {
    for (const std::string_view value : {"1", R"("x")", "true"}) {
      std::string line = R"({"acList":[{"Icao":"A",)";
      line += key;
      line += ":";
      line += value;
      line += R"(,"Alt":2},{"Icao":"B",)";
      line += key;
      line += ":";
      line += value;
      line += "}]}";
      lines.push_back(std::move(line));
    }
  }
  ExpectPathsAgree(lines, DecodeOptions());
}

// By credit, the batched path takes the lines whose guesses miss on most
// members (keys in no order, or in one with half of them left out), and
// leaves those that miss on a few (an order with a few members left out
// now and then) to the member loop, whose branches learn it. The room of
// the batched path is made on its first use.
TEST(MemberPathsTest, CreditTakesTheBatchedPathWhereGuessesMissOften) {
  const struct {
    std::string_view corpus;
    bool batched;
  } kCases[] = {
      {"shuffled", true}, {"subset", true}, {"changes", false},
      {"busy", false},    {"small", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.corpus);
    Guesses guesses;
    guesses.path = MemberPath::kByCredit;
    VRSMessage msg;
    for (const std::string& line : LinesOf(c.corpus)) {
      ASSERT_TRUE(DecodeTargets().back().decode(line, &msg, {}, &guesses).ok());
    }
    EXPECT_EQ(guesses.batch_room != nullptr, c.batched);
  }
}

// Budgets that end the lines at every part of them: the same failure, or
// the same message, on both paths.
TEST(MemberPathsTest, BudgetsEndTheLinesAlike) {
  for (const std::string_view name : {"shuffled", "subset", "small"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> lines = LinesOf(name);
    lines.resize(4);
    for (const size_t budget : {size_t{0}, size_t{600}, size_t{2000},
                                size_t{5000}, size_t{9000}, size_t{20000}}) {
      SCOPED_TRACE(::testing::Message() << "budget " << budget);
      DecodeOptions options;
      options.max_decoded_bytes = budget;
      ExpectPathsAgree(lines, options);
    }
  }
}

}  // namespace
}  // namespace feedprobe::vrs
