/*
 * Checks the UTF-8 functions from three sides: a table of sequences at the edges of each length, a
 * round trip over every scalar value, and a comparison of walks over valid and broken text. The
 * walks cut each decoded unit off the view by its reported length, so decoding a non-empty view
 * must take at least one byte or they would not end. Invalid input is expected to cost one byte
 * and yield kReplacement. Traces print the input bytes, since broken text is unreadable in a
 * failure message.
 */
#include "feedprobe/text/utf8.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace feedprobe::utf8 {
namespace {

using namespace std::string_literals;

// The bytes of s for a trace: printable ASCII as it is, the rest as \xNN.
std::string Escaped(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : s) {
    // Plain char may be signed; a negative value would break the range test and index kHex out of
    // bounds. Byte 0xe4 gives the digits e and 4.
    const auto b = static_cast<unsigned char>(c);
    // A backslash is escaped too, as \x5c, so it cannot be mistaken for the start of an escape.
    if (b >= 0x20 && b < 0x7f && b != '\\') {
      out.push_back(c);
    } else {
      out.append("\\x").push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

TEST(Utf8Test, DecodeTakesOneSequenceOrOneInvalidByte) {
  struct Case {
    std::string in;
    char32_t cp;
    int len;  // 0: invalid, one byte taken
  };
  // The s suffix keeps the NUL that a plain literal would end at. One literal is split before its
  // A, which the hex escape would otherwise swallow as a digit.
  const Case cases[] = {
      {"\x00"s, 0x00, 1},
      {"A\xff", U'A', 1},
      {"\x7f", 0x7F, 1},
      {"\xc2\x80", 0x80, 2},
      {"\xdf\xbf", 0x7FF, 2},
      {"\xe0\xa0\x80", 0x800, 3},
      {"\xed\x9f\xbf", 0xD7FF, 3},
      {"\xee\x80\x80", 0xE000, 3},
      {"\xef\xbf\xbf", 0xFFFF, 3},
      {"\xf0\x90\x80\x80", 0x10000, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\xe4\xb8\xad\xe4", 0x4E2D, 3},
      {"\x80", 0, 0},              // stray continuation
      {"\xbf\x80", 0, 0},          // stray continuation
      {"\xc0\x80", 0, 0},          // overlong NUL
      {"\xc1\xbf", 0, 0},          // overlong U+007F
      {"\xe0\x9f\xbf", 0, 0},      // overlong U+07FF
      {"\xf0\x8f\xbf\xbf", 0, 0},  // overlong U+FFFF
      {"\xed\xa0\x80", 0, 0},      // surrogate U+D800
      {"\xed\xbf\xbf", 0, 0},      // surrogate U+DFFF
      {"\xf4\x90\x80\x80", 0, 0},  // U+110000
      {"\xf5\x80\x80\x80", 0, 0},  // lead byte above F4
      {"\xff", 0, 0},
      {"\xc3", 0, 0},      // truncated at end
      {"\xe4\xb8", 0, 0},  // truncated at end
      {"\xe4\xb8"
       "A",
       0, 0},                   // continuation missing
      {"\xf0\x9f\x98(", 0, 0},  // continuation missing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Escaped(c.in));
    const Rune r = Decode(c.in);
    if (c.len == 0) {
      EXPECT_FALSE(r.valid);
      EXPECT_EQ(r.len, 1);
      EXPECT_EQ(r.cp, kReplacement);
    } else {
      EXPECT_TRUE(r.valid);
      EXPECT_EQ(r.len, c.len);
      EXPECT_EQ(static_cast<uint32_t>(r.cp), static_cast<uint32_t>(c.cp));
    }
  }
}

TEST(Utf8Test, AppendAndDecodeAgreeOnEveryScalarValue) {
  std::string s;
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are no scalar values: after 0xD7FF the body runs next with 0xE000.
    if (cp == 0xD800) cp = 0xE000;
    s.clear();
    Append(&s, cp);
    const int want_len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    ASSERT_EQ(s.size(), static_cast<size_t>(want_len)) << std::hex << cp;
    // s holds a single sequence, so decoding from either end must return the same rune.
    for (const Rune r : {Decode(s), DecodeLast(s)}) {
      ASSERT_TRUE(r.valid) << std::hex << cp;
      ASSERT_EQ(r.len, want_len) << std::hex << cp;
      ASSERT_EQ(static_cast<uint32_t>(r.cp), cp) << std::hex << cp;
    }
  }
}

// DecodeLast, stepping back from the end, and CountCodePoints must both see
// exactly the units that Decode sees stepping forward.
TEST(Utf8Test, BackwardAndCountAgreeWithForwardDecoding) {
  const std::string cases[] = {
      "",
      "plain ASCII",
      "caf\u00e9 \u4e2d\U0001F600",
      "\x80\x80\x80\x80\x80",
      "\xe4\xb8\xad\x80",
      "\xf0\x9f\x98\x80\x80\x80",
      "a\xc3",
      "\xe4\xb8",
      "\xc3\xa9\xa9",
      "\xed\xa0\x80\xed\xbf\xbf",
      "\xf4\x90\x80\x80\xf4\x8f\xbf\xbf",
      "\xc0\xaf\xe0\x80\xaf",
      "x\xff\xfe\xf5\x80y",
      "\xf0\x9f\x98(\xe4\xb8"
      "A\xe4\xb8\xad",
  };
  for (const std::string& s : cases) {
    SCOPED_TRACE(Escaped(s));
    std::vector<Rune> forward;
    for (std::string_view rest = s; !rest.empty();) {
      forward.push_back(Decode(rest));
      rest.remove_prefix(forward.back().len);
    }
    std::vector<Rune> backward;
    for (std::string_view rest = s; !rest.empty();) {
      backward.push_back(DecodeLast(rest));
      rest.remove_suffix(backward.back().len);
    }
    // Stops here on a mismatch, because the loop below indexes backward by forward's size.
    ASSERT_EQ(backward.size(), forward.size());
    for (size_t i = 0; i < forward.size(); ++i) {
      const Rune& f = forward[i];
      // backward runs last to first: with three units, forward[0] pairs with backward[2].
      const Rune& b = backward[forward.size() - 1 - i];
      EXPECT_EQ(b.valid, f.valid) << "unit " << i;
      EXPECT_EQ(b.len, f.len) << "unit " << i;
      EXPECT_EQ(b.cp, f.cp) << "unit " << i;
    }
    // Each invalid byte counts as one: e4 b8 ad 80 is two units, a three-byte sequence and a stray
    // byte.
    EXPECT_EQ(CountCodePoints(s), forward.size());
  }
}

}  // namespace
}  // namespace feedprobe::utf8
