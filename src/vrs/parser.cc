#include "feedprobe/vrs/parser.h"

#include <algorithm>
#include <span>
#include <string>
#include <system_error>
#include <utility>

namespace feedprobe::vrs {
namespace {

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

Parser::Parser(feedprobe::Reader* r, std::string sourceID,
               const ParserOptions& opts)
    : lines_(r, opts),
      options_error_(CheckParserOptions(opts)),
      source_id_(std::move(sourceID)),
      close_queues_(opts.close_queues) {}

std::unique_ptr<Parser> NewParser(feedprobe::Reader* r, std::string sourceID,
                                  const ParserOptions& opts) {
  return std::make_unique<Parser>(r, std::move(sourceID), opts);
}

feedprobe::Result<std::unique_ptr<VRSMessage>> Parser::ReadMessage() {
  const InUse in_use(&busy_);
  if (!in_use.ok()) return {nullptr, ErrBusy()};
  if (!options_error_.ok()) return {nullptr, options_error_};
  return Next(Wait::kBlock);
}

feedprobe::Result<std::unique_ptr<VRSMessage>> Parser::Next(Wait wait) {
  for (;;) {
    if (msg_ == nullptr) {
      if (free_.empty() && spares_ != nullptr &&
          spares_->TryReceiveSome(&free_, kMaxBatch) > 1) {
        std::reverse(free_.begin(), free_.end());  // the oldest spare first
      }
      if (!free_.empty()) {
        msg_ = std::move(free_.back());
        free_.pop_back();
      }
      if (msg_ == nullptr) msg_ = std::make_unique<VRSMessage>();
    }
    LineFate fate;
    if (feedprobe::Error err = lines_.Next(msg_.get(), &fate, wait);
        !err.ok()) {
      return {nullptr, std::move(err)};
    }
    switch (fate.kind) {
      case LineFate::kMessage:
        return {std::move(msg_), feedprobe::Error()};
      case LineFate::kNothingAtHand:
        return {nullptr, feedprobe::Error()};
      default:  // a line passed over
        break;
    }
  }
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
        Next(batch.empty() ? Wait::kBlock : Wait::kNoWait);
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
