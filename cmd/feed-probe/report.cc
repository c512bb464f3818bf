/*
 * Turns decoded messages into report text appended to a caller's string, while keeping the totals
 * behind the statistics line. Append raises both counters before it writes, so the message in hand
 * is part of the number and the totals it prints. It leaves each shown aircraft to AppendAircraft,
 * which skips fields without a usable value and passes the callsign on to AppendCallsign for
 * masking and padding. Output goes straight to the end of the string, which may already hold
 * earlier reports.
 */
#include "cmd/feed-probe/report.h"

#include <cstddef>
#include <utility>

#include "feedprobe/text/utf8.h"
#include "support/text/format.h"
#include "support/text/number.h"

namespace feed_probe {
namespace {

using feedprobe::text::AppendFixed;
using feedprobe::text::AppendHex;
using feedprobe::text::AppendInt;
using feedprobe::text::AppendPadded;

constexpr std::string_view kDegree = "\xC2\xB0";
constexpr int kShownAircraft = 3;
constexpr int64_t kStatsEvery = 10;
constexpr int kCallsignWidth = 8;

// Appends call with every C0 control, DEL and C1 control as "?". A C1
// control is the two bytes C2 80 to C2 9F; every other byte, valid or not,
// is copied.
void AppendMasked(std::string_view call, std::string* out) {
  for (size_t i = 0; i < call.size(); ++i) {
    // Where char is signed, 0xC2 would compare as negative and pass for a C0 control, so the tests
    // need the unsigned value.
    const auto b = static_cast<unsigned char>(call[i]);
    if (b < 0x20 || b == 0x7F) {
      out->push_back('?');
    } else if (b == 0xC2 && i + 1 < call.size() &&
               static_cast<unsigned char>(call[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(call[i + 1]) <= 0x9F) {
      out->push_back('?');
      // Steps over the second byte as well, so that C2 85 gives one "?" and not two. A C2 at the
      // very end has no second byte and is copied.
      ++i;
    } else {
      out->push_back(call[i]);
    }
  }
}

}  // namespace

Report::Report(Clock::time_point start, Options opts, Now now)
    : start_(start), opts_(opts), now_(std::move(now)) {}

void Report::Append(const feedprobe::vrs::VRSMessage& msg, std::string* out) {
  const auto n = static_cast<int64_t>(msg.AcList.size());
  ++message_count_;
  aircraft_count_ += n;

  out->append("Message ");
  AppendInt(out, message_count_);
  out->append(": ");
  AppendInt(out, n);
  out->append(" aircraft\n");

  for (int64_t i = 0; i < n; ++i) {
    // For 20 aircraft, indexes 0 to 2 are shown and index 3 prints "17 more". With exactly three,
    // the loop ends before it gets here.
    if (i == kShownAircraft) {
      out->append("  ... and ");
      AppendInt(out, n - i);
      out->append(" more aircraft\n");
      break;
    }
    AppendAircraft(msg.AcList[static_cast<size_t>(i)], out);
  }

  if (message_count_ % kStatsEvery == 0) AppendStats(out);
  out->append(kRuleLine);
}

void Report::AppendAircraft(const feedprobe::vrs::VRSAircraft& ac,
                            std::string* out) const {
  // An address that does not parse yields 0, shown as six zeros.
  out->append("  ICAO: ");
  AppendHex(out, ac.GetICAO24().value, 6);
  if (!ac.Call.empty()) {
    out->append("  Call: ");
    AppendCallsign(ac.Call, out);
  }
  if (ac.HasPosition()) {
    out->append("  Pos: ");
    AppendFixed(out, ac.Lat, 3, 7);
    out->append(kDegree);
    out->append(", ");
    AppendFixed(out, ac.Long, 3, 8);
    out->append(kDegree);
  }
  if (ac.HasAltitude()) {
    out->append("  Alt: ");
    AppendInt(out, ac.GetAltitude(), 5);
    out->append(" ft");
  }
  if (ac.Spd > 0) {
    out->append("  Spd: ");
    AppendFixed(out, ac.Spd, 0, 3);
    out->append(" kt");
  }
  if (ac.Trak > 0) {
    out->append("  Hdg: ");
    AppendFixed(out, ac.Trak, 0, 3);
    out->append(kDegree);
  }
  if (ac.Gnd) out->append("  [GND]");
  out->append("  Src: ");
  out->append(ac.GetPositionSource());
  out->push_back('\n');
}

void Report::AppendCallsign(std::string_view call, std::string* out) const {
  if (!opts_.mask_controls) {
    AppendPadded(out, call, kCallsignWidth);
    return;
  }
  // The string already holds the start of this line, so only what follows this offset is counted.
  const size_t start = out->size();
  AppendMasked(call, out);
  // Count what is shown, so the width holds whatever the masking did.
  const size_t shown =
      feedprobe::utf8::CountCodePoints(std::string_view(*out).substr(start));
  // The comparison also keeps the unsigned subtraction from wrapping: a callsign longer than eight
  // is left whole and gets no padding.
  if (shown < kCallsignWidth) out->append(kCallsignWidth - shown, ' ');
}

void Report::AppendStats(std::string* out) const {
  const int64_t elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now_() - start_)
          .count();
  constexpr int64_t kNanosPerSecond = 1'000'000'000;
  // Whole seconds apart from the fraction, so that neither loses digits.
  const int64_t whole_seconds = elapsed / kNanosPerSecond;
  // For example, 12,345,678,901 ns is 12 whole seconds plus 0.345678901, shown as 12.3s.
  const double seconds = static_cast<double>(whole_seconds) +
                         static_cast<double>(elapsed % kNanosPerSecond) / 1e9;
  out->append("Stats: ");
  AppendInt(out, message_count_);
  out->append(" messages, ");
  AppendInt(out, aircraft_count_);
  out->append(" total aircraft, ");
  AppendFixed(out, seconds, 1);
  out->append("s elapsed\n");
}

}  // namespace feed_probe
