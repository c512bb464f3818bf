// The serving side of feed-sim: a listener whose every client gets its own
// stream of feed lines, paced, and with the fault modes asked for.
//
// Each accepted client runs on a thread of its own with its own source of
// documents starting at document 0, so clients never share or disturb each
// other's streams; a client that goes away ends only its own stream. A
// reaping thread joins each client's thread as soon as its stream has ended,
// so a client that left holds nothing. At most max_clients clients are
// served at once: one beyond is closed at once, with a log line. Stop()
// may be called from any thread: it ends the accept loop and every stream
// (waking those blocked in a write to a client that does not read), and
// Serve() returns once every client thread has been joined.
//
// Ownership: the Server owns the listener, the client connections and their
// threads, and each stream its DocumentSource; the logger passed in must
// outlive it.
#ifndef FEEDPROBE_CMD_FEED_SIM_SERVER_H_
#define FEEDPROBE_CMD_FEED_SIM_SERVER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "feedprobe/error.h"
#include "feedprobe/net/conn.h"
#include "feedprobe/sync/mutex.h"
#include "feedprobe/sync/stop_event.h"
#include "feedprobe/sync/thread.h"
#include "feedprobe/sync/thread_annotations.h"
#include "support/log/logger.h"
#include "support/net/listen.h"

namespace feed_sim {

// Where one client's documents come from: the traffic model or a capture.
class DocumentSource {
 public:
  virtual ~DocumentSource() = default;
  // Appends document number index (from 0) to *out, without a line end;
  // false when the source has no such document (the end of a capture).
  virtual bool Append(uint64_t index, std::string* out) = 0;
};

// Makes a fresh source for each client.
using SourceFactory = std::function<std::unique_ptr<DocumentSource>()>;

struct StreamOptions {
  // Pause between two documents; zero sends as fast as the client reads.
  std::chrono::nanoseconds pause = std::chrono::seconds(1);
  // After this many documents end the stream in order (FIN) or with a
  // reset (RST); 0 for never. The first reached applies.
  int64_t close_after = 0;
  int64_t reset_after = 0;
  // The chance, before each document, of an extra line that does not
  // decode (a blank line among them).
  double garbage = 0;
  // Write the stream in pieces of at most this many bytes (0: whole
  // lines), with delay between two pieces.
  int64_t chunk = 0;
  std::chrono::nanoseconds delay{0};
  bool crlf = false;
  // Seeds the choice of garbage lines.
  uint64_t seed = 1;
};

class Server {
 public:
  // max_clients > 0.
  Server(std::unique_ptr<feedprobe::net::Listener> listener,
         SourceFactory sources, StreamOptions options, int64_t max_clients,
         const feedprobe::log::Logger* log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Accepts clients until Stop(), then ends every stream and returns.
  void Serve();
  void Stop();

 private:
  struct Session {
    std::unique_ptr<feedprobe::net::Conn> conn;
    feedprobe::sync::Thread thread;
    // Both guarded by Server::mu_. The stream's own thread reads started,
    // never the Thread, which its joiner writes.
    bool started = false;  // Admit() has handed the session its thread
    bool done = false;
  };

  // Serves one accepted client, or refuses it when max_clients are served.
  void Admit(std::unique_ptr<feedprobe::net::Conn> conn) FP_EXCLUDES(mu_);

  // The whole life of one client's stream, on its thread.
  void Stream(Session* session) FP_EXCLUDES(mu_);
  // Writes data, cut into pieces when asked; false when the client is gone
  // or the server stops.
  bool Send(feedprobe::net::Conn* conn, const std::string& data,
            bool* first_piece, feedprobe::Error* err);
  // Joins the threads of the streams that have ended.
  void JoinFinished() FP_EXCLUDES(mu_);
  // The reaping thread: JoinFinished whenever a stream has ended, until
  // StopReaping().
  void Reap() FP_EXCLUDES(mu_);
  void StopReaping() FP_EXCLUDES(mu_);
  // Ends every stream and joins its thread.
  void EndAll() FP_EXCLUDES(mu_);

  std::unique_ptr<feedprobe::net::Listener> listener_;
  SourceFactory sources_;
  const StreamOptions options_;
  const int64_t max_clients_;
  const feedprobe::log::Logger* log_;
  feedprobe::sync::StopEvent stop_;

  feedprobe::sync::Mutex mu_;
  // The list, not the conns.
  std::list<Session> sessions_ FP_GUARDED_BY(mu_);
  int64_t streaming_ FP_GUARDED_BY(mu_) = 0;  // sessions not done
  // A stream ended since the last reaping.
  bool ended_ FP_GUARDED_BY(mu_) = false;
  bool reaping_ FP_GUARDED_BY(mu_) = true;  // until StopReaping()
  feedprobe::sync::CondVar reap_cv_;
  feedprobe::sync::Thread reaper_;  // of the Serve() thread alone
};

}  // namespace feed_sim

#endif  // FEEDPROBE_CMD_FEED_SIM_SERVER_H_
