// The status page: "/" for a person, "/api/feeds" for scripts, and the
// page's script and style sheet, all served by feed-watch itself.
//
// "/" is complete without JavaScript: the server writes the table of feeds
// (name, up or down, time since the last message, messages per second over
// the last minute with a sparkline of its seconds, aircraft,
// aircraft with a position, last error) and the frame of the map. The
// script (/status.js, embedded in the binary at build time) then draws the
// map from /api/feeds and refreshes both every two seconds, writing feed
// data through textContent and attributes only.
//
// Every answer carries kContentSecurityPolicy, which lets the page load
// nothing but its own script, style sheet and data (no inline script or
// style, no other origin), and X-Content-Type-Options: nosniff. Text from
// the feeds and the command line is escaped as HTML (AppendHTML) or JSON;
// invalid UTF-8 becomes U+FFFD.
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
// "/status.js", "/status.css", "/api/feeds"), calling snapshot(limits) for
// the first (without the marks) and the last; false for any other path, *r
// untouched.
using SnapshotFn = std::function<StatusSnapshot(const SnapshotLimits&)>;
bool ServeStatus(std::string_view path, const SnapshotFn& snapshot,
                 HttpResponse* r);

// The HTML of "/" for s.
void WriteStatusPage(const StatusSnapshot& s, std::string* out);

// Appends text escaped for HTML text and quoted attribute values: &, <, >,
// " and ' as character references; invalid UTF-8 as U+FFFD; C0 controls
// other than tab, line feed and carriage return, and DEL, as U+FFFD too.
void AppendHTML(std::string* out, std::string_view text);

// "0.8 s", "42 s", "3 min 5 s", "2 h 3 min", "3 d 4 h": how long ago, for
// the table; the script writes the same.
std::string FormatAge(double seconds);

}  // namespace feed_watch

#endif  // FEEDPROBE_CMD_FEED_WATCH_STATUS_PAGE_H_
