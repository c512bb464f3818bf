// Conn: one connected TCP socket, read as a byte stream (feedprobe::Reader).
//
// A Conn owns its descriptor and closes it in Close() or in the destructor.
// It is not copyable. One thread may call Close() while others are blocked
// in Read() or Write() on the same Conn: Close() wakes them (they return an
// error that Is(ErrClosed())), waits for them to leave the kernel, and only
// then releases the descriptor, so a descriptor number that the kernel may
// hand out again is never used by this Conn. Every call after Close() fails
// with an error that Is(ErrClosed()) ("use of closed network connection");
// closing again is harmless. The destructor must not run while another
// thread is still inside a call on the same Conn.
//
// Error texts name the operation and both ends, then the system's reason:
// "read tcp 127.0.0.1:40312->127.0.0.1:33005: read: connection reset by
// peer"; their code() is the system's (std::errc::connection_reset). End
// of stream is Error::EndOfStream() itself, never wrapped.
//
// SharedSocket is the descriptor discipline that Conn (and a server's
// listening socket) use. AddrText formats a socket address the way every
// error of this library does. Linux only.
#ifndef FEEDPROBE_NET_CONN_H_
#define FEEDPROBE_NET_CONN_H_

#include "feedprobe/export.h"

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "feedprobe/error.h"
#include "feedprobe/io/reader.h"

namespace feedprobe::net {

/// The one "use of closed network connection" error. Operations on a closed
/// Conn (or listening socket) return an error that wraps it: test with Is().
FEEDPROBE_EXPORT const Error& ErrClosed();

/// "127.0.0.1:80", "[::1]:80", "[fe80::1%eth0]:80"; "?" for an address of
/// another family or one that does not format. An IPv4-mapped IPv6 address
/// reads as the IPv4 address it is.
FEEDPROBE_EXPORT std::string AddrText(const struct sockaddr* sa, socklen_t len);

/// A socket descriptor with a count of the operations in flight on it, so
/// that Close() from one thread is safe against users on others.
class SharedSocket {
 public:
  /// Takes ownership of fd (>= 0).
  explicit SharedSocket(int fd) : fd_(fd) {}
  /// Close(SHUT_RDWR).
  ~SharedSocket() { (void)Close(SHUT_RDWR); }
  SharedSocket(const SharedSocket&) = delete;
  SharedSocket& operator=(const SharedSocket&) = delete;

  /// One operation in flight: holds the descriptor open while it lives.
  /// fd() is -1 when the socket was closed before the Use began.
  class Use {
   public:
    /// Begins an operation on s.
    FEEDPROBE_EXPORT explicit Use(SharedSocket& s);
    /// Ends it; the last one to end after Close() began lets Close() go on.
    FEEDPROBE_EXPORT ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    /// The descriptor to use, or -1.
    int fd() const { return fd_; }
    /// Whether Close() has begun, perhaps while this Use was in the kernel.
    FEEDPROBE_EXPORT bool closing() const;

   private:
    SharedSocket& s_;
    int fd_;
  };

  /// Marks the socket closed so that no new Use gets the descriptor, calls
  /// shutdown(how) to wake the Uses blocked in the kernel, waits until they
  /// have all ended, and closes the descriptor. Only the first call does
  /// this; later calls return at once with the empty error.
  FEEDPROBE_EXPORT Error Close(int how);

 private:
  static constexpr uint64_t kClosed = uint64_t{1} << 63;
  // kClosed once Close() began, plus the number of Uses alive.
  std::atomic<uint64_t> state_{0};
  const int fd_;
};

/// A connected TCP socket; see the file comment.
class Conn final : public Reader {
 public:
  /// Takes ownership of fd, a connected stream socket in blocking mode.
  FEEDPROBE_EXPORT explicit Conn(int fd);
  /// The same for a socket whose pending error the caller has already taken
  /// (getsockopt SO_ERROR clears it): Read() reports taken_errno once it has
  /// handed out the bytes that came before it, as it would have reported the
  /// socket's own error. remote names the peer where the socket, reset, no
  /// longer tells it.
  FEEDPROBE_EXPORT Conn(int fd, std::string_view remote, int taken_errno);
  /// Close().
  FEEDPROBE_EXPORT ~Conn() override;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  /// Per the Reader contract; retries when interrupted by a signal.
  FEEDPROBE_EXPORT Result<size_t> Read(std::span<char> buf) override;
  /// What the socket holds now, without waiting (recv with MSG_DONTWAIT):
  /// 0 bytes and the empty error when nothing is at hand.
  FEEDPROBE_EXPORT Result<size_t> TryRead(std::span<char> buf) override;

  /// Sends all of buf (without SIGPIPE); returns the bytes sent, which on
  /// failure may be fewer than buf.size().
  FEEDPROBE_EXPORT Result<size_t> Write(std::span<const char> buf);

  /// Wakes blocked calls and releases the descriptor; see the file comment.
  /// Any thread, any time, any number of times.
  FEEDPROBE_EXPORT Error Close();

  /// Sends FIN: the peer reads end of stream; reading here goes on.
  FEEDPROBE_EXPORT Error CloseWrite();
  /// TCP_NODELAY on or off.
  FEEDPROBE_EXPORT Error SetNoDelay(bool on);
  /// SO_LINGER with a zero time-out: Close() then resets the connection
  /// (the peer's read fails with "connection reset by peer") instead of
  /// ending it in order. Pending reads are still woken.
  FEEDPROBE_EXPORT Error SetResetOnClose();

  /// Runs f with the descriptor, held open meanwhile, for options this
  /// class does not offer (and for tests to read them back). f must not
  /// close the descriptor.
  FEEDPROBE_EXPORT Error Control(const std::function<void(int fd)>& f);

  /// Text of the local end, taken when the Conn was made; "?" if unknown.
  const std::string& LocalAddr() const { return local_; }
  /// Text of the remote end, likewise.
  const std::string& RemoteAddr() const { return remote_; }

 private:
  // "<op> tcp <local>-><remote>"
  std::string Context(std::string_view op) const;
  Result<size_t> Receive(std::span<char> buf, int flags);

  SharedSocket sock_;
  std::atomic<bool> reset_on_close_{false};
  const int taken_errno_ = 0;
  const std::string local_;
  const std::string remote_;
};

}  // namespace feedprobe::net

#endif  // FEEDPROBE_NET_CONN_H_
