// many_feeds: reads several live VRS feeds at once on one event loop and
// prints "FEED: Message N: K aircraft" for each message, FEED being the
// address as given, until every feed has ended (or, with -reconnect, until
// SIGINT or SIGTERM). It waits on the set's descriptor with poll(2), as a
// program with an event loop of its own would.
//
//   many_feeds [-reconnect] HOST:PORT...
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <feedprobe/sync/signal.h>
#include <feedprobe/vrs/feed_set.h>

using feedprobe::vrs::FeedEvent;

int main(int argc, char** argv) {
  const bool reconnect = argc > 1 && std::strcmp(argv[1], "-reconnect") == 0;
  const int first = reconnect ? 2 : 1;
  if (argc <= first) {
    std::fprintf(stderr, "usage: many_feeds [-reconnect] HOST:PORT...\n");
    return 2;
  }
  // Each feed is known by its address alone: one given twice could not be
  // told from its twin.
  for (int i = first; i < argc; ++i) {
    for (int j = first; j < i; ++j) {
      if (std::strcmp(argv[i], argv[j]) == 0) {
        std::fprintf(stderr, "many_feeds: %s given twice\n", argv[i]);
        return 2;
      }
    }
  }
  auto [set, err] = feedprobe::vrs::FeedSet::Start();
  std::map<uint64_t, std::string> names;
  for (int i = first; err.ok() && i < argc; ++i) {
    feedprobe::vrs::FeedOptions opts;
    opts.reconnect = reconnect;
    feedprobe::Result<uint64_t> id = set->Add(argv[i], opts);
    err = id.err;
    names[id.value] = argv[i];
  }
  // Ctrl+C closes the set, even while every feed is silent; its last event
  // is then kDone.
  feedprobe::Result<std::unique_ptr<feedprobe::sync::SignalForwarder>> signals;
  if (err.ok()) {
    signals = feedprobe::sync::SignalForwarder::Start(
        {SIGINT, SIGTERM}, [s = set.get()](int) { s->Close(); });
    err = signals.err;
  }
  if (!err.ok()) {
    std::fprintf(stderr, "many_feeds: %s\n",
                 std::string(err.message()).c_str());
    return 1;
  }
  std::map<uint64_t, long> counts;
  size_t over = 0;
  int status = 0;
  while (over < names.size()) {
    pollfd p{set->fd(), POLLIN, 0};
    if (poll(&p, 1, -1) < 0) continue;  // interrupted: look again
    FeedEvent e;
    // Takes what waits, without waiting.
    while (set->NextUntil(std::chrono::steady_clock::now(), &e)) {
      const std::string& name = names[e.feed];
      if (e.kind == FeedEvent::kMessage) {
        std::printf("%s: Message %ld: %zu aircraft\n", name.c_str(),
                    ++counts[e.feed], e.message->AcList.size());
        // Decoded into again: a steady feed then allocates nothing.
        set->Recycle(e.feed, std::move(e.message));
      } else if (e.kind == FeedEvent::kEndOfStream) {
        std::printf("%s: end of stream\n", name.c_str());
        if (!reconnect) ++over;
      } else if (e.kind == FeedEvent::kError) {
        std::fprintf(stderr, "many_feeds: %s: %s\n", name.c_str(),
                     std::string(e.error.message()).c_str());
        if (!reconnect) {
          status = 1;
          ++over;
        }
      } else if (e.kind == FeedEvent::kDone) {
        return status;
      }
    }
    std::fflush(stdout);
  }
  return status;
}
