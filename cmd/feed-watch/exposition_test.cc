/*
 * Pins the exact text the writer produces and, separately, proves that the page checker notices
 * broken pages. The writer tests build a page in a string, compare it byte for byte, and mostly
 * pass it to CheckExposition() as a second, independent reading. The last test feeds the checker
 * handmade faulty pages, since an empty problem list means something only if faults do get
 * reported. Float formatting is tested on the library function directly, without a page.
 */
#include "cmd/feed-watch/exposition.h"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/feed-watch/exposition_check.h"
#include "support/text/number.h"

namespace feed_watch {
namespace {

using Type = Exposition::Type;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(ExpositionTest, FamiliesSamplesAndEscaping) {
  std::string out;
  Exposition e(&out);
  // Holds a quote, a backslash and a line feed: in help text only the last two are escaped, while
  // the label value below has all three escaped.
  e.Family("feed_up", Type::kGauge, "Up or \"not\": \\ back\nslash.");
  e.Sample({}, 1.0);
  e.Sample({{"feed", "a\\b\"c\nd"}}, 0.0);
  e.Sample({{"feed", "M\xc3\xbcnchen"}, {"source", "TIS-B"}}, 2.5);
  e.Family("feed_bytes_total", Type::kCounter, "Bytes.");
  // The largest uint64_t, 2^64 - 1. A double cannot hold it and would round it to 2^64, so this
  // fails if the integer overload ever goes through a double.
  e.Sample({{"feed", ""}}, uint64_t{18446744073709551615u});
  EXPECT_EQ(out,
            "# HELP feed_up Up or \"not\": \\\\ back\\nslash.\n"
            "# TYPE feed_up gauge\n"
            "feed_up 1\n"
            "feed_up{feed=\"a\\\\b\\\"c\\nd\"} 0\n"
            "feed_up{feed=\"M\xc3\xbcnchen\",source=\"TIS-B\"} 2.5\n"
            "# HELP feed_bytes_total Bytes.\n"
            "# TYPE feed_bytes_total counter\n"
            "feed_bytes_total{feed=\"\"} 18446744073709551615\n");
  const ExpositionCheck check = CheckExposition(out);
  EXPECT_THAT(check.problems, IsEmpty());
  EXPECT_THAT(check.families, ElementsAre("feed_up", "feed_bytes_total"));
}

// Whatever bytes a label holds, the page stays one that Prometheus takes.
TEST(ExpositionTest, InvalidUtf8BecomesReplacementCharacters) {
  // Each byte that fails to decode yields its own U+FFFD: the two bytes left of a cut three-byte
  // character give two, the surrogate's three bytes give three. When adding cases, mind that a hex
  // escape in a literal swallows every hex digit after it, so the text that follows must start
  // with some other character.
  const struct {
    const char* value;
    const char* written;
  } cases[] = {
      {"bad\xffutf", "bad\xef\xbf\xbdutf"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"cut\xe2\x82", "cut\xef\xbf\xbd\xef\xbf\xbd"},
      {"ok \xe2\x82\xac", "ok \xe2\x82\xac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string out;
    Exposition e(&out);
    // The same bytes go in as help and as label value, because both must come out with the same
    // replacements.
    e.Family("feed_up", Type::kGauge, c.value);
    e.Sample({{"feed", c.value}}, 1.0);
    EXPECT_EQ(out, std::string("# HELP feed_up ") + c.written +
                       "\n# TYPE feed_up gauge\nfeed_up{feed=\"" + c.written +
                       "\"} 1\n");
    EXPECT_THAT(CheckExposition(out).problems, IsEmpty());
  }
}

// Sample values may use an exponent, unlike histogram bounds: 1e-5 is "1e-05" here but "0.00001"
// as an le label. Negative zero keeps its sign, and a timestamp with milliseconds stays in plain
// digits.
TEST(ExpositionTest, FloatsReadBackAndSpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double v;
    const char* want;
  } cases[] = {
      {0, "0"},        {-0.0, "-0"},
      {1.5, "1.5"},    {1e-5, "1e-05"},
      {0.1, "0.1"},    {1717243200.123, "1717243200.123"},
      {1e21, "1e+21"}, {inf, "+Inf"},
      {-inf, "-Inf"},  {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    feedprobe::text::AppendPrometheusFloat(&out, c.v);
    EXPECT_EQ(out, c.want);
  }
}

TEST(ExpositionTest, HistogramBucketsAreCumulativeAndEndAtInf) {
  std::string out;
  Exposition e(&out);
  e.Family("feed_decode_seconds", Type::kHistogram, "Decode time.");
  const std::array<double, 3> bounds = {1e-5, 0.001, 0.25};
  // Counts per bucket, not running totals; the fourth is for values above 0.25. The page must show
  // 2, 2 + 0 = 2, 2 + 5 = 7 and 7 + 1 = 8, with 8 again as _count.
  const std::array<uint64_t, 4> counts = {2, 0, 5, 1};
  e.Histogram({{"feed", "a"}}, bounds, counts, 0.75);
  // A histogram with no observations still writes every bucket, _sum and _count, as zeros.
  const std::array<uint64_t, 4> none = {};
  e.Histogram({{"feed", "b"}}, bounds, none, 0);
  EXPECT_EQ(out,
            "# HELP feed_decode_seconds Decode time.\n"
            "# TYPE feed_decode_seconds histogram\n"
            "feed_decode_seconds_bucket{feed=\"a\",le=\"0.00001\"} 2\n"
            "feed_decode_seconds_bucket{feed=\"a\",le=\"0.001\"} 2\n"
            "feed_decode_seconds_bucket{feed=\"a\",le=\"0.25\"} 7\n"
            "feed_decode_seconds_bucket{feed=\"a\",le=\"+Inf\"} 8\n"
            "feed_decode_seconds_sum{feed=\"a\"} 0.75\n"
            "feed_decode_seconds_count{feed=\"a\"} 8\n"
            "feed_decode_seconds_bucket{feed=\"b\",le=\"0.00001\"} 0\n"
            "feed_decode_seconds_bucket{feed=\"b\",le=\"0.001\"} 0\n"
            "feed_decode_seconds_bucket{feed=\"b\",le=\"0.25\"} 0\n"
            "feed_decode_seconds_bucket{feed=\"b\",le=\"+Inf\"} 0\n"
            "feed_decode_seconds_sum{feed=\"b\"} 0\n"
            "feed_decode_seconds_count{feed=\"b\"} 0\n");
  EXPECT_THAT(CheckExposition(out).problems, IsEmpty());
}

// The checker that the page tests rely on must see the faults it claims to.
TEST(ExpositionCheckTest, FindsEveryKindOfFault) {
  // Valid by itself, so that the sample a case appends is what breaks the page.
  const std::string head = "# HELP m_total Help.\n# TYPE m_total counter\n";
  // Two good buckets but no +Inf bucket, _sum or _count; each histogram case adds lines that leave
  // one rule broken first. In "not ascending" the count is 9, above the 3 before it, so that only
  // the order of le is wrong there and not the counts as well.
  const std::string hist =
      "# HELP h Help.\n# TYPE h histogram\n"
      "h_bucket{le=\"1\"} 2\nh_bucket{le=\"2\"} 3\n";
  const struct {
    const char* name;
    std::string page;
    // Part of the text expected in the first problem reported.
    const char* problem;
  } cases[] = {
      {"no line feed", head + "m_total 1", "without a line feed"},
      {"sample first", "m_total 1\n" + head, "sample before HELP"},
      {"type first",
       "# TYPE m_total counter\n# HELP m_total Help.\nm_total 1\n",
       "TYPE without its HELP"},
      {"family twice", head + "m_total 1\n" + head, "appears twice"},
      {"foreign sample", head + "other_total 1\n", "outside its family"},
      {"counter name", "# HELP m Help.\n# TYPE m counter\nm 1\n",
       "does not end in _total"},
      {"gauge name", "# HELP m_total Help.\n# TYPE m_total gauge\n",
       "is no counter"},
      {"negative counter", head + "m_total -1\n", "negative counter"},
      {"bad value", head + "m_total one\n", "bad value"},
      {"bad escape", head + "m_total{a=\"\\t\"} 1\n", "bad escape"},
      {"bad UTF-8", head + "m_total{a=\"\xff\"} 1\n", "not valid UTF-8"},
      {"raw quote", head + "m_total{a=\"x\"y\"} 1\n", "label without ="},
      {"label twice", head + "m_total{a=\"1\",a=\"2\"} 1\n", "label a twice"},
      {"bad label name", head + "m_total{1a=\"1\"} 1\n", "bad label name"},
      {"series twice", head + "m_total{a=\"1\"} 1\nm_total{a=\"1\"} 2\n",
       "series twice"},
      {"no +Inf", hist + "h_sum 1\nh_count 3\n", "no +Inf bucket"},
      {"no sum", hist + "h_bucket{le=\"+Inf\"} 3\nh_count 3\n",
       "lacks _sum or _count"},
      {"count differs", hist + "h_bucket{le=\"+Inf\"} 3\nh_sum 1\nh_count 4\n",
       "_count is not the +Inf bucket"},
      {"decreasing", hist + "h_bucket{le=\"3\"} 1\n", "bucket counts decrease"},
      {"not ascending", hist + "h_bucket{le=\"0.5\"} 9\n", "le not ascending"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ExpositionCheck check = CheckExposition(c.page);
    // Fatal, because the next line reads problems[0]. Only that entry is compared, as a page can
    // break several rules: the "decreasing" one also lacks its +Inf bucket. The order in which the
    // checker reports problems therefore matters to these cases.
    ASSERT_FALSE(check.problems.empty());
    EXPECT_THAT(check.problems[0], HasSubstr(c.problem));
  }
}

}  // namespace
}  // namespace feed_watch
