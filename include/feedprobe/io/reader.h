// Reader is any readable byte stream: a socket, a file, a pipe, or an
// in-memory fake in tests.
#ifndef FEEDPROBE_IO_READER_H_
#define FEEDPROBE_IO_READER_H_

#include "feedprobe/export.h"

#include <cstddef>
#include <span>

#include "feedprobe/error.h"

namespace feedprobe {

/// A readable byte stream; implementations say who owns what they read.
///
/// A source that breaks the contract below is not trusted: a Read that
/// returns no byte and no error, or any read that claims more bytes than
/// buf holds, makes the library's readers (LineDecoder, Parser, Session,
/// FeedSet) fail with an error whose code() is std::errc::io_error ("read:
/// the reader returned no bytes and no error", "read: the reader returned
/// 5000 bytes for a buffer of 4096") and drop the line under way. (TryRead
/// returning 0 with no error is no breach: nothing is at hand.) What stays
/// undefined: a source that writes outside buf.
class Reader {
 public:
  virtual ~Reader() = default;

  /// Reads up to buf.size() (> 0) bytes into buf, waiting until at least one
  /// byte, end of stream or an error is at hand. Returns the number of bytes
  /// read (> 0) with an empty error, or 0 with an error: exactly
  /// Error::EndOfStream() when the source has no more bytes.
  virtual Result<size_t> Read(std::span<char> buf) = 0;

  /// As Read, but never waits: returns 0 with the empty error when no byte
  /// is at hand right now. A reader that cannot tell without waiting keeps
  /// this default, which says that nothing is at hand, so that its callers
  /// go on with Read.
  virtual Result<size_t> TryRead(std::span<char> buf) {
    (void)buf;
    return {0, Error()};
  }
};

}  // namespace feedprobe

#endif  // FEEDPROBE_IO_READER_H_
