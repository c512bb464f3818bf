#include "feedprobe/vrs/lines.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "src/io/read_contract.h"
#include "src/text/space.h"
#include "src/vrs/aclist.h"

namespace feedprobe::vrs {
namespace {

// Line buffers grown past this are released after use, so that one huge
// line does not pin its memory for the rest of the stream.
constexpr size_t kKeepCapacity = 1 << 20;

feedprobe::Error OptionError(std::string_view what, size_t least,
                             size_t value) {
  return feedprobe::Error::New(
      "parser options: " + std::string(what) + " must be at least " +
          std::to_string(least) + ", not " + std::to_string(value),
      std::make_error_code(std::errc::invalid_argument));
}

// Sets *fate to kind for line, its other members to their defaults:
// cheaper than assigning a whole LineFate, whose error seldom needs it.
void Say(LineFate* fate, LineFate::Kind kind, uint64_t line) {
  fate->kind = kind;
  fate->line = line;
  fate->carries_aclist = false;
  if (!fate->error.ok()) fate->error = feedprobe::Error();
  fate->text = {};
  fate->bytes = 0;
}

}  // namespace

feedprobe::Error CheckParserOptions(const ParserOptions& opts) {
  if (opts.max_line_bytes < 1) {
    return OptionError("max_line_bytes", 1, opts.max_line_bytes);
  }
  // Below the record itself no document could decode: every line would be
  // passed over in silence.
  if (opts.decode.max_decoded_bytes < sizeof(VRSMessage)) {
    return OptionError("decode.max_decoded_bytes", sizeof(VRSMessage),
                       opts.decode.max_decoded_bytes);
  }
  return feedprobe::Error();
}

LineDecoder::LineDecoder(Reader* source, const ParserOptions& opts,
                         bool report_reads)
    : source_(source),
      options_error_(CheckParserOptions(opts)),
      max_line_(opts.max_line_bytes),
      limits_(opts.decode),
      stats_(opts.stats),
      keep_unfinished_(opts.decode_unfinished_last_line),
      report_reads_(report_reads),
      buf_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}

LineDecoder::LineDecoder(const ParserOptions& opts)
    : source_(nullptr),
      options_error_(CheckParserOptions(opts)),
      max_line_(opts.max_line_bytes),
      limits_(opts.decode),
      stats_(opts.stats),
      keep_unfinished_(opts.decode_unfinished_last_line),
      report_reads_(false) {}

LineDecoder::~LineDecoder() = default;

void LineDecoder::Give(std::string_view bytes) {
  if (bytes.empty() || !misuse_.ok()) return;
  // Taking them would drop the rest of the earlier piece, or lines past the
  // end: refuse them, and say so from then on rather than read on wrongly.
  if (given_end_ || given_size_ != 0) {
    misuse_ = feedprobe::Error::New(
        given_end_ ? "LineDecoder: bytes given after End"
                   : "LineDecoder: bytes given before the last were taken",
        std::make_error_code(std::errc::invalid_argument));
    return;
  }
  given_ = bytes.data();
  given_size_ = bytes.size();
  bytes_read_ += bytes.size();
  Add(&ParserStats::bytes, bytes.size());
}

void LineDecoder::End(const feedprobe::Error& err) {
  if (given_end_) return;  // the first end stands
  given_end_ = true;
  end_error_ = err.ok() ? feedprobe::Error::EndOfStream() : err;
}

bool LineDecoder::SwapGatherBuffer(std::string* spare) {
  if (line_size_ != 0) return false;
  handed_out_ = false;
  line_.clear();
  spare->clear();
  line_.swap(*spare);
  return true;
}

// The counters have one writer at a time, so a plain load and store will
// do: no locked instruction on the reading path.
void LineDecoder::Add(std::atomic<uint64_t> ParserStats::*counter, uint64_t n) {
  if (stats_ == nullptr) return;
  std::atomic<uint64_t>& c = stats_->*counter;
  c.store(c.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

void LineDecoder::Gather(std::string_view part) {
  // Doubling, but never past the bound: a line just under it would hold
  // near twice it.
  if (line_.size() + part.size() > line_.capacity()) {
    line_.reserve(std::min(
        max_line_, std::max(2 * line_.capacity(), line_.size() + part.size())));
  }
  line_.append(part);
}

void LineDecoder::Oversize(LineFate* fate) {
  std::string().swap(line_);
  ++line_no_;
  Add(&ParserStats::lines, 1);
  Add(&ParserStats::oversized, 1);
  Say(fate, LineFate::kOversized, line_no_);
}

void LineDecoder::Finish(std::string_view text, VRSMessage* msg,
                         LineFate* fate) {
  ++line_no_;
  Add(&ParserStats::lines, 1);
  const std::string_view doc = feedprobe::TrimSpace(text);
  if (doc.empty()) {
    Add(&ParserStats::blank, 1);
    Say(fate, LineFate::kBlank, line_no_);
    return;
  }
  feedprobe::Error err;
  if (stats_ == nullptr || !stats_->decode_time) {
    err = DecodeMessage(doc, msg, limits_, &hints_);
  } else {
    const auto start = std::chrono::steady_clock::now();
    err = DecodeMessage(doc, msg, limits_, &hints_);
    stats_->decode_time(std::chrono::steady_clock::now() - start);
  }
  if (!err.ok()) {
    // A failed line may have grown the list far: let its memory go, and
    // nothing of it reach a later message.
    msg->AcList.clear();
    msg->AcList.shrink_to_fit();
    Add(&ParserStats::undecodable, 1);
    Say(fate, LineFate::kUndecodable, line_no_);
    fate->error = std::move(err);
    fate->text = doc;
    return;
  }
  // Only a document without aircraft needs the second look.
  Say(fate, LineFate::kMessage, line_no_);
  fate->carries_aclist = !msg->AcList.empty() || CarriesAcList(doc);
}

bool LineDecoder::Ended(const feedprobe::Error& err, VRSMessage* msg,
                        LineFate* fate) {
  const bool last =
      keep_unfinished_ && err.IsEndOfStream() && line_size_ > 0 && !discarding_;
  line_size_ = 0;
  discarding_ = false;
  if (last) {
    ended_ = true;
    Finish(line_, msg, fate);
    return true;
  }
  line_.clear();
  return false;
}

feedprobe::Error LineDecoder::Next(VRSMessage* msg, LineFate* fate, Wait wait) {
  // Out of line, so that the reading loop stays as tight as it was.
  if (source_ == nullptr) [[unlikely]] {
    return NextGiven(msg, fate);
  }
  if (!options_error_.ok()) return options_error_;
  if (ended_) return feedprobe::Error::EndOfStream();
  for (;;) {
    const char* start = buf_.get() + begin_;
    const size_t avail = end_ - begin_;
    const void* nl = avail != 0 ? std::memchr(start, '\n', avail) : nullptr;
    if (nl != nullptr) {
      const size_t n = static_cast<const char*>(nl) - start + 1;
      begin_ += n;
      const size_t size = line_size_ + n;
      line_size_ = 0;
      if (discarding_) {  // the end of a line already said to be oversized
        discarding_ = false;
        continue;
      }
      if (size > max_line_) {
        Oversize(fate);
        return feedprobe::Error();
      }
      if (size == n) {  // the whole line in this load: no copy
        Finish(std::string_view(start, n), msg, fate);
        return feedprobe::Error();
      }
      Gather(std::string_view(start, n));
      Finish(line_, msg, fate);
      // The view of line_ stays valid until the next call, which clears it.
      handed_out_ = true;
      return feedprobe::Error();
    }
    if (handed_out_) {
      handed_out_ = false;
      if (line_.capacity() > kKeepCapacity) std::string().swap(line_);
      line_.clear();
    }
    line_size_ += avail;
    begin_ = end_ = 0;
    if (!discarding_ && avail != 0) {
      if (line_size_ > max_line_) {
        discarding_ = true;
        Oversize(fate);
        return feedprobe::Error();
      }
      Gather(std::string_view(start, avail));
    }
    const std::span<char> room(buf_.get(), kBufferSize);
    Result<size_t> r =
        wait == Wait::kBlock ? source_->Read(room) : source_->TryRead(room);
    if (!r.err.ok()) {
      if (Ended(r.err, msg, fate)) return feedprobe::Error();
      return r.err;
    }
    if (r.value == 0 && wait == Wait::kNoWait) {
      Say(fate, LineFate::kNothingAtHand, line_no_ + (discarding_ ? 0 : 1));
      return feedprobe::Error();
    }
    if (r.value == 0 || r.value > room.size()) {
      line_size_ = 0;
      discarding_ = false;
      line_.clear();
      return io_internal::LyingRead(r.value, room.size());
    }
    end_ = r.value;
    bytes_read_ += r.value;
    Add(&ParserStats::bytes, r.value);
    if (report_reads_) {
      Say(fate, LineFate::kRead, line_no_ + 1);
      fate->bytes = r.value;
      return feedprobe::Error();
    }
  }
}

// As Next, over the bytes given rather than loads of a source (and the
// line cut where it lies in them, unless it began in an earlier piece).
[[gnu::noinline]] feedprobe::Error LineDecoder::NextGiven(VRSMessage* msg,
                                                          LineFate* fate) {
  if (!options_error_.ok()) return options_error_;
  if (!misuse_.ok()) return misuse_;
  if (ended_) return end_error_;
  for (;;) {
    const char* start = given_;
    const size_t avail = given_size_;
    const void* nl = avail != 0 ? std::memchr(start, '\n', avail) : nullptr;
    if (nl != nullptr) {
      const size_t n = static_cast<const char*>(nl) - start + 1;
      given_ += n;
      given_size_ -= n;
      const size_t size = line_size_ + n;
      line_size_ = 0;
      if (discarding_) {  // the end of a line already said to be oversized
        discarding_ = false;
        continue;
      }
      if (size > max_line_) {
        Oversize(fate);
        return feedprobe::Error();
      }
      if (size == n) {  // the whole line in this piece: no copy
        Finish(std::string_view(start, n), msg, fate);
        return feedprobe::Error();
      }
      Gather(std::string_view(start, n));
      Finish(line_, msg, fate);
      handed_out_ = true;
      return feedprobe::Error();
    }
    if (handed_out_) {
      handed_out_ = false;
      if (line_.capacity() > kKeepCapacity) std::string().swap(line_);
      line_.clear();
    }
    line_size_ += avail;
    given_size_ = 0;
    if (!discarding_ && avail != 0) {
      if (line_size_ > max_line_) {
        discarding_ = true;
        Oversize(fate);
        return feedprobe::Error();
      }
      Gather(std::string_view(start, avail));
    }
    if (!given_end_) {
      // While the rest of an oversized line is discarded, that line (already
      // counted) is still the one under way.
      Say(fate, LineFate::kNothingAtHand, line_no_ + (discarding_ ? 0 : 1));
      return feedprobe::Error();
    }
    ended_ = true;  // every later call returns end_error_
    if (Ended(end_error_, msg, fate)) return feedprobe::Error();
    return end_error_;
  }
}

}  // namespace feedprobe::vrs
