// parse_reader: the ceiling of one parser thread. It connects like
// feed-probe, reads the lines through feedprobe::vrs::LineDecoder (its
// 4096-byte buffer) and decodes each into one message reused from line to
// line, as the parser does, and hands nothing over: no queue, no second
// thread, no report.
//
//   parse_reader -host HOST -port PORT
//
// (feed-probe's own options, so that bench/e2e runs it like feed-probe.)
// Reads until end of stream or a read error, then prints one line:
// "<lines> lines <messages> messages". Exit status 0, or 1 when connecting
// fails.
#include <chrono>
#include <cstdio>
#include <string>

#include "feedprobe/net/dial.h"
#include "feedprobe/vrs/lines.h"
#include "feedprobe/vrs/message.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: parse_reader -host HOST -port PORT\n", stderr);
    return 2;
  }
  const std::string addr = std::string(argv[2]) + ":" + argv[4];
  feedprobe::Result<std::unique_ptr<feedprobe::net::Conn>> conn =
      feedprobe::net::Dial(addr, {.timeout = std::chrono::seconds(30)});
  if (!conn.err.ok()) {
    std::fprintf(stderr, "%s\n", std::string(conn.err.message()).c_str());
    return 1;
  }
  feedprobe::vrs::LineDecoder lines(conn.value.get());
  feedprobe::vrs::VRSMessage msg;
  feedprobe::vrs::LineFate fate;
  unsigned long long messages = 0;
  while (lines.Next(&msg, &fate).ok()) {
    if (fate.kind == feedprobe::vrs::LineFate::kMessage) ++messages;
  }
  std::printf("%llu lines %llu messages\n",
              static_cast<unsigned long long>(fate.line), messages);
  return 0;
}
