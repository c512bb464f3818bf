// The status page: "/" for a person, "/api/feeds" for scripts, and the
// page's script, style sheet and land (/land.json, Natural Earth's land in
// the map's own compact form), all served by feed-watch itself.
//
// "/" is complete without JavaScript: the server writes the table of feeds
// (name, address, up or down, time since the last message, messages per
// second over the last minute with a sparkline of its seconds, aircraft,
// aircraft with a position, last error) and the frame of the map above it.
// The script (/status.js, embedded in the binary at build time) then draws
// the map with its land, makes the tables sortable and filterable, and
// refreshes them every two seconds from /api/feeds (and /api/aircraft when
// /api/feeds names an aircraft time-out), writing feed data through
// textContent and attributes only.
//
// Every answer carries kContentSecurityPolicy, which lets the page load
// nothing but its own script, style sheet and data (no inline script or
// style, no other origin), and X-Content-Type-Options: nosniff. Text from
// the feeds and the command line is escaped as HTML (AppendVisibleHTML) or
// JSON; invalid UTF-8 becomes U+FFFD.
#ifndef FEEDPROBE_CMD_FEED_WATCH_STATUS_PAGE_H_
#define FEEDPROBE_CMD_FEED_WATCH_STATUS_PAGE_H_

#include <functional>
#include <string>
#include <string_view>

#include "cmd/feed-watch/http.h"
#include "cmd/feed-watch/status.h"

namespace feed_watch {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; "
    "img-src 'self' data:; connect-src 'self'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// Answers path into *r when it is one of the status page's ("/",
// "/status.js", "/status.css", "/land.json", "/api/feeds"), calling
// snapshot(limits) for the first (without the marks) and the last; false
// for any other path, *r untouched.
using SnapshotFn = std::function<StatusSnapshot(const SnapshotLimits&)>;
bool ServeStatus(std::string_view path, const SnapshotFn& snapshot,
                 HttpResponse* r);

// The HTML of "/" for s.
void WriteStatusPage(const StatusSnapshot& s, std::string* out);

// Appends text escaped for HTML text and quoted attribute values: &, <, >,
// " and ' as character references; invalid UTF-8 as U+FFFD; C0 controls
// other than tab, line feed and carriage return, and DEL, as U+FFFD too.
void AppendHTML(std::string* out, std::string_view text);

// Appends text for HTML text (not attributes) as the page shows it: as
// AppendHTML does, but a code point that shows nothing or turns the
// direction of what follows (one feedprobe::text::IsPrint refuses:
// controls, format characters such as U+202E, separators but U+0020,
// private use, unassigned) as its escape, "\u202E" or "\u{E0041}", in a
// <span class="esc">, the way the script writes it.
void AppendVisibleHTML(std::string* out, std::string_view text);

// "0.8 s", "42 s", "3 min 5 s", "2 h 3 min", "3 d 4 h": how long ago, for
// the table; the script writes the same.
std::string FormatAge(double seconds);

}  // namespace feed_watch

#endif  // FEEDPROBE_CMD_FEED_WATCH_STATUS_PAGE_H_
