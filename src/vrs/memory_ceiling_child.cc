// The reading side of misuse_test's memory ceilings, run in a process of its
// own so that its peak resident set is its alone (the tests may share one
// process with many others). It reads with the library's defaults and
// prints what it got and "peak_rss_bytes N" (getrusage) on standard output.
//
//   memory_ceiling_child feed PORT MILLISECONDS
//     starts a default Session on 127.0.0.1:PORT, takes no event for that
//     long, then stops it;
//   memory_ceiling_child file ENTRIES
//     reads, with a default Parser, one line of {"acList":[{},...]} with
//     ENTRIES empty aircraft, then a good line, and prints "decoded N ICAO"
//     for the messages that decoded (N of them, the last one's first Icao).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "feedprobe/io/reader.h"
#include "feedprobe/vrs/parser.h"
#include "feedprobe/vrs/session.h"

namespace {

// The file, made as it is read so that its text costs no memory of its own.
class AmplifyingFile final : public feedprobe::Reader {
 public:
  explicit AmplifyingFile(size_t entries) : left_(entries) {}

  feedprobe::Result<size_t> Read(std::span<char> buf) override {
    size_t n = 0;
    while (n < buf.size()) {
      if (pending_.empty()) Refill();
      if (pending_.empty()) break;
      const size_t k = std::min(buf.size() - n, pending_.size());
      std::memcpy(buf.data() + n, pending_.data(), k);
      pending_.remove_prefix(k);
      n += k;
    }
    if (n == 0) return {0, feedprobe::Error::EndOfStream()};
    return {n, feedprobe::Error()};
  }

 private:
  void Refill() {
    switch (stage_) {
      case 0:
        pending_ = "{\"acList\":[{}";
        --left_;
        stage_ = 1;
        break;
      case 1:
        if (left_ == 0) {
          pending_ = "]}\n{\"acList\":[{\"Icao\":\"ABC123\"}]}\n";
          stage_ = 2;
          break;
        }
        pending_ = ",{}";
        --left_;
        break;
      default:
        break;
    }
  }

  size_t left_;
  int stage_ = 0;
  std::string_view pending_;
};

int Feed(const char* port, const char* millis) {
  auto [session, err] =
      feedprobe::vrs::Session::Start(std::string("127.0.0.1:") + port);
  if (!err.ok()) {
    std::printf("start: %s\n", std::string(err.message()).c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(millis)));
  session->Stop();
  return 0;
}

int File(const char* entries) {
  AmplifyingFile file(static_cast<size_t>(std::atoll(entries)));
  std::unique_ptr<feedprobe::vrs::Parser> parser =
      feedprobe::vrs::NewParser(&file, "file");
  int decoded = 0;
  std::string icao;
  for (;;) {
    feedprobe::Result<std::unique_ptr<feedprobe::vrs::VRSMessage>> r =
        parser->ReadMessage();
    if (!r.err.ok()) break;
    ++decoded;
    if (!r.value->AcList.empty()) icao = r.value->AcList[0].Icao;
  }
  std::printf("decoded %d %s\n", decoded, icao.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rc = 2;
  if (argc == 4 && std::strcmp(argv[1], "feed") == 0) {
    rc = Feed(argv[2], argv[3]);
  } else if (argc == 3 && std::strcmp(argv[1], "file") == 0) {
    rc = File(argv[2]);
  } else {
    std::fprintf(stderr, "usage: memory_ceiling_child feed PORT MS | file N\n");
    return rc;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak_rss_bytes %lld\n",
              static_cast<long long>(usage.ru_maxrss) * 1024);
  return rc;
}
