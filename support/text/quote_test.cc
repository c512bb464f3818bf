/*
 * Checks the quoting in both directions and the printable test it rests on. Fixed tables pin the
 * exact output of Quote, the verdicts of IsPrint, and what Unquote accepts or refuses. Two further
 * tests compare no literal output: they send text through Quote and then Unquote and expect the
 * same bytes back, first exhaustively over code points and byte pairs, then over random mixtures.
 * Failing inputs are mostly reported as hex, because many of them are not valid UTF-8.
 */
#include "support/text/quote.h"

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "feedprobe/text/utf8.h"
#include "support/text/printable.h"

namespace feedprobe::text {
namespace {

using namespace std::string_literals;

std::string Hex(std::string_view bytes) {
  std::string out;
  // The unsigned type matters: with a signed char, 0xff would be -1 and b >> 4 a negative index.
  for (unsigned char b : bytes) {
    out += "0123456789abcdef"[b >> 4];
    out += "0123456789abcdef"[b & 0xF];
    out += ' ';
  }
  return out;
}

TEST(QuoteTest, EscapesEachClass) {
  struct Case {
    // An owning string built from an s literal keeps an embedded NUL; built from a plain "\x00" it
    // would be empty.
    std::string in;
    std::string_view want;
  };
  // Raw literals hold the expected backslashes as written. The "a\xfe" "b" input is split because
  // \xfeb would be read as one hex escape. In the last case e4 b8 is cut short by a new lead byte,
  // so both bytes are escaped singly, and the following e4 b8 ad is still recognised as U+4E2D and
  // copied.
  const Case cases[] = {
      {"", R"("")"},
      {"VRS host to connect to", R"("VRS host to connect to")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir\\", R"("C:\\dir\\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x00"s, R"("\x00")"},
      {"\x01\x1b\x1f", R"("\x01\x1b\x1f")"},
      {"\x7f", R"("\x7f")"},
      {" ~", R"(" ~")"},
      // Printable beyond ASCII: letters, a combining mark, symbols, emoji.
      {"caf\u00e9", "\"caf\u00e9\""},
      {"\u4e2d\u6587", "\"\u4e2d\u6587\""},
      {"e\u0301", "\"e\u0301\""},
      {"\u00b0\u20ac", "\"\u00b0\u20ac\""},
      {"\U0001F600", "\"\U0001F600\""},
      // Not printable: C1 control, separators, format characters,
      // unassigned, private use, noncharacters.
      {"\xc2\x80\xc2\x9f", R"("\u0080\u009f")"},
      {"\u00a0", R"("\u00a0")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"\u200b\ufeff\u00ad", R"("\u200b\ufeff\u00ad")"},
      {"\u0378", R"("\u0378")"},
      {"\ue000", R"("\ue000")"},
      {"\uffff", R"("\uffff")"},
      {"\U000F0000", R"("\U000f0000")"},
      {"\U0010FFFF", R"("\U0010ffff")"},
      {"\U000E0001", R"("\U000e0001")"},
      // Bytes that are not valid UTF-8, each escaped on its own, and what
      // follows them read afresh.
      {"\xff", R"("\xff")"},
      {"a\xfe"
       "b",
       R"("a\xfeb")"},
      {"\x80\xbf", R"("\x80\xbf")"},
      {"\xc3", R"("\xc3")"},
      {"\xc3(", R"("\xc3(")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xe4\xb8\xe4\xb8\xad", "\"\\xe4\\xb8\u4e2d\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.in));
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(QuoteTest, AppendQuotedKeepsWhatWasThere) {
  // The trailing space shows that the opening quote lands directly behind the old content.
  std::string out = "value ";
  AppendQuoted(&out, "a\nb");
  EXPECT_EQ(out, R"(value "a\nb")");
}

TEST(IsPrintTest, FollowsGeneralCategory) {
  struct Case {
    char32_t cp;
    bool want;
  };
  // Several entries sit on both sides of a range edge, where a wrong table bound would show: D7A3
  // is printable and D7A4 is not, and likewise 2A6DF and 2A6E0. The last two lie above U+10FFFF
  // and must give false as well.
  const Case cases[] = {
      {U' ', true},      {U'A', true},        {U'~', true},
      {U'\t', false},    {0x7F, false},       {0x00, false},
      {0x9F, false},     {0xA0, false},       {0xA1, true},
      {0xAD, false},     {0xB2, true},        {0x0301, true},
      {0x0378, false},   {0x0660, true},      {0x2028, false},
      {0x200B, false},   {0x2160, true},      {0x3000, false},
      {0x3400, true},    {0x4DBF, true},      {0x4E00, true},
      {0x9FFF, true},    {0xAC00, true},      {0xD7A3, true},
      {0xD7A4, false},   {0xD800, false},     {0xDFFF, false},
      {0xE000, false},   {0xF8FF, false},     {0xFFFD, true},
      {0xFFFE, false},   {0x10000, true},     {0x1F600, true},
      {0x20000, true},   {0x2A6DF, true},     {0x2A6E0, false},
      {0xE0100, true},   {0xF0000, false},    {0x10FFFF, false},
      {0x110000, false}, {0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    // The cast makes the trace print the code point as a decimal number; C++20 streams do not
    // accept a char32_t.
    SCOPED_TRACE(static_cast<uint32_t>(c.cp));
    EXPECT_EQ(IsPrint(c.cp), c.want);
  }
}

TEST(UnquoteTest, ReadsBackEveryCodePointAndEveryByte) {
  std::string text;
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates have no valid UTF-8 form, so the loop jumps over them. The assignment comes
    // before the encoding, so U+E000 itself is still tested in this pass.
    if (cp == 0xD800) cp = 0xE000;
    text.clear();
    utf8::Append(&text, cp);
    const Result<std::string> back = Unquote(Quote(text));
    // ASSERT rather than EXPECT ends the test at the first mismatch, where a general fault could
    // otherwise report over a million failures.
    ASSERT_TRUE(back.err.ok()) << std::hex << cp;
    ASSERT_EQ(back.value, text) << std::hex << cp;
  }
  // All 65,536 byte pairs cover valid two-byte sequences such as c3 a9 as well as broken ones such
  // as c3 28, where the second byte must survive as a character of its own.
  for (int b0 = 0; b0 < 256; ++b0) {
    for (int b1 = 0; b1 < 256; ++b1) {
      text = {static_cast<char>(b0), static_cast<char>(b1)};
      const Result<std::string> back = Unquote(Quote(text));
      ASSERT_TRUE(back.err.ok()) << Hex(text);
      ASSERT_EQ(back.value, text) << Hex(text);
    }
  }
}

TEST(UnquoteTest, ReadsBackMixedByteStrings) {
  // Pieces that meet in awkward ways: truncated and stray sequences next to
  // valid ones, escapes next to the letters of escapes.
  const std::vector<std::string> pieces = {
      "a",     "\\",     "\"",     "x",          "u",        "0",    "\n",
      "\x00"s, "\x7f",   "\xc3",   "\xa9",       "\xe4\xb8", "\xad", "\xf0\x9f",
      "\xff",  "\u00a0", "\u4e2d", "\U0001F600", "\ue000",
  };
  // The fixed seed makes a failure repeatable with the same standard library; how the
  // distributions map the generator's numbers is left to the implementation.
  std::mt19937 rng(20240601);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 12);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    // The length is drawn once, and 0 gives the empty text. Neighbouring pieces can join into a
    // valid sequence: c3 then a9 makes U+00E9, and e4 b8 then ad makes U+4E2D.
    for (int n = length(rng); n > 0; --n) text += pieces[pick(rng)];
    const std::string quoted = Quote(text);
    const Result<std::string> back = Unquote(quoted);
    ASSERT_TRUE(back.err.ok()) << Hex(text) << " quoted " << quoted;
    ASSERT_EQ(back.value, text) << Hex(text) << " quoted " << quoted;
  }
}

TEST(UnquoteTest, AcceptsEscapesAndRawText) {
  struct Case {
    std::string_view in;
    std::string want;
  };
  // Some of these are forms Quote does not produce, such as \x41 for a plain A, upper-case hex
  // digits or a raw U+00A0, so quoting the result again need not restore the input. "\x00" and
  // "A\xff"s are separate literals because \x00A would be a single escape; the s suffix applies to
  // the joined literal and keeps its NUL.
  const Case cases[] = {
      {R"("")", ""},
      {R"("\"\\\a\b\f\n\r\t\v")", "\"\\\a\b\f\n\r\t\v"},
      {R"("\x00\x41\xff")",
       "\x00"
       "A\xff"s},
      {R"("\xC3\xA9")", "\u00e9"},
      {R"("\u0041\u00E9\u4e2d")", "A\u00e9\u4e2d"},
      {R"("\U0001f600\U0010FFFF")", "\U0001F600\U0010FFFF"},
      {"\"caf\u00e9 \u00a0\U0001F600\"", "caf\u00e9 \u00a0\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Result<std::string> got = Unquote(c.in);
    EXPECT_TRUE(got.err.ok()) << got.err.message();
    EXPECT_EQ(got.value, c.want);
  }
}

TEST(UnquoteTest, RejectsWhatQuoteNeverWrites) {
  const std::string_view cases[] = {
      "",
      "\"",
      "abc",
      R"("abc)",
      R"(abc")",
      R"('abc')",
      R"("a"b")",
      R"("\")",
      R"("\q")",
      R"("\'")",
      R"("\0")",
      R"("\x4")",
      R"("\xg0")",
      R"("\u12")",
      R"("\u12g4")",
      R"("\U0001f60")",
      R"("\ud800")",
      R"("\udfff")",
      R"("\U00110000")",
      R"("\Uffffffff")",
      "\"a\nb\"",
      "\"a\tb\"",
      "\"\x7f\"",
      "\"\xff\"",
      "\"\xc3\"",
      "\"\xed\xa0\x80\"",
  };
  for (std::string_view in : cases) {
    SCOPED_TRACE(Hex(in));
    const Result<std::string> got = Unquote(in);
    EXPECT_FALSE(got.err.ok());
    // The value must be empty even where decoding had begun: in "a"b" the letter a is already read
    // when the inner quote fails.
    EXPECT_EQ(got.value, "");
  }
}

}  // namespace
}  // namespace feedprobe::text
