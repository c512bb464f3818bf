// The status page's script (assets/table.js, map.js and status.js, one
// after the other), style sheet (assets/status.css) and land
// (assets/land.json), compiled into the binary (their sources are written by
// assets/embed.cmake at build time), so that feed-watch reads no file
// to serve them.
#ifndef FEEDPROBE_CMD_FEED_WATCH_STATUS_ASSETS_H_
#define FEEDPROBE_CMD_FEED_WATCH_STATUS_ASSETS_H_

#include <string_view>

namespace feed_watch {

extern const std::string_view kStatusScript;
extern const std::string_view kStatusStyle;
extern const std::string_view kStatusLand;

}  // namespace feed_watch

#endif  // FEEDPROBE_CMD_FEED_WATCH_STATUS_ASSETS_H_
