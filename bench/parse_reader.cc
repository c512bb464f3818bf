// parse_reader: the ceiling of one parser thread. It connects like
// feed-probe, cuts lines through feedprobe::LineReader's 4096-byte buffer and
// decodes each into one message reused from line to line, as the parser
// does, and hands nothing over: no queue, no second thread, no report.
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

#include "feedprobe/io/line_reader.h"
#include "feedprobe/text/space.h"
#include "feedprobe/vrs/decode.h"
#include "feedprobe/vrs/message.h"
#include "support/net/dial.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: parse_reader -host HOST -port PORT\n", stderr);
    return 2;
  }
  const std::string addr = std::string(argv[2]) + ":" + argv[4];
  feedprobe::Result<std::unique_ptr<feedprobe::net::Conn>> conn =
      feedprobe::net::Dial(addr, std::chrono::seconds(30));
  if (!conn.err.ok()) {
    std::fprintf(stderr, "%s\n", std::string(conn.err.message()).c_str());
    return 1;
  }
  feedprobe::LineReader reader(conn.value.get(), size_t{64} << 20);
  feedprobe::vrs::VRSMessage msg;
  feedprobe::vrs::DecodeHints hints;
  unsigned long long lines = 0, messages = 0;
  for (;;) {
    feedprobe::Result<feedprobe::LineReader::Line> line = reader.ReadLine();
    if (!line.err.ok()) break;
    ++lines;
    const std::string_view text = feedprobe::TrimSpace(line.value.text);
    if (text.empty()) continue;
    if (feedprobe::vrs::DecodeMessage(text, &msg, {}, &hints).ok()) {
      ++messages;
    }
  }
  std::printf("%llu lines %llu messages\n", lines, messages);
  return 0;
}
