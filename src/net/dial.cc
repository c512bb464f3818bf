#include "feedprobe/net/dial.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "feedprobe/sync/deadline.h"
#include "feedprobe/sync/mutex.h"
#include "feedprobe/sync/stop_event.h"
#include "feedprobe/sync/thread.h"
#include "feedprobe/sync/thread_annotations.h"
#include "src/net/dial_internal.h"

namespace feedprobe::net {
namespace {

using dial_internal::CustomLookup;
using dial_internal::Endpoint;
using dial_internal::LookupError;
using dial_internal::NoSuchHost;
using dial_internal::ParseLiteral;
using dial_internal::SelfConnected;
using dial_internal::SetKeepAlive;
using dial_internal::SystemLookup;

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

// The least time one address of several gets before the next is tried.
constexpr nanoseconds kMinAttempt = std::chrono::seconds(2);
// How often a wait in a cancellable dial looks at its cancel event.
constexpr nanoseconds kCancelPoll = std::chrono::milliseconds(20);
// Further attempts after a socket connected to itself (a loopback port in
// the ephemeral range with nobody listening).
constexpr int kSelfConnectRetries = 2;

// An owned descriptor, closed on every path that does not hand it on.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A point in time that may be "never".
class Deadline {
 public:
  // A timeout of zero or less, or one past the clock's range, is none.
  static Deadline After(nanoseconds timeout) {
    if (timeout <= nanoseconds::zero()) return Never();
    const Clock::time_point at = sync::DeadlineAfter(timeout);
    if (at == Clock::time_point::max()) return Never();
    return Deadline(at);
  }
  static Deadline Never() { return Deadline(std::nullopt); }
  static Deadline At(Clock::time_point t) { return Deadline(t); }

  const std::optional<Clock::time_point>& at() const { return at_; }
  bool Passed() const { return at_ && Clock::now() >= *at_; }
  nanoseconds Left() const {
    return std::max(nanoseconds::zero(), *at_ - Clock::now());
  }
  // poll(2) time-out: the time left rounded up to whole milliseconds, at
  // most cap (none: -1, no limit).
  int PollMillis(std::optional<nanoseconds> cap = std::nullopt) const {
    if (!at_ && !cap) return -1;
    nanoseconds wait = at_ ? Left() : *cap;
    if (cap) wait = std::min(wait, *cap);
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
  }

 private:
  explicit Deadline(std::optional<Clock::time_point> at) : at_(at) {}
  std::optional<Clock::time_point> at_;
};

// What Linux takes for TCP_KEEPIDLE and TCP_KEEPINTVL (seconds) and
// TCP_KEEPCNT; setsockopt refuses more.
constexpr int64_t kMaxKeepAliveSeconds = 32767;
constexpr int kMaxKeepAliveCount = 127;

Error OptionError(const std::string& what) {
  return Error::New("dial options: " + what,
                    std::make_error_code(std::errc::invalid_argument));
}

Error KeepAliveError(const char* name, std::chrono::seconds s) {
  return OptionError(std::string(name) + " must be between 1s and " +
                     std::to_string(kMaxKeepAliveSeconds) + "s, not " +
                     std::to_string(s.count()) + "s");
}

// An address that no dial could reach: the caller's fault, as a bad option
// is.
Error AddrError(std::string_view addr, std::string_view why) {
  std::string m("address ");
  return Error::New(m.append(addr).append(": ").append(why),
                    std::make_error_code(std::errc::invalid_argument));
}

// getaddrinfo for TCP with a numeric port; appends what it finds to out.
// Returns getaddrinfo's code.
int GetAddrInfo(const std::string& host, uint16_t port, int flags,
                std::vector<Endpoint>* out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = flags | AI_NUMERICSERV;
  const std::string service = std::to_string(port);
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) return rc;
  for (const addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Endpoint ep;
    std::memcpy(&ep.ss, ai->ai_addr, ai->ai_addrlen);
    ep.len = ai->ai_addrlen;
    out->push_back(ep);
  }
  freeaddrinfo(res);
  return 0;
}

// The interface index of a zone: a number, or an interface's name.
std::optional<uint32_t> ZoneIndex(const std::string& zone) {
  if (zone.empty()) return std::nullopt;
  if (zone.find_first_not_of("0123456789") == std::string::npos) {
    uint32_t index = 0;
    const char* end = zone.data() + zone.size();
    auto [ptr, ec] = std::from_chars(zone.data(), end, index);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return index;
  }
  const unsigned index = if_nametoindex(zone.c_str());
  if (index == 0) return std::nullopt;
  return index;
}

}  // namespace

namespace dial_internal {

// IP literals, zones included, without any lookup. getaddrinfo resolves a
// zone's name only on link-local addresses; here any IPv6 address may have
// one.
bool ParseLiteral(const std::string& host, uint16_t port,
                  std::vector<Endpoint>* out) {
  const size_t percent = host.find('%');
  if (percent == std::string::npos) {
    const size_t before = out->size();
    return GetAddrInfo(host, port, AI_NUMERICHOST, out) == 0 &&
           out->size() > before;
  }
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_port = htons(port);
  const std::string ip = host.substr(0, percent);
  if (inet_pton(AF_INET6, ip.c_str(), &sa.sin6_addr) != 1) return false;
  const std::optional<uint32_t> zone = ZoneIndex(host.substr(percent + 1));
  if (!zone) return false;
  sa.sin6_scope_id = *zone;
  Endpoint ep;
  std::memcpy(&ep.ss, &sa, sizeof sa);
  ep.len = sizeof sa;
  out->push_back(ep);
  return true;
}

Error LookupError(const std::string& host, Error reason) {
  return Error::Wrap("lookup " + host, std::move(reason));
}

Error NoSuchHost(const std::string& host) {
  return LookupError(host, Error::New("no such host"));
}

Result<std::vector<Endpoint>> SystemLookup(const std::string& host,
                                           uint16_t port) {
  Result<std::vector<Endpoint>> r;
  int rc = GetAddrInfo(host, port, 0, &r.value);
  if (rc == EAI_SYSTEM) return {{}, Error::FromErrno("lookup " + host, errno)};
  if (rc != 0) return {{}, LookupError(host, Error::New(gai_strerror(rc)))};
  if (r.value.empty()) r.err = NoSuchHost(host);
  return r;
}

Result<std::vector<Endpoint>> CustomLookup(const LookupFunc& lookup,
                                           const std::string& host,
                                           uint16_t port) {
  Result<std::vector<std::string>> ips = lookup(host);
  if (!ips.err.ok()) return {{}, LookupError(host, ips.err)};
  Result<std::vector<Endpoint>> r;
  for (const std::string& ip : ips.value) {
    if (!ParseLiteral(ip, port, &r.value)) {
      return {{}, LookupError(host, Error::New("bad address " + ip))};
    }
  }
  if (r.value.empty()) r.err = NoSuchHost(host);
  return r;
}

}  // namespace dial_internal

namespace {

// What the caller and the lookup thread share. Whichever lets go last
// frees it, so the caller may leave at its deadline while the lookup runs.
struct LookupState {
  LookupState(std::string h, uint16_t p, LookupFunc f)
      : host(std::move(h)), port(p), lookup(std::move(f)) {}

  const std::string host;
  const uint16_t port;
  const LookupFunc lookup;  // empty: getaddrinfo

  sync::Mutex mu;
  sync::CondVar cv;
  bool done FP_GUARDED_BY(mu) = false;
  Result<std::vector<Endpoint>> result FP_GUARDED_BY(mu);
};

void RunLookup(LookupState& st) {
  Result<std::vector<Endpoint>> r =
      st.lookup ? CustomLookup(st.lookup, st.host, st.port)
                : SystemLookup(st.host, st.port);
  sync::MutexLock lock(&st.mu);
  st.result = std::move(r);
  st.done = true;
  st.cv.SignalAll();
}

bool Cancelled(const sync::StopEvent* cancel) {
  return cancel != nullptr && cancel->stopped();
}

// Looks host up on a detached thread, waiting for it until the deadline.
Result<std::vector<Endpoint>> Lookup(const std::string& host, uint16_t port,
                                     LookupFunc lookup,
                                     const Deadline& deadline,
                                     const sync::StopEvent* cancel) {
  auto st = std::make_shared<LookupState>(host, port, std::move(lookup));
  // The thread may outlive this call and run while the process has signals
  // taken by a forwarding thread: it must never be the one they land on.
  Result<sync::Thread> t = sync::Thread::Start(
      [st] { RunLookup(*st); }, {.block_signals = true, .name = "lookup"});
  if (!t.err.ok()) return {{}, Error::Wrap("lookup " + host, t.err)};
  t.value.Detach();

  sync::MutexLock lock(&st->mu);
  while (!st->done) {
    if (Cancelled(cancel)) return {{}, LookupError(host, ErrCanceled())};
    if (cancel != nullptr) {
      // Wakes up now and then to look at the cancel event.
      Clock::time_point until = sync::DeadlineAfter(kCancelPoll);
      if (deadline.at()) until = std::min(until, *deadline.at());
      (void)st->cv.WaitUntil(&st->mu, until);
      if (!st->done && deadline.Passed()) {
        return {{}, LookupError(host, ErrTimeout())};
      }
    } else if (!deadline.at()) {
      st->cv.Wait(&st->mu);
    } else if (!st->cv.WaitUntil(&st->mu, *deadline.at()) && !st->done) {
      return {{}, LookupError(host, ErrTimeout())};
    }
  }
  return std::move(st->result);
}

Error SetOption(int fd, int level, int name, int value) {
  if (setsockopt(fd, level, name, &value, sizeof value) != 0) {
    return Error::FromErrno("setsockopt", errno);
  }
  return Error();
}

// A connected socket, and the error that getsockopt(SO_ERROR) took from it
// if the connection was reset before it was looked at.
struct Connected {
  int fd = -1;
  int taken_errno = 0;
};

// One non-blocking connect, waited for until the deadline. The error is
// the reason alone; the caller names the address.
Result<Connected> ConnectOnce(const Endpoint& ep, const Deadline& deadline,
                              const sync::StopEvent* cancel) {
  UniqueFd fd(socket(ep.ss.ss_family,
                     SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (fd.get() < 0) return {{}, Error::FromErrno("socket", errno)};
  if (connect(fd.get(), ep.sa(), ep.len) == 0) {
    // Connected (on loopback the handshake is over before connect returns).
    // The socket must not be asked for SO_ERROR now: a reset that came
    // after the server's data would be taken for a failed connect, and
    // reading it would clear it, so the reads would not see it either.
    return {{fd.release()}, Error()};
  }
  // EINTR leaves a non-blocking connect going on, as EINPROGRESS does.
  if (errno != EINPROGRESS && errno != EINTR) {
    return {{}, Error::FromErrno("connect", errno)};
  }
  pollfd p{};
  p.fd = fd.get();
  p.events = POLLOUT;
  const std::optional<nanoseconds> cap =
      cancel != nullptr ? std::optional(kCancelPoll) : std::nullopt;
  for (;;) {
    if (deadline.Passed()) return {{}, ErrTimeout()};
    if (Cancelled(cancel)) return {{}, ErrCanceled()};
    int n = poll(&p, 1, deadline.PollMillis(cap));
    if (n > 0) break;
    if (n < 0 && errno != EINTR) return {{}, Error::FromErrno("poll", errno)};
  }
  int soerr = 0;
  socklen_t len = sizeof soerr;
  if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) {
    return {{}, Error::FromErrno("getsockopt", errno)};
  }
  // A connect that fails gives ECONNREFUSED, also when the server's reset
  // answers the SYN; ECONNRESET and EPIPE come only from a connection that
  // was made and reset since, perhaps after the server's data: that is a
  // connection, whose reads report the reset after the data.
  if (soerr == ECONNRESET || soerr == EPIPE) {
    return {{fd.release(), soerr}, Error()};
  }
  if (soerr != 0) return {{}, Error::FromErrno("connect", soerr)};
  return {{fd.release()}, Error()};
}

}  // namespace

namespace dial_internal {

bool SelfConnected(int fd) {
  sockaddr_storage a{};
  sockaddr_storage b{};
  socklen_t alen = sizeof a;
  socklen_t blen = sizeof b;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &alen) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&b), &blen) != 0) {
    return false;
  }
  return alen == blen && std::memcmp(&a, &b, alen) == 0;
}

}  // namespace dial_internal

namespace {

int Seconds(std::chrono::seconds s) {
  return static_cast<int>(std::clamp<std::chrono::seconds::rep>(
      s.count(), 1, std::numeric_limits<int>::max()));
}

}  // namespace

namespace dial_internal {

Error SetKeepAlive(int fd, const DialOptions& opts) {
  if (!opts.keep_alive) return Error();
  Error err = SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  if (err.ok()) {
    err =
        SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, Seconds(opts.keep_alive_idle));
  }
  if (err.ok()) {
    err = SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL,
                    Seconds(opts.keep_alive_interval));
  }
  if (err.ok()) {
    err = SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT,
                    std::max(1, opts.keep_alive_count));
  }
  return err;
}

}  // namespace dial_internal

namespace {

// Connects to ep and sets the connection up; errors are the reason alone.
Result<std::unique_ptr<Conn>> DialOne(const Endpoint& ep,
                                      const Deadline& deadline,
                                      const DialOptions& opts) {
  Result<Connected> c = ConnectOnce(ep, deadline, opts.cancel);
  for (int i = 0;
       i < kSelfConnectRetries && c.err.ok() && SelfConnected(c.value.fd);
       ++i) {
    close(c.value.fd);
    c = ConnectOnce(ep, deadline, opts.cancel);
  }
  if (!c.err.ok()) return {nullptr, c.err};
  UniqueFd fd(c.value.fd);
  if (Error err = SetKeepAlive(fd.get(), opts); !err.ok()) {
    return {nullptr, err};
  }
  int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return {nullptr, Error::FromErrno("fcntl", errno)};
  }
  // The peer's address as dialled: a socket that was reset no longer
  // knows it.
  std::string remote = ep.Text();
  auto conn = std::make_unique<Conn>(fd.release(), remote, c.value.taken_errno);
  return {std::move(conn), Error()};
}

// The deadline of one attempt when `left` addresses remain to be tried.
Deadline AttemptDeadline(const Deadline& overall, size_t left) {
  if (!overall.at() || left <= 1) return overall;
  nanoseconds remaining = overall.Left();
  nanoseconds share = remaining / static_cast<nanoseconds::rep>(left);
  if (share < kMinAttempt) share = std::min(kMinAttempt, remaining);
  return Deadline::At(sync::DeadlineAfter(share));
}

}  // namespace

const Error& ErrTimeout() {
  static const Error* const kError = new Error(
      Error::New("i/o timeout", std::make_error_code(std::errc::timed_out)));
  return *kError;
}

const Error& ErrCanceled() {
  static const Error* const kError = new Error(
      Error::New("operation canceled",
                 std::make_error_code(std::errc::operation_canceled)));
  return *kError;
}

Error CheckDialOptions(const DialOptions& opts) {
  if (opts.timeout < nanoseconds::zero()) {
    return OptionError("timeout must not be negative, not " +
                       std::to_string(opts.timeout.count()) + "ns");
  }
  if (!opts.keep_alive) return Error();
  for (const auto& [name, s] :
       {std::pair{"keep_alive_idle", opts.keep_alive_idle},
        std::pair{"keep_alive_interval", opts.keep_alive_interval}}) {
    if (s.count() < 1 || s.count() > kMaxKeepAliveSeconds) {
      return KeepAliveError(name, s);
    }
  }
  if (opts.keep_alive_count < 1 || opts.keep_alive_count > kMaxKeepAliveCount) {
    return OptionError("keep_alive_count must be between 1 and " +
                       std::to_string(kMaxKeepAliveCount) + ", not " +
                       std::to_string(opts.keep_alive_count));
  }
  return Error();
}

Result<HostPort> SplitHostPort(std::string_view addr) {
  // The lookup takes the host as a C string: "evil\0.example.org" would
  // name "evil".
  if (addr.find('\0') != std::string_view::npos) {
    return {{},
            Error::New("address holds a NUL byte",
                       std::make_error_code(std::errc::invalid_argument))};
  }
  const size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) {
    return {{}, AddrError(addr, "missing port in address")};
  }
  HostPort hp;
  size_t no_open_from = 0;   // no '[' may follow this index
  size_t no_close_from = 0;  // no ']' may follow this index
  if (!addr.empty() && addr[0] == '[') {
    const size_t end = addr.find(']');
    if (end == std::string_view::npos) {
      return {{}, AddrError(addr, "missing ']' in address")};
    }
    if (end + 1 != colon) {
      // "]" not right before the last colon: either another colon follows
      // it ("[::1]:80:81") or something other than a colon ("[::1]x:80").
      if (end + 1 < addr.size() && addr[end + 1] == ':') {
        return {{}, AddrError(addr, "too many colons in address")};
      }
      return {{}, AddrError(addr, "missing port in address")};
    }
    hp.host.assign(addr.substr(1, end - 1));
    no_open_from = 1;
    no_close_from = end + 1;
  } else {
    hp.host.assign(addr.substr(0, colon));
    if (hp.host.find(':') != std::string::npos) {
      return {{}, AddrError(addr, "too many colons in address")};
    }
  }
  if (addr.find('[', no_open_from) != std::string_view::npos) {
    return {{}, AddrError(addr, "unexpected '[' in address")};
  }
  if (addr.find(']', no_close_from) != std::string_view::npos) {
    return {{}, AddrError(addr, "unexpected ']' in address")};
  }
  const std::string_view port = addr.substr(colon + 1);
  unsigned value = 0;
  const char* first = port.data();
  const char* last = port.data() + port.size();
  // from_chars takes no sign for unsigned types; "+80" and "-1" fail here.
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (port.empty() || ec != std::errc() || ptr != last || value > 65535) {
    return {{}, AddrError(addr, "invalid port")};
  }
  hp.port = static_cast<uint16_t>(value);
  return {std::move(hp), Error()};
}

Result<std::unique_ptr<Conn>> Dial(std::string_view addr,
                                   const DialOptions& opts) {
  if (Error err = CheckDialOptions(opts); !err.ok()) {
    return {nullptr, Error::Wrap("dial tcp", err)};
  }
  const Deadline deadline = Deadline::After(opts.timeout);
  Result<HostPort> hp = SplitHostPort(addr);
  if (!hp.err.ok()) return {nullptr, Error::Wrap("dial tcp", hp.err)};

  std::vector<Endpoint> endpoints;
  if (hp.value.host.empty()) {
    // This machine: IPv4 loopback first, as most servers listen there.
    (void)ParseLiteral("127.0.0.1", hp.value.port, &endpoints);
    (void)ParseLiteral("::1", hp.value.port, &endpoints);
  } else if (ParseLiteral(hp.value.host, hp.value.port, &endpoints)) {
    // An IP literal: nothing to look up.
  } else if (hp.value.host.find_first_of(":%") != std::string::npos) {
    // No name holds a colon or a "%": a bad IPv6 literal or zone, not worth
    // a query.
    return {nullptr, Error::Wrap("dial tcp", NoSuchHost(hp.value.host))};
  } else {
    Result<std::vector<Endpoint>> r = Lookup(
        hp.value.host, hp.value.port, opts.lookup, deadline, opts.cancel);
    if (!r.err.ok()) return {nullptr, Error::Wrap("dial tcp", r.err)};
    endpoints = std::move(r.value);
  }

  if (endpoints.empty()) {
    return {nullptr, Error::Wrap("dial tcp", NoSuchHost(hp.value.host))};
  }
  Error first;
  for (size_t i = 0; i < endpoints.size(); ++i) {
    if (i > 0 && (deadline.Passed() || Cancelled(opts.cancel))) break;
    Result<std::unique_ptr<Conn>> c = DialOne(
        endpoints[i], AttemptDeadline(deadline, endpoints.size() - i), opts);
    if (c.err.ok()) return c;
    if (first.ok())
      first = Error::Wrap("dial tcp " + endpoints[i].Text(), c.err);
  }
  return {nullptr, first};
}

}  // namespace feedprobe::net
