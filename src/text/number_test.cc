#include "src/text/number.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace feedprobe::text_internal {
namespace {

// The edges the writer's own tests (vrs/encode_test.cc) reach only through a
// message: the integers' ends, and every value JSON cannot write. Each row
// writes after "<", so that one that overwrites the string fails.
TEST(LibraryNumberTest, EdgesAppendAfterWhatIsThere) {
  struct Case {
    std::string_view name;
    bool integer;
    int64_t i;
    double d;
    std::string_view want;
  };
  const Case kCases[] = {
      {"INT64_MIN", true, INT64_MIN, 0, "-9223372036854775808"},
      {"INT64_MAX", true, INT64_MAX, 0, "9223372036854775807"},
      {"0", true, 0, 0, "0"},
      {"-0", false, 0, -0.0, "-0"},
      {"NaN", false, 0, std::nan(""), "null"},
      {"-NaN", false, 0, -std::nan(""), "null"},
      {"+Inf", false, 0, HUGE_VAL, "null"},
      {"-Inf", false, 0, -HUGE_VAL, "null"},
      {"1e308", false, 0, 1e308, "1e+308"},
      {"DBL_TRUE_MIN", false, 0, DBL_TRUE_MIN, "5e-324"},
      {"-DBL_MIN", false, 0, -DBL_MIN, "-2.2250738585072014e-308"},
      {"2.5", false, 0, 2.5, "2.5"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out = "<";
    if (c.integer) {
      AppendInt(&out, c.i);
    } else {
      AppendJSONNumber(&out, c.d);
    }
    EXPECT_EQ(out, "<" + std::string(c.want));
  }
}

}  // namespace
}  // namespace feedprobe::text_internal
