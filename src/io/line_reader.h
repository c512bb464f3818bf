// LineReader cuts a Reader's bytes into lines at byte 0x0A.
//
// It reads through a fixed buffer of kBufferSize bytes, asking the source
// each time for as much as the buffer has room for (with Reader::Read, or
// Reader::TryRead for TryReadLine). A line that lies within one load of the
// buffer is handed out in place, without a copy; a longer one is gathered
// across loads into a line buffer. The line buffer is bounded by
// max_line_bytes: a longer line is consumed up to its newline and reported as
// oversized, its bytes never held beyond the bound.
//
// Bytes after the last newline at end of stream are dropped by default (a
// stream that was cut may end inside a line); with
// hand_out_unfinished_last_line they are handed out as a last line without
// a newline, and end of stream is reported by the call after it. Bytes
// before a read error other than end of stream are dropped either way.
//
// A source that breaks the Reader contract is not trusted: a Read that
// returns no byte and no error, or any read that claims more bytes than the
// buffer it was given, fails the call with an error whose code() is
// std::errc::io_error ("read: the reader returned no bytes and no error",
// "read: the reader returned 5000 bytes for a buffer of 4096"), and the
// line under way is dropped. (TryRead returning 0 with no error is no
// breach: nothing is at hand.) What stays undefined: a source that writes
// outside the buffer it was given, or that is used by another thread
// meanwhile.
//
// The reader does not own its source, which must outlive it. It is used by
// one thread at a time.
#ifndef FEEDPROBE_SRC_IO_LINE_READER_H_
#define FEEDPROBE_SRC_IO_LINE_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "feedprobe/io/reader.h"

namespace feedprobe {

/// Cuts a Reader's bytes into lines (see the top of this file).
class LineReader {
 public:
  /// The bytes asked of the source at most at a time.
  static constexpr size_t kBufferSize = 4096;

  /// One line handed out, or why there is none.
  struct Line {
    /// The line with its newline (none on an unfinished last line), valid
    /// until the next ReadLine or TryReadLine call. Empty when oversized.
    std::string_view text = {};
    /// The line was longer than max_line_bytes (newline included) and was
    /// dropped.
    bool oversized = false;
    /// Only from TryReadLine: no line could be had without waiting.
    bool none = false;
  };

  /// Reads source, which must outlive the reader; lines longer than
  /// max_line_bytes (newline included) are reported as oversized.
  LineReader(Reader* source, size_t max_line_bytes,
             bool hand_out_unfinished_last_line = false)
      : source_(source),
        max_line_(max_line_bytes),
        keep_unfinished_(hand_out_unfinished_last_line) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  /// The next line, up to and including its newline, or the source's error
  /// (exactly Error::EndOfStream() at end of stream). Bytes that came before
  /// an error without a newline after them are dropped, unless the error is
  /// end of stream and unfinished last lines are handed out.
  Result<Line> ReadLine();

  /// The next line if it can be had without waiting: one already in the
  /// buffer, or one that the source completes with what it has at hand.
  /// Otherwise a Line with `none` set; what was read of the line is kept
  /// for the next call. Errors as ReadLine.
  Result<Line> TryReadLine();

  /// The bytes read from the source so far, lines or not.
  uint64_t bytes_read() const { return bytes_read_; }

 private:
  Result<Line> Next(bool wait);
  // Appends to the line buffer, or drops the line once it is over the bound.
  void Gather(std::string_view part);

  Reader* source_;
  const size_t max_line_;
  const bool keep_unfinished_;
  bool ended_ = false;  // end of stream came after an unfinished last line
  char buf_[kBufferSize];
  size_t begin_ = 0;  // unread bytes are buf_[begin_, end_)
  size_t end_ = 0;
  std::string line_;      // a line gathered across loads
  size_t line_size_ = 0;  // bytes of the current line seen so far
  bool oversized_ = false;
  uint64_t bytes_read_ = 0;
  bool in_line_ = false;  // a line is begun and not yet handed out
};

}  // namespace feedprobe

#endif  // FEEDPROBE_SRC_IO_LINE_READER_H_
