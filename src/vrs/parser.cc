#include "feedprobe/vrs/parser.h"

#include <algorithm>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "feedprobe/text/space.h"

namespace feedprobe::vrs {
namespace {

// The counters have one writer at a time, so a plain load and store will
// do: no locked instruction on the parser's path.
void Add(std::atomic<uint64_t>& counter, uint64_t n) {
  counter.store(counter.load(std::memory_order_relaxed) + n,
                std::memory_order_relaxed);
}

feedprobe::Error OptionError(std::string_view what, size_t least,
                             size_t value) {
  return feedprobe::Error::New(
      "parser options: " + std::string(what) + " must be at least " +
          std::to_string(least) + ", not " + std::to_string(value),
      std::make_error_code(std::errc::invalid_argument));
}

feedprobe::Error ErrBusy() {
  return feedprobe::Error::New(
      "read message: the parser is in use by another thread",
      std::make_error_code(std::errc::device_or_resource_busy));
}

// Marks the parser in use for one call; ok() false when another thread
// already holds it.
class InUse {
 public:
  explicit InUse(std::atomic<bool>* busy)
      : busy_(busy), held_(!busy->exchange(true, std::memory_order_acquire)) {}
  ~InUse() {
    if (held_) busy_->store(false, std::memory_order_release);
  }
  InUse(const InUse&) = delete;
  InUse& operator=(const InUse&) = delete;
  bool ok() const { return held_; }

 private:
  std::atomic<bool>* busy_;
  const bool held_;
};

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

Parser::Parser(feedprobe::Reader* r, std::string sourceID,
               const ParserOptions& opts)
    : reader_(r, opts.max_line_bytes, opts.decode_unfinished_last_line),
      options_error_(CheckParserOptions(opts)),
      source_id_(std::move(sourceID)),
      limits_(opts.decode),
      stats_(opts.stats),
      close_queues_(opts.close_queues) {}

void Parser::Count(std::atomic<uint64_t> ParserStats::*counter) {
  const uint64_t read = reader_.bytes_read();
  Add(stats_->bytes, read - bytes_counted_);
  bytes_counted_ = read;
  if (counter != nullptr) Add(stats_->*counter, 1);
}

std::unique_ptr<Parser> NewParser(feedprobe::Reader* r, std::string sourceID,
                                  const ParserOptions& opts) {
  return std::make_unique<Parser>(r, std::move(sourceID), opts);
}

feedprobe::Result<std::unique_ptr<VRSMessage>> Parser::ReadMessage() {
  const InUse in_use(&busy_);
  if (!in_use.ok()) return {nullptr, ErrBusy()};
  if (!options_error_.ok()) return {nullptr, options_error_};
  return Next(/*wait=*/true);
}

feedprobe::Result<std::unique_ptr<VRSMessage>> Parser::Next(bool wait) {
  for (;;) {
    feedprobe::Result<feedprobe::LineReader::Line> line =
        wait ? reader_.ReadLine() : reader_.TryReadLine();
    if (!line.err.ok()) {
      if (stats_ != nullptr) Count(nullptr);
      return {nullptr, line.err};
    }
    if (line.value.none) {
      if (stats_ != nullptr) Count(nullptr);
      return {nullptr, feedprobe::Error()};
    }
    if (stats_ != nullptr) Add(stats_->lines, 1);
    if (line.value.oversized) {
      if (stats_ != nullptr) Count(&ParserStats::oversized);
      continue;
    }
    const std::string_view text = feedprobe::TrimSpace(line.value.text);
    if (text.empty()) {
      if (stats_ != nullptr) Count(&ParserStats::blank);
      continue;
    }
    if (free_.empty() && spares_ != nullptr &&
        spares_->TryReceiveSome(&free_, kMaxBatch) > 1) {
      std::reverse(free_.begin(), free_.end());  // the oldest spare first
    }
    std::unique_ptr<VRSMessage> msg;
    if (!free_.empty()) {
      msg = std::move(free_.back());
      free_.pop_back();
    }
    if (msg == nullptr) msg = std::make_unique<VRSMessage>();
    if (!Decode(text, msg.get()).ok()) {
      // Nothing of a failed line may reach a later message.
      msg->AcList.clear();
      msg->AcList.shrink_to_fit();
      free_.push_back(std::move(msg));
      if (stats_ != nullptr) Count(&ParserStats::undecodable);
      continue;
    }
    if (stats_ != nullptr) Count(nullptr);
    return {std::move(msg), feedprobe::Error()};
  }
}

feedprobe::Error Parser::Decode(std::string_view text, VRSMessage* msg) {
  if (stats_ == nullptr || !stats_->decode_time) {
    return DecodeMessage(text, msg, limits_, &hints_);
  }
  const auto start = std::chrono::steady_clock::now();
  feedprobe::Error err = DecodeMessage(text, msg, limits_, &hints_);
  stats_->decode_time(std::chrono::steady_clock::now() - start);
  return err;
}

void Parser::ParseStream(MessageQueue* msgChan, ErrorQueue* errChan,
                         MessageQueue* spares) {
  const InUse in_use(&busy_);
  if (!in_use.ok() || !options_error_.ok()) {
    (void)errChan->Send(
        feedprobe::Error::Wrap("VRS parser error from " + source_id_,
                               in_use.ok() ? options_error_ : ErrBusy()));
    // A second caller's queues may be the first's: they stay open.
    if (close_queues_ && in_use.ok()) {
      msgChan->Close();
      errChan->Close();
    }
    return;
  }
  spares_ = spares;
  free_.reserve(kMaxBatch + 1);
  std::vector<std::unique_ptr<VRSMessage>> batch;
  std::vector<size_t> costs;
  batch.reserve(kMaxBatch);
  costs.reserve(kMaxBatch);
  size_t batch_bytes = 0;
  // False once msgChan is closed.
  const auto flush = [&] {
    if (batch.empty()) return true;
    const bool sent = msgChan->SendAll(std::span(batch), costs) == batch.size();
    batch.clear();
    costs.clear();
    batch_bytes = 0;
    return sent;
  };
  const auto done = [&] {
    if (!close_queues_) return;
    msgChan->Close();
    errChan->Close();
  };
  for (;;) {
    // Waits for the source only with nothing in hand.
    feedprobe::Result<std::unique_ptr<VRSMessage>> r =
        Next(/*wait=*/batch.empty());
    if (!r.err.ok()) {
      // A receiver that closed msgChan has given up: the error (often that
      // of its own closing of the source) is not sent, as no message is.
      if (flush() && !r.err.IsEndOfStream() && !msgChan->closed()) {
        (void)errChan->Send(feedprobe::Error::Wrap(
            "VRS parser error from " + source_id_, r.err));
      }
      return done();
    }
    if (r.value == nullptr) {  // nothing more at hand
      if (!flush()) return done();
      continue;
    }
    const size_t cost = HeldBytes(*r.value);
    batch.push_back(std::move(r.value));
    costs.push_back(cost);
    batch_bytes += cost;
    // The queue's size only shrinks meanwhile, so this never overfills it.
    if ((batch.size() == kMaxBatch || batch_bytes >= kMaxBatchBytes ||
         msgChan->size() + batch.size() >= msgChan->capacity()) &&
        !flush()) {
      return done();
    }
  }
}

}  // namespace feedprobe::vrs
