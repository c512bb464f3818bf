// The bounds feed-probe, feed-dump and each feed of feed-watch set against
// hostile feeds (feed-dump's may be lifted). feed-sim sizes its largest
// documents by them, so that feed-probe shows every one of them.
#ifndef FEEDPROBE_SUPPORT_LIMITS_LIMITS_H_
#define FEEDPROBE_SUPPORT_LIMITS_LIMITS_H_

#include <cstddef>

namespace feedprobe::limits {

// The busiest real feeds stay far below these (some 5,000 aircraft, 2.5 MB
// decoded, on a line). A line longer than kMaxLineBytes is passed over
// without being held. One message may decode to at most kMessageBudget of
// values (DecodedSize: sizeof(VRSAircraft), 376 bytes on x86-64, for each
// aircraft entry plus its texts, so about 178,000 entries at most); a line
// that decodes to more is passed over. The messages waiting for the report may
// hold at most kQueueBudget of memory, capacities included (an empty queue
// always takes one message). Together they keep the process well under 1 GiB
// whatever the server sends.
inline constexpr size_t kMaxLineBytes = size_t{64} << 20;
inline constexpr size_t kMessageBudget = size_t{64} << 20;
inline constexpr size_t kQueueBudget = size_t{256} << 20;

}  // namespace feedprobe::limits

#endif  // FEEDPROBE_SUPPORT_LIMITS_LIMITS_H_
