// plain_reader: the ceiling for feed-probe's throughput. It connects like
// feed-probe, reads the socket with 4096-byte reads as feed-probe's line
// reader does, and only counts newlines.
//
//   plain_reader HOST:PORT BYTES
//
// Stops after BYTES bytes (or at end of stream) and prints one line:
// "<bytes> bytes <lines> lines <seconds> s", the time counted from the
// first byte. Exit status 0, or 1 when connecting or reading fails.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "feedprobe/net/dial.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: plain_reader HOST:PORT BYTES\n", stderr);
    return 2;
  }
  const unsigned long long limit = std::strtoull(argv[2], nullptr, 10);
  feedprobe::Result<std::unique_ptr<feedprobe::net::Conn>> conn =
      feedprobe::net::Dial(argv[1], {.timeout = std::chrono::seconds(30)});
  if (!conn.err.ok()) {
    std::fprintf(stderr, "%s\n", std::string(conn.err.message()).c_str());
    return 1;
  }
  char buf[4096];
  unsigned long long bytes = 0, lines = 0;
  std::chrono::steady_clock::time_point first{};
  while (bytes < limit) {
    feedprobe::Result<size_t> r =
        conn.value->Read(std::span<char>(buf, sizeof buf));
    if (!r.err.ok()) {
      if (r.err.IsEndOfStream()) break;
      std::fprintf(stderr, "%s\n", std::string(r.err.message()).c_str());
      return 1;
    }
    if (bytes == 0) first = std::chrono::steady_clock::now();
    bytes += r.value;
    const char* const end = buf + r.value;
    for (const char* p = buf; (p = static_cast<const char*>(std::memchr(
                                   p, '\n', static_cast<size_t>(end - p))));
         ++p) {
      ++lines;
    }
  }
  const std::chrono::duration<double> took =
      std::chrono::steady_clock::now() - first;
  std::printf("%llu bytes %llu lines %.6f s\n", bytes, lines, took.count());
  return 0;
}
