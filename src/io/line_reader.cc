/*
 * Both public calls run one loop, which hands out a line in place when it lies within a single
 * load and otherwise gathers its pieces in line_. The state of the line under way is kept in
 * members, so after a call that found nothing at hand, either call can pick the line up where it
 * stopped.
 */
#include "src/io/line_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>

#include "src/io/read_contract.h"

namespace feedprobe {

namespace {
// Line buffers grown past this are released after use, so that one huge
// line does not pin its memory for the rest of the stream.
constexpr size_t kKeepCapacity = 1 << 20;

}  // namespace

void LineReader::Gather(std::string_view part) {
  // Counted even once oversized_ is set: Next takes a zero here to mean that no earlier load held
  // part of the line.
  line_size_ += part.size();
  if (oversized_) return;
  if (line_size_ > max_line_) {
    oversized_ = true;
    std::string().swap(line_);
    return;
  }
  // Doubling, but never past the bound: a line just under it would hold
  // near twice it.
  if (line_.size() + part.size() > line_.capacity()) {
    line_.reserve(std::min(
        max_line_, std::max(2 * line_.capacity(), line_.size() + part.size())));
  }
  line_.append(part);
}

Result<LineReader::Line> LineReader::ReadLine() { return Next(/*wait=*/true); }

Result<LineReader::Line> LineReader::TryReadLine() {
  return Next(/*wait=*/false);
}

Result<LineReader::Line> LineReader::Next(bool wait) {
  if (ended_) return {{}, Error::EndOfStream()};
  if (!in_line_) {
    // Cleared at the start of a line, not when one is handed out, because the caller's view may
    // still point into line_.
    if (line_.capacity() > kKeepCapacity) std::string().swap(line_);
    line_.clear();
    line_size_ = 0;
    oversized_ = false;
    in_line_ = true;
  }
  for (;;) {
    const char* start = buf_ + begin_;
    const size_t avail = end_ - begin_;
    const void* nl = avail ? std::memchr(start, '\n', avail) : nullptr;
    if (nl != nullptr) {
      const size_t n = static_cast<const char*>(nl) - start + 1;
      begin_ += n;
      in_line_ = false;
      // With a bound of 9, "123456789\n" gives n = 10 and falls through to Gather, which marks it
      // oversized.
      if (line_size_ == 0 && n <= max_line_) {
        return {{std::string_view(start, n), false}, Error()};
      }
      Gather(std::string_view(start, n));
      if (oversized_) return {{{}, true}, Error()};
      return {{line_, false}, Error()};
    }
    Gather(std::string_view(start, avail));
    begin_ = end_ = 0;
    const std::span<char> room(buf_, kBufferSize);
    Result<size_t> r = wait ? source_->Read(room) : source_->TryRead(room);
    if (!r.err.ok()) {
      if (keep_unfinished_ && line_size_ > 0 && r.err.IsEndOfStream()) {
        ended_ = true;
        in_line_ = false;
        return {{oversized_ ? std::string_view() : line_, oversized_}, Error()};
      }
      line_.clear();
      in_line_ = false;
      return {{}, r.err};
    }
    // in_line_ stays true, so the next call keeps what was gathered.
    if (r.value == 0 && !wait) return {{.none = true}, Error()};
    if (r.value == 0 || r.value > room.size()) {
      line_.clear();
      in_line_ = false;
      return {{}, io_internal::LyingRead(r.value, room.size())};
    }
    end_ = r.value;
    bytes_read_ += r.value;
  }
}

}  // namespace feedprobe
