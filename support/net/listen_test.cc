/*
 * Exercises a listening socket over the real loopback interface, with Dial as the client and the
 * kernel choosing the ports, so that no fixed port has to be free. ExpectAccepts dials and accepts
 * on one thread, which works because the kernel completes a connection into the listen queue
 * before anyone accepts it. The remaining tests cover exact error texts, a Close() that comes
 * while another thread accepts, and a duplicated descriptor.
 */
#include "support/net/listen.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "feedprobe/net/dial.h"
#include "support/testing/thread.h"

namespace feedprobe::net {
namespace {

using ::testing::StartsWith;

constexpr std::chrono::seconds kTimeout(30);

// Dials addr and checks that the listener accepts that very connection.
void ExpectAccepts(Listener& l, const std::string& addr) {
  // An ASSERT in here leaves only this function and the caller goes on, so the trace has to name
  // the address that failed.
  SCOPED_TRACE("dial " + addr);
  Result<std::unique_ptr<Conn>> c = Dial(addr, {.timeout = kTimeout});
  ASSERT_TRUE(c.err.ok()) << c.err.message();
  Result<std::unique_ptr<Conn>> s = l.Accept();
  ASSERT_TRUE(s.err.ok()) << s.err.message();
  // The client's own address and port identify the connection, so a match rules out that another
  // one was taken from the queue.
  EXPECT_EQ(s.value->RemoteAddr(), c.value->LocalAddr());
}

TEST(ListenTest, BindsAndAccepts) {
  struct Case {
    const char* listen;
    const char* addr_prefix;
    bool ipv6;
  };
  const Case cases[] = {
      {"127.0.0.1:0", "127.0.0.1:", false},
      {"localhost:0", "127.0.0.1:", false},
      {"[::1]:0", "[::1]:", true},
  };
  // The probing Listener is a temporary that closes at the end of this statement; only the outcome
  // of the bind is kept.
  const bool have_ipv6 = Listen("[::1]:0").err.ok();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen);
    if (c.ipv6 && !have_ipv6) continue;  // no IPv6 loopback here
    Result<std::unique_ptr<Listener>> l = Listen(c.listen);
    ASSERT_TRUE(l.err.ok()) << l.err.message();
    EXPECT_NE(l.value->Port(), 0);
    EXPECT_EQ(l.value->Addr(), c.addr_prefix + std::to_string(l.value->Port()));
    ExpectAccepts(*l.value, l.value->Addr());
  }
}

TEST(ListenTest, EmptyHostTakesEveryLoopback) {
  Result<std::unique_ptr<Listener>> l = Listen(":0");
  ASSERT_TRUE(l.err.ok()) << l.err.message();
  const std::string port = std::to_string(l.value->Port());
  ExpectAccepts(*l.value, "127.0.0.1:" + port);
  ExpectAccepts(*l.value, ":" + port);
  if (Listen("[::1]:0").err.ok()) ExpectAccepts(*l.value, "[::1]:" + port);
}

TEST(ListenTest, Failures) {
  Result<std::unique_ptr<Listener>> busy = Listen("127.0.0.1:0");
  ASSERT_TRUE(busy.err.ok()) << busy.err.message();
  // busy stays open until the test ends, so its port is still taken when the last case tries to
  // bind it.
  const std::string taken = busy.value->Addr();
  struct Case {
    std::string addr;
    std::string message;
  };
  // The first three addresses fail while they are parsed, before there is a socket address to
  // name; the last one parses and fails at bind.
  const Case cases[] = {
      {"127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
      {"::1:0", "listen tcp: address ::1:0: too many colons in address"},
      {"127.0.0.1:70000", "listen tcp: address 127.0.0.1:70000: invalid port"},
      {taken, "listen tcp " + taken + ": bind: address already in use"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    Result<std::unique_ptr<Listener>> l = Listen(c.addr);
    EXPECT_EQ(l.value, nullptr);
    EXPECT_EQ(l.err.message(), c.message);
  }
}

TEST(ListenTest, CloseWakesBlockedAcceptAndLaterAcceptsFail) {
  Result<std::unique_ptr<Listener>> l = Listen("127.0.0.1:0");
  ASSERT_TRUE(l.err.ok()) << l.err.message();
  const std::string closed =
      "accept tcp " + l.value->Addr() + ": use of closed network connection";
  std::atomic<bool> accepting{false};
  Result<std::unique_ptr<Conn>> r;
  feedprobe::sync::Thread acceptor = feedprobe::testing::StartThread([&] {
    accepting.store(true);
    r = l.value->Accept();
  });
  while (!accepting.load()) std::this_thread::yield();
  // Give the acceptor time to block in the kernel; either way it must fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(l.value->Close().ok());
  // The acceptor writes r without a lock, so r may be read only after Join().
  acceptor.Join();
  EXPECT_EQ(r.value, nullptr);
  EXPECT_TRUE(r.err.Is(ErrClosed())) << r.err.message();
  EXPECT_EQ(r.err.message(), closed);

  EXPECT_TRUE(l.value->Close().ok());  // again: harmless
  Result<std::unique_ptr<Conn>> again = l.value->Accept();
  EXPECT_EQ(again.err.message(), closed);
  // Nobody listens there any more.
  EXPECT_THAT(
      std::string(Dial(l.value->Addr(), {.timeout = kTimeout}).err.message()),
      StartsWith("dial tcp " + l.value->Addr() + ": connect: "));
}

TEST(ListenTest, DupAcceptsOnTheSameSocketUntilClose) {
  Result<std::unique_ptr<Listener>> l = Listen("127.0.0.1:0");
  ASSERT_TRUE(l.err.ok()) << l.err.message();
  Result<int> fd = l.value->Dup();
  ASSERT_TRUE(fd.err.ok()) << fd.err.message();
  EXPECT_EQ(fcntl(fd.value, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  Result<std::unique_ptr<Conn>> c =
      Dial(l.value->Addr(), {.timeout = kTimeout});
  ASSERT_TRUE(c.err.ok()) << c.err.message();
  // The connection waits in the queue of the one socket that both descriptors refer to, so the
  // duplicate can take it.
  const int accepted = accept(fd.value, nullptr, nullptr);
  EXPECT_GE(accepted, 0);
  close(accepted);
  EXPECT_TRUE(l.value->Close().ok());
  // Close() shuts the shared socket down, so accepting fails on the duplicate although that
  // descriptor is itself still open.
  EXPECT_LT(accept4(fd.value, nullptr, nullptr, SOCK_NONBLOCK), 0);
  close(fd.value);
  EXPECT_EQ(
      l.value->Dup().err.message(),
      "dup tcp " + l.value->Addr() + ": use of closed network connection");
}

}  // namespace
}  // namespace feedprobe::net
