#include "feedprobe/vrs/parser.h"

#include <optional>
#include <utility>

#include "src/text/space.h"

namespace feedprobe::vrs {
namespace {

// The counters have one writer at a time, so a plain load and store will
// do: no locked instruction on the parser's path.
void Add(std::atomic<uint64_t>& counter, uint64_t n) {
  counter.store(counter.load(std::memory_order_relaxed) + n,
                std::memory_order_relaxed);
}

}  // namespace

Parser::Parser(feedprobe::Reader* r, std::string sourceID, ParserOptions opts)
    : reader(r, opts.max_line_bytes, opts.decode_unfinished_last_line),
      sourceID(std::move(sourceID)),
      limits_(opts.decode),
      stats_(opts.stats) {}

void Parser::Count(std::atomic<uint64_t> ParserStats::*counter) {
  const uint64_t read = reader.bytes_read();
  Add(stats_->bytes, read - bytes_counted_);
  bytes_counted_ = read;
  if (counter != nullptr) Add(stats_->*counter, 1);
}

std::unique_ptr<Parser> NewParser(feedprobe::Reader* r, std::string sourceID,
                                  ParserOptions opts) {
  return std::make_unique<Parser>(r, std::move(sourceID), opts);
}

feedprobe::Result<std::unique_ptr<VRSMessage>> Parser::ReadMessage() {
  for (;;) {
    feedprobe::Result<feedprobe::LineReader::Line> line = reader.ReadLine();
    if (line.err) {
      if (stats_ != nullptr) Count(nullptr);
      return {nullptr, line.err};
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
    std::unique_ptr<VRSMessage> msg = std::move(spare_);
    if (msg == nullptr && spares_ != nullptr) {
      if (std::optional<std::unique_ptr<VRSMessage>> m =
              spares_->TryReceive()) {
        msg = std::move(*m);
      }
    }
    if (msg == nullptr) msg = std::make_unique<VRSMessage>();
    if (Decode(text, msg.get())) {
      // Nothing of a failed line may reach a later message.
      msg->AcList.clear();
      msg->AcList.shrink_to_fit();
      spare_ = std::move(msg);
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
  spares_ = spares;
  for (;;) {
    feedprobe::Result<std::unique_ptr<VRSMessage>> r = ReadMessage();
    if (r.err) {
      if (r.err.IsEndOfStream()) return;
      errChan->Send(
          feedprobe::Error::Wrap("VRS parser error from " + sourceID, r.err));
      return;
    }
    const size_t cost = HeldBytes(*r.value);
    msgChan->Send(std::move(r.value), cost);
  }
}

}  // namespace feedprobe::vrs
