// The library's feedprobe/sync/thread.h, under the commands' older path.
#ifndef FEEDPROBE_SUPPORT_SYNC_THREAD_H_
#define FEEDPROBE_SUPPORT_SYNC_THREAD_H_

#include "feedprobe/sync/thread.h"

#endif  // FEEDPROBE_SUPPORT_SYNC_THREAD_H_
