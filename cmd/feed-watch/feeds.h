// The feeds feed-watch is told to watch: one -feed option or one line of
// the feeds file, "[NAME=]HOST:PORT".
//
// The name is the text before the first "=" (the whole address when there
// is none). It becomes the feed label of every series and goes into log
// lines and the status page, so it must be valid UTF-8 without a control
// character (C0, DEL or C1: U+0000 to U+001F, U+007F to U+009F), and not
// empty. The address is split as the dialer splits it and may not hold an
// "=" of its own, white space or a control character (C0 or DEL), so that
// none of a file's bytes that reach the log is a control.
//
// The feeds file holds one feed per line; "#" begins a comment that runs to
// the end of its line, and blank lines (after the comment is gone) are
// passed over; white space around a feed is trimmed; a UTF-8 byte order
// mark at the start of the file is passed over. A file is taken whole
// or not at all: its first faulty line makes the error, which names the
// file and the line.
#ifndef FEEDPROBE_CMD_FEED_WATCH_FEEDS_H_
#define FEEDPROBE_CMD_FEED_WATCH_FEEDS_H_

#include <string>
#include <string_view>
#include <vector>

#include "feedprobe/error.h"

namespace feed_watch {

struct FeedSpec {
  std::string name;
  std::string addr;  // HOST:PORT
  bool operator==(const FeedSpec&) const = default;
};

// One feed; errors read "empty name", "name holds a control character",
// "name is not valid UTF-8", "address holds \"=\"", "address holds white
// space", "address holds a control character" or the dialer's
// "address ...: ..." texts.
feedprobe::Result<FeedSpec> ParseFeedSpec(std::string_view text);

// The feeds of a file's text, whose names must differ from those of taken
// (the -feed feeds); errors read "PATH:LINE: WHY" (WHY as above, "a second
// feed named NAME" or "feed NAME is also given by -feed").
feedprobe::Result<std::vector<FeedSpec>> ParseFeedsFile(
    std::string_view path, std::string_view text,
    const std::vector<FeedSpec>& taken = {});

// What the feeds file may be. At start-up anything that reads, a pipe of
// process substitution (`-feeds <(...)`) or a FIFO too, read once to its
// end; the open may wait for a FIFO's writer, as the process may still be
// ended by any signal then. On a reload only a regular file: it is opened
// without waiting (O_NONBLOCK), so that a FIFO put in its place holds up
// neither the reload nor the shutdown, and a pipe already read to its end
// would read as no feeds at all.
enum class FeedsFileKinds { kAny, kRegularOnly };

// Reads and parses the file at path; errors as above, or "open PATH: ...",
// "read PATH: ..." ("read PATH: larger than 1 MiB" past that size, "read
// PATH: not a regular file" for anything else with kRegularOnly).
feedprobe::Result<std::vector<FeedSpec>> ReadFeedsFile(
    const std::string& path, const std::vector<FeedSpec>& taken = {},
    FeedsFileKinds kinds = FeedsFileKinds::kAny);

}  // namespace feed_watch

#endif  // FEEDPROBE_CMD_FEED_WATCH_FEEDS_H_
