// The bounds that the library applies by default against hostile feeds.
//
// A feed line is a few bytes of text per aircraft, but its decoded message
// costs sizeof(VRSAircraft) per entry of "acList" (376 bytes on x86-64 for
// the two bytes of "{}"), and messages wait in queues: without bounds a
// server could make its client hold gigabytes. The busiest real feeds stay
// far below these (some 5,000 aircraft, 2.5 MB decoded, on a line), and
// together they keep a reader of one feed well under 1 GiB whatever the
// server sends:
//
//  - kDefaultMaxLineBytes: a longer line (its newline counted) is passed
//    over without being held (ParserOptions::max_line_bytes).
//  - kDefaultMaxDecodedBytes: a message whose DecodedSize would pass it is
//    not decoded further, and fails (DecodeOptions::max_decoded_bytes):
//    some 178,000 aircraft entries on x86-64.
//  - kDefaultMaxQueuedBytes: the messages waiting in a queue hold at most
//    this much memory, their HeldBytes summed (SessionOptions::
//    max_queued_bytes, MessageQueue); an empty queue always takes one
//    message, so one message of up to kDefaultMaxDecodedBytes (and its
//    list's capacity) may come on top.
//
// Every entry point that decodes (DecodeMessage, Parser, ParseStream's
// MessageQueue, Session) takes these unless told otherwise.
#ifndef FEEDPROBE_VRS_LIMITS_H_
#define FEEDPROBE_VRS_LIMITS_H_

#include "feedprobe/export.h"

#include <cstddef>

namespace feedprobe::vrs {

/// The longest line, its newline counted, that a Parser holds: 64 MiB.
inline constexpr size_t kDefaultMaxLineBytes = size_t{64} << 20;
/// The largest DecodedSize that one message may reach: 64 MiB.
inline constexpr size_t kDefaultMaxDecodedBytes = size_t{64} << 20;
/// The most HeldBytes that the messages of one queue hold: 256 MiB.
inline constexpr size_t kDefaultMaxQueuedBytes = size_t{256} << 20;

}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_VRS_LIMITS_H_
