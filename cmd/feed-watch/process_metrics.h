// WriteProcessMetrics: the standard process_* families that Prometheus's
// client libraries export, read from getrusage(2), getrlimit(2) and /proc
// at the time of the scrape: CPU seconds, resident and virtual memory, open
// and most descriptors, and the start time.
#ifndef FEEDPROBE_CMD_FEED_WATCH_PROCESS_METRICS_H_
#define FEEDPROBE_CMD_FEED_WATCH_PROCESS_METRICS_H_

#include "cmd/feed-watch/exposition.h"

namespace feed_watch {

// Appends the families; a figure that cannot be read is left out.
void WriteProcessMetrics(Exposition* e);

}  // namespace feed_watch

#endif  // FEEDPROBE_CMD_FEED_WATCH_PROCESS_METRICS_H_
