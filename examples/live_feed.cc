// live_feed: prints "Message N: K aircraft" for each message of a live VRS
// feed until SIGINT or SIGTERM, and "end of stream" when the server ends
// the stream, then exits; with -reconnect it connects again instead.
//
//   live_feed [-reconnect] HOST PORT
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <feedprobe/sync/signal.h>
#include <feedprobe/vrs/session.h>

using feedprobe::vrs::SessionEvent;

int main(int argc, char** argv) {
  const bool reconnect = argc == 4 && std::strcmp(argv[1], "-reconnect") == 0;
  if (argc != (reconnect ? 4 : 3)) {
    std::fprintf(stderr, "usage: live_feed [-reconnect] HOST PORT\n");
    return 2;
  }
  const std::string addr = std::string(argv[argc - 2]) + ":" + argv[argc - 1];
  feedprobe::vrs::SessionOptions opts;
  opts.reconnect = reconnect;
  auto [session, err] = feedprobe::vrs::Session::Start(addr, opts);
  // Ctrl+C stops the session, even while the feed is silent; Next() then
  // returns kDone.
  feedprobe::Result<std::unique_ptr<feedprobe::sync::SignalForwarder>> signals;
  if (err.ok()) {
    signals = feedprobe::sync::SignalForwarder::Start(
        {SIGINT, SIGTERM}, [s = session.get()](int) { s->Stop(); });
    err = signals.err;
  }
  if (!err.ok()) {
    std::fprintf(stderr, "live_feed: %s\n", std::string(err.message()).c_str());
    return 1;
  }
  int status = 0;
  for (long n = 1;;) {
    SessionEvent e = session->Next();
    if (e.kind == SessionEvent::kMessage) {
      std::printf("Message %ld: %zu aircraft\n", n++, e.message->AcList.size());
    } else if (e.kind == SessionEvent::kEndOfStream) {
      std::printf("end of stream\n");
    } else if (e.kind == SessionEvent::kError) {
      std::fprintf(stderr, "live_feed: %s\n",
                   std::string(e.error.message()).c_str());
      if (!reconnect) status = 1;
    } else if (e.kind == SessionEvent::kDone) {
      return status;
    }
    std::fflush(stdout);
  }
}
