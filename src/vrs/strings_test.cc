#include "src/vrs/strings.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace feedprobe::vrs {
namespace {

// The outcome of reading the body of a string (what follows its opening
// quote) from a buffer of exactly its size, by decoding and by skipping:
// what it decodes to, where each reader stops (the offset after the
// closing quote), or each one's fault and its offset.
struct Read {
  std::optional<std::string> decoded;  // empty: decoding failed
  ptrdiff_t decode_end = -1;
  std::string_view decode_what;
  ptrdiff_t decode_at = -1;
  bool skipped = false;
  ptrdiff_t skip_end = -1;
  std::string_view skip_what;
  ptrdiff_t skip_at = -1;
};

Read ReadBody(std::string_view body) {
  const auto buf = std::make_unique<char[]>(body.size());
  std::copy(body.begin(), body.end(), buf.get());
  const char* begin = buf.get();
  const char* end = begin + body.size();
  Read r;
  std::string out;
  TextSink sink{&out};
  Fault fault;
  if (const char* after = DecodeStringBody(begin, end, &sink, &fault)) {
    r.decoded = out;
    r.decode_end = after - begin;
  } else {
    r.decode_what = fault.what;
    r.decode_at = fault.at - begin;
  }
  if (const char* after = SkipString(begin, end, &fault)) {
    r.skipped = true;
    r.skip_end = after - begin;
  } else {
    r.skip_what = fault.what;
    r.skip_at = fault.at - begin;
  }
  return r;
}

// Decoding and skipping share one escape table: for every byte after a
// backslash they agree on what is valid, and where the string ends or
// what is wrong.
TEST(StringsTest, DecodingAndSkippingAgreeOnEveryEscape) {
  const std::string_view letters = "\"\\/bfnrt";
  const std::string_view meanings = "\"\\/\b\f\n\r\t";
  for (unsigned b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const std::string body =
        "ab\\" + std::string(1, c) + (c == 'u' ? "0041\"" : "\"");
    SCOPED_TRACE(::testing::PrintToString(body));
    const Read r = ReadBody(body);
    const size_t i = letters.find(c);
    if (c == 'u' || i != std::string_view::npos) {
      EXPECT_EQ(r.decoded,
                c == 'u' ? "abA" : "ab" + std::string(1, meanings[i]));
      EXPECT_EQ(r.decode_end, static_cast<ptrdiff_t>(body.size()));
      EXPECT_EQ(r.skip_end, static_cast<ptrdiff_t>(body.size()));
    } else {
      EXPECT_EQ(r.decoded, std::nullopt);
      EXPECT_FALSE(r.skipped);
      EXPECT_EQ(r.decode_what, "invalid escape");
      EXPECT_EQ(r.skip_what, "invalid escape");
      EXPECT_EQ(r.decode_at, 2);
      EXPECT_EQ(r.skip_at, 2);
    }
  }
}

TEST(StringsTest, UnicodeEscapesAndTheirFaults) {
  const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string body;
    std::optional<std::string> want;  // empty: both readers fail
    std::string_view what = "";       // the fault, if they fail
    ptrdiff_t at = 0;                 // and where
  };
  const Case cases[] = {
      {R"(\u00e9")", "\xC3\xA9"},
      {R"(\u20AC")", "\xE2\x82\xAC"},
      {R"(\uD83D\uDE00")", "\xF0\x9F\x98\x80"},  // a pair: one code point
      {R"(\uD83Dx")", kBad + "x"},               // unpaired high
      {R"(\uDE00\uD83D")", kBad + kBad},         // low, then high
      {R"(\uD83D\u0041")", kBad + "A"},          // high, then no low
      {R"(\u12")", std::nullopt, "invalid \\u escape", 0},
      {R"(\u12G4")", std::nullopt, "invalid \\u escape", 0},
      {R"(\uD83D\u12")", std::nullopt, "invalid \\u escape", 6},
      {R"(\u)", std::nullopt, "invalid \\u escape", 0},
      {R"(ab\)", std::nullopt, "unterminated string", 2},
      {R"(abc)", std::nullopt, "unterminated string", 3},
      {"a\x01\"", std::nullopt, "control character in a string", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.body));
    const Read r = ReadBody(c.body);
    EXPECT_EQ(r.decoded, c.want);
    EXPECT_EQ(r.skipped, c.want.has_value());
    if (!c.want) {
      EXPECT_EQ(r.decode_what, c.what);
      EXPECT_EQ(r.skip_what, c.what);
      EXPECT_EQ(r.decode_at, c.at);
      EXPECT_EQ(r.skip_at, c.at);
    } else {
      EXPECT_EQ(r.decode_end, static_cast<ptrdiff_t>(c.body.size()));
      EXPECT_EQ(r.skip_end, static_cast<ptrdiff_t>(c.body.size()));
    }
  }
}

// ScanString finds the first special byte wherever it lies: in a block
// that the SIMD loop takes, in the tail that it reads a byte at a time,
// or nowhere.
TEST(StringsTest, ScanStringFindsTheFirstSpecialByteAnywhere) {
  for (const char special : {'"', '\\', '\x1F', '\x80'}) {
    for (size_t size = 0; size <= 40; ++size) {
      for (size_t at = 0; at <= size; ++at) {
        std::string text(size, 'a');
        if (at < size) text[at] = special;
        const auto buf = std::make_unique<char[]>(size);
        std::copy(text.begin(), text.end(), buf.get());
        const char* begin = buf.get();
        SCOPED_TRACE(::testing::Message()
                     << "byte " << int{static_cast<unsigned char>(special)}
                     << " at " << at << " of " << size);
        const bool high = static_cast<unsigned char>(special) >= 0x80;
        EXPECT_EQ(ScanString<true>(begin, begin + size) - begin,
                  static_cast<ptrdiff_t>(at));
        EXPECT_EQ(ScanString<false>(begin, begin + size) - begin,
                  static_cast<ptrdiff_t>(high ? size : at));
      }
    }
  }
}

}  // namespace
}  // namespace feedprobe::vrs
