// CheckExposition: reads a page in the Prometheus text format (0.0.4) the
// way a scraper would and lists every rule it breaks, for tests of what
// feed-watch serves.
//
// Rules checked: every line ends with a line feed; a family is a "# HELP"
// line, then its "# TYPE" line, then its samples, and appears once; names
// follow the format's grammar; help text and label values use only the
// escapes \\, \n (and \" in label values), label values valid UTF-8; a sample
// belongs to the family just opened (name, or name_bucket, name_sum and
// name_count for a histogram) and has no label twice; no series is written
// twice; values read as floats (NaN, +Inf, -Inf included); counters end in
// _total and are never negative; each histogram series has buckets in ascending
// le, their counts never decreasing, a last bucket le="+Inf" equal to its
// _count, and a _sum.
#ifndef FEEDPROBE_CMD_FEED_WATCH_EXPOSITION_CHECK_H_
#define FEEDPROBE_CMD_FEED_WATCH_EXPOSITION_CHECK_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace feed_watch {

struct ExpositionCheck {
  std::vector<std::string> problems;  // empty when the page is clean
  std::vector<std::string> families;  // in page order
  // Each series as written ("feed_up{feed=\"a\"}", labels in their order,
  // values still escaped) and its value.
  std::map<std::string, double> samples;
};

ExpositionCheck CheckExposition(std::string_view page);

}  // namespace feed_watch

#endif  // FEEDPROBE_CMD_FEED_WATCH_EXPOSITION_CHECK_H_
