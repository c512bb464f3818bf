#include "cmd/feed-watch/fleet.h"

#include <string_view>
#include <unordered_map>
#include <utility>

namespace feed_watch {

Fleet::Fleet(WatchOptions base, const feedprobe::log::Logger* log,
             FeedSet* published, FleetLimits limits)
    : base_(std::move(base)),
      log_(log),
      published_(published),
      limits_(std::move(limits)) {}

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

std::string Fleet::Start(Running* f, size_t* running) {
  if (*running >= limits_.max_running) {
    return "no file descriptor left: the descriptor limit leaves room for " +
           std::to_string(limits_.max_running) + " feeds";
  }
  WatchOptions opts = base_;
  opts.addr = f->spec.addr;
  opts.seed = base_.seed + started_++;
  f->watcher =
      std::make_unique<Watcher>(f->metrics.get(), opts, &f->stop, log_);
  std::function<void()> body = [w = f->watcher.get()] { w->Run(); };
  feedprobe::Result<feedprobe::sync::Thread> t =
      limits_.start_thread
          ? limits_.start_thread(std::move(body))
          : feedprobe::sync::Thread::Start(std::move(body), {.name = "watch"});
  if (!t.err.ok()) {
    f->watcher.reset();
    return std::string(t.err.message());
  }
  f->thread = std::move(t.value);
  ++*running;
  return "";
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
  std::vector<std::unique_ptr<Running>> gone;
  size_t running = 0;
  for (auto& f : running_) {
    const auto it = wanted.find(f->spec.name);
    if (it != wanted.end() && feeds[it->second] == f->spec) {
      if (f->thread.joinable()) ++running;
      ordered[it->second] = std::move(f);
    } else {
      gone.push_back(std::move(f));
    }
  }
  // Readers see the old set until the new one is published whole; the
  // removed feeds stop first, so that their descriptors are free for the
  // new ones.
  StopAll(&gone);
  size_t down = 0;
  std::string first_reason;
  for (size_t i = 0; i < feeds.size(); ++i) {
    std::unique_ptr<Running>& f = ordered[i];
    if (f == nullptr) {
      f = std::make_unique<Running>();
      f->spec = feeds[i];
      f->metrics = std::make_shared<FeedMetrics>(f->spec.name, f->spec.addr);
    }
    if (f->thread.joinable()) continue;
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
  StopAll(&running_);
}

}  // namespace feed_watch
