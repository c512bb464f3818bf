/*
 * Wraps a TCP socket so that one thread may close it while others read or write. An operation
 * holds a Use while it touches the descriptor; state_ counts the Uses and carries the kClosed
 * mark. Close() sets the mark, shuts the socket down to wake blocked calls, and releases the
 * descriptor only when the count is back to zero, so that no operation works on a number the
 * system has given out again.
 */
#include "feedprobe/net/conn.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

namespace feedprobe::net {
namespace {

std::string SockName(int fd, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  auto* sa = reinterpret_cast<sockaddr*>(&ss);
  int rc = peer ? getpeername(fd, sa, &len) : getsockname(fd, sa, &len);
  if (rc != 0) return "?";
  return AddrText(sa, len);
}

}  // namespace

const Error& ErrClosed() {
  static const Error* const kError =
      new Error(Error::New("use of closed network connection"));
  return *kError;
}

std::string AddrText(const sockaddr* sa, socklen_t len) {
  if (sa->sa_family != AF_INET && sa->sa_family != AF_INET6) return "?";
  // An IPv4 peer of a dual-stack socket reads as the IPv4 address it is.
  if (sa->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      sockaddr_in v4{};
      v4.sin_family = AF_INET;
      v4.sin_port = v6->sin6_port;
      // The last 4 of the 16 bytes hold the IPv4 address. Address and port are in network order on
      // both sides, so no bytes are swapped.
      std::memcpy(&v4.sin_addr, &v6->sin6_addr.s6_addr[12], 4);
      return AddrText(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
    }
  }
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  // The numeric flags keep this from asking a name server, which could block.
  if (getnameinfo(sa, len, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  std::string text;
  if (sa->sa_family == AF_INET6) {
    text.append("[").append(host).append("]");
  } else {
    text.append(host);
  }
  return text.append(":").append(port);
}

SharedSocket::Use::Use(SharedSocket& s) : s_(s), fd_(-1) {
  // Counts itself in before looking at the mark: with the check first, Close() could release the
  // descriptor between the two steps. If the mark is set, fd_ stays -1, and the destructor still
  // takes the count back.
  if ((s_.state_.fetch_add(1, std::memory_order_acquire) & kClosed) == 0) {
    fd_ = s_.fd_;
  }
}

SharedSocket::Use::~Use() {
  uint64_t left = s_.state_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  // The last Use out after Close() began lets Close() release the fd.
  if (left == kClosed) s_.state_.notify_all();
}

bool SharedSocket::Use::closing() const {
  return (s_.state_.load(std::memory_order_acquire) & kClosed) != 0;
}

Error SharedSocket::Close(int how) {
  // Only the first caller gets past this. A later one returns success at once, perhaps before the
  // descriptor is released.
  if (state_.fetch_or(kClosed, std::memory_order_acq_rel) & kClosed) {
    return Error();
  }
  // Wakes recv, send and accept calls blocked on the socket; they then see
  // the closed mark and return ErrClosed(). ENOTCONN (never connected, or
  // already shut down) is of no concern here.
  (void)shutdown(fd_, how);
  // Equality with kClosed means that the mark is set and no Use is left. A thread that holds a
  // Use, such as one inside the callback of Control(), must therefore not call Close(), or it
  // would wait for itself for ever.
  for (uint64_t s = state_.load(std::memory_order_acquire); s != kClosed;
       s = state_.load(std::memory_order_acquire)) {
    state_.wait(s, std::memory_order_acquire);
  }
  // close(2) is not retried on EINTR: on Linux the descriptor is gone.
  if (close(fd_) != 0 && errno != EINTR)
    return Error::FromErrno("close", errno);
  return Error();
}

Conn::Conn(int fd)
    : sock_(fd), local_(SockName(fd, false)), remote_(SockName(fd, true)) {}

// A non-zero taken_errno makes Receive() report that error where it would otherwise report end of
// stream. The remote text is used when the socket cannot name its peer.
Conn::Conn(int fd, std::string_view remote, int taken_errno)
    : sock_(fd),
      taken_errno_(taken_errno),
      local_(SockName(fd, false)),
      remote_(SockName(fd, true) == "?" ? std::string(remote)
                                        : SockName(fd, true)) {}

Conn::~Conn() { (void)Close(); }

std::string Conn::Context(std::string_view op) const {
  std::string s(op);
  return s.append(" tcp ").append(local_).append("->").append(remote_);
}

Result<size_t> Conn::Read(std::span<char> buf) { return Receive(buf, 0); }

Result<size_t> Conn::TryRead(std::span<char> buf) {
  return Receive(buf, MSG_DONTWAIT);
}

Result<size_t> Conn::Receive(std::span<char> buf, int flags) {
  SharedSocket::Use use(sock_);
  if (use.fd() < 0) return {0, Error::Wrap(Context("read"), ErrClosed())};
  for (;;) {
    ssize_t n = recv(use.fd(), buf.data(), buf.size(), flags);
    // A read woken by Close() reports the close, not the shutdown's EOF.
    if (use.closing()) return {0, Error::Wrap(Context("read"), ErrClosed())};
    if (n > 0) return {static_cast<size_t>(n), Error()};
    if (n == 0 && taken_errno_ != 0) {
      return {0, Error::Wrap(Context("read"),
                             Error::FromErrno("read", taken_errno_))};
    }
    if (n == 0) return {0, Error::EndOfStream()};
    if (errno == EINTR) continue;
    // Only TryRead() passes the flag, so only there does an empty socket count as zero bytes
    // without an error; Read() reports these codes as a failure.
    if ((flags & MSG_DONTWAIT) != 0 &&
        (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return {0, Error()};
    }
    return {0, Error::Wrap(Context("read"), Error::FromErrno("read", errno))};
  }
}

Result<size_t> Conn::Write(std::span<const char> buf) {
  SharedSocket::Use use(sock_);
  if (use.fd() < 0) return {0, Error::Wrap(Context("write"), ErrClosed())};
  size_t done = 0;
  // send() may take only a part, so the loop goes on from done. An error comes with the bytes
  // counted so far, which the kernel accepted but the peer may not have received. An empty buf
  // succeeds without a send.
  while (done < buf.size()) {
    // MSG_NOSIGNAL turns a write to a broken connection into EPIPE; SIGPIPE would by default end
    // the process.
    ssize_t n =
        send(use.fd(), buf.data() + done, buf.size() - done, MSG_NOSIGNAL);
    if (use.closing()) {
      return {done, Error::Wrap(Context("write"), ErrClosed())};
    }
    if (n >= 0) {
      done += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      return {done,
              Error::Wrap(Context("write"), Error::FromErrno("write", errno))};
    }
  }
  return {done, Error()};
}

Error Conn::Close() {
  // With a reset pending, SHUT_WR would send a FIN ahead of the RST and the
  // peer could read an orderly end; SHUT_RD alone still wakes readers.
  return sock_.Close(reset_on_close_.load() ? SHUT_RD : SHUT_RDWR);
}

Error Conn::CloseWrite() {
  SharedSocket::Use use(sock_);
  if (use.fd() < 0) return Error::Wrap(Context("close"), ErrClosed());
  if (shutdown(use.fd(), SHUT_WR) != 0) {
    return Error::Wrap(Context("close"), Error::FromErrno("shutdown", errno));
  }
  return Error();
}

Error Conn::SetNoDelay(bool on) {
  SharedSocket::Use use(sock_);
  if (use.fd() < 0) return Error::Wrap(Context("set"), ErrClosed());
  int v = on ? 1 : 0;
  if (setsockopt(use.fd(), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0) {
    return Error::Wrap(Context("set"), Error::FromErrno("setsockopt", errno));
  }
  return Error();
}

Error Conn::SetResetOnClose() {
  SharedSocket::Use use(sock_);
  if (use.fd() < 0) return Error::Wrap(Context("set"), ErrClosed());
  linger l{};
  l.l_onoff = 1;
  // Lingering switched on with a time of zero makes close() discard unsent data and send a RST
  // instead of a FIN.
  l.l_linger = 0;
  if (setsockopt(use.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
    return Error::Wrap(Context("set"), Error::FromErrno("setsockopt", errno));
  }
  // Stored only once the option is set, because Close() then leaves out the shutdown for writing.
  reset_on_close_.store(true);
  return Error();
}

Error Conn::Control(const std::function<void(int fd)>& f) {
  SharedSocket::Use use(sock_);
  if (use.fd() < 0) return Error::Wrap(Context("control"), ErrClosed());
  // The descriptor is good only during this call: once the Use is gone, Close() may release it.
  f(use.fd());
  return Error();
}

}  // namespace feedprobe::net
