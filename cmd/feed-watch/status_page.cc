/*
 * Turns a snapshot of the feeds into the HTML of the status page and answers the page's paths.
 * ServeStatus picks the body by path, asking its callback for a snapshot only where the body is
 * made from one, and puts the same headers on each answer it gives. WriteStatusPage writes the
 * frame, the totals and one table row per feed. Text that comes from a feed or its configuration
 * passes through AppendVisibleHTML, which hands what can be shown to AppendHTML for escaping. The
 * writers append to the caller's string and keep no state between calls.
 */
#include "cmd/feed-watch/status_page.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>

#include "cmd/feed-watch/status_assets.h"
#include "feedprobe/text/utf8.h"
#include "support/text/number.h"
#include "support/text/printable.h"

namespace feed_watch {
namespace {

using feedprobe::text::AppendFixed;
using feedprobe::text::AppendInt;
using feedprobe::text::AppendUint;

// The sparkline's box: one unit per bucket across, kSparkHeight up.
constexpr int kSparkHeight = 16;

// The points of a polyline through the complete seconds of per_second (all
// but the last, still counting), scaled to the largest.
void AppendSparkPoints(std::string* out,
                       const std::array<uint32_t, kRateSeconds>& per_second) {
  // The points run from x = 0 to kRateSeconds - 2, so the width of the viewBox in AppendRow must
  // change along with kRateSeconds, and its height with kSparkHeight.
  const size_t n = per_second.size() - 1;
  uint32_t top = 0;
  for (size_t i = 0; i < n; ++i) top = std::max(top, per_second[i]);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out->push_back(' ');
    AppendUint(out, i);
    out->push_back(',');
    // SVG's y grows downwards, so the largest count lies at 0 and none at kSparkHeight: with a top
    // of 4, a count of 1 gives 16 * (1 - 0.25) = 12.0. When all counts are zero the line is flat
    // at the bottom, and the test avoids dividing by zero.
    const double y =
        top > 0 ? kSparkHeight * (1 - static_cast<double>(per_second[i]) / top)
                : static_cast<double>(kSparkHeight);
    AppendFixed(out, y, 1);
  }
}

// Escapes text but writes cls as it stands, so cls must be a literal of the page and never data.
void Cell(std::string* out, std::string_view cls, std::string_view text) {
  *out += "<td class=\"";
  *out += cls;
  *out += "\">";
  AppendVisibleHTML(out, text);
  *out += "</td>";
}

std::string Count(uint64_t v) {
  std::string s;
  AppendUint(&s, v);
  return s;
}

std::string Rate(double v) {
  std::string s;
  AppendFixed(&s, v, 2);
  return s;
}

// The cells must keep the order of the column heads in WriteStatusPage; nothing else ties the two
// together.
void AppendRow(std::string* out, const FeedSnapshot& f) {
  *out += "<tr>";
  Cell(out, "name", f.name);
  *out += f.up ? "<td class=\"state up\">up</td>"
               : "<td class=\"state down\">down</td>";
  Cell(out, "addr", f.addr);
  const double age =
      std::chrono::duration<double>(f.since_last_message).count();
  // The age means something only once a message has come, so a feed without one shows "never"
  // whatever since_last_message holds.
  Cell(out, "num age", f.any_message ? FormatAge(age) + " ago" : "never");
  Cell(out, "num rate", Rate(f.messages_per_second));
  *out +=
      "<td class=\"spark\"><svg class=\"spark\" viewBox=\"0 0 58 16\" "
      "preserveAspectRatio=\"none\" aria-hidden=\"true\"><polyline points=\"";
  AppendSparkPoints(out, f.per_second);
  *out += "\"/></svg></td>";
  Cell(out, "num aircraft", Count(f.aircraft));
  Cell(out, "num positioned", Count(f.positioned));
  Cell(out, "error", f.last_error);
  *out += "</tr>\n";
}

// Copies the embedded text into the response; the headers are left to ServeStatus.
HttpResponse Asset(std::string_view type, std::string_view body) {
  HttpResponse r;
  r.content_type = type;
  r.body = body;
  return r;
}

}  // namespace

// Works a code point at a time and steps by the length Decode reports, so a multi-byte character
// is copied whole and a bad sequence is replaced, after which decoding goes on behind it.
void AppendHTML(std::string* out, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const feedprobe::utf8::Rune c = feedprobe::utf8::Decode(text.substr(i));
    const auto len = static_cast<size_t>(c.len);
    const std::string_view piece = text.substr(i, len);
    i += len;
    switch (c.cp) {
      case '&':
        *out += "&amp;";
        break;
      case '<':
        *out += "&lt;";
        break;
      case '>':
        *out += "&gt;";
        break;
      case '"':
        *out += "&quot;";
        break;
      case '\'':
        *out += "&#39;";
        break;
      case '\t':
      case '\n':
      case '\r':
        *out += piece;
        break;
      default:
        // Decode reports invalid input as U+FFFD, so that case must not copy piece, which would
        // put the bad bytes into the page. A genuine U+FFFD comes out the same either way.
        if (c.cp < 0x20 || c.cp == 0x7F || c.cp == 0xFFFD) {
          *out += "\xEF\xBF\xBD";
        } else {
          *out += piece;
        }
    }
  }
}

void AppendVisibleHTML(std::string* out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < text.size();) {
    const feedprobe::utf8::Rune c = feedprobe::utf8::Decode(text.substr(i));
    const std::string_view piece = text.substr(i, static_cast<size_t>(c.len));
    i += static_cast<size_t>(c.len);
    // U+FFFD is tested by itself so that it shows as the replacement character whatever IsPrint
    // says of it. The rest still goes through AppendHTML, since & and < are printable. Tabs and
    // line feeds, which AppendHTML would keep, are controls and become escapes here.
    if (c.cp == 0xFFFD || feedprobe::text::IsPrint(c.cp)) {
      // Invalid UTF-8 decodes as U+FFFD too: the replacement, not the bytes.
      AppendHTML(out, c.cp == 0xFFFD ? "\xEF\xBF\xBD" : piece);
      continue;
    }
    *out += "<span class=\"esc\">\\u";
    if (c.cp > 0xFFFF) out->push_back('{');
    // The shift of the first hex digit: four digits up to U+FFFF, five up to U+FFFFF, six above.
    // U+202E starts at 12 and gives 202E; U+E0041 starts at 16 and gives E0041, in braces because
    // it is longer than four digits.
    const int top = c.cp > 0xFFFFF ? 20 : c.cp > 0xFFFF ? 16 : 12;
    for (int shift = top; shift >= 0; shift -= 4) {
      out->push_back(kHex[(c.cp >> shift) & 0xF]);
    }
    if (c.cp > 0xFFFF) out->push_back('}');
    *out += "</span>";
  }
}

std::string FormatAge(double seconds) {
  std::string s;
  // Written as a negation so that NaN becomes 0 as well as negative ages; converting NaN to an
  // integer below would be undefined.
  if (!(seconds >= 0)) seconds = 0;
  if (seconds < 10) {
    AppendFixed(&s, seconds, 1);
    return s + " s";
  }
  const auto whole = static_cast<int64_t>(seconds);
  // Appends to the s of the enclosing function, so it can be used once per call. A small part of
  // zero is left out: 60 seconds give "1 min", not "1 min 0 s".
  const auto pair = [&](int64_t big, std::string_view big_unit, int64_t small,
                        std::string_view small_unit) {
    AppendInt(&s, big);
    s += ' ';
    s += big_unit;
    if (small > 0) {
      s += ' ';
      AppendInt(&s, small);
      s += ' ';
      s += small_unit;
    }
    return s;
  };
  if (whole < 60) {
    AppendInt(&s, whole);
    return s + " s";
  }
  // Both parts round down and anything finer is dropped. 185 gives 3 min 5 s; 7380 gives 2 h and
  // 180 / 60 = 3 min; 273600 gives 3 d and 14400 / 3600 = 4 h.
  if (whole < 3600) return pair(whole / 60, "min", whole % 60, "s");
  if (whole < 86400) return pair(whole / 3600, "h", whole % 3600 / 60, "min");
  return pair(whole / 86400, "d", whole % 86400 / 3600, "h");
}

void WriteStatusPage(const StatusSnapshot& s, std::string* out) {
  size_t up = 0;
  uint64_t aircraft = 0;
  uint64_t positioned = 0;
  // These are sums over the feeds, so an aircraft that two feeds report counts twice. The distinct
  // count, s.aircraft, is 0 without a sky and is not used here.
  for (const FeedSnapshot& f : s.feeds) {
    up += f.up ? 1 : 0;
    aircraft += f.aircraft;
    positioned += f.positioned;
  }
  *out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\">\n<title>feed-watch</title>\n"
      "<link rel=\"icon\" href=\"data:,\">\n"
      "<link rel=\"stylesheet\" href=\"/status.css\">\n"
      "<script src=\"/status.js\" defer></script>\n</head>\n<body>\n"
      "<header><h1>feed-watch</h1><p id=\"summary\">";
  AppendUint(out, s.feeds.size());
  *out += s.feeds.size() == 1 ? " feed, " : " feeds, ";
  AppendUint(out, up);
  *out += " up, ";
  AppendUint(out, aircraft);
  *out += " aircraft, ";
  AppendUint(out, positioned);
  *out +=
      " with a position</p><p id=\"updated\">As of the page load; reload "
      "for news.</p></header>\n"
      "<p id=\"banner\" role=\"alert\" hidden></p>\n"
      "<ul id=\"errors\" hidden></ul>\n"
      // The map first: at a thousand feeds the table is long, and it
      // scrolls in a box of its own.
      "<section id=\"map-section\"><h2>Map</h2>\n<p id=\"map-note\">Last "
      "positions of the aircraft.</p>\n<div id=\"map-box\"><svg id=\"map\" "
      "viewBox=\"0 0 1000 500\" tabindex=\"0\" role=\"img\" "
      "aria-label=\"Map of the aircraft; arrow keys pan, + and - zoom, 0 "
      "fits\"></svg><div id=\"map-controls\"></div><div id=\"tip\" hidden>"
      "</div></div>\n<ul id=\"legend\" class=\"legend\"></ul>\n"
      "<noscript><p>The map needs JavaScript; the table below is complete "
      "without it.</p></noscript>\n</section>\n"
      "<section id=\"feeds-section\"><h2>Feeds</h2>\n"
      "<div id=\"feed-controls\" class=\"controls\"></div>\n"
      "<div class=\"scroll\"><table id=\"feeds\">\n<thead><tr>"
      "<th>Feed</th><th>State</th><th>Address</th><th>Last message</th>"
      "<th>Messages/s<br>(last minute)</th><th>Per second<br>(last minute)</th>"
      "<th>Aircraft</th><th>With position</th><th>Last error</th>"
      "</tr></thead>\n<tbody>\n";
  for (const FeedSnapshot& f : s.feeds) AppendRow(out, f);
  *out +=
      "</tbody>\n</table></div>\n<p id=\"feeds-note\"></p>\n</section>\n"
      "<section id=\"aircraft-section\" hidden><h2>Aircraft</h2>\n"
      "<div id=\"aircraft-controls\" class=\"controls\"></div>\n"
      "<div class=\"scroll\"><table id=\"aircraft\"></table></div>\n"
      "<p id=\"aircraft-note\"></p>\n</section>\n"
      "<aside id=\"details\" aria-labelledby=\"details-title\" "
      "hidden><div class=\"details-head\"><h2 "
      "id=\"details-title\">Details</h2><button type=\"button\" "
      "id=\"details-close\" aria-label=\"Close the details\">Close</button>"
      "</div><dl id=\"details-body\"></dl></aside>\n"
      "<footer><a href=\"/metrics\">/metrics</a> · <a "
      "href=\"/healthz\">/healthz</a> · <a href=\"/api/feeds\">/api/feeds</a>"
      "</footer>\n</body>\n</html>\n";
}

bool ServeStatus(std::string_view path, const SnapshotFn& snapshot,
                 HttpResponse* r) {
  // The answer is built in a local and moved to *r at the end, so an unknown path returns with *r
  // untouched.
  HttpResponse out;
  if (path == "/") {
    out.content_type = "text/html; charset=utf-8";
    WriteStatusPage(snapshot({.marks = false}), &out.body);
  } else if (path == "/api/feeds") {
    out.content_type = "application/json";
    // Default limits: the marks are read, up to max_marks of them.
    WriteStatusJSON(snapshot({}), &out.body);
  } else if (path == "/status.js") {
    out = Asset("text/javascript; charset=utf-8", kStatusScript);
  } else if (path == "/status.css") {
    out = Asset("text/css; charset=utf-8", kStatusStyle);
  } else if (path == "/land.json") {
    out = Asset("application/json", kStatusLand);
  } else {
    return false;
  }
  // Added after the branches because Asset's result replaces the whole of out; headers set earlier
  // would be lost for the script, the style sheet and the land.
  out.headers.emplace_back("Content-Security-Policy", kContentSecurityPolicy);
  out.headers.emplace_back("X-Content-Type-Options", "nosniff");
  out.headers.emplace_back("Referrer-Policy", "no-referrer");
  *r = std::move(out);
  return true;
}

}  // namespace feed_watch
