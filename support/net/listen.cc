/*
 * Turns a host and port text into a listening TCP socket and hands out accepted connections from
 * it. Listen splits the text, resolves it to candidate addresses and tries them in order until one
 * can be bound and listened on; the Listener is then built around that descriptor. Accept and Dup
 * both go through a SharedSocket::Use and report ErrClosed when it gives no descriptor.
 */
#include "support/net/listen.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

#include "feedprobe/net/dial.h"

namespace feedprobe::net {
namespace {

// Holds a copy of one socket address of either family, so the list from getaddrinfo can be freed
// before the addresses are used.
struct BindAddr {
  sockaddr_storage ss{};
  socklen_t len = 0;
};

Result<std::vector<BindAddr>> Resolve(const HostPort& hp) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // With a null node, AI_PASSIVE yields the wildcard address; without it the result would be
  // loopback. It has no effect when a host is given.
  hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
  const std::string service = std::to_string(hp.port);
  // The empty host: the IPv6 wildcard first, which takes IPv4 too.
  const char* node = hp.host.empty() ? nullptr : hp.host.c_str();
  if (node == nullptr) hints.ai_family = AF_INET6;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(node, service.c_str(), &hints, &res);
  if (rc != 0) {
    std::string ctx = "lookup " + hp.host;
    if (rc == EAI_SYSTEM) return {{}, Error::FromErrno(ctx, errno)};
    return {{}, Error::Wrap(ctx, Error::New(gai_strerror(rc)))};
  }
  Result<std::vector<BindAddr>> r;
  for (const addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    // Keeps the memcpy below within b.ss.
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    BindAddr b;
    std::memcpy(&b.ss, ai->ai_addr, ai->ai_addrlen);
    b.len = ai->ai_addrlen;
    r.value.push_back(b);
  }
  freeaddrinfo(res);
  if (node == nullptr) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(hp.port);
    v4.sin_addr.s_addr = htonl(INADDR_ANY);
    BindAddr b;
    std::memcpy(&b.ss, &v4, sizeof v4);
    b.len = sizeof v4;
    r.value.push_back(b);
  }
  return r;
}

// A bound, listening socket on b, or the reason it could not be made.
Result<int> ListenOn(const BindAddr& b, bool dual_stack, int backlog) {
  int fd = socket(b.ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return {-1, Error::FromErrno("socket", errno)};
  int one = 1;
  int zero = 0;
  const char* op = nullptr;
  // The chain stops at the first failing call, so errno still belongs to the step named in op.
  // IPV6_V6ONLY must be cleared before bind, and explicitly, because its default is a system
  // setting.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      (dual_stack && b.ss.ss_family == AF_INET6 &&
       setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) != 0)) {
    op = "setsockopt";
  } else if (bind(fd, reinterpret_cast<const sockaddr*>(&b.ss), b.len) != 0) {
    op = "bind";
  } else if (listen(fd, backlog) != 0) {
    op = "listen";
  }
  if (op != nullptr) {
    // Read errno before close, which may overwrite it.
    Error err = Error::FromErrno(op, errno);
    close(fd);
    return {-1, err};
  }
  return {fd, Error()};
}

}  // namespace

Listener::Listener(int fd) : sock_(fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  auto* sa = reinterpret_cast<sockaddr*>(&ss);
  // Asks the kernel for the bound address, so a listener requested on port 0 reports the port
  // actually assigned.
  if (getsockname(fd, sa, &len) == 0) {
    addr_ = AddrText(sa, len);
    if (ss.ss_family == AF_INET) {
      port_ = ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    } else if (ss.ss_family == AF_INET6) {
      port_ = ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    }
  } else {
    addr_ = "?";
  }
}

Result<std::unique_ptr<Conn>> Listener::Accept() {
  const std::string ctx = "accept tcp " + addr_;
  SharedSocket::Use use(sock_);
  if (use.fd() < 0) return {nullptr, Error::Wrap(ctx, ErrClosed())};
  for (;;) {
    int fd = accept4(use.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    // Checked before fd and errno: a connection that arrives during closing is dropped, and a
    // failure then is reported as ErrClosed, not as accept's own error.
    if (use.closing()) {
      if (fd >= 0) close(fd);
      return {nullptr, Error::Wrap(ctx, ErrClosed())};
    }
    if (fd >= 0) return {std::make_unique<Conn>(fd), Error()};
    // A peer that gave up before being accepted is not this socket's fault.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return {nullptr, Error::Wrap(ctx, Error::FromErrno("accept", errno))};
  }
  // The analyzer loses the Conn the returned Result owns (libstdc++ 12).
}  // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks)

Error Listener::Close() { return sock_.Close(SHUT_RDWR); }

Result<int> Listener::Dup() {
  const std::string ctx = "dup tcp " + addr_;
  SharedSocket::Use use(sock_);
  if (use.fd() < 0) return {-1, Error::Wrap(ctx, ErrClosed())};
  // The duplicate is close-on-exec from the start, and the caller must close it.
  const int fd = fcntl(use.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return {-1, Error::Wrap(ctx, Error::FromErrno("fcntl", errno))};
  return {fd, Error()};
}

Result<std::unique_ptr<Listener>> Listen(std::string_view addr, int backlog) {
  Result<HostPort> hp = SplitHostPort(addr);
  if (!hp.err.ok()) return {nullptr, Error::Wrap("listen tcp", hp.err)};
  Result<std::vector<BindAddr>> addrs = Resolve(hp.value);
  if (!addrs.err.ok()) return {nullptr, Error::Wrap("listen tcp", addrs.err)};
  Error first;
  for (const BindAddr& b : addrs.value) {
    Result<int> fd = ListenOn(b, hp.value.host.empty(), backlog);
    if (fd.err.ok()) return {std::make_unique<Listener>(fd.value), Error()};
    // Only the first candidate's failure is kept for the caller; later ones are discarded.
    if (first.ok()) {
      first = Error::Wrap(
          "listen tcp " +
              AddrText(reinterpret_cast<const sockaddr*>(&b.ss), b.len),
          fd.err);
    }
  }
  // Still ok here means the loop had no candidate to try.
  if (first.ok()) {
    first = Error::New("listen tcp " + std::string(addr) + ": no address");
  }
  return {nullptr, first};
}

}  // namespace feedprobe::net
