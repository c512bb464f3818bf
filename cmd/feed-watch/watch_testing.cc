/*
 * Runs the built programs as child processes and talks to them over loopback as an outside client
 * would. A start helper puts the listen address in front of the caller's arguments, and Served
 * learns the real port from the first line the program prints. Requests go over a plain socket,
 * and Metric() builds on them to read one value from a scrape. Failures come back as values (port
 * 0, status 0, -1, false), so the calling test has to check them.
 */
#include "cmd/feed-watch/watch_testing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "cmd/feed-watch/exposition_check.h"

namespace feed_watch::testing {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Each early return leaves port_ at 0, which makes ok() false.
Served::Served(std::vector<std::string> argv, std::string_view prefix) {
  proc_ = Subprocess::Start(std::move(argv));
  if (proc_ == nullptr || !proc_->WaitForStdout("\n", seconds(20))) return;
  const std::string& out = proc_->out();
  if (out.rfind(prefix, 0) != 0) return;
  const size_t colon = out.find_last_of(':', out.find('\n'));
  port_ = std::stoi(out.substr(colon + 1));
}

// Needs a process that was started. One that is ended by a signal, or is still running after 30 s,
// gives -1.
int Served::Stop() {
  proc_->Signal(SIGTERM);
  const Subprocess::Exit exit = proc_->Wait(seconds(30));
  return exit.exited ? exit.code : -1;
}

std::unique_ptr<Served> StartSim(std::vector<std::string> args, int port) {
  args.insert(args.begin(), {FP_BIN_DIR "/feed-sim", "-listen",
                             "127.0.0.1:" + std::to_string(port)});
  return std::make_unique<Served>(std::move(args), "feed-sim: listening on ");
}

std::unique_ptr<Served> StartWatch(std::vector<std::string> args) {
  args.insert(args.begin(),
              {FP_BIN_DIR "/feed-watch", "-listen", "127.0.0.1:0"});
  return std::make_unique<Served>(std::move(args), "feed-watch: listening on ");
}

HttpReply HttpRequest(int port, std::string_view request,
                      milliseconds timeout) {
  HttpReply reply;
  // One deadline for the whole reply, so a server that sends a little at a time cannot extend the
  // wait.
  const Clock::time_point deadline = Clock::now() + timeout;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the test
  // program.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[16384];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  const size_t end = got.find("\r\n\r\n");
  // After a time-out, whatever has arrived is still parsed, so the body may be incomplete. In
  // "HTTP/1.1 200 OK" the status is the three characters from index 9.
  if (got.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return reply;
  reply.status = std::stoi(got.substr(9, 3));
  reply.head = got.substr(0, end);
  reply.body = got.substr(end + 4);
  return reply;
}

// HttpRequest reads until the server closes; without "Connection: close" it could wait out the
// whole timeout.
HttpReply HttpGet(int port, std::string_view path, milliseconds timeout) {
  return HttpRequest(port,
                     "GET " + std::string(path) +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
                         "close\r\n\r\n",
                     timeout);
}

double Metric(int port, const std::string& series) {
  const HttpReply r = HttpGet(port, "/metrics");
  if (r.status != 200) return -1;
  const ExpositionCheck check = CheckExposition(r.body);
  const auto it = check.samples.find(series);
  return it == check.samples.end() ? -1 : it->second;
}

// Steps on by one character, so "aa" occurs twice in "aaa".
size_t Occurrences(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

bool Eventually(const std::function<bool()>& cond, milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    // Tested before the deadline, so even a timeout of zero tries once.
    if (cond()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

}  // namespace feed_watch::testing
