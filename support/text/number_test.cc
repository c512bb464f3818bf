/*
 * Checks the exact characters that the number appenders write, driven by one table of calls and
 * expected texts. Each row holds a closure that makes a single call with its arguments fixed, and
 * one loop runs every closure on a fresh string and compares the whole result. The rows share only
 * constants, so they can be added, removed or reordered freely. The values sit where the code
 * changes course: the ends of the integer ranges, exact rounding ties, the limit of the bit-level
 * path in AppendFixed, signed zeros, subnormals and the non-finite values.
 */
#include "support/text/number.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace feedprobe::text {
namespace {

// The sign bit matters here: AppendShortest spells this value "nan" and its negation "-nan", while
// AppendFixed, AppendPrometheusFloat and AppendJSONFloat test for NaN first and so never show a
// sign.
const double kNaN = std::nan("");
// Positive infinity with IEEE doubles; the rows negate it to get the other one.
const double kInf = HUGE_VAL;
// The exact value of the double nearest 1e308: 309 digits.
constexpr std::string_view k1e308 =
    "100000000000000001097906362944045541740492309677311846336810"
    "682903157585404911491537163328978494688899061249669721172515"
    "611590283743140088328307009198146046031271664502933027185697"
    "489699588559043338384466165001178426897626212945177628091195"
    "786707458122783970171784415105291802893207873272974885715430"
    "223118336";

// Every appender at the edges of what it takes, one row a call. A row writes
// after "<" so that a function that clears or overwrites the string fails.
TEST(NumberTest, EdgeCases) {
  // An aggregate filled by position, so the order of the fields is the order in which every row is
  // written.
  struct Case {
    // Only a label for failure messages. Nothing ties it to the closure beside it, so change both
    // together. A view is enough because the rows pass string literals.
    std::string_view call;
    // Every lambda has a type of its own; std::function gives them a common one, and calling
    // through it makes their auto* parameter a std::string*. They need no captures, since kNaN and
    // kInf are at namespace scope.
    std::function<void(std::string*)> append;
    // The appended text alone, without the leading "<". It owns its characters because some rows
    // build it from temporaries, which a view would outlive.
    std::string want;
  };
  // DBL_TRUE_MIN is about 4.9e-324 and its shortest digits are a single 5, in the 324th decimal
  // place, hence 323 zeros between the point and the 5.
  const std::string zeros323(323, '0');
  // Two rows traced through AppendFixedExact: 2^52 - 0.5 is (2^53 - 1) * 2^-1, so the shift leaves
  // the odd 4503599627370495 with exactly one half over, and the tie goes up to the even
  // 4503599627370496. For -DBL_MIN, k is -1074, so r stays 0 and only the sign survives, "-0.000".
  // 2^53 + 2 has k = 1 and 0.0625 at 4 digits exceeds the precision limit, so both go to
  // std::to_chars.
  const Case kCases[] = {
      // Integers, both fills; the sign comes before the zeros.
      {"Int(INT64_MIN)", [](auto* o) { AppendInt(o, INT64_MIN); },
       "-9223372036854775808"},
      {"Int(INT64_MIN, 22, zeros)",
       [](auto* o) { AppendInt(o, INT64_MIN, 22, Fill::kZeros); },
       "-009223372036854775808"},
      {"Int(INT64_MAX, 21)", [](auto* o) { AppendInt(o, INT64_MAX, 21); },
       "  9223372036854775807"},
      {"Int(-42, 5, zeros)",
       [](auto* o) { AppendInt(o, -42, 5, Fill::kZeros); }, "-0042"},
      {"Int(-42, 3, zeros)",
       [](auto* o) { AppendInt(o, -42, 3, Fill::kZeros); }, "-42"},
      {"Int(-42, 5)", [](auto* o) { AppendInt(o, -42, 5); }, "  -42"},
      {"Int(7, 2, zeros)", [](auto* o) { AppendInt(o, 7, 2, Fill::kZeros); },
       "07"},
      {"Int(0, 4, zeros)", [](auto* o) { AppendInt(o, 0, 4, Fill::kZeros); },
       "0000"},
      {"Int(123456, 3, zeros)",
       [](auto* o) { AppendInt(o, 123456, 3, Fill::kZeros); }, "123456"},
      {"Int(5, -3, zeros)", [](auto* o) { AppendInt(o, 5, -3, Fill::kZeros); },
       "5"},
      {"Uint(UINT64_MAX)", [](auto* o) { AppendUint(o, UINT64_MAX); },
       "18446744073709551615"},
      {"Uint(2^63)", [](auto* o) { AppendUint(o, uint64_t{1} << 63); },
       "9223372036854775808"},
      {"Uint(UINT64_MAX, 22)", [](auto* o) { AppendUint(o, UINT64_MAX, 22); },
       "  18446744073709551615"},
      {"Uint(3, 3, zeros)", [](auto* o) { AppendUint(o, 3, 3, Fill::kZeros); },
       "003"},
      {"Hex(UINT64_MAX, 20)", [](auto* o) { AppendHex(o, UINT64_MAX, 20); },
       "0000FFFFFFFFFFFFFFFF"},
      // Fixed point of a double: ties to even, on the fast path (below 2^52)
      // and past it.
      {"Fixed(2.5, 0)", [](auto* o) { AppendFixed(o, 2.5, 0); }, "2"},
      {"Fixed(3.5, 0)", [](auto* o) { AppendFixed(o, 3.5, 0); }, "4"},
      {"Fixed(-2.5, 0)", [](auto* o) { AppendFixed(o, -2.5, 0); }, "-2"},
      {"Fixed(0.0625, 3)", [](auto* o) { AppendFixed(o, 0.0625, 3); }, "0.062"},
      {"Fixed(0.0625, 4)", [](auto* o) { AppendFixed(o, 0.0625, 4); },
       "0.0625"},
      {"Fixed(2^52 - 0.5, 0)", [](auto* o) { AppendFixed(o, 0x1p52 - 0.5, 0); },
       "4503599627370496"},
      {"Fixed(2^53 + 2, 1)", [](auto* o) { AppendFixed(o, 0x1p53 + 2, 1); },
       "9007199254740994.0"},
      {"Fixed(-0, 1, 5)", [](auto* o) { AppendFixed(o, -0.0, 1, 5); }, " -0.0"},
      {"Fixed(1e308, 0)", [](auto* o) { AppendFixed(o, 1e308, 0); },
       std::string(k1e308)},
      {"Fixed(-1e308, 1, 320)", [](auto* o) { AppendFixed(o, -1e308, 1, 320); },
       std::string(320 - 312, ' ') + "-" + std::string(k1e308) + ".0"},
      {"Fixed(DBL_TRUE_MIN, 2)",
       [](auto* o) { AppendFixed(o, DBL_TRUE_MIN, 2); }, "0.00"},
      {"Fixed(-DBL_MIN, 3)", [](auto* o) { AppendFixed(o, -DBL_MIN, 3); },
       "-0.000"},
      {"Fixed(NaN, 2, 5)", [](auto* o) { AppendFixed(o, kNaN, 2, 5); },
       "  NaN"},
      {"Fixed(-Inf, 2)", [](auto* o) { AppendFixed(o, -kInf, 2); }, "-Inf"},
      {"Fixed(+Inf, 2)", [](auto* o) { AppendFixed(o, kInf, 2); }, "+Inf"},
      // Fixed point of a scaled integer: trailing zeros dropped, leading
      // zeros of the fraction kept.
      {"Scaled(1050, 3)", [](auto* o) { AppendScaled(o, 1050, 3); }, "1.05"},
      {"Scaled(1000, 3)", [](auto* o) { AppendScaled(o, 1000, 3); }, "1"},
      {"Scaled(999, 3)", [](auto* o) { AppendScaled(o, 999, 3); }, "0.999"},
      {"Scaled(0, 9)", [](auto* o) { AppendScaled(o, 0, 9); }, "0"},
      {"Scaled(1, 9)", [](auto* o) { AppendScaled(o, 1, 9); }, "0.000000001"},
      {"Scaled(42, 0)", [](auto* o) { AppendScaled(o, 42, 0); }, "42"},
      {"Scaled(UINT64_MAX, 19)",
       [](auto* o) { AppendScaled(o, UINT64_MAX, 19); },
       "1.8446744073709551615"},
      {"Scaled(12345, 25)", [](auto* o) { AppendScaled(o, 12345, 25); },
       "0.0000000000000012345"},  // as 19
      // The shortest round trip, in the four spellings of what is not finite.
      {"Shortest(0.1)", [](auto* o) { AppendShortest(o, 0.1); }, "0.1"},
      {"Shortest(-0)", [](auto* o) { AppendShortest(o, -0.0); }, "-0"},
      {"Shortest(1e16)", [](auto* o) { AppendShortest(o, 1e16); }, "1e+16"},
      {"Shortest(1e308)", [](auto* o) { AppendShortest(o, 1e308); }, "1e+308"},
      {"Shortest(-DBL_MIN)", [](auto* o) { AppendShortest(o, -DBL_MIN); },
       "-2.2250738585072014e-308"},
      {"Shortest(DBL_TRUE_MIN)",
       [](auto* o) { AppendShortest(o, DBL_TRUE_MIN); }, "5e-324"},
      {"Shortest(NaN)", [](auto* o) { AppendShortest(o, kNaN); }, "nan"},
      {"Shortest(-NaN)", [](auto* o) { AppendShortest(o, -kNaN); }, "-nan"},
      {"Shortest(-Inf)", [](auto* o) { AppendShortest(o, -kInf); }, "-inf"},
      {"ShortestFixed(1e-5)", [](auto* o) { AppendShortestFixed(o, 1e-5); },
       "0.00001"},
      {"ShortestFixed(1e21)", [](auto* o) { AppendShortestFixed(o, 1e21); },
       "1000000000000000000000"},
      {"ShortestFixed(-0)", [](auto* o) { AppendShortestFixed(o, -0.0); },
       "-0"},
      {"ShortestFixed(1e308)", [](auto* o) { AppendShortestFixed(o, 1e308); },
       std::string(k1e308)},
      {"ShortestFixed(DBL_TRUE_MIN)",
       [](auto* o) { AppendShortestFixed(o, DBL_TRUE_MIN); },
       "0." + zeros323 + "5"},
      {"ShortestFixed(+Inf)", [](auto* o) { AppendShortestFixed(o, kInf); },
       "inf"},
      {"PrometheusFloat(0.25)", [](auto* o) { AppendPrometheusFloat(o, 0.25); },
       "0.25"},
      {"PrometheusFloat(-0)", [](auto* o) { AppendPrometheusFloat(o, -0.0); },
       "-0"},
      {"PrometheusFloat(1e308)",
       [](auto* o) { AppendPrometheusFloat(o, 1e308); }, "1e+308"},
      {"PrometheusFloat(NaN)", [](auto* o) { AppendPrometheusFloat(o, kNaN); },
       "NaN"},
      {"PrometheusFloat(-NaN)",
       [](auto* o) { AppendPrometheusFloat(o, -kNaN); }, "NaN"},
      {"PrometheusFloat(+Inf)", [](auto* o) { AppendPrometheusFloat(o, kInf); },
       "+Inf"},
      {"PrometheusFloat(-Inf)",
       [](auto* o) { AppendPrometheusFloat(o, -kInf); }, "-Inf"},
      {"JSONFloat(1e-7)", [](auto* o) { AppendJSONFloat(o, 1e-7); }, "1e-07"},
      {"JSONFloat(-0)", [](auto* o) { AppendJSONFloat(o, -0.0); }, "-0"},
      {"JSONFloat(NaN)", [](auto* o) { AppendJSONFloat(o, kNaN); }, "null"},
      {"JSONFloat(+Inf)", [](auto* o) { AppendJSONFloat(o, kInf); }, "null"},
      {"JSONFloat(-Inf)", [](auto* o) { AppendJSONFloat(o, -kInf); }, "null"},
  };
  for (const Case& c : kCases) {
    // All rows share one EXPECT_EQ, so its line number can't tell them apart; the trace adds the
    // row's label to a failure and ends with the iteration.
    SCOPED_TRACE(c.call);
    // Made anew for each row, so no text carries over. Blanks belong after the "<": the row for
    // -0.0 at width 5 must give "< -0.0", and filling at the front of the string would show.
    std::string out = "<";
    c.append(&out);
    // Comparing the whole string also catches a surplus character at the end. A mismatch doesn't
    // stop the loop, so one run reports every failing row.
    EXPECT_EQ(out, "<" + c.want);
  }
}

}  // namespace
}  // namespace feedprobe::text
