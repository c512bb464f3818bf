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
// The reader does not own its source, which must outlive it.
#ifndef FEEDPROBE_IO_LINE_READER_H_
#define FEEDPROBE_IO_LINE_READER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "feedprobe/io/reader.h"

namespace feedprobe {

class LineReader {
 public:
  static constexpr size_t kBufferSize = 4096;

  struct Line {
    // The line with its newline, valid until the next ReadLine call. Empty
    // when oversized.
    std::string_view text = {};
    // The line was longer than max_line_bytes (newline included) and was
    // dropped.
    bool oversized = false;
    // Only from TryReadLine: no line could be had without waiting.
    bool none = false;
  };

  LineReader(Reader* source, size_t max_line_bytes)
      : source_(source), max_line_(max_line_bytes) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line, up to and including its newline, or the source's error
  // (exactly Error::EndOfStream() at end of stream). Bytes that came before
  // an error without a newline after them are dropped.
  Result<Line> ReadLine() { return Next(/*wait=*/true); }

  // The next line if it can be had without waiting: one already in the
  // buffer, or one that the source completes with what it has at hand.
  // Otherwise a Line with `none` set; what was read of the line is kept
  // for the next call. Errors as ReadLine.
  Result<Line> TryReadLine() { return Next(/*wait=*/false); }

 private:
  Result<Line> Next(bool wait);
  // Appends to the line buffer, or drops the line once it is over the bound.
  void Gather(std::string_view part);

  Reader* source_;
  const size_t max_line_;
  char buf_[kBufferSize];
  size_t begin_ = 0;  // unread bytes are buf_[begin_, end_)
  size_t end_ = 0;
  std::string line_;      // a line gathered across loads
  size_t line_size_ = 0;  // bytes of the current line seen so far
  bool oversized_ = false;
  bool in_line_ = false;  // a line is begun and not yet handed out
};

}  // namespace feedprobe

#endif  // FEEDPROBE_IO_LINE_READER_H_
