#include "cmd/feed-watch/status.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "cmd/feed-watch/exposition.h"
#include "support/text/format.h"

namespace feed_watch {
namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::min();
constexpr int64_t kMinute = 60;

int64_t Seconds(MonoClock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

double SecondsSinceEpoch(WallClock::time_point t) {
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::milliseconds>(
                 t.time_since_epoch())
                 .count()) /
         1e3;
}

// Whole milliseconds, so that the JSON carries "0.8", not "0.80000001".
double Millis(double seconds) { return std::round(seconds * 1e3) / 1e3; }

// The index of the aircraft's source in kSources.
uint8_t SourceIndex(const feedprobe::vrs::VRSAircraft& ac) {
  const std::string_view source = ac.GetPositionSource();
  for (size_t i = 1; i < kSources.size(); ++i) {
    if (source == kSources[i]) return static_cast<uint8_t>(i);
  }
  return 0;
}

// text cut to at most kMaxMarkText bytes (the escaping copes with a
// sequence cut in two).
void Keep(std::string* to, const std::string& text) {
  to->assign(text, 0, std::min(text.size(), kMaxMarkText));
}

void AppendCodePoint(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendNumber(std::string* out, double v) { AppendFloat(out, v); }

}  // namespace

CodePoint DecodeUTF8(std::string_view text, size_t i) {
  constexpr CodePoint kBad = {0xFFFD, 1};
  const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = at(i);
  if (b < 0x80) return {b, 1};
  size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return kBad;
  }
  if (text.size() - i < len) return kBad;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char c = at(i + k);
    if ((c & 0xC0) != 0x80) return kBad;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return kBad;
  }
  return {cp, len};
}

void AppendJSONString(std::string* out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (size_t i = 0; i < text.size();) {
    const CodePoint c = DecodeUTF8(text, i);
    i += c.len;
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
      for (int shift = 12; shift >= 0; shift -= 4) {
        out->push_back(kHex[(c.cp >> shift) & 0xF]);
      }
      continue;
    }
    AppendCodePoint(out, c.cp);
  }
  out->push_back('"');
}

bool FeedTrack::Sample::Keeps(uint64_t i) const {
  if (total <= cap) return true;
  const uint64_t g = offset + i;
  return (g + 1) * cap / total > g * cap / total;
}

FeedTrack::FeedTrack() {
  second_of_.fill(kNever);
  bucket_of_.fill(kNever);
}

void FeedTrack::Message(const feedprobe::vrs::VRSMessage& msg,
                        MonoClock::time_point mono) {
  // Assigning into the marks of the message before reuses their strings.
  spare_.resize(msg.AcList.size());
  size_t n = 0;
  for (const feedprobe::vrs::VRSAircraft& ac : msg.AcList) {
    // Positions off the globe would put marks off the map.
    if (!ac.HasPosition() || !(std::abs(ac.Lat) <= 90) ||
        !(std::abs(ac.Long) <= 180)) {
      continue;
    }
    AircraftMark& m = spare_[n++];
    Keep(&m.icao, ac.Icao);
    Keep(&m.call, ac.Call);
    m.lat = ac.Lat;
    m.lon = ac.Long;
    m.alt = ac.GetAltitude();
    m.source = SourceIndex(ac);
  }
  spare_.resize(n);
  feedprobe::sync::MutexLock lock(&mu_);
  marks_.swap(spare_);
  Count(mono);
}

void FeedTrack::Count(MonoClock::time_point mono) {
  const int64_t s = Seconds(mono);
  if (!counting_) {
    counting_ = true;
    first_second_ = s;
  }
  const auto bump = [](auto& counts, auto& of, int64_t unit) {
    const size_t k = static_cast<size_t>(unit) % counts.size();
    if (of[k] != unit) {
      of[k] = unit;
      counts[k] = 0;
    }
    ++counts[k];
  };
  bump(seconds_, second_of_, s);
  bump(buckets_, bucket_of_, s / kRateBucketSeconds);
}

void FeedTrack::Failed(std::string_view error) {
  feedprobe::sync::MutexLock lock(&mu_);
  last_error_.assign(error);
}

size_t FeedTrack::positions() const {
  feedprobe::sync::MutexLock lock(&mu_);
  return marks_.size();
}

FeedTrack::Copy FeedTrack::Read(MonoClock::time_point now,
                                const Sample& sample) const {
  Copy c;
  const int64_t s = Seconds(now);
  const int64_t bucket = s / kRateBucketSeconds;
  feedprobe::sync::MutexLock lock(&mu_);
  c.last_error = last_error_;
  for (size_t i = 0; i < marks_.size(); ++i) {
    if (sample.Keeps(i)) c.marks.push_back(marks_[i]);
  }
  if (!counting_) return c;
  // The whole seconds of the last minute, since the first message.
  const int64_t from = std::max(s - kMinute, first_second_);
  uint64_t count = 0;
  for (size_t k = 0; k < seconds_.size(); ++k) {
    if (second_of_[k] >= from && second_of_[k] < s) count += seconds_[k];
  }
  if (s > from) {
    c.messages_per_second =
        static_cast<double>(count) / static_cast<double>(s - from);
  }
  // The complete buckets before the one being filled, oldest first.
  for (size_t k = 0; k < kRateBuckets; ++k) {
    const int64_t b =
        bucket - static_cast<int64_t>(kRateBuckets) + static_cast<int64_t>(k);
    const size_t slot = static_cast<size_t>(b) % kRateBuckets;
    if (b >= 0 && bucket_of_[slot] == b) {
      c.rate[k] = static_cast<double>(buckets_[slot]) /
                  static_cast<double>(kRateBucketSeconds);
    }
  }
  return c;
}

StatusSnapshot TakeSnapshot(std::span<const StatusSource> feeds,
                            WallClock::time_point wall,
                            MonoClock::time_point mono,
                            const SnapshotLimits& limits) {
  StatusSnapshot s;
  s.now_unix = SecondsSinceEpoch(wall);
  s.max_marks = limits.max_marks;
  std::vector<uint64_t> offsets;
  offsets.reserve(feeds.size());
  for (const StatusSource& f : feeds) {
    offsets.push_back(s.positions);
    s.positions += f.track->positions();
  }
  s.feeds.reserve(feeds.size());
  for (size_t i = 0; i < feeds.size(); ++i) {
    const FeedMetrics::Last last = feeds[i].metrics->last();
    FeedTrack::Copy c = feeds[i].track->Read(
        mono,
        {.offset = offsets[i], .cap = limits.max_marks, .total = s.positions});
    FeedStatus& row = s.feeds.emplace_back();
    row.name = feeds[i].metrics->name();
    row.up = feeds[i].metrics->up();
    row.any = last.any;
    if (last.any) {
      row.last_message_age =
          std::chrono::duration<double>(mono - last.mono).count();
      row.last_message_unix = SecondsSinceEpoch(last.wall);
    }
    row.messages_per_second = c.messages_per_second;
    row.rate = c.rate;
    row.aircraft = last.aircraft;
    row.positioned = last.positioned;
    row.last_error = std::move(c.last_error);
    row.marks = std::move(c.marks);
    s.marks += row.marks.size();
  }
  return s;
}

void WriteStatusJSON(const StatusSnapshot& s, std::string* out) {
  using feedprobe::text::AppendFixed;
  using feedprobe::text::AppendInt;
  const auto uint = [&](uint64_t v) {
    AppendInt(out, static_cast<int64_t>(v));
  };
  *out += "{\"now\":";
  AppendNumber(out, s.now_unix);
  *out += ",\"positions\":";
  uint(s.positions);
  *out += ",\"marks\":";
  uint(s.marks);
  *out += ",\"max_marks\":";
  uint(s.max_marks);
  *out += ",\"sources\":[";
  for (size_t i = 0; i < kSources.size(); ++i) {
    if (i > 0) out->push_back(',');
    AppendJSONString(out, kSources[i]);
  }
  *out += "],\"rate_bucket_seconds\":";
  AppendInt(out, kRateBucketSeconds);
  *out += ",\"feeds\":[";
  bool first = true;
  for (const FeedStatus& f : s.feeds) {
    if (!first) out->push_back(',');
    first = false;
    *out += "\n{\"name\":";
    AppendJSONString(out, f.name);
    *out += f.up ? ",\"up\":true" : ",\"up\":false";
    *out += ",\"last_message\":";
    if (f.any) {
      AppendNumber(out, f.last_message_unix);
    } else {
      *out += "null";
    }
    *out += ",\"last_message_age\":";
    if (f.any) {
      AppendNumber(out, Millis(f.last_message_age));
    } else {
      *out += "null";
    }
    *out += ",\"messages_per_second\":";
    AppendNumber(out, Millis(f.messages_per_second));
    *out += ",\"rate\":[";
    for (size_t i = 0; i < f.rate.size(); ++i) {
      if (i > 0) out->push_back(',');
      AppendNumber(out, f.rate[i]);
    }
    *out += "],\"aircraft\":";
    uint(f.aircraft);
    *out += ",\"positioned\":";
    uint(f.positioned);
    *out += ",\"last_error\":";
    AppendJSONString(out, f.last_error);
    *out += ",\"marks\":[";
    for (size_t i = 0; i < f.marks.size(); ++i) {
      const AircraftMark& m = f.marks[i];
      if (i > 0) out->push_back(',');
      out->push_back('[');
      AppendJSONString(out, m.icao);
      out->push_back(',');
      AppendJSONString(out, m.call);
      out->push_back(',');
      AppendFixed(out, m.lat, 4);
      out->push_back(',');
      AppendFixed(out, m.lon, 4);
      out->push_back(',');
      AppendInt(out, m.alt);
      out->push_back(',');
      AppendInt(out, m.source);
      out->push_back(']');
    }
    *out += "]}";
  }
  *out += "]}\n";
}

}  // namespace feed_watch
