// Helpers for the tests that run the built feed-watch against feed-sim:
// starting both on free loopback ports, plain HTTP requests, reading a
// /metrics page and waiting for a condition.
#ifndef FEEDPROBE_CMD_FEED_WATCH_WATCH_TESTING_H_
#define FEEDPROBE_CMD_FEED_WATCH_WATCH_TESTING_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/testing/subprocess.h"

namespace feed_watch::testing {

using feedprobe::testing::Subprocess;

// A command that prints "<prefix>HOST:PORT\n" first: feed-sim or feed-watch.
class Served {
 public:
  // Starts argv and waits for its listening line.
  Served(std::vector<std::string> argv, std::string_view prefix);
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  Subprocess& proc() { return *proc_; }
  // Stops it with SIGTERM; its exit status, -1 when it did not exit.
  int Stop();

 private:
  std::unique_ptr<Subprocess> proc_;
  int port_ = 0;
};

// feed-sim on 127.0.0.1:port (0: a free one) with more arguments.
std::unique_ptr<Served> StartSim(std::vector<std::string> args, int port = 0);
// feed-watch on a free port with the given arguments.
std::unique_ptr<Served> StartWatch(std::vector<std::string> args);

struct HttpReply {
  int status = 0;  // 0 when no reply came
  std::string head;
  std::string body;
};

// Sends request (a whole HTTP request) to 127.0.0.1:port and reads the reply
// until the server closes, within timeout.
HttpReply HttpRequest(int port, std::string_view request,
                      std::chrono::milliseconds timeout);
// "GET path HTTP/1.1" with Connection: close.
HttpReply HttpGet(int port, std::string_view path,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The value of one series on port's /metrics ("feed_up{feed=\"a\"}"), or -1
// when the page does not have it or does not come.
double Metric(int port, const std::string& series);

// How many times what occurs in text, overlapping ones counted.
size_t Occurrences(std::string_view text, std::string_view what);

// Polls until cond() holds or timeout passes; whether it held.
bool Eventually(const std::function<bool()>& cond,
                std::chrono::milliseconds timeout);

}  // namespace feed_watch::testing

#endif  // FEEDPROBE_CMD_FEED_WATCH_WATCH_TESTING_H_
