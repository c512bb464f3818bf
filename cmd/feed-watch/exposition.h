// Exposition: writes metrics in the Prometheus text exposition format,
// version 0.0.4, into a string.
//
// The caller writes one family at a time: Family() puts out its "# HELP" and
// "# TYPE" lines, then each Sample() or Histogram() call one or more sample
// lines of that family, so that a family's samples always follow its own
// HELP and TYPE and never mix with another's. Label values are escaped as
// the format wants (backslash, double quote and line feed become \\, \" and
// \n), as is the help text (backslash and line feed), and bytes that are not
// valid UTF-8 become U+FFFD in both, so that no text can spoil the page; metric
// and label names
// are the caller's constants, written as given. Values are written in the
// shortest text that reads back to the same double (integers of counters
// exactly), with NaN, +Inf and -Inf spelled as the format does; histogram
// bounds (le) in fixed-point notation. No
// timestamps are written: a scrape is one instant.
//
// The writer appends to a string the caller owns and keeps no other state
// than the family being written; one thread uses it at a time.
#ifndef FEEDPROBE_CMD_FEED_WATCH_EXPOSITION_H_
#define FEEDPROBE_CMD_FEED_WATCH_EXPOSITION_H_

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace feed_watch {

// The media type of the text format.
inline constexpr std::string_view kExpositionContentType =
    "text/plain; version=0.0.4; charset=utf-8";

class Exposition {
 public:
  enum class Type { kCounter, kGauge, kHistogram };
  using Label = std::pair<std::string_view, std::string_view>;
  using Labels = std::initializer_list<Label>;

  explicit Exposition(std::string* out) : out_(out) {}
  Exposition(const Exposition&) = delete;
  Exposition& operator=(const Exposition&) = delete;

  // Begins the family `name`.
  void Family(std::string_view name, Type type, std::string_view help);

  // One sample of the current family, named after it.
  void Sample(Labels labels, double value);
  void Sample(Labels labels, uint64_t value);

  // The samples of one histogram of the current family: a _bucket line for
  // each upper bound (ascending) with the count of observations at or below
  // it, the le="+Inf" bucket, then _sum and _count. counts[i] is the number
  // of observations in bucket i alone (above bounds[i-1], at or below
  // bounds[i]); counts has one more entry than bounds, for those above the
  // last bound. le follows the other labels.
  void Histogram(Labels labels, std::span<const double> bounds,
                 std::span<const uint64_t> counts, double sum);

 private:
  // name, the suffix and the labels (plus one more label when extra is set)
  void Begin(std::string_view suffix, Labels labels,
             const Label* extra = nullptr);

  std::string* out_;
  std::string name_;
};

// Appends the shortest text of v that reads back to v in fixed-point
// notation, never with an exponent ("0.00001"), as histogram bounds are
// written so that every le label of a family reads alike; NaN, +Inf, -Inf.
// Samples are written by feedprobe::text::AppendPrometheusFloat.
void AppendBound(std::string* out, double v);

}  // namespace feed_watch

#endif  // FEEDPROBE_CMD_FEED_WATCH_EXPOSITION_H_
