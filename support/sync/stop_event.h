// The library's feedprobe/sync/stop_event.h, under the commands' older path.
#ifndef FEEDPROBE_SUPPORT_SYNC_STOP_EVENT_H_
#define FEEDPROBE_SUPPORT_SYNC_STOP_EVENT_H_

#include "feedprobe/sync/stop_event.h"

#endif  // FEEDPROBE_SUPPORT_SYNC_STOP_EVENT_H_
