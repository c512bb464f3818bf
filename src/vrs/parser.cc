#include "feedprobe/vrs/parser.h"

#include <optional>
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
  for (;;) {
    feedprobe::Result<feedprobe::LineReader::Line> line = reader_.ReadLine();
    if (!line.err.ok()) return {nullptr, line.err};
    if (line.value.oversized) continue;
    const std::string_view text = feedprobe::TrimSpace(line.value.text);
    if (text.empty()) continue;
    std::unique_ptr<VRSMessage> msg = std::move(spare_);
    if (msg == nullptr && spares_ != nullptr) {
      if (std::optional<std::unique_ptr<VRSMessage>> m =
              spares_->TryReceive()) {
        msg = std::move(*m);
      }
    }
    if (msg == nullptr) msg = std::make_unique<VRSMessage>();
    if (!DecodeMessage(text, msg.get(), limits_, &hints_).ok()) {
      // Nothing of a failed line may reach a later message.
      msg->AcList.clear();
      msg->AcList.shrink_to_fit();
      spare_ = std::move(msg);
      continue;
    }
    return {std::move(msg), feedprobe::Error()};
  }
}

void Parser::ParseStream(MessageQueue* msgChan, ErrorQueue* errChan,
                         MessageQueue* spares) {
  spares_ = spares;
  for (;;) {
    feedprobe::Result<std::unique_ptr<VRSMessage>> r = ReadMessage();
    if (!r.err.ok()) {
      if (r.err.IsEndOfStream()) return;
      errChan->Send(
          feedprobe::Error::Wrap("VRS parser error from " + source_id_, r.err));
      return;
    }
    const size_t cost = HeldBytes(*r.value);
    msgChan->Send(std::move(r.value), cost);
  }
}

}  // namespace feedprobe::vrs
