// Listener: a listening TCP socket, for tests and the feed simulator.
//
// Listen(addr) binds to "host:port", split as Dial splits it (dial.h):
// "127.0.0.1:0", "[::1]:0", "localhost:8080". Port 0 picks a free port;
// Port() tells which. The empty host (":0") listens on every local address,
// IPv6 and IPv4 alike where the system has IPv6, else IPv4 only. A host
// name is looked up once, without a time limit, and its first address that
// binds is used. SO_REUSEADDR is set; every descriptor is close-on-exec.
//
// The Listener owns its socket and closes it in Close() or the destructor;
// it is not copyable. Accept() waits for the next connection and hands it
// over as a Conn (blocking mode, no options set). Close() may be called
// from another thread while Accept() waits: it wakes that Accept(), which
// then fails with an error that Is(ErrClosed()); so does every Accept()
// after Close(). Closing again is harmless. The destructor must not run
// while another thread is still inside Accept().
//
// Errors read "listen tcp 127.0.0.1:80: bind: address already in use" and
// "accept tcp 127.0.0.1:41234: use of closed network connection".
#ifndef FEEDPROBE_SUPPORT_NET_LISTEN_H_
#define FEEDPROBE_SUPPORT_NET_LISTEN_H_

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "feedprobe/error.h"
#include "feedprobe/net/conn.h"

namespace feedprobe::net {

class Listener {
 public:
  // Takes ownership of fd, a bound and listening stream socket.
  explicit Listener(int fd);
  ~Listener() = default;  // SharedSocket closes
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  Result<std::unique_ptr<Conn>> Accept();
  Error Close();

  // A new close-on-exec descriptor of the same listening socket, owned by
  // the caller: for a server library that takes a bound socket over and
  // closes it itself. Close() and the destructor shut the socket down for
  // both descriptors, so the Listener must outlive the other's use.
  Result<int> Dup();

  // The bound port and address ("127.0.0.1:41234", "[::]:41234").
  uint16_t Port() const { return port_; }
  const std::string& Addr() const { return addr_; }

 private:
  SharedSocket sock_;
  uint16_t port_ = 0;
  std::string addr_;
};

// backlog: the length of the queue of connections not yet accepted.
Result<std::unique_ptr<Listener>> Listen(std::string_view addr,
                                         int backlog = SOMAXCONN);

}  // namespace feedprobe::net

#endif  // FEEDPROBE_SUPPORT_NET_LISTEN_H_
