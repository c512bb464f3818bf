// The library's feedprobe/sync/signal.h, under the commands' older path.
#ifndef FEEDPROBE_SUPPORT_SYNC_SIGNAL_H_
#define FEEDPROBE_SUPPORT_SYNC_SIGNAL_H_

#include "feedprobe/sync/signal.h"

#endif  // FEEDPROBE_SUPPORT_SYNC_SIGNAL_H_
