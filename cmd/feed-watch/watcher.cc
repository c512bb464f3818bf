/*
 * Turns the events of one feed into calls on its metrics and into log lines. Handle() carries two
 * flags from event to event: connected_ tells an ended connection from a failed dial, since both
 * arrive as the same kinds of event, and down_ keeps repeated failed dials out of the log.
 */
#include "cmd/feed-watch/watcher.h"

#include <memory>
#include <utility>

#include "support/flags/flags.h"

namespace feed_watch {

using feedprobe::vrs::FeedEvent;
using feedprobe::vrs::LineFate;

// The address and the sky are not part of the result; they reach the set and the Watcher
// separately.
feedprobe::vrs::FeedOptions FeedOptionsOf(const WatchOptions& options) {
  feedprobe::vrs::FeedOptions o;
  o.dial.timeout = options.connect_timeout;
  o.parser.max_line_bytes = options.max_line_bytes;
  o.parser.decode = feedprobe::vrs::DecodeOptions{options.max_decoded_bytes};
  o.backoff_min = options.backoff_min;
  o.backoff_max = options.backoff_max;
  o.backoff_seed = options.seed;
  return o;
}

Watcher::Watcher(std::shared_ptr<FeedMetrics> metrics, FleetSky* sky,
                 const feedprobe::log::Logger* log)
    : metrics_(std::move(metrics)), log_(log) {
  // Uses the member, as the parameter has been moved from by now.
  if (sky != nullptr) metrics_->JoinSky(sky);
}

void Watcher::Log(const std::string& what) const {
  log_->Print("feed " + metrics_->name() + ": " + what);
}

void Watcher::Handle(FeedEvent* e) {
  switch (e->kind) {
    case FeedEvent::kConnected:
      connected_ = true;
      metrics_->Connected();
      Log("connected to " + e->remote);
      return;
    case FeedEvent::kRead:
      metrics_->Read(e->bytes);
      return;
    case FeedEvent::kMessage: {
      metrics_->Decoded(e->decode_time);
      // An empty "acList" array still counts as a message; only a line without the array is passed
      // over. Its decode time has been counted either way.
      if (e->message->AcList.empty() && !e->carries_aclist) {
        metrics_->Skipped(Skip::kNoAcList);
        return;
      }
      // The message stays the event's: the fleet gives it back to the set.
      const std::chrono::nanoseconds silence =
          metrics_->Message(*e->message, WallClock::now(), MonoClock::now());
      if (silence > std::chrono::nanoseconds(0)) {
        Log("messages again after " +
            feedprobe::flags::FormatDuration(
                std::chrono::duration_cast<std::chrono::milliseconds>(
                    silence)));
      }
      return;
    }
    case FeedEvent::kPassedOver:
      // An oversized line adds no decode time, as it was not decoded.
      switch (e->fate) {
        case LineFate::kOversized:
          metrics_->Skipped(Skip::kOversized);
          return;
        case LineFate::kUndecodable:
          metrics_->Decoded(e->decode_time);
          metrics_->Skipped(Skip::kUndecodable);
          return;
        default:
          metrics_->Skipped(Skip::kBlank);
          return;
      }
    case FeedEvent::kEndOfStream:
    case FeedEvent::kError: {
      const bool eof = e->kind == FeedEvent::kEndOfStream;
      // Each failed dial is counted, but only logged while down_ is false. A connection does not
      // clear down_, so dials that fail after a logged disconnect stay silent.
      if (!connected_) {  // a failed dial
        metrics_->ConnectFailed(e->error.message());
        if (!down_) Log("cannot connect: " + std::string(e->error.message()));
        down_ = true;
        return;
      }
      // Cleared so that the next error, if no connection comes first, is taken as a failed dial.
      connected_ = false;
      // The read error itself, without the set's "VRS parser error from".
      const feedprobe::Error err = eof ? feedprobe::Error() : e->error.Unwrap();
      metrics_->Disconnected(eof, eof ? "end of stream" : err.message());
      Log(eof ? "disconnected: end of stream"
              : "disconnected: " + std::string(err.message()));
      down_ = true;
      return;
    }
    case FeedEvent::kRemoved:
    case FeedEvent::kDone:
      return;
  }
}

}  // namespace feed_watch
