// The status page's script and style sheet, assets/status.js and
// assets/status.css, compiled into the binary (status_assets.cc is written
// by assets/embed.cmake at build time), so that feed-watch reads no file
// to serve them.
#ifndef FEEDPROBE_CMD_FEED_WATCH_STATUS_ASSETS_H_
#define FEEDPROBE_CMD_FEED_WATCH_STATUS_ASSETS_H_

#include <string_view>

namespace feed_watch {

extern const std::string_view kStatusScript;
extern const std::string_view kStatusStyle;

}  // namespace feed_watch

#endif  // FEEDPROBE_CMD_FEED_WATCH_STATUS_ASSETS_H_
