#include "src/vrs/structural.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "src/vrs/decode_targets.h"
#include "src/vrs/simd.h"

namespace feedprobe::vrs {
namespace {

template <typename List>
struct AsTypes;
template <typename... Impl>
struct AsTypes<SimdList<Impl...>> {
  using Types = ::testing::Types<Impl...>;
};

struct ImplName {
  template <typename Impl>
  static std::string GetName(int) {
    return std::string(Impl::kName);
  }
};

struct Index {
  std::vector<size_t> positions;  // from the text's first byte
  bool open_string = false;
  bool stray_control = false;
};

// The index, one byte at a time: what the masks must come to.
Index ReferenceIndex(std::string_view text) {
  Index index;
  bool in_string = false;
  bool escape = false;  // the byte before is an unescaped backslash
  bool in_other = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool escaped = escape;
    escape = c == '\\' && !escaped;
    const bool quote = c == '"' && !escaped;
    if (in_string) {
      if (c < 0x20) index.stray_control = true;
      if (quote) in_string = false;
      continue;
    }
    const bool op = std::string_view("{}[]:,").find(static_cast<char>(c)) !=
                        std::string_view::npos &&
                    c != 0;
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (quote || op) index.positions.push_back(i);
    in_string = quote;
    if (quote || op || space) {
      in_other = false;
      continue;
    }
    if (c < 0x20) index.stray_control = true;
    if (!in_other) index.positions.push_back(i);
    in_other = true;
  }
  index.open_string = in_string;
  return index;
}

template <typename Impl>
Index SimdIndex(std::string_view text) {
  Index index;
  StructuralIndexer<Impl> indexer(text.data(), text.data() + text.size());
  std::vector<uint32_t> buffer(kIndexPositions);
  while (indexer.More()) {
    const size_t n = indexer.Next(buffer.data());
    index.positions.insert(index.positions.end(), buffer.begin(),
                           buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  index.open_string = indexer.OpenString();
  index.stray_control = indexer.StrayControl();
  return index;
}

// The index as the decoder's pass for the set named name makes it (the
// wide passes take words in wider loads than the masks of simd.h), or
// nothing where no pass is compiled for that set.
std::optional<Index> PassIndex(std::string_view name, std::string_view text) {
  for (const DecodeTarget& target : DecodeTargets()) {
    if (target.name != name) continue;
    std::vector<uint32_t> out(text.size() + kIndexSlack);
    Index index;
    const size_t n = target.index(text, out.data(), &index.open_string,
                                  &index.stray_control);
    index.positions.assign(out.begin(),
                           out.begin() + static_cast<std::ptrdiff_t>(n));
    return index;
  }
  return std::nullopt;
}

template <typename Impl>
class StructuralTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if constexpr (requires { Impl::Runs(); }) {
      if (!Impl::Runs()) GTEST_SKIP() << "this CPU lacks " << Impl::kName;
    }
  }

  static void ExpectAsReference(std::string_view text) {
    const Index want = ReferenceIndex(text);
    const Index got = SimdIndex<Impl>(text);
    EXPECT_EQ(got.positions, want.positions);
    EXPECT_EQ(got.open_string, want.open_string);
    EXPECT_EQ(got.stray_control, want.stray_control);
    if (const std::optional<Index> pass = PassIndex(Impl::kName, text)) {
      SCOPED_TRACE("the decoder's pass");
      EXPECT_EQ(pass->positions, want.positions);
      EXPECT_EQ(pass->open_string, want.open_string);
      EXPECT_EQ(pass->stray_control, want.stray_control);
    }
  }
};
TYPED_TEST_SUITE(StructuralTest, AsTypes<CompiledSimds>::Types, ImplName);

TYPED_TEST(StructuralTest, TokensOfALine) {
  struct Case {
    std::string text;
    std::vector<size_t> positions;
    bool open_string;
    bool stray_control;
  };
  const Case cases[] = {
      {R"({"a":[1,-2.5],"b":"x\"y"} )",
       {0, 1, 4, 5, 6, 7, 8, 12, 13, 14, 17, 18, 24},
       false,
       false},
      // Literals and white space; a closing quote is no structural, and
      // bytes right after it start a run of their own.
      {"[ true,\tnull\r\n,\"s\"x ]",
       {0, 2, 6, 8, 14, 15, 18, 20},
       false,
       false},
      // An escaped backslash escapes nothing: the quote after it closes.
      {R"(["\\",1])", {0, 1, 5, 6, 7}, false, false},
      {R"(["\\\",1])", {0, 1}, true, false},
      // A control character in a string, and one outside strings.
      {std::string("[\"a\x01\"]"), {0, 1, 5}, false, true},
      {std::string("[1\x0b]"), {0, 1, 3}, false, true},
      {"", {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    const Index got = SimdIndex<TypeParam>(c.text);
    EXPECT_EQ(got.positions, c.positions);
    EXPECT_EQ(got.open_string, c.open_string);
    EXPECT_EQ(got.stray_control, c.stray_control);
    this->ExpectAsReference(c.text);
  }
}

// Runs of backslashes and quotes that end at every place around the words'
// and the chunks' edges, where the carries cross.
TYPED_TEST(StructuralTest, RunsAcrossWordAndChunkEdges) {
  for (const size_t edge : {size_t{64}, size_t{128}, size_t{kIndexChunk},
                            size_t{2 * kIndexChunk}}) {
    for (size_t run = 0; run <= 66; run += (run < 4 ? 1 : 31)) {
      for (size_t end = edge - 3; end <= edge + 2; ++end) {
        if (end < run + 2) continue;
        SCOPED_TRACE(::testing::Message()
                     << "edge " << edge << ", " << run
                     << " backslashes ending before byte " << end);
        // A string open from the start, then the run, then a quote that
        // closes the string or not, then tokens.
        std::string text = "[\"";
        text.resize(end - run, 'a');
        text.append(run, '\\');
        text += "\",12, \"k\":tru}";
        this->ExpectAsReference(text);
        // The same outside strings, and with a run of other bytes there.
        std::string outside(end - run, ' ');
        outside[0] = '[';
        outside.append(run, '\\');
        outside += "\"x\" 7";
        this->ExpectAsReference(outside);
        std::string numbers(end, '1');
        numbers += ",2";
        this->ExpectAsReference(numbers);
      }
    }
  }
}

// Random lines of the bytes that matter, hostile ones among them, of every
// length up to past two chunks.
TYPED_TEST(StructuralTest, RandomLinesAsTheReference) {
  std::mt19937_64 rng(30);
  const std::string_view alphabets[] = {
      R"({}[]:,"\ a1-)",
      // 0x0C and 0x1A look like ',' and ':' to a lookup by low nibble.
      std::string_view("\"\\\\\\\"a \t\n\r\x01\x1f\x7f\x80\xff{}:,\x0c\x1a",
                       21),
      R"(""""\\a)",
  };
  for (int round = 0; round < 300; ++round) {
    const std::string_view alphabet = alphabets[round % 3];
    const size_t length = rng() % (round < 250 ? 300 : 9000);
    std::string text(length, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    SCOPED_TRACE(::testing::Message()
                 << "round " << round << ", length " << length);
    this->ExpectAsReference(text);
  }
}

}  // namespace
}  // namespace feedprobe::vrs
