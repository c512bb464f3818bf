/*
 * Plays the server side of a TCP connection for a test, one client at a time. Start() opens the
 * listener, Accept() sets client_fd_, and the methods that send, receive or end the connection
 * work on that descriptor. A value of -1 means no descriptor, and the send and receive loops then
 * end at once.
 */
#include "support/testing/server.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace feedprobe::testing {

std::unique_ptr<TestServer> TestServer::Start(const char* ip, int backlog) {
  // Zeroed, so the port stays 0 and bind picks a free one; getsockname then writes the real port
  // back into ss.
  sockaddr_storage ss{};
  socklen_t len;
  const bool v6 = std::strchr(ip, ':') != nullptr;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, ip, &a->sin6_addr) != 1) return nullptr;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    if (inet_pton(AF_INET, ip, &a->sin_addr) != 1) return nullptr;
    len = sizeof *a;
  }
  int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  auto s = std::unique_ptr<TestServer>(new TestServer);
  // Handed over before bind, so that the early return below closes the socket through the
  // destructor.
  s->listen_fd_ = fd;
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
      listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return nullptr;
  }
  s->port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return s;
}

TestServer::~TestServer() {
  if (client_fd_ >= 0) close(client_fd_);
  if (parked_fd_ >= 0) close(parked_fd_);
  if (listen_fd_ >= 0) close(listen_fd_);
}

bool TestServer::Accept(std::chrono::milliseconds timeout) {
  pollfd p{listen_fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
  // Reached only when a new client is waiting, so a time-out leaves the earlier connection open.
  if (client_fd_ >= 0) close(client_fd_);
  client_fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client_fd_ < 0) return false;
  int on = 1;
  setsockopt(client_fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return true;
}

void TestServer::Send(std::string_view data) {
  while (client_fd_ >= 0 && !data.empty()) {
    // MSG_NOSIGNAL: a client that went away must not kill the test.
    ssize_t n = send(client_fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

size_t TestServer::SendFor(std::string_view data,
                           std::chrono::milliseconds stall) {
  size_t sent = 0;
  while (client_fd_ >= 0 && sent < data.size()) {
    ssize_t n = send(client_fd_, data.data() + sent, data.size() - sent,
                     MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
    // The stall time starts afresh at each poll. It limits one pause, not the whole call: with a
    // stall of 200 ms, a client that makes room every 150 ms keeps the sending going.
    pollfd p{client_fd_, POLLOUT, 0};
    int r = poll(&p, 1, static_cast<int>(stall.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
  }
  return sent;
}

bool TestServer::WaitDelivered(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int queued = 0;
    // On Linux this counts the bytes in the send queue that are not yet acknowledged, sent or not,
    // so 0 means the client's TCP has them all. The client program may still not have read them.
    if (ioctl(client_fd_, SIOCOUTQ, &queued) != 0) return false;
    if (queued == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(1000);
  }
}

std::string TestServer::Receive(std::chrono::milliseconds timeout) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (client_fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{client_fd_, POLLIN, 0};
    // A time-out or an interrupted poll goes back to the top, where the time left decides whether
    // to stop.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = recv(client_fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // 0 means the client closed its side; what came before is still returned.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

void TestServer::Close() {
  if (client_fd_ >= 0) close(client_fd_);
  client_fd_ = -1;
}

void TestServer::Reset() {
  if (client_fd_ < 0) return;
  // Lingering switched on with a time of 0 makes close send a reset and discard unsent data. Call
  // WaitDelivered() first when the client must get what was sent.
  linger l{1, 0};
  setsockopt(client_fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  Close();
}

bool TestServer::Vanish() {
  if (client_fd_ < 0) return false;
  // A socket filter that keeps no byte of any segment drops it.
  sock_filter drop[] = {{BPF_RET | BPF_K, 0, 0, 0}};
  // The filter is attached to the accepted socket alone, so the listener still takes new
  // connections.
  const sock_fprog prog{1, drop};
  return setsockopt(client_fd_, SOL_SOCKET, SO_ATTACH_FILTER, &prog,
                    sizeof prog) == 0;
}

bool TestServer::FillBacklog() {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return false;
  }
  // The kernel completes this handshake without an accept, so connect returns while the connection
  // sits in the queue. It keeps its place until accepted, and a later Accept() would take this
  // connection first.
  parked_fd_ = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return parked_fd_ >= 0 &&
         connect(parked_fd_, reinterpret_cast<sockaddr*>(&ss), len) == 0;
}

void TestServer::StopListening() {
  // An accepted client has its own descriptor and stays connected.
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
}

}  // namespace feedprobe::testing
