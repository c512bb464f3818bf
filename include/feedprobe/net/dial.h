// Dial: opens a TCP connection to "host:port" within a time limit, and
// hands it over as a Conn (a feedprobe::Reader that implements TryRead).
//
// The address is one text, split at its last colon. A host that itself holds
// a colon (an IPv6 address) stands in square brackets, the "[" first in the
// text and the "]" right before that last colon: "[::1]:33005". Brackets
// around a host without a colon are accepted too ("[localhost]:80"). The
// port is one or more decimal digits, no sign, of value 0 to 65535. An
// address that does not split fails at once, before any lookup or
// connection attempt.
//
// An IP literal stands for itself; an IPv6 one may carry a zone after "%",
// an interface's name or index ("[fe80::1%eth0]", "[::1%lo]", "[::1%1]"),
// link-local or not. The empty host means this machine (127.0.0.1, then
// ::1); any other host is looked up with getaddrinfo and its addresses are
// tried in the order it gives (a host with a colon or a "%" that is no IP
// literal, such as one whose zone names no interface, is no name either and
// fails without a lookup). The time-out bounds lookup and connecting
// together. A lookup runs on a detached thread of its own, since getaddrinfo
// cannot be abandoned; when the deadline passes first (or the dial is
// cancelled), Dial returns and the thread finishes the lookup later on its
// own, touching nothing of the caller's. Each address gets an equal share of
// the time that is left (but at least two seconds, or all of it when less is
// left), so that one that does not answer leaves time for the next. The
// first success ends the search.
//
// The connection has TCP keep-alive on by default (first probe after 15 s
// idle, then every 15 s, broken after 9 unanswered probes: DialOptions), is
// in blocking mode with no read time-out, and is close-on-exec. A connection
// that the server accepted and reset at once is still a connection: its
// reads hand out what the server sent, then fail with the reset.
//
// Errors name what was tried and the system's reason; when every address of
// a name fails, the error of the first one is returned. Their code() is the
// system's where there is one (std::errc::connection_refused,
// std::errc::timed_out for the time-out, std::errc::operation_canceled):
//   "dial tcp: address ::1:33005: too many colons in address"
//   "dial tcp: address localhost:70000: invalid port"
//   "dial tcp: lookup nosuchhost.example: Name or service not known"
//   "dial tcp: lookup ::1%nosuchif: no such host"
//   "dial tcp 127.0.0.1:1: connect: connection refused"
//   "dial tcp 192.0.2.1:80: i/o timeout"  (Is(ErrTimeout()))
//   "dial tcp 192.0.2.1:80: operation canceled"  (Is(ErrCanceled()))
//
// Options out of range (CheckDialOptions) fail at once too, before the
// address is looked at: "dial tcp: dial options: keep_alive_count must be
// between 1 and 127, not 0" (code() std::errc::invalid_argument).
//
// No exceptions: a lookup thread that cannot be started is an error
// ("dial tcp: lookup <host>: resource temporarily unavailable"). Dial may be
// called from any number of threads at once. Linux only.
#ifndef FEEDPROBE_NET_DIAL_H_
#define FEEDPROBE_NET_DIAL_H_

#include "feedprobe/export.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "feedprobe/error.h"
#include "feedprobe/net/conn.h"

namespace feedprobe::sync {
class StopEvent;  // feedprobe/sync/stop_event.h, for DialOptions::cancel
}  // namespace feedprobe::sync

namespace feedprobe::net {

/// The one "i/o timeout" error (code std::errc::timed_out): a dial whose
/// deadline passed wraps it.
FEEDPROBE_EXPORT const Error& ErrTimeout();

/// The one "operation canceled" error (code std::errc::operation_canceled):
/// a dial stopped through DialOptions::cancel wraps it.
FEEDPROBE_EXPORT const Error& ErrCanceled();

/// A host and port as SplitHostPort finds them.
struct HostPort {
  /// Without the brackets.
  std::string host;
  /// 0 to 65535.
  uint16_t port = 0;
};

/// Splits addr as described above. Errors read "address ADDR: WHY",
/// WHY being one of "missing port in address", "too many colons in
/// address", "missing ']' in address", "unexpected '[' in address",
/// "unexpected ']' in address", "invalid port" (not a number from 0 to
/// 65535), or "address holds a NUL byte"; their code() is
/// std::errc::invalid_argument.
FEEDPROBE_EXPORT Result<HostPort> SplitHostPort(std::string_view addr);

/// Looks a host name up: the IP literals of its addresses, in the order to
/// try them, or an error whose message follows "lookup HOST: ". Runs on
/// the lookup thread and may outlive the Dial that started it, so it must
/// own (hold copies of) whatever it uses. It must not throw: an exception
/// there ends the program (std::terminate); a failure is an error.
using LookupFunc =
    std::function<Result<std::vector<std::string>>(const std::string& host)>;

/// How Dial connects. The defaults are those of feed-probe.
struct DialOptions {
  /// Bounds lookup and connecting together; zero means no limit (and so
  /// does one too long to reach a time point); a negative one is refused.
  std::chrono::nanoseconds timeout = std::chrono::seconds(30);
  /// TCP keep-alive: whether it is on, the idle time before the first
  /// probe, the time between probes and the unanswered probes after which
  /// the connection counts as broken (its pending read then fails). With it
  /// on, the times are whole seconds from 1 to 32767 and the count is from
  /// 1 to 127, as Linux takes them.
  bool keep_alive = true;
  /// See keep_alive.
  std::chrono::seconds keep_alive_idle{15};
  /// See keep_alive.
  std::chrono::seconds keep_alive_interval{15};
  /// See keep_alive.
  int keep_alive_count = 9;
  /// Replaces getaddrinfo for host names, for tests; IP literals and the
  /// empty host never reach it. Empty: getaddrinfo.
  LookupFunc lookup{};
  /// When set, Dial gives up within some 20 ms of its being stopped (or at
  /// once if it already is), with an error that Is(ErrCanceled()). It must
  /// outlive the call.
  const sync::StopEvent* cancel = nullptr;
};

/// Whether Dial can use opts: an error naming the first option out of range
/// ("dial options: timeout must not be negative, not -1ns"; code()
/// std::errc::invalid_argument), else the empty error.
FEEDPROBE_EXPORT Error CheckDialOptions(const DialOptions& opts);

/// Connects to addr ("host:port", see the file comment) as opts say.
FEEDPROBE_EXPORT Result<std::unique_ptr<Conn>> Dial(
    std::string_view addr, const DialOptions& opts = {});

}  // namespace feedprobe::net

#endif  // FEEDPROBE_NET_DIAL_H_
