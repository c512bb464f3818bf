#include "feedprobe/vrs/parser.h"

#include <algorithm>
#include <span>
#include <utility>

#include "src/text/space.h"

namespace feedprobe::vrs {

Parser::Parser(feedprobe::Reader* r, std::string sourceID, ParserOptions opts)
    : reader_(r, opts.max_line_bytes),
      source_id_(std::move(sourceID)),
      limits_(opts.decode) {}

std::unique_ptr<Parser> NewParser(feedprobe::Reader* r, std::string sourceID,
                                  ParserOptions opts) {
  return std::make_unique<Parser>(r, std::move(sourceID), opts);
}

feedprobe::Result<std::unique_ptr<VRSMessage>> Parser::ReadMessage() {
  return Next(/*wait=*/true);
}

feedprobe::Result<std::unique_ptr<VRSMessage>> Parser::Next(bool wait) {
  for (;;) {
    feedprobe::Result<feedprobe::LineReader::Line> line =
        wait ? reader_.ReadLine() : reader_.TryReadLine();
    if (!line.err.ok()) return {nullptr, line.err};
    if (line.value.none) return {nullptr, feedprobe::Error()};
    if (line.value.oversized) continue;
    const std::string_view text = feedprobe::TrimSpace(line.value.text);
    if (text.empty()) continue;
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
    if (!DecodeMessage(text, msg.get(), limits_, &hints_).ok()) {
      // Nothing of a failed line may reach a later message.
      msg->AcList.clear();
      msg->AcList.shrink_to_fit();
      free_.push_back(std::move(msg));
      continue;
    }
    return {std::move(msg), feedprobe::Error()};
  }
}

void Parser::ParseStream(MessageQueue* msgChan, ErrorQueue* errChan,
                         MessageQueue* spares) {
  spares_ = spares;
  free_.reserve(kMaxBatch + 1);
  std::vector<std::unique_ptr<VRSMessage>> batch;
  std::vector<size_t> costs;
  batch.reserve(kMaxBatch);
  costs.reserve(kMaxBatch);
  size_t batch_bytes = 0;
  const auto flush = [&] {
    if (batch.empty()) return;
    msgChan->SendAll(std::span(batch), costs);
    batch.clear();
    costs.clear();
    batch_bytes = 0;
  };
  for (;;) {
    // Waits for the source only with nothing in hand.
    feedprobe::Result<std::unique_ptr<VRSMessage>> r =
        Next(/*wait=*/batch.empty());
    if (!r.err.ok()) {
      flush();
      if (r.err.IsEndOfStream()) return;
      errChan->Send(
          feedprobe::Error::Wrap("VRS parser error from " + source_id_, r.err));
      return;
    }
    if (r.value == nullptr) {  // nothing more at hand
      flush();
      continue;
    }
    const size_t cost = HeldBytes(*r.value);
    batch.push_back(std::move(r.value));
    costs.push_back(cost);
    batch_bytes += cost;
    // The queue's size only shrinks meanwhile, so this never overfills it.
    if (batch.size() == kMaxBatch || batch_bytes >= kMaxBatchBytes ||
        msgChan->size() + batch.size() >= msgChan->capacity()) {
      flush();
    }
  }
}

}  // namespace feedprobe::vrs
