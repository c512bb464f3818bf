/*
 * Turns the live metrics of the feeds into a StatusSnapshot, and a snapshot into JSON.
 * TakeSnapshot goes over the feeds twice: the first pass reads them and counts the usable
 * positions, and the second thins the marks, since InSample needs the final total before it can
 * decide on the first mark. WriteStatusJSON works from the snapshot alone, so its totals and rows
 * belong to the same moment. The strings of a feed reach the output through AppendJSONString,
 * which decodes and encodes them anew.
 */
#include "cmd/feed-watch/status.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "cmd/feed-watch/exposition.h"
#include "feedprobe/text/utf8.h"
#include "support/text/format.h"

namespace feed_watch {
namespace {

double SecondsSinceEpoch(WallClock::time_point t) {
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::milliseconds>(
                 t.time_since_epoch())
                 .count()) /
         1e3;
}

// Whole milliseconds, so that the JSON carries "0.8", not "0.80000001".
double Millis(double seconds) { return std::round(seconds * 1e3) / 1e3; }

void AppendNumber(std::string* out, double v) { AppendFloat(out, v); }

}  // namespace

void AppendJSONString(std::string* out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  // The loop header has no step: i moves on by the length of the sequence just decoded, so the
  // loop relies on that length being at least 1.
  for (size_t i = 0; i < text.size();) {
    const feedprobe::utf8::Rune c = feedprobe::utf8::Decode(text.substr(i));
    i += static_cast<size_t>(c.len);
    switch (c.cp) {
      case '"':
        *out += "\\\"";
        continue;
      case '\\':
        *out += "\\\\";
        continue;
      case '\n':
        *out += "\\n";
        continue;
      default:
        break;
    }
    if (c.cp < 0x20 || c.cp == '<' || c.cp == '>' || c.cp == '&' ||
        c.cp == 0x2028 || c.cp == 0x2029) {
      *out += "\\u";
      // Four hex digits, high one first: '<' is 0x3C, so the shifts 12, 8, 4 and 0 give 0, 0, 3,
      // c. Four are enough, as no code point that gets here is above 0x2029.
      for (int shift = 12; shift >= 0; shift -= 4) {
        out->push_back(kHex[(c.cp >> shift) & 0xF]);
      }
      continue;
    }
    // Encodes the code point instead of copying the input bytes; that is how a malformed byte,
    // decoded as U+FFFD, leaves as valid UTF-8.
    feedprobe::utf8::Append(out, c.cp);
  }
  out->push_back('"');
}

bool InSample(uint64_t g, uint64_t cap, uint64_t total) {
  // Also covers a total of 0, which would otherwise be a division by zero below.
  if (total <= cap) return true;
  // With cap 2 and total 5, g*cap/total for g from 0 to 5 is 0, 0, 0, 1, 1, 2, so marks 2 and 4
  // are kept. The products must fit in 64 bits.
  return (g + 1) * cap / total > g * cap / total;
}

uint8_t SourceIndex(std::string_view source) {
  for (size_t i = 1; i < kSources.size(); ++i) {
    if (source == kSources[i]) return static_cast<uint8_t>(i);
  }
  return 0;
}

StatusSnapshot TakeSnapshot(std::span<const std::shared_ptr<FeedMetrics>> feeds,
                            WallClock::time_point wall,
                            MonoClock::time_point mono,
                            const SnapshotLimits& limits) {
  StatusSnapshot s;
  s.now_unix = SecondsSinceEpoch(wall);
  s.max_marks = limits.max_marks;
  s.feeds.reserve(feeds.size());
  for (const std::shared_ptr<FeedMetrics>& f : feeds) {
    FeedSnapshot& row = s.feeds.emplace_back(f->Snapshot(mono, limits.marks));
    // Positions off the globe would put marks off the map.
    std::erase_if(row.positions, [](const AircraftMark& m) {
      // Written as negated comparisons so that a NaN, for which both are false, is dropped as
      // well.
      return !(std::abs(m.lat) <= 90) || !(std::abs(m.lon) <= 180);
    });
    s.positions += row.positions.size();
  }
  // g numbers the marks across the feeds and does not restart with each one; that gives every feed
  // its proportional share. At a cap of 20,000 out of 60,000, every third mark stays.
  uint64_t g = 0;
  for (FeedSnapshot& row : s.feeds) {
    size_t kept = 0;
    for (AircraftMark& m : row.positions) {
      if (!InSample(g++, s.max_marks, s.positions)) continue;
      // The cut is by bytes and may split a UTF-8 sequence; AppendJSONString turns the broken end
      // into U+FFFD.
      if (m.icao.size() > kMaxMarkText) m.icao.resize(kMaxMarkText);
      if (m.call.size() > kMaxMarkText) m.call.resize(kMaxMarkText);
      // Not onto itself: a string moved onto itself is left empty.
      if (&row.positions[kept] != &m) row.positions[kept] = std::move(m);
      ++kept;
    }
    // The kept marks have been moved to the front in order; this drops the rest, moved-from ones
    // included.
    row.positions.resize(kept);
    s.marks += kept;
  }
  return s;
}

namespace {

void AppendUint(std::string* out, uint64_t v) {
  feedprobe::text::AppendInt(out, static_cast<int64_t>(v));
}

// [icao, call, lat, lon, altitude or null, source index]
void WriteMarkJSON(const AircraftMark& m, std::string* out) {
  out->push_back('[');
  AppendJSONString(out, m.icao);
  out->push_back(',');
  AppendJSONString(out, m.call);
  out->push_back(',');
  feedprobe::text::AppendFixed(out, m.lat, 4);
  out->push_back(',');
  feedprobe::text::AppendFixed(out, m.lon, 4);
  out->push_back(',');
  if (m.has_altitude) {
    feedprobe::text::AppendInt(out, m.altitude);
  } else {
    *out += "null";
  }
  out->push_back(',');
  feedprobe::text::AppendInt(out, SourceIndex(m.source));
  out->push_back(']');
}

void WriteFeedJSON(const FeedSnapshot& f, double now_unix, std::string* out) {
  const double age =
      std::chrono::duration<double>(f.since_last_message).count();
  *out += "\n{\"name\":";
  AppendJSONString(out, f.name);
  *out += ",\"addr\":";
  AppendJSONString(out, f.addr);
  *out += f.up ? ",\"up\":true" : ",\"up\":false";
  *out += ",\"last_message\":";
  if (f.any_message) {
    // The wall time is worked out from the snapshot's time less the age, so both figures agree: at
    // now 1000.5 and age 0.75 it is 999.75.
    AppendNumber(out, Millis(now_unix - age));
  } else {
    *out += "null";
  }
  *out += ",\"last_message_age\":";
  if (f.any_message) {
    AppendNumber(out, Millis(age));
  } else {
    *out += "null";
  }
  *out += ",\"messages_per_second\":";
  AppendNumber(out, Millis(f.messages_per_second));
  *out += ",\"rate\":[";
  for (size_t i = 0; i < f.per_second.size(); ++i) {
    if (i > 0) out->push_back(',');
    AppendUint(out, f.per_second[i]);
  }
  *out += "],\"aircraft\":";
  AppendUint(out, f.aircraft);
  *out += ",\"positioned\":";
  AppendUint(out, f.positioned);
  *out += ",\"last_error\":";
  AppendJSONString(out, f.last_error);
  *out += ",\"marks\":[";
  for (size_t i = 0; i < f.positions.size(); ++i) {
    if (i > 0) out->push_back(',');
    WriteMarkJSON(f.positions[i], out);
  }
  *out += "]}";
}

}  // namespace

void WriteStatusJSON(const StatusSnapshot& s, std::string* out) {
  *out += "{\"now\":";
  AppendNumber(out, s.now_unix);
  *out += ",\"positions\":";
  AppendUint(out, s.positions);
  *out += ",\"marks\":";
  AppendUint(out, s.marks);
  *out += ",\"max_marks\":";
  AppendUint(out, s.max_marks);
  *out += ",\"sources\":[";
  for (size_t i = 0; i < kSources.size(); ++i) {
    if (i > 0) out->push_back(',');
    AppendJSONString(out, kSources[i]);
  }
  *out += "],\"feeds\":[";
  for (size_t i = 0; i < s.feeds.size(); ++i) {
    if (i > 0) out->push_back(',');
    WriteFeedJSON(s.feeds[i], s.now_unix, out);
  }
  *out += "]}\n";
}

}  // namespace feed_watch
