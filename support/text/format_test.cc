/*
 * Checks the report's text appenders (AppendPadded here, AppendInt, AppendHex and AppendFixed from
 * number.h) against expected strings. Render maps a printf verb to the appender call that stands
 * for it, and the first test runs a table through it; the other tests call the appenders directly,
 * for limits, rounding ties, non-finite values and very long output. One test has no hand-written
 * results: it compares AppendFixed with std::to_chars over generated doubles.
 */
#include "support/text/format.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "support/text/number.h"

namespace feedprobe::text {
namespace {

using namespace std::string_view_literals;

// Renders the value written as text with the printf conversion verb, through
// the rendering the report uses for that verb.
std::string Render(std::string_view verb, std::string_view value) {
  std::string out;
  // from_chars ignores the locale, so the decimal point is read the same way on every machine. If
  // nothing can be parsed, d stays 0.
  auto to_double = [&] {
    double d = 0;
    std::from_chars(value.data(), value.data() + value.size(), d);
    return d;
  };
  if (verb == "%06X") {
    uint64_t v = 0;
    const int base = value.starts_with("0x") ? 16 : 10;
    // from_chars takes no "0x" prefix even in base 16: left in place, "0xABC" would parse as 0 and
    // stop at the x.
    if (base == 16) value.remove_prefix(2);
    std::from_chars(value.data(), value.data() + value.size(), v, base);
    AppendHex(&out, v, 6);
  } else if (verb == "%-8s") {
    AppendPadded(&out, value, 8);
  } else if (verb == "%5d") {
    int64_t v = 0;
    std::from_chars(value.data(), value.data() + value.size(), v);
    AppendInt(&out, v, 5);
  } else if (verb == "%7.3f") {
    AppendFixed(&out, to_double(), 3, 7);
  } else if (verb == "%8.3f") {
    AppendFixed(&out, to_double(), 3, 8);
  } else if (verb == "%3.0f") {
    AppendFixed(&out, to_double(), 0, 3);
  } else if (verb == "%.1f") {
    AppendFixed(&out, to_double(), 1);
  } else {
    // Marks the test failed but goes on, so an unknown verb renders as an empty string.
    ADD_FAILURE() << "no rendering for " << verb;
  }
  return out;
}

TEST(FormatTest, RenderingsOfSingleValues) {
  struct Case {
    std::string_view verb;
    std::string_view value;
    std::string_view want;
  };
  // Widths count code points and are minimums: "ÅÄÖ12" is 8 bytes but 5 code points, so it gets 3
  // blanks, while "125000" overruns %5d uncut. Rounding works on the stored double: 140.5 and 0.25
  // are exact ties and go to the even digit, but 0.05 is stored slightly above its decimal value
  // and gives 0.1.
  const Case kCases[] = {
      {"%06X", "0", "000000"},
      {"%06X", "0xABC", "000ABC"},
      {"%-8s", "XAA123", "XAA123  "},
      {"%-8s", "XCC1234567", "XCC1234567"},
      {"%-8s", "ÅÄÖ12", "ÅÄÖ12   "},
      {"%7.3f", "-33.94612", "-33.946"},
      {"%7.3f", "-0.0004", " -0.000"},
      {"%7.3f", "89.9999", " 90.000"},
      {"%8.3f", "151.17722", " 151.177"},
      {"%8.3f", "-1234.5678", "-1234.568"},
      {"%5d", "800", "  800"},
      {"%5d", "-120", " -120"},
      {"%5d", "125000", "125000"},
      {"%3.0f", "0.4", "  0"},
      {"%3.0f", "140.5", "140"},
      {"%3.0f", "141.5", "142"},
      {"%3.0f", "359.6", "360"},
      {"%3.0f", "1234.6", "1235"},
      {"%.1f", "0.05", "0.1"},
      {"%.1f", "0.25", "0.2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.verb) + " " + std::string(c.value));
    EXPECT_EQ(Render(c.verb, c.value), c.want);
  }
}

TEST(FormatTest, AppendsAfterWhatIsThere) {
  // Starting from a non-empty string shows that each width applies to the new field alone: "  7",
  // "00AB", "  1.5" and "ab " follow "x=" unchanged.
  std::string out = "x=";
  AppendInt(&out, 7, 3);
  AppendHex(&out, 0xab, 4);
  AppendFixed(&out, 1.5, 1, 5);
  AppendPadded(&out, "ab", 3);
  EXPECT_EQ(out, "x=  700AB  1.5ab ");
}

TEST(FormatTest, IntegersAtTheLimits) {
  struct Case {
    int64_t v;
    int width;
    std::string_view want;
  };
  // The sign counts towards the width, and a negative width adds no blanks. INT64_MIN is the case
  // whose magnitude does not fit in int64_t; it takes 20 characters, so width 25 leaves 5 blanks.
  const Case kCases[] = {
      {0, 0, "0"},
      {-5, 0, "-5"},
      {-5, 2, "-5"},
      {-5, 3, " -5"},
      {42, -4, "42"},
      {INT64_MAX, 5, "9223372036854775807"},
      {INT64_MIN, 25, "     -9223372036854775808"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.v);
    std::string out;
    AppendInt(&out, c.v, c.width);
    EXPECT_EQ(out, c.want);
  }
}

TEST(FormatTest, HexIsUpperCaseZeroFilledAndNeverCut) {
  struct Case {
    uint64_t v;
    int width;
    std::string_view want;
  };
  // The width is a minimum number of digits: 0x1000000 needs seven and keeps them all at width 6.
  const Case kCases[] = {
      {0, 0, "0"},
      {0xFFFFFF, 6, "FFFFFF"},
      {0xa0f3c2, 6, "A0F3C2"},
      {0x1000000, 6, "1000000"},
      {UINT64_MAX, 6, "FFFFFFFFFFFFFFFF"},
      {0xBEEF, 8, "0000BEEF"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.v);
    std::string out;
    AppendHex(&out, c.v, c.width);
    EXPECT_EQ(out, c.want);
  }
}

TEST(FormatTest, FixedSignsTiesAndNonFiniteValues) {
  struct Case {
    double v;
    int precision;
    int width;
    std::string_view want;
  };
  // A negative value that rounds to zero keeps its sign, so -0.4 gives "-0". NaN prints without a
  // sign even when negated, whereas infinity carries one both ways; "-Inf" is four characters and
  // overruns width 3.
  const Case kCases[] = {
      {-0.0, 3, 7, " -0.000"},
      {-0.0, 0, 0, "-0"},
      {0.0, 3, 7, "  0.000"},
      {-0.4, 0, 3, " -0"},
      {0.5, 0, 0, "0"},       // tie to even
      {1.5, 0, 0, "2"},       // tie to even
      {2.5, 0, 0, "2"},       // tie to even
      {0.125, 2, 0, "0.12"},  // exact tie in binary
      {0.375, 2, 0, "0.38"},  // exact tie in binary
      {1.005, 2, 0, "1.00"},  // the double lies below 1.005
      {DBL_TRUE_MIN, 3, 0, "0.000"},
      {-DBL_TRUE_MIN, 1, 5, " -0.0"},
      {1e21, 0, 0, "1000000000000000000000"},
      {std::nan(""), 3, 7, "    NaN"},
      {-std::nan(""), 1, 0, "NaN"},
      {HUGE_VAL, 3, 7, "   +Inf"},
      {-HUGE_VAL, 0, 3, "-Inf"},
      {2.5, -1, 0, "2"},  // a negative precision counts as 0
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.v << " precision " << c.precision
                                    << " width " << c.width);
    std::string out;
    AppendFixed(&out, c.v, c.precision, c.width);
    EXPECT_EQ(out, c.want);
  }
}

// The report's precisions over values of every size and over exact ties,
// against the standard library's conversion (exact, ties to even).
TEST(FormatTest, FixedAgreesWithTheExactConversion) {
  // The hand-picked values sit at the edges of the format: 1e-320 is subnormal, 0x1p52 - 0.5 is
  // the largest double with a fractional part and a tie at precision 0, and from 0x1p52 on every
  // double is an integer.
  std::vector<double> values = {
      0.5,  1.5,  2.5,     0.125,  0.375,        0.0625,     1e-320, 4.5e15,
      1e16, -2.5, -0.0625, 0x1p52, 0x1p52 - 0.5, 0x1p53 - 1, 1e300};
  // A xorshift generator with a fixed start, so a failure can be repeated. The start must not be
  // zero, since the shifts and xors would then yield zero for ever.
  uint64_t state = 0x9E3779B97F4A7C15;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Each turn adds two values. An odd number over 2^j has exactly j decimals, the last a 5, so it
  // is a tie at precision j - 1: 3/8 = 0.375 is one at precision 2.
  for (int i = 0; i < 20000; ++i) {
    // Ties at every precision: odd multiples of 2^-j.
    values.push_back(static_cast<double>(next() % 100000 * 2 + 1) /
                     static_cast<double>(uint64_t{1} << (1 + next() % 12)));
    // Any bits with an exponent from 2^-60 to 2^60, either sign.
    const uint64_t bits = (next() & 0x800FFFFFFFFFFFFF) |
                          (uint64_t{1023 - 60 + next() % 121} << 52);
    // The mask keeps the sign and the 52 fraction bits and clears the exponent, which is then set
    // between 963 and 1083. That range excludes NaN, infinity and subnormals. memcpy turns the
    // bits into a double without breaking the aliasing rules.
    double v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
  }
  for (double v : values) {
    for (int precision = 0; precision <= 4; ++precision) {
      // Large enough for the longest value here: 1e300 has 301 integer digits, plus the point and
      // 4 decimals. to_chars writes no terminating zero, so the length comes from end.
      char want[400];
      const auto [end, ec] = std::to_chars(want, want + sizeof want, v,
                                           std::chars_format::fixed, precision);
      ASSERT_EQ(ec, std::errc());
      std::string got;
      AppendFixed(&got, v, precision);
      // ASSERT stops at the first mismatch instead of reporting thousands; hexfloat then shows the
      // exact double.
      ASSERT_EQ(got, std::string_view(want, static_cast<size_t>(end - want)))
          << std::hexfloat << v << " precision " << precision;
    }
  }
}

TEST(FormatTest, FixedPrintsHugeValuesWhole) {
  std::string out = "<";
  // The width of 8 is far exceeded and must cut nothing. The digits expected below are the exact
  // integer value of the double, not 17 digits followed by zeros.
  AppendFixed(&out, -DBL_MAX, 3, 8);
  // 309 integer digits, the sign, the point and 3 decimals.
  ASSERT_EQ(out.size(), 1 + 1 + 309 + 1 + 3);
  EXPECT_TRUE(out.starts_with("<-179769313486231570814527423731704356798"))
      << out;
  EXPECT_TRUE(out.ends_with("858368.000")) << out;

  out.clear();
  // 309 integer digits, the point and 3 decimals make 313 characters, so 87 blanks come first. The
  // nearest double to 1e308 lies slightly above it, hence the non-zero digits after the run of
  // zeros.
  AppendFixed(&out, 1e308, 3, 400);
  ASSERT_EQ(out.size(), 400u);
  EXPECT_EQ(out.find_first_not_of(' '), 400u - 313u);
  EXPECT_EQ(out.substr(400 - 313, 22), "1000000000000000010979");
}

TEST(FormatTest, FixedWithMorePrecisionThanTheBufferHolds) {
  // The smallest subnormal has 1074 decimals; the rest are zeros.
  std::string out = "<";
  // "0." and 1100 decimals make 1102 characters, so width 1200 puts 98 blanks after the "<". The
  // last 26 decimals, 1100 - 1074, are the zeros checked at the end.
  AppendFixed(&out, DBL_TRUE_MIN, 1100, 1200);
  ASSERT_EQ(out.size(), 1u + 1200u);
  const std::string_view number = std::string_view(out).substr(1 + 98);
  EXPECT_EQ(std::string_view(out).substr(0, 99), "<" + std::string(98, ' '));
  EXPECT_TRUE(number.starts_with("0." + std::string(323, '0') + "49406564584"))
      << number.substr(0, 340);
  EXPECT_TRUE(number.ends_with("625" + std::string(26, '0')))
      << number.substr(number.size() - 40);
}

TEST(FormatTest, PaddingCountsCodePoints) {
  struct Case {
    std::string_view text;
    int width;
    std::string_view want;
  };
  // "\xFF" and "A" are separate literals because a hex escape would otherwise swallow the A as
  // another digit. The sv suffix keeps the text with a zero byte at its full three bytes. Nine
  // two-byte letters at width 8 are 18 bytes, below the 32 that skip counting, so they are counted
  // and left whole.
  const Case kCases[] = {
      {"", 8, "        "},
      {"", 0, ""},
      {"ABC", -1, "ABC"},
      {"12345678", 8, "12345678"},
      {"\xFF"
       "A",
       4,
       "\xFF"
       "A  "},                        // an invalid byte counts as one
      {"\xE2\x82", 4, "\xE2\x82  "},  // a truncated sequence: two bytes
      {"\xF0\x9F\x9B\xA9", 3, "\xF0\x9F\x9B\xA9  "},  // one 4-byte code point
      {"e\xCC\x81", 3, "e\xCC\x81 "},  // a combining mark is a code point
      {"ÅÄÖÅÄÖÅÄÖ", 8, "ÅÄÖÅÄÖÅÄÖ"},
      {"A\0B"sv, 5, "A\0B  "sv},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" width " << c.width);
    std::string out;
    AppendPadded(&out, c.text, c.width);
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace feedprobe::text
