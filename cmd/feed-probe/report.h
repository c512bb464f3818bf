// Report renders the per-message summary of feed-probe and keeps its two
// running counters.
//
// For each message, Append adds to a caller's string, in order: the message
// line ("Message N: K aircraft"), one aircraft line for each of the first
// three aircraft, a more-aircraft line when there are more than three, on
// every tenth message a statistics line with the totals and the time since
// the start, and the rule line. Append only builds text; the caller writes
// it out. It cannot fail.
//
// A Report belongs to the main task: it is not thread-safe, and nothing else
// reads or changes its counters. It keeps nothing of a message after Append
// returns. Append is on the hot path: it appends piece by piece into the
// caller's string, with no allocation of its own (an address that does not
// parse costs one, for its error value) and no streams.
#ifndef FEEDPROBE_CMD_FEED_PROBE_REPORT_H_
#define FEEDPROBE_CMD_FEED_PROBE_REPORT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "feedprobe/vrs/message.h"

namespace feed_probe {

// The rule line: 40 hyphen-minus characters and a newline. It follows the
// banner and ends every message report.
inline constexpr std::string_view kRuleLine =
    "----------------------------------------\n";

struct ReportOptions {
  // Shows each control character of a callsign (U+0000 to U+001F, U+007F to
  // U+009F) as one "?", so that feed data cannot drive a terminal. Widths do
  // not change: one code point stands for one. Bytes that are not valid UTF-8
  // are shown as they are. Off, callsigns are copied byte for byte.
  bool mask_controls = false;
};

class Report {
 public:
  using Clock = std::chrono::steady_clock;
  using Options = ReportOptions;
  // Reads the monotonic clock; called once per statistics line.
  using Now = std::function<Clock::time_point()>;

  // start: the moment the elapsed time of the statistics line counts from.
  // now: the clock to read it against; Clock::now unless a test injects one.
  explicit Report(Clock::time_point start, Options opts = {},
                  Now now = &Clock::now);

  // Counts msg (one message, msg.AcList.size() aircraft) and appends every
  // line of its report to *out, which must not be null.
  void Append(const feedprobe::vrs::VRSMessage& msg, std::string* out);

  // Messages reported so far; the one being reported counts as reported.
  int64_t message_count() const { return message_count_; }
  // Aircraft entries in all messages reported so far, shown or not.
  int64_t aircraft_count() const { return aircraft_count_; }

 private:
  void AppendAircraft(const feedprobe::vrs::VRSAircraft& ac,
                      std::string* out) const;
  void AppendCallsign(std::string_view call, std::string* out) const;
  void AppendStats(std::string* out) const;

  Clock::time_point start_;
  Options opts_;
  Now now_;
  int64_t message_count_ = 0;
  int64_t aircraft_count_ = 0;
};

}  // namespace feed_probe

#endif  // FEEDPROBE_CMD_FEED_PROBE_REPORT_H_
