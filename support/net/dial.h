// The dialer is the library's (feedprobe/net/dial.h); this keeps the
// commands' older spelling, Dial(addr, timeout), which dials with the
// library's default keep-alive.
#ifndef FEEDPROBE_SUPPORT_NET_DIAL_H_
#define FEEDPROBE_SUPPORT_NET_DIAL_H_

#include <chrono>
#include <memory>
#include <string_view>
#include <utility>

#include "feedprobe/net/dial.h"
#include "support/net/conn.h"

namespace feedprobe::net {

inline Result<std::unique_ptr<Conn>> Dial(std::string_view addr,
                                          std::chrono::nanoseconds timeout,
                                          LookupFunc lookup = nullptr) {
  DialOptions opts;
  opts.timeout = timeout;
  opts.lookup = std::move(lookup);
  return Dial(addr, opts);
}

}  // namespace feedprobe::net

#endif  // FEEDPROBE_SUPPORT_NET_DIAL_H_
