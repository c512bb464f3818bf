// The bounds feed-dump and each feed of feed-watch apply against hostile
// feeds (feed-dump's may be lifted), under the names the commands give
// them: the library's defaults (feedprobe/vrs/limits.h), which feed-probe
// takes as they are. feed-sim sizes its largest documents by them, so that
// feed-probe shows every one of them.
#ifndef FEEDPROBE_SUPPORT_LIMITS_LIMITS_H_
#define FEEDPROBE_SUPPORT_LIMITS_LIMITS_H_

#include <cstddef>

#include "feedprobe/vrs/limits.h"

namespace feedprobe::limits {

// A line longer than kMaxLineBytes is passed over without being held. One
// message may decode to at most kMessageBudget of values (DecodedSize); a
// line that decodes to more is passed over. The messages waiting for the
// report may hold at most kQueueBudget of memory, capacities included (an
// empty queue always takes one message).
inline constexpr size_t kMaxLineBytes = vrs::kDefaultMaxLineBytes;
inline constexpr size_t kMessageBudget = vrs::kDefaultMaxDecodedBytes;
inline constexpr size_t kQueueBudget = vrs::kDefaultMaxQueuedBytes;

}  // namespace feedprobe::limits

#endif  // FEEDPROBE_SUPPORT_LIMITS_LIMITS_H_
