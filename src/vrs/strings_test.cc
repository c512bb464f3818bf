#include "src/vrs/strings.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/testing/exact_text.h"

namespace feedprobe::vrs {
namespace {

using Exact = ::feedprobe::testing::ExactText;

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

// How SkipString and, from the same start, the exact path that it hands
// over to (SkipStringSlowly) pass over a body in a buffer of exactly its
// size: as a Read's skip fields, the decoded ones unused.
std::pair<Read, Read> SkipBoth(std::string_view body) {
  const Exact buf(body);
  Read fast, slow;
  for (Read* r : {&fast, &slow}) {
    Fault fault;
    const char* after = r == &fast
                            ? SkipString(buf.begin(), buf.end(), &fault)
                            : SkipStringSlowly(buf.begin(), buf.end(), &fault);
    if (after != nullptr) {
      r->skipped = true;
      r->skip_end = after - buf.begin();
    } else {
      r->skip_what = fault.what;
      r->skip_at = fault.at - buf.begin();
    }
  }
  return {fast, slow};
}

// Skipping takes runs of one-letter escapes a block at a time: wherever an
// escape lies against the blocks (within one, the last byte of one, split
// across two, in a second or third window), it ends the string at its
// quote and reports a fault at its byte, as decoding does. Each body is
// read as it is, and with plain bytes before it that move it against the
// blocks.
TEST(StringsTest, EscapesAgainstTheBlocksOfTheSkipper) {
  struct Case {
    std::string body;
    ptrdiff_t end = -1;          // after the closing quote, or
    std::string_view what = {};  // the fault
    ptrdiff_t at = -1;           // and where
  };
  const std::string a15(15, 'a');
  const std::string a14(14, 'a');
  const std::string a31(31, 'a');
  const Case cases[] = {
      {R"(\/Date(1717241947273)\/"x)", 24},
      {R"(\/Date(1717241947273)\/")", 24},  // the end right after the quote
      {a15 + R"(\/")", 18},                 // an escape across blocks
      {a15 + R"(\"")", 18},                 // an escaped quote across blocks
      {a15 + R"(\\")" + a15, 18},           // and an escaped backslash
      {a14 + R"(\\\"\/\b\f\n\r\t")" + a15, 31},  // a run of them across
      {a31 + R"(\n")" + a15, 34},                // the edge of a window
      {R"(\\\\\\\\\\\\\\\\\\\\")" + a15, 21},    // backslashes only
      {a15 + R"(\u0041")" + a15, 22},            // \u across blocks
      {a15 + R"(\/)" + a14 + R"(\u00e9\"")" + a15, 40},
      {a15 + R"(\x")" + a15, -1, "invalid escape", 15},
      {a15 + R"(\/)" + a15 + R"(\x")" + a15, -1, "invalid escape", 32},
      {a15 + R"(\u12G4")" + a15, -1, "invalid \\u escape", 15},
      {a15 + R"(\/a)" + "\x1F" + R"(")" + a15, -1,
       "control character in a string", 18},
      {R"(\/)" + a15 + "\n" + a15, -1, "control character in a string", 17},
      // Unterminated, the end within and after the blocks.
      {R"(\/Date(1717241947273)\/)", -1, "unterminated string", 23},
      {a15 + R"(\)", -1, "unterminated string", 15},
      {a31 + R"(\/\)", -1, "unterminated string", 33},
      {a31 + R"(\)", -1, "unterminated string", 31},
      {a15 + R"(\/)" + a31, -1, "unterminated string", 48},
      {a15 + R"(\u004)", -1, "invalid \\u escape", 15},
  };
  for (const Case& c : cases) {
    for (const size_t before : {0, 1, 2, 15, 16, 17}) {
      const std::string body = std::string(before, 'b') + c.body;
      SCOPED_TRACE(::testing::PrintToString(body));
      const auto shift = static_cast<ptrdiff_t>(before);
      const Read r = ReadBody(body);
      if (c.end >= 0) {
        EXPECT_EQ(r.skip_end, c.end + shift);
        EXPECT_EQ(r.decode_end, c.end + shift);
      } else {
        EXPECT_FALSE(r.skipped);
        EXPECT_EQ(r.skip_what, c.what);
        EXPECT_EQ(r.skip_at, c.at + shift);
        EXPECT_EQ(r.decode_what, c.what);
        EXPECT_EQ(r.decode_at, c.at + shift);
      }
    }
  }
}

// Two pieces of a string at every place against the blocks, the first an
// escape and the second anything that ends a plain run, then the closing
// quote or not, then bytes after: the skipper stops or fails exactly where
// its exact path and decoding do.
TEST(StringsTest, SkippingAgreesWithTheExactPathAnywhere) {
  const std::string_view firsts[] = {R"(\/)", R"(\\)", R"(\")"};
  const std::string_view seconds[] = {
      R"(\/)",   R"(\"\\)", R"(\q)", R"(\u0041)",    R"(\uD83D\uDE00)",
      R"(\u00)", R"(\)",    "\x01",  "\x7F\xC3\xA9", "\"",
  };
  for (size_t a = 0; a <= 34; ++a) {
    for (const std::string_view first : firsts) {
      for (size_t gap = 0; gap <= 34; ++gap) {
        for (const std::string_view second : seconds) {
          for (const std::string_view tail :
               {"", "c\"", "\"cccccccccccccccc"}) {
            std::string body(a, 'a');
            body += first;
            body.append(gap, 'b');
            body += second;
            body += tail;
            SCOPED_TRACE(::testing::PrintToString(body));
            const auto [fast, slow] = SkipBoth(body);
            EXPECT_EQ(fast.skipped, slow.skipped);
            EXPECT_EQ(fast.skip_end, slow.skip_end);
            EXPECT_EQ(fast.skip_what, slow.skip_what);
            EXPECT_EQ(fast.skip_at, slow.skip_at);
            const Read r = ReadBody(body);
            EXPECT_EQ(fast.skip_end, r.decode_end);
            EXPECT_EQ(fast.skip_what, r.decode_what);
            EXPECT_EQ(fast.skip_at, r.decode_at);
          }
        }
      }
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
