#include "cmd/feed-watch/fleet.h"

#include <chrono>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

namespace feed_watch {

Fleet::Fleet(WatchOptions base, const feedprobe::log::Logger* log,
             FeedSet* published, FleetLimits limits)
    : base_(std::move(base)),
      log_(log),
      published_(published),
      limits_(limits) {
  feedprobe::Result<std::unique_ptr<feedprobe::vrs::FeedSet>> set =
      feedprobe::vrs::FeedSet::Start(
          {.decode_threads = limits_.decode_threads});
  if (!set.err.ok()) {
    no_set_ = set.err.message();
    return;
  }
  // The set before the consumer that reads it.
  set_ = std::move(set.value);
  feedprobe::Result<feedprobe::sync::Thread> t = feedprobe::sync::Thread::Start(
      [this] { Consume(); }, {.name = "watch events"});
  if (!t.err.ok()) {
    no_set_ = t.err.message();
    set_.reset();
    return;
  }
  consumer_ = std::move(t.value);
}

void Fleet::Consume() {
  // Once the waiting events are taken, a pause before waiting for more, so
  // that one wake-up takes the events of many feeds rather than one each.
  constexpr auto kNap = std::chrono::milliseconds(1);
  bool napped = false;
  for (;;) {
    feedprobe::vrs::FeedEvent e;
    if (!set_->NextUntil(std::chrono::steady_clock::time_point{}, &e)) {
      if (!napped) {
        napped = true;
        std::this_thread::sleep_for(kNap);
        continue;
      }
      e = set_->Next();
    }
    napped = false;
    if (e.kind == feedprobe::vrs::FeedEvent::kDone) return;
    std::shared_ptr<Watcher> w;
    {
      feedprobe::sync::MutexLock lock(&mu_);
      const auto it = watchers_.find(e.feed);
      if (it == watchers_.end()) continue;  // removed since
      w = it->second;
    }
    w->Handle(&e);
    // The message, read, for the feed's next line.
    set_->Recycle(e.feed, std::move(e.message));
  }
}

void Fleet::Publish() {
  FeedSet::List list;
  list.reserve(running_.size());
  for (const auto& f : running_) list.push_back(f->metrics);
  published_->Set(std::move(list));
}

std::string Fleet::Start(Running* f, size_t* running) {
  if (set_ == nullptr) return no_set_.empty() ? "feed-watch stopped" : no_set_;
  if (*running >= limits_.max_running) {
    return "no file descriptor left: the descriptor limit leaves room for " +
           std::to_string(limits_.max_running) + " feeds";
  }
  WatchOptions opts = base_;
  opts.seed = base_.seed + started_++;
  // Under the lock, so that the consumer finds the watcher of the feed's
  // first event; made once the feed is in, as its metrics join the sky
  // once.
  feedprobe::sync::MutexLock lock(&mu_);
  feedprobe::Result<uint64_t> id = set_->Add(f->spec.addr, FeedOptionsOf(opts));
  if (!id.err.ok()) return std::string(id.err.message());
  f->id = id.value;
  watchers_.emplace(id.value,
                    std::make_shared<Watcher>(f->metrics, base_.sky, log_));
  ++*running;
  return "";
}

void Fleet::Remove(const Running& f) {
  if (f.id == 0 || set_ == nullptr) return;
  feedprobe::sync::MutexLock lock(&mu_);
  watchers_.erase(f.id);
  (void)set_->Remove(f.id);
}

void Fleet::LogChanges(const std::vector<FeedSpec>& feeds) const {
  std::unordered_map<std::string_view, const FeedSpec*> now, before;
  for (const FeedSpec& spec : feeds) now.emplace(spec.name, &spec);
  for (const auto& f : running_) before.emplace(f->spec.name, &f->spec);
  const auto print = [this](const std::string& name, const std::string& what) {
    log_->Print("feed-watch: reload: feed " + name + " " + what);
  };
  for (const auto& f : running_) {
    const auto it = now.find(f->spec.name);
    if (it == now.end()) {
      print(f->spec.name, "removed (" + f->spec.addr + ")");
    } else if (it->second->addr != f->spec.addr) {
      print(f->spec.name,
            "changed: " + f->spec.addr + " -> " + it->second->addr);
    }
  }
  for (const FeedSpec& spec : feeds) {
    if (before.count(spec.name) == 0) {
      print(spec.name, "added (" + spec.addr + ")");
    }
  }
}

feedprobe::Error Fleet::Apply(const std::vector<FeedSpec>& feeds) {
  if (applied_) LogChanges(feeds);
  applied_ = true;
  std::unordered_map<std::string_view, size_t> wanted;
  for (size_t i = 0; i < feeds.size(); ++i) wanted.emplace(feeds[i].name, i);
  // Indexed as feeds: the running feed each keeps, if any.
  std::vector<std::unique_ptr<Running>> ordered(feeds.size());
  size_t running = 0;
  for (auto& f : running_) {
    const auto it = wanted.find(f->spec.name);
    if (it != wanted.end() && feeds[it->second] == f->spec) {
      if (f->id != 0) ++running;
      ordered[it->second] = std::move(f);
    } else {
      // Readers see the old list until the new one is published whole;
      // the removed feeds go first, so that their descriptors are free
      // for the new ones.
      Remove(*f);
    }
  }
  size_t down = 0;
  std::string first_reason;
  for (size_t i = 0; i < feeds.size(); ++i) {
    std::unique_ptr<Running>& f = ordered[i];
    if (f == nullptr) {
      f = std::make_unique<Running>();
      f->spec = feeds[i];
      f->metrics = std::make_shared<FeedMetrics>(f->spec.name, f->spec.addr);
    }
    if (f->id != 0) continue;
    const std::string why = Start(f.get(), &running);
    if (why.empty()) continue;
    f->metrics->ConnectFailed(why);
    log_->Print("feed " + f->spec.name + ": not running: " + why);
    if (down++ == 0) first_reason = why;
  }
  running_ = std::move(ordered);
  Publish();
  if (down == 0) return feedprobe::Error();
  return feedprobe::Error::New(std::to_string(down) + " of " +
                               std::to_string(feeds.size()) +
                               " feeds not running: " + first_reason);
}

void Fleet::Stop() {
  published_->Set({});
  if (set_ != nullptr) set_->Close();
  consumer_.Join();
  for (auto& f : running_) f->id = 0;
  running_.clear();
  {
    feedprobe::sync::MutexLock lock(&mu_);
    watchers_.clear();
  }
  set_.reset();
}

}  // namespace feed_watch
