// The library's feedprobe/sync/select.h, under the commands' older path.
#ifndef FEEDPROBE_SUPPORT_SYNC_SELECT_H_
#define FEEDPROBE_SUPPORT_SYNC_SELECT_H_

#include "feedprobe/sync/select.h"

#endif  // FEEDPROBE_SUPPORT_SYNC_SELECT_H_
