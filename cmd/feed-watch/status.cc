/*
 * Turns the state of the feeds and of their shared sky into two JSON replies. For the status,
 * TakeSnapshot gathers the feeds' figures at one instant into a plain StatusSnapshot, thinned to a
 * cap on marks, and WriteStatusJSON renders that without going back to the live feeds. For the
 * aircraft list, ServeAircraft matches the path and WriteAircraftJSON goes straight from the sky
 * to text. Both paths thin with InSample, shorten labels with CutText and quote with
 * AppendJSONString, and the writers append to the caller's string rather than replace it.
 */
#include "cmd/feed-watch/status.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "cmd/feed-watch/status_page.h"
#include "feedprobe/text/utf8.h"
#include "support/text/number.h"

namespace feed_watch {
namespace {

// The cast to milliseconds truncates, so the result has at most three decimals: 1.2345 s becomes
// 1234 ms, then 1.234.
double SecondsSinceEpoch(WallClock::time_point t) {
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::milliseconds>(
                 t.time_since_epoch())
                 .count()) /
         1e3;
}

// Whole milliseconds, so that the JSON carries "0.8", not "0.80000001".
double Millis(double seconds) { return std::round(seconds * 1e3) / 1e3; }

}  // namespace

// Appends text as a quoted JSON string, one code point at a time: each is decoded and written out
// again, so the bytes are not copied through as they stand. The loop advances by the length that
// Decode reports.
void AppendJSONString(std::string* out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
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
    // JSON itself demands an escape only for the control characters here. Escaping <, > and & as
    // well keeps text such as "</script>" from ending a script element if the JSON is put inside a
    // page, and U+2028 and U+2029 end a line in older JavaScript.
    if (c.cp < 0x20 || c.cp == '<' || c.cp == '>' || c.cp == '&' ||
        c.cp == 0x2028 || c.cp == 0x2029) {
      *out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) {
        out->push_back(kHex[(c.cp >> shift) & 0xF]);
      }
      continue;
    }
    feedprobe::utf8::Append(out, c.cp);
  }
  out->push_back('"');
}

// Whether item g (from 0) is among the cap items picked evenly out of total. An item is picked
// where the running quota g * cap / total, rounded down, steps up. With cap 2 and total 5 the
// quotas for g = 0 to 5 are 0, 0, 0, 1, 1, 2, so items 2 and 4 are picked. Over all g below total
// exactly cap are picked, and none when cap is 0. The products must fit in 64 bits.
bool InSample(uint64_t g, uint64_t cap, uint64_t total) {
  if (total <= cap) return true;
  return (g + 1) * cap / total > g * cap / total;
}

// The index of source in kSources, the list that WriteStatusJSON sends as "sources" for the page
// to look marks up in. The search starts at 1 because 0 is also the answer for a name not in the
// list.
uint8_t SourceIndex(std::string_view source) {
  for (size_t i = 1; i < kSources.size(); ++i) {
    if (source == kSources[i]) return static_cast<uint8_t>(i);
  }
  return 0;
}

// Shortens text to at most max bytes without splitting a UTF-8 character. The byte at the cut
// decides: if it continues a character, the cut moves back to that character's first byte. The
// bytes 61 C3 A9 cut to 2 leave only 61, since A9 belongs to C3.
void CutText(std::string* text, size_t max) {
  if (text->size() <= max) return;
  const auto continuation = [&](size_t i) {
    return (static_cast<unsigned char>((*text)[i]) & 0xC0) == 0x80;
  };
  // A character has at most three bytes after its first.
  size_t n = max;
  while (n > 0 && max - n < 3 && continuation(n)) --n;
  // Still a continuation byte after three steps back, so this is not UTF-8, and the cut stays at
  // max.
  if (continuation(n)) n = max;
  text->resize(n);
}

// Works in two passes, because InSample needs the total of positions over all feeds before the
// first mark can be chosen. sky may be null: the counts then stay as constructed, and stale falls
// back to kDefaultStale.
StatusSnapshot TakeSnapshot(std::span<const std::shared_ptr<FeedMetrics>> feeds,
                            WallClock::time_point wall,
                            MonoClock::time_point mono,
                            const SnapshotLimits& limits, const FleetSky* sky) {
  StatusSnapshot s;
  s.now_unix = SecondsSinceEpoch(wall);
  s.max_marks = limits.max_marks;
  feedprobe::vrs::SkyCounts counts;
  if (sky != nullptr) {
    sky->CheckStale(mono, feeds);
    sky->Counts(mono, feeds, &counts);
    s.aircraft = counts.aircraft;
    s.aircraft_timeout =
        std::chrono::duration<double>(sky->options().aircraft_timeout).count();
  }
  const std::chrono::nanoseconds stale =
      sky != nullptr ? sky->options().stale : kDefaultStale;
  s.feeds.reserve(feeds.size());
  for (const std::shared_ptr<FeedMetrics>& f : feeds) {
    FeedSnapshot& row =
        s.feeds.emplace_back(f->Snapshot(mono, limits.marks, stale));
    const FeedMetrics::Aircraft c = f->AircraftAt(mono, counts);
    row.aircraft = c.aircraft;
    row.positioned = c.positioned;
    row.exclusive = c.exclusive;
    // Positions off the globe would put marks off the map.
    std::erase_if(row.positions, [](const AircraftMark& m) {
      // Written as negated comparisons so that a NaN, for which each comparison is false, is
      // dropped too.
      return !(std::abs(m.lat) <= 90) || !(std::abs(m.lon) <= 180);
    });
    s.positions += row.positions.size();
  }
  // g runs on across the feeds, so the cap holds for the fleet and not per feed; a feed with few
  // positions may end up with no marks.
  uint64_t g = 0;
  for (FeedSnapshot& row : s.feeds) {
    size_t kept = 0;
    for (AircraftMark& m : row.positions) {
      // g must advance for the marks passed over as well, or the sampling would lose its place.
      // Kept marks move down to the front of the same vector, in their order.
      if (!InSample(g++, s.max_marks, s.positions)) continue;
      CutText(&m.icao, kMaxMarkText);
      CutText(&m.call, kMaxMarkText);
      // Not onto itself: a string moved onto itself is left empty.
      if (&row.positions[kept] != &m) row.positions[kept] = std::move(m);
      ++kept;
    }
    // Cuts off the tail of skipped and moved-from marks.
    row.positions.resize(kept);
    s.marks += kept;
  }
  return s;
}

namespace {

// [icao, call, lat, lon, altitude or null, source index]
void WriteMarkJSON(const AircraftMark& m, std::string* out) {
  out->push_back('[');
  AppendJSONString(out, m.icao);
  out->push_back(',');
  AppendJSONString(out, m.call);
  out->push_back(',');
  // Four decimals of a degree are about 11 m of latitude; the aircraft list uses five, about 1 m.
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

// Expects marks already thinned and shortened by TakeSnapshot. Times without a value are written
// as null, not 0, so that a reader does not take them for the epoch.
void WriteFeedJSON(const FeedSnapshot& f, double now_unix, std::string* out) {
  const double age =
      std::chrono::duration<double>(f.since_last_message).count();
  *out += "\n{\"name\":";
  AppendJSONString(out, f.name);
  *out += ",\"addr\":";
  AppendJSONString(out, f.addr);
  *out += f.up ? ",\"up\":true" : ",\"up\":false";
  *out += ",\"state\":";
  AppendJSONString(out, f.state);
  *out += ",\"since\":";
  if (f.since_unix > 0) {
    feedprobe::text::AppendJSONFloat(out, Millis(f.since_unix));
  } else {
    *out += "null";
  }
  *out += ",\"passed_over\":";
  feedprobe::text::AppendUint(out, f.passed_over);
  *out += ",\"reconnects\":";
  feedprobe::text::AppendUint(out, f.reconnects);
  *out += ",\"exclusive\":";
  feedprobe::text::AppendUint(out, f.exclusive);
  *out += ",\"last_message\":";
  if (f.any_message) {
    // Derived from the age, so that "now" less "last_message" agrees with "last_message_age": at
    // 1000.5 with an age of 0.25, it is 1000.25.
    feedprobe::text::AppendJSONFloat(out, Millis(now_unix - age));
  } else {
    *out += "null";
  }
  *out += ",\"last_message_age\":";
  if (f.any_message) {
    feedprobe::text::AppendJSONFloat(out, Millis(age));
  } else {
    *out += "null";
  }
  *out += ",\"messages_per_second\":";
  feedprobe::text::AppendJSONFloat(out, Millis(f.messages_per_second));
  *out += ",\"rate\":[";
  for (size_t i = 0; i < f.per_second.size(); ++i) {
    if (i > 0) out->push_back(',');
    feedprobe::text::AppendUint(out, f.per_second[i]);
  }
  *out += "],\"aircraft\":";
  feedprobe::text::AppendUint(out, f.aircraft);
  *out += ",\"positioned\":";
  feedprobe::text::AppendUint(out, f.positioned);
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

// "positions" counts what there was before the thinning and "marks" what is sent, so a reader can
// tell when marks were left out.
void WriteStatusJSON(const StatusSnapshot& s, std::string* out) {
  *out += "{\"now\":";
  feedprobe::text::AppendJSONFloat(out, s.now_unix);
  *out += ",\"positions\":";
  feedprobe::text::AppendUint(out, s.positions);
  *out += ",\"marks\":";
  feedprobe::text::AppendUint(out, s.marks);
  *out += ",\"max_marks\":";
  feedprobe::text::AppendUint(out, s.max_marks);
  *out += ",\"aircraft\":";
  feedprobe::text::AppendUint(out, s.aircraft);
  *out += ",\"aircraft_timeout\":";
  feedprobe::text::AppendJSONFloat(out, Millis(s.aircraft_timeout));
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

namespace {

using feedprobe::vrs::SkyAircraft;
using feedprobe::vrs::SkyTime;
using feedprobe::vrs::VRSAircraft;

// An entry stamped later than now would have a negative age; it is shown as 0.
double SecondsOf(SkyTime d) {
  return Millis(std::chrono::duration<double>(std::max(d, SkyTime(0))).count());
}

// What WriteAircraftJSON needs of the feeds, by sky id.
struct FeedsById {
  std::vector<const FeedMetrics*> feed;  // null for an id of none
  std::vector<bool> up;
};

// Holds borrowed pointers, so the result must not outlive feeds. up() is read once per feed here,
// so all aircraft of one reply are judged by the same state.
FeedsById ById(std::span<const std::shared_ptr<FeedMetrics>> feeds) {
  FeedsById by;
  for (const auto& f : feeds) {
    if (f->sky() == nullptr) continue;
    const size_t id = f->sky_id();
    if (id >= by.feed.size()) {
      by.feed.resize(id + 1, nullptr);
      by.up.resize(id + 1, false);
    }
    by.feed[id] = f.get();
    by.up[id] = f->up();
  }
  return by;
}

void AppendPosition(std::string* out, double lat, double lon) {
  feedprobe::text::AppendFixed(out, lat, 5);
  out->push_back(',');
  feedprobe::text::AppendFixed(out, lon, 5);
}

// Writes one element of the "aircraft" array. SkyTime::min() marks an aircraft never given a
// position and is tested before the subtraction, which would overflow on it. A position exactly
// timeout old no longer counts.
void WriteOneAircraft(const SkyAircraft& e, SkyTime now, SkyTime stale,
                      SkyTime timeout, const FeedsById& by, std::string* out) {
  const VRSAircraft& a = e.aircraft;
  std::string text = a.Icao;
  CutText(&text, kMaxMarkText);
  *out += "\n{\"icao\":";
  AppendJSONString(out, text);
  *out += ",\"callsign\":";
  if (a.IsSet(VRSAircraft::kCall)) {
    text = a.Call;
    CutText(&text, kMaxMarkText);
    AppendJSONString(out, text);
  } else {
    *out += "null";
  }
  *out += ",\"alt\":";
  if (a.HasAltitude()) {
    feedprobe::text::AppendInt(out, a.GetAltitude());
  } else {
    *out += "null";
  }
  *out += ",\"speed\":";
  if (a.IsSet(VRSAircraft::kSpd)) {
    feedprobe::text::AppendJSONFloat(out, a.Spd);
  } else {
    *out += "null";
  }
  // A position is the aircraft's while it is within the time-out, as the
  // metrics count it; an older one is neither drawn nor counted.
  const bool positioned =
      e.positioned != SkyTime::min() && now - e.positioned < timeout;
  if (positioned) {
    *out += ",\"lat\":";
    feedprobe::text::AppendFixed(out, a.Lat, 5);
    *out += ",\"long\":";
    feedprobe::text::AppendFixed(out, a.Long, 5);
  } else {
    *out += ",\"lat\":null,\"long\":null";
  }
  *out += ",\"age\":";
  feedprobe::text::AppendJSONFloat(out, SecondsOf(now - e.updated));
  *out += ",\"position_age\":";
  if (positioned) {
    feedprobe::text::AppendJSONFloat(out, SecondsOf(now - e.positioned));
  } else {
    *out += "null";
  }
  bool seen_up = false;
  // Built aside, because the same loop settles "stale", which is written ahead of the names. An
  // aircraft is stale when none of its known feeds is up, however recent its update, or when the
  // update is older than the limit.
  std::string names = "[";
  for (size_t i = 0; i < e.feed_count(); ++i) {
    const feedprobe::vrs::FeedId id = e.feed(i).feed;
    if (id >= by.feed.size() || by.feed[id] == nullptr) continue;
    seen_up = seen_up || by.up[id];
    // Tests the text and not i, since ids without a feed are skipped and the first name may come
    // at a later i.
    if (names.size() > 1) names.push_back(',');
    AppendJSONString(&names, by.feed[id]->name());
  }
  names.push_back(']');
  *out += !seen_up || now - e.updated > stale ? ",\"stale\":true"
                                              : ",\"stale\":false";
  *out += ",\"feeds\":";
  *out += names;
  *out += ",\"trail\":[";
  bool first = true;
  for (size_t i = 0; i < e.trail_size(); ++i) {
    const feedprobe::vrs::SkyPosition& p = e.trail(i);
    // The trail ages out point by point, by the same limit as the position.
    if (now - p.at >= timeout) continue;
    if (!first) out->push_back(',');
    first = false;
    out->push_back('[');
    AppendPosition(out, p.Lat, p.Long);
    out->push_back(',');
    feedprobe::text::AppendJSONFloat(out, SecondsOf(now - p.at));
    out->push_back(']');
  }
  *out += "]}";
}

}  // namespace

// Expire comes before Snapshot, so that "total" and the sampling rest on what remains after it. At
// most max_shown aircraft are written, spread evenly over the sorted list.
void WriteAircraftJSON(const FleetSky& sky,
                       std::span<const std::shared_ptr<FeedMetrics>> feeds,
                       WallClock::time_point wall, MonoClock::time_point mono,
                       std::string* out, size_t max_shown) {
  const SkyTime now = SkyTimeOf(mono);
  sky.sky().Expire(now);
  std::vector<SkyAircraft> all;
  (void)sky.sky().Snapshot(&all);
  std::vector<uint32_t> order(all.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  // Sorts indices, to avoid moving whole aircraft records. A fixed order makes InSample pick the
  // same aircraft again while the set is unchanged; the key settles equal addresses.
  std::sort(order.begin(), order.end(), [&all](uint32_t x, uint32_t y) {
    const std::string& a = all[x].aircraft.Icao;
    const std::string& b = all[y].aircraft.Icao;
    return a != b ? a < b : all[x].key < all[y].key;
  });
  const FeedsById by = ById(feeds);
  // Matches what InSample lets through below: all when they fit, otherwise exactly max_shown.
  const size_t shown = std::min(max_shown, all.size());
  *out += "{\"now\":";
  feedprobe::text::AppendJSONFloat(out, SecondsSinceEpoch(wall));
  *out += ",\"aircraft_timeout\":";
  feedprobe::text::AppendJSONFloat(
      out, Millis(std::chrono::duration<double>(sky.options().aircraft_timeout)
                      .count()));
  *out += ",\"total\":";
  feedprobe::text::AppendUint(out, all.size());
  *out += ",\"shown\":";
  feedprobe::text::AppendUint(out, shown);
  *out += ",\"max_shown\":";
  feedprobe::text::AppendUint(out, max_shown);
  *out += ",\"aircraft\":[";
  bool first = true;
  for (size_t g = 0; g < order.size(); ++g) {
    if (!InSample(g, max_shown, order.size())) continue;
    if (!first) out->push_back(',');
    first = false;
    WriteOneAircraft(all[order[g]], now, sky.options().stale,
                     sky.options().aircraft_timeout, by, out);
  }
  *out += "]}\n";
}

// Returns false and leaves *r alone for any other path, so the caller can try another handler. On
// a match the reply is built aside and then replaces *r whole, including headers set before.
bool ServeAircraft(std::string_view path, const FleetSky& sky,
                   std::span<const std::shared_ptr<FeedMetrics>> feeds,
                   HttpResponse* r) {
  if (path != "/api/aircraft") return false;
  HttpResponse out;
  out.content_type = "application/json";
  // The wall clock gives only the reply's "now"; ages and expiry go by the monotonic clock, which
  // a clock adjustment does not set back.
  WriteAircraftJSON(sky, feeds, WallClock::now(), MonoClock::now(), &out.body);
  out.headers.emplace_back("Content-Security-Policy", kContentSecurityPolicy);
  out.headers.emplace_back("X-Content-Type-Options", "nosniff");
  out.headers.emplace_back("Referrer-Policy", "no-referrer");
  *r = std::move(out);
  return true;
}

}  // namespace feed_watch
