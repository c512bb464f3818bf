/*
 * Tests the splitting of host:port strings and the dialling of TCP connections over loopback. A
 * test that needs a server listens on port 0, asks the listener which port it got and builds the
 * address to dial from that. Where the answer of a name lookup matters, the test injects a
 * function that records what it was asked, gives fixed addresses or hangs. State that such a
 * function shares with its test is held by shared pointers, because a lookup can outlast the dial
 * that gave up on it. The table of malformed addresses runs twice, through the split alone and
 * through a dial.
 */
#include "feedprobe/net/dial.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "feedprobe/sync/stop_event.h"
#include "support/net/listen.h"
#include "support/testing/thread.h"

namespace feedprobe::net {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Bound for dials that should succeed or fail long before it; the tests of time-outs pass 200 ms
// instead.
constexpr seconds kTimeout(30);

// Dial with a time-out (and a lookup) and every other option's default.
Result<std::unique_ptr<Conn>> Dial(std::string_view addr,
                                   std::chrono::nanoseconds timeout,
                                   LookupFunc lookup = nullptr) {
  // Qualified because a plain Dial in here names this helper, which hides the one of the enclosing
  // namespace. The tests of the keep-alive and cancel options call net::Dial directly, as the
  // helper passes on only the time-out and the lookup.
  return net::Dial(addr, {.timeout = timeout, .lookup = std::move(lookup)});
}

// The host may be empty, with or without brackets, and brackets come off a name as well as an IPv6
// literal: [localhost]:1 gives localhost. Ports are decimal from 0 to 65535, and leading zeros
// change nothing, so 0080 is 80.
TEST(SplitHostPortTest, Accepts) {
  struct Case {
    const char* addr;
    const char* host;
    uint16_t port;
  };
  const Case cases[] = {
      {"127.0.0.1:33005", "127.0.0.1", 33005},
      {"[::1]:33005", "::1", 33005},
      {"[fe80::1%eth0]:80", "fe80::1%eth0", 80},
      {"localhost:0", "localhost", 0},
      {"example.com:65535", "example.com", 65535},
      {":80", "", 80},
      {"[localhost]:1", "localhost", 1},
      {"[]:1", "", 1},
      {"h:0080", "h", 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    Result<HostPort> r = SplitHostPort(c.addr);
    ASSERT_TRUE(r.err.ok()) << r.err.message();
    EXPECT_EQ(r.value.host, c.host);
    EXPECT_EQ(r.value.port, c.port);
  }
}

struct BadAddr {
  const char* addr;
  const char* why;
};

// Grouped by reason; the tests add the prefix. In [a]]:1 the first closing bracket is not followed
// by a colon, so the port counts as missing, while a]:1 closes a bracket that was never opened.
// 65536 is one past the largest 16-bit value, and the twenty-digit port is too large for 64 bits
// as well.
const BadAddr kBadAddrs[] = {
    {"::1:33005", "too many colons in address"},
    {"a:b:1", "too many colons in address"},
    {"[::1]:80:81", "too many colons in address"},
    {"[::1]x:1", "missing port in address"},
    {"[a]]:1", "missing port in address"},
    {"[::1]", "missing port in address"},
    {"localhost", "missing port in address"},
    {"", "missing port in address"},
    {"[::1:80", "missing ']' in address"},
    {"a[b]:1", "unexpected '[' in address"},
    {"[a[b]:1", "unexpected '[' in address"},
    {"a]:1", "unexpected ']' in address"},
    {"localhost:70000", "invalid port"},
    {"localhost:65536", "invalid port"},
    {"localhost:99999999999999999999", "invalid port"},
    {"localhost:-1", "invalid port"},
    {"localhost:+80", "invalid port"},
    {"localhost: 80", "invalid port"},
    {"localhost:80x", "invalid port"},
    {"localhost:http", "invalid port"},
    {"localhost:", "invalid port"},
};

TEST(SplitHostPortTest, Rejects) {
  for (const BadAddr& c : kBadAddrs) {
    SCOPED_TRACE(c.addr);
    Result<HostPort> r = SplitHostPort(c.addr);
    EXPECT_EQ(r.err.message(), std::string("address ") + c.addr + ": " + c.why);
    EXPECT_EQ(r.err.code(), std::errc::invalid_argument);
  }
  // A NUL would cut the host short where the lookup takes it as a C string.
  for (const std::string_view addr :
       {std::string_view("127.0.0.1\0junk:1", 16),
        std::string_view("evil\0.example.org:80", 20),
        std::string_view("[::1]:8\0", 8)}) {
    SCOPED_TRACE(std::string(addr.substr(0, addr.find('\0'))));
    Result<HostPort> r = SplitHostPort(addr);
    EXPECT_EQ(r.err.message(), "address holds a NUL byte");
    EXPECT_EQ(r.err.code(), std::errc::invalid_argument);
  }
}

// A bad address fails before any lookup: the lookup is never asked.
TEST(DialTest, BadAddressFailsBeforeLookup) {
  auto asked = std::make_shared<std::atomic<bool>>(false);
  LookupFunc lookup = [asked](const std::string&) {
    asked->store(true);
    return Result<std::vector<std::string>>{};
  };
  for (const BadAddr& c : kBadAddrs) {
    SCOPED_TRACE(c.addr);
    Result<std::unique_ptr<Conn>> r = Dial(c.addr, kTimeout, lookup);
    EXPECT_EQ(r.value, nullptr);
    // The split's own message behind the prefix of a dial. No peer address follows "dial tcp"
    // here, as it does once an address is being tried.
    EXPECT_EQ(r.err.message(),
              std::string("dial tcp: address ") + c.addr + ": " + c.why);
  }
  // No name holds a colon: a host with one that is no IP literal is not
  // looked up either.
  Result<std::unique_ptr<Conn>> r = Dial("[::1::2]:80", kTimeout, lookup);
  // This address does split, into the host ::1::2 and port 80. With two :: the host is no IPv6
  // address, and the failure is worded as that of a lookup although none was made.
  EXPECT_EQ(r.err.message(), "dial tcp: lookup ::1::2: no such host");
  EXPECT_FALSE(asked->load());
}

bool HaveIPv6Loopback() { return Listen("[::1]:0").err.ok(); }

// Sends `data` to one accepted client, then ends the stream.
void ServeOnce(Listener& l, const std::string& data) {
  // The caller has already dialled on this same thread. That works because the kernel completes
  // the handshake and queues the connection, so Accept finds it waiting. A failed ASSERT leaves
  // only this function; the caller goes on.
  Result<std::unique_ptr<Conn>> c = l.Accept();
  ASSERT_TRUE(c.err.ok()) << c.err.message();
  Result<size_t> w = c.value->Write(data);
  ASSERT_TRUE(w.err.ok()) << w.err.message();
  ASSERT_TRUE(c.value->Close().ok());
}

// Returns what was read before the first error and stores that error, the end of the stream if all
// went well, in *end. An error is the only way out of the loop.
std::string ReadAll(Conn& c, Error* end) {
  std::string got;
  char buf[7];  // small, so a read returns part of the data
  for (;;) {
    Result<size_t> r = c.Read(buf);
    if (!r.err.ok()) {
      *end = r.err;
      return got;
    }
    // Only the first r.value bytes of buf belong to this read. The 26 bytes that the test sends
    // take at least four reads of 7.
    got.append(buf, r.value);
  }
}

TEST(DialTest, ConnectsReadsAndEnds) {
  struct Case {
    const char* listen;
    const char* host;  // dialled as host + ":" + port
    bool ipv6;
  };
  const Case cases[] = {
      {"127.0.0.1:0", "127.0.0.1", false},
      {"127.0.0.1:0", "localhost", false},  // a name to look up
      {"127.0.0.1:0", "", false},           // this machine
      {"[::1]:0", "[::1]", true},
  };
  const bool have_ipv6 = HaveIPv6Loopback();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listen) + " dialled as " + c.host);
    if (c.ipv6 && !have_ipv6) continue;  // no IPv6 loopback here
    Result<std::unique_ptr<Listener>> l = Listen(c.listen);
    ASSERT_TRUE(l.err.ok()) << l.err.message();
    const std::string addr =
        std::string(c.host) + ":" + std::to_string(l.value->Port());

    Result<std::unique_ptr<Conn>> conn = Dial(addr, kTimeout);
    ASSERT_TRUE(conn.err.ok()) << conn.err.message();
    ServeOnce(*l.value, "{\"acList\":[]}\nsecond line\n");
    Error end;
    EXPECT_EQ(ReadAll(*conn.value, &end), "{\"acList\":[]}\nsecond line\n");
    EXPECT_TRUE(end.IsEndOfStream()) << end.message();
    EXPECT_EQ(conn.value->RemoteAddr(), l.value->Addr());
  }
}

TEST(DialTest, SetsKeepAliveBlockingAndCloseOnExec) {
  Result<std::unique_ptr<Listener>> l = Listen("127.0.0.1:0");
  ASSERT_TRUE(l.err.ok()) << l.err.message();
  Result<std::unique_ptr<Conn>> c =
      Dial("127.0.0.1:" + std::to_string(l.value->Port()), kTimeout);
  ASSERT_TRUE(c.err.ok()) << c.err.message();
  auto get = [](int fd, int level, int name) {
    int v = -1;
    socklen_t len = sizeof v;
    EXPECT_EQ(getsockopt(fd, level, name, &v, &len), 0);
    return v;
  };
  // With no keep-alive options given, the first probe goes out after 15 s of silence and others
  // follow every 15 s. After 9 without an answer the kernel gives the connection up, roughly 15 +
  // 9 * 15 = 150 s after the peer fell silent.
  Error err = c.value->Control([&](int fd) {
    EXPECT_EQ(get(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(get(fd, IPPROTO_TCP, TCP_KEEPIDLE), 15);
    EXPECT_EQ(get(fd, IPPROTO_TCP, TCP_KEEPINTVL), 15);
    EXPECT_EQ(get(fd, IPPROTO_TCP, TCP_KEEPCNT), 9);
    // The dial's own time-out must leave no trace on the socket: a descriptor left non-blocking,
    // or with a receive time-out, would make later reads fail early. A zero time-out below means
    // that a receive waits without limit.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    timeval tv{1, 1};
    socklen_t len = sizeof tv;
    EXPECT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
    EXPECT_EQ(tv.tv_sec, 0);
    EXPECT_EQ(tv.tv_usec, 0);
  });
  EXPECT_TRUE(err.ok()) << err.message();
}

// A port on which nobody listens: taken from a listener that is then closed.
uint16_t ClosedPort() {
  Result<std::unique_ptr<Listener>> l = Listen("127.0.0.1:0");
  EXPECT_TRUE(l.err.ok()) << l.err.message();
  // The port is read before l goes out of scope and closes the listener. If there is no listener,
  // 1 gives the caller something to dial, and the EXPECT has already marked the failure.
  return l.value ? l.value->Port() : 1;
}

TEST(DialTest, RefusedNamesAddressAndReason) {
  const std::string addr = "127.0.0.1:" + std::to_string(ClosedPort());
  Result<std::unique_ptr<Conn>> r = Dial(addr, kTimeout);
  EXPECT_EQ(r.value, nullptr);
  EXPECT_EQ(r.err.message(),
            "dial tcp " + addr + ": connect: connection refused");
  EXPECT_EQ(r.err.code(), std::errc::connection_refused);
}

// Values given by the caller reach the socket, and keep-alive switched off stays off. The listener
// never accepts; a connection waiting in its queue is enough to read the options at the client's
// end.
TEST(DialTest, KeepAliveFollowsTheOptions) {
  Result<std::unique_ptr<Listener>> l = Listen("127.0.0.1:0");
  ASSERT_TRUE(l.err.ok()) << l.err.message();
  const std::string addr = "127.0.0.1:" + std::to_string(l.value->Port());
  auto get = [](Conn& c, int level, int name) {
    int v = -1;
    Error err = c.Control([&](int fd) {
      socklen_t len = sizeof v;
      EXPECT_EQ(getsockopt(fd, level, name, &v, &len), 0);
    });
    EXPECT_TRUE(err.ok()) << err.message();
    return v;
  };
  Result<std::unique_ptr<Conn>> shorter =
      net::Dial(addr, {.keep_alive_idle = seconds(2),
                       .keep_alive_interval = seconds(3),
                       .keep_alive_count = 4});
  ASSERT_TRUE(shorter.err.ok()) << shorter.err.message();
  EXPECT_EQ(get(*shorter.value, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(get(*shorter.value, IPPROTO_TCP, TCP_KEEPIDLE), 2);
  EXPECT_EQ(get(*shorter.value, IPPROTO_TCP, TCP_KEEPINTVL), 3);
  EXPECT_EQ(get(*shorter.value, IPPROTO_TCP, TCP_KEEPCNT), 4);
  Result<std::unique_ptr<Conn>> off = net::Dial(addr, {.keep_alive = false});
  ASSERT_TRUE(off.err.ok()) << off.err.message();
  EXPECT_EQ(get(*off.value, SOL_SOCKET, SO_KEEPALIVE), 0);
}

// A server that accepts, sends and resets before the client has looked at
// the connection: connected all the same, and the reads give the data, then
// the reset, with its code.
TEST(DialTest, ResetRightAfterAcceptIsConnectedAndReadsDataThenReset) {
  Result<std::unique_ptr<Listener>> l = Listen("127.0.0.1:0");
  ASSERT_TRUE(l.err.ok()) << l.err.message();
  const std::string addr = "127.0.0.1:" + std::to_string(l.value->Port());
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    sync::Thread server = testing::StartThread([&] {
      Result<std::unique_ptr<Conn>> c = l.value->Accept();
      ASSERT_TRUE(c.err.ok()) << c.err.message();
      ASSERT_TRUE(c.value->SetResetOnClose().ok());
      ASSERT_TRUE(c.value->Write(std::string_view("data\n")).err.ok());
      (void)c.value->Close();
    });
    Result<std::unique_ptr<Conn>> r = Dial(addr, kTimeout);
    // Joined before any check, for two reasons: an ASSERT that returns must not leave a thread
    // still using l, and the data and the reset have both been sent by the time of the first read.
    server.Join();
    ASSERT_TRUE(r.err.ok()) << r.err.message();
    std::string got;
    Error end;
    char buf[64];
    for (;;) {
      Result<size_t> n = r.value->Read(buf);
      if (!n.err.ok()) {
        end = n.err;
        break;
      }
      got.append(buf, n.value);
    }
    EXPECT_EQ(got, "data\n");
    EXPECT_EQ(end.code(), std::errc::connection_reset) << end.message();
    EXPECT_THAT(std::string(end.message()),
                ::testing::EndsWith("read: connection reset by peer"));
  }
}

// One dial is stuck in its lookup and the other in its connect; both must end with the same error
// soon after the stop. The numeric address needs no lookup, so it goes straight to the connect.
TEST(DialTest, CancelEndsADialPromptly) {
  // A lookup that never answers, and a connect that is never answered.
  auto gate = std::make_shared<sync::StopEvent>();
  LookupFunc lookup = [gate](const std::string&) {
    (void)gate->WaitFor(seconds(60));
    return Result<std::vector<std::string>>{{"127.0.0.1"}, Error()};
  };
  Result<std::unique_ptr<Listener>> full = Listen("127.0.0.1:0", 0);
  ASSERT_TRUE(full.err.ok()) << full.err.message();
  const std::string silent = "127.0.0.1:" + std::to_string(full.value->Port());
  std::vector<std::unique_ptr<Conn>> queued;  // fill the backlog
  // Dials that connect fill the queue of a listener that never accepts; once it is full, the rest
  // give up after 200 ms. The connect tried in the loop below then gets no answer either.
  for (int i = 0; i < 4; ++i) {
    Result<std::unique_ptr<Conn>> r = Dial(silent, milliseconds(200));
    if (r.value) queued.push_back(std::move(r.value));
  }
  for (const char* addr : {"hangs.test:80", silent.c_str()}) {
    SCOPED_TRACE(addr);
    sync::StopEvent cancel;
    // Nobody stops gate before the loop is over, so this wait is a 100 ms sleep and the cancel
    // comes while the dial is stuck.
    sync::Thread canceller = testing::StartThread([&] {
      (void)gate->WaitFor(milliseconds(100));
      cancel.Stop();
    });
    const auto start = std::chrono::steady_clock::now();
    Result<std::unique_ptr<Conn>> r =
        net::Dial(addr, {.lookup = lookup, .cancel = &cancel});
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.Join();
    EXPECT_EQ(r.value, nullptr);
    EXPECT_TRUE(r.err.Is(ErrCanceled())) << r.err.message();
    EXPECT_EQ(r.err.code(), std::errc::operation_canceled);
    EXPECT_LT(took, seconds(5));
  }
  // Lets a lookup that its dial has abandoned return now instead of sleeping out its 60 s.
  gate->Stop();
}

// The lookup gets the host alone, without brackets or port, and what it
// answers becomes the error of a lookup. (Through the injected lookup, so
// that no query leaves the machine.)
TEST(DialTest, LookupFailuresAreLookupErrors) {
  auto asked = std::make_shared<std::vector<std::string>>();
  LookupFunc lookup = [asked](const std::string& host) {
    asked->push_back(host);
    Result<std::vector<std::string>> r;
    if (host == "unknown.test") {
      r.err = Error::New("Name or service not known");
    } else if (host == "bad.test") {
      // One good address does not make up for a bad one: the whole lookup fails, and the error
      // names the text that is no address.
      r.value = {"127.0.0.1", "not an address"};
    }
    return r;  // empty.test: no address at all
  };
  struct Case {
    const char* addr;
    const char* err;
  };
  const Case cases[] = {
      {"[unknown.test]:80",
       "dial tcp: lookup unknown.test: Name or service not known"},
      {"empty.test:80", "dial tcp: lookup empty.test: no such host"},
      {"bad.test:80", "dial tcp: lookup bad.test: bad address not an address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    Result<std::unique_ptr<Conn>> r = Dial(c.addr, kTimeout, lookup);
    EXPECT_EQ(r.value, nullptr);
    EXPECT_EQ(r.err.message(), c.err);
  }
  // Also shows that each name is looked up once: a failed lookup is not repeated.
  EXPECT_EQ(*asked, (std::vector<std::string>{"unknown.test", "empty.test",
                                              "bad.test"}));
}

// The name of the loopback interface ("lo" on Linux), or "" if none.
std::string LoopbackInterface() {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return "";
  std::string name;
  for (const ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
    if ((i->ifa_flags & IFF_LOOPBACK) != 0) {
      // Copied, as ifa_name points into the list that freeifaddrs releases below.
      name = i->ifa_name;
      break;
    }
  }
  freeifaddrs(all);
  return name;
}

// A zone may follow any IPv6 literal, as an interface's name or index; one
// that names no interface, or a zone on anything else, fails without a
// lookup.
TEST(DialTest, ZonesOnIPv6Literals) {
  if (!HaveIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  const std::string lo = LoopbackInterface();
  ASSERT_NE(lo, "");
  const std::string index = std::to_string(if_nametoindex(lo.c_str()));
  Result<std::unique_ptr<Listener>> l = Listen("[::1]:0");
  ASSERT_TRUE(l.err.ok()) << l.err.message();
  const std::string port = std::to_string(l.value->Port());
  auto asked = std::make_shared<std::atomic<bool>>(false);
  LookupFunc lookup = [asked](const std::string&) {
    asked->store(true);
    return Result<std::vector<std::string>>{};
  };
  struct Case {
    std::string host;
    bool connects;
  };
  // A zone must match as a whole. 4294967296 is 2^32, which would become 0 if cut to 32 bits, and
  // an index with an x after it is not read as the index alone. The last three rows put a valid
  // zone on a malformed literal, an IPv4 address and a name.
  const std::vector<Case> cases = {
      {"::1%" + lo, true},
      {"::1%" + index, true},
      {"0:0:0:0:0:0:0:1%" + lo, true},
      {"::1%nosuchif0", false},
      {"::1%", false},
      {"::1%4294967296", false},  // beyond 32 bits
      {"::1%" + index + "x", false},
      {"::1%lo%lo", false},
      {"::1x%" + lo, false},
      {"127.0.0.1%" + lo, false},
      {"localhost%" + lo, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Result<std::unique_ptr<Conn>> r =
        Dial("[" + c.host + "]:" + port, kTimeout, lookup);
    if (c.connects) {
      ASSERT_TRUE(r.err.ok()) << r.err.message();
      EXPECT_EQ(r.value->RemoteAddr(), "[::1]:" + port);
      // Takes the connection out of the listener's queue before the next row dials.
      Result<std::unique_ptr<Conn>> accepted = l.value->Accept();
      EXPECT_TRUE(accepted.err.ok()) << accepted.err.message();
    } else {
      EXPECT_EQ(r.err.message(),
                "dial tcp: lookup " + c.host + ": no such host");
    }
  }
  EXPECT_FALSE(asked->load());
}

TEST(DialTest, TriesEveryAddressOfAName) {
  Result<std::unique_ptr<Listener>> l = Listen("127.0.0.1:0");
  ASSERT_TRUE(l.err.ok()) << l.err.message();
  const std::string port = std::to_string(l.value->Port());
  // 127.0.0.2 and .3 are loopback addresses that nobody listens on.
  LookupFunc lookup = [](const std::string& host) {
    Result<std::vector<std::string>> r;
    if (host == "second.test") r.value = {"127.0.0.2", "127.0.0.1"};
    if (host == "none.test") r.value = {"127.0.0.2", "127.0.0.3"};
    if (host == "fail.test") r.err = Error::New("no such host");
    return r;
  };

  Result<std::unique_ptr<Conn>> ok =
      Dial("second.test:" + port, kTimeout, lookup);
  ASSERT_TRUE(ok.err.ok()) << ok.err.message();
  EXPECT_EQ(ok.value->RemoteAddr(), "127.0.0.1:" + port);

  Result<std::unique_ptr<Conn>> none =
      Dial("none.test:" + port, kTimeout, lookup);
  EXPECT_EQ(none.err.message(),
            "dial tcp 127.0.0.2:" + port + ": connect: connection refused");

  Result<std::unique_ptr<Conn>> fail =
      Dial("fail.test:" + port, kTimeout, lookup);
  EXPECT_EQ(fail.err.message(), "dial tcp: lookup fail.test: no such host");
}

// A peer that never answers: a listener whose queue of connections not yet
// accepted (backlog 0: one) is full drops further SYNs.
TEST(DialTest, NoAnswerTimesOut) {
  Result<std::unique_ptr<Listener>> l = Listen("127.0.0.1:0", 0);
  ASSERT_TRUE(l.err.ok()) << l.err.message();
  const std::string addr = "127.0.0.1:" + std::to_string(l.value->Port());
  std::vector<std::unique_ptr<Conn>> queued;
  Error err;
  // Ends at the first error. If eight dials all connect, err is still ok and the checks below
  // fail, so the loop cannot run on.
  for (int i = 0; i < 8 && err.ok(); ++i) {
    Result<std::unique_ptr<Conn>> r = Dial(addr, milliseconds(200));
    if (r.value) queued.push_back(std::move(r.value));
    err = r.err;
  }
  EXPECT_TRUE(err.Is(ErrTimeout())) << err.message();
  // A time-out names the address but not the connect step, unlike a refusal.
  EXPECT_EQ(err.message(), "dial tcp " + addr + ": i/o timeout");
  EXPECT_EQ(err.code(), std::errc::timed_out);
}

// A gate that the test opens; the lookup thread waits at it.
struct Gate {
  // Guards open and passed. Both sides wait on the one condition variable, the lookup for open and
  // the test for passed. Each wait has a predicate, so a wake-up meant for the other side, or a
  // spurious one, does no harm.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  bool passed = false;
};

TEST(DialTest, LookupThatHangsTimesOut) {
  auto gate = std::make_shared<Gate>();
  LookupFunc lookup = [gate](const std::string&) {
    std::unique_lock<std::mutex> lock(gate->mu);
    gate->cv.wait(lock, [&] { return gate->open; });
    gate->passed = true;
    gate->cv.notify_all();
    return Result<std::vector<std::string>>{{"127.0.0.1"}, Error()};
  };
  const auto start = std::chrono::steady_clock::now();
  Result<std::unique_ptr<Conn>> r =
      Dial("hangs.test:80", milliseconds(200), lookup);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.value, nullptr);
  EXPECT_TRUE(r.err.Is(ErrTimeout())) << r.err.message();
  EXPECT_EQ(r.err.message(), "dial tcp: lookup hangs.test: i/o timeout");
  EXPECT_LT(took, seconds(20));  // returned at the deadline, not after

  // The abandoned lookup finishes on its own once let go.
  std::unique_lock<std::mutex> lock(gate->mu);
  // Set under the lock, which the wait below releases so that the lookup thread can take it, set
  // passed and wake this one. Until then the lookup has been blocked, although its dial returned
  // long ago.
  gate->open = true;
  gate->cv.notify_all();
  gate->cv.wait(lock, [&] { return gate->passed; });
}

}  // namespace
}  // namespace feedprobe::net
