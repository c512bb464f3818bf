/*
 * Brings the running watchers into line with a list of feeds, and stops them. Apply sorts out the
 * feeds that go, publishes the rest, joins the removed threads, then starts what is new and
 * publishes again.
 */
#include "cmd/feed-watch/fleet.h"

#include <algorithm>
#include <utility>

namespace feed_watch {

// Every feed is told to stop before the first join, so the waits overlap instead of adding up.
void Fleet::StopAll(std::vector<std::unique_ptr<Running>>* feeds) {
  for (auto& f : *feeds) f->stop.Stop();
  for (auto& f : *feeds) {
    if (f->watcher != nullptr) f->watcher->Stop();
  }
  for (auto& f : *feeds) f->thread.Join();
  feeds->clear();
}

void Fleet::Publish() {
  FeedSet::List list;
  list.reserve(running_.size());
  for (const auto& f : running_) list.push_back(f->metrics);
  published_->Set(std::move(list));
}

feedprobe::Error Fleet::Apply(const std::vector<FeedSpec>& feeds) {
  std::vector<std::unique_ptr<Running>> kept, gone;
  for (auto& f : running_) {
    const bool stays =
        std::find(feeds.begin(), feeds.end(), f->spec) != feeds.end();
    (stays ? kept : gone).push_back(std::move(f));
  }
  running_.clear();
  // The removed feeds' series go before their threads are joined.
  running_ = std::move(kept);
  Publish();
  StopAll(&gone);

  // The new order is the list's: kept feeds move to their places.
  std::vector<std::unique_ptr<Running>> ordered;
  feedprobe::Error err;
  for (const FeedSpec& spec : feeds) {
    // Entries already moved to their places stay behind as null, hence the check.
    const auto it = std::find_if(
        running_.begin(), running_.end(),
        [&](const auto& f) { return f != nullptr && f->spec == spec; });
    if (it != running_.end()) {
      ordered.push_back(std::move(*it));
      continue;
    }
    // After a failed start the loop goes on without starting more, so that kept feeds further down
    // the list still reach ordered.
    if (!err.ok()) continue;
    auto f = std::make_unique<Running>();
    f->spec = spec;
    f->metrics = std::make_shared<FeedMetrics>(spec.name, spec.addr);
    WatchOptions opts = base_;
    opts.addr = spec.addr;
    opts.seed = base_.seed + started_++;
    // The watcher's pointers into the Running stay good when f is moved, as only the unique_ptr
    // moves.
    f->watcher =
        std::make_unique<Watcher>(f->metrics.get(), opts, &f->stop, log_);
    feedprobe::Result<feedprobe::sync::Thread> t =
        feedprobe::sync::Thread::Start([w = f->watcher.get()] { w->Run(); },
                                       {.name = "watch"});
    if (!t.err.ok()) {
      err = t.err;
      continue;
    }
    f->thread = std::move(t.value);
    ordered.push_back(std::move(f));
  }
  running_ = std::move(ordered);
  Publish();
  return err;
}

void Fleet::Stop() {
  published_->Set({});
  StopAll(&running_);
}

}  // namespace feed_watch
